#pragma once

// Shared by the key library's files: the OpenSSH container, the PuTTY
// reader and the OpenSSL bridge. Not for use outside ssh_keys.

#include "core/secret_string.h"
#include "ssh/key_library.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::ssh::keys {

inline constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
inline constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";

// Wipes a std::string on scope exit (intermediate copies of key text).
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) : m_text(text) {}
    ~WipeOnExit() { wipe_string(m_text); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& m_text;
};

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

// An unencrypted openssh-key-v1 text. `private_fields` is the key as the
// private section holds it: string algorithm, then the key's fields.
// The private section of an openssh-key-v1 container: check words, the key's
// fields, the comment and padding to the cipher's block size.
void append_private_section(std::string& section, std::string_view private_fields, std::string_view comment,
                            std::size_t block_size);
SecretString write_openssh_private_key(std::string_view public_blob, std::string_view private_fields,
                                       std::string_view comment);

// The armoured text between the begin and end lines, base64-decoded.
std::optional<std::string> dearmor(std::string_view text, std::string_view begin, std::string_view end);

// ---- PuTTY ---------------------------------------------------------------------

struct PuttyKeyInfo {
    KeyFormat format = KeyFormat::PuttyV3;
    PublicKey public_key;  // comment from the "Comment:" header
    bool encrypted = false;
};
bool looks_like_putty_key(std::string_view text);
// Headers and public half; the MAC is checked too when the key is not encrypted.
std::expected<PuttyKeyInfo, KeyLoadError> inspect_putty_key(std::string_view text);
// Decrypts (when needed), checks the MAC and rewrites the key as an
// unencrypted OpenSSH text for libssh.
std::expected<SecretString, KeyLoadError> putty_to_openssh(std::string_view text, const SecretString* passphrase);

// ---- OpenSSL (PEM, PKCS#1, SEC1, PKCS#8) -------------------------------------------

// Decodes PEM text with OpenSSL (never prompting). On success gives the key
// as unencrypted text that libssh reads: PKCS#8 PEM, or OpenSSH text for
// Ed25519.
std::expected<SecretString, KeyLoadError> pem_to_plain_pem(std::string_view text, const SecretString* passphrase);

// The fields of an OpenSSH private section (string algorithm, then the
// key's fields) of an unencrypted RSA or EC key in PEM text.
std::optional<std::string> openssh_fields_from_pem(std::string_view pem);

// bcrypt_pbkdf as OpenSSH uses it to derive the key and IV of an
// encrypted private key.
bool bcrypt_pbkdf(std::string_view passphrase, std::string_view salt, unsigned rounds, unsigned char* out,
                  std::size_t out_size);

// Imports unencrypted text into libssh.
std::expected<PrivateKey, KeyLoadError> import_plain_key(const SecretString& text, std::string comment);

}  // namespace quorvex::ssh::keys
