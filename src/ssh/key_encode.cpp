// Writing a private key as OpenSSH text, optionally encrypted the way
// ssh-keygen does it (bcrypt-pbkdf, aes256-ctr).

#include "ssh/key_library.h"

#include "core/random.h"
#include "core/text.h"
#include "core/utf8.h"
#include "ssh/bcrypt_pbkdf.h"
#include "ssh/key_wire.h"
#include "ssh/openssh_key.h"
#include "ssh/openssl_key.h"

#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace quorvex::ssh {

using namespace keys;

namespace {

// The count is written into each file's kdf options, so changing it affects new files only;
// existing ones are read with their own count.
constexpr unsigned kRounds = 16;
constexpr std::size_t kSaltSize = 16;

// The private section's key fields of `key`, taken from libssh's own export
// (OpenSSH text for Ed25519, PKCS#8 PEM for RSA and ECDSA).
std::optional<std::string> private_fields(const PrivateKey& key)
{
    char* exported = nullptr;
    // The null passphrase asks for an unencrypted export, which the parsing below relies on.
    if (ssh_pki_export_privkey_base64(key.handle(), nullptr, nullptr, nullptr, &exported) != SSH_OK || !exported)
        return std::nullopt;
    std::string text(exported);
    // Cleared before it is freed, since the buffer holds the private key in plain text. The copy
    // in `text` is wiped by its guard on every return.
    wipe_memory(exported, text.size());
    ssh_string_free_char(exported);
    WipeOnExit wipe(text);
    if (!text.starts_with(kOpenSshBegin))
        return openssh_fields_from_pem(text);

    auto bytes = dearmor(text, kOpenSshBegin, kOpenSshEnd);
    if (!bytes)
        return std::nullopt;
    WipeOnExit wipe_bytes(*bytes);
    // After the magic come three strings, the number of keys, the public blob and then the private
    // section.
    WireReader reader(std::string_view(*bytes).substr(kOpenSshMagic.size()));
    for (int i = 0; i < 3; ++i)
        (void)reader.string();  // cipher, kdf, kdf options: "none" from an unencrypted export
    (void)reader.u32();
    (void)reader.string();
    auto section = reader.string();
    if (!section)
        return std::nullopt;
    // The section opens with two equal check numbers, which are skipped here because they are not
    // part of the key fields.
    WireReader inner(*section);
    (void)inner.u32();
    (void)inner.u32();
    // Marks the first byte after the check numbers. The result is what lies between this point and
    // the reader's position after three strings: for Ed25519 (4+11) + (4+32) + (4+64) = 119 bytes.
    // The exported comment and padding stay behind and are left out.
    const auto start = inner.rest();
    auto algorithm = inner.string();
    if (!algorithm || *algorithm != "ssh-ed25519" || !inner.string() || !inner.string())
        return std::nullopt;
    return std::string(start.substr(0, start.size() - inner.rest().size()));
}

std::expected<SecretString, std::string> encrypt_openssh(std::string_view public_blob, std::string_view fields,
                                                         std::string_view comment, const SecretString& passphrase)
{
    // A new random salt each time, so one key and passphrase encrypted twice give different key,
    // IV and output. That matters for CTR, where a key and IV pair must not be reused.
    std::string salt(kSaltSize, '\0');
    fill_random(salt.data(), salt.size());
    std::array<unsigned char, 48> derived{};  // aes256 key + IV
    if (!bcrypt_pbkdf(passphrase.reveal(), salt, kRounds, derived.data(), derived.size()))
        return std::unexpected(std::string(ModelText::tr("bcrypt-pbkdf 失败")));

    std::string section;
    WipeOnExit wipe_section(section);
    // 16 is the AES block size, to which the OpenSSH format pads the section.
    append_private_section(section, fields, comment, 16);

    // CTR keeps the length, so the output is as long as the section and no final block has to be
    // fetched.
    std::string encrypted(section.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    // Bytes 0 to 31 of `derived` are the key, 32 to 47 the IV.
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, derived.data(), derived.data() + 32) == 1 &&
                    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(encrypted.data()), &written,
                                      reinterpret_cast<const unsigned char*>(section.data()),
                                      static_cast<int>(section.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Done before the result is looked at, so key and IV are cleared on failure too.
    OPENSSL_cleanse(derived.data(), derived.size());
    if (!ok)
        return std::unexpected(std::string(ModelText::tr("aes256-ctr 加密失败")));

    // Salt and rounds are what a reader needs to derive the key again: 4 + 16 + 4 = 24 bytes.
    std::string kdf_options;
    put_string(kdf_options, salt);
    put_u32(kdf_options, kRounds);
    std::string bytes(kOpenSshMagic);
    put_string(bytes, "aes256-ctr");
    put_string(bytes, "bcrypt");
    put_string(bytes, kdf_options);
    // The number of keys in the file. The public blob after it stays unencrypted, so the key can
    // be identified without the passphrase.
    put_u32(bytes, 1);
    put_string(bytes, public_blob);
    put_string(bytes, encrypted);

    return armor_openssh_key(bytes);
}

}  // namespace

std::expected<SecretString, std::string> encode_private_key(const PrivateKey& key, std::string_view comment,
                                                            const SecretString& passphrase)
{
    if (key.is_null())
        return std::unexpected(std::string(ModelText::tr("没有密钥")));
    const PublicKey public_half = key.public_key();
    auto fields = private_fields(key);
    if (public_half.blob.empty() || !fields)
        return std::unexpected(std::string(ModelText::tr("无法导出这种密钥")));
    WipeOnExit wipe(*fields);
    const std::string trimmed(trim_white_space(comment));
    // An empty passphrase means an unencrypted file, not one encrypted with an empty passphrase.
    if (passphrase.empty())
        return write_openssh_private_key(public_half.blob, *fields, trimmed);
    return encrypt_openssh(public_half.blob, *fields, trimmed, passphrase);
}

}  // namespace quorvex::ssh
