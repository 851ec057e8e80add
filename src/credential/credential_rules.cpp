/*
 * Turns credential records into list rows and checks typed values before a save. For the list,
 * visible_rows() filters with credential_matches_query() and hands each match to
 * build_credential_row(), which takes its description from credential_kind_label(). Record text is
 * UTF-8 in std::string and is converted to QString for trimming, searching and display. The
 * functions keep no state; the dialog's notes and warnings depend only on their arguments and the
 * translation in use.
 */
#include "credential/credential_rules.h"

#include "host/store.h"
#include "ssh/key_files.h"
#include "ui/text.h"

#include <algorithm>
#include <climits>

namespace quorvex::credential {
namespace {

QString from_utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The last component of a key path; the whole path when it has none
// (a root, or a path ending in "..").
QString key_file_name(const std::string& key_path)
{
    std::filesystem::path path(key_path);
    // A path ending in a separator has an empty file name: /home/a/keys/ is cut to /home/a/keys
    // and gives keys. The relative path test stops at a root, whose parent is itself and would
    // loop for ever.
    while (!path.empty() && !path.has_filename() && path.has_relative_path())
        path = path.parent_path(); // a trailing separator names the folder before it
    const auto name = path.filename();
    if (name.empty() || name == "..")
        return from_utf8(key_path);
    return from_utf8(name.string());
}

} // namespace

SecretChange secret_change(const SecretString& text, bool loaded)
{
    if (!text.empty())
        return SecretChange::set(text);
    // An empty field that never received the stored secret says nothing about it, so it must not
    // erase it.
    return loaded ? SecretChange::clear() : SecretChange::keep();
}

QString trim_text(const QString& text)
{
    // QChar::isSpace covers every Unicode space separator, U+3000 included.
    return text.trimmed();
}

std::string trim_utf8(const std::string& text)
{
    return trim_text(from_utf8(text)).toStdString();
}

QString credential_kind_name(host::CredentialKind kind)
{
    switch (kind) {
    case host::CredentialKind::Password:
        return Quorvex::tr("密码");
    case host::CredentialKind::Key:
        return Quorvex::tr("密钥");
    case host::CredentialKind::Agent:
        return QStringLiteral("SSH Agent");
    }
    return {};
}

bool is_kept_key_path(const std::optional<std::filesystem::path>& keys_dir, const std::string& key_path)
{
    return keys_dir && ssh::is_saved_key_file(*keys_dir, key_path);
}

QString credential_kind_label(const host::CredentialRecord& credential,
                              const std::optional<std::filesystem::path>& keys_dir)
{
    // For user root, a key at /home/a/.ssh/id_work outside the keys folder reads "root · id_work";
    // a key record without a path keeps the kind name.
    QString kind = credential_kind_name(credential.kind);
    if (credential.kind == host::CredentialKind::Key && credential.key_path &&
        !is_kept_key_path(keys_dir, *credential.key_path))
        kind = key_file_name(*credential.key_path);
    return from_utf8(credential.username) + QStringLiteral(" · ") + kind;
}

bool credential_matches_query(const host::CredentialRecord& credential, const QString& query)
{
    // Query and fields are both lowered, so " RSA " finds id_rsa. The kind is matched by its
    // translated name, the key by its full path even where the label shows only the kind.
    const QString needle = trim_text(query).toLower();
    if (needle.isEmpty())
        return true;
    auto has = [&](const QString& field) { return field.toLower().contains(needle); };
    return has(from_utf8(credential.name)) || has(from_utf8(credential.username)) ||
           has(credential_kind_name(credential.kind)) || (credential.key_path && has(from_utf8(*credential.key_path)));
}

CredentialRow build_credential_row(const host::HostStore& store, const host::CredentialRecord& credential)
{
    // Goes over all hosts for this one row; visible_rows() filters first, which spares the count
    // for credentials that are not shown.
    const auto& hosts = store.hosts();
    const auto users = std::count_if(hosts.begin(), hosts.end(),
                                     [&](const host::HostRecord& h) { return h.credential_id == credential.id; });
    CredentialRow row;
    const QString label = credential_kind_label(credential, store.keys_dir());
    row.description =
        users == 0 ? label : label + QStringLiteral(" · ") + Quorvex::tr("%n 台主机", nullptr, static_cast<int>(users));
    row.tooltip = credential.key_path
                      ? from_utf8(credential.username) + QStringLiteral(" · ") + from_utf8(*credential.key_path)
                      : row.description;
    row.name = from_utf8(credential.name);
    row.id = credential.id;
    row.kind = credential.kind;
    return row;
}

std::vector<CredentialRow> visible_rows(const host::HostStore& store, const QString& query)
{
    std::vector<CredentialRow> rows;
    for (const auto& credential : store.credentials()) {
        if (credential_matches_query(credential, query))
            rows.push_back(build_credential_row(store, credential));
    }
    return rows;
}

std::expected<CredentialValues, ValidationFailure> validate_credential_values(CredentialValues values)
{
    values.name = trim_utf8(values.name);
    // The name is checked first, so values lacking both name and key file report NoName.
    if (values.name.empty())
        return std::unexpected(ValidationFailure::NoName);
    values.username = trim_utf8(values.username);
    if (values.username.empty())
        values.username = "root";
    // A path left over from another kind is dropped, not refused: Password with a path passes and
    // is returned without it.
    if (values.kind != host::CredentialKind::Key) {
        values.key_path.reset();
        return values;
    }
    if (values.key_path)
        values.key_path = trim_utf8(*values.key_path);
    if (!values.key_path || values.key_path->empty())
        return std::unexpected(ValidationFailure::NoKeyFile);
    return values;
}

QString validation_message(ValidationFailure failure)
{
    switch (failure) {
    case ValidationFailure::NoName:
        return Quorvex::tr("请输入名称");
    case ValidationFailure::NoKeyFile:
        return Quorvex::tr("密钥凭据需要选择私钥文件");
    }
    return {};
}

QString usage_text(std::uint64_t usage_count, std::uint64_t connected_count, host::CredentialKind kind,
                   KeySource source)
{
    // The translation call takes an int, so larger counts are capped at INT_MAX rather than
    // wrapping to a wrong or negative number.
    const int users = static_cast<int>(std::min<std::uint64_t>(usage_count, INT_MAX));
    QString text = Quorvex::tr("有 %n 台主机使用此凭据。", nullptr, users);
    // Chinese sentences run on; English ones (ending in a full stop) are separated by a space.
    const auto append = [&text](const QString& sentence) {
        if (text.endsWith(u'.'))
            text += u' ';
        text += sentence;
    };
    // Paste and Generate bring a new key, whose public half the hosts still need; File adds no
    // such note.
    if (kind == host::CredentialKind::Key && source != KeySource::File)
        append(Quorvex::tr("换成新私钥后，要把它的公钥加到这些主机上，它们才能再登录。", nullptr, users));
    if (connected_count > 0)
        append(Quorvex::tr("修改用户名、类型或私钥文件后，其中已连接的主机会重新连接。", nullptr,
                           static_cast<int>(std::min<std::uint64_t>(connected_count, INT_MAX))));
    return text;
}

bool kept_key_warning(const std::optional<std::string>& kept_key_path, host::CredentialKind kind, KeySource source,
                      const QString& key_file_text)
{
    if (!kept_key_path)
        return false;
    if (kind != host::CredentialKind::Key)
        return true;
    if (source != KeySource::File)
        return false;
    // Compared as text after trimming: with /k/a kept, " /k/a " gives no warning, while an empty
    // field or /k/b does.
    return trim_text(key_file_text).toStdString() != *kept_key_path;
}

} // namespace quorvex::credential
