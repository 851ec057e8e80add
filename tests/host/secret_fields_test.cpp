// The secret fields driven as a user would, offscreen, against a real
// keyring: what loads, what the three-way save rule decides, and what ends
// up in the vault once the decision is applied.

#include "host/secret_fields.h"
#include "workspace/credentials.h"

#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::host {
namespace {

using quorvex::SecretKey;
using quorvex::SecretVault;
using namespace quorvex::testing_support;

// Operates the secret input widgets with key presses and a file picker, and follows a secret from
// the vault into an input and back. A table of cases stores a secret, optionally loads it, edits
// the fields, asks for the save decision and applies it, then reads the vault again. Separate
// tests cover the timing of the background load, failed reads, undo history, the picker's start
// folder and a vault that is unavailable. Loading results arrive through the Qt event loop, so a
// test has to let it run before it checks them.
std::optional<std::string> stored(const SecretVault& vault, const SecretKey& key)
{
    auto read = vault.read(key);
    if (!read || !*read)
        return std::nullopt;
    return std::string((*read)->reveal());
}

// A dialog-like window holding the rendered fields.
struct Dialog {
    explicit Dialog(std::shared_ptr<const SecretVault> vault, std::optional<std::string> key_path = std::nullopt)
        : fields(new SecretFields(std::move(vault), std::move(key_path), &window))
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(fields->render_secret_input(SecretFields::Input::Password, "credential-password"));
        layout->addWidget(fields->render_key_file_row("credential-key-path", "choose-credential-key"));
        layout->addWidget(fields->render_secret_input(SecretFields::Input::Passphrase, "credential-passphrase"));
        window.show();
    }

    // Starts a load and runs the event loop until the fields report the end, for at most ten
    // seconds. The signal also comes after a failed read, so callers check the loaded flag for
    // success.
    void load(std::optional<SecretKey> password, std::optional<std::string> key_path)
    {
        // The spy is connected before the load starts, so the signal cannot be missed.
        QSignalSpy loaded(fields, &SecretFields::stored_secret_loaded);
        fields->load_stored_secret(std::move(password), std::move(key_path));
        ASSERT_TRUE(loaded.wait(10000));
    }

    // Declared before fields because the constructor hands its address over as the parent.
    // Destroying the window then also destroys the fields.
    QWidget window;
    SecretFields* fields;
};

// Sends real key events, so the input sees an edit made by the user. With everything selected, one
// Backspace empties it whatever its length.
void clear_by_keyboard(QLineEdit* input)
{
    input->setFocus();
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Backspace);
}

enum class Field { Password, Passphrase };

// One row is a full round: vault state before, user actions, expected decision, and vault state
// after the decision is applied.
struct SaveCase {
    const char* name;
    Field field;
    const char* stored_before;  // nullptr: nothing stored
    // Without a load the loaded flag stays unset, as for a new record.
    bool load;
    // The user's actions after the load (or without one).
    void (*edit)(Dialog&, const std::filesystem::path& other_key_file);
    SecretSave want;
    const char* want_input;        // the secret input's text after the edit
    // The flag, not the text, tells an input the user emptied from one that was never filled.
    bool want_loaded;
    bool save_under_chosen_path;   // the passphrase is saved for the path now in the input
    const char* want_stored;       // nullptr: nothing stored afterwards
};

void no_edit(Dialog&, const std::filesystem::path&) {}

// The rows pin down the save rule. Empty text gives Keep when the flag is unset and Delete when it
// is set, and text with the flag set gives Write. For example, "stored-pw" loaded and then cleared
// is deleted, but the same entry survives if it was never loaded.
const SaveCase kSaveCases[] = {
    {"new_record_empty_input_leaves_vault", Field::Password, "stored-pw", false, no_edit, SecretSave::Keep, "", false,
     false, "stored-pw"},
    {"loaded_and_shown_is_written_back", Field::Password, "stored-pw", true, no_edit, SecretSave::Write, "stored-pw",
     true, false, "stored-pw"},
    {"cleared_after_loading_deletes", Field::Password, "stored-pw", true,
     [](Dialog& d, const std::filesystem::path&) { clear_by_keyboard(d.fields->password_input()); },
     SecretSave::Delete, "", true, false, nullptr},
    {"nothing_stored_and_empty_deletes_missing_entry", Field::Password, nullptr, true, no_edit, SecretSave::Delete, "",
     true, false, nullptr},
    {"typed_spaces_are_written_unchanged", Field::Password, "stored-pw", true,
     [](Dialog& d, const std::filesystem::path&) {
         // The loaded text has to go first, or the two spaces would be appended to "stored-pw".
         clear_by_keyboard(d.fields->password_input());
         QTest::keyClicks(d.fields->password_input(), "  ");
     },
     SecretSave::Write, "  ", true, false, "  "},
    {"editing_key_path_drops_loaded_passphrase", Field::Passphrase, "stored-pp", true,
     [](Dialog& d, const std::filesystem::path&) { QTest::keyClicks(d.fields->key_path_input(), "x"); },
     SecretSave::Keep, "", false, false, "stored-pp"},
    {"picker_keeps_loaded_passphrase", Field::Passphrase, "stored-pp", true,
     [](Dialog& d, const std::filesystem::path& other) {
         // Returns while the picker is still open, which is what lets the test find it among the
         // window's children and operate it.
         d.fields->choose_key_file();
         auto* picker = d.window.findChild<QFileDialog*>("choose-key-file-dialog");
         ASSERT_NE(picker, nullptr);
         EXPECT_EQ(picker->windowTitle(), QString("选择 SSH 私钥"));
         picker->selectFile(QString::fromStdString(other.string()));
         static_cast<QDialog*>(picker)->accept();  // QFileDialog::accept is protected
         // Choosing a file replaces the path but keeps the passphrase, whereas typing in the path
         // input drops it.
         EXPECT_EQ(d.fields->key_path_text().toStdString(), other.string());
     },
     SecretSave::Write, "stored-pp", true, true, "stored-pp"},
};

class SecretFieldsSave : public testing::TestWithParam<SaveCase> {
protected:
    void SetUp() override
    {
        m_vault = workspace::open_secret_vault();
        // A fatal failure here skips the test body, so no case runs without a working keyring.
        ASSERT_TRUE(m_vault->is_available());
    }
    std::shared_ptr<SecretVault> m_vault;
    TempDir m_dir{"qv-fields"};
};

TEST_P(SecretFieldsSave, DecisionAndVaultState)
{
    const SaveCase& c = GetParam();
    const std::string key_path = (m_dir / "id_key").string();
    const auto other_key = m_dir / "other_key";
    // Gives the picker an existing file to select.
    write_file(other_key, "not needed\n");
    // The case name is part of the address, so each case has its own account in the keyring and
    // cannot read an entry left by another.
    const SecretKey password_key = SecretKey::host_password("u", std::string("host-") + c.name, 22);
    const SecretKey passphrase_key = SecretKey::key_passphrase(key_path);
    const SecretKey& key = c.field == Field::Password ? password_key : passphrase_key;
    if (c.stored_before) {
        ASSERT_THAT(m_vault->write(key, SecretString(c.stored_before)), Succeeded());
    }

    // The key path is filled in from the start, which gives the row that types "x" a path to
    // change.
    Dialog dialog(m_vault, key_path);
    if (c.load) {
        if (c.field == Field::Password)
            dialog.load(password_key, std::nullopt);
        else
            dialog.load(std::nullopt, key_path);
    }
    c.edit(dialog, other_key);

    SecretFields& fields = *dialog.fields;
    const bool is_password = c.field == Field::Password;
    const QString text = is_password ? fields.password_text() : fields.passphrase_text();
    const bool loaded = is_password ? fields.password_loaded() : fields.passphrase_loaded();
    EXPECT_EQ(text.toStdString(), c.want_input);
    EXPECT_EQ(loaded, c.want_loaded);
    // The decision depends on just the text and the flag; the vault is not asked again.
    const SecretSave decision = secret_save_decision(text, loaded);
    EXPECT_EQ(decision, c.want);

    // What the dialog hands to the host store.
    const SecretKey save_key =
        c.save_under_chosen_path ? SecretKey::key_passphrase(fields.key_path_text().toStdString()) : key;
    // Plays the part of the dialog's caller, so the check below covers the effect of the decision
    // as well as its value.
    switch (decision) {
    case SecretSave::Keep:
        break;
    case SecretSave::Write:
        ASSERT_THAT(m_vault->write(save_key, is_password ? fields.password_secret() : fields.passphrase_secret()),
                    Succeeded());
        break;
    case SecretSave::Delete:
        // Must succeed for a missing entry too, as one row deletes where nothing was stored.
        ASSERT_THAT(m_vault->remove(save_key), Succeeded());
        break;
    }
    // Comes after the switch, because Write takes the secret from the inputs that this empties.
    fields.clear_secrets();
    EXPECT_EQ(stored(*m_vault, save_key), c.want_stored ? std::optional<std::string>(c.want_stored) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(All, SecretFieldsSave, testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SecretFieldsTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_vault = workspace::open_secret_vault();
        ASSERT_TRUE(m_vault->is_available());
    }
    std::shared_ptr<SecretVault> m_vault;
};

TEST_F(SecretFieldsTest, TextTypedBeforeTheLoadFinishesStays)
{
    const auto key = SecretKey::host_password("u", "typed-first", 22);
    ASSERT_THAT(m_vault->write(key, SecretString("stored")), Succeeded());
    Dialog dialog(m_vault);
    QSignalSpy loaded(dialog.fields, &SecretFields::stored_secret_loaded);
    // Called directly, since Dialog::load would wait for the result and leave no time to type in
    // between.
    dialog.fields->load_stored_secret(key, std::nullopt);
    QTest::keyClicks(dialog.fields->password_input(), "typed");  // before the result is delivered
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_EQ(dialog.fields->password_text(), QString("typed"));
    // The load still counts as done although its text was not used, so saving now writes "typed".
    EXPECT_TRUE(dialog.fields->password_loaded());
}

TEST_F(SecretFieldsTest, FailedReadLeavesTheFlagUnsetSoSaveKeepsTheSecret)
{
    // Two entries under one account make every read fail.
    for (const char* extra : {"1", "2"}) {
        // This account is the one host_password("u", "ambiguous", 22) reads. The differing "extra"
        // value keeps the second store from replacing the first entry.
        const auto made = run_process({"secret-tool", "store", "--label=x", "service", "quorvex", "account",
                                       "password:u@ambiguous:22", "extra", extra},
                                      "stored");
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    Dialog dialog(m_vault);
    dialog.load(SecretKey::host_password("u", "ambiguous", 22), std::nullopt);
    EXPECT_EQ(dialog.fields->password_text(), QString());
    EXPECT_FALSE(dialog.fields->password_loaded());
    // An empty input after a failed read must not look like one the user cleared, or saving would
    // delete a secret that was never shown.
    EXPECT_EQ(secret_save_decision(dialog.fields->password_text(), dialog.fields->password_loaded()), SecretSave::Keep);
}

TEST_F(SecretFieldsTest, SecretsLeaveNoUndoHistory)
{
    const auto key = SecretKey::host_password("u", "undo", 22);
    ASSERT_THAT(m_vault->write(key, SecretString("stored")), Succeeded());
    Dialog dialog(m_vault);
    dialog.load(key, std::nullopt);
    QLineEdit* input = dialog.fields->password_input();
    EXPECT_EQ(input->text(), QString("stored"));
    // Putting the stored secret in must not count as an edit that can be undone.
    EXPECT_FALSE(input->isUndoAvailable());

    // Reveal the text (undo works in normal echo mode), type, then clear.
    input->actions().first()->trigger();
    EXPECT_EQ(input->echoMode(), QLineEdit::Normal);
    QTest::keyClicks(input, "-more");
    // Confirms that typing did create history, so the checks after clear_secrets have something to
    // prove.
    EXPECT_TRUE(input->isUndoAvailable());
    dialog.fields->clear_secrets();
    EXPECT_EQ(input->text(), QString());
    EXPECT_FALSE(input->isUndoAvailable());
    // Asks for the undo anyway, to show that the cleared secret cannot be brought back.
    input->undo();
    EXPECT_EQ(input->text(), QString());
}

TEST_F(SecretFieldsTest, ClosingTheDialogBeforeTheLoadDropsTheResult)
{
    const auto key = SecretKey::host_password("u", "closed", 22);
    ASSERT_THAT(m_vault->write(key, SecretString("stored")), Succeeded());
    // Held by pointer so that the window and its fields can be destroyed while the read may still
    // be running.
    auto dialog = std::make_unique<Dialog>(m_vault);
    dialog->fields->load_stored_secret(key, std::nullopt);
    dialog.reset();
    // The read finishes and its queued result finds no fields to update.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    // Delivers anything the finished read has queued. There is no value to compare; the test
    // passes if nothing touches the destroyed fields.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The key-file picker opens where SSH keys live: ~/.ssh when there is one,
// else the home folder (never the folder the program was started from).
TEST(SecretFieldsPicker, StartsInTheSshFolderOfTheHomeWhenThereIsOne)
{
    for (const bool has_ssh_folder : {true, false}) {
        SCOPED_TRACE(has_ssh_folder ? "with ~/.ssh" : "without ~/.ssh");
        testing_support::TempDir home;
        if (has_ssh_folder)
            std::filesystem::create_directory(home.path() / ".ssh");
        // Set before the picker is opened, because the start folder is worked out from HOME.
        testing_support::ScopedEnv env("HOME", home.path().string());
        // The picker needs no secrets, so this test runs without a keyring.
        Dialog dialog(SecretVault::unavailable());
        dialog.fields->choose_key_file();
        auto* picker = dialog.window.findChild<QFileDialog*>("choose-key-file-dialog");
        ASSERT_NE(picker, nullptr);
        const std::filesystem::path expected = has_ssh_folder ? home.path() / ".ssh" : home.path();
        // The expected folder has its symbolic links resolved, so the picker's folder has to be in
        // that form as well.
        EXPECT_EQ(std::filesystem::path(picker->directory().absolutePath().toStdString()),
                  std::filesystem::weakly_canonical(expected));
        // Closes the picker before the next round changes the home folder.
        static_cast<QDialog*>(picker)->reject();
    }
}

// A key path is not kept in the vault, so it stays editable when no secret can be read or saved.
TEST(SecretFieldsUnavailable, SecretInputsAreDisabledButThePathIsNot)
{
    // The blanks around the path check trimming: "  /k/id  " has to come back as "/k/id".
    Dialog dialog(SecretVault::unavailable(), std::string("  /k/id  "));
    EXPECT_FALSE(dialog.fields->password_input()->isEnabled());
    EXPECT_FALSE(dialog.fields->passphrase_input()->isEnabled());
    EXPECT_TRUE(dialog.fields->key_path_input()->isEnabled());
    EXPECT_EQ(dialog.fields->key_path_text(), QString("/k/id"));
    EXPECT_EQ(dialog.fields->password_input()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.fields->password_input()->placeholderText(), QString("留空则每次连接都询问"));
    EXPECT_EQ(dialog.fields->key_path_input()->placeholderText(), QString("选择 OpenSSH 私钥文件"));
    // The names given to the render functions become object names, which is how the widgets are
    // found here.
    auto* button = dialog.window.findChild<QPushButton*>("choose-credential-key");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString("选择…"));
    EXPECT_NE(dialog.window.findChild<QLineEdit*>("credential-passphrase"), nullptr);
}

}  // namespace
}  // namespace quorvex::host
