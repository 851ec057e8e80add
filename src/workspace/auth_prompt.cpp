#include "workspace/auth_prompt.h"

#include <QDialogButtonBox>
#include <QFontInfo>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace quorvex::workspace {

namespace {

std::string jump_line(const std::optional<std::string>& hop)
{
    return hop ? "跳板主机：" + *hop + "\n" : std::string();
}

bool is_blank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

QPushButton* add_button(QDialogButtonBox* box, const char* label, const char* id, QDialogButtonBox::ButtonRole role)
{
    auto* button = box->addButton(QString::fromUtf8(label), role);
    button->setObjectName(id);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

std::string unknown_host_key_text(const ssh::UnknownHostKey& key)
{
    return jump_line(key.hop_label) + "主机：" + key.host + ":" + std::to_string(key.port) + "\n算法：" + key.key_type +
           "\nSHA-256 指纹：" + key.fingerprint + "\n\n请先确认该指纹来自可信渠道。";
}

std::string changed_host_key_text(const ssh::ChangedHostKey& key)
{
    std::string saved;
    for (const std::string& f : key.known_fingerprints) {
        if (!saved.empty())
            saved += "、";
        saved += f;
    }
    return jump_line(key.hop_label) + "主机：" + key.host + ":" + std::to_string(key.port) + "\n算法：" + key.key_type +
           "\n已保存指纹：" + saved + "\n服务器当前指纹：" + key.fingerprint +
           "\n\n连接已阻断。请核验服务器身份后手动处理：" + key.known_hosts_path.string();
}

std::string prompt_form_title(const ssh::Prompts& prompts)
{
    return is_blank(prompts.title) ? "SSH 认证" : prompts.title;
}

std::string prompt_message(const std::string& body, const std::optional<std::string>& context_line)
{
    if (!context_line)
        return body;
    if (is_blank(body))
        return *context_line;
    return *context_line + "\n\n" + body;
}

std::string prompt_target_text(const std::string& name, const std::string& user, const std::string& address,
                               std::uint16_t port)
{
    return "连接 " + name + "（" + user + "@" + address + ":" + std::to_string(port) + "）";
}

std::string prompt_refusal_text(const ssh::Prompts& prompts)
{
    const bool single_secret = prompts.prompts.size() == 1 && !prompts.prompts.front().echo;
    if (single_secret && prompts.prompts.front().text == "密码")
        return "密码不正确，请重新输入";
    if (single_secret && prompts.prompts.front().text == "口令")
        return "口令不正确，请重新输入";
    return "服务器未接受上次的回答，请重新输入";
}

AuthenticationPromptDialog::AuthenticationPromptDialog(const ssh::ConnectionPromptQuestion& question,
                                                       const std::optional<std::string>& context_line,
                                                       AnswerCallback answer, QWidget* parent, const PromptNotes& notes)
    : QDialog(parent), m_answer(std::move(answer))
{
    setModal(true);
    // Wrapped labels ask for little width: without a floor the window shrinks
    // until the line naming host and user breaks after the name.
    setMinimumWidth(QFontInfo(font()).pixelSize() * 24);
    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(this);
    message->setObjectName("ssh-auth-message");
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message);
    auto* buttons = new QDialogButtonBox(this);

    if (const auto* unknown = std::get_if<ssh::UnknownHostKey>(&question)) {
        m_host_key_question = true;
        setObjectName("host-key-unknown-dialog");
        setWindowTitle(QStringLiteral("首次连接此主机"));
        message->setText(QString::fromStdString(prompt_message(unknown_host_key_text(*unknown), context_line)));
        auto* cancel = add_button(buttons, "取消", "host-key-cancel", QDialogButtonBox::RejectRole);
        auto* trust = add_button(buttons, "信任并连接", "host-key-trust", QDialogButtonBox::AcceptRole);
        connect(cancel, &QPushButton::clicked, this, &AuthenticationPromptDialog::reject);
        connect(trust, &QPushButton::clicked, this, [this] {
            answer_once(ssh::AcceptHostKey{});
            accept();
        });
        layout->addWidget(buttons);
        // Focus on the safe choice: an Enter meant for the shell must not trust a key nobody read.
        cancel->setFocus();
        setFocusProxy(cancel);
        return;
    }
    if (const auto* changed = std::get_if<ssh::ChangedHostKey>(&question)) {
        m_host_key_question = true;
        setObjectName("host-key-changed-dialog");
        setWindowTitle(QStringLiteral("服务器主机密钥已变更"));
        message->setText(QString::fromStdString(prompt_message(changed_host_key_text(*changed), context_line)));
        auto* close = add_button(buttons, "关闭", "host-key-close", QDialogButtonBox::RejectRole);
        connect(close, &QPushButton::clicked, this, &AuthenticationPromptDialog::reject);
        layout->addWidget(buttons);
        close->setFocus();
        return;
    }
    const auto& prompts = std::get<ssh::Prompts>(question);
    setObjectName("ssh-auth-dialog");
    setWindowTitle(QString::fromStdString(prompt_form_title(prompts)));
    message->setText(QString::fromStdString(prompt_message(prompts.message, context_line)));
    // The title bar is the desktop's and may be missing or far away: the
    // card names the host it asks for, and says when an answer was refused.
    if (!notes.target.empty()) {
        auto* target = new QLabel(QString::fromStdString(notes.target), this);
        target->setObjectName("ssh-auth-target");
        target->setWordWrap(true);
        target->setProperty("textStyle", QStringLiteral("muted"));
        layout->insertWidget(0, target);
    }
    if (notes.after_refusal) {
        auto* refused = new QLabel(QString::fromStdString(prompt_refusal_text(prompts)), this);
        refused->setObjectName("ssh-auth-refused");
        refused->setWordWrap(true);
        refused->setProperty("textStyle", QStringLiteral("danger"));
        layout->addWidget(refused);
    }
    auto* form = new QFormLayout;
    for (const ssh::PromptField& field : prompts.prompts) {
        auto* input = new QLineEdit(this);
        input->setObjectName("ssh-auth-answer");
        input->setEchoMode(field.echo ? QLineEdit::Normal : QLineEdit::Password);
        form->addRow(QString::fromStdString(field.text), input);
        m_inputs.push_back(input);
    }
    layout->addLayout(form);
    auto* cancel = add_button(buttons, "取消", "ssh-auth-cancel", QDialogButtonBox::RejectRole);
    auto* submit_button = add_button(buttons, "继续", "ssh-auth-submit", QDialogButtonBox::AcceptRole);
    submit_button->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &AuthenticationPromptDialog::reject);
    connect(submit_button, &QPushButton::clicked, this, &AuthenticationPromptDialog::submit);
    layout->addWidget(buttons);
    if (!m_inputs.empty())
        m_inputs.front()->setFocus();
}

AuthenticationPromptDialog::~AuthenticationPromptDialog()
{
    // A dialog torn down without an answer still settles its prompt.
    answer_once(ssh::Cancelled{});
}

void AuthenticationPromptDialog::answer_once(ssh::PromptAnswer answer)
{
    if (m_answered)
        return; // a second way out changes nothing; `answer` is wiped here
    m_answered = true;
    if (m_answer)
        m_answer(std::move(answer));
}

void AuthenticationPromptDialog::reject()
{
    answer_once(ssh::Cancelled{});
    QDialog::reject();
}

void AuthenticationPromptDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_host_key_question)
        return;
    // The button box makes its accept button the default when shown: undo that.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setDefault(false);
}

void AuthenticationPromptDialog::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && m_host_key_question) {
        event->accept(); // only a click or Space on a button decides about a host key
        return;
    }
    if (enter) {
        submit();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AuthenticationPromptDialog::submit()
{
    ssh::Responses responses;
    for (QLineEdit* input : m_inputs) {
        QByteArray bytes = input->text().toUtf8();
        responses.texts.emplace_back(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        bytes.fill('\0');
        // setText empties the input and its undo history, so nothing can bring the secret back.
        input->setText(QString());
    }
    answer_once(std::move(responses));
    accept();
}

} // namespace quorvex::workspace
