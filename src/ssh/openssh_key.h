#pragma once

// The OpenSSH private-key container ("openssh-key-v1"), for the key library,
// its PuTTY and PEM readers and the key encoder. Not for use outside ssh_keys.

#include "core/secret_string.h"
#include "ssh/key_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::ssh::keys {

inline constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
inline constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";
// The first bytes of the container, its terminating NUL included.
inline constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

// The algorithm name at the head of a public-key blob; absent when the blob
// does not start with a non-empty string.
std::optional<std::string> blob_algorithm(std::string_view blob);

// What an openssh-key-v1 text tells without a passphrase.
struct OpenSshKeyInfo {
    PublicKey public_key;  // comment only known for unencrypted keys
    bool encrypted = false;
    std::uint32_t kdf_rounds = 0;  // bcrypt rounds of an encrypted key
};
std::optional<OpenSshKeyInfo> parse_openssh_private_key(std::string_view text);

// The private section of an openssh-key-v1 container: check words, the key's
// fields, the comment and padding to the cipher's block size.
void append_private_section(std::string& section, std::string_view private_fields, std::string_view comment,
                            std::size_t block_size);
// An unencrypted openssh-key-v1 text. `private_fields` is the key as the
// private section holds it: string algorithm, then the key's fields.
SecretString write_openssh_private_key(std::string_view public_blob, std::string_view private_fields,
                                       std::string_view comment);
// The container's bytes (the magic first) as text: the begin line, base64
// in lines of 70, the end line, each ended by LF.
SecretString armor_openssh_key(std::string_view bytes);

// The armoured text between the begin and end lines, base64-decoded.
std::optional<std::string> dearmor(std::string_view text, std::string_view begin, std::string_view end);

}  // namespace quorvex::ssh::keys
