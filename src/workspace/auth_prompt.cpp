/*
 * Turns a connection question into display texts and opens the dialog card that asks it. The text
 * functions work on plain strings; open_prompt_card calls them, picks one of three layouts by the
 * alternative the question holds, and connects the dialog's exits to a PromptCard. That card keeps
 * the answer callback, and its answer_once gives the callback up on first use, so later exits find
 * nothing to call. Typed answers stay in the input fields until submit collects them in field
 * order and empties the fields.
 */
#include "workspace/auth_prompt.h"

#include "core/text.h"
#include "shared/host_key_message.h"
#include "ui/dialog_layer.h"
#include "ui/text.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <vector>

namespace quorvex::workspace {

namespace {

// The line brings its own newline, so callers put it in front without a test; without a hop the
// text simply starts at the host line.
std::string jump_line(const std::optional<std::string>& hop)
{
    return hop ? ModelText::tr("跳板主机：%1\n", {*hop}) : std::string();
}

// An empty text counts as blank too. The lambda takes unsigned char because isspace is undefined
// for negative values, which UTF-8 bytes can become as plain char.
bool is_blank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

} // namespace

std::string unknown_host_key_text(const ssh::UnknownHostKey& key)
{
    return jump_line(key.hop_label) +
           ModelText::tr("主机：%1:%2\n算法：%3\nSHA-256 指纹：%4\n\n请先确认该指纹来自可信渠道。",
                         {key.host, std::to_string(key.port), key.key_type, key.fingerprint});
}

std::string changed_host_key_text(const ssh::ChangedHostKey& key)
{
    std::string saved;
    // Joins the saved fingerprints, with the separator going in front of a later one: A and B
    // become "A、B".
    for (const std::string& f : key.known_fingerprints) {
        if (!saved.empty())
            saved += ModelText::tr("、");
        saved += f;
    }
    return jump_line(key.hop_label) +
           ModelText::tr("主机：%1:%2\n算法：%3\n已保存指纹：%4\n服务器当前指纹：%5\n\n连接已阻断。请核验服务器身份后手动处理：%6",
                         {key.host, std::to_string(key.port), key.key_type, saved, key.fingerprint,
                          key.known_hosts_path.string()});
}

std::string prompt_form_title(const ssh::Prompts& prompts)
{
    // A title of nothing but white space would leave the dialog without a visible heading, so it
    // gets the default as well.
    return is_blank(prompts.title) ? ModelText::tr("SSH 认证") : prompts.title;
}

std::string forward_context_line(const std::string& forward_name, const std::string& host_name)
{
    return ModelText::tr("端口转发“%1”正在通过 %2 连接。", {forward_name, host_name});
}

// A blank body without a context line is returned as it is, so the caller still has to test the
// result before showing it.
std::string prompt_message(const std::string& body, const std::optional<std::string>& context_line)
{
    if (!context_line)
        return body;
    if (is_blank(body))
        return *context_line;
    return *context_line + "\n\n" + body;
}

// Splits at the last line break that has label text after it. "Expired.\r\nNew password: " gives
// the text "Expired." and the label "New password: ".
PromptFieldText split_prompt_field(const std::string& prompt)
{
    // Skips trailing breaks, so "Password:\n" is not split into a text and an empty label; the
    // label keeps its break. A prompt that is empty or all breaks comes back whole as the label.
    const std::size_t end = prompt.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return {{}, prompt};
    const std::size_t line = prompt.rfind('\n', end);
    if (line == std::string::npos)
        return {{}, prompt};
    // Walks back over the whole run of breaks before the label. With nothing but breaks there, as
    // in "\nPassword: ", the text is empty.
    const std::size_t text_end = prompt.find_last_not_of("\r\n", line);
    return {text_end == std::string::npos ? std::string() : prompt.substr(0, text_end + 1), prompt.substr(line + 1)};
}

// Takes just the text part of each prompt; the label part goes beside its input in
// open_prompt_card. The message "Hi" with the texts "A" and "B" gives "Hi\nA\nB".
std::string prompt_body(const ssh::Prompts& prompts)
{
    std::string body = prompts.message;
    for (const ssh::PromptField& field : prompts.prompts) {
        const std::string text = split_prompt_field(field.text).text;
        if (is_blank(text))
            continue;
        // No newline goes in while the body is still blank, so the first text does not start below
        // an empty line.
        if (!is_blank(body))
            body += '\n';
        body += text;
    }
    return body;
}

std::string prompt_target_text(const std::string& name, const std::string& user, const std::string& address,
                               std::uint16_t port)
{
    return ModelText::tr("连接 %1（%2@%3:%4）", {name, user, address, std::to_string(port)});
}

std::string prompt_refusal_text(const ssh::Prompts& prompts)
{
    // The size test comes first because front() needs a non-empty list. The comparisons below are
    // with the whole field text, so a prompt with anything added around the word gets the general
    // line.
    const bool single_secret = prompts.prompts.size() == 1 && !prompts.prompts.front().echo;
    if (single_secret && prompts.prompts.front().text == ModelText::tr("密码"))
        return ModelText::tr("密码不正确，请重新输入");
    if (single_secret && prompts.prompts.front().text == ModelText::tr("口令"))
        return ModelText::tr("口令不正确，请重新输入");
    return ModelText::tr("服务器未接受上次的回答，请重新输入");
}

namespace {

// The card's content. It holds the answer until one way out takes it; a
// card destroyed unanswered (its window closing, say) still answers Cancel.
class PromptCard final : public QWidget
{
public:
    explicit PromptCard(PromptAnswerCallback answer) : m_answer(std::move(answer))
    {
        setObjectName(QStringLiteral("ssh-auth-content"));
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(12);
    }
    // Runs while the QWidget part and the inputs still exist. After an earlier answer it does
    // nothing.
    ~PromptCard() override { answer_once(ssh::Cancelled{}); }

    QVBoxLayout* column() const { return m_column; }
    // The order of these calls is the order of the texts in the responses. The list does not own
    // the inputs; the widget tree does.
    void add_input(QLineEdit* input) { m_inputs.push_back(input); }

    void answer_once(ssh::PromptAnswer answer)
    {
        if (!m_answer)
            return; // a second way out changes nothing; `answer` is wiped here
        // The callback leaves the member before it runs, so a call that leads back here finds none
        // and returns. The explicit null is needed because a moved-from std::function has no
        // defined state. The local copy also outlives the card, should the callback destroy it.
        PromptAnswerCallback callback = std::move(m_answer);
        m_answer = nullptr;
        callback(std::move(answer));
    }

    // Gives one text per input, empty ones included, so the count matches the prompts.
    void submit()
    {
        ssh::Responses responses;
        for (QLineEdit* input : m_inputs) {
            // A named buffer, because the view points into it and it can be overwritten
            // afterwards. The response must be built before fill, which zeroes the very bytes the
            // view shows.
            QByteArray bytes = input->text().toUtf8();
            responses.texts.emplace_back(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            bytes.fill('\0');
            // setText empties the input and its undo history, so nothing can bring the secret back.
            input->setText(QString());
        }
        answer_once(std::move(responses));
    }

private:
    // Empty once the question has been answered; answer_once relies on that.
    PromptAnswerCallback m_answer;
    QVBoxLayout* m_column = nullptr;
    std::vector<QLineEdit*> m_inputs;
};

// The host-key text, its fingerprints on lines of their own; the card is as
// wide as they need.
void add_host_key_text(PromptCard* card, ui::DialogSpec& options, const std::string& text,
                       const std::vector<std::string>& fingerprints)
{
    QStringList shown;
    for (const std::string& f : fingerprints)
        shown << QString::fromStdString(f);
    auto* message = new shared::HostKeyMessage(QString::fromStdString(text), shown, card);
    message->setObjectName(QStringLiteral("ssh-auth-message"));
    card->column()->addWidget(message);
    // Measured from the finished message, and set before the caller moves the options into
    // open_dialog.
    options.width = shared::host_key_card_width(*message);
}

// The column must already have a layout, since the label is added through column->layout().
QLabel* add_text(QWidget* column, const QString& text, const char* id, const char* style = nullptr)
{
    auto* label = new QLabel(text, column);
    label->setObjectName(QString::fromLatin1(id));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (style)
        label->setProperty("textStyle", QString::fromLatin1(style));
    column->layout()->addWidget(label);
    return label;
}

// Every way out of the card settles the prompt: the handlers answer and let
// the card close.
void answer_with(ui::DialogSpec& options, PromptCard* card, std::function<void(PromptCard&)> confirm)
{
    // The handlers are stored with the dialog and could run after the card is gone; then they just
    // let the dialog close.
    QPointer<PromptCard> guarded(card);
    options.on_confirm = [guarded, confirm = std::move(confirm)] {
        if (guarded)
            confirm(*guarded);
        return true;
    };
    options.on_cancel = [guarded] {
        if (guarded)
            guarded->answer_once(ssh::Cancelled{});
        return true;
    };
    // Closing counts as cancelling, so it shares the handler.
    options.on_close = options.on_cancel;
}

} // namespace

ui::Dialog* open_prompt_card(QWidget* anywhere, const ssh::ConnectionPromptQuestion& question,
                             const std::optional<std::string>& context_line, PromptAnswerCallback answer,
                             const PromptNotes& notes)
{
    // Checked before the card exists, while the callback is still here to be called.
    if (!ui::dialog_layer(anywhere)) {
        answer(ssh::Cancelled{});
        return nullptr;
    }
    // From here on the card holds the callback, and `answer` is spent.
    auto* card = new PromptCard(std::move(answer));
    ui::DialogSpec options;
    options.content = card;

    if (const auto* unknown = std::get_if<ssh::UnknownHostKey>(&question)) {
        options.id = QStringLiteral("host-key-unknown-dialog");
        options.title = Quorvex::tr("首次连接此主机");
        add_host_key_text(card, options, prompt_message(unknown_host_key_text(*unknown), context_line),
                          {unknown->fingerprint});
        options.confirm_label = Quorvex::tr("信任并连接");
        options.confirm_id = QStringLiteral("host-key-trust");
        options.cancel_label = Quorvex::tr("取消");
        options.cancel_id = QStringLiteral("host-key-cancel");
        answer_with(options, card, [](PromptCard& c) { c.answer_once(ssh::AcceptHostKey{}); });
        ui::Dialog* dialog = ui::open_dialog(anywhere, std::move(options));
        // Focus on the safe choice: an Enter meant for the shell must not trust a key nobody read.
        dialog->cancel_button()->setFocus(Qt::OtherFocusReason);
        return dialog;
    }
    if (const auto* changed = std::get_if<ssh::ChangedHostKey>(&question)) {
        options.id = QStringLiteral("host-key-changed-dialog");
        options.title = Quorvex::tr("服务器主机密钥已变更");
        // The same order as in the text: the saved fingerprints first, then the server's current
        // one.
        std::vector<std::string> fingerprints = changed->known_fingerprints;
        fingerprints.push_back(changed->fingerprint);
        add_host_key_text(card, options, prompt_message(changed_host_key_text(*changed), context_line), fingerprints);
        // One way out, and nothing here can trust the key.
        options.show_cancel = false;
        options.confirm_label = Quorvex::tr("关闭");
        options.confirm_id = QStringLiteral("host-key-close");
        options.confirm_style = ui::ButtonStyle::Danger;
        // Even the confirm button answers Cancelled here, so no exit of this card can accept the
        // key.
        answer_with(options, card, [](PromptCard& c) { c.answer_once(ssh::Cancelled{}); });
        return ui::open_dialog(anywhere, std::move(options));
    }

    // Both host-key cases have returned above; std::get would throw if the question held something
    // else.
    const auto& prompts = std::get<ssh::Prompts>(question);
    options.id = QStringLiteral("ssh-auth-dialog");
    options.title = QString::fromStdString(prompt_form_title(prompts));
    // The texts scroll when a server sends many lines (a password change
    // explained at length); the answer fields below them stay in view.
    auto* texts = new QWidget;
    texts->setObjectName(QStringLiteral("ssh-auth-texts"));
    auto* text_column = new QVBoxLayout(texts);
    text_column->setContentsMargins(0, 0, 0, 0);
    text_column->setSpacing(12);
    // A title alone does not say which of several connections asks: the
    // card names the host, and says when an answer was refused.
    if (!notes.target.empty())
        add_text(texts, QString::fromStdString(notes.target), "ssh-auth-target", "muted");
    const std::string message = prompt_message(prompt_body(prompts), context_line);
    if (!is_blank(message))
        add_text(texts, QString::fromStdString(message), "ssh-auth-message");
    if (notes.after_refusal)
        add_text(texts, QString::fromStdString(prompt_refusal_text(prompts)), "ssh-auth-refused", "danger");
    // Replaces the content set above, because in this form the card is pinned instead. An empty
    // holder has no parent to delete it, so it is deleted here.
    if (text_column->count() > 0) {
        options.content = texts;
    } else {
        options.content = nullptr;
        delete texts;
    }
    options.pinned = card;
    auto* form = new QFormLayout;
    for (const ssh::PromptField& field : prompts.prompts) {
        auto* input = new QLineEdit(card);
        input->setObjectName(QStringLiteral("ssh-auth-answer"));
        input->setEchoMode(field.echo ? QLineEdit::Normal : QLineEdit::Password);
        // Just the label part; the text before it already stands in the message above.
        form->addRow(QString::fromStdString(split_prompt_field(field.text).label), input);
        card->add_input(input);
    }
    card->column()->addLayout(form);
    options.confirm_label = Quorvex::tr("继续");
    options.confirm_id = QStringLiteral("ssh-auth-submit");
    options.cancel_label = Quorvex::tr("取消");
    options.cancel_id = QStringLiteral("ssh-auth-cancel");
    answer_with(options, card, [](PromptCard& c) { c.submit(); });
    // Opened before the connections below, which need the dialog both to confirm and as the
    // context that ends them with it.
    ui::Dialog* dialog = ui::open_dialog(anywhere, std::move(options));
    // Enter in any answer field submits, as "继续" does.
    for (QLineEdit* input : card->findChildren<QLineEdit*>(QStringLiteral("ssh-auth-answer")))
        QObject::connect(input, &QLineEdit::returnPressed, dialog, [dialog] { dialog->confirm(); });
    return dialog;
}

} // namespace quorvex::workspace
