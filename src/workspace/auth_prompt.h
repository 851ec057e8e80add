#pragma once

// The dialogs of the connection prompt queue: the first-connection host-key
// dialog, the changed-host-key notice, and the form that collects typed
// responses (passwords, passphrases, keyboard-interactive). Each answers
// exactly once through its callback: Accept, Responses, or Cancel for every
// way of leaving it without confirming. Main thread only.

#include "ssh/prompt.h"

#include <QDialog>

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

class AuthenticationPromptDialog : public QDialog
{
    Q_OBJECT
public:
    using AnswerCallback = std::function<void(ssh::PromptAnswer)>;

    AuthenticationPromptDialog(const ssh::ConnectionPromptQuestion& question,
                               const std::optional<std::string>& context_line, AnswerCallback answer,
                               QWidget* parent = nullptr);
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
