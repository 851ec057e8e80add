#include "ssh/key_library.h"

#include "core/line_ends.h"
#include "core/text.h"
#include "core/utf8.h"
#include "ssh/key_wire.h"
#include "ssh/openssh_key.h"
#include "ssh/openssl_key.h"
#include "ssh/putty_key.h"

#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvex::ssh {

using namespace keys;

namespace {

constexpr std::size_t kMaxKeyFileSize = 64 * 1024;

std::string_view first_line(std::string_view text)
{
    const auto end = text.find('\n');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

bool starts_with_line(std::string_view text, std::string_view line)
{
    return first_line(text) == line;
}

// A line that only an encrypted key carries (legacy PEM, encrypted PKCS#8,
// an encrypted PuTTY file), for texts the decoders could not read.
bool has_encryption_marker(std::string_view text)
{
    while (!text.empty()) {
        const auto line = trim_white_space(first_line(text));
        const auto next = text.find('\n');
        text = next == std::string_view::npos ? std::string_view{} : text.substr(next + 1);
        if (line == "Proc-Type: 4,ENCRYPTED" || line == "-----BEGIN ENCRYPTED PRIVATE KEY-----")
            return true;
        if (line.starts_with("Encryption:") && trim_white_space(line.substr(11)) != "none")
            return true;
    }
    return false;
}

// OpenSSH and PuTTY files state the public half beside the private key, and
// inspection shows that one: a file whose private key is another key would
// show one key and log in with a second. OpenSSH refuses such files too.
std::expected<PrivateKey, KeyLoadError> with_stated_public_half(PrivateKey key, const PublicKey& stated)
{
    if (key.public_key().blob != stated.blob)
        return std::unexpected(
            KeyLoadError{KeyLoadFailure::Unrecognised, "the private key does not match the file's public key"});
    return key;
}

std::expected<std::string, KeyLoadError> read_small_file(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return std::unexpected(KeyLoadError{KeyLoadFailure::NotFound, "no such file"});
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unreadable, "cannot open the file"});
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxKeyFileSize)
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unreadable, "not a regular file of at most 64 KiB"});
    std::string text(size, '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(size))) {
        wipe_string(text);
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unreadable, "read failed"});
    }
    return text;
}

// A NUL-terminated copy of a passphrase for C APIs, wiped on release.
class CPassphrase {
public:
    explicit CPassphrase(const SecretString* secret)
    {
        if (secret)
            m_text.assign(secret->reveal());
        m_present = secret != nullptr;
    }
    ~CPassphrase() { wipe_string(m_text); }
    CPassphrase(const CPassphrase&) = delete;
    CPassphrase& operator=(const CPassphrase&) = delete;
    const char* get() const { return m_present ? m_text.c_str() : nullptr; }

private:
    std::string m_text;
    bool m_present = false;
};

// Imports unencrypted text into libssh.
std::expected<PrivateKey, KeyLoadError> import_plain_key(const SecretString& text, std::string comment)
{
    std::string copy(text.reveal());  // libssh wants a NUL-terminated text
    WipeOnExit wipe(copy);
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(copy.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK || !key)
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unsupported, "libssh cannot use this key"});
    PrivateKey imported = PrivateKey::adopt(key, std::move(comment));
    // A key whose public half libssh cannot give would only fail at login.
    if (imported.public_key().blob.empty())
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unsupported, "libssh has no public half of this key"});
    return imported;
}

}  // namespace

// ---- Public keys -------------------------------------------------------------

const char* private_key_text_error_message(PrivateKeyTextError error)
{
    switch (error) {
    case PrivateKeyTextError::Empty:
        return QT_TRANSLATE_NOOP("ModelText", "请粘贴私钥");
    case PrivateKeyTextError::PublicKey:
        return QT_TRANSLATE_NOOP("ModelText", "这是公钥，请粘贴私钥（以 -----BEGIN 开头的那一段）");
    case PrivateKeyTextError::Unrecognised:
        return QT_TRANSLATE_NOOP("ModelText", "无法识别这段私钥，支持 OpenSSH、PEM 和 PuTTY 格式");
    }
    unreachable("unknown private-key text error");
}

std::string public_key_line(const PublicKey& key)
{
    std::string line = key.algorithm + " " + base64_encode(key.blob);
    if (!key.comment.empty())
        line += " " + key.comment;
    return line;
}

std::string fingerprint_sha256(const PublicKey& key)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(key.blob.data(), key.blob.size(), digest.data(), &size, EVP_sha256(), nullptr);
    std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return "SHA256:" + text;
}

std::optional<PublicKey> parse_public_key_line(std::string_view line)
{
    line = trim_white_space(line);
    const auto space = line.find_first_of(" \t");
    if (space == std::string_view::npos)
        return std::nullopt;
    const auto algorithm = line.substr(0, space);
    auto rest = trim_white_space(line.substr(space));
    const auto end = rest.find_first_of(" \t");
    const auto data = rest.substr(0, end);
    const auto comment = end == std::string_view::npos ? std::string_view{} : trim_white_space(rest.substr(end));
    auto blob = base64_decode(data);
    if (!blob || blob->empty())
        return std::nullopt;
    auto inner = blob_algorithm(*blob);
    if (!inner || *inner != algorithm)
        return std::nullopt;
    return PublicKey{std::string(algorithm), std::move(*blob), std::string(comment)};
}

// ---- PrivateKey ----------------------------------------------------------------

void PrivateKey::Free::operator()(ssh_key_struct* key) const noexcept
{
    ssh_key_free(key);
}

PrivateKey::PrivateKey() = default;
PrivateKey::~PrivateKey() = default;
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;

PrivateKey PrivateKey::adopt(ssh_key_struct* key, std::string comment)
{
    PrivateKey out;
    out.m_key.reset(key);
    out.m_comment = std::move(comment);
    return out;
}

PublicKey PrivateKey::public_key() const
{
    if (!m_key)
        return {};
    ssh_key public_half = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(m_key.get(), &public_half) != SSH_OK)
        return {};
    std::unique_ptr<ssh_key_struct, Free> owned(public_half);
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(public_half, &b64) != SSH_OK || !b64)
        return {};
    auto blob = base64_decode(b64);
    ssh_string_free_char(b64);
    if (!blob)
        return {};
    auto algorithm = blob_algorithm(*blob);
    if (!algorithm)
        return {};
    return PublicKey{std::move(*algorithm), std::move(*blob), m_comment};
}

// ---- Inspection ----------------------------------------------------------------

std::expected<InspectedKey, PrivateKeyTextError> inspect_private_key(std::string_view input)
{
    std::string normalised = normalise_line_ends(input);
    WipeOnExit wipe(normalised);
    const std::string_view text = trim_white_space(normalised);
    if (text.empty())
        return std::unexpected(PrivateKeyTextError::Empty);
    if (parse_public_key_line(first_line(text)))
        return std::unexpected(PrivateKeyTextError::PublicKey);

    InspectedKey result;
    std::string cleaned(text);
    cleaned.push_back('\n');
    result.text = SecretString::take(cleaned);

    if (starts_with_line(text, kOpenSshBegin)) {
        auto info = parse_openssh_private_key(text);
        if (!info)
            return std::unexpected(PrivateKeyTextError::Unrecognised);
        result.public_key = std::move(info->public_key);
        result.needs_passphrase = info->encrypted;
        result.format = KeyFormat::OpenSsh;
        return result;
    }

    std::optional<KeyLoadError> error;
    if (looks_like_putty_key(text)) {
        auto info = inspect_putty_key(text);
        if (info && !info->encrypted) {
            result.public_key = std::move(info->public_key);
            result.format = info->format;
            return result;
        }
        error = info ? KeyLoadError{KeyLoadFailure::NeedsPassphrase, {}} : info.error();
    } else {
        auto plain = pem_to_plain_pem(text, nullptr);
        if (plain) {
            auto key = import_plain_key(*plain, {});
            if (key) {
                result.public_key = key->public_key();
                result.format = text.starts_with("-----BEGIN PRIVATE KEY-----") ? KeyFormat::Pkcs8 : KeyFormat::Pem;
                return result;
            }
            error = key.error();
        } else {
            error = plain.error();
        }
    }
    if (error->failure == KeyLoadFailure::NeedsPassphrase || has_encryption_marker(text)) {
        result.needs_passphrase = true;
        return result;
    }
    return std::unexpected(PrivateKeyTextError::Unrecognised);
}

// ---- Loading -----------------------------------------------------------------

std::expected<PrivateKey, KeyLoadError> load_private_key(std::string_view input, const SecretString* passphrase)
{
    std::string normalised = normalise_line_ends(input);
    WipeOnExit wipe(normalised);
    const std::string_view text = trim_white_space(normalised);
    if (text.empty() || parse_public_key_line(first_line(text)))
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unrecognised, "not a private key"});

    if (starts_with_line(text, kOpenSshBegin)) {
        auto info = parse_openssh_private_key(text);
        if (!info)
            return std::unexpected(KeyLoadError{KeyLoadFailure::Unrecognised, "damaged OpenSSH key"});
        // Refused before anyone is asked for a passphrase that would only start the work.
        if (info->encrypted && info->kdf_rounds > kMaxBcryptRounds)
            return std::unexpected(KeyLoadError{KeyLoadFailure::ExcessiveWork,
                                                "bcrypt asks for " + std::to_string(info->kdf_rounds) + " rounds"});
        if (info->encrypted && !passphrase)
            return std::unexpected(KeyLoadError{KeyLoadFailure::NeedsPassphrase, "encrypted OpenSSH key"});
        std::string copy(text);
        copy.push_back('\n');
        WipeOnExit wipe_copy(copy);
        CPassphrase secret(info->encrypted ? passphrase : nullptr);
        ssh_key key = nullptr;
        if (ssh_pki_import_privkey_base64(copy.c_str(), secret.get(), nullptr, nullptr, &key) != SSH_OK || !key) {
            if (info->encrypted)
                return std::unexpected(KeyLoadError{KeyLoadFailure::WrongPassphrase, "the passphrase did not open it"});
            return std::unexpected(KeyLoadError{KeyLoadFailure::Unsupported, "libssh cannot use this key"});
        }
        return with_stated_public_half(PrivateKey::adopt(key, info->public_key.comment), info->public_key);
    }

    if (looks_like_putty_key(text)) {
        auto info = inspect_putty_key(text);
        if (!info)
            return std::unexpected(info.error());
        auto plain = putty_to_openssh(text, passphrase);
        if (!plain)
            return std::unexpected(plain.error());
        auto key = import_plain_key(*plain, info->public_key.comment);
        if (!key)
            return key;
        return with_stated_public_half(std::move(*key), info->public_key);
    }

    auto plain = pem_to_plain_pem(text, passphrase);
    if (!plain)
        return std::unexpected(plain.error());
    return import_plain_key(*plain, {});
}

std::expected<PrivateKey, KeyLoadError> load_private_key_file(const std::filesystem::path& path,
                                                              const SecretString* passphrase)
{
    auto text = read_small_file(path);
    if (!text)
        return std::unexpected(text.error());
    WipeOnExit wipe(*text);
    return load_private_key(*text, passphrase);
}

// ---- Generation and encoding -------------------------------------------------

std::expected<PrivateKey, std::string> generate_key(KeyAlgorithm algorithm)
{
    ssh_key key = nullptr;
    int rc = SSH_ERROR;
    switch (algorithm) {
    case KeyAlgorithm::Ed25519:
        rc = ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key);
        break;
    case KeyAlgorithm::Rsa4096:
        rc = ssh_pki_generate(SSH_KEYTYPE_RSA, 4096, &key);
        break;
    }
    if (rc != SSH_OK || !key)
        return std::unexpected(std::string(ModelText::tr("密钥生成失败")));
    return PrivateKey::adopt(key, {});
}

std::string public_key_line(const PrivateKey& key, std::string_view comment)
{
    PublicKey public_half = key.public_key();
    if (public_half.blob.empty())
        return {};
    public_half.comment = std::string(trim_white_space(comment));
    return public_key_line(public_half);
}

}  // namespace quorvex::ssh
