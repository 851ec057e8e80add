#pragma once

// The control handle of one worker's transfers and the helper every
// transfer step (and every connection attempt of the worker) runs through:
// cancellable() returns the step's own result, or Cancelled ("传输已停止，
// 进度已保留") when the worker's cancel signal is raised before or while
// the step runs; a cancelled step is dropped unfinished (a request already
// sent stays unanswered). The cancel signal can go back to false for the
// next job; a change back to false keeps a step waiting.
// Worker thread only. Heavy header (runtime): include it in .cpp files.

#include "core/channel.h"
#include "core/runtime.h"
#include "sftp/errors.h"
#include "sftp/messages.h"

#include <asio/experimental/awaitable_operators.hpp>

namespace quorvex::sftp {

struct TransferControl {
    Sender<SftpEvent> events;               // questions and progress go out here
    Watch<bool> cancel;                     // true = stop; closed when the worker ends
    Receiver<command::Answer> answers;      // the router puts the user's answers here

    bool is_cancelled() const { return cancel.get().value; }
};

// Completes once `signal` holds true, or once it is closed; also, without
// throwing, when the race it is part of stops it.
Task<void> wait_until_true(Watch<bool> signal);

template <typename T> Task<SftpResult<T>> cancellable(Watch<bool> cancel, Task<SftpResult<T>> step)
{
    using namespace asio::experimental::awaitable_operators;
    if (cancel.get().value)
        co_return fail_connect(cancelled());
    auto outcome = co_await (std::move(step) || wait_until_true(cancel));
    if (outcome.index() == 1)
        co_return fail_connect(cancelled());
    co_return std::move(std::get<0>(outcome));
}

template <typename T> Task<SftpResult<T>> cancellable(const TransferControl& control, Task<SftpResult<T>> step)
{
    return cancellable(control.cancel, std::move(step));
}

// Cancelled when the cancel signal holds true now; nothing is waited for.
SftpResult<void> check_cancelled(const TransferControl& control);

// The user's answer to a transfer question: a choice of sftp::question and
// whether it holds for the rest of the job.
struct QuestionAnswer {
    std::uint8_t choice = 0;
    bool apply_to_all = false;
};

// The next id of the process-wide question counter (1 first), shared by
// every worker, so that no two open questions of the program share an id.
std::uint64_t next_question_id();
// How many questions the program has asked so far: what was looked at
// before a question may have changed by the answer.
std::uint64_t questions_asked();

// Sends event::Question (a new id, the texts, `kind`) and waits for the
// answer with that id; answers to earlier questions are dropped. Cancelled
// when the cancel signal holds true before or while it waits, and for the
// choice "cancel" (2); an error when either channel is closed.
Task<SftpResult<QuestionAnswer>> ask_question(TransferControl& control, std::string title, std::string message,
                                              std::uint8_t kind);

} // namespace quorvex::sftp
