// Keys through the credential dialog, checked with the real tools: generated
// keys read back by ssh-keygen, pasted keys made by ssh-keygen and puttygen,
// passphrases in a real keyring, and logins to sshd on loopback with the
// key files the dialog wrote.

#include "credential/credential_dialog.h"

#include "credential_test_support.h"
#include "host/secret_fields.h"
#include "host/store.h"
#include "ssh/key_library.h"
#include "support/process.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "workspace/credentials.h"

#include <QByteArray>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <sys/stat.h>

#include <regex>
#include <sstream>

namespace quorvex::credential {
namespace {

using quorvex::SecretKey;
using host::CredentialKind;
using testing::wait_until;
using testing::Window;
using testing_support::run_process;
using testing_support::run_shell;
using testing_support::SshdFixture;
using testing_support::TempDir;

constexpr const char* kFixturePass = "fixture-pass";

std::string trim(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string crlf(const std::string& text)
{
    return std::regex_replace(text, std::regex("\n"), "\r\n");
}

unsigned mode_of(const std::filesystem::path& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

bool login(std::uint16_t port, const ssh::PrivateKey& key)
{
    ssh_session session = ssh_new();
    unsigned int p = port;
    bool no = false;
    const std::string user = SshdFixture::user();
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &p);
    ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    const bool ok =
        ssh_connect(session) == SSH_OK && ssh_userauth_publickey(session, nullptr, key.handle()) == SSH_AUTH_SUCCESS;
    ssh_disconnect(session);
    ssh_free(session);
    return ok;
}

std::uint32_t be32(const std::string& bytes, std::size_t pos)
{
    if (pos + 4 > bytes.size())
        return 0;
    return (std::uint32_t(std::uint8_t(bytes[pos])) << 24) | (std::uint32_t(std::uint8_t(bytes[pos + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[pos + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[pos + 3]));
}

// The header fields of an "openssh-key-v1" file.
struct OpenSshHeader {
    std::string cipher;
    std::string kdf;
    std::string salt;
    std::uint32_t rounds = 0;
};

std::optional<OpenSshHeader> read_header(const std::string& text)
{
    std::string body;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("-----"))
            body += line;
    const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(body));
    const std::string bytes(raw.constData(), static_cast<std::size_t>(raw.size()));
    const std::string magic("openssh-key-v1\0", 15);
    if (!bytes.starts_with(magic))
        return std::nullopt;
    std::size_t at = magic.size();
    auto u32 = [&](std::size_t pos) { return be32(bytes, pos); };
    auto string = [&] {
        const std::uint32_t n = u32(at);
        std::string s = bytes.substr(at + 4, n);
        at += 4 + n;
        return s;
    };
    OpenSshHeader header;
    header.cipher = string();
    header.kdf = string();
    const std::string options = string();
    // kdfoptions: string salt, uint32 rounds.
    if (options.size() >= 8) {
        const std::uint32_t n = be32(options, 0);
        header.salt = options.substr(4, n);
        if (options.size() >= 8 + n)
            header.rounds = be32(options, 4 + n);
    }
    return header;
}

std::optional<std::string> keyring_entry(const SecretKey& key)
{
    auto vault = workspace::open_secret_vault();
    auto read = vault->read(key);
    if (!read || !*read)
        return std::nullopt;
    return std::string((*read)->reveal());
}

// Key fixtures and one sshd for the whole suite.
class Keys : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir("qv-credential-keys");
        const auto script = "cd '" + s_dir->path().string() +
                            "' && set -e\n"
                            "ssh-keygen -q -t ed25519 -N '' -C plain -f plain\n"
                            "ssh-keygen -q -t ed25519 -N " +
                            std::string(kFixturePass) +
                            " -C enc -f enc\n"
                            "ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f pem\n"
                            "ssh-keygen -q -t rsa -b 2048 -m PEM -N " +
                            std::string(kFixturePass) +
                            " -f pem_enc\n"
                            "ssh-keygen -q -t ecdsa -b 256 -m PKCS8 -N '' -f pkcs8\n"
                            "puttygen plain -O private -o v3.ppk\n"
                            "puttygen plain -O private -o v2.ppk --ppk-param version=2\n"
                            "printf %s " +
                            std::string(kFixturePass) +
                            " > pass\n"
                            "puttygen plain -O private -o v3_enc.ppk --new-passphrase pass\n";
        const auto made = run_shell(script);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        auto sshd = SshdFixture::start(s_dir->path() / "sshd");
        ASSERT_TRUE(sshd) << sshd.error();
        s_sshd = sshd->release();
        for (const char* name : {"plain", "enc", "pem", "pem_enc", "pkcs8"})
            s_sshd->authorize(testing_support::read_file(s_dir->path() / (std::string(name) + ".pub")));
    }
    static void TearDownTestSuite()
    {
        delete s_sshd;
        delete s_dir;
    }

    Keys() : window(workspace::open_secret_vault()) {}

    // Presses the primary button and waits until the dialog has closed.
    void save_and_wait(CredentialForm* form)
    {
        QPointer<CredentialForm> guard(form);
        window.press_commit();
        ASSERT_TRUE(wait_until([&] { return !window.dialog_open(); }, std::chrono::seconds(60)))
            << window.form_error().toStdString();
        ASSERT_TRUE(window.vault_idle());
    }
    const host::CredentialRecord& only_credential()
    {
        EXPECT_EQ(window.store->credentials().size(), 1u);
        return window.store->credentials().front();
    }

    static TempDir* s_dir;
    static SshdFixture* s_sshd;
    Window window;
};

TempDir* Keys::s_dir = nullptr;
SshdFixture* Keys::s_sshd = nullptr;

struct GenerateCase {
    const char* name;
    KeyAlgorithm algorithm;
    const char* passphrase;
    const char* keygen_type; // what `ssh-keygen -l` prints
    const char* bits;
};

const GenerateCase kGenerateCases[] = {
    {"ed25519_with_passphrase", KeyAlgorithm::Ed25519, "correct horse", "(ED25519)", "256"},
    {"ed25519_plain", KeyAlgorithm::Ed25519, "", "(ED25519)", "256"},
    {"rsa4096_with_passphrase", KeyAlgorithm::Rsa4096, "rsa pass 1", "(RSA)", "4096"},
};

class GeneratedKeys : public Keys, public ::testing::WithParamInterface<GenerateCase>
{
};

TEST_P(GeneratedKeys, SshKeygenReadsTheFileTheKeyringHoldsThePassphraseAndLoginWorks)
{
    const GenerateCase& c = GetParam();
    CredentialForm* form = window.open(CredentialDialogMode::generate());
    if (c.algorithm != KeyAlgorithm::Ed25519)
        form->on_algorithm_selected(static_cast<std::size_t>(c.algorithm));
    form->name_input()->setText("  deploy key ");
    ASSERT_TRUE(wait_until([&] { return form->shown_public_key().has_value(); }, std::chrono::seconds(60)));
    const std::string shown = form->shown_public_key()->toStdString();
    EXPECT_THAT(shown, ::testing::EndsWith(" deploy key"));
    form->secret_fields().passphrase_input()->setText(QString::fromUtf8(c.passphrase));
    save_and_wait(form);

    const host::CredentialRecord& credential = only_credential();
    EXPECT_EQ(credential.name, "deploy key");
    EXPECT_EQ(credential.kind, CredentialKind::Key);
    ASSERT_TRUE(credential.key_path);
    const std::filesystem::path path(*credential.key_path);
    EXPECT_EQ(path.parent_path(), window.dir / "keys");
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("[A-Za-z0-9]{16}")));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);

    const auto derived = run_process({"ssh-keygen", "-y", "-P", c.passphrase, "-f", path.string()});
    ASSERT_EQ(derived.exit_code, 0) << derived.err;
    EXPECT_EQ(derived.out, shown + "\n");
    if (*c.passphrase) {
        EXPECT_NE(run_process({"ssh-keygen", "-y", "-P", "wrong", "-f", path.string()}).exit_code, 0);
    }
    const auto listed = run_process({"ssh-keygen", "-lf", path.string()});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_THAT(listed.out, ::testing::StartsWith(std::string(c.bits) + " SHA256:"));
    EXPECT_THAT(listed.out, ::testing::HasSubstr(c.keygen_type));

    const std::string text = testing_support::read_file(path);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const auto header = read_header(text);
    ASSERT_TRUE(header);
    if (*c.passphrase) {
        EXPECT_EQ(header->cipher, "aes256-ctr");
        EXPECT_EQ(header->kdf, "bcrypt");
        EXPECT_EQ(header->salt.size(), 16u);
        EXPECT_EQ(header->rounds, 16u);
        EXPECT_EQ(keyring_entry(SecretKey::key_passphrase(path.string())), c.passphrase);
    } else {
        EXPECT_EQ(header->cipher, "none");
        EXPECT_EQ(header->kdf, "none");
        EXPECT_EQ(keyring_entry(SecretKey::key_passphrase(path.string())), std::nullopt);
    }

    s_sshd->authorize(shown);
    const SecretString passphrase(c.passphrase);
    auto key = ssh::load_private_key_file(path, *c.passphrase ? &passphrase : nullptr);
    ASSERT_TRUE(key) << key.error().detail;
    EXPECT_TRUE(login(s_sshd->port(), *key));
}

INSTANTIATE_TEST_SUITE_P(All, GeneratedKeys, ::testing::ValuesIn(kGenerateCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PasteCase {
    const char* name;
    const char* file; // fixture file name; empty for inline text
    const char* inline_text;
    const char* message;    // refusal text; empty when the key is saved
    bool passphrase_field;  // the "私钥口令" field is offered
    const char* passphrase; // typed into it
};

const PasteCase kPasteCases[] = {
    {"openssh_plain", "plain", "", "", false, ""},
    {"openssh_encrypted", "enc", "", "", true, kFixturePass},
    {"pem_rsa", "pem", "", "", false, ""},
    {"pem_rsa_encrypted", "pem_enc", "", "", true, kFixturePass},
    {"pkcs8_ecdsa", "pkcs8", "", "", false, ""},
    {"ppk_v2", "v2.ppk", "", "", false, ""},
    {"ppk_v3", "v3.ppk", "", "", false, ""},
    {"ppk_v3_encrypted", "v3_enc.ppk", "", "", true, kFixturePass},
    {"public_key_line", "plain.pub", "", "这是公钥，请粘贴私钥（以 -----BEGIN 开头的那一段）", false, ""},
    {"garbage", "", "-----BEGIN OPENSSH PRIVATE KEY-----\nnot base64 at all\n-----END OPENSSH PRIVATE KEY-----\n",
     "无法识别这段私钥，支持 OpenSSH、PEM 和 PuTTY 格式", false, ""},
    {"blank", "", " \r\n\t", "请粘贴私钥", false, ""},
};

class PastedKeys : public Keys, public ::testing::WithParamInterface<PasteCase>
{
};

TEST_P(PastedKeys, ErrorsPassphraseFieldNormalisedFileAndLogin)
{
    const PasteCase& c = GetParam();
    const std::string original = *c.file ? testing_support::read_file(s_dir->path() / c.file) : c.inline_text;
    CredentialForm* form = window.open(CredentialDialogMode::create());
    form->on_kind_selected(1);
    form->on_key_source_selected(1);
    form->name_input()->setText("pasted");
    // Pasted from a Windows clipboard, with blanks around it.
    form->key_text_input()->setPlainText(QString::fromStdString("  " + crlf(original) + "\r\n\r\n"));
    auto* field = window.root.findChild<QLineEdit*>("credential-passphrase");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->isVisible(), c.passphrase_field);
    if (c.passphrase_field)
        field->setText(QString::fromUtf8(c.passphrase));

    if (*c.message) {
        window.press_commit();
        EXPECT_EQ(window.form_error(), QString::fromUtf8(c.message));
        EXPECT_TRUE(window.dialog_open());
        EXPECT_TRUE(window.store->credentials().empty());
        return;
    }
    save_and_wait(form);
    const host::CredentialRecord& credential = only_credential();
    ASSERT_TRUE(credential.key_path);
    const std::filesystem::path path(*credential.key_path);
    EXPECT_EQ(path.parent_path(), window.dir / "keys");
    EXPECT_EQ(testing_support::read_file(path), trim(original) + "\n");
    EXPECT_EQ(keyring_entry(SecretKey::key_passphrase(path.string())),
              *c.passphrase ? std::optional<std::string>(c.passphrase) : std::nullopt);

    const SecretString passphrase(c.passphrase);
    auto key = ssh::load_private_key_file(path, *c.passphrase ? &passphrase : nullptr);
    ASSERT_TRUE(key) << key.error().detail;
    EXPECT_TRUE(login(s_sshd->port(), *key));
}

INSTANTIATE_TEST_SUITE_P(All, PastedKeys, ::testing::ValuesIn(kPasteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A passphrase typed for an encrypted paste stays in the field once it is
// hidden: a later paste of a key without one is stored as pasted, unencrypted,
// and no passphrase is kept for it.
TEST_F(Keys, AHiddenPassphraseDoesNotEncryptALaterUnencryptedPaste)
{
    CredentialForm* form = window.open(CredentialDialogMode::create());
    form->on_kind_selected(1);
    form->on_key_source_selected(1);
    form->name_input()->setText("pasted");
    form->key_text_input()->setPlainText(QString::fromStdString(testing_support::read_file(s_dir->path() / "enc")));
    auto* field = window.root.findChild<QLineEdit*>("credential-passphrase");
    ASSERT_TRUE(field->isVisible());
    field->setText("typed for the first key");
    // The user then pastes the unencrypted copy instead.
    const std::string plain = testing_support::read_file(s_dir->path() / "plain");
    form->key_text_input()->setPlainText(QString::fromStdString(plain));
    EXPECT_FALSE(field->isVisible());
    save_and_wait(form);

    const std::filesystem::path path(*only_credential().key_path);
    EXPECT_EQ(testing_support::read_file(path), trim(plain) + "\n");
    auto inspected = ssh::inspect_private_key(testing_support::read_file(path));
    ASSERT_TRUE(inspected);
    EXPECT_FALSE(inspected->needs_passphrase);
    EXPECT_EQ(keyring_entry(SecretKey::key_passphrase(path.string())), std::nullopt);
    auto key = ssh::load_private_key_file(path, nullptr);
    ASSERT_TRUE(key) << key.error().detail;
    EXPECT_TRUE(login(s_sshd->port(), *key));
}

// Editing a kept key and pasting a new one replaces the file in place.
TEST_F(Keys, PastingOverAKeptKeyReplacesTheSameFile)
{
    CredentialForm* form = window.open(CredentialDialogMode::create());
    form->on_kind_selected(1);
    form->on_key_source_selected(1);
    form->name_input()->setText("k");
    form->key_text_input()->setPlainText(QString::fromStdString(testing_support::read_file(s_dir->path() / "plain")));
    save_and_wait(form);
    const host::CredentialId id = only_credential().id;
    const std::string first = *only_credential().key_path;

    form = window.open(CredentialDialogMode::edit(id));
    EXPECT_EQ(form->kept_key_path(), first);
    form->on_key_source_selected(1);
    form->key_text_input()->setPlainText(QString::fromStdString(testing_support::read_file(s_dir->path() / "pem")));
    save_and_wait(form);
    EXPECT_EQ(*only_credential().key_path, first);
    EXPECT_EQ(testing_support::read_file(first), trim(testing_support::read_file(s_dir->path() / "pem")) + "\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(window.dir / "keys"), {}), 1);
}

} // namespace
} // namespace quorvex::credential
