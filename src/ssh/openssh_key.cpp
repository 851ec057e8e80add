// The OpenSSH private-key container ("openssh-key-v1"): what it tells
// without a passphrase, and the unencrypted text that the PuTTY and PEM
// readers and the key encoder write for libssh.

#include "ssh/openssh_key.h"

#include "core/random.h"
#include "core/utf8.h"
#include "ssh/key_wire.h"

namespace quorvex::ssh::keys {

namespace {

constexpr std::size_t kArmorLineWidth = 70;

// Skips the key fields of a private section after its algorithm name.
bool skip_private_fields(WireReader& reader, std::string_view algorithm)
{
    auto strings = [&reader](int n) {
        for (int i = 0; i < n; ++i)
            if (!reader.string())
                return false;
        return true;
    };
    if (algorithm == "ssh-ed25519")
        return strings(2);
    if (algorithm == "ssh-rsa")
        return strings(6);
    if (algorithm == "ssh-dss")
        return strings(5);
    if (algorithm.starts_with("ecdsa-sha2-"))
        return strings(3);
    if (algorithm == "sk-ssh-ed25519@openssh.com")
        return strings(2) && reader.u8() && strings(2);
    if (algorithm.starts_with("sk-ecdsa-sha2-"))
        return strings(3) && reader.u8() && strings(2);
    return false;
}

struct OpenSshContainer {
    std::string cipher;
    std::string kdf;
    std::uint32_t kdf_rounds = 0; // bcrypt
    std::string public_blob;
    std::string private_section;  // encrypted unless cipher is "none"
};

std::optional<OpenSshContainer> read_openssh_container(std::string_view text, std::string& decoded)
{
    auto bytes = dearmor(text, kOpenSshBegin, kOpenSshEnd);
    if (!bytes)
        return std::nullopt;
    decoded = std::move(*bytes);
    std::string_view view(decoded);
    if (!view.starts_with(kOpenSshMagic))
        return std::nullopt;
    WireReader reader(view.substr(kOpenSshMagic.size()));
    auto cipher = reader.string();
    auto kdf = reader.string();
    auto kdf_options = reader.string();
    auto count = reader.u32();
    if (!cipher || !kdf || !kdf_options || !count || *count != 1)
        return std::nullopt;
    auto public_blob = reader.string();
    auto private_section = reader.string();
    if (!public_blob || !private_section || !blob_algorithm(*public_blob))
        return std::nullopt;
    if ((*cipher == "none") != (*kdf == "none"))
        return std::nullopt;
    std::uint32_t rounds = 0;
    if (*kdf == "bcrypt") {
        WireReader options(*kdf_options);
        auto salt = options.string();
        auto count = options.u32();
        if (!salt || !count)
            return std::nullopt;
        rounds = *count;
    }
    return OpenSshContainer{std::string(*cipher), std::string(*kdf), rounds, std::string(*public_blob),
                            std::string(*private_section)};
}

// Reads an unencrypted private section: check ints, key fields, comment.
struct PlainSection {
    std::string_view fields;  // string algorithm + key fields
    std::string comment;
};

std::optional<PlainSection> read_plain_section(std::string_view section)
{
    WireReader reader(section);
    auto check1 = reader.u32();
    auto check2 = reader.u32();
    if (!check1 || !check2 || *check1 != *check2)
        return std::nullopt;
    const auto before = reader.rest();
    auto algorithm = reader.string();
    if (!algorithm || !skip_private_fields(reader, *algorithm))
        return std::nullopt;
    const auto fields = before.substr(0, before.size() - reader.rest().size());
    auto comment = reader.string();
    if (!comment)
        return std::nullopt;
    return PlainSection{fields, std::string(*comment)};
}

}  // namespace

std::optional<std::string> blob_algorithm(std::string_view blob)
{
    WireReader reader(blob);
    auto name = reader.string();
    if (!name || name->empty() || reader.at_end())
        return std::nullopt;
    for (char c : *name)
        if (c <= ' ' || c > '~')
            return std::nullopt;
    return std::string(*name);
}

std::optional<std::string> dearmor(std::string_view text, std::string_view begin, std::string_view end)
{
    text = trim_white_space(text);
    if (!text.starts_with(begin))
        return std::nullopt;
    text.remove_prefix(begin.size());
    const auto stop = text.find(end);
    if (stop == std::string_view::npos || !trim_white_space(text.substr(stop + end.size())).empty())
        return std::nullopt;
    return base64_decode(text.substr(0, stop));
}

std::optional<OpenSshKeyInfo> parse_openssh_private_key(std::string_view text)
{
    std::string decoded;
    WipeOnExit wipe(decoded);
    auto container = read_openssh_container(text, decoded);
    if (!container)
        return std::nullopt;
    WipeOnExit wipe_section(container->private_section);
    OpenSshKeyInfo info;
    info.public_key.algorithm = *blob_algorithm(container->public_blob);
    info.public_key.blob = container->public_blob;
    info.encrypted = container->cipher != "none";
    info.kdf_rounds = container->kdf_rounds;
    if (info.encrypted)
        return info;
    auto plain = read_plain_section(container->private_section);
    if (!plain)
        return std::nullopt;
    info.public_key.comment = std::move(plain->comment);
    return info;
}

void append_private_section(std::string& section, std::string_view private_fields, std::string_view comment,
                            std::size_t block_size)
{
    // Two equal random words let a reader tell a wrong passphrase from a damaged file.
    std::uint32_t check = 0;
    fill_random(&check, sizeof check);
    put_u32(section, check);
    put_u32(section, check);
    section.append(private_fields);
    put_string(section, comment);
    for (char pad = 1; section.size() % block_size != 0; ++pad)
        section.push_back(pad);
}

SecretString write_openssh_private_key(std::string_view public_blob, std::string_view private_fields,
                                       std::string_view comment)
{
    std::string section;
    WipeOnExit wipe_section(section);
    append_private_section(section, private_fields, comment, 8);

    std::string bytes(kOpenSshMagic);
    WipeOnExit wipe_bytes(bytes);
    put_string(bytes, "none");
    put_string(bytes, "none");
    put_string(bytes, "");
    put_u32(bytes, 1);
    put_string(bytes, public_blob);
    put_string(bytes, section);

    return armor_openssh_key(bytes);
}

SecretString armor_openssh_key(std::string_view bytes)
{
    std::string body = base64_encode(bytes);
    WipeOnExit wipe_body(body);
    std::string text;
    text.reserve(body.size() + body.size() / kArmorLineWidth + 80);
    text.append(kOpenSshBegin).push_back('\n');
    for (std::size_t i = 0; i < body.size(); i += kArmorLineWidth)
        text.append(body, i, kArmorLineWidth).push_back('\n');
    text.append(kOpenSshEnd).push_back('\n');
    return SecretString::take(text);
}

}  // namespace quorvex::ssh::keys
