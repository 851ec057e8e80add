#pragma once

// The two checks that stand between the network and anything the updater
// acts on: the signed envelope of a channel's manifest (minisign,
// prehashed Ed25519 only, with the channel and version bound in the
// trusted comment) and a downloaded file against its manifest entry
// (length, then SHA-256). Both are pure apart from reading the file, and
// run on the updater's worker thread.

#include "update/manifest.h"
#include "update/update_error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::update {

// A decoded minisign public key: "Ed", key id, Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};

    bool operator==(const PublicKey&) const = default;
};

// The base64 line of a minisign public key (56 characters), trimmed first.
std::optional<PublicKey> decode_public_key(std::string_view text);
// Keys in order, leaving out those that do not decode.
std::vector<PublicKey> decode_public_keys(const std::vector<std::string>& texts);

inline constexpr std::string_view kManifestContext = "quorvex-manifest";

struct NewerFormat {
    SemVer version;  // from the trusted comment
};
using ManifestOutcome = std::variant<Manifest, NewerFormat>;

// Only BadSignature and BadManifest.
[[nodiscard]] UpdateResult<ManifestOutcome> verify_manifest(std::string_view envelope,
                                                            const std::vector<PublicKey>& trusted_keys,
                                                            UpdateChannel channel);

// Only Mismatch and Io.
[[nodiscard]] UpdateResult<void> verify_download(const std::filesystem::path& file, const Asset& asset);

// 64 lower-case hexadecimal digits of the file's SHA-256, streamed.
[[nodiscard]] UpdateResult<std::string> sha256_file(const std::filesystem::path& file);

}  // namespace quorvex::update
