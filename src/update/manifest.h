#pragma once

// The update manifest a channel publishes, and its reader. The text is
// read twice: first only `schema`, so that a manifest of a newer format may
// shape its other keys freely; then, for schema 0 and 1, the whole record
// with strict rules (no repeated keys, exact types, only white space after
// the object). Messages end with " at line L column C". Any thread.

#include "update/semver.h"
#include "update/update_channel.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::update {

inline constexpr std::uint32_t kManifestSchema = 1;
inline constexpr std::size_t kManifestSizeLimit = 1'048'576;

struct Asset {
    std::vector<std::string> urls;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const Asset&) const = default;
};

struct Manifest {
    std::uint32_t schema = 0;
    UpdateChannel channel = UpdateChannel::Stable;
    SemVer version;
    std::optional<std::string> published_at;
    std::optional<SemVer> minimum_version;
    double rollout = 1.0;
    std::string notes;
    std::optional<std::string> notes_url;
    std::map<std::string, Asset> assets;
    std::map<std::string, std::string> installers;
};

// A manifest, or nullopt when its schema is newer than this build reads;
// the error side is the reader's message.
[[nodiscard]] std::expected<std::optional<Manifest>, std::string> parse_manifest(std::string_view text);

}  // namespace quorvex::update
