/*
 * Holds the questions that wait for a user's answer and hands each answer to its waiter. A
 * waiter's slot is stored under an id, and answer() takes it out and sends through it, so a second
 * answer for that id finds nothing. The mutex guards the table alone: slots are sent through or
 * dropped in bulk after it is released.
 */
#include "ssh/client_handler.h"

#include "core/text.h"

#include <atomic>

namespace quorvex::ssh {

namespace {

std::atomic<std::uint64_t> g_next_prompt_id{1};

// An empty string counts as blank, so an empty prompt message gets the label without a colon.
bool is_blank(const std::string& s)
{
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
            return false;
    }
    return true;
}

}  // namespace

std::uint64_t next_prompt_id()
{
    // fetch_add returns the value before the increment, so the first id is 1 and concurrent
    // callers get different ones.
    return g_next_prompt_id.fetch_add(1);
}

ConnectionPromptQuestion with_hop_label(ConnectionPromptQuestion question, const std::optional<std::string>& hop_label)
{
    if (!hop_label)
        return question;
    if (auto* u = std::get_if<UnknownHostKey>(&question)) {
        u->hop_label = hop_label;
    } else if (auto* c = std::get_if<ChangedHostKey>(&question)) {
        c->hop_label = hop_label;
    } else if (auto* p = std::get_if<Prompts>(&question)) {
        p->message = is_blank(p->message) ? ModelText::tr("跳板主机「%1」", {*hop_label})
                                          : ModelText::tr("跳板主机「%1」：%2", {*hop_label, p->message});
    }
    return question;
}

ClientHandler::ClientHandler(PromptCallback prompt, CancelToken cancel)
    : m_prompt(std::move(prompt)), m_cancel(std::move(cancel))
{
}

std::shared_ptr<ClientHandler> ClientHandler::create(PromptCallback prompt, CancelToken cancel)
{
    return std::make_shared<ClientHandler>(std::move(prompt), std::move(cancel));
}

ClientHandler::~ClientHandler()
{
    drop_questions();
    m_waiting_for_user.close();
}

void ClientHandler::answer(std::uint64_t id, PromptAnswer answer)
{
    AnswerSlot slot;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end())
            return;  // nobody waits: the answer (and its secret texts) is released here
        slot = std::move(it->second);
        m_pending.erase(it);
    }
    (void)slot.send(std::move(answer));  // a waiter gone meanwhile: released by the send
}

void ClientHandler::drop_questions()
{
    std::unordered_map<std::uint64_t, AnswerSlot> pending;
    {
        std::lock_guard lock(m_mutex);
        // The swap empties the table under the lock, while `pending` outlives the inner block, so
        // the slots are destroyed with the mutex free.
        pending.swap(m_pending);
    }
    // The slots go here, unanswered: their waiters see the end.
}

void ClientHandler::register_question(std::uint64_t id, AnswerSlot slot)
{
    std::lock_guard lock(m_mutex);
    // An id already in the table keeps its first slot.
    m_pending.emplace(id, std::move(slot));
}

void ClientHandler::forget_question(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    m_pending.erase(id);
}

std::size_t ClientHandler::pending_count() const
{
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

}  // namespace quorvex::ssh
