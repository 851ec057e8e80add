#pragma once

// What a check found: an update this installation can install in place,
// or a newer version that has to be installed by hand. Plain values.

#include "update/manifest.h"
#include "update/semver.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvex::update {

struct AvailableUpdate {
    SemVer version;
    std::string notes;
    std::optional<std::string> published_at;
    std::optional<std::string> notes_url;
    std::optional<std::string> installer;  // the download page for this platform
    std::vector<std::string> urls;
    std::string sha256;
    std::uint64_t size = 0;

    Asset asset() const { return Asset{urls, size, sha256}; }
};

struct ManualUpdate {
    SemVer version;
    std::optional<std::string> installer;  // the download page, when the manifest named one
};

}  // namespace quorvex::update
