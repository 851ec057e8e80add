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

// Completes once `signal` holds true, or once it is closed.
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

} // namespace quorvex::sftp
