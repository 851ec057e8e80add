#pragma once

// Hands results from worker threads to the Qt main thread by queued
// invocation. Workers never touch widgets or stores; they post a function,
// or their channel is drained on the main thread by a MainThreadPump.

#include "core/channel.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace quorvex {

// A thread-safe handle for posting to a context object that may be
// destroyed at any time: post() runs the function on the context's thread
// (the main thread for every UI object) from the event loop; once the
// context is destroyed, posts are dropped and return false. Make it on the
// context's thread; copies share it.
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

// A worker's messages on the main thread, in turns. A message that arrives
// after a quiet spell wakes the pump at once (through the channel's
// notification); a turn applies at most `batch` messages, and while
// messages keep coming the next turn follows `cadence` later, so a flood
// leaves the event loop room between turns. An idle pump costs nothing.
// `on_turn` follows each turn that applied messages, with their count;
// `on_end` runs once when the channel has ended and everything before the
// end was applied. The pump is a child of its parent and dies with it,
// which drops the receiver (the senders' send() then returns false);
// stop() makes it take nothing more. Main thread only.
struct PumpPace {
    std::size_t batch = static_cast<std::size_t>(-1);
    std::chrono::milliseconds cadence{0};
};

class PumpBase : public QObject
{
public:
    // Takes nothing more, even from a turn under way.
    void stop() { m_stopped = true; }
    // Stops and leaves the deletion to the event loop.
    void retire();

protected:
    PumpBase(PumpPace pace, std::function<void(std::size_t)> on_turn, std::function<void()> on_end, QObject* parent);

    enum class Taken { Message, Empty, Ended };
    // One message applied, or why there was none. `arm`: when empty, the
    // channel is to call wake_callback() once the next message arrives.
    virtual Taken take(bool arm) = 0;
    // Called from any thread: queues a wake-up on the main thread.
    std::function<void()> wake_callback();
    // Before the receiver goes: a worker may be about to wake us.
    void close_inbox() const { m_inbox.close(); }

private:
    void turn();
    void wake();

    MainThreadInbox m_inbox;
    PumpPace m_pace;
    std::function<void(std::size_t)> m_on_turn;
    std::function<void()> m_on_end;
    QTimer m_timer;
    bool m_stopped = false;
};

template <typename T> class MainThreadPump final : public PumpBase
{
public:
    MainThreadPump(Receiver<T> receiver, PumpPace pace, std::function<void(T)> on_message,
                   std::function<void(std::size_t)> on_turn, std::function<void()> on_end, QObject* parent)
        : PumpBase(pace, std::move(on_turn), std::move(on_end), parent), m_receiver(std::move(receiver)),
          m_on_message(std::move(on_message))
    {
    }
    ~MainThreadPump() override
    {
        close_inbox();
        m_receiver.cancel_notify();
    }

    // Stops the pump and hands its receiver back, with what is still queued,
    // for an owner that takes the rest itself (a blocking wait while it
    // shuts down). Nothing reaches the callbacks any more.
    Receiver<T> take_receiver()
    {
        stop();
        close_inbox();
        m_receiver.cancel_notify();
        return std::move(m_receiver);
    }

private:
    Taken take(bool arm) override
    {
        Received<T> message = arm ? m_receiver.try_recv_or_notify(wake_callback()) : m_receiver.try_recv();
        if (!message)
            return message.error() == RecvError::Ended ? Taken::Ended : Taken::Empty;
        m_on_message(std::move(*message));
        return Taken::Message;
    }

    Receiver<T> m_receiver;
    std::function<void(T)> m_on_message;
};

} // namespace quorvex
