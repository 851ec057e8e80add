#pragma once

// What the running program knows about updating itself, fixed once at
// start-up: its version, the feed and the keys that may sign its manifests,
// the updates folder, this installation's place in staged roll-outs,
// whether this build looks for updates at all, and what the installation
// can do to replace itself (install_target.h). Copies share the feed and
// the target; everything else is a plain value, safe to hand to a worker.

#include "update/semver.h"
#include "update/verify.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::update {

class InstallTarget;
class UpdateFeed;

// The package version this program was built as ("0.1.0-beta.4").
std::string_view package_version();
// The commit this program was built from (40 hexadecimal digits; "unknown"
// outside a git checkout) and the build date (YYYY-MM-DD, UTC), both fixed
// when the build is configured.
std::string_view build_commit();
std::string_view build_date();

// What a build is configured with. release_config() holds this build's
// constants; tests build their own (keys made per run, a local feed).
struct BuildConfig {
    std::vector<std::string> public_keys;  // minisign public-key lines
    std::string url_template;              // https://host/update/v1/{channel}.json
    bool updates_enabled = false;
    std::string version_text = std::string(package_version());
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    std::optional<std::filesystem::path> extra_ca_file;
    bool use_proxy = true;

    static BuildConfig release_config();
};

struct BuildInfo {
    std::vector<PublicKey> trusted_keys;
    std::filesystem::path updates_dir;
    std::shared_ptr<const UpdateFeed> feed;
    std::shared_ptr<const InstallTarget> target;
    SemVer running_version;
    double rollout = 0.0;
    bool updates_enabled = false;

    // This process: the build's constants, the updates folder that the
    // program's data directory holds, and the detected installation.
    static BuildInfo for_this_process(std::filesystem::path updates_dir,
                                      const std::optional<std::filesystem::path>& application_path);
    static BuildInfo create(const BuildConfig& config, std::filesystem::path updates_dir,
                            std::shared_ptr<const InstallTarget> target);
};

// The position stored in <updates_dir>/rollout, or a fresh one that is
// written there (failures ignored: the fresh value serves this run).
double rollout_position(const std::filesystem::path& updates_dir);
// The rollout file's text for a value: the shortest plain decimal.
std::string rollout_text(double value);

// The built-in download page: https://<web host>/download.
std::string builtin_download_page();

}  // namespace quorvex::update
