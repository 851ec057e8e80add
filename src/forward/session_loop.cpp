// A forward's run: listen, connect, serve, and reconnect after a loss.

#include "forward/engine_internal.h"

#include "core/text.h"

#include <deque>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

namespace quorvex::forward {

using namespace asio::experimental::awaitable_operators;

namespace {

enum class ExitReason : std::uint8_t { Stopped, Lost };

void report(const Sender<ForwardWorkerEvent>& events, ForwardWorkerEvent event)
{
    (void)events.send(std::move(event));  // the manager may be gone: the run goes on without it
}

Task<void> tick(asio::steady_timer& ticker)
{
    co_await ticker.async_wait(asio::use_awaitable);
}

// What the connected loop's event sources delivered. Each source moves its
// item here before its branch of the race completes, so an item is never
// lost when another branch wins at the same moment; the loop then handles
// everything that arrived.
struct Arrivals {
    std::deque<ssh::ForwardedChannel> channels;
    std::deque<AcceptedConnection> connections;
    std::deque<std::string> texts;
    bool session_ended = false;
    bool accepts_ended = false;
};

Task<void> take_channel(ssh::ForwardedChannelQueue& queue, Arrivals& arrivals)
{
    auto channel = co_await queue.next();
    if (channel)
        arrivals.channels.push_back(std::move(*channel));
    else
        arrivals.session_ended = true;  // the session's queue closes when the session ends
}

Task<void> take_connection(Receiver<AcceptedConnection>* queue, Arrivals& arrivals)
{
    if (!queue || arrivals.accepts_ended)
        co_await wait_forever();
    auto connection = co_await async_recv(*queue);
    if (connection)
        arrivals.connections.push_back(std::move(*connection));
    else
        arrivals.accepts_ended = true;
}

Task<void> take_text(TaskSet& tasks, Arrivals& arrivals)
{
    // A task may have ended with its text while another branch had won the
    // last race: that text waits in the set, with no task left running.
    if (auto text = tasks.try_next_text()) {
        arrivals.texts.push_back(std::move(*text));
        co_return;
    }
    if (tasks.size() == 0)
        co_await wait_forever();  // a task that starts begins the race anew
    arrivals.texts.push_back(co_await tasks.next_text());
}

// The connected loop: one session, its connections, the count reports.
Task<ExitReason> serve(const ForwardWorkerSpec& job, const CancelToken& stop, const Sender<ForwardWorkerEvent>& events,
                       ssh::UnattendedConnection& connection, Receiver<AcceptedConnection>* accepts)
{
    auto executor = co_await asio::this_coro::executor;
    const std::shared_ptr<ssh::SshSession> session = connection.connected.session;
    ssh::ForwardedChannelQueue& forwarded = *connection.forwarded_channels;
    TaskSet connections(executor);
    Arrivals arrivals;
    std::uint64_t reported = 0;
    // Failed connections can come by the hundred: the latest text goes out once per tick.
    std::optional<std::string> notice;
    asio::steady_timer ticker(executor, std::chrono::steady_clock::now());
    ExitReason reason = ExitReason::Lost;
    for (;;) {
        if (stop.is_cancelled()) {
            reason = ExitReason::Stopped;
            break;
        }
        while (!arrivals.channels.empty()) {
            ssh::ForwardedChannel channel = std::move(arrivals.channels.front());
            arrivals.channels.pop_front();
            const bool served =
                job.kind == host::ForwardKind::Remote && job.target && channel.connected_port == job.bind.port;
            if (served) {
                connections.spawn(serve_forwarded_channel(std::move(channel), session, *job.target, job.timings,
                                                          job.relay_gauge));
            } else {
                channel.refuse();
                session->note_activity();
            }
        }
        while (!arrivals.connections.empty()) {
            AcceptedConnection accepted = std::move(arrivals.connections.front());
            arrivals.connections.pop_front();
            if (job.kind == host::ForwardKind::Local && job.target)
                connections.spawn(serve_local_connection(std::move(accepted), session, *job.target, job.timings,
                                                         job.relay_gauge));
            else
                connections.spawn(serve_socks_request(std::move(accepted), session, job.timings, job.relay_gauge));
        }
        if (!arrivals.texts.empty()) {
            notice = std::move(arrivals.texts.back());
            arrivals.texts.clear();
        }
        if (arrivals.session_ended)
            break;
        // The ticker sleeps while there is nothing to count (an idle forward
        // costs no turns) and goes off at once when there is news again.
        const bool news = connections.size() != reported || notice;
        if (news && ticker.expiry() == asio::steady_timer::time_point::max())
            ticker.expires_at(std::chrono::steady_clock::now());
        if (ticker.expiry() <= std::chrono::steady_clock::now()) {
            if (connections.size() != reported) {
                reported = connections.size();
                report(events, worker_event::Connections{reported});
            }
            if (notice) {
                report(events, worker_event::Notice{std::move(*notice)});
                notice.reset();
            }
            if (connections.size() == 0 && reported == 0)
                ticker.expires_at(asio::steady_timer::time_point::max());
            else
                ticker.expires_after(job.timings.connection_report);
        }
        (void)co_await (async_wait_cancelled(stop) || take_channel(forwarded, arrivals) ||
                        take_connection(accepts, arrivals) || take_text(connections, arrivals) || tick(ticker));
    }
    connections.abort_all();
    co_await connections.wait_all_ended();
    while (auto text = connections.try_next_text())
        notice = std::move(*text);
    if (notice)
        report(events, worker_event::Notice{std::move(*notice)});
    if (reported != 0)
        report(events, worker_event::Connections{0});
    co_return reason;
}

// Connects, serves and reconnects until the run is stopped or gives up.
Task<TaskText> connect_and_serve(const ForwardWorkerSpec& job, CancelToken stop,
                                 const Sender<ForwardWorkerEvent>& events, std::shared_ptr<ssh::ClientHandler> asking,
                                 std::shared_ptr<ssh::ClientHandler> silent, std::shared_ptr<PromptFlags> flags,
                                 Receiver<AcceptedConnection>* accepts)
{
    const auto& delays = *job.reconnect_delays;
    std::size_t attempt = 0;
    report(events, worker_event::Connecting{});
    // The first connection may ask the user, and takes as long as the answers do.
    auto outcome = co_await establish_session(job, asking, std::nullopt, stop, accepts);
    if (auto* failed = std::get_if<EstablishFailed>(&outcome))
        co_return connect_failure_text(job, failed->error, *flags);  // a first connection is not retried
    for (;;) {
        if (std::holds_alternative<EstablishStopped>(outcome))
            co_return std::nullopt;
        if (auto* failed = std::get_if<EstablishFailed>(&outcome)) {
            if (failed->error && !is_retryable_error(*failed->error))
                co_return ModelText::tr("连接中断，自动重连失败：") + connect_failure_text(job, failed->error, *flags);
        } else {
            attempt = 0;
            report(events, worker_event::Running{});
            auto& connection = std::get<Established>(outcome).connection;
            const ExitReason reason = co_await serve(job, stop, events, connection, accepts);
            {
                Error late{ErrorKind::TimedOut, "", {}};
                (void)co_await with_timeout(close_session(job, connection.connected.session),
                                            job.timings.close_session, std::move(late));
            }
            outcome = EstablishStopped{};  // releases the session and its channel queue
            if (reason == ExitReason::Stopped)
                co_return std::nullopt;
        }
        if (attempt == delays.size()) {
            if (delays.empty())
                co_return std::string(ModelText::tr("与服务器的连接已中断"));
            co_return ModelText::tr("连接中断，重连 %n 次均未成功", nullptr, delays.size());
        }
        const Duration delay = delays[attempt++];
        report(events, worker_event::Reconnecting{attempt, delays.size(), delay});
        auto waited = co_await (sleep_for(delay) || async_wait_cancelled(stop) || refuse_accepted(accepts));
        if (waited.index() != 0)
            co_return std::nullopt;
        outcome = co_await establish_session(job, silent, job.timings.reconnect_connect, stop, accepts);
    }
}

}  // namespace

Task<TaskText> run_forward_session(const ForwardWorkerSpec& job, CancelToken stop,
                                   Sender<ForwardWorkerEvent> events, std::shared_ptr<ssh::ClientHandler> asking,
                                   std::shared_ptr<ssh::ClientHandler> silent, std::shared_ptr<PromptFlags> flags)
{
    // Port 0 would make the system (or the server) choose a port nobody knows.
    if (job.bind.port == 0)
        co_return std::string(ModelText::tr("监听端口应为 1–65535 的数字"));
    if (job.kind == host::ForwardKind::Remote)
        co_return co_await connect_and_serve(job, stop, events, asking, silent, flags, nullptr);

    // Local and dynamic forwards listen for the whole run, across reconnections.
    auto bound = co_await listen_step(job.bind);
    if (!bound)
        co_return std::move(bound.error());
    const std::vector<platform::UniqueSocket> listening = std::move(*bound);
    TaskSet listeners(co_await asio::this_coro::executor);
    auto [sender, accept_queue] = make_channel<AcceptedConnection>();
    for (const platform::UniqueSocket& fd : listening)
        listeners.spawn(accept_loop(fd.get(), sender));
    sender.reset();  // the queue ends once every accept task has
    TaskText result = co_await connect_and_serve(job, stop, events, asking, silent, flags, &accept_queue);
    // The accept tasks let go of their sockets before the sockets close.
    listeners.abort_all();
    co_await listeners.wait_all_ended();
    co_return result;
}

}  // namespace quorvex::forward
