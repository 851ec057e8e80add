#include "ssh/key_loading.h"

#include "ssh/trust_file.h"

#include <fstream>
#include <sstream>
#include <string>

namespace quorvex::ssh {

namespace {

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether the file holds an encrypted private key in one of the formats we read.
bool is_encrypted_key(const std::string& text)
{
    if (text.find("BEGIN ENCRYPTED PRIVATE KEY") != std::string::npos || text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos)
        return true;
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const auto b = text.find(begin);
    if (b != std::string::npos) {
        const auto e = text.find("-----END", b + begin.size());
        std::vector<std::uint8_t> blob;
        if (e == std::string::npos || !base64_decode(text.substr(b + begin.size(), e - b - begin.size()), blob))
            return false;
        const std::string magic("openssh-key-v1\0", 15);
        if (blob.size() < magic.size() + 4 || std::string(blob.begin(), blob.begin() + 15) != magic)
            return false;
        const std::size_t p = magic.size();
        const std::uint32_t len = (blob[p] << 24) | (blob[p + 1] << 16) | (blob[p + 2] << 8) | blob[p + 3];
        if (p + 4 + len > blob.size())
            return false;
        return std::string(blob.begin() + p + 4, blob.begin() + p + 4 + len) != "none";
    }
    return false;
}

}  // namespace

std::expected<UniqueSshKey, KeyLoadError> load_private_key(const std::filesystem::path& path,
                                                           const SecretString* passphrase)
{
    const std::string text = read_text(path);
    const bool encrypted = is_encrypted_key(text);
    std::string pass = passphrase ? std::string(passphrase->reveal()) : std::string();
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase ? pass.c_str() : nullptr, nullptr, nullptr, &key);
    wipe_string(pass);
    if (rc == SSH_OK && key)
        return UniqueSshKey(key);
    if (key)
        ssh_key_free(key);
    return std::unexpected(encrypted ? KeyLoadError::Encrypted : KeyLoadError::Unreadable);
}

}  // namespace quorvex::ssh
