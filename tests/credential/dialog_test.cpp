// The credential dialog offscreen against a vault held in memory: opening,
// layout and kind switch, refusals, what a save does to stored secrets, and
// the staleness rules of the background work.

#include "credential/credential_dialog.h"

#include "credential_test_support.h"
#include "host/secret_fields.h"
#include "host/store.h"
#include "shared/segmented_control.h"
#include "support/dialog_checks.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::credential {
namespace {

using quorvex::SecretKey;
using host::CredentialKind;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::operation_lines;
using testing::TestVault;
using testing::wait_until;
using testing::Window;

// Gives each test a vault and a window of its own. The test keeps a pointer to the vault, so it
// can store secrets, make reads fail or inspect the result without going through the dialog.
class Dialog : public ::testing::Test
{
protected:
    Dialog() : vault(std::make_shared<TestVault>()), window(vault) {}

    host::HostStore& store() { return *window.store; }
    // Null means either that no widget has this object name or that it is hidden, so a comparison
    // with nullptr covers both. A widget inside a hidden parent counts as hidden too.
    QWidget* shown(const char* name) const
    {
        auto* w = window.root.findChild<QWidget*>(QString::fromUtf8(name));
        return w && w->isVisible() ? w : nullptr;
    }
    // Sends a real mouse click, so a segment that is already selected reacts as it would for a
    // user. The index counts from 0. The ASSERT needs a void function and ends only this helper,
    // not the calling test.
    void pick(const char* control, std::size_t index)
    {
        auto* segmented = window.root.findChild<shared::SegmentedControl*>(QString::fromUtf8(control));
        ASSERT_NE(segmented, nullptr) << control;
        QTest::mouseClick(segmented->segment(index), Qt::LeftButton);
    }
    // Needs an open dialog, since the top of the layer is used without a null check. The search
    // starts at that dialog, so a label with the same name elsewhere in the window is not picked
    // up.
    QString dialog_title() const
    {
        return ui::dialog_layer(const_cast<ui::RootView*>(&window.root))
            ->top()
            ->findChild<QLabel*>("dialog-title")
            ->text();
    }

    // Must stay declared before the window: members are initialised in this order, and the
    // window's constructor receives the vault.
    std::shared_ptr<TestVault> vault;
    Window window;
};

TEST_F(Dialog, NewOpensOnAPasswordWithFocusInTheName)
{
    CredentialForm* form = window.open(CredentialDialogMode::create());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(dialog_title(), QStringLiteral("新建凭据"));
    EXPECT_EQ(window.root.findChild<QPushButton*>("commit")->text(), QStringLiteral("创建"));
    EXPECT_EQ(form->kind(), CredentialKind::Password);
    EXPECT_EQ(form->key_source(), KeySource::File);
    EXPECT_EQ(form->user_input()->text(), QStringLiteral("root"));
    EXPECT_EQ(form->name_input()->placeholderText(), QStringLiteral("例如 生产环境 root"));
    // Focus may arrive only once events have run, so it is waited for instead of read at once.
    EXPECT_TRUE(wait_until([&] { return form->name_input()->hasFocus(); }));
    EXPECT_NE(shown("credential-password"), nullptr);
    // The key source belongs to the key kind and the usage line to a stored credential, so a new
    // password shows neither.
    EXPECT_EQ(shown("credential-key-source"), nullptr);
    EXPECT_EQ(shown("credential-usage"), nullptr);
}

TEST_F(Dialog, GenerateStartsAnEd25519KeyAndWithoutKeysFolderFallsBackToFile)
{
    CredentialForm* form = window.open(CredentialDialogMode::generate());
    EXPECT_EQ(form->kind(), CredentialKind::Key);
    EXPECT_EQ(form->key_source(), KeySource::Generate);
    // The value exists as soon as a generation starts and names its algorithm. The key itself
    // comes later, which is why the public key is waited for below.
    ASSERT_TRUE(form->generated_key().has_value());
    EXPECT_EQ(form->generated_key()->algorithm, KeyAlgorithm::Ed25519);
    EXPECT_EQ(form->secret_fields().passphrase_input()->placeholderText(), QStringLiteral("留空则不加密"));
    // Checked before the event loop gets a turn: the finished key is taken over through events, so
    // the pending note is still there however fast the worker was.
    EXPECT_NE(shown("credential-public-key-pending"), nullptr);
    EXPECT_TRUE(wait_until([&] { return form->shown_public_key().has_value(); }));
    EXPECT_THAT(form->shown_public_key()->toStdString(), ::testing::StartsWith("ssh-ed25519 "));

    // A second window whose store has no keys folder, so a pasted or generated key would have
    // nowhere to be kept. The generate mode then opens on File, the one source that only refers to
    // an existing path.
    Window bare(vault, /*with_keys_dir=*/false);
    CredentialForm* fallback = bare.open(CredentialDialogMode::generate());
    EXPECT_EQ(fallback->kind(), CredentialKind::Key);
    EXPECT_EQ(fallback->key_source(), KeySource::File);
    EXPECT_FALSE(fallback->generated_key().has_value());
    // The hint differs by source: with a key file, an empty passphrase means being asked at each
    // connection, while for a generated key it means no encryption.
    EXPECT_EQ(fallback->secret_fields().passphrase_input()->placeholderText(), QStringLiteral("留空则每次连接都询问"));
    auto* source = bare.root.findChild<shared::SegmentedControl*>("credential-key-source");
    EXPECT_FALSE(source->segment(1)->isEnabled());
    EXPECT_EQ(source->segment(2)->toolTip(), QStringLiteral("本地数据库没有打开，这次运行无法保存私钥"));
    EXPECT_TRUE(source->segment(0)->isEnabled());
}

TEST_F(Dialog, KindSwitchKeepsWhatWasTypedAndShowsTheNotes)
{
    CredentialForm* form = window.open(CredentialDialogMode::create());
    QTest::keyClicks(form->name_input(), "prod");
    QTest::keyClicks(form->secret_fields().password_input(), "s3cret");
    // The segments are 0 for password, 1 for key and 2 for agent. An agent credential has no
    // secret of its own to store, so the keychain note goes away together with the password input.
    pick("credential-kind", 2);
    EXPECT_EQ(form->kind(), CredentialKind::Agent);
    ASSERT_NE(shown("credential-agent-note"), nullptr);
    EXPECT_EQ(static_cast<QLabel*>(shown("credential-agent-note"))->text(),
              QStringLiteral("登录时使用 SSH_AUTH_SOCK 所指的 SSH Agent 中的密钥。"));
    EXPECT_EQ(shown("credential-vault-note"), nullptr);
    EXPECT_EQ(shown("credential-password"), nullptr);
    // Coming back shows that the typed name and password were held while the password input was
    // out of sight.
    pick("credential-kind", 0);
    EXPECT_EQ(form->name_input()->text(), QStringLiteral("prod"));
    EXPECT_EQ(form->secret_fields().password_text(), QStringLiteral("s3cret"));
    EXPECT_EQ(static_cast<QLabel*>(shown("credential-vault-note"))->text(),
              QStringLiteral("密码和口令保存在系统钥匙串，不会写入 Quorvex 的数据库。"));
}

TEST_F(Dialog, UnavailableVaultDisablesSecretInputs)
{
    // Switched off before the dialog opens, so the disabled input and the other note are the state
    // it starts in, not a reaction to a later change.
    vault->set_available(false);
    CredentialForm* form = window.open(CredentialDialogMode::create());
    EXPECT_FALSE(form->secret_fields().password_input()->isEnabled());
    EXPECT_EQ(static_cast<QLabel*>(shown("credential-vault-note"))->text(),
              QStringLiteral("系统钥匙串不可用，这台机器上无法保存密码，每次连接都会询问。"));
}

// One commit that the form must refuse: what is filled in and the exact message expected.
struct RefusalCase {
    // Becomes the end of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    CredentialKind kind;
    KeySource source;
    const char* credential_name;
    const char* key_text; // pasted text or the key-file path
    const char* message;
};

// The first row has neither a usable name nor a key file and expects the message about the name,
// which fixes the order of the checks. Its name holds U+3000, the full-width space, so a blank
// check limited to ASCII would let it through. The paste rows separate three failures: nothing
// pasted, the public half of a pair, and text that starts like a key but has no known format.
const RefusalCase kRefusals[] = {
    {"no_name_first", CredentialKind::Key, KeySource::File, " \u3000 ", "", "请输入名称"},
    {"key_without_file", CredentialKind::Key, KeySource::File, "k", "   ", "密钥凭据需要选择私钥文件"},
    {"paste_blank", CredentialKind::Key, KeySource::Paste, "k", "  \n ", "请粘贴私钥"},
    {"paste_public_key", CredentialKind::Key, KeySource::Paste, "k",
     "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHb8n2JiT1oXJ2fL2uS8cQ7Gm9Z0y2Ew4eWmQf6R0aBc me",
     "这是公钥，请粘贴私钥（以 -----BEGIN 开头的那一段）"},
    {"paste_garbage", CredentialKind::Key, KeySource::Paste, "k", "-----BEGIN NONSENSE-----\nabc\n",
     "无法识别这段私钥，支持 OpenSSH、PEM 和 PuTTY 格式"},
};

// Adds the parameter to the existing fixture through WithParamInterface. TestWithParam would bring
// in a second ::testing::Test base.
class Refusal : public Dialog, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(Refusal, ShowsTheMessageKeepsTheDialogAndStoresNothing)
{
    const RefusalCase& c = GetParam();
    CredentialForm* form = window.open(CredentialDialogMode::create());
    // The handlers are called directly with the enum values as segment indexes, so the order of
    // the enumerators must match the order of the segments.
    form->on_kind_selected(static_cast<std::size_t>(c.kind));
    form->on_key_source_selected(static_cast<std::size_t>(c.source));
    form->name_input()->setText(QString::fromUtf8(c.credential_name));
    // The row's key_text goes to the field its source reads: the text box for Paste, the path
    // input otherwise.
    if (c.source == KeySource::Paste)
        form->key_text_input()->setPlainText(QString::fromUtf8(c.key_text));
    else
        form->secret_fields().key_path_input()->setText(QString::fromUtf8(c.key_text));
    window.press_commit();
    EXPECT_EQ(window.form_error(), QString::fromUtf8(c.message));
    EXPECT_TRUE(window.dialog_open());
    EXPECT_TRUE(store().credentials().empty());
    // Closing the dialog takes the message with it.
    QTest::mouseClick(window.root.findChild<QPushButton*>("close"), Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return !window.dialog_open(); }));
    EXPECT_EQ(window.form_error(), QString());
}

// The row's name ends the test name, as in
// "All/Refusal.ShowsTheMessageKeepsTheDialogAndStoresNothing/paste_blank", so a single row can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(All, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialog, EditLoadsThePasswordAndAnEmptiedInputClearsIt)
{
    const auto id = store().create_credential({"pw", CredentialKind::Password, "u", std::nullopt});
    // Passwords are filed under the keychain id that the store assigned, not under the
    // credential's own id, so it has to be looked up after creation.
    const SecretKey key = SecretKey::credential_password(store().find_credential(id)->keychain_id);
    vault->put(key, "stored");
    CredentialForm* form = window.open(CredentialDialogMode::edit(id));
    EXPECT_EQ(dialog_title(), QStringLiteral("编辑凭据"));
    EXPECT_EQ(window.root.findChild<QPushButton*>("commit")->text(), QStringLiteral("保存"));
    // An emptied input removes the stored password only after that password was loaded. Committing
    // before this point would test the rule of the next test instead.
    ASSERT_TRUE(wait_until([&] { return form->secret_fields().password_loaded(); }));
    EXPECT_EQ(form->secret_fields().password_text(), QStringLiteral("stored"));
    form->secret_fields().password_input()->clear();
    window.press_commit();
    ASSERT_TRUE(wait_until([&] { return !window.dialog_open(); }));
    // A closed dialog does not prove that the vault work is done. Without this wait the check
    // below could still find the old password.
    ASSERT_TRUE(window.vault_idle());
    EXPECT_EQ(vault->stored(key), std::nullopt);
}

TEST_F(Dialog, AFailedVaultReadIsNotLoadedSoAnEmptyInputKeepsTheStoredPassword)
{
    const auto id = store().create_credential({"pw", CredentialKind::Password, "u", std::nullopt});
    const SecretKey key = SecretKey::credential_password(store().find_credential(id)->keychain_id);
    vault->put(key, "stored");
    vault->fail_reads();
    CredentialForm* form = window.open(CredentialDialogMode::edit(id));
    // The spy is attached after opening, which is early enough because the read's outcome is
    // delivered by the event loop, and that first runs inside loaded.wait(). The signal marks the
    // end of a read, failed or not; password_loaded() tells the two apart.
    QSignalSpy loaded(&form->secret_fields(), &host::SecretFields::stored_secret_loaded);
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_FALSE(form->secret_fields().password_loaded());
    window.press_commit();
    ASSERT_TRUE(wait_until([&] { return !window.dialog_open(); }));
    ASSERT_TRUE(window.vault_idle());
    EXPECT_EQ(vault->stored(key), "stored");
    // The save asked for neither a write nor a removal. The put() that prepared the vault is not
    // part of this log.
    EXPECT_THAT(operation_lines(*vault), IsEmpty());
}

TEST_F(Dialog, ClearingASharedKeyFilesPassphraseKeepsItForTheOtherCredential)
{
    const std::string path = (window.dir / "id_shared").string();
    const auto a = store().create_credential({"a", CredentialKind::Key, "u", path});
    store().create_credential({"b", CredentialKind::Key, "u", path});
    // A passphrase is filed by the path of its key file, so both credentials share this one entry
    // and removing it for one would take it from the other.
    const SecretKey key = SecretKey::key_passphrase(path);
    vault->put(key, "phrase");
    CredentialForm* form = window.open(CredentialDialogMode::edit(a));
    ASSERT_TRUE(wait_until([&] { return form->secret_fields().passphrase_loaded(); }));
    EXPECT_EQ(form->secret_fields().passphrase_text(), QStringLiteral("phrase"));
    form->secret_fields().passphrase_input()->clear();
    window.press_commit();
    ASSERT_TRUE(wait_until([&] { return !window.dialog_open(); }));
    ASSERT_TRUE(window.vault_idle());
    EXPECT_EQ(vault->stored(key), "phrase");
    // The stored value alone would not reveal a removal followed by a new write, so the log is
    // checked as well.
    EXPECT_THAT(operation_lines(*vault), Not(Contains("remove passphrase:" + path)));
}

TEST_F(Dialog, EditShowsUsageAndTheKeptKeyRules)
{
    std::filesystem::create_directories(window.dir / "keys");
    // Lying inside the keys folder is what makes this a kept key. Only the folder is created, not
    // the file, so the rules tested here go by the path alone.
    const std::string kept = (window.dir / "keys" / "AbCdEfGh12345678").string();
    const auto id = store().create_credential({"k", CredentialKind::Key, "u", kept});
    for (int i = 0; i < 3; ++i) {
        // Three hosts use the credential and the first is recorded as connected, which gives the
        // counts 3 and 1 below.
        auto settings = host::HostSettings::make("h" + std::to_string(i), "10.0.0.1", 22, "u", false, std::nullopt);
        settings.credential_id = id;
        const auto host_id = store().create_host(settings);
        if (i == 0)
            store().record_recent_connection(host_id, host::HostConnectionState::Connected);
    }
    CredentialForm* form = window.open(CredentialDialogMode::edit(id));
    EXPECT_EQ(form->usage_count(), 3u);
    EXPECT_EQ(form->connected_usage_count(), 1u);
    EXPECT_EQ(form->kept_key_path(), kept);
    EXPECT_NE(shown("credential-kept-key-sentence"), nullptr);
    EXPECT_EQ(shown("credential-kept-key-note"), nullptr);
    // Choosing another kind would give up the kept key, so the note appears. Returning to the key
    // kind with the path unchanged takes it away again.
    pick("credential-kind", 0);
    EXPECT_NE(shown("credential-kept-key-note"), nullptr);
    pick("credential-kind", 1);
    EXPECT_EQ(shown("credential-kept-key-note"), nullptr);
    // Blanks around the path do not make it another key: this still counts as the kept one, so no
    // note appears.
    form->secret_fields().key_path_input()->setText(QString::fromStdString("  " + kept + " "));
    EXPECT_EQ(shown("credential-kept-key-note"), nullptr);
    // A path outside the keys folder replaces the kept key: the note comes up and the sentence
    // about the kept key goes.
    form->secret_fields().key_path_input()->setText("/elsewhere/id");
    EXPECT_NE(shown("credential-kept-key-note"), nullptr);
    EXPECT_EQ(shown("credential-kept-key-sentence"), nullptr);
    // The usage line follows the source selected now, not the one stored, so the expected text is
    // built for Generate with the same two counts.
    pick("credential-key-source", 2);
    EXPECT_EQ(static_cast<QLabel*>(shown("credential-usage"))->text(),
              usage_text(3, 1, CredentialKind::Key, KeySource::Generate));
}

TEST_F(Dialog, OnlyTheLastKeyGenerationIsApplied)
{
    CredentialForm* form = window.open(CredentialDialogMode::generate());
    pick("credential-key-algorithm", 1);
    EXPECT_NE(shown("credential-rsa-note"), nullptr);
    pick("credential-key-algorithm", 0);
    // Opening started generation 1 with Ed25519, picking RSA started 2, and going back to Ed25519
    // started 3. Only the result of number 3 may be applied, whatever order the workers finish in.
    EXPECT_EQ(form->key_generation_seq(), 3u);
    ASSERT_TRUE(wait_until([&] { return form->generated_key() && form->generated_key()->state.ready(); }));
    EXPECT_EQ(form->generated_key()->algorithm, KeyAlgorithm::Ed25519);
    // Let the RSA result arrive: it changes nothing.
    QThreadPool::globalInstance()->waitForDone(60000);
    // The wait for the pool shows only that the workers are done. Their results still have to pass
    // through the event queue, so without this call a stale one could go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->generated_key()->algorithm, KeyAlgorithm::Ed25519);
    EXPECT_THAT(form->shown_public_key()->toStdString(), ::testing::StartsWith("ssh-ed25519 "));

    // The comment follows the name, without its surrounding blanks.
    form->name_input()->setText("  web key ");
    EXPECT_THAT(form->shown_public_key()->toStdString(), ::testing::EndsWith(" web key"));
    // Leaving Generate and coming back keeps the key.
    pick("credential-key-source", 0);
    pick("credential-key-source", 2);
    // Still 3: neither the new name nor the detour through File started another generation.
    EXPECT_EQ(form->key_generation_seq(), 3u);
}

TEST_F(Dialog, KeySourceChangeEmptiesThePassphraseAndSetsItsPlaceholder)
{
    CredentialForm* form = window.open(CredentialDialogMode::create());
    pick("credential-kind", 1);
    // A passphrase opens an existing key but encrypts a new one, so text typed for one source must
    // not carry over to the other.
    form->secret_fields().passphrase_input()->setText("typed");
    pick("credential-key-source", 2);
    EXPECT_EQ(form->secret_fields().passphrase_text(), QString());
    EXPECT_EQ(form->secret_fields().passphrase_input()->placeholderText(), QStringLiteral("留空则不加密"));
    form->secret_fields().passphrase_input()->setText("again");
    pick("credential-key-source", 2); // the selected one: nothing changes
    EXPECT_EQ(form->secret_fields().passphrase_text(), QStringLiteral("again"));
    pick("credential-key-source", 0);
    EXPECT_EQ(form->secret_fields().passphrase_text(), QString());
    EXPECT_EQ(form->secret_fields().passphrase_input()->placeholderText(), QStringLiteral("留空则每次连接都询问"));
}

TEST_F(Dialog, FileSourceShowsThePublicKeyOfTheCurrentPathOnly)
{
    const auto key = window.dir / "id_file";
    // The pair comes from ssh-keygen, which must be installed, so its .pub file is an expected
    // value that the program under test had no part in.
    const auto made = testing_support::run_process(
        {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "file key", "-f", key.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    CredentialForm* form = window.open(CredentialDialogMode::create());
    pick("credential-kind", 1);
    // Three paths are set with no event loop turn between them, so the first two lookups are out
    // of date before any result can be applied. The last path is the first one again with blanks
    // around it, which must be trimmed for the file to be found.
    form->secret_fields().key_path_input()->setText(QString::fromStdString(key.string()));
    form->secret_fields().key_path_input()->setText(QString::fromStdString((window.dir / "missing").string()));
    form->secret_fields().key_path_input()->setText(QString::fromStdString(" " + key.string() + " "));
    ASSERT_TRUE(wait_until([&] { return form->shown_public_key().has_value(); }));
    std::string pub = testing_support::read_file(key.string() + ".pub");
    // Drops the newline that ends the .pub file.
    pub.pop_back();
    EXPECT_EQ(form->shown_public_key()->toStdString(), pub);
    // The old public key must go as soon as the path changes, so this is checked before any event
    // is processed.
    form->secret_fields().key_path_input()->setText(QString::fromStdString((window.dir / "missing").string()));
    EXPECT_FALSE(form->shown_public_key().has_value());
    // Lets the lookups still under way finish and deliver: a late result must not bring the key
    // back.
    QThreadPool::globalInstance()->waitForDone(10000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->shown_public_key().has_value());
}

// Every typed character re-renders the form (the public key of the path so
// far comes and goes); the field being typed in keeps the focus throughout.
TEST_F(Dialog, TheKeyFilePathKeepsTheFocusWhileItIsTyped)
{
    const auto key = window.dir / "id_typed";
    const auto made =
        testing_support::run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    CredentialForm* form = window.open(CredentialDialogMode::create());
    pick("credential-kind", 1);
    QLineEdit* path = form->secret_fields().key_path_input();
    QTest::mouseClick(path, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return path->hasFocus(); }));
    const QString typed = QString::fromStdString(key.string());
    for (const QChar c : typed) {
        // The key goes to whichever widget has the focus, not to the path input directly, so a
        // focus that moved away would also show as missing text.
        QTest::keyClicks(QApplication::focusWidget(), QString(c));
        ASSERT_TRUE(path->hasFocus()) << "after " << path->text().toStdString();
    }
    EXPECT_EQ(path->text(), typed);
    // Only the complete path names the key file, so this is the moment when the public key appears
    // and the layout changes around the input.
    ASSERT_TRUE(wait_until([&] { return form->shown_public_key().has_value(); }));
    EXPECT_TRUE(path->hasFocus()) << "the public key showing up takes nothing away";
    // One character less names no file any more, so the public key goes away again, and that
    // change must not move the focus either.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_TRUE(path->hasFocus());
    EXPECT_EQ(path->text(), typed.chopped(1));
}

TEST_F(Dialog, ClosingWhileEncryptingStoresNothing)
{
    CredentialForm* form = window.open(CredentialDialogMode::generate());
    ASSERT_TRUE(wait_until([&] { return form->shown_public_key().has_value(); }));
    form->name_input()->setText("k");
    // A passphrase is what gives the save its encrypting step, and with it a stretch of time in
    // which the dialog can be closed.
    form->secret_fields().passphrase_input()->setText("a passphrase");
    window.press_commit();
    // Read before the event loop runs again. The encrypted key is handed back through events, so
    // the form is still encrypting here even if the worker has already finished.
    EXPECT_TRUE(form->is_encrypting());
    EXPECT_NE(shown("credential-saving"), nullptr);
    window.press_commit(); // a second press does nothing
    QTest::mouseClick(window.root.findChild<QPushButton*>("close"), Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return !window.dialog_open(); }));
    // Closing does not stop the worker from finishing. Its result is delivered here, after the
    // dialog has gone, and must store nothing.
    QThreadPool::globalInstance()->waitForDone(60000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(store().credentials().empty());
    // Nothing in this test creates the folder, so its absence shows that no private key was
    // written to disk.
    EXPECT_FALSE(std::filesystem::exists(window.dir / "keys"));
    EXPECT_THAT(operation_lines(*vault), IsEmpty());
}


// ---- The card in a window: every mode within the window, nothing under the footer.

struct CardCase {
    const char* name;
    QSize window;
    CredentialDialogMode mode;
    std::optional<std::size_t> kind; // a segment of "credential-kind" to pick after opening
};
// Rows with a kind click that segment after opening; the others keep what the mode starts with.
// The limit for the card's lower edge follows from the height: 800 * 9 / 10 gives 720 and 600 * 9
// / 10 gives 540.
const CardCase kCardCases[] = {
    {"password_roomy", {1280, 800}, CredentialDialogMode::create(), std::nullopt},
    {"key_file_roomy", {1280, 800}, CredentialDialogMode::create(), 1},
    {"generate_roomy", {1280, 800}, CredentialDialogMode::generate(), std::nullopt},
    {"agent_smallest", {960, 600}, CredentialDialogMode::create(), 2},
    {"generate_smallest", {960, 600}, CredentialDialogMode::generate(), std::nullopt},
};
class CredentialCard : public ::testing::TestWithParam<CardCase>
{
};
TEST_P(CredentialCard, StaysInsideTheWindowWithEveryFieldReachable)
{
    const CardCase& c = GetParam();
    auto vault = std::make_shared<TestVault>();
    Window window(vault);
    // Sized before the dialog opens, so the card is laid out for this window from the start.
    window.root.resize(c.window);
    CredentialForm* form = window.open(c.mode);
    ASSERT_NE(form, nullptr);
    if (c.kind) {
        auto* kind = window.root.findChild<shared::SegmentedControl*>("credential-kind");
        ASSERT_NE(kind, nullptr);
        QTest::mouseClick(kind->segment(*c.kind), Qt::LeftButton);
    }
    // The public key takes the place of the pending note and can change the card's size, so the
    // layout is measured only once it is there.
    if (c.mode.kind == CredentialDialogMode::Kind::Generate) {
        EXPECT_TRUE(wait_until([&] { return form->shown_public_key().has_value(); }));
    }
    ui::Dialog* dialog = ui::dialog_layer(&window.root)->top();
    ASSERT_NE(dialog, nullptr);
    // Returns one line of text for each problem found, and all of them go into the failure
    // message.
    const QStringList problems = testing_support::dialog_layout_problems(dialog, &window.root);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    // A tenth of the window stays free below the card, over the status bar.
    EXPECT_LE(dialog->geometry().bottom(), c.window.height() * 9 / 10);
}
INSTANTIATE_TEST_SUITE_P(Modes, CredentialCard, ::testing::ValuesIn(kCardCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvex::credential
