#pragma once

// The rules of the credential panel and dialog that need no widget: how a
// credential is described and searched, how the typed values are checked,
// what a save does with each stored secret, and the notes the dialog shows.
// Pure functions over the store's records; main thread or any thread.

#include "core/secret_string.h"
#include "host/records.h"

#include <QString>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::host {
class HostStore;
}

namespace quorvex::credential {

// What creating or updating a credential takes: the credential as typed.
using CredentialValues = host::CredentialFields;

// Where a key credential's key comes from.
enum class KeySource : std::uint8_t { File = 0, Paste = 1, Generate = 2 };

// What to do with one stored secret at commit time.
struct SecretChange {
    enum class Kind : std::uint8_t { Keep, Clear, Set };
    Kind kind = Kind::Keep;
    SecretString text; // Set only

    static SecretChange keep() { return {}; }
    static SecretChange clear() { return {Kind::Clear, {}}; }
    static SecretChange set(SecretString text) { return {Kind::Set, std::move(text)}; }
};

// Not empty: Set (taken as typed); empty after the stored value was loaded:
// Clear; empty and never loaded: Keep.
SecretChange secret_change(const SecretString& text, bool loaded);

// Unicode white space removed at both ends (U+3000 included).
QString trim_text(const QString& text);
std::string trim_utf8(const std::string& text);

// "密码", "密钥", "SSH Agent".
QString credential_kind_name(host::CredentialKind kind);

// Whether the key file lies directly in the keys folder.
bool is_kept_key_path(const std::optional<std::filesystem::path>& keys_dir, const std::string& key_path);

// "<user> · <kind text>": a key saved in the keys folder reads "密钥", any
// other key file its file name.
QString credential_kind_label(const host::CredentialRecord& credential,
                              const std::optional<std::filesystem::path>& keys_dir);

// Name, user name, kind text and key path, case-insensitively; a blank
// query matches everything.
bool credential_matches_query(const host::CredentialRecord& credential, const QString& query);

// One row of the credential list, built anew for every render.
struct CredentialRow {
    QString name;
    QString description; // the kind label, and " · N 台主机" when hosts use it
    QString tooltip;     // key credentials: user and full key path
    host::CredentialId id = 0;
    host::CredentialKind kind = host::CredentialKind::Password;
};

CredentialRow build_credential_row(const host::HostStore& store, const host::CredentialRecord& credential);
// The credentials matching `query`, in store order.
std::vector<CredentialRow> visible_rows(const host::HostStore& store, const QString& query);

enum class ValidationFailure : std::uint8_t { NoName = 0, NoKeyFile = 1 };
// Trims name and user (blank user: "root"); a key needs a key path, other
// kinds drop theirs.
std::expected<CredentialValues, ValidationFailure> validate_credential_values(CredentialValues values);
// "请输入名称" / "密钥凭据需要选择私钥文件".
QString validation_message(ValidationFailure failure);

// The sentence under an edited credential used by hosts.
QString usage_text(std::uint64_t usage_count, std::uint64_t connected_count, host::CredentialKind kind,
                   KeySource source);

// Whether saving would delete the key file the program keeps for this
// credential: the kind left key, or the File source names another file.
bool kept_key_warning(const std::optional<std::string>& kept_key_path, host::CredentialKind kind, KeySource source,
                      const QString& key_file_text);

} // namespace quorvex::credential
