#pragma once

// The host-key trust file: OpenSSH known_hosts lines, plain or hashed ("|1|")
// host entries, "[host]:port" for ports other than 22, "@revoked" lines.
// Reading and appending only; no line is ever rewritten, so lines that this
// program passes over stay as they were. Callers hold the environment's trust lock
// around every call, so that no connection reads while another appends.

#include "core/result.h"
#include "ssh/connect_error.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::ssh {

// A public key as the SSH wire encoding of RFC 4253 section 6.6. Two keys are
// equal when their encodings are: algorithm and key material both match.
struct HostKey {
    std::vector<std::uint8_t> blob;

    // The algorithm name carried in the encoding ("ssh-ed25519", "ssh-rsa", ...).
    std::string type_name() const;
    // "SHA256:" and 43 characters of unpadded Base64, as OpenSSH prints it.
    std::string fingerprint() const;
    // "<type> <base64>", the one-line OpenSSH form without a comment.
    std::string openssh_text() const;
    bool operator==(const HostKey&) const = default;
};

// Parses standard Base64 (padding required, line breaks ignored) and checks
// that the bytes are a public key the SSH library can load.
bool decode_public_key(std::string_view base64, HostKey& out);

std::string base64_encode(std::span<const std::uint8_t> bytes, bool pad = true);
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out);

// "host" for port 22, "[host]:port" otherwise.
std::string trust_host_pattern(std::string_view host, std::uint16_t port);

// Refuses host texts that would change what a known_hosts line means when
// written: white space or control characters (the line would split), ',' (a
// second host), '#', '*', '?', '!' (comments, patterns, negation), a leading
// '@' or '|' (markers, hashed entries), and brackets other than around an IPv6
// literal. The host dialog uses the same check.
Result<void> validate_trust_host(std::string_view host);

// What the trust file says about one host pattern.
struct StoredHostKeys {
    std::vector<HostKey> keys;     // stored for the pattern, in file order
    std::vector<HostKey> revoked;  // of "@revoked" lines: refused for every host
    bool is_revoked(const HostKey& key) const;
};

// The keys for the host pattern and every revoked key; empty when there is
// no file. Lines this program does not use (other markers such as
// "@cert-authority", key types it cannot load, malformed lines) are passed
// over; a line for this host whose key of a known type does not decode is
// the damaged-file error.
ConnectResult<StoredHostKeys> read_trust_file(std::string_view host, std::uint16_t port,
                                              const std::filesystem::path& path);

// Appends "<pattern> <type> <base64>\n", starting a new line first when the
// file does not end with one. Creates the file and its directories.
ConnectResult<void> append_trust_line(std::string_view host, std::uint16_t port, const HostKey& key,
                                      const std::filesystem::path& path);

}  // namespace quorvex::ssh
