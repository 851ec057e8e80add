/*
 * Holds the password, key path and passphrase inputs of a dialog and fills the secret ones from
 * the vault. load_stored_secret reads on a detached thread and posts the result to the main
 * thread, where apply_load fills empty inputs and raises a loaded flag for each secret that could
 * be read. Those flags tell an input that is empty because nothing was looked up from one the user
 * emptied, which is the difference secret_save_decision turns on. Text set from code goes through
 * set_text_without_history, so undo cannot bring back an earlier secret.
 */
#include "host/secret_fields.h"

#include "core/text.h"
#include "core/thread_name.h"
#include "platform/files.h"
#include "ui/text.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <filesystem>
#include <utility>

namespace quorvex::host {

namespace {

// Only marked for translation here; Quorvex::tr looks the text up when a widget is built.
constexpr const char* kSecretPlaceholder = QT_TRANSLATE_NOOP("Quorvex", "留空则每次连接都询问");
constexpr const char* kKeyPathPlaceholder = QT_TRANSLATE_NOOP("Quorvex", "选择 OpenSSH 私钥文件");
constexpr const char* kChooseKeyTitle = QT_TRANSLATE_NOOP("Quorvex", "选择 SSH 私钥");
constexpr const char* kChooseButtonLabel = QT_TRANSLATE_NOOP("Quorvex", "选择…");

// A failed read counts as "not looked up": absent result.
std::optional<std::optional<SecretString>> read_secret(const SecretVault& vault, const SecretKey& key)
{
    auto read = vault.read(key);
    if (!read)
        return std::nullopt;
    // Wraps the vault's answer once more: a successful read that found no secret returns a present
    // outer optional with an empty inner one.
    return std::move(*read);
}

SecretString to_secret(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // The secret has to be built before the UTF-8 buffer is wiped, since it is made from a view
    // into that buffer.
    SecretString secret(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    wipe_memory(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return secret;
}

}  // namespace

// Typed text is written whether or not a load succeeded. Empty text deletes the stored secret only
// after a successful load; otherwise the user never saw what was stored, and it is kept.
SecretSave secret_save_decision(const QString& text, bool loaded)
{
    if (!text.isEmpty())
        return SecretSave::Write;
    return loaded ? SecretSave::Delete : SecretSave::Keep;
}

void set_text_without_history(QLineEdit* input, const QString& text)
{
    input->setText(text);  // setText drops the undo stack
    input->setModified(false);
}

// The asked flags are needed because a secret that was not requested and one whose read failed
// both leave the outer optional empty.
struct SecretFields::LoadResult {
    bool password_asked = false;
    bool passphrase_asked = false;
    // Outer optional empty: the read failed.
    std::optional<std::optional<SecretString>> password;
    std::optional<std::optional<SecretString>> passphrase;
};

SecretFields::SecretFields(std::shared_ptr<const SecretVault> vault, std::optional<std::string> initial_key_path,
                           QWidget* window)
    : QObject(window), m_vault(std::move(vault)), m_window(window)
{
    // A null vault is replaced, so the later uses of m_vault need no null check.
    if (!m_vault)
        m_vault = SecretVault::unavailable();
    m_password_input = make_secret_input();
    m_key_path_input = new QLineEdit(window);
    m_key_path_input->setPlaceholderText(Quorvex::tr(kKeyPathPlaceholder));
    m_key_path_input->setText(initial_key_path ? QString::fromStdString(*initial_key_path) : QString());
    m_passphrase_input = make_secret_input();
    // textEdited fires for the user's own edits only, not for setText.
    connect(m_key_path_input, &QLineEdit::textEdited, this, &SecretFields::on_key_path_edited);
}

SecretFields::~SecretFields() = default;

QLineEdit* SecretFields::make_secret_input()
{
    auto* input = new QLineEdit(m_window);
    input->setEchoMode(QLineEdit::Password);
    input->setPlaceholderText(Quorvex::tr(kSecretPlaceholder));
    auto* toggle = input->addAction(QIcon::fromTheme(QStringLiteral("view-reveal-symbolic")),
                                    QLineEdit::TrailingPosition);
    toggle->setCheckable(true);
    toggle->setToolTip(Quorvex::tr("显示"));
    connect(toggle, &QAction::toggled, input, [input](bool shown) {
        input->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    return input;
}

void SecretFields::load_stored_secret(std::optional<SecretKey> password_key, std::optional<std::string> key_path)
{
    // With neither key no thread is started and stored_secret_loaded is not emitted.
    if (!password_key && !key_path)
        return;
    QPointer<SecretFields> self(this);
    // The thread's own share keeps the vault alive when the dialog closes during the read.
    auto vault = m_vault;
    // Nobody joins the read: it ends when the vault answers, and the dialog
    // may close before that.
    NamedThread(kVaultReadThreadName, [self, vault, password_key = std::move(password_key),
                                       key_path = std::move(key_path)](std::stop_token) {
        // Shared, so the queued call can hold the result after this thread has ended without
        // copying the secrets.
        auto result = std::make_shared<LoadResult>();
        if (password_key) {
            result->password_asked = true;
            result->password = read_secret(*vault, *password_key);
        }
        if (key_path) {
            result->passphrase_asked = true;
            result->passphrase = read_secret(*vault, SecretKey::key_passphrase(*key_path));
        }
        // The application object outlives every dialog; the weak handle is
        // checked on the main thread. Dropped results wipe themselves.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                if (self)
                    self->apply_load(*result);
            },
            Qt::QueuedConnection);
    }).detach();
}

void SecretFields::apply_load(LoadResult& result)
{
    auto apply = [](QLineEdit* input, std::optional<std::optional<SecretString>>& read, bool& loaded) {
        if (!read)
            return;  // read error: leave the input and the flag alone
        // Text typed while the read was running wins over the stored secret. The flag is raised
        // all the same, so emptying the input later counts as a wish to delete.
        if (*read && input->text().isEmpty())
            set_text_without_history(input, QString::fromUtf8((*read)->reveal().data(),
                                                              static_cast<qsizetype>((*read)->size())));
        // Drops the secret now instead of when the last holder of the result goes away.
        read.reset();
        loaded = true;
    };
    if (result.password_asked)
        apply(m_password_input, result.password, m_password_loaded);
    if (result.passphrase_asked)
        apply(m_passphrase_input, result.passphrase, m_passphrase_loaded);
    // Emitted after failed reads too: it says that the lookup is over, not that a secret was
    // found.
    Q_EMIT stored_secret_loaded();
}

void SecretFields::on_key_path_edited()
{
    if (!m_passphrase_loaded)
        return;
    // A passphrase loaded for one key file is never shown or saved for another.
    m_passphrase_loaded = false;
    set_text_without_history(m_passphrase_input, QString());
}

void SecretFields::choose_key_file()
{
    auto* dialog = new QFileDialog(m_window, Quorvex::tr(kChooseKeyTitle));
    dialog->setObjectName(QStringLiteral("choose-key-file-dialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Where SSH keys live, rather than wherever the program was started.
    std::filesystem::path start = platform::home_directory();
    std::error_code no_folder;
    // The overload with an error code returns false for a missing or unreadable folder instead of
    // throwing; the dialog then starts in the home directory.
    if (std::filesystem::is_directory(start / ".ssh", no_folder))
        start /= ".ssh";
    dialog->setDirectory(QString::fromStdString(start.string()));
    QPointer<SecretFields> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& path) {
        if (!self || path.isEmpty())
            return;
        // From code: a loaded passphrase stays (only the user's own edits drop it).
        set_text_without_history(self->m_key_path_input, path);
        Q_EMIT self->key_file_chosen(path);
    });
    // Returns at once; the choice arrives through fileSelected, and the dialog deletes itself on
    // closing.
    dialog->open();
}

QString SecretFields::password_text() const
{
    return m_password_input->text();
}

QString SecretFields::passphrase_text() const
{
    return m_passphrase_input->text();
}

QString SecretFields::key_path_text() const
{
    // Blanks around a pasted path are dropped here, while the two secrets are returned exactly as
    // typed because a blank may belong to them.
    return m_key_path_input->text().trimmed();
}

SecretString SecretFields::password_secret() const
{
    return to_secret(m_password_input->text());
}

SecretString SecretFields::passphrase_secret() const
{
    return to_secret(m_passphrase_input->text());
}

void SecretFields::set_password_placeholder(const QString& text)
{
    m_password_input->setPlaceholderText(text);
}

void SecretFields::set_passphrase_placeholder(const QString& text)
{
    m_passphrase_input->setPlaceholderText(text);
}

void SecretFields::clear_passphrase()
{
    // Lowering the flag makes the emptied input count as not looked up, so a save decision based
    // on it keeps the stored passphrase instead of deleting it.
    m_passphrase_loaded = false;
    set_text_without_history(m_passphrase_input, QString());
}

void SecretFields::clear_secrets()
{
    set_text_without_history(m_password_input, QString());
    set_text_without_history(m_passphrase_input, QString());
}

// Hands out the existing input under the given object name, without creating a widget or placing
// it in a layout. It is disabled while the vault is unavailable.
QLineEdit* SecretFields::render_secret_input(Input input, const QString& element_id)
{
    QLineEdit* edit = input == Input::Password ? m_password_input : m_passphrase_input;
    edit->setObjectName(element_id);
    edit->setEnabled(m_vault->is_available());
    return edit;
}

QWidget* SecretFields::render_key_file_row(const QString& input_id, const QString& button_id)
{
    auto* row = new QWidget(m_window);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_key_path_input->setObjectName(input_id);
    // The row becomes the input's parent and destroys it along with itself, so the row has to live
    // as long as key_path_text is called. A second call would move the same input into the new
    // row.
    m_key_path_input->setParent(row);
    layout->addWidget(m_key_path_input, 1);
    auto* button = new QPushButton(Quorvex::tr(kChooseButtonLabel), row);
    button->setObjectName(button_id);
    connect(button, &QPushButton::clicked, this, &SecretFields::choose_key_file);
    layout->addWidget(button);
    return row;
}

}  // namespace quorvex::host
