#pragma once

// Hands results from worker threads to the Qt main thread by queued
// invocation. Workers never touch widgets or stores; they post a function,
// or their channel is drained on the main thread by deliver_on_main_thread.

#include "core/channel.h"

#include <QObject>

#include <functional>
#include <memory>
#include <utility>

namespace quorvex {

// Runs fn on context's thread (the main thread for every UI object) from the
// event loop; dropped if context is destroyed before it runs. Any thread may
// call it, but context must be alive during the call itself: when it may die
// meanwhile, post through a MainThreadInbox made from it.
void post_to_main_thread(QObject* context, std::function<void()> fn);

// A thread-safe handle for posting to a context object that may be
// destroyed at any time: once it is, posts are dropped and return false.
// Make it on the context's thread; copies share it.
class MainThreadInbox
{
public:
    explicit MainThreadInbox(QObject* context);

    bool post(std::function<void()> fn) const;
    bool is_alive() const;
    // Refuses further posts (for a context that starts its own teardown).
    void close() const;

    struct Gate;

private:
    std::shared_ptr<Gate> m_gate;
};

namespace detail {

// Owns a receiver on the main thread and drains it whenever a message or
// the end arrives. A child of the context, so it dies with it (which drops
// the receiver and makes the senders' send() return false).
template <typename T> class ReceiverPump : public QObject
{
public:
    ReceiverPump(QObject* context, Receiver<T> receiver, std::function<void(T)> on_message,
                 std::function<void()> on_end)
        : QObject(context), m_inbox(this), m_receiver(std::move(receiver)), m_on_message(std::move(on_message)),
          m_on_end(std::move(on_end))
    {
    }
    // Before the receiver goes: a sender thread may be about to post here.
    ~ReceiverPump() override { m_inbox.close(); }

    void drain()
    {
        for (;;) {
            auto message = m_receiver.try_recv_or_notify(
                [inbox = m_inbox, self = this] { inbox.post([self] { self->drain(); }); });
            if (message) {
                m_on_message(std::move(*message));
                continue;
            }
            if (message.error() == RecvError::Empty)
                return;
            if (m_on_end)
                m_on_end();
            deleteLater();
            return;
        }
    }

private:
    MainThreadInbox m_inbox;
    Receiver<T> m_receiver;
    std::function<void(T)> m_on_message;
    std::function<void()> m_on_end;
};

} // namespace detail

// Calls on_message on context's thread for every message, in order, then
// on_end once the channel has ended. Stops (dropping the receiver) when
// context is destroyed. Call it on context's thread.
template <typename T>
void deliver_on_main_thread(QObject* context, Receiver<T> receiver, std::function<void(T)> on_message,
                            std::function<void()> on_end = {})
{
    auto* pump = new detail::ReceiverPump<T>(context, std::move(receiver), std::move(on_message), std::move(on_end));
    post_to_main_thread(pump, [pump] { pump->drain(); });
}

} // namespace quorvex
