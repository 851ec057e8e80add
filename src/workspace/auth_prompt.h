#pragma once

// The dialogs of the connection prompt queue: the first-connection host-key
// dialog, the changed-host-key notice, and the form that collects typed
// responses (passwords, passphrases, keyboard-interactive). Each answers
// exactly once through its callback: Accept, Responses, or Cancel for every
// way of leaving it without confirming. Main thread only.

#include "ssh/prompt.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;

namespace quorvex::workspace {

std::string unknown_host_key_text(const ssh::UnknownHostKey& key);
std::string changed_host_key_text(const ssh::ChangedHostKey& key);
// The question's name, or "SSH 认证" when it is blank.
std::string prompt_form_title(const ssh::Prompts& prompts);
// "context\n\nbody", the context alone for a blank body, or the body.
std::string prompt_message(const std::string& body, const std::optional<std::string>& context_line);

// What a typed-responses dialog says beyond the question's own texts.
struct PromptNotes {
    // The host the question is for, as "连接 web-01（root@10.0.0.5:22）"; empty: not shown.
    std::string target;
    // The same question came back right after it was answered: the server
    // refused that answer.
    bool after_refusal = false;
};
// "连接 name（user@address:port）".
std::string prompt_target_text(const std::string& name, const std::string& user, const std::string& address,
                               std::uint16_t port);
// The line shown when a question comes back after its answer was refused.
std::string prompt_refusal_text(const ssh::Prompts& prompts);

class AuthenticationPromptDialog : public QDialog
{
    Q_OBJECT
public:
    using AnswerCallback = std::function<void(ssh::PromptAnswer)>;

    AuthenticationPromptDialog(const ssh::ConnectionPromptQuestion& question,
                               const std::optional<std::string>& context_line, AnswerCallback answer,
                               QWidget* parent = nullptr, const PromptNotes& notes = {});
    ~AuthenticationPromptDialog() override;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void answer_once(ssh::PromptAnswer answer);
    void submit();

    AnswerCallback m_answer;
    std::vector<QLineEdit*> m_inputs;
    bool m_host_key_question = false;
    bool m_answered = false;
};

} // namespace quorvex::workspace
