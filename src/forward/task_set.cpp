/*
 * Runs a group of coroutines that can be aborted together, counts them and queues the texts they
 * end with. The tasks share one State with the set through a shared_ptr, so completions may still
 * arrive after the set is gone. Its two timers serve as signals: they are set never to expire, and
 * cancelling one wakes its waiters. State has no lock, so calls and completions must not run at
 * the same time.
 */
#include "forward/engine_internal.h"

#include <asio/experimental/as_tuple.hpp>

namespace quorvex::forward {

namespace {
// A cancelled wait comes back as an error value instead of an exception.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
}  // namespace

struct TaskSet::State {
    explicit State(const asio::any_io_executor& executor)
        : aborted(executor, asio::steady_timer::time_point::max()), changed(executor, asio::steady_timer::time_point::max())
    {
    }
    std::size_t running = 0;
    bool abort_requested = false;
    std::deque<std::string> texts;
    asio::steady_timer aborted;  // every task waits on it beside its work
    asio::steady_timer changed;  // the owner's one waiter
};

Task<void> wait_forever()
{
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
}

TaskSet::TaskSet(const asio::any_io_executor& executor)
    : m_executor(executor), m_state(std::make_shared<State>(executor))
{
}

TaskSet::~TaskSet()
{
    abort_all();
}

void TaskSet::spawn(Task<TaskText> task)
{
    using namespace asio::experimental::awaitable_operators;
    auto state = m_state;
    // Counted before the task starts, so wait_all_ended cannot miss one that is only queued.
    ++state->running;
    // State and work are parameters, not captures: the coroutine's frame keeps parameters, while
    // captures would die with the lambda when spawn returns.
    auto guarded = [](std::shared_ptr<State> s, Task<TaskText> work) -> Task<TaskText> {
        if (s->abort_requested)
            co_return std::nullopt;
        auto abort = [](std::shared_ptr<State> s) -> Task<void> {
            // Cancelling a timer reaches only waits already pending; the flag covers an abort that
            // came earlier.
            if (s->abort_requested)
                co_return;
            (void)co_await s->aborted.async_wait(kNoThrow);
        };
        auto outcome = co_await (std::move(work) || abort(s));
        // Index 0 means the work finished first; otherwise the abort won and the work's result is
        // dropped.
        if (outcome.index() == 0)
            co_return std::move(std::get<0>(outcome));
        co_return std::nullopt;
    };
    asio::co_spawn(m_executor, guarded(state, std::move(task)), [state](std::exception_ptr error, TaskText text) {
        --state->running;
        if (!error && text)
            state->texts.push_back(std::move(*text));
        // Comes last, so the woken owner finds the count and the texts already updated.
        state->changed.cancel();
    });
}

std::size_t TaskSet::size() const
{
    return m_state->running;
}

std::optional<std::string> TaskSet::try_next_text()
{
    if (m_state->texts.empty())
        return std::nullopt;
    std::string text = std::move(m_state->texts.front());
    m_state->texts.pop_front();
    return text;
}

Task<std::string> TaskSet::next_text()
{
    // Its own reference keeps the state alive while this coroutine is suspended.
    auto state = m_state;
    for (;;) {
        if (!state->texts.empty()) {
            std::string text = std::move(state->texts.front());
            state->texts.pop_front();
            co_return text;
        }
        // Setting the expiry also cancels pending waits, so next_text and wait_all_ended must not
        // wait at the same time.
        state->changed.expires_at(asio::steady_timer::time_point::max());
        co_await wait_woken(state->changed); // a lost race takes nothing it cannot hand on
    }
}

void TaskSet::abort_all()
{
    m_state->abort_requested = true;
    m_state->aborted.cancel();
}

Task<void> TaskSet::wait_all_ended()
{
    auto state = m_state;
    while (state->running > 0) {
        state->changed.expires_at(asio::steady_timer::time_point::max());
        co_await wait_woken(state->changed); // a lost race takes nothing it cannot hand on
    }
}

}  // namespace quorvex::forward
