#pragma once

// A minisign signer on libsodium for the updater tests: key pairs made per
// run (never committed), the four-line signature text in its prehashed
// ("ED") or legacy ("Ed") form, and the feed's signed envelope.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::testing_support {

struct TestKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};

    // The base64 line (56 characters) of the public key.
    std::string public_line() const;
    // A minisign public-key file (comment line and key line).
    std::string public_file() const;
};

TestKey make_test_key();

std::string minisign_signature(const TestKey& key, std::string_view message, std::string_view trusted_comment,
                               bool prehashed = true);

// {"manifest": <text>, "signature": <text>} with JSON escaping.
std::string envelope_json(std::string_view manifest, std::string_view signature);

// The envelope of `manifest` signed for "quorvex-manifest <channel> <version>".
std::string signed_envelope(const TestKey& key, std::string_view manifest, std::string_view channel,
                            std::string_view version);

}  // namespace quorvex::testing_support
