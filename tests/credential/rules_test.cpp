// The credential rules: descriptions, search, validation and the notes.

#include "credential/credential_rules.h"

#include "host/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::credential {
namespace {

using host::CredentialKind;
using host::CredentialRecord;

// Builds a record by hand, without a store, for the rules that take nothing else. The id is the
// same for each record, as no case using this helper looks at it.
CredentialRecord record(std::string name, CredentialKind kind, std::string user,
                        std::optional<std::string> key_path = std::nullopt)
{
    CredentialRecord r;
    r.id = 7;
    r.name = std::move(name);
    r.kind = kind;
    r.username = std::move(user);
    r.key_path = std::move(key_path);
    return r;
}

// One row of the label table. `name` becomes part of the test's name, so it must be unique in the
// table and keep to letters, digits and underscores.
struct LabelCase {
    const char* name;
    CredentialKind kind;
    std::optional<std::string> key_path;
    const char* want;
};

// A key shows its file name, except when the file lies directly in the keys folder: then the plain
// kind text stands there. "/data/keys/sub/id" is one level too deep and "/data/keys2/id" merely
// begins with the same letters, so both show "id". "/home/.." and "/" have no file name to show
// and appear whole.
const LabelCase kLabelCases[] = {
    {"password", CredentialKind::Password, std::nullopt, "deploy · 密码"},
    {"agent", CredentialKind::Agent, std::nullopt, "deploy · SSH Agent"},
    {"key_without_path", CredentialKind::Key, std::nullopt, "deploy · 密钥"},
    {"key_in_keys_folder", CredentialKind::Key, "/data/keys/AbCdEfGh12345678", "deploy · 密钥"},
    {"key_outside", CredentialKind::Key, "/home/u/.ssh/id_ed25519", "deploy · id_ed25519"},
    {"key_in_subfolder_of_keys", CredentialKind::Key, "/data/keys/sub/id", "deploy · id"},
    {"key_in_sibling_with_prefix", CredentialKind::Key, "/data/keys2/id", "deploy · id"},
    {"key_path_dotdot", CredentialKind::Key, "/home/..", "deploy · /home/.."},
    {"key_path_root", CredentialKind::Key, "/", "deploy · /"},
};

class KindLabel : public ::testing::TestWithParam<LabelCase>
{
};

TEST_P(KindLabel, Cases)
{
    const LabelCase& c = GetParam();
    // The trailing slash matters: the parent of "/data/keys/x" is "/data/keys", and as
    // std::filesystem paths the two forms compare unequal. The label has to recognise the folder
    // all the same.
    const auto keys = std::optional<std::filesystem::path>("/data/keys/");
    EXPECT_EQ(credential_kind_label(record("n", c.kind, "deploy", c.key_path), keys), QString::fromUtf8(c.want));
}

// Names the cases after the table, so a failure reads "All/KindLabel.Cases/key_outside" instead of
// giving an index.
INSTANTIATE_TEST_SUITE_P(All, KindLabel, ::testing::ValuesIn(kLabelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One query against the record that the test below builds. `kind` sets the kind text and also
// decides whether that record has a key path.
struct QueryCase {
    const char* name;
    const char* query;
    CredentialKind kind;
    bool want;
};

// The record is "Production ärger" with user "deploy". "KEY" can match only the path
// "/home/u/MyKey", as the kind text is "密钥". "台主机" belongs to the host count of a description,
// which the search leaves out. "ÄRGER" needs Unicode lower casing: folding ASCII letters alone
// would leave "Ä" different from "ä".
const QueryCase kQueryCases[] = {
    {"blank_matches_all", "   ", CredentialKind::Password, true},
    {"ideographic_space_trimmed", "\u3000Prod\u3000", CredentialKind::Password, true},
    {"name_any_case", "PRODUCTION", CredentialKind::Password, true},
    {"user", "DEPL", CredentialKind::Password, true},
    {"kind_text_agent", "ssh agent", CredentialKind::Agent, true},
    {"kind_text_key", "密钥", CredentialKind::Key, true},
    {"key_path_any_case", "KEY", CredentialKind::Key, true},
    {"host_count_not_searched", "台主机", CredentialKind::Password, false},
    {"no_match", "staging", CredentialKind::Agent, false},
    {"non_ascii_lower_casing", "ÄRGER", CredentialKind::Password, true},
};

class QueryMatch : public ::testing::TestWithParam<QueryCase>
{
};

TEST_P(QueryMatch, Cases)
{
    const QueryCase& c = GetParam();
    // Only a key record gets a path, so the other kinds have to match by name, user or kind text.
    auto r = record("Production ärger", c.kind, "deploy",
                    c.kind == CredentialKind::Key ? std::optional<std::string>("/home/u/MyKey") : std::nullopt);
    EXPECT_EQ(credential_matches_query(r, QString::fromUtf8(c.query)), c.want);
}

INSTANTIATE_TEST_SUITE_P(All, QueryMatch, ::testing::ValuesIn(kQueryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks whole rows built from a store, where the number of hosts comes from the hosts that name
// the credential.
TEST(CredentialRows, DescriptionCountsHostsAndKeyRowsShowTheirPath)
{
    auto store = host::HostStore::in_memory();
    const auto pw = store->create_credential({"pw", CredentialKind::Password, "root", std::nullopt});
    const auto key = store->create_credential({"k", CredentialKind::Key, "deploy", std::string("/srv/id_rsa")});
    // Both hosts use the key and none uses the password credential, so one row ends in a count of
    // 2 and the other has no count part.
    for (const char* name : {"a", "b"}) {
        auto settings = host::HostSettings::make(name, "10.0.0.1", 22, "x", false, std::nullopt);
        settings.credential_id = key;
        store->create_host(settings);
    }
    const auto rows = visible_rows(*store, QString());
    ASSERT_EQ(rows.size(), 2u);
    // pw comes first although "k" sorts before it by name: the rows follow the order of creation.
    EXPECT_EQ(rows[0].id, pw);
    EXPECT_EQ(rows[0].description, QStringLiteral("root · 密码"));
    EXPECT_EQ(rows[0].tooltip, rows[0].description);
    EXPECT_EQ(rows[1].description, QStringLiteral("deploy · id_rsa · 2 台主机"));
    // The tooltip of a key gives the full path where the description has just "id_rsa", and it
    // leaves out the host count.
    EXPECT_EQ(rows[1].tooltip, QStringLiteral("deploy · /srv/id_rsa"));
}

// When `failure` is set, `want` is not looked at, and the table leaves it empty.
struct ValidateCase {
    const char* name;
    CredentialValues input;
    std::optional<ValidationFailure> failure;
    CredentialValues want;
};

// The first case loses its key path, since a password credential has no use for one, and its blank
// user becomes "root". "empty_name_first" lacks a key file too, but the name is reported. A path
// of blanks counts as none, while the space inside "/a b/id" stays: trimming touches the ends
// only.
const ValidateCase kValidateCases[] = {
    {"trims_and_defaults_user",
     {"  prod  ", CredentialKind::Password, "   ", std::string("/x")},
     std::nullopt,
     {"prod", CredentialKind::Password, "root", std::nullopt}},
    {"empty_name_first", {" \u3000", CredentialKind::Key, "", std::nullopt}, ValidationFailure::NoName, {}},
    {"key_without_path", {"k", CredentialKind::Key, "u", std::nullopt}, ValidationFailure::NoKeyFile, {}},
    {"key_with_blank_path", {"k", CredentialKind::Key, "u", std::string("  ")}, ValidationFailure::NoKeyFile, {}},
    {"key_path_trimmed",
     {"k", CredentialKind::Key, " u ", std::string(" /a b/id ")},
     std::nullopt,
     {"k", CredentialKind::Key, "u", std::string("/a b/id")}},
};

class Validate : public ::testing::TestWithParam<ValidateCase>
{
};

TEST_P(Validate, Cases)
{
    const ValidateCase& c = GetParam();
    auto result = validate_credential_values(c.input);
    // A failed result holds no value, so this branch returns before the comparison. The ASSERT
    // guards error(), which may be read only when there is no value.
    if (c.failure) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.failure);
        return;
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.want);
}

INSTANTIATE_TEST_SUITE_P(All, Validate, ::testing::ValuesIn(kValidateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialNotes, UsageTextAddsItsSentencesInOrder)
{
    // Three hosts, one of them connected, and a newly generated key bring all three sentences: the
    // count, the public key to be added, and the reconnect. With no connected host and a key from
    // a file, the count stands alone.
    EXPECT_EQ(usage_text(3, 1, CredentialKind::Key, KeySource::Generate),
              QStringLiteral("有 3 台主机使用此凭据。换成新私钥后，要把它的公钥加到这些主机上，它们才能再登录。"
                             "修改用户名、类型或私钥文件后，其中已连接的主机会重新连接。"));
    EXPECT_EQ(usage_text(2, 0, CredentialKind::Key, KeySource::File), QStringLiteral("有 2 台主机使用此凭据。"));
}

// The warning comes when saving would leave the kept key unused: on a change to another kind, even
// with the path still filled in, or on a different key file. Nothing kept means no warning, and
// the same path with blanks around it is still the same path. Generating a key does not warn
// either.
TEST(CredentialNotes, KeptKeyWarningFollowsKindSourceAndPath)
{
    const std::optional<std::string> kept = "/d/keys/AbCdEfGh12345678";
    EXPECT_FALSE(kept_key_warning(std::nullopt, CredentialKind::Password, KeySource::File, ""));
    EXPECT_TRUE(kept_key_warning(kept, CredentialKind::Password, KeySource::File, "/d/keys/AbCdEfGh12345678"));
    EXPECT_FALSE(kept_key_warning(kept, CredentialKind::Key, KeySource::Generate, ""));
    EXPECT_FALSE(kept_key_warning(kept, CredentialKind::Key, KeySource::File, "  /d/keys/AbCdEfGh12345678 "));
    EXPECT_TRUE(kept_key_warning(kept, CredentialKind::Key, KeySource::File, "/d/keys/other"));
}

// Typed text is always a new secret and keeps its blanks, unlike names and paths, which are
// trimmed. For an empty input the second argument decides: true clears the stored secret, false
// leaves it alone.
TEST(SecretChanges, TypedLoadedAndUntouched)
{
    EXPECT_EQ(secret_change(SecretString(" pw "), false).kind, SecretChange::Kind::Set);
    EXPECT_EQ(secret_change(SecretString(" pw "), false).text.reveal(), " pw ");
    EXPECT_EQ(secret_change(SecretString(), true).kind, SecretChange::Kind::Clear);
    EXPECT_EQ(secret_change(SecretString(), false).kind, SecretChange::Kind::Keep);
}

} // namespace
} // namespace quorvex::credential
