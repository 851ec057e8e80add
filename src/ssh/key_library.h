#pragma once

// The SSH key library: reads private keys in the shapes users bring them
// (OpenSSH "openssh-key-v1", PEM PKCS#1/SEC1 with or without DEK-Info,
// PKCS#8 plain or encrypted, PuTTY PPK versions 2 and 3), tells what they
// are without a passphrase, loads them into a key that libssh signs with,
// and writes public keys, fingerprints and new private keys.
//
// Everything here is a pure function of its inputs: no files (except the
// *_file helpers), no terminal prompts (OpenSSL always gets a passphrase
// callback), no shared state. Safe on any thread. Key material and the
// buffers of private-key text are wiped before they are released.
//
// libssh's header stays out of this one: `PrivateKey::handle()` gives the
// `ssh_key` (a `struct ssh_key_struct*`) for ssh_userauth_publickey.

#include "core/result.h"
#include "core/secret_string.h"
#include "ssh/key_types.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ssh_key_struct;

namespace quorvex::ssh {

// "algorithm base64" and, when the comment is not empty, " comment".
std::string public_key_line(const PublicKey& key);
// OpenSSH's form: "SHA256:" + unpadded base64 of the blob's SHA-256.
std::string fingerprint_sha256(const PublicKey& key);
// Parses one OpenSSH public-key line "algorithm base64 [comment]" (the blob
// must decode and start with the same algorithm name). Surrounding white
// space is ignored.
std::optional<PublicKey> parse_public_key_line(std::string_view line);

// ---- Inspection (no passphrase, never decrypts) ----------------------------

enum class PrivateKeyTextError {
    Empty = 0,         // "请粘贴私钥"
    PublicKey = 1,     // "这是公钥，请粘贴私钥（以 -----BEGIN 开头的那一段）"
    Unrecognised = 2,  // "无法识别这段私钥，支持 OpenSSH、PEM 和 PuTTY 格式"
};
// The source text (ModelText::tr gives it in the language in effect).
const char* private_key_text_error_message(PrivateKeyTextError error);

struct InspectedKey {
    // The cleaned text: LF line ends, surrounding white space removed, one LF.
    SecretString text;
    // Absent when it cannot be known without the passphrase.
    std::optional<PublicKey> public_key;
    bool needs_passphrase = false;
    // Absent only when the text was accepted on an encryption marker alone.
    std::optional<KeyFormat> format;
};

std::expected<InspectedKey, PrivateKeyTextError> inspect_private_key(std::string_view text);

// ---- Loading ------------------------------------------------------------------

// A private key ready for libssh. Move-only; wipes its material on release
// (libssh's ssh_key_free clears private components). Share it through a
// std::shared_ptr when several owners need it.
class PrivateKey {
public:
    PrivateKey();
    ~PrivateKey();
    PrivateKey(PrivateKey&&) noexcept;
    PrivateKey& operator=(PrivateKey&&) noexcept;
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;

    bool is_null() const noexcept { return m_key == nullptr; }
    // The libssh key (ssh_key); valid while this object lives.
    ssh_key_struct* handle() const noexcept { return m_key.get(); }
    // The public half, with the comment the key was loaded with.
    PublicKey public_key() const;
    const std::string& comment() const noexcept { return m_comment; }
    void set_comment(std::string comment) { m_comment = std::move(comment); }

    // Takes ownership of a libssh key.
    static PrivateKey adopt(ssh_key_struct* key, std::string comment);

private:
    struct Free {
        void operator()(ssh_key_struct* key) const noexcept;
    };
    std::unique_ptr<ssh_key_struct, Free> m_key;
    std::string m_comment;
};

// Loads private-key text of any supported format. `passphrase` null: the key
// must not be encrypted (NeedsPassphrase otherwise).
std::expected<PrivateKey, KeyLoadError> load_private_key(std::string_view text, const SecretString* passphrase);
// Reads the file (at most 64 KiB) and loads it as above.
std::expected<PrivateKey, KeyLoadError> load_private_key_file(const std::filesystem::path& path,
                                                              const SecretString* passphrase);

// ---- Generation and encoding ----------------------------------------------------

enum class KeyAlgorithm {
    Ed25519 = 0,
    Rsa4096 = 1,  // public exponent 65537
};

// A new random key with an empty comment. The error is the library's text.
std::expected<PrivateKey, std::string> generate_key(KeyAlgorithm algorithm);

// OpenSSH private-key text ("-----BEGIN OPENSSH PRIVATE KEY-----", LF line
// ends) of a copy of `key` whose comment is `comment` trimmed. An empty
// passphrase leaves the key unencrypted; otherwise bcrypt-pbkdf with a
// random 16-byte salt and 16 rounds, cipher aes256-ctr.
std::expected<SecretString, std::string> encode_private_key(const PrivateKey& key, std::string_view comment,
                                                            const SecretString& passphrase);

// The key's public line with `comment` (trimmed) as its comment; empty when
// the key cannot be written.
std::string public_key_line(const PrivateKey& key, std::string_view comment);

}  // namespace quorvex::ssh
