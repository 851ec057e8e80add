/*
 * Builds the form that creates or edits a login credential and carries its save through to the
 * store, the key folder and the saved secrets. Input handlers change the form's state and then
 * call render, which works out from it what is shown. Reading a key file's public key, generating
 * a key and encrypting one run on the thread pool; their results come back to the main thread,
 * where outdated ones are dropped. save checks the input and ends in commit, either directly or,
 * for a generated key with a passphrase, once the encryption is done.
 */
#include "credential/credential_dialog.h"

#include "core/text.h"
#include "host/secret_fields.h"
#include "host/store.h"
#include "shared/dialog_pieces.h"
#include "shared/form_error.h"
#include "shared/segmented_control.h"
#include "shared/theme_follow.h"
#include "ssh/key_files.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace quorvex::credential {
namespace {

using host::CredentialKind;

// QT_TRANSLATE_NOOP only marks these texts for the translation tools; each use passes the constant
// through Quorvex::tr, so the language is chosen at that moment and not during static
// initialisation.
constexpr const char* kNewKeyPath = QT_TRANSLATE_NOOP("Quorvex", "（新私钥）");
constexpr const char* kStillGenerating = QT_TRANSLATE_NOOP("Quorvex", "密钥还在生成，请稍候");
constexpr const char* kAskEveryTime = QT_TRANSLATE_NOOP("Quorvex", "留空则每次连接都询问");
constexpr const char* kNoEncryption = QT_TRANSLATE_NOOP("Quorvex", "留空则不加密");

QString from_utf8(std::string_view text)
{
    // The size is passed along because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Runs `work` on the thread pool and hands its result to `apply` on the
// main thread while `owner` still exists; a dropped result is destroyed
// there (secrets and keys wipe themselves).
template <typename Work, typename Apply> void run_in_background(QObject* owner, Work work, Apply apply)
{
    QPointer<QObject> guard(owner);
    QThreadPool::globalInstance()->start([guard, work, apply]() mutable {
        // Held in a shared_ptr so that the queued lambda can be copied even when the result itself
        // can only be moved.
        auto result = std::make_shared<decltype(work())>(work());
        // Posted to qApp and not to the owner: the main thread may be deleting the owner while the
        // worker runs, so the worker must not touch it. The guard is tested only on the main
        // thread, where the owner cannot vanish between the test and the call.
        QMetaObject::invokeMethod(
            qApp,
            [guard, result, apply]() mutable {
                if (guard)
                    apply(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

// A note in one of the theme's text colours, which it follows.
QLabel* note(const QString& id, const QString& text, QColor ui::Theme::*tone, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    if (!id.isEmpty())
        label->setObjectName(id);
    label->setWordWrap(true);
    // The tone is a pointer to a Theme member, so each run reads the colour from the theme in
    // force at that time. A QColor captured here would keep the old theme's value. HexArgb keeps
    // the colour's alpha.
    auto restyle = [label, tone] {
        const ui::Theme& theme = ui::Kit::theme();
        label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                                 .arg((theme.*tone).name(QColor::HexArgb))
                                 .arg(qRound(theme.rem(0.875))));
    };
    restyle();
    shared::follow_theme(label, restyle);
    return label;
}

// A labelled field: title, the control, an optional description below.
QWidget* field(const QString& title, QWidget* control, QLabel* description, QWidget* parent)
{
    // Adding the control and the description to the layout makes them children of the box, so
    // render can show or hide the whole field, title included, through the one widget returned
    // here. Either may be null.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* label = new QLabel(title, box);
    label->setObjectName(QStringLiteral("field-label"));
    column->addWidget(label);
    if (control)
        column->addWidget(control);
    if (description)
        column->addWidget(description);
    return box;
}

QFont monospace_small()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qRound(ui::Kit::theme().rem(0.75)));
    return font;
}

} // namespace

const ssh::PrivateKey* KeyGenerationState::ready() const
{
    // The returned pointer is borrowed from the state and lasts only while something holds the
    // shared key; it is null while generation runs and after it has failed. Work that outlives the
    // state must copy the shared_ptr, as save does for the encryption.
    const auto* key = std::get_if<Ready>(&value);
    return key ? key->get() : nullptr;
}

// The state is settled first, then the inputs are created and connected, then build lays them out
// and creates the remaining widgets. render comes last because it touches widgets that exist only
// after build.
CredentialForm::CredentialForm(CredentialDialogMode mode, host::HostStore& store, QWidget* parent)
    : QWidget(parent), m_store(&store)
{
    setObjectName(QStringLiteral("credential-form"));
    CredentialValues initial{"", CredentialKind::Password, "root", std::nullopt};
    std::optional<SecretKey> password_key;
    if (mode.kind == CredentialDialogMode::Kind::Edit) {
        // When the id is no longer in the store, m_editing_id stays empty and the initial values
        // remain those of a new credential, so commit would create a record and not update one.
        if (const host::CredentialRecord* record = store.find_credential(mode.id)) {
            m_editing_id = mode.id;
            initial = record->fields();
            for (const auto& h : store.hosts()) {
                if (h.credential_id != mode.id)
                    continue;
                // Both counts are taken once, when the form opens; hosts that connect or change
                // their credential afterwards do not alter the usage note.
                ++m_usage_count;
                if (h.connection_state == host::HostConnectionState::Connected)
                    ++m_connected_usage_count;
            }
            // Remembered only for a key file that lies in the program's own key folder. It drives
            // the two notes about a kept key; a file elsewhere on the disk belongs to the user and
            // gets neither.
            if (record->key_path && is_kept_key_path(store.keys_dir(), *record->key_path))
                m_kept_key_path = record->key_path;
            // The stored password is found by the record's keychain_id, not by the credential's
            // id. commit builds its key from the same field, so the two must stay in step.
            if (record->kind == CredentialKind::Password)
                password_key = SecretKey::credential_password(record->keychain_id);
        }
    }
    m_keys_dir = store.keys_dir();
    if (mode.kind == CredentialDialogMode::Kind::Generate)
        initial.kind = CredentialKind::Key;
    m_kind = initial.kind;
    // Generating needs a folder to store the key in. Without one, the form still opens on the key
    // kind but starts no generation, and build disables the source choices that would create a
    // file.
    const bool generate_now = mode.kind == CredentialDialogMode::Kind::Generate && m_keys_dir;
    if (generate_now)
        m_key_source = KeySource::Generate;

    m_name_input = new QLineEdit(from_utf8(initial.name), this);
    m_name_input->setObjectName(QStringLiteral("credential-name"));
    m_name_input->setPlaceholderText(Quorvex::tr("例如 生产环境 root"));
    m_user_input = new QLineEdit(from_utf8(initial.username), this);
    m_user_input->setObjectName(QStringLiteral("credential-user"));
    m_user_input->setPlaceholderText(QStringLiteral("root"));
    m_secret_fields = new host::SecretFields(store.vault(), initial.key_path.value_or(std::string()), this);
    if (m_editing_id && (password_key || initial.key_path))
        m_secret_fields->load_stored_secret(password_key, initial.key_path);
    if (generate_now)
        m_secret_fields->set_passphrase_placeholder(Quorvex::tr(kNoEncryption));
    m_key_text_input = new QPlainTextEdit(this);
    m_key_text_input->setPlaceholderText(Quorvex::tr("粘贴私钥，以 -----BEGIN 开头"));
    m_key_text_input->setFont(monospace_small());

    // The path can be filled in together with the stored secret, so the public key is looked up
    // again before the form is drawn.
    connect(m_secret_fields, &host::SecretFields::stored_secret_loaded, this, [this] {
        refresh_key_file();
        render();
    });
    // refresh_key_file goes first: it drops the public key of the previous path, so render cannot
    // show that line beside the new path.
    connect(m_secret_fields->key_path_input(), &QLineEdit::textChanged, this, [this] {
        refresh_key_file();
        render();
    });
    connect(m_key_text_input, &QPlainTextEdit::textChanged, this, &CredentialForm::on_key_text_changed);
    // The public key of a generated key carries the name as its comment.
    connect(m_name_input, &QLineEdit::textChanged, this, [this] { render(); });

    build();
    refresh_key_file();
    if (generate_now)
        start_key_generation();
    render();
}

CredentialForm::~CredentialForm() = default;

void CredentialForm::build()
{
    const ui::Theme& theme = ui::Kit::theme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(qRound(theme.rem(0.75)));

    // The segment index is cast to and from CredentialKind, so the order of the labels must match
    // the order of the enum's values: password, key, agent. The same holds for the key source and
    // algorithm controls below and their enums.
    m_kind_control = new shared::SegmentedControl(
        QStringLiteral("credential-kind"),
        {{Quorvex::tr("密码"), std::nullopt, false},
         {Quorvex::tr("密钥"), std::nullopt, false},
         {QStringLiteral("SSH Agent"), std::nullopt, false}},
        static_cast<std::size_t>(m_kind), [this](std::size_t index) { on_kind_selected(index); }, this);
    column->addWidget(field(Quorvex::tr("类型"), m_kind_control, nullptr, this));
    column->addWidget(field(Quorvex::tr("名称"), m_name_input, nullptr, this));
    column->addWidget(field(Quorvex::tr("用户名"), m_user_input, nullptr, this));

    m_password_input = m_secret_fields->render_secret_input(host::SecretFields::Input::Password,
                                                            QStringLiteral("credential-password"));
    m_password_field = field(Quorvex::tr("密码"), m_password_input, nullptr, this);
    column->addWidget(m_password_field);

    // Key section: source, algorithm, public key, passphrase.
    const std::optional<QString> no_keys_dir =
        m_keys_dir ? std::nullopt : std::optional<QString>(Quorvex::tr("本地数据库没有打开，这次运行无法保存私钥"));
    // Without a key folder, pasting and generating are disabled and carry the reason, as both end
    // in writing a new key file. Naming an existing file stays possible.
    m_source_control = new shared::SegmentedControl(
        QStringLiteral("credential-key-source"),
        {{Quorvex::tr("本机文件"), std::nullopt, false},
         {Quorvex::tr("粘贴"), no_keys_dir, !m_keys_dir},
         {Quorvex::tr("生成新密钥"), no_keys_dir, !m_keys_dir}},
        static_cast<std::size_t>(m_key_source), [this](std::size_t index) { on_key_source_selected(index); }, this);
    auto* source_box = new QWidget(this);
    auto* source_column = new QVBoxLayout(source_box);
    source_column->setContentsMargins(0, 0, 0, 0);
    source_column->setSpacing(6);
    source_column->addWidget(m_source_control);
    m_key_file_row = m_secret_fields->render_key_file_row(QStringLiteral("credential-key-path"),
                                                          QStringLiteral("choose-credential-key"));
    // The row comes from SecretFields, as do the password and passphrase inputs; SecretFields
    // keeps the values and this form only places the widgets.
    m_key_file_row->setParent(source_box);
    source_column->addWidget(m_key_file_row);
    m_key_text_block = new QWidget(source_box);
    m_key_text_block->setObjectName(QStringLiteral("credential-key-text"));
    auto* text_column = new QVBoxLayout(m_key_text_block);
    text_column->setContentsMargins(0, 0, 0, 0);
    m_key_text_input->setParent(m_key_text_block);
    text_column->addWidget(m_key_text_input);
    source_column->addWidget(m_key_text_block);
    m_kept_key_sentence =
        note(QStringLiteral("credential-kept-key-sentence"),
             Quorvex::tr("这把私钥由 Quorvex 保存，删除凭据时会一起删除。"), &ui::Theme::muted_foreground, this);
    m_key_source_field = field(Quorvex::tr("私钥"), source_box, m_kept_key_sentence, this);
    column->addWidget(m_key_source_field);
    auto fit_rows = [this] {
        // Grows from 4 to 8 rows with the pasted text.
        const int rows = std::clamp(m_key_text_input->document()->blockCount(), 4, 8);
        const int line = m_key_text_input->fontMetrics().lineSpacing();
        m_key_text_input->setFixedHeight(rows * line + 2 * m_key_text_input->frameWidth() + 8);
    };
    connect(m_key_text_input, &QPlainTextEdit::textChanged, this, fit_rows);
    // Run once by hand, because the signal fires only when the text changes and the empty box
    // needs its height already.
    fit_rows();

    m_algorithm_control = new shared::SegmentedControl(
        QStringLiteral("credential-key-algorithm"),
        {{QStringLiteral("Ed25519"), std::nullopt, false}, {QStringLiteral("RSA 4096"), std::nullopt, false}},
        static_cast<std::size_t>(m_algorithm), [this](std::size_t index) { on_algorithm_selected(index); }, this);
    m_rsa_note =
        note(QStringLiteral("credential-rsa-note"),
             Quorvex::tr("只在服务器不支持 Ed25519 时选它（OpenSSH 6.5 以前）。"), &ui::Theme::muted_foreground, this);
    m_algorithm_field = field(Quorvex::tr("算法", "the label of the key algorithm choice"), m_algorithm_control, m_rsa_note, this);
    column->addWidget(m_algorithm_field);

    auto* key_box = new QWidget(this);
    auto* key_column = new QVBoxLayout(key_box);
    key_column->setContentsMargins(0, 0, 0, 0);
    m_public_key_row = new QWidget(key_box);
    auto* key_line = new QHBoxLayout(m_public_key_row);
    key_line->setContentsMargins(0, 0, 0, 0);
    // A line of base64 has no blanks to wrap at: the box wraps anywhere and
    // grows with the line, which stays selectable as one piece of text.
    m_public_key = new QTextEdit(m_public_key_row);
    m_public_key->setObjectName(QStringLiteral("credential-public-key"));
    m_public_key->setReadOnly(true);
    m_public_key->setAcceptRichText(false);
    m_public_key->setFont(monospace_small());
    m_public_key->setWordWrapMode(QTextOption::WrapAnywhere);
    m_public_key->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_public_key->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_public_key->setFocusPolicy(Qt::ClickFocus);
    auto restyle_public_key = [box = m_public_key] {
        const ui::Theme& t = ui::Kit::theme();
        box->setStyleSheet(
            QStringLiteral("QTextEdit { padding: 4px; border: 1px solid %1; border-radius: %2px; background: %3; }")
                .arg(t.border.name(), QString::number(t.radius), t.muted.name()));
    };
    restyle_public_key();
    shared::follow_theme(m_public_key, restyle_public_key);
    connect(m_public_key->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, m_public_key,
            [this](const QSizeF& size) {
                // The 8 covers the style sheet's padding of 4 pixels above and below. A document
                // 30.4 pixels high with a frame of 1 gives 31 + 2 + 8 = 41. As the scroll bars are
                // off, a height too small would cut off the last wrapped line.
                m_public_key->setFixedHeight(qCeil(size.height()) + 2 * m_public_key->frameWidth() + 8);
            });
    key_line->addWidget(m_public_key, 1);
    m_copy_public_key = new QToolButton(m_public_key_row);
    m_copy_public_key->setObjectName(QStringLiteral("copy-public-key"));
    m_copy_public_key->setIcon(ui::themed_icon("icons/copy.svg"));
    m_copy_public_key->setToolTip(Quorvex::tr("复制公钥"));
    m_copy_public_key->setAutoRaise(true);
    // Asks for the line at the moment of the click, so what is copied is what is on show and not
    // what was there when the button was made. The wraps are only visual and do not reach the
    // clipboard.
    connect(m_copy_public_key, &QToolButton::clicked, this, [this] {
        if (const auto line = shown_public_key())
            QApplication::clipboard()->setText(*line);
    });
    key_line->addWidget(m_copy_public_key, 0, Qt::AlignTop);
    key_column->addWidget(m_public_key_row);
    m_public_key_pending = note(QStringLiteral("credential-public-key-pending"), Quorvex::tr("正在生成密钥…"),
                                &ui::Theme::muted_foreground, key_box);
    key_column->addWidget(m_public_key_pending);
    m_generate_error = note(QStringLiteral("credential-generate-error"), QString(), &ui::Theme::danger, key_box);
    key_column->addWidget(m_generate_error);
    m_authorized_keys_note = note(QStringLiteral("credential-authorized-keys-note"),
                                  Quorvex::tr("把公钥加到服务器的 ~/.ssh/authorized_keys，就能用这把密钥登录。"),
                                  &ui::Theme::muted_foreground, this);
    // The line, the pending note and the error share one box, and render picks which of them is
    // visible. The note about authorized_keys is the field's description and is switched
    // separately.
    m_public_key_field = field(Quorvex::tr("公钥"), key_box, m_authorized_keys_note, this);
    column->addWidget(m_public_key_field);

    m_passphrase_input = m_secret_fields->render_secret_input(host::SecretFields::Input::Passphrase,
                                                              QStringLiteral("credential-passphrase"));
    m_passphrase_field = field(Quorvex::tr("私钥口令"), m_passphrase_input, nullptr, this);
    column->addWidget(m_passphrase_field);

    // The agent is found through SSH_AUTH_SOCK, as every OpenSSH client on this system finds it.
    m_agent_note =
        note(QStringLiteral("credential-agent-note"),
             Quorvex::tr("登录时使用 SSH_AUTH_SOCK 所指的 SSH Agent 中的密钥。"), &ui::Theme::muted_foreground, this);
    column->addWidget(m_agent_note);
    m_vault_note = note(QStringLiteral("credential-vault-note"), QString(), &ui::Theme::muted_foreground, this);
    column->addWidget(m_vault_note);
    m_kept_key_note = note(QStringLiteral("credential-kept-key-note"),
                           Quorvex::tr("保存后，Quorvex 保存的原私钥会被删除。"), &ui::Theme::warning, this);
    column->addWidget(m_kept_key_note);
    m_usage_note = note(QStringLiteral("credential-usage"), QString(), &ui::Theme::muted_foreground, this);
    column->addWidget(m_usage_note);
    m_saving_note = note(QStringLiteral("credential-saving"), Quorvex::tr("正在用口令加密私钥…"),
                         &ui::Theme::muted_foreground, this);
    column->addWidget(m_saving_note);
}

// Brings each widget in line with the form's state and changes none of that state, apart from the
// resize that fit_dialog queues. Handlers can therefore call it after any change, in whatever
// order the changes came.
void CredentialForm::render()
{
    const bool vault_available = m_store && m_store->vault() && m_store->vault()->is_available();
    m_kind_control->set_selected(static_cast<std::size_t>(m_kind));
    m_password_field->setVisible(m_kind == CredentialKind::Password);
    // Disabled, not hidden, when the system's secret store is unavailable; the vault note below
    // then says that the password is asked for on each connection.
    m_password_input->setEnabled(vault_available);
    render_key_section(vault_available);

    m_agent_note->setVisible(m_kind == CredentialKind::Agent);
    m_vault_note->setVisible(m_kind != CredentialKind::Agent);
    m_vault_note->setText(vault_available
                              ? Quorvex::tr("密码和口令保存在系统钥匙串，不会写入 Quorvex 的数据库。")
                              : Quorvex::tr("系统钥匙串不可用，这台机器上无法保存密码，每次连接都会询问。"));
    m_kept_key_note->setVisible(
        kept_key_warning(m_kept_key_path, m_kind, m_key_source, m_secret_fields->key_path_input()->text()));
    // The text is worked out from the kind and source now selected, not from the stored record, so
    // it changes as the user switches between them.
    m_usage_note->setVisible(m_usage_count > 0);
    m_usage_note->setText(usage_text(m_usage_count, m_connected_usage_count, m_kind, m_key_source));
    m_saving_note->setVisible(m_encrypting);
    fit_dialog();
}

void CredentialForm::fit_dialog()
{
    // The dialog layer sizes a card when it opens; the form's fields come and
    // go with kind and source, so the card follows (its top edge stays).
    auto* dialog = qobject_cast<ui::Dialog*>(parentWidget());
    // Several renders can happen before the event loop runs again; the flag folds them into a
    // single resize.
    if (!dialog || m_fit_pending)
        return;
    m_fit_pending = true;
    QPointer<ui::Dialog> card(dialog);
    // Queued so that the resize comes after the current handler has finished showing and hiding
    // fields. With the form as context, Qt drops the call if the form is deleted first, while the
    // card has its own guard.
    QMetaObject::invokeMethod(
        this,
        [this, card] {
            m_fit_pending = false;
            if (card)
                card->adjustSize();
        },
        Qt::QueuedConnection);
}

void CredentialForm::render_key_section(bool vault_available)
{
    // Each field is shown or hidden once, never hidden on the way: hiding the
    // field that holds the focus (the key-file path being typed) moves it on.
    const bool key = m_kind == CredentialKind::Key;
    m_key_source_field->setVisible(key);
    if (!key) {
        // Leaving the key kind hides the fields but keeps their state, so a generated or pasted
        // key is still there when the user comes back.
        for (QWidget* field : {m_algorithm_field, m_public_key_field, m_passphrase_field})
            field->setVisible(false);
        return;
    }
    m_source_control->set_selected(static_cast<std::size_t>(m_key_source));
    m_key_file_row->setVisible(m_key_source == KeySource::File);
    m_key_text_block->setVisible(m_key_source == KeySource::Paste);
    const std::string key_file_text = trim_text(m_secret_fields->key_path_input()->text()).toStdString();
    // Compares the trimmed path with the one found when the form opened, so the sentence goes away
    // as soon as the user types another path and returns if the old one is restored.
    m_kept_key_sentence->setVisible(m_key_source == KeySource::File && m_kept_key_path &&
                                    key_file_text == *m_kept_key_path);

    m_algorithm_field->setVisible(m_key_source == KeySource::Generate);
    m_algorithm_control->set_selected(static_cast<std::size_t>(m_algorithm));
    m_rsa_note->setVisible(m_algorithm == KeyAlgorithm::Rsa4096);

    std::optional<QString> line;
    bool pending = false;
    std::optional<QString> failure;
    // At most one of line, pending and failure is set here. If none is, as for an unreadable file
    // or an empty paste, the whole public key field is hidden.
    switch (m_key_source) {
    case KeySource::File:
        // The path the cached key was read for must equal the text now in the input, or the line
        // could belong to another file.
        if (m_key_file_public_key && m_key_file_path == key_file_text)
            line = from_utf8(*m_key_file_public_key);
        break;
    case KeySource::Paste:
        // Three conditions hold in turn: something was pasted, it was recognised as a private key,
        // and a public key could be had from it. When the last one fails, the key can still be
        // saved but shows no line.
        if (m_pasted_key && m_pasted_key->has_value() && (*m_pasted_key)->public_key)
            line = from_utf8(ssh::public_key_line(*(*m_pasted_key)->public_key));
        break;
    case KeySource::Generate:
        // A failure is shown first. A finished key counts only if its algorithm is the selected
        // one; otherwise the field reads as pending, which also covers the time before a key
        // exists.
        if (m_generated_key && m_generated_key->state.failed())
            failure = *m_generated_key->state.failed();
        else if (m_generated_key && m_generated_key->algorithm == m_algorithm && m_generated_key->state.ready())
            line = from_utf8(ssh::public_key_line(*m_generated_key->state.ready(), m_name_input->text().toStdString()));
        else
            pending = true;
        break;
    }
    m_public_key_field->setVisible(line || pending || failure);
    m_public_key_row->setVisible(line.has_value());
    // Setting the same text again would clear the user's selection in the box, and render runs on
    // each keystroke in other fields.
    if (m_public_key->toPlainText() != line.value_or(QString()))
        m_public_key->setPlainText(line.value_or(QString()));
    m_public_key_pending->setVisible(pending);
    m_generate_error->setVisible(failure.has_value());
    m_generate_error->setText(failure.value_or(QString()));
    m_authorized_keys_note->setVisible(m_key_source == KeySource::Generate && !failure);

    // A pasted key offers the passphrase field only if it is encrypted. For a file the field
    // stays, since the file's own state is not known here, and for a generated key it chooses the
    // passphrase to encrypt with.
    const bool encrypted_paste = m_pasted_key && m_pasted_key->has_value() && (*m_pasted_key)->needs_passphrase;
    m_passphrase_field->setVisible(m_key_source != KeySource::Paste || encrypted_paste);
    m_passphrase_input->setEnabled(vault_available);
}

std::optional<QString> CredentialForm::shown_public_key() const
{
    // isHidden reports what render decided for these two widgets. isVisible would also be false
    // whenever a parent is not on screen, such as before the dialog opens.
    if (m_public_key_field->isHidden() || m_public_key_row->isHidden())
        return std::nullopt;
    return m_public_key->toPlainText();
}

void CredentialForm::on_kind_selected(std::size_t index)
{
    if (index > 2)
        return;
    const auto kind = static_cast<CredentialKind>(index);
    // render calls set_selected on this control, so an unchanged choice ends here and does not
    // cause another render.
    if (kind == m_kind)
        return;
    m_kind = kind;
    render();
}

void CredentialForm::on_key_source_selected(std::size_t index)
{
    if (index > 2)
        return;
    const auto source = static_cast<KeySource>(index);
    if (source == m_key_source)
        return;
    m_key_source = source;
    // The passphrase means different things per source: for a file or a paste it opens an existing
    // key, for a generated one it is the new key's. A value typed for one must not carry over to
    // another, and the placeholder changes with the meaning.
    m_secret_fields->clear_passphrase();
    m_secret_fields->set_passphrase_placeholder(
        Quorvex::tr(source == KeySource::Generate ? kNoEncryption : kAskEveryTime));
    // Coming back to this source with a key already made for the same algorithm starts nothing
    // new, because start_key_generation checks for that.
    if (source == KeySource::Generate)
        start_key_generation();
    render();
}

void CredentialForm::on_algorithm_selected(std::size_t index)
{
    if (index > 1)
        return;
    const auto algorithm = static_cast<KeyAlgorithm>(index);
    if (algorithm == m_algorithm)
        return;
    m_algorithm = algorithm;
    // Only one generated key is held, so going from Ed25519 to RSA and back makes a new Ed25519
    // key; the first one is gone.
    start_key_generation();
    render();
}

void CredentialForm::on_key_text_changed()
{
    QByteArray text = m_key_text_input->toPlainText().toUtf8();
    const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
    // Blank text counts as no key at all, not as a key that could not be read.
    if (trim_text(m_key_text_input->toPlainText()).isEmpty())
        m_pasted_key.reset();
    else
        m_pasted_key = ssh::inspect_private_key(view);
    // view points into this buffer, so it may be wiped only after the inspection. The buffer holds
    // a private key in the clear, and its destructor would release the memory without overwriting
    // it.
    wipe_memory(text.data(), static_cast<std::size_t>(text.size()));
    render();
}

void CredentialForm::refresh_key_file()
{
    const std::string path = trim_text(m_secret_fields->key_path_input()->text()).toStdString();
    if (m_key_file_path == path)
        return;
    // The path is recorded before the lookup starts, which lets later calls for the same path
    // return early and gives the result something to be compared with.
    m_key_file_path = path;
    m_key_file_public_key.reset();
    if (path.empty())
        return;
    // Run in the background because the path may name a slow or remote disk and this happens while
    // the user types. The path is captured by value, as the input can change meanwhile.
    run_in_background(
        this, [path] { return ssh::public_key_of_key_file(path); },
        [this, path](std::optional<std::string> line) {
            if (m_key_file_path != path)
                return; // the input names another file by now
            m_key_file_public_key = std::move(line);
            render();
        });
}

void CredentialForm::start_key_generation()
{
    // A failed attempt does not count, so choosing the source again after a failure tries once
    // more.
    if (m_generated_key && m_generated_key->algorithm == m_algorithm && !m_generated_key->state.failed())
        return; // a key of this algorithm is on its way or done
    // The number tells this run from earlier ones that are still working, since a started
    // generation is not cancelled. If Ed25519 took number 5 and a switch to RSA took 6, the result
    // carrying 5 is ignored when it arrives.
    const std::uint64_t seq = ++m_key_generation_seq;
    const KeyAlgorithm algorithm = m_algorithm;
    // Stored before the work starts, so the render that follows shows the pending note and a
    // second call finds the run under way.
    m_generated_key = GeneratedKey{algorithm, KeyGenerationState{KeyGenerationState::Generating{}}};
    run_in_background(
        this,
        [algorithm] {
            return std::make_shared<std::expected<ssh::PrivateKey, std::string>>(ssh::generate_key(algorithm));
        },
        [this, seq, algorithm](std::shared_ptr<std::expected<ssh::PrivateKey, std::string>> result) {
            apply_generated_key(seq, algorithm, std::move(*result));
        });
}

void CredentialForm::apply_generated_key(std::uint64_t seq, KeyAlgorithm algorithm,
                                         std::expected<ssh::PrivateKey, std::string> result)
{
    if (seq != m_key_generation_seq)
        return; // a newer start replaced this one
    KeyGenerationState state;
    // Kept as a shared pointer to a const key so that the encryption task can hold the same key
    // while the form moves on.
    if (result)
        state.value = std::make_shared<const ssh::PrivateKey>(std::move(*result));
    else
        state.value = Quorvex::tr("无法生成密钥：") + from_utf8(result.error());
    m_generated_key = GeneratedKey{algorithm, std::move(state)};
    render();
}

void CredentialForm::refuse(const QString& message)
{
    shared::show_form_error(this, message);
}

// Returns true only when the credential has been committed. False means that an error is on show,
// or that an encryption is running and will finish the job; on_confirm passes this value on to the
// dialog.
bool CredentialForm::save()
{
    // Confirming again during the encryption must not start a second save with the same input.
    if (m_encrypting)
        return false;
    const QString key_file_text = trim_text(m_secret_fields->key_path_input()->text());
    SecretChange password = secret_change(m_secret_fields->password_secret(), m_secret_fields->password_loaded());
    // A working copy of the passphrase, used to encrypt a generated key or handed on with a pasted
    // one. The change made from it below serves only a key named by its file.
    SecretString working = m_secret_fields->passphrase_secret();
    SecretChange passphrase = secret_change(working, m_secret_fields->passphrase_loaded());
    const bool new_key = m_kind == CredentialKind::Key && m_key_source != KeySource::File;
    // A pasted or generated key has no path until commit has written its file, so a placeholder
    // stands in during validation. commit replaces it with the real path before the record is
    // stored.
    const std::string key_path_text = new_key ? Quorvex::tr(kNewKeyPath).toStdString() : key_file_text.toStdString();

    CredentialValues typed{m_name_input->text().toStdString(), m_kind, m_user_input->text().toStdString(),
                           key_path_text.empty() ? std::nullopt : std::optional<std::string>(key_path_text)};
    auto validated = validate_credential_values(std::move(typed));
    if (!validated) {
        refuse(validation_message(validated.error()));
        return false;
    }
    CredentialValues values = std::move(*validated);
    // The password input keeps its value while hidden; for the other kinds that value is ignored
    // and the stored password is left alone.
    if (m_kind != CredentialKind::Password)
        password = SecretChange::keep();

    if (!new_key) {
        // A passphrase is stored under its key file's path, so without a path there is nothing to
        // store it under.
        if (!values.key_path)
            passphrase = SecretChange::keep();
        return commit(std::move(values), std::nullopt, std::move(password), std::move(passphrase));
    }
    if (m_key_source == KeySource::Paste)
        return save_pasted_key(std::move(values), std::move(working));

    if (!m_generated_key) {
        refuse(Quorvex::tr(kStillGenerating));
        return false;
    }
    if (const QString* failure = m_generated_key->state.failed()) {
        refuse(*failure);
        return false;
    }
    const auto* ready = std::get_if<KeyGenerationState::Ready>(&m_generated_key->state.value);
    // The key must be finished and of the algorithm now selected. Otherwise the user could choose
    // RSA and save the Ed25519 key that was made before.
    if (!ready || m_generated_key->algorithm != m_algorithm) {
        refuse(Quorvex::tr(kStillGenerating));
        return false;
    }
    // Encrypting with a passphrase is slow by design, as the key is derived from it in many
    // rounds, so it runs off the main thread. Without a passphrase the key is encoded right here.
    if (!working.empty()) {
        const std::string comment = values.name;
        spawn_passphrase_encryption(std::move(working), std::move(values), comment, *ready);
        return false; // the encryption task commits and closes the dialog
    }
    auto text = ssh::encode_private_key(**ready, values.name, SecretString());
    if (!text) {
        refuse(Quorvex::tr("无法保存私钥：") + from_utf8(text.error()));
        return false;
    }
    // The new file is not encrypted, so a passphrase stored under its path is cleared.
    return commit(std::move(values), std::move(*text), SecretChange::keep(), SecretChange::clear());
}

// Reads and inspects the box again instead of using m_pasted_key, so what is stored comes from the
// text present at the moment of saving.
bool CredentialForm::save_pasted_key(CredentialValues values, SecretString passphrase)
{
    QByteArray typed = m_key_text_input->toPlainText().toUtf8();
    auto inspected =
        ssh::inspect_private_key(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())));
    // inspected has its own copy of the text by now; commit is given that copy, not these bytes.
    wipe_memory(typed.data(), static_cast<std::size_t>(typed.size()));
    if (!inspected) {
        refuse(QString::fromStdString(ModelText::tr(ssh::private_key_text_error_message(inspected.error()))));
        return false;
    }
    // The passphrase field is hidden for a key without one, and may still
    // hold what was typed for an earlier, encrypted paste: that value is
    // dropped, and a pasted key is stored as it was pasted.
    SecretChange change =
        inspected->needs_passphrase && !passphrase.empty() ? SecretChange::set(passphrase) : SecretChange::clear();
    passphrase.clear();
    return commit(std::move(values), std::move(inspected->text), SecretChange::keep(), std::move(change));
}

void CredentialForm::spawn_passphrase_encryption(SecretString passphrase, CredentialValues values, std::string comment,
                                                 std::shared_ptr<const ssh::PrivateKey> key)
{
    // Set before render, which shows the saving note from it, and before the task starts, so that
    // save refuses further confirmations until the result is in.
    m_encrypting = true;
    render();
    run_in_background(
        this,
        [key, comment, passphrase]() mutable {
            auto text = ssh::encode_private_key(*key, comment, passphrase);
            passphrase.clear();
            key.reset();
            return std::make_shared<std::expected<SecretString, std::string>>(std::move(text));
        },
        [this, values, passphrase](std::shared_ptr<std::expected<SecretString, std::string>> text) mutable {
            finish_passphrase_encryption(std::move(values), std::move(passphrase), std::move(*text));
        });
}

void CredentialForm::finish_passphrase_encryption(CredentialValues values, SecretString passphrase,
                                                  std::expected<SecretString, std::string> text)
{
    if (m_closed)
        return; // nothing is stored for a dialog the user closed
    // Reset before both outcomes: after a failure the user must be able to confirm again, and the
    // render that follows hides the saving note.
    m_encrypting = false;
    if (!text) {
        render();
        refuse(Quorvex::tr("无法加密私钥：") + from_utf8(text.error()));
        return;
    }
    const bool saved = commit(std::move(values), std::move(*text), SecretChange::keep(), SecretChange::set(passphrase));
    // Drawn before the signal is sent, because the receiver of committed closes the dialog. If
    // commit refused, the form stays open with its error and accepts another attempt.
    render();
    if (saved)
        Q_EMIT committed();
}

// Names the key file that a newly written one may replace: the edited credential's current one,
// provided it lies in the program's key folder and no other credential uses it. If two credentials
// name the same file, the answer is empty and the file stays for the other.
std::optional<std::string> CredentialForm::replaceable_key_path() const
{
    if (!m_store || !m_editing_id)
        return std::nullopt;
    // Read from the store at the time of saving, since the record and its neighbours may have
    // changed after the form opened.
    const host::CredentialRecord* record = m_store->find_credential(*m_editing_id);
    if (!record || !record->key_path || !is_kept_key_path(m_store->keys_dir(), *record->key_path))
        return std::nullopt;
    const auto& all = m_store->credentials();
    const bool shared = std::any_of(all.begin(), all.end(), [&](const host::CredentialRecord& c) {
        return c.id != record->id && c.key_path == record->key_path;
    });
    return shared ? std::nullopt : record->key_path;
}

// Works in a fixed order: key file, record, then secrets. The record needs the path of the written
// file, and the password needs the keychain_id of the stored record. A key file that cannot be
// written ends the save before the record or a secret is touched, with the input still in the
// form.
bool CredentialForm::commit(CredentialValues values, std::optional<SecretString> key_text, SecretChange password,
                            SecretChange passphrase)
{
    if (!m_store)
        return false;
    host::HostStore& store = *m_store;
    if (key_text) {
        ssh::KeyFileWriteOptions options;
        options.replace_path = replaceable_key_path();
        auto written = ssh::write_private_key_file(store.keys_dir(), key_text->reveal(), options);
        // The key's text is dropped as soon as the write has returned, whether or not it
        // succeeded.
        key_text.reset();
        if (!written) {
            refuse(Quorvex::tr("私钥未能保存：") + QString::fromStdString(written.error().message));
            return false;
        }
        values.key_path = *written;
    }
    std::optional<SecretKey> passphrase_key;
    // Built from the final path, after a new key file has replaced the placeholder. With Keep it
    // stays empty and the stored passphrase is not touched.
    if (passphrase.kind != SecretChange::Kind::Keep && values.key_path)
        passphrase_key = SecretKey::key_passphrase(*values.key_path);
    // Copied before values is moved into the store, because the check for other users of the file
    // needs it afterwards.
    const std::optional<std::string> key_path = values.key_path;

    std::optional<host::CredentialId> id;
    if (m_editing_id) {
        if (store.update_credential(*m_editing_id, std::move(values)))
            id = m_editing_id;
    } else {
        id = store.create_credential(std::move(values));
    }
    // Keep skips this block, Set saves the new text and Clear passes an empty optional.
    if (id && password.kind != SecretChange::Kind::Keep) {
        if (const host::CredentialRecord* record = store.find_credential(*id)) {
            std::optional<SecretString> text;
            if (password.kind == SecretChange::Kind::Set)
                text = std::move(password.text);
            store.save_secret(SecretKey::credential_password(record->keychain_id), std::move(text));
        }
    }
    if (passphrase_key) {
        if (passphrase.kind == SecretChange::Kind::Set) {
            store.save_secret(*passphrase_key, std::move(passphrase.text));
        } else {
            // The passphrase is stored per key file: another credential
            // naming the same file still needs it.
            const auto& all = store.credentials();
            const bool needed = std::any_of(all.begin(), all.end(), [&](const host::CredentialRecord& c) {
                return (!id || c.id != *id) && c.key_path == key_path;
            });
            if (!needed)
                store.save_secret(*passphrase_key, std::nullopt);
        }
    }
    // Reached only after the write and store steps, so that a refused save leaves the typed
    // secrets in place for another try.
    m_secret_fields->clear_secrets();
    {
        // Without the blocker, emptying the box would run on_key_text_changed and render in the
        // middle of commit.
        const QSignalBlocker quiet(m_key_text_input);
        m_key_text_input->setPlainText(QString());
    }
    m_pasted_key.reset();
    m_generated_key.reset();
    return true;
}

// Returns the form, or null when there is no dialog layer or the dialog did not open. Callers must
// not count on the form outliving the dialog; the handlers below hold it through a guarded
// pointer.
CredentialForm* open_credential_dialog(CredentialDialogMode mode, host::HostStore& store, QWidget* anywhere)
{
    // Tested before the form is made, because its constructor may already load secrets and start
    // generating a key.
    if (!ui::dialog_layer(anywhere))
        return nullptr;
    auto* form = new CredentialForm(mode, store);
    const bool editing = mode.kind == CredentialDialogMode::Kind::Edit;
    QPointer<QWidget> window = anywhere->window();
    QPointer<CredentialForm> guard(form);
    ui::DialogSpec dialog_spec;
    dialog_spec.id = QStringLiteral("credential-dialog");
    dialog_spec.title = editing ? Quorvex::tr("编辑凭据") : Quorvex::tr("新建凭据");
    dialog_spec.content = form;
    dialog_spec.footer = shared::form_dialog_button_row(editing ? Quorvex::tr("保存") : Quorvex::tr("创建"));
    dialog_spec.on_confirm = [guard] { return guard && guard->save(); };
    ui::Dialog* dialog = shared::open_form_dialog(anywhere, std::move(dialog_spec));
    if (!dialog)
        return nullptr;
    // A running encryption cannot be stopped, so the form is told of the closing and discards the
    // result when it arrives.
    QObject::connect(dialog, &ui::Dialog::closed, form, [guard] {
        if (guard)
            guard->mark_closed();
    });
    // Sent only after a background encryption, when save has already answered false and the dialog
    // is still open. The error line is cleared first, as one may remain from an earlier attempt.
    QObject::connect(form, &CredentialForm::committed, form, [window] {
        if (!window)
            return;
        shared::clear_form_error(window);
        ui::close_top_dialog(window);
    });
    // A new credential starts with its name, so typing can begin at once; an edited one has its
    // name already and the focus is left as it is.
    if (!editing)
        form->name_input()->setFocus(Qt::OtherFocusReason);
    return form;
}

void install_credential_dialog_handlers(QWidget* owner, host::HostStore& store)
{
    // The handlers are tied to the owner and may still be called after the store is gone, so each
    // one tests the guard first.
    QPointer<host::HostStore> guard(&store);
    ui::on_action<NewCredential>(owner, [owner, guard](const NewCredential&) {
        if (guard)
            open_credential_dialog(CredentialDialogMode::create(), *guard, owner);
    });
    ui::on_action<GenerateCredentialKey>(owner, [owner, guard](const GenerateCredentialKey&) {
        if (guard)
            open_credential_dialog(CredentialDialogMode::generate(), *guard, owner);
    });
    ui::on_action<EditCredential>(owner, [owner, guard](const EditCredential& action) {
        // The action carries only an id, and the credential may have been deleted since the action
        // was created; then nothing opens.
        if (guard && guard->find_credential(action.credential_id))
            open_credential_dialog(CredentialDialogMode::edit(action.credential_id), *guard, owner);
    });
}

} // namespace quorvex::credential
