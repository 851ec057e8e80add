#pragma once

// The cards of the connection prompt queue, on the window's dialog layer:
// the first-connection host-key card, the changed-host-key notice, and the
// form that collects typed responses (passwords, passphrases,
// keyboard-interactive). Each answers exactly once through its callback:
// Accept, Responses, or Cancel for every way of leaving it without
// confirming. Main thread only.

#include "core/prompt.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace quorvex::ui {
class Dialog;
}

namespace quorvex::workspace {

std::string unknown_host_key_text(const ssh::UnknownHostKey& key);
std::string changed_host_key_text(const ssh::ChangedHostKey& key);
// The question's name, or "SSH 认证" when it is blank.
std::string prompt_form_title(const ssh::Prompts& prompts);
// The line that says which forward asks: "端口转发“name”正在通过 host 连接。".
std::string forward_context_line(const std::string& forward_name, const std::string& host_name);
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
// OpenSSH hands PAM's messages over inside the next prompt ("Your password
// has expired…\nNew password: "): the lines before the last are text to
// read, the last one labels the answer field.
struct PromptFieldText {
    std::string text;
    std::string label;
};
PromptFieldText split_prompt_field(const std::string& prompt);
// The question's instruction followed by the texts its prompts carry.
std::string prompt_body(const ssh::Prompts& prompts);
// "连接 name（user@address:port）".
std::string prompt_target_text(const std::string& name, const std::string& user, const std::string& address,
                               std::uint16_t port);
// The line shown when a question comes back after its answer was refused.
std::string prompt_refusal_text(const ssh::Prompts& prompts);

using PromptAnswerCallback = std::function<void(ssh::PromptAnswer)>;

// Opens the question's card on the dialog layer of the window of `anywhere`
// and gives it the focus: the first answer field, or "取消" for a host key
// (an Enter meant for the shell must not trust a key nobody read). The
// callback runs exactly once: Accept, Responses, or Cancel for every other
// way the card goes away (its buttons, the close control, Escape, the card
// being closed or destroyed by others). Without a dialog layer nothing can
// ask: the callback gets Cancel at once and the result is null.
ui::Dialog* open_prompt_card(QWidget* anywhere, const ssh::ConnectionPromptQuestion& question,
                             const std::optional<std::string>& context_line, PromptAnswerCallback answer,
                             const PromptNotes& notes = {});

} // namespace quorvex::workspace
