#pragma once

// How this installation can replace itself. The detection is a pure rule
// over probes of the file system; the target it selects stages a verified
// download and, at restart, prepares the command that swaps the program
// after this process has ended. On this platform an AppImage in a writable
// folder updates itself by a same-folder rename; everything else explains
// why it cannot.

#include "update/pending_installer.h"
#include "update/semver.h"
#include "update/update_error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quorvex::update {

enum class UpdateBlocker : std::uint8_t {
    DevelopmentBuild,
    NotInApplications,
    DiskImage,
    NotWritable,
    NotAppBundle,
    NotInstalled,
    NotAppImage,
    UnsupportedPlatform,
};

struct Blocker {
    UpdateBlocker kind = UpdateBlocker::UnsupportedPlatform;
    std::filesystem::path path;  // NotWritable

    bool operator==(const Blocker&) const = default;
};

std::string blocker_text(const Blocker& blocker);

struct Installation {
    enum class Kind : std::uint8_t { AppBundle, Installer, AppImage, NotUpdatable };
    Kind kind = Kind::NotUpdatable;
    std::filesystem::path path;  // bundle, program or AppImage
    Blocker blocker;             // NotUpdatable

    bool operator==(const Installation&) const = default;
};

struct InstallProbe {
    std::string system;  // "linux", "windows" or "macos"
    std::filesystem::path program_path;
    std::optional<std::filesystem::path> application_path;
    std::optional<std::filesystem::path> appimage_path;
    std::function<bool(const std::filesystem::path&)> writable;
    std::function<bool(const std::filesystem::path&)> exists;
};

Installation detect_installation(const InstallProbe& probe);

// A verified download ready to install. Size and digest travel with it so
// that the restart checks the file again right before it is used.
struct StagedUpdate {
    std::filesystem::path installer;
    SemVer version;
    std::uint64_t size = 0;
    std::string sha256;
};

using InstallerLaunch = StagedLaunch;
struct Relaunch {
    std::filesystem::path program;
};
using RestartAction = std::variant<InstallerLaunch, Relaunch>;

struct AvailableUpdate;

class InstallTarget
{
public:
    virtual ~InstallTarget() = default;
    virtual Installation installation() const = 0;
    virtual UpdateResult<StagedUpdate> stage(const std::filesystem::path& file, const AvailableUpdate& update) const = 0;
    virtual UpdateResult<RestartAction> prepare_restart(const StagedUpdate& staged, bool relaunch) const = 0;
    virtual void prune_hook() const {}

    // The blocker the status shows: none when it can update in place.
    std::optional<Blocker> blocker() const;

    // Probes this process ($APPIMAGE, access(2)) and picks the target.
    static std::shared_ptr<const InstallTarget> detect(const std::optional<std::filesystem::path>& application_path);
};

class UnsupportedTarget final : public InstallTarget
{
public:
    explicit UnsupportedTarget(Blocker reason) : m_reason(std::move(reason)) {}
    Installation installation() const override;
    UpdateResult<StagedUpdate> stage(const std::filesystem::path& file, const AvailableUpdate& update) const override;
    UpdateResult<RestartAction> prepare_restart(const StagedUpdate& staged, bool relaunch) const override;

private:
    Blocker m_reason;
};

// An installed copy (the installer's "unins000.exe" beside the program): the
// staged installer runs silently from a PowerShell script that waits for
// this process to end and, when asked, starts `program` again.
class InstallerTarget final : public InstallTarget
{
public:
    InstallerTarget(Installation installation, std::filesystem::path program, std::uint32_t pid = 0);
    Installation installation() const override;
    UpdateResult<StagedUpdate> stage(const std::filesystem::path& file, const AvailableUpdate& update) const override;
    UpdateResult<RestartAction> prepare_restart(const StagedUpdate& staged, bool relaunch) const override;

private:
    Installation m_installation;
    std::filesystem::path m_program;
    std::uint32_t m_pid;  // 0: this process
};

#if !defined(_WIN32)
// Replaces the AppImage at `appimage`: the staged file is verified, copied
// to a hidden sibling (same folder, so the final rename is atomic), the copy
// verified, and a /bin/sh script waits for this process, renames the copy
// over the AppImage and, when asked, starts it.
class AppImageTarget final : public InstallTarget
{
public:
    explicit AppImageTarget(std::filesystem::path appimage, int pid = 0);
    Installation installation() const override;
    UpdateResult<StagedUpdate> stage(const std::filesystem::path& file, const AvailableUpdate& update) const override;
    UpdateResult<RestartAction> prepare_restart(const StagedUpdate& staged, bool relaunch) const override;

    // The sibling the new version is copied to before the swap.
    std::filesystem::path setup_path() const;

private:
    std::filesystem::path m_appimage;
    int m_pid;  // 0: this process
};

// The swap script run by /bin/sh; paths reach it only through
// QUORVEX_UPDATE_* variables, never inside the text.
extern const std::string_view kAppImageRestartScript;
#endif

// The Windows installer launch (PowerShell, Inno Setup's silent switches),
// kept as the pure rule it is; `system_root` is %SystemRoot%.
InstallerLaunch build_installer_launch(std::uint32_t pid, const std::string& installer, const std::string& program,
                                       bool relaunch, const std::optional<std::string>& system_root);

}  // namespace quorvex::update
