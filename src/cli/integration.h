#pragma once

// What of the external CLI is installed for this user, and installing and
// removing it: the command `quorvex-cli` in ~/.local/bin (a copy of the
// console program shipped beside this executable), a file of our own in
// ~/.config/environment.d when that folder is not on the PATH already, and
// the agent skill files. Plain blocking functions on copies of the paths;
// they run on a background thread and touch no UI state. The user's shell
// start-up files are never edited.
// Windows: the command "quorvex-cli.exe" in %LOCALAPPDATA%\Quorvex\bin, its
// folder on the user's own PATH (the registry value), the skills below the
// user's profile folder.

#include "core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex::cli::integration {

// Where "on the PATH" is decided and recorded.
struct PathStore {
    std::string search_path;                // this program's PATH as it started
#if defined(_WIN32)
    // The key below HKEY_CURRENT_USER whose "Path" value is the user's own
    // PATH (tests name one of their own); empty: the PATH is left alone.
    std::string registry_key;
#else
    std::filesystem::path environment_file; // ~/.config/environment.d/60-quorvex-cli.conf
#endif
    bool operator==(const PathStore&) const = default;
};

struct IntegrationPaths {
    std::filesystem::path home;
    std::filesystem::path command_path; // ~/.local/bin/quorvex-cli; its folder goes on the PATH
    std::filesystem::path source_path;  // quorvex-cli beside the running executable
    PathStore path_store;
    bool operator==(const IntegrationPaths&) const = default;
};

// From HOME, XDG_CONFIG_HOME, PATH and /proc/self/exe; nothing when HOME or
// the executable's own path cannot be found. Windows: from the profile and
// local application-data known folders and the executable's path.
std::optional<IntegrationPaths> cli_install_path();

enum class CliCommandState : std::uint8_t {
    Installed = 0,
    NotInstalled = 1,
    BrokenLink = 2,  // a link that no longer works or leads to another program
    HeldByOther = 3, // a file there that is not our console program
    Outdated = 4,
    NotOnPath = 5,
    Missing = 6, // neither the shipped program nor an installed copy
    // Nothing at the command path, and the program shipped beside this one
    // is what the PATH finds already (an installed package), or the command
    // path is that program and its folder is on the PATH: no copy needed.
    ShippedOnPath = 7,
};

struct CliCommandStatus {
    CliCommandState state = CliCommandState::Missing;
    std::string link_target; // BrokenLink and HeldByOther, when the entry is a link
    // Installed: the folder is on the PATH only through our environment.d
    // file, which the desktop session applies from the next login.
    bool from_next_login = false;
    std::string shipped_path; // ShippedOnPath: where the PATH finds the shipped program
    bool operator==(const CliCommandStatus&) const = default;
};

CliCommandStatus cli_command_status(const IntegrationPaths& paths);

// Copies the program to "quorvex-cli.new" (0755, the source's last-write
// time, flushed) and renames it over the command, which is atomic even for
// a copy that is running. Refuses a file there that is not ours, and copies
// nothing when the command path is the shipped program itself (this program
// installed into ~/.local/bin). Writes the environment.d file when the
// folder is on the PATH neither already nor through that file.
// Windows: copies to "quorvex-cli.exe.new" with the source's last-write
// time, moves a running or idle old copy aside ("<name>.<random hex>.old";
// a running program can be renamed, not overwritten), renames the new one
// into place, deletes the copies moved aside earlier that are no longer
// running, and adds the folder to the user's PATH when it is not there.
[[nodiscard]] Result<void> install_cli_command(const IntegrationPaths& paths);
// Deletes our command (never someone else's file, never the shipped program
// itself) and our environment.d file; the folder ~/.local/bin stays.
// Windows: moves the command aside and sweeps as the install does, takes
// the folder out of the user's PATH and removes it when it is empty.
[[nodiscard]] Result<void> uninstall_cli_command(const IntegrationPaths& paths);

#if defined(_WIN32)
// Whether a ';'-separated PATH names `folder`: each entry and the folder are
// compared trimmed of white space, without trailing '\' and '/', lower-cased.
// Nothing is expanded.
bool path_contains_dir(std::string_view path_text, const std::filesystem::path& folder);
// The folder added at the end (after a ';' unless the text is empty or ends
// with one).
std::string append_path_dir(std::string_view path_text, const std::filesystem::path& folder);
// Every entry that names `folder` taken out; the others, empty ones too,
// kept as they were.
std::string remove_path_dir(std::string_view path_text, const std::filesystem::path& folder);
#else
// Whether a ':'-separated PATH names `folder` (trailing '/' ignored, case kept).
bool path_contains_dir(std::string_view path_text, const std::filesystem::path& folder);
// Whether the environment.d file's PATH line names `folder`.
bool environment_file_names_dir(const std::filesystem::path& file, const std::filesystem::path& folder);
#endif

// The string every build of the console program carries; a file without it
// is not ours.
std::string console_marker();

enum class SkillAgent : std::uint8_t { General = 0, Codex = 1, Claude = 2, OpenCode = 3 };
inline constexpr std::array<SkillAgent, 4> kSkillAgents = {SkillAgent::General, SkillAgent::Codex,
                                                            SkillAgent::Claude, SkillAgent::OpenCode};

enum class SkillStatus : std::uint8_t { Current = 0, Missing = 1, Differs = 2 };

// home/.agents/skills/quorvex/SKILL.md and its siblings for the other agents.
std::filesystem::path skill_path(const IntegrationPaths& paths, SkillAgent agent);
// The built-in skill text (LF line ends).
std::string_view skill_text();
SkillStatus skill_status(const IntegrationPaths& paths, SkillAgent agent);
[[nodiscard]] Result<void> write_skill_file(const IntegrationPaths& paths, SkillAgent agent);
// Deletes SKILL.md and its "quorvex" folder when that is empty; the agent's
// skills folder stays.
[[nodiscard]] Result<void> remove_skill_file(const IntegrationPaths& paths, SkillAgent agent);
// Rewrites the files that differ; missing ones are not created.
[[nodiscard]] Result<std::size_t> update_outdated_skills(const IntegrationPaths& paths);

struct IntegrationReport {
    CliCommandStatus command;
    std::array<std::pair<SkillAgent, SkillStatus>, 4> skills{};
    bool operator==(const IntegrationReport&) const = default;
};

// With `update_outdated`, an outdated command is installed again and
// differing skill files are rewritten first (failures dropped).
IntegrationReport run_integration_check(const IntegrationPaths& paths, bool update_outdated);

} // namespace quorvex::cli::integration
