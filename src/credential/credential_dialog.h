#pragma once

// CredentialForm: the content of the credential dialog, in which a password,
// key or agent credential is created or edited. A key comes from a file, from
// pasted text or from a key the form generates (Ed25519, RSA 4096); a pasted
// or generated key is kept as a file in the store's keys folder. Passwords
// and passphrases live only in the SecretFields inputs until the save hands
// them to the vault through the store. Stored state changes only in commit().
//
// Slow work (the key file's public half, key generation, passphrase
// encryption) runs on Qt's thread pool; results come back to the main thread
// and are applied only while the form exists and they are still current
// (same key-file path, same generation number). Main thread only.

#include "core/secret_string.h"
#include "credential/credential_rules.h"
#include "host/records.h"
#include "ssh/key_library.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextEdit;
class QToolButton;

namespace quorvex::host {
class HostStore;
class SecretFields;
} // namespace quorvex::host

namespace quorvex::shared {
class SegmentedControl;
}

namespace quorvex::credential {

struct CredentialDialogMode {
    enum class Kind : std::uint8_t { New = 0, Generate = 1, Edit = 2 };
    Kind kind = Kind::New;
    host::CredentialId id = 0; // Edit only

    static CredentialDialogMode create() { return {Kind::New, 0}; }
    static CredentialDialogMode generate() { return {Kind::Generate, 0}; }
    static CredentialDialogMode edit(host::CredentialId id) { return {Kind::Edit, id}; }
};

using KeyAlgorithm = ssh::KeyAlgorithm;

struct KeyGenerationState {
    struct Generating {
    };
    using Ready = std::shared_ptr<const ssh::PrivateKey>;
    using Failed = QString; // the message shown
    std::variant<Generating, Ready, Failed> value;

    bool is_generating() const { return std::holds_alternative<Generating>(value); }
    const ssh::PrivateKey* ready() const;
    const QString* failed() const { return std::get_if<Failed>(&value); }
};

struct GeneratedKey {
    KeyAlgorithm algorithm = KeyAlgorithm::Ed25519;
    KeyGenerationState state;
};

// The last inspection of the key-text input; empty when the text is blank.
using PastedKeyCheck = std::optional<std::expected<ssh::InspectedKey, ssh::PrivateKeyTextError>>;

class CredentialForm : public QWidget
{
    Q_OBJECT

public:
    CredentialForm(CredentialDialogMode mode, host::HostStore& store, QWidget* parent = nullptr);
    ~CredentialForm() override;

    // The primary button: true closes the dialog.
    bool save();
    // Writes key file, record and vault entries; false only when the key
    // file could not be written.
    bool commit(CredentialValues values, std::optional<SecretString> key_text, SecretChange password,
                SecretChange passphrase);

    void on_kind_selected(std::size_t index);
    void on_key_source_selected(std::size_t index);
    void on_algorithm_selected(std::size_t index);

    // State, for the dialog's owner and tests.
    std::optional<host::CredentialId> editing_id() const { return m_editing_id; }
    host::CredentialKind kind() const { return m_kind; }
    KeySource key_source() const { return m_key_source; }
    KeyAlgorithm algorithm() const { return m_algorithm; }
    const std::optional<GeneratedKey>& generated_key() const { return m_generated_key; }
    std::uint64_t key_generation_seq() const { return m_key_generation_seq; }
    const PastedKeyCheck& pasted_key() const { return m_pasted_key; }
    const std::optional<std::string>& key_file_path() const { return m_key_file_path; }
    const std::optional<std::string>& key_file_public_key() const { return m_key_file_public_key; }
    const std::optional<std::string>& kept_key_path() const { return m_kept_key_path; }
    std::uint64_t usage_count() const { return m_usage_count; }
    std::uint64_t connected_usage_count() const { return m_connected_usage_count; }
    bool is_encrypting() const { return m_encrypting; }
    host::SecretFields& secret_fields() const { return *m_secret_fields; }
    QLineEdit* name_input() const { return m_name_input; }
    QLineEdit* user_input() const { return m_user_input; }
    QPlainTextEdit* key_text_input() const { return m_key_text_input; }
    // The dialog closed: results still on their way are dropped, even before
    // the form itself is deleted.
    void mark_closed() { m_closed = true; }
    // The public-key line shown in "credential-public-key", when shown.
    std::optional<QString> shown_public_key() const;

Q_SIGNALS:
    // The passphrase encryption saved the credential; the dialog closes.
    void committed();

private:
    void build();
    void render();
    void render_key_section(bool vault_available);
    void fit_dialog();
    void refresh_key_file();
    void start_key_generation();
    void apply_generated_key(std::uint64_t seq, KeyAlgorithm algorithm,
                             std::expected<ssh::PrivateKey, std::string> result);
    void on_key_text_changed();
    void spawn_passphrase_encryption(SecretString passphrase, CredentialValues values, std::string comment,
                                     std::shared_ptr<const ssh::PrivateKey> key);
    void finish_passphrase_encryption(CredentialValues values, SecretString passphrase,
                                      std::expected<SecretString, std::string> text);
    bool save_pasted_key(CredentialValues values, SecretString passphrase);
    std::optional<std::string> replaceable_key_path() const;
    void refuse(const QString& message);

    QPointer<host::HostStore> m_store;
    std::optional<host::CredentialId> m_editing_id;
    std::optional<std::filesystem::path> m_keys_dir;
    std::optional<std::string> m_kept_key_path;
    std::uint64_t m_usage_count = 0;
    std::uint64_t m_connected_usage_count = 0;
    host::CredentialKind m_kind = host::CredentialKind::Password;
    KeySource m_key_source = KeySource::File;
    KeyAlgorithm m_algorithm = KeyAlgorithm::Ed25519;
    std::optional<GeneratedKey> m_generated_key;
    std::uint64_t m_key_generation_seq = 0;
    PastedKeyCheck m_pasted_key;
    std::optional<std::string> m_key_file_path;
    std::optional<std::string> m_key_file_public_key;
    bool m_encrypting = false;
    bool m_closed = false;
    bool m_fit_pending = false;

    host::SecretFields* m_secret_fields = nullptr;
    QLineEdit* m_name_input = nullptr;
    QLineEdit* m_user_input = nullptr;
    QPlainTextEdit* m_key_text_input = nullptr;

    // Rendered pieces (shown or hidden by render()).
    shared::SegmentedControl* m_kind_control = nullptr;
    shared::SegmentedControl* m_source_control = nullptr;
    shared::SegmentedControl* m_algorithm_control = nullptr;
    QWidget* m_password_field = nullptr;
    QWidget* m_key_source_field = nullptr;
    QWidget* m_key_file_row = nullptr;
    QWidget* m_key_text_block = nullptr;
    QLabel* m_kept_key_sentence = nullptr;
    QWidget* m_algorithm_field = nullptr;
    QLabel* m_rsa_note = nullptr;
    QWidget* m_public_key_field = nullptr;
    QWidget* m_public_key_row = nullptr;
    QTextEdit* m_public_key = nullptr;
    QToolButton* m_copy_public_key = nullptr;
    QLabel* m_public_key_pending = nullptr;
    QLabel* m_generate_error = nullptr;
    QLabel* m_authorized_keys_note = nullptr;
    QWidget* m_passphrase_field = nullptr;
    QLineEdit* m_password_input = nullptr;
    QLineEdit* m_passphrase_input = nullptr;
    QLabel* m_agent_note = nullptr;
    QLabel* m_vault_note = nullptr;
    QLabel* m_kept_key_note = nullptr;
    QLabel* m_usage_note = nullptr;
    QLabel* m_saving_note = nullptr;
};

// Opens the credential dialog on the window of `anywhere` and returns its
// form (null when that window has no root view). The workspace's handlers of
// NewCredential, EditCredential (for a stored id) and GenerateCredentialKey
// call it.
CredentialForm* open_credential_dialog(CredentialDialogMode mode, host::HostStore& store, QWidget* anywhere);

// Registers those three handlers on `owner` (the workspace widget).
void install_credential_dialog_handlers(QWidget* owner, host::HostStore& store);

} // namespace quorvex::credential
