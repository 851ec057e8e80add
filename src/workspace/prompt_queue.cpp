/*
 * Shows connection questions one at a time, whichever connection they come from. Each request is
 * queued along with a timer that polls until no question is active and no other dialog is open;
 * then the first request whose requester still exists is shown. The active question is known by
 * requester and prompt id, and answers that match neither or only one are ignored. Dialogs and
 * delivery are left to the hooks.
 */
#include "workspace/prompt_queue.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace quorvex::workspace {

PromptQueue::PromptQueue(PromptHooks& hooks, QObject* parent) : QObject(parent), m_hooks(hooks) {}

void PromptQueue::watch_authentication_prompts(PromptRequester requester, std::int64_t host_id,
                                               ssh::PromptRequest request)
{
    m_queue.push_back(AuthenticationPrompt{std::move(requester), host_id, std::move(request)});
    schedule_waiter();
}

// Each queued request starts one waiter, and a waiter renews itself while the screen is taken.
// Opening one question uses up one waiter, so those of the remaining requests keep polling;
// surplus waiters end when they find the queue empty.
void PromptQueue::schedule_waiter()
{
    // The timer's context is this queue: a queue that is gone stops its waiters.
    QTimer::singleShot(kWaitMs, this, &PromptQueue::poll_waiter);
}

void PromptQueue::poll_waiter()
{
    if (m_queue.empty())
        return;
    if (m_active || m_hooks.is_dialog_open()) {
        schedule_waiter();
        return;
    }
    open_authentication_prompt();
}

void PromptQueue::open_authentication_prompt()
{
    while (!m_queue.empty()) {
        AuthenticationPrompt prompt = std::move(m_queue.front());
        m_queue.pop_front();
        if (!m_hooks.requester_exists(prompt.requester))
            continue; // its tab or connection is gone: nobody to ask for
        m_active = ActivePrompt{prompt.requester, prompt.host_id, prompt.request.id};
        m_hooks.open_prompt_dialog(prompt);
        return;
    }
}

bool PromptQueue::answer_connection_prompt(const PromptRequester& requester, std::uint64_t prompt_id,
                                           ssh::PromptAnswer answer)
{
    if (!m_active || !(m_active->requester == requester) || m_active->prompt_id != prompt_id)
        return false; // late or duplicate: `answer` is released (wiped) here
    const ActivePrompt settled = *m_active;
    // Cleared before the hooks run, so that a close or second click arriving from within them
    // finds no active question and is not delivered twice.
    m_active.reset();
    const bool cancelled = std::holds_alternative<ssh::Cancelled>(answer);
    m_hooks.deliver_prompt_answer(requester, prompt_id, std::move(answer));
    // An SFTP tab gets its cancellation only as the delivered answer; the other requesters are
    // also reported through this hook.
    if (cancelled && !std::holds_alternative<SftpSide>(requester))
        m_hooks.prompt_cancelled(requester);
    m_hooks.record_connection(settled.host_id);
    return true;
}

void PromptQueue::accept_host_key(const PromptRequester& requester, std::uint64_t prompt_id)
{
    (void)answer_connection_prompt(requester, prompt_id, ssh::AcceptHostKey{}); // a stale click changes nothing
}

void PromptQueue::cancel_prompt(const PromptRequester& requester, std::uint64_t prompt_id)
{
    (void)answer_connection_prompt(requester, prompt_id, ssh::Cancelled{}); // a stale close changes nothing
}

// Removes the requester's waiting questions silently, but answers one that is on screen with
// Cancelled, since its connection is waiting for a reply.
void PromptQueue::drop_pending_prompts(const PromptRequester& requester)
{
    std::erase_if(m_queue, [&](const AuthenticationPrompt& p) { return p.requester == requester; });
    if (!m_active || !(m_active->requester == requester))
        return;
    const std::uint64_t prompt_id = m_active->prompt_id;
    m_active.reset();
    m_hooks.deliver_prompt_answer(requester, prompt_id, ssh::Cancelled{});
    // By identity: whatever else is on screen stays.
    m_hooks.close_prompt_dialog(prompt_id);
}

void PromptQueue::drop_host_prompts(std::int64_t host_id)
{
    // Port forwards through the same host are left out, so their questions stay.
    auto of_host_tab = [host_id](const PromptRequester& requester, std::int64_t host) {
        return host == host_id && !std::holds_alternative<PortForward>(requester);
    };
    std::erase_if(m_queue, [&](const AuthenticationPrompt& p) { return of_host_tab(p.requester, p.host_id); });
    if (m_active && of_host_tab(m_active->requester, m_active->host_id))
        drop_pending_prompts(m_active->requester);
}

void PromptQueue::drop_forward_prompts(std::int64_t forward_id, std::optional<std::uint64_t> keep)
{
    auto is_stale = [&](const PromptRequester& requester) {
        const auto* forward = std::get_if<PortForward>(&requester);
        // An empty `keep` is unequal to every generation and so drops them all. With `keep` at 5,
        // questions of generation 4 go and those of 5 stay.
        return forward && forward->forward_id == forward_id && forward->generation != keep;
    };
    std::erase_if(m_queue, [&](const AuthenticationPrompt& p) { return is_stale(p.requester); });
    if (m_active && is_stale(m_active->requester))
        drop_pending_prompts(m_active->requester);
}

} // namespace quorvex::workspace
