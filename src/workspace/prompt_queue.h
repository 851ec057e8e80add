#pragma once

// The workspace's queue of connection questions. Terminal tabs, SFTP
// explorers and forwards hand their questions in; the queue shows one
// dialog at a time, in arrival order, never over another dialog and at the
// earliest 40 ms after a question was queued, and routes each answer back
// to exactly the requester (and connection generation) that asked. The
// workspace supplies the hooks that know its tabs, explorers and dialogs.
// Main thread only.

#include "core/prompt.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <optional>
#include <variant>

namespace quorvex::workspace {

struct TerminalTab {
    std::uint64_t tab_id = 0;
    bool operator==(const TerminalTab&) const = default;
};
struct SftpSide {
    std::uint64_t explorer_id = 0;
    std::uint64_t generation = 0;
    bool operator==(const SftpSide&) const = default;
};
struct PortForward {
    std::int64_t forward_id = 0;
    std::uint64_t generation = 0;
    bool operator==(const PortForward&) const = default;
};
using PromptRequester = std::variant<TerminalTab, SftpSide, PortForward>;

struct AuthenticationPrompt {
    PromptRequester requester;
    std::int64_t host_id = 0;
    ssh::PromptRequest request;
};

struct ActivePrompt {
    PromptRequester requester;
    std::int64_t host_id = 0;
    std::uint64_t prompt_id = 0;
};

class PromptHooks
{
public:
    virtual ~PromptHooks() = default;
    // The tab is open / the explorer or forward still runs that generation.
    virtual bool requester_exists(const PromptRequester& requester) const = 0;
    // Hands the answer to the requester; an answer it cannot deliver is released (wiped).
    virtual void deliver_prompt_answer(const PromptRequester& requester, std::uint64_t prompt_id,
                                       ssh::PromptAnswer answer) = 0;
    // Whether the window's dialog layer shows any dialog.
    virtual bool is_dialog_open() const = 0;
    virtual void open_prompt_dialog(const AuthenticationPrompt& prompt) = 0;
    // Closes the dialog of that prompt (and no other).
    virtual void close_prompt_dialog(std::uint64_t prompt_id) = 0;
    // After a settled Cancel: stop the forward / end the terminal's attempt ("连接已取消").
    virtual void prompt_cancelled(const PromptRequester& requester) = 0;
    // After any settled answer: recompute the host's connection state.
    virtual void record_connection(std::int64_t host_id) = 0;
};

class PromptQueue : public QObject
{
    Q_OBJECT
public:
    explicit PromptQueue(PromptHooks& hooks, QObject* parent = nullptr);

    void watch_authentication_prompts(PromptRequester requester, std::int64_t host_id, ssh::PromptRequest request);
    // False (and the answer wiped) when it does not match the active prompt.
    bool answer_connection_prompt(const PromptRequester& requester, std::uint64_t prompt_id, ssh::PromptAnswer answer);
    void accept_host_key(const PromptRequester& requester, std::uint64_t prompt_id);
    void cancel_prompt(const PromptRequester& requester, std::uint64_t prompt_id);
    // Forgets everything the requester asked; an open dialog of it is closed and answered Cancel.
    void drop_pending_prompts(const PromptRequester& requester);
    // Forgets the questions of a host's terminal and SFTP tabs (its forwards
    // keep theirs); the queued ones go unanswered, the one on screen is
    // closed and answered Cancel.
    void drop_host_prompts(std::int64_t host_id);
    // Forgets the questions of a forward's runs other than `keep` (all of
    // them without one); the one on screen of such a run is closed and
    // answered Cancel, which its run no longer takes.
    void drop_forward_prompts(std::int64_t forward_id, std::optional<std::uint64_t> keep);

    const std::optional<ActivePrompt>& active_prompt() const { return m_active; }
    std::size_t queued_count() const { return m_queue.size(); }

    static constexpr int kWaitMs = 40;

private:
    void schedule_waiter();
    void poll_waiter();
    void open_authentication_prompt();

    PromptHooks& m_hooks;
    std::deque<AuthenticationPrompt> m_queue;
    std::optional<ActivePrompt> m_active;
};

} // namespace quorvex::workspace
