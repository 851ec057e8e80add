#pragma once

// One connection attempt's meeting point with its caller: the prompt callback
// that hands questions towards the user, the caller's cancel signal, the
// "a question is open" flag the deadlines watch, and the table of questions
// waiting for an answer. Shared (by shared_ptr) between the caller and every
// hop of the connection. answer() and drop_questions() may be called from any
// thread; the rest runs on the connection's thread.

#include "core/channel.h"
#include "core/prompt.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvex::ssh {

class ClientHandler {
public:
    // Hands a question towards the user; false when nobody is there to take it.
    using PromptCallback = std::function<bool(const PromptRequest&)>;

    ClientHandler(PromptCallback prompt, CancelToken cancel);
    static std::shared_ptr<ClientHandler> create(PromptCallback prompt, CancelToken cancel);
    ~ClientHandler();

    // Callers with nobody to ask switch questions off before connecting.
    void set_allow_prompts(bool allow) { m_allow_prompts = allow; }
    bool allow_prompts() const { return m_allow_prompts; }

    // Delivers the answer to the question waiting under `id`; an answer for an
    // id that no longer waits is dropped (and its texts wiped).
    void answer(std::uint64_t id, PromptAnswer answer);
    void deliver_answer(std::uint64_t id, PromptAnswer a) { answer(id, std::move(a)); }
    // Releases every waiting question without an answer ("认证请求已取消").
    void drop_questions();

    // For the connection layer.
    bool prompt(const PromptRequest& request) const { return m_prompt && m_prompt(request); }
    const CancelToken& cancel() const { return m_cancel; }
    // Closed when the handler goes.
    const Watch<bool>& waiting_for_user() const { return m_waiting_for_user; }
    // The question's answer goes to its slot; a slot dropped unanswered ends its receiver.
    using AnswerSlot = OneshotSender<PromptAnswer>;
    void register_question(std::uint64_t id, AnswerSlot slot);
    void forget_question(std::uint64_t id);
    std::size_t pending_count() const;

private:
    PromptCallback m_prompt;
    CancelToken m_cancel;
    Watch<bool> m_waiting_for_user{false};
    mutable std::mutex m_mutex;
    std::unordered_map<std::uint64_t, AnswerSlot> m_pending;
    bool m_allow_prompts = true;
};

// Host-key questions get the label in their hop-label field; Prompts get
// "跳板主机「label」：message" (or "跳板主机「label」" for a blank message).
ConnectionPromptQuestion with_hop_label(ConnectionPromptQuestion question, const std::optional<std::string>& hop_label);

// Ids of all questions of the process: 1, 2, 3, ... never reused.
std::uint64_t next_prompt_id();

}  // namespace quorvex::ssh
