#pragma once

// The secret inputs of the host and credential dialogs: a masked password
// input, a key-file path input with a file picker, and a masked passphrase
// input. Stored secrets are loaded from the vault in the background, so an
// edit dialog shows them; the loaded flags record that an input reflects the
// stored state, which is what lets an empty input mean "delete" at save time
// (secret_save_decision). SecretFields never writes the vault itself.
//
// Main thread only. Vault reads run on Qt's thread pool; their results come
// back by queued call and are dropped (and wiped) when the fields are gone.
// Text set from code (loading, the picker, clearing) is not a user edit, and
// leaves the inputs without undo history, so a secret cannot be brought
// back with ctrl-z after it was cleared.

#include "core/secret_string.h"
#include "core/secret_vault.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QWidget;

namespace quorvex::host {

enum class SecretSave {
    Keep,    // the vault is left as it is
    Write,   // the input's whole text is stored
    Delete,  // the stored secret is removed
};

// Not empty: write (spaces included); empty after a load: delete; empty and
// never loaded: keep.
SecretSave secret_save_decision(const QString& text, bool loaded);

class SecretFields : public QObject
{
    Q_OBJECT
public:
    enum class Input { Password, Passphrase };

    // The inputs are created as children of `window` (the dialog), which
    // places them through render_secret_input and render_key_file_row.
    SecretFields(std::shared_ptr<const SecretVault> vault, std::optional<std::string> initial_key_path,
                 QWidget* window);
    ~SecretFields() override;

    // Starts the background reads; returns at once. A read error leaves the
    // input alone and its flag unset (so a locked keyring plus Save cannot
    // delete the stored secret).
    void load_stored_secret(std::optional<SecretKey> password_key, std::optional<std::string> key_path);
    // Opens the open-file dialog "选择 SSH 私钥"; a chosen file replaces the path.
    void choose_key_file();

    QString password_text() const;
    QString passphrase_text() const;
    // Trimmed of surrounding white space.
    QString key_path_text() const;
    SecretString password_secret() const;
    SecretString passphrase_secret() const;

    void set_password_placeholder(const QString& text);
    void set_passphrase_placeholder(const QString& text);
    // Empties the passphrase input and forgets that it was loaded.
    void clear_passphrase();
    // Empties both secret inputs (after a save); the flags stay.
    void clear_secrets();

    bool password_loaded() const { return m_password_loaded; }
    bool passphrase_loaded() const { return m_passphrase_loaded; }

    // The input, named `element_id`, with its show-text toggle, disabled while
    // the vault is unavailable (asked at every call).
    QLineEdit* render_secret_input(Input input, const QString& element_id);
    // The key-file row: the path input (never disabled) and a "选择…" button.
    QWidget* render_key_file_row(const QString& input_id, const QString& button_id);

    QLineEdit* password_input() const { return m_password_input; }
    QLineEdit* key_path_input() const { return m_key_path_input; }
    QLineEdit* passphrase_input() const { return m_passphrase_input; }

Q_SIGNALS:
    // A background load has been applied (the dialog redraws).
    void stored_secret_loaded();
    // The picker put a path into the key-file input.
    void key_file_chosen(const QString& path);

private:
    struct LoadResult;
    void apply_load(LoadResult& result);
    void on_key_path_edited();
    QLineEdit* make_secret_input();

    std::shared_ptr<const SecretVault> m_vault;
    QWidget* m_window = nullptr;
    QLineEdit* m_password_input = nullptr;
    QLineEdit* m_key_path_input = nullptr;
    QLineEdit* m_passphrase_input = nullptr;
    bool m_password_loaded = false;
    bool m_passphrase_loaded = false;
};

// Sets text from code and leaves no undo history (QLineEdit::clear() is
// undoable, setText is not).
void set_text_without_history(QLineEdit* input, const QString& text);

}  // namespace quorvex::host
