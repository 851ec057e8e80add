#include "ssh/transport.h"

#include "core/hex.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "core/utf8.h"
#include "core/runtime.h"
#include "ssh/channel_events.h"
#include "ssh/channel_ops.h"
#include "ssh/latency.h"
#include "ssh/probe.h"

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <climits>

namespace quorvex::ssh {

namespace {

using namespace asio::experimental::awaitable_operators;
using terminal::TerminalSize;
using terminal::TransportEvent;
using terminal::TransportMessage;
namespace message = terminal::message;
namespace transport_event = terminal::transport_event;

constexpr std::chrono::seconds kLatencyPeriod{5};
constexpr std::chrono::seconds kClosingLimit{2};
constexpr std::chrono::milliseconds kBridgePoll{20};
constexpr std::uint32_t kNoAnswer = 4294967295u;

int clamp_int(std::size_t value)
{
    return value > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// Carries the engine's messages (read by blocking) into the session's
// command channel (awaited by the router) until the stop flag is set, the
// engine's side is gone or the router has ended.
void forward_terminal_commands(Receiver<TransportMessage> engine, std::shared_ptr<std::atomic<bool>> stop,
                               Sender<TransportMessage> session)
{
    while (!stop->load()) {
        auto received = engine.recv_for(kBridgePoll);
        if (!received) {
            if (received.error() == RecvError::Ended)
                return;
            continue;
        }
        if (!session.send(std::move(*received)))
            return; // the router is gone; the message (and any answer's texts) is released here
    }
}

// Answers go straight to the waiting question and Close cancels the
// connection attempt, so both act while the session task is still connecting.
Task<void> route_terminal_commands(Receiver<TransportMessage> commands, std::shared_ptr<ClientHandler> handler,
                                   CancelToken cancel, Sender<TransportMessage> loop)
{
    // However the routing ends (the view gone, the runtime going), the connection attempt is cancelled.
    quorvex::detail::OnExit cancel_on_exit([&cancel] { cancel.cancel(); });
    for (;;) {
        auto next = co_await async_recv(commands);
        if (!next)
            co_return;
        if (auto* answer = std::get_if<message::Answer>(&*next)) {
            handler->deliver_answer(answer->prompt_id, std::move(answer->answer));
            continue;
        }
        if (std::holds_alternative<message::Close>(*next)) {
            cancel.cancel();
            handler->drop_questions();
            (void)loop.send(message::Close{}); // a finished main loop needs no Close
            co_return;
        }
        if (!loop.send(std::move(*next)))
            co_return;
    }
}

Task<void> measure_periodically(std::shared_ptr<SshSession> session, Sender<TransportEvent> events)
{
    for (;;) {
        const auto due = std::chrono::steady_clock::now() + kLatencyPeriod;
        auto rtt = co_await measure_latency(session);
        transport_event::Latency latency{0, kNoAnswer};
        if (rtt) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*rtt);
            latency.first = static_cast<std::uint64_t>(seconds.count());
            latency.second = static_cast<std::uint32_t>((*rtt - seconds).count());
        }
        (void)events.send(latency); // a closed tab needs no figures
        if (!session->is_alive())
            co_return;
        co_await sleep_until(due);
    }
}

struct ProbeChannel {
    UniqueSshChannel channel;
    std::unique_ptr<ChannelEvents> events; // declared after the channel: unregistered first
    ~ProbeChannel() { events.reset(); }
};

Task<std::unique_ptr<ProbeChannel>> open_probe_channel(SshSession& session, std::string_view command)
{
    auto probe = std::make_unique<ProbeChannel>();
    probe->channel.reset(ssh_channel_new(session.raw()));
    if (!probe->channel)
        co_return nullptr;
    probe->events = std::make_unique<ChannelEvents>(probe->channel.get());
    ssh_channel ch = probe->channel.get();
    if (co_await drive_call(session, [ch] { return ssh_channel_open_session(ch); }) != SSH_OK)
        co_return nullptr;
    const std::string text(command);
    if (co_await drive_call(session, [ch, &text] { return ssh_channel_request_exec(ch, text.c_str()); }) != SSH_OK)
        co_return nullptr;
    co_return probe;
}

// A channel step raced against the cancel signal: SSH_OK, SSH_ERROR, or nullopt when cancelled.
Task<std::optional<int>> cancellable_call(SshSession& session, const CancelToken& cancel, std::function<int()> call)
{
    if (cancel.is_cancelled())
        co_return std::nullopt;
    auto which = co_await (drive_call(session, std::move(call)) || async_wait_cancelled(cancel));
    if (which.index() == 1)
        co_return std::nullopt;
    co_return std::get<0>(which);
}

Error session_error(ErrorKind kind, std::string text)
{
    return Error{kind, std::move(text), {}};
}

class TerminalSession
{
public:
    TerminalSession(const host::ConnectionProfile& profile, const SshEnvironment& environment,
                    Sender<TransportEvent> events, std::shared_ptr<terminal::OutputBudget> budget)
        : m_profile(profile), m_environment(environment), m_events(std::move(events)), m_budget(std::move(budget))
    {
    }

    Task<Result<void>> run(TerminalSize size, Receiver<TransportMessage> commands);

private:
    Task<Result<void>> start_shell(const TerminalSize& size, CancelToken cancel);
    Task<Result<void>> main_loop(Receiver<TransportMessage>& loop);
    Task<bool> handle_probe_events();
    Result<void> end_of_remote_session();
    Task<void> closing_sequence();

    const host::ConnectionProfile& m_profile;
    const SshEnvironment& m_environment;
    Sender<TransportEvent> m_events;
    // Bounds how far the parser thread may fall behind: past it the channel
    // is held, and the SSH window holds the server back.
    std::shared_ptr<terminal::OutputBudget> m_budget;
    std::shared_ptr<SshSession> m_session;
    UniqueSshChannel m_channel;
    std::unique_ptr<ChannelEvents> m_channel_events;
    std::unique_ptr<ProbeChannel> m_probe;
    std::string m_probe_output;
    std::uint8_t m_probe_attempt = 0;
    std::uint32_t m_exit_code = 0;
    std::optional<std::string> m_exit_signal;
    bool m_exit_reported = false;
    StoppableTask m_latency;
};

Task<Result<void>> TerminalSession::run(TerminalSize size, Receiver<TransportMessage> commands)
{
    auto [loop_sender, loop_receiver] = make_channel<TransportMessage>();
    CancelToken cancel;
    Sender<TransportEvent> prompt_events = m_events;
    auto handler = ClientHandler::create(
        [prompt_events](const PromptRequest& request) { return prompt_events.send(transport_event::Prompt{request}); },
        cancel);
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        route_terminal_commands(std::move(commands), handler, std::move(cancel), std::move(loop_sender)),
        asio::detached);

    auto connected = co_await connection::connect(m_environment, m_profile, handler);
    if (!connected)
        co_return std::unexpected(connected.error().to_error());
    m_session = connected->session;

    auto shell = co_await start_shell(size, handler->cancel());
    if (!shell)
        co_return std::unexpected(std::move(shell).error());
    if (!m_events.send(transport_event::Connected{}))
        co_return std::unexpected(session_error(ErrorKind::Cancelled, ModelText::tr("终端标签页已关闭")));
    // The login banner (a legal notice, a maintenance message) comes first,
    // as `ssh` prints it; the shell's output waits in the channel meanwhile.
    if (const std::string banner = shown_server_text(m_session->issue_banner()); !banner.empty())
        (void)m_events.send(transport_event::Output{banner}); // a closed tab needs no banner

    m_probe_output.clear();
    m_probe_attempt = 0;
    m_probe = co_await open_probe_channel(*m_session, probe_command(0));
    m_latency = StoppableTask(executor, measure_periodically(m_session, m_events));
    auto result = co_await main_loop(loop_receiver);
    m_latency.stop();
    m_probe.reset();
    m_channel_events.reset();
    m_channel.reset();
    m_session.reset(); // ends the connection now, not when the runtime winds down
    co_return result;
}

Task<Result<void>> TerminalSession::start_shell(const TerminalSize& size, CancelToken cancel)
{
    SshSession& session = *m_session;
    m_channel.reset(ssh_channel_new(session.raw()));
    if (!m_channel)
        co_return std::unexpected(session_error(ErrorKind::Network, ModelText::tr("无法创建 SSH 会话通道")));
    m_channel_events = std::make_unique<ChannelEvents>(m_channel.get());
    ssh_channel ch = m_channel.get();

    auto opened = co_await cancellable_call(session, cancel, [ch] { return ssh_channel_open_session(ch); });
    if (!opened)
        co_return std::unexpected(session_error(ErrorKind::Cancelled, ModelText::tr("连接已取消")));
    if (*opened != SSH_OK)
        co_return std::unexpected(session_error(ErrorKind::Network, ModelText::tr("无法创建 SSH 会话通道")));

    // libssh sends pixel sizes 0 and its own terminal modes, and waits for the reply.
    const int columns = clamp_int(size.columns);
    const int lines = clamp_int(size.lines);
    auto pty = co_await cancellable_call(session, cancel, [ch, columns, lines] {
        return ssh_channel_request_pty_size(ch, "xterm-256color", columns, lines);
    });
    if (!pty)
        co_return std::unexpected(session_error(ErrorKind::Cancelled, ModelText::tr("连接已取消")));
    // A refused pseudo-terminal still leaves a usable shell; only a failed send ends the session.
    if (*pty != SSH_OK && ssh_get_error_code(session.raw()) != SSH_REQUEST_DENIED)
        co_return std::unexpected(session_error(ErrorKind::Network, ModelText::tr("服务器拒绝创建终端")));

    auto shell = co_await cancellable_call(session, cancel, [ch] { return ssh_channel_request_shell(ch); });
    if (!shell)
        co_return std::unexpected(session_error(ErrorKind::Cancelled, ModelText::tr("连接已取消")));
    if (*shell != SSH_OK)
        co_return std::unexpected(session_error(ErrorKind::Protocol, ModelText::tr("服务器拒绝启动 Shell")));
    co_return Result<void>{};
}

Task<bool> TerminalSession::handle_probe_events()
{
    bool complete = false;
    while (auto event = m_probe->events->next()) {
        if (auto* data = std::get_if<channel_event::Data>(&*event)) {
            if (data->stream != 0)
                continue;
            const std::size_t room = kProbeOutputLimit - std::min(kProbeOutputLimit, m_probe_output.size());
            m_probe_output.append(data->bytes, 0, std::min(room, data->bytes.size()));
            continue;
        }
        if (std::holds_alternative<channel_event::Eof>(*event) || std::holds_alternative<channel_event::Closed>(*event))
            complete = true;
    }
    if (!complete && m_session->is_alive())
        co_return false;
    m_probe.reset();
    const std::uint8_t kind = classify_probe_output(m_probe_output, m_probe_attempt);
    if (kind < kProbeTryNext) {
        (void)m_events.send(transport_event::OsDetected{kind}); // a closed tab drops it
        co_return true;
    }
    if (kind == kProbeTryNext)
        m_probe = co_await open_probe_channel(*m_session, probe_command(m_probe_attempt));
    co_return true;
}

Result<void> TerminalSession::end_of_remote_session()
{
    // Without an exit status or signal the shell did not end: the connection did.
    if (!m_exit_reported)
        return std::unexpected(session_error(ErrorKind::Network, ModelText::tr("与服务器的连接已断开")));
    (void)m_events.send(transport_event::Exited{m_exit_signal, m_exit_code}); // a closed tab needs no notice
    return {};
}

Task<void> TerminalSession::closing_sequence()
{
    SshSession& session = *m_session;
    auto steps = [&]() -> Task<void> {
        if (m_channel) {
            (void)ssh_channel_send_eof(m_channel.get());
            (void)ssh_channel_close(m_channel.get());
            session.note_activity();
            // Wait for the server's close: closing the socket with its input
            // unread would reset the connection and lose our disconnect.
            while (session.is_alive() && !m_channel_events->is_closed())
                co_await session.wait_io();
        }
        // ssh_disconnect frees the session's channels: ours go first.
        m_probe.reset();
        m_channel_events.reset();
        m_channel.reset();
        // Reason "by application"; libssh 0.10 leaves the language tag empty.
        session.disconnect("Quorvex closed the terminal");
    };
    (void)co_await (steps() || sleep_for(kClosingLimit));
}

Task<Result<void>> TerminalSession::main_loop(Receiver<TransportMessage>& loop)
{
    auto executor = co_await asio::this_coro::executor;
    AsyncWakeup wakeup(executor);
    quorvex::detail::OnExit forget([&] { loop.cancel_notify(); });
    SshSession& session = *m_session;
    for (;;) {
        auto next = loop.try_recv_or_notify(wakeup.callback());
        if (!next && next.error() == RecvError::Ended) {
            co_await closing_sequence();
            co_return Result<void>{};
        }
        if (next) {
            if (auto* write = std::get_if<message::Write>(&*next)) {
                if (!co_await write_all(session, m_channel.get(), write->bytes))
                    co_return std::unexpected(session_error(ErrorKind::Network, ModelText::tr("向远程终端写入失败")));
            } else if (auto* resize = std::get_if<message::Resize>(&*next)) {
                ssh_channel ch = m_channel.get();
                const int columns = clamp_int(resize->size.columns);
                const int lines = clamp_int(resize->size.lines);
                if (co_await drive_call(session, [ch, columns, lines] {
                        return ssh_channel_change_pty_size(ch, columns, lines);
                    }) != SSH_OK)
                    co_return std::unexpected(session_error(ErrorKind::Network, ModelText::tr("调整远程终端尺寸失败")));
            } else if (std::holds_alternative<message::Close>(*next)) {
                co_await closing_sequence();
                co_return Result<void>{};
            }
            // An Answer here is released (wiped): the router delivers answers.
        }

        if (m_probe)
            (void)co_await handle_probe_events();

        while (auto event = m_channel_events->next()) {
            if (auto* data = std::get_if<channel_event::Data>(&*event)) {
                if (m_budget && !m_budget->try_take(data->bytes.size(), wakeup.callback())) {
                    // The parser thread is far behind: wait for it, with the rest left at the server.
                    m_channel_events->put_back(std::move(*event));
                    m_channel_events->hold();
                    break;
                }
                if (!m_events.send(transport_event::Output{std::move(data->bytes)}))
                    co_return end_of_remote_session();
                m_channel_events->release(); // what waited in libssh follows in order
                continue;
            }
            if (auto* status = std::get_if<channel_event::ExitStatus>(&*event)) {
                m_exit_code = status->status;
                m_exit_reported = true;
                continue;
            }
            if (auto* signal = std::get_if<channel_event::ExitSignal>(&*event)) {
                m_exit_signal = reported_signal_name(signal->name);
                m_exit_reported = true;
                continue;
            }
            // OpenSSH sends EOF before the exit status: the session ends at the close.
            if (std::holds_alternative<channel_event::Closed>(*event))
                co_return end_of_remote_session();
        }
        if (!session.is_alive())
            co_return end_of_remote_session();
        if (next)
            continue; // more may be queued
        co_await (session.wait_io() || wakeup.wait());
    }
}

} // namespace

std::string shown_server_text(std::string_view banner)
{
    const std::string text = replace_invalid_utf8(banner);
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\r\n";
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // CR LF: the LF writes both
        } else if (c == '\t') {
            out += '\t';
        } else if (c < 0x20) {
            out += '^';
            out += static_cast<char>(c + 0x40);
        } else if (c == 0x7f) {
            out += "^?";
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080 to U+009F: the C1 controls a terminal acts on
            out += "<U+00";
            append_hex(out, static_cast<unsigned char>(text[i + 1]), HexLetters::Upper);
            out += '>';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (!out.empty() && !out.ends_with("\r\n"))
        out += "\r\n";
    return out;
}

std::shared_ptr<SshTerminalTarget> terminal_target(const SshEnvironment& environment,
                                                   const host::ConnectionProfile& profile)
{
    return std::make_shared<SshTerminalTarget>(profile, environment);
}

Result<void> SshTransport::run(const TerminalSize& size, Receiver<TransportMessage> messages,
                               Sender<TransportEvent> events)
{
    // Either start-up failure returns with the channel ends released, so the
    // engine's later sends are refused; only our sentence is shown, the
    // system's reason goes to the detail.
    auto io = make_local_context();
    if (!io)
        return fail(ErrorKind::Unavailable, ModelText::tr("无法启动 SSH 运行时"), io.error().message);
    auto [command_sender, command_receiver] = make_channel<TransportMessage>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Result<NamedThread> bridge;
    {
        // The thread body must be copyable: the channel ends travel in a shared box.
        auto ends = std::make_shared<std::pair<Receiver<TransportMessage>, Sender<TransportMessage>>>(
            std::move(messages), std::move(command_sender));
        bridge = start_named_thread("quorvex-ssh-command-bridge", [ends, stop](std::stop_token) {
            forward_terminal_commands(std::move(ends->first), stop, std::move(ends->second));
        });
    }
    if (!bridge)
        return fail(ErrorKind::Unavailable, ModelText::tr("无法启动 SSH 命令桥接线程"), bridge.error().message);
    Result<void> result;
    {
        asio::io_context& context = **io;
        TerminalSession session(m_profile, m_environment, std::move(events), output_budget());
        auto future = asio::co_spawn(context, session.run(size, std::move(command_receiver)), asio::use_future);
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (context.stopped())
                context.restart();
            context.run_one();
        }
        result = future.get();
        stop->store(true);
        bridge->join();
        // Let the router, the latency task and the session's driver wind down on their own.
        context.restart();
        context.run_for(kClosingLimit);
    }
    return result;
}

} // namespace quorvex::ssh
