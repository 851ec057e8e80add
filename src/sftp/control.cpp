#include "sftp/control.h"

#include <atomic>

namespace quorvex::sftp {

namespace {

// The answer that stops the transfer, whatever the question.
constexpr std::uint8_t kCancelChoice = 2;

std::atomic<std::uint64_t> g_question_counter{0};

} // namespace

SftpResult<void> check_cancelled(const TransferControl& control)
{
    if (control.is_cancelled())
        return fail_connect(cancelled());
    return {};
}

std::uint64_t next_question_id()
{
    return g_question_counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t questions_asked()
{
    return g_question_counter.load(std::memory_order_relaxed);
}

Task<SftpResult<QuestionAnswer>> ask_question(TransferControl& control, std::string title, std::string message,
                                              std::uint8_t kind)
{
    using namespace asio::experimental::awaitable_operators;
    if (control.is_cancelled())
        co_return fail_connect(cancelled());
    event::Question question{next_question_id(), std::move(title), std::move(message), kind};
    const std::uint64_t id = question.id;
    if (!control.events.send(std::move(question)))
        co_return fail_connect(ConnectError::message("sending into a closed channel"));
    for (;;) {
        if (control.is_cancelled())
            co_return fail_connect(cancelled());
        auto outcome = co_await (async_recv(control.answers) || wait_until_true(control.cancel));
        if (outcome.index() == 1)
            co_return fail_connect(cancelled());
        auto& answer = std::get<0>(outcome);
        if (!answer)
            co_return fail_connect(ConnectError::message("receiving from an empty and closed channel"));
        if (answer->question != id)
            continue; // the answer to a question that is no longer asked
        if (answer->choice == kCancelChoice)
            co_return fail_connect(cancelled());
        co_return QuestionAnswer{answer->choice, answer->apply_to_all};
    }
}

Task<void> wait_until_true(Watch<bool> signal)
{
    for (;;) {
        const auto current = signal.get();
        if (current.value)
            co_return;
        // This side loses the race on every step that ends normally: the
        // quiet wait ends without an exception when the step wins.
        auto changed = co_await async_wait_changed_or_stopped(signal, current.version);
        if (!changed)
            co_return; // closed (nobody can lower it again), or the race is over
    }
}

} // namespace quorvex::sftp
