#pragma once

// LocalFiles: the one thread on which a transfer job does its local file
// work (metadata, listings, reads ahead, in-order writes, renames), fed by a
// queue, so that a slow disk never stalls the worker's runtime and a tree of
// ten thousand small files does not start ten thousand threads. Calls run
// one after the other, in the order they were queued.
//
// run() is awaited on the worker's runtime; start() queues a call whose
// result is collected later, so that reading ahead and writing behind go on
// while the network waits. A call must own what it touches
// (descriptors by shared pointer, buffers by value): a job that is stopped
// while its call waits lets go of the result, not of the call. The thread
// ("quorvex-sftp-files") starts on first use; the destructor runs what is
// still queued and joins it.
// Heavy header (runtime): include it in .cpp files.

#include "core/channel.h"
#include "core/runtime.h"
#include "core/thread_name.h"

#include <cassert>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <type_traits>
#include <variant>

namespace quorvex::sftp {

// A call queued with LocalFiles::start(): its result, collected once.
template <typename R> class LocalCall
{
public:
    using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

    explicit LocalCall(Receiver<Slot> receiver) : m_receiver(std::move(receiver)) {}
    // A call whose result is known already.
    static LocalCall ready(Slot value)
    {
        auto [sender, receiver] = make_oneshot<Slot>();
        sender.send(std::move(value));
        return LocalCall(std::move(receiver));
    }
    LocalCall(LocalCall&&) noexcept = default;
    LocalCall& operator=(LocalCall&&) noexcept = default;

    // The result when the call has run already, without waiting; collected then.
    std::optional<Slot> try_take()
    {
        auto value = m_receiver.try_recv();
        if (!value)
            return std::nullopt;
        return std::move(*value);
    }

    Task<R> result()
    {
        auto value = co_await async_recv(m_receiver);
        assert(value && "every queued call runs, and its result is collected once");
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*value);
    }

private:
    Receiver<Slot> m_receiver;
};

class LocalFiles
{
public:
    static constexpr const char* kThreadName = "quorvex-sftp-files";

    LocalFiles() = default;
    ~LocalFiles();
    LocalFiles(const LocalFiles&) = delete;
    LocalFiles& operator=(const LocalFiles&) = delete;

    // Queues `call` on the file thread; the caller goes on and collects the
    // result later. When no thread can be started, the call runs here and now.
    template <typename F> LocalCall<std::invoke_result_t<F&>> start(F call)
    {
        using R = std::invoke_result_t<F&>;
        auto [sender, receiver] = make_oneshot<typename LocalCall<R>::Slot>();
        enqueue([call = std::move(call), sender = std::move(sender)]() mutable {
            if constexpr (std::is_void_v<R>) {
                call();
                sender.send(std::monostate{});
            } else {
                sender.send(call());
            }
        });
        return LocalCall<R>(std::move(receiver));
    }

    // Runs `call` on the file thread and gives its result.
    template <typename F> Task<std::invoke_result_t<F&>> run(F call)
    {
        auto queued = start(std::move(call));
        co_return co_await queued.result();
    }

private:
    void enqueue(std::move_only_function<void()> job);
    void serve();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::move_only_function<void()>> m_queue;
    bool m_stopping = false;
    bool m_started = false;
    NamedThread m_thread;
};

} // namespace quorvex::sftp
