/*
 * Turns text typed into a host form into accepted values or one message to show, and works out how
 * saved records use keys and passwords. Address and port text is trimmed and then checked, with
 * validate_address joining the port rule to the trust-file check. The credential label and the
 * login summary both ask is_saved_key_path whether a key path should be shown. Questions about a
 * shared password end in hosts_using_key, whose names feed shared_password_note. The functions
 * keep no state between calls.
 */
#include "host/host_form_rules.h"

#include "core/text.h"
#include "host/host_tree.h"
#include "ssh/trust_file.h"

#include <algorithm>
#include <charconv>

namespace quorvex::host {

namespace {

using quorvex::SecretKey;
using quorvex::SecretKind;

// Works on the text of the path alone: the disk is not consulted and links are not followed, so a
// folder that does not exist can still be compared.
std::filesystem::path normal(const std::filesystem::path& path)
{
    std::filesystem::path out = path.lexically_normal();
    // "a/b/" and "a/b" name the same folder.
    if (!out.empty() && !out.has_filename() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

// Makes a path written with backslashes split into components on platforms where a backslash is an
// ordinary character, so "keys\id" yields the file name "id" there too.
std::filesystem::path with_slashes(const std::string& text)
{
    std::string copy = text;
    std::ranges::replace(copy, '\\', '/');
    return std::filesystem::path(copy);
}

} // namespace

std::string trim_input(std::string_view text)
{
    return trim_query(text);
}

// The sign and the zeros are stripped before the length is judged: " +00022 " becomes "22" and is
// accepted, while "000" shrinks to "0" and fails the range check.
std::optional<std::uint16_t> parse_port(std::string_view text)
{
    std::string trimmed = trim_input(text);
    // A view into trimmed, which therefore has to stay alive and unchanged until the number is
    // read.
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Leading zeros are allowed and would otherwise count against the length.
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    // Five digits at most reach from_chars, so the value cannot overflow and its result needs no
    // check: "99999" parses and is refused by the range test, "123456" stops here.
    if (digits.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> refused_host_text(std::string_view host)
{
    auto checked = ssh::validate_trust_host(host);
    if (checked)
        return std::nullopt;
    return checked.error().message;
}

// The port is parsed early but reported last: an empty address with port "0" gives the address
// message, and the port message appears only once the address has passed both of its checks.
std::variant<ValidAddress, std::string> validate_address(std::string_view address_text, std::string_view port_text)
{
    std::string address = trim_input(address_text);
    std::optional<std::uint16_t> port = parse_port(port_text);
    if (address.empty())
        return std::string(ModelText::tr("请输入地址"));
    if (auto refused = refused_host_text(address))
        return *refused;
    if (!port)
        return std::string(ModelText::tr("端口必须是 1 到 65535 之间的数字"));
    return ValidAddress{std::move(address), *port};
}

bool is_saved_key_path(const std::string& key_path, const std::optional<std::filesystem::path>& keys_dir)
{
    // Without a keys folder no path counts as saved, so the labels then show the path or file
    // name.
    if (!keys_dir)
        return false;
    std::filesystem::path path = normal(with_slashes(key_path));
    // A bare file name such as "id_rsa" has no folder to compare and is never taken for a saved
    // key.
    if (!path.has_parent_path() || !path.has_filename())
        return false;
    // Only the immediate parent counts: with the folder "/k", "/k/x/../id" matches after
    // normalizing, but "/k/sub/id" does not.
    return normal(path.parent_path()) == normal(*keys_dir);
}

std::string credential_kind_label(const CredentialRecord& credential,
                                  const std::optional<std::filesystem::path>& keys_dir)
{
    std::string kind;
    switch (credential.kind) {
    case CredentialKind::Password:
        kind = ModelText::tr("密码");
        break;
    case CredentialKind::Agent:
        kind = "SSH Agent";
        break;
    case CredentialKind::Key: {
        // A key credential without a path is labelled like one in the keys folder, with the
        // generic word and no file name.
        if (!credential.key_path || is_saved_key_path(*credential.key_path, keys_dir)) {
            kind = ModelText::tr("密钥");
            break;
        }
        std::filesystem::path path = with_slashes(*credential.key_path);
        std::string file = path.filename().string();
        // A path that ends in a slash or a dot component has no usable file name, so the stored
        // text is shown whole instead of an empty or misleading label.
        kind = (file.empty() || file == ".." || file == ".") ? *credential.key_path : file;
        break;
    }
    }
    return credential.username + " · " + kind;
}

std::string credential_summary_text(const CredentialRecord& credential,
                                    const std::optional<std::filesystem::path>& keys_dir)
{
    std::string method;
    switch (credential.kind) {
    case CredentialKind::Agent:
        method = ModelText::tr("使用 SSH Agent 中的密钥");
        break;
    case CredentialKind::Password:
        method = ModelText::tr("使用凭据保存的密码");
        break;
    case CredentialKind::Key:
        // Makes the same split as credential_kind_label, but shows the full path rather than the
        // file name.
        if (credential.key_path && !is_saved_key_path(*credential.key_path, keys_dir))
            method = ModelText::tr("使用私钥 ") + *credential.key_path;
        else
            method = ModelText::tr("使用 Quorvex 保存的私钥");
        break;
    }
    return ModelText::tr("以 %1 登录，%2", {credential.username, method});
}

std::string host_key_question_text(const HostKeyQuestionText& question)
{
    std::string text;
    if (question.jump_host)
        text += ModelText::tr("跳板主机：%1\n", {*question.jump_host});
    text += ModelText::tr("主机：") + question.host + ":" + std::to_string(question.port);
    text += ModelText::tr("\n算法：") + question.algorithm;
    text += ModelText::tr("\nSHA-256 指纹：") + question.fingerprint;
    text += ModelText::tr("\n\n请先确认该指纹来自可信渠道。");
    return text;
}

// Leaves the use at its default, MayRead, so a host that logs in with a key or the agent still
// counts as needing its host-password entry.
bool key_used_by_other_host(const std::vector<HostRecord>& hosts, const std::vector<CredentialRecord>& credentials,
                            const SecretKey& key, std::optional<HostId> except)
{
    return !hosts_using_key(hosts, credentials, key, except).empty();
}

std::string shared_password_note(const std::vector<std::string>& other_hosts, const SecretKey& key)
{
    if (other_hosts.empty())
        return {};
    std::string names;
    const std::size_t shown = std::min<std::size_t>(other_hosts.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (!names.empty())
            names += ModelText::tr("、");
        names += ModelText::tr("「%1」", {other_hosts[i]});
    }
    // The number is the size of the whole list, not of the names left out: five hosts a to e read
    // 「a」、「b」、「c」 followed by a count of 5.
    if (other_hosts.size() > shown)
        names += ModelText::tr("等 %n 台主机", nullptr, other_hosts.size());
    const std::string account = key.first + "@" + key.second + ":" + std::to_string(key.port);
    return ModelText::tr("密码按账户 %1 保存，与%2共用：填写新密码会同时替换它们的密码，留空则沿用已保存的密码。", {account, names});
}

std::vector<std::string> hosts_using_key(const std::vector<HostRecord>& hosts,
                                         const std::vector<CredentialRecord>& credentials, const SecretKey& key,
                                         std::optional<HostId> except, SecretUse use)
{
    auto credential_of = [&](const HostRecord& host) -> const CredentialRecord* {
        if (!host.credential_id)
            return nullptr;
        auto it = std::ranges::find(credentials, *host.credential_id, &CredentialRecord::id);
        // A credential id that matches no record gives null, and the host is then treated as one
        // with its own username. The pointer refers into the caller's vector.
        return it == credentials.end() ? nullptr : &*it;
    };
    auto uses = [&](const HostRecord& host) {
        if (key.kind == SecretKind::HostPassword) {
            const CredentialRecord* credential = credential_of(host);
            if (credential && credential->kind == CredentialKind::Password)
                return false; // that login's secret is the credential's password
            // A password credential has already returned above, so a credential found here is a
            // key or the agent.
            if (use == SecretUse::LogsIn && (credential || host.no_password))
                return false; // a key or the agent logs it in
            const std::string& user = credential ? credential->username : host.username;
            // Compared exactly, without trimming or case folding: root@a:22 and root@a:2222 are
            // different entries.
            return key.port == host.port && key.first == user && key.second == host.address;
        }
        if (key.kind != SecretKind::ProxyPassword)
            return false;
        const auto* proxy = std::get_if<HostProxy>(&host.route);
        // A proxy without a username matches no entry. The use argument plays no part for proxy
        // passwords.
        return proxy && proxy->username && key.port == proxy->port && key.first == *proxy->username &&
               key.second == proxy->host;
    };
    std::vector<std::string> names;
    for (const HostRecord& host : hosts) {
        // With no host in except, the comparison is true for each host and nobody is skipped.
        if (host.id != except && uses(host))
            names.push_back(host.name);
    }
    return names;
}

} // namespace quorvex::host
