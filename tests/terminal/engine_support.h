#pragma once

// Helpers for engine tests: a transport that relays events the test feeds
// and hands back every message the engine sends, and waits with deadlines.

#include "core/thread_name.h"
#include "terminal/engine.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace quorvex::terminal::testing_support {

inline constexpr auto kDeadline = std::chrono::seconds(15);

// Relays the test's feed to the engine and the engine's messages to the
// test; returns `result` when the feed ends or Close arrives.
class ScriptedTransport final : public TerminalTransport
{
public:
    ScriptedTransport(Receiver<TransportEvent> feed, Sender<TransportMessage> seen, Result<void> result = {})
        : m_feed(std::move(feed)), m_seen(std::move(seen)), m_result(std::move(result))
    {
    }

    Result<void> run(const TerminalSize&, Receiver<TransportMessage> messages, Sender<TransportEvent> events) override
    {
        for (;;) {
            for (;;) {
                auto e = m_feed.try_recv();
                if (e) {
                    (void)events.send(std::move(*e));
                    continue;
                }
                if (e.error() == RecvError::Ended)
                    return m_result;
                break;
            }
            auto m = messages.recv_for(std::chrono::milliseconds(1));
            if (m) {
                const bool close = std::holds_alternative<message::Close>(*m);
                (void)m_seen.send(std::move(*m));
                if (close)
                    return m_result;
            } else if (m.error() == RecvError::Ended) {
                return m_result;
            }
        }
    }

private:
    Receiver<TransportEvent> m_feed;
    Sender<TransportMessage> m_seen;
    Result<void> m_result;
};

// A target whose first transport is scripted by the test; later ones end at once.
class ScriptedTarget final : public TerminalTarget
{
public:
    ScriptedTarget()
    {
        auto [feed_tx, feed_rx] = make_channel<TransportEvent>();
        auto [seen_tx, seen_rx] = make_channel<TransportMessage>();
        feed = std::move(feed_tx);
        seen = std::move(seen_rx);
        m_first.emplace(std::move(feed_rx), std::move(seen_tx));
    }

    std::unique_ptr<TerminalTransport> into_transport() const override
    {
        if (m_first) {
            auto t = std::make_unique<ScriptedTransport>(std::move(m_first->first), std::move(m_first->second));
            m_first.reset();
            return t;
        }
        auto [tx, rx] = make_channel<TransportEvent>();
        auto [stx, srx] = make_channel<TransportMessage>();
        tx.reset();
        return std::make_unique<ScriptedTransport>(std::move(rx), std::move(stx));
    }

    Sender<TransportEvent> feed;
    mutable Receiver<TransportMessage> seen;

private:
    mutable std::optional<std::pair<Receiver<TransportEvent>, Sender<TransportMessage>>> m_first;
};

// Pumps the engine until `done` holds or the deadline passes.
inline bool pump_until(TerminalEngine& engine, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        engine.pump_events();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    engine.pump_events();
    return done();
}

// Waits until no engine thread is left. Tests end with it: the engine's
// threads are detached and must not outlive the process's static objects.
inline bool wait_for_engine_threads_to_end()
{
    auto gone = [] {
        return count_threads_named("quorvex-pty-reader") == 0 &&
               count_threads_named("quorvex-terminal-transport") == 0 &&
               count_threads_named("quorvex-terminal-parser") == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!gone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return gone();
}

inline std::string screen_text(const TerminalSnapshot& snap)
{
    std::string out;
    for (std::size_t r = 0; r < snap.lines; ++r) {
        std::string line;
        for (std::size_t c = 0; c < snap.columns; ++c)
            line += snap.at(r, c).text;
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
    return out;
}

} // namespace quorvex::terminal::testing_support
