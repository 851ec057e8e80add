#pragma once

// The rules behind the host dialog that need no widgets: how input text is
// trimmed, the port rule, the address check, the credential labels, the
// host-key question text and which saved hosts share a vault entry. Pure
// functions, callable from any thread.

#include "core/secret_vault.h"
#include "host/records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::host {

// Unicode white space removed at both ends (U+3000 included); inner white space stays.
std::string trim_input(std::string_view text);
// An optional "+", then ASCII digits (leading zeros allowed), value 1..65535; the text is trimmed first.
std::optional<std::uint16_t> parse_port(std::string_view text);

struct ValidAddress {
    std::string address;
    std::uint16_t port = 22;
};
// The address and port fields of the dialog: "请输入地址", then an address that
// would corrupt the trust file or a proxy request, then the port message.
std::variant<ValidAddress, std::string> validate_address(std::string_view address_text, std::string_view port_text);
// The proxy-host text, already trimmed and not empty: the trust-file check's message, or nothing.
std::optional<std::string> refused_host_text(std::string_view host);

// "root · 密码", "deploy · id_ed25519", "deploy · 密钥".
std::string credential_kind_label(const CredentialRecord& credential,
                                  const std::optional<std::filesystem::path>& keys_dir);
// "以 root 登录，使用 SSH Agent 中的密钥" and the other login summaries.
std::string credential_summary_text(const CredentialRecord& credential,
                                    const std::optional<std::filesystem::path>& keys_dir);
// True when the key file lies directly in the keys folder (compared component by component).
bool is_saved_key_path(const std::string& key_path, const std::optional<std::filesystem::path>& keys_dir);

struct HostKeyQuestionText {
    std::string host;
    std::uint16_t port = 22;
    std::string algorithm;
    std::string fingerprint;
    std::optional<std::string> jump_host;
};
std::string host_key_question_text(const HostKeyQuestionText& question);

// Whether a saved host other than `except` needs the host-password or
// proxy-password entry `key`.
bool key_used_by_other_host(const std::vector<HostRecord>& hosts, const std::vector<CredentialRecord>& credentials,
                            const SecretKey& key, std::optional<HostId> except);
// How a host uses a password entry: it may read it (a host that logs in
// with a key or the agent reads its host password when the server asks for
// one after the key), or it logs in with it.
enum class SecretUse : std::uint8_t { MayRead = 0, LogsIn = 1 };
// The names of those hosts, in the store's order.
std::vector<std::string> hosts_using_key(const std::vector<HostRecord>& hosts,
                                         const std::vector<CredentialRecord>& credentials, const SecretKey& key,
                                         std::optional<HostId> except, SecretUse use = SecretUse::MayRead);

// A host's own password is saved per account (user@address:port), so hosts
// of one account share it: the note that says so beside the password, with
// up to three of the other hosts that log in with it named. Empty when no other host shares it.
std::string shared_password_note(const std::vector<std::string>& other_hosts, const SecretKey& key);

} // namespace quorvex::host
