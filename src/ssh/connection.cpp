/*
 * Reaches an SSH target along the route in its profile and returns a logged-in session.
 * connect_route first obtains a HopStream, by direct TCP, by a proxy tunnel, or by a chain of jump
 * hosts, and connect_hop then runs handshake, host-key check and login over it. For a jump route
 * each hop's session opens a channel to the next address, and a detached pump copies between that
 * channel and a socket pair on which the next session runs. Ownership runs backwards along this
 * chain: a session's stream holds the pump handle, and the pump holds the session beneath it.
 * Network steps run under guard_step with a time budget, while the login is bounded only by
 * cancellation.
 */
#include "ssh/connection.h"

#include "core/text.h"
#if defined(_WIN32)
#include "core/runtime.h"
#endif
#include "ssh/channel_relay.h"
#include "ssh/connection_internal.h"
#include "ssh/proxy.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

namespace quorvex::ssh {

using namespace asio::experimental::awaitable_operators;

namespace {

// Errors arrive as the first tuple element instead of as exceptions, so a failed lookup or connect
// is an ordinary branch that can go on to the next address.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
// Only marked for translation here; ModelText::tr looks the text up at each use, so both platform
// branches of connect_tcp report the same sentence.
const char* const kHandshakeText = QT_TRANSLATE_NOOP("ModelText", "无法建立 SSH 连接，请检查地址、端口和主机密钥");

// The limit for one network step. guard_step takes an optional, where an empty value means no time
// limit at all.
std::optional<std::chrono::steady_clock::duration> budget15()
{
    return std::chrono::steady_clock::duration(connection::kStepBudget);
}

#if !defined(_WIN32)
// Only codes of the system and generic categories hold errno numbers. Resolver codes are numbered
// on their own, so they must travel as text; read as errno they would name an unrelated error.
IoError io_from_asio(const std::error_code& ec)
{
    if (ec.category() == asio::system_category() || ec.category() == std::system_category() ||
        ec.category() == std::generic_category())
        return IoError::from_errno(platform::socket_errno(ec.value()));
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again)
        return IoError::with_text(IoErrorKind::Other, "failed to lookup address information: " + ec.message());
    return IoError::with_text(IoErrorKind::Other, ec.message());
}
#endif

// The bytes between a jump hop's forwarded channel and the local end of the
// socket pair on which the next hop's session runs. Runs on the session's
// thread; owns the channel, the local end and a reference to the jump session.
struct JumpPump {
    // Declared first and so destroyed last: a libssh channel has to be freed while its session
    // still exists.
    std::shared_ptr<SshSession> upstream;
    UniqueSshChannel channel;
    platform::UniqueSocket local;
};

// Handle kept by the next hop's session; dropping it stops the pump, which
// then still carries what that session wrote last into the channel, sends
// EOF and waits, for a bounded time, until the jump host has closed the
// channel: only then has the next hop's server read all of it.
struct PumpHandle {
    std::shared_ptr<RelayStop> stop;
    // Not copyable, because the destructor is the stop signal: the end of a copy would stop a pump
    // that is still in use.
    PumpHandle() = default;
    PumpHandle(const PumpHandle&) = delete;
    PumpHandle& operator=(const PumpHandle&) = delete;
    ~PumpHandle()
    {
        if (stop)
            stop->stop();
    }
};

// Runs detached, so it takes the pump by value: the coroutine frame then owns the session, the
// channel and the socket until the relay has ended.
asio::awaitable<void> run_pump(JumpPump pump, std::shared_ptr<RelayStop> stop)
{
    ChannelRelayOptions options;
    options.stop = std::move(stop);
    // The jump host's server does not disable Nagle on its socket to us: a
    // small packet (a window adjust, a reply) that it sent stays unacknowledged
    // while our kernel delays the ACK, and every reply behind it waits with
    // it, 40 ms per window of an upload whose requests all wait for replies.
    // A later hop's session reaches its server through the jump host before
    // it, whose server delays its ACK of that hop's small packets just as
    // our kernel would, out of our reach.
    options.acknowledge_input = acknowledge_now(ssh_get_fd(pump.upstream->raw()));
    // The two settings are alternatives. acknowledge_now returns false when the jump session
    // itself runs on something other than TCP, and the relay is then told to answer idle input
    // instead.
    options.answer_idle_input = !options.acknowledge_input;
    options.read_after_flush = false;
    co_await relay_channel(*pump.upstream, pump.channel.get(), pump.local.get(), std::move(options));
    if (ssh_channel_is_open(pump.channel.get())) {
        (void)ssh_channel_close(pump.channel.get());
        // The close was sent on a session that other code also drives, so the session is told of
        // it, as after the open request in open_jump_channel.
        pump.upstream->note_activity();
    }
}

// Puts the hop's name in front of a failure and keeps the original error as its cause. An error
// that already has a composed text passes unchanged, so a failure from open_jump_channel, which
// names the hop itself, is not wrapped a second time.
ConnectError name_jump_failure(const std::string& label, ConnectError e)
{
    if (e.has_composed_message())
        return e;
    // Has to be built before the next statement moves `e` away.
    std::string text = ModelText::tr("跳板主机「%1」：%2", {label, e.user_message()});
    return ConnectError::composed(std::move(text), std::move(e));
}

struct HopResult {
    std::shared_ptr<SshSession> session;
    std::string fingerprint;
};

// Takes one hop from a connected stream to a running session: handshake, login, then start().
// `env` and `profile` are references held across suspensions, so the caller must keep both alive
// until this completes. An empty `hop_label` means the target itself, and `forwarded` is null for
// jump hops.
asio::awaitable<ConnectResult<HopResult>> connect_hop(std::optional<std::string> hop_label, HopStream stream,
                                                      std::shared_ptr<ForwardedChannelQueue> forwarded,
                                                      const SshEnvironment& env, const host::ConnectionProfile& profile,
                                                      std::shared_ptr<ClientHandler> handler,
                                                      std::shared_ptr<SecretVault> vault)
{
    // The handshake consumes the HopHandler, so this shared cell is how the key's fingerprint gets
    // back here once the session is up.
    auto cell = std::make_shared<FingerprintCell>();
    HopHandler hop{profile.address, env.known_hosts_path, hop_label, env.trust_lock, handler, cell, forwarded,
                   profile.port};
    auto session = co_await guard_step(handler, budget15(), handshake(std::move(hop), std::move(stream), profile.user));
    if (!session)
        co_return fail_connect(std::move(session).error());
    // Named locals instead of braced temporaries around co_await: GCC 12
    // destroys such temporaries twice.
    PromptContext context;
    context.handler = handler;
    context.hop_label = hop_label;
    auto authenticate = authenticate_session(*session, profile, std::move(context), vault, env.agent_open_limit, env.silent_agents);
    // No budget here: a login may wait on a person for as long as it takes, and only the handler's
    // cancel signal cuts it short.
    auto authed = co_await guard_step(handler, std::nullopt, std::move(authenticate));
    if (!authed)
        co_return fail_connect(std::move(authed).error());
    (*session)->start();
    std::string fp;
    {
        std::lock_guard lock(cell->mutex);
        fp = cell->text;
    }
    HopResult result;
    result.session = std::move(*session);
    result.fingerprint = std::move(fp);
    co_return result;
}

// Wraps the tunnel's bare socket as a HopStream so that guard_step can time it like the other ways
// to connect. keep_alive stays empty, since no session lies beneath a proxy tunnel.
asio::awaitable<ConnectResult<HopStream>> tunnel_step(host::ProxySettings proxy, std::string address,
                                                      std::uint16_t port, std::shared_ptr<SecretVault> vault)
{
    auto fd = co_await open_proxy_tunnel(std::move(proxy), std::move(address), port, std::move(vault));
    if (!fd)
        co_return fail_connect(std::move(fd).error());
    HopStream stream;
    stream.fd = std::move(*fd);
    co_return stream;
}

// Walks the whole route. `env` and `profile` are taken by value because connect_hop refers to them
// across suspensions, and this frame outlives those calls.
asio::awaitable<ConnectResult<ConnectedSession>> connect_route(std::shared_ptr<ForwardedChannelQueue> forwarded,
                                                               SshEnvironment env, host::ConnectionProfile profile,
                                                               std::shared_ptr<ClientHandler> handler,
                                                               std::shared_ptr<SecretVault> vault)
{
    // The transport on which the next handshake will run. Each branch below either fills it or
    // returns an error, so it can be dereferenced after them.
    std::optional<HopStream> stream;
    if (const auto* proxy = std::get_if<host::ProxySettings>(&profile.route)) {
        auto s = co_await guard_step(handler, budget15(), tunnel_step(*proxy, profile.address, profile.port, vault));
        if (!s)
            co_return fail_connect(std::move(s).error());
        stream = std::move(*s);
    } else if (const auto* jump = std::get_if<host::JumpProfileRoute>(&profile.route)) {
        // Checks all hops before dialling the first, so a deleted one is reported before any
        // connection is made or question asked. With a valid first hop and a missing second one, i
        // is 1 and the message names hop 2.
        for (std::size_t i = 0; i < jump->hops.size(); ++i) {
            if (!jump->hops[i])
                co_return fail_connect(ConnectError::composed(ModelText::tr("第 %1 台跳板主机已被删除，请编辑这台主机的连接方式", {std::to_string(i + 1)})));
        }
        if (jump->hops.empty())
            co_return fail_connect(ConnectError::message(ModelText::tr("没有可用的跳板主机")));
        for (std::size_t i = 0; i < jump->hops.size(); ++i) {
            const host::JumpHop& hop = *jump->hops[i];
            // Where this hop's channel must lead. With hops A and B before target T, A (i = 0)
            // forwards to B and B (i = 1) forwards to T.
            const host::ConnectionProfile& next = i + 1 < jump->hops.size() ? jump->hops[i + 1]->profile : profile;
            // True only for the first hop; each later hop runs over the channel that the one
            // before it opened.
            if (!stream) {
                auto s = co_await guard_step(handler, budget15(), connect_tcp(hop.profile.address, hop.profile.port));
                if (!s)
                    co_return fail_connect(name_jump_failure(hop.name, std::move(s).error()));
                stream = std::move(*s);
            }
            auto hop_session = co_await connect_hop(hop.name, std::move(*stream), nullptr, env, hop.profile, handler, vault);
            // Moving out of *stream leaves the optional engaged around an empty HopStream. The
            // reset makes it truly empty until the new channel fills it.
            stream.reset();
            if (!hop_session)
                co_return fail_connect(name_jump_failure(hop.name, std::move(hop_session).error()));
            // `hop_session` ends with this iteration. The session lives on because
            // open_jump_channel hands its reference to the pump, which the returned stream keeps
            // running.
            auto channel = co_await guard_step(handler, budget15(),
                                               open_jump_channel(hop_session->session, hop.name, next.address, next.port));
            if (!channel)
                co_return fail_connect(name_jump_failure(hop.name, std::move(channel).error()));
            stream = std::move(*channel);
        }
    } else {
        auto s = co_await guard_step(handler, budget15(), connect_tcp(profile.address, profile.port));
        if (!s)
            co_return fail_connect(std::move(s).error());
        stream = std::move(*s);
    }
    // Only the target gets the forwarded-channel queue. Its failures are passed on without a jump
    // host's name, as the route up to here has worked.
    auto target = co_await connect_hop(std::nullopt, std::move(*stream), forwarded, env, profile, handler, vault);
    if (!target)
        co_return fail_connect(std::move(target).error());
    ConnectedSession connected;
    connected.session = std::move(target->session);
    connected.server_fingerprint = std::move(target->fingerprint);
    co_return connected;
}

}  // namespace

// Completes only when the step it watches should be given up, with the reason: cancelled or timed
// out. The budget counts only the time in which no question is open. With 15 s, a question asked
// after 4 s and answered a minute later still leaves 11 s.
asio::awaitable<ConnectError> watch_guard(std::shared_ptr<ClientHandler> handler,
                                          std::optional<std::chrono::steady_clock::duration> budget)
{
    const CancelToken cancel = handler->cancel();
    if (cancel.is_cancelled())
        co_return ConnectError::cancelled();
    if (!budget) {
        co_await async_wait_cancelled(cancel);
        co_return ConnectError::cancelled();
    }
    const Watch<bool> waiting = handler->waiting_for_user();
    // Taken before the loop first reads the flag. A change between the two makes the next
    // flag_changed() return at once, which costs one extra turn but is not lost.
    std::uint64_t seen = waiting.version(); // only changes from now on count
    // The next change of the flag (or its close), which is then seen.
    auto flag_changed = [&waiting, &seen]() -> Task<void> {
        // Empty when the watch has been closed. `seen` then stays as it is, and the loop learns of
        // the close through is_closed().
        auto changed = co_await async_wait_changed(waiting, seen);
        if (changed)
            seen = changed->version;
    };
    auto remaining = *budget;
    for (;;) {
        // A question is open, so there is no timer in this wait. When the flag changes, the loop
        // starts over and reads it again.
        if (waiting.get().value) {
            auto r = co_await (async_wait_cancelled(cancel) || flag_changed());
            if (r.index() == 0 || waiting.is_closed())
                co_return ConnectError::cancelled();
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        // The first wait to finish cancels the others, and the index tells which it was: 0 the
        // cancel signal, 1 the flag, 2 the timer.
        auto r = co_await (async_wait_cancelled(cancel) || flag_changed() || sleep_for(remaining));
        if (r.index() == 0)
            co_return ConnectError::cancelled();
        if (r.index() == 2)
            co_return ConnectError::timed_out();
        if (waiting.is_closed())
            co_return ConnectError::cancelled();
        // Charges only this wait. Time spent in the branch above, with a question open, is never
        // subtracted.
        remaining -= std::chrono::steady_clock::now() - start;
        // The flag can change just as the time runs out: with 0.2 s left and 0.3 s elapsed, the
        // rest is -0.1 s. If a question has just opened it may still be answered, so the rest
        // becomes zero and the timer fires as soon as the question is closed.
        if (remaining <= std::chrono::steady_clock::duration::zero()) {
            remaining = std::chrono::steady_clock::duration::zero();
            if (!waiting.get().value)
                co_return ConnectError::timed_out();
        }
    }
}

// Connects to a name or a numeric address. Every failure shows the same handshake message and
// carries the I/O error beneath it as its cause.
asio::awaitable<ConnectResult<HopStream>> connect_tcp(std::string host, std::uint16_t port)
{
#if defined(_WIN32)
    // Without asio's sockets: one ties its SOCKET to the completion port for
    // good (wine cannot untie it), and libssh must own the SOCKET.
    auto connected = co_await quorvex::connect_tcp(std::move(host), port, connection::kStepBudget);
    if (!connected) {
        const std::optional<int> code = error_errno(connected.error());
        // A failure without an errno keeps its detail text, so the cause is not lost.
        IoError io = code ? IoError::from_errno(*code) : IoError::with_text(IoErrorKind::Other, connected.error().detail);
        co_return fail_connect(ConnectError::message(ModelText::tr(kHandshakeText), ConnectError::ssh_io(std::move(io))));
    }
    HopStream stream;
    stream.fd = std::move(*connected);
    co_return stream;
#else
    auto ex = co_await asio::this_coro::executor;
    const auto failed = [](IoError io) {
        return fail_connect(ConnectError::message(ModelText::tr(kHandshakeText), ConnectError::ssh_io(std::move(io))));
    };
    std::vector<asio::ip::tcp::endpoint> endpoints;
    std::error_code ec;
    // A numeric address is used as it stands, without a lookup. An error here only means that
    // `host` is a name, so it is not reported.
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        endpoints.emplace_back(literal, port);
    } else {
        asio::ip::tcp::resolver resolver(ex);
        const std::string service = std::to_string(port);
        auto [rec, results] = co_await resolver.async_resolve(host, service, kNoThrow);
        if (rec)
            co_return failed(io_from_asio(rec));
        for (const auto& entry : results)
            endpoints.push_back(entry.endpoint());
        // Without this check the loop below would not run, and the failure would be built from an
        // error code that says success.
        if (endpoints.empty())
            co_return failed(IoError::with_text(IoErrorKind::InvalidInput, "could not resolve to any address"));
    }
    // When every address fails, only the last error is reported.
    std::error_code last;
    // Addresses are tried one after another in the resolver's order. There is no limit per
    // address; they share the budget that the caller put around this function.
    for (const auto& endpoint : endpoints) {
        // A new socket for each address: one whose connect failed is closed at the end of its
        // turn.
        asio::ip::tcp::socket socket(ex);
        auto [cec] = co_await socket.async_connect(endpoint, kNoThrow);
        if (cec) {
            last = cec;
            continue;
        }
        (void)platform::set_no_delay(socket.native_handle());
        HopStream stream;
        // release() makes asio give the descriptor up, so that UniqueSocket is its only owner and
        // it is not closed twice.
        stream.fd = platform::UniqueSocket(socket.release());
        co_return stream;
    }
    co_return failed(io_from_asio(last));
#endif
}

// Asks the jump host to connect to the next address and returns a socket that leads there. The
// address goes to the jump host as written, so a name is resolved from that host's point of view.
asio::awaitable<ConnectResult<HopStream>> open_jump_channel(std::shared_ptr<SshSession> hop, std::string hop_label,
                                                            std::string next_host, std::uint16_t next_port)
{
    const auto failed = [&](const std::string& reason, ConnectError inner) {
        return fail_connect(ConnectError::composed(ModelText::tr("跳板主机「%1」无法连接到 %2:%3：%4",
                                                                 {hop_label, next_host, std::to_string(next_port), reason}),
                                                   std::move(inner)));
    };
    // A local, so on an early return it is freed before the `hop` parameter lets go of the session
    // it belongs to.
    UniqueSshChannel channel(ssh_channel_new(hop->raw()));
    if (!channel)
        co_return failed(ModelText::tr("无法打开转发通道"), ConnectError::ssh(SshErrorKind::Other, ssh_get_error(hop->raw())));
    for (;;) {
        // On a non-blocking session this answers SSH_AGAIN until the server has replied, and
        // repeating it with the same arguments continues the pending request. The last two
        // arguments only tell the server where the connection is said to come from.
        const int rc = ssh_channel_open_forward(channel.get(), next_host.c_str(), next_port, "127.0.0.1", 0);
        hop->note_activity();
        if (rc == SSH_OK)
            break;
        if (rc == SSH_ERROR) {
            const std::string text = ssh_get_error(hop->raw());
            // libssh gives the server's reason code only inside its error text, in brackets. In
            // the SSH protocol 1 means administratively prohibited and 2 means that the connection
            // failed.
            if (text.find("(1)") != std::string::npos)
                co_return failed(ModelText::tr("服务器不允许端口转发"), ConnectError::ssh(SshErrorKind::Other, text));
            if (text.find("(2)") != std::string::npos) {
                const std::string composed = ModelText::tr("跳板主机「%1」无法连接到 %2:%3：%4",
                                                                       {hop_label, next_host, std::to_string(next_port),
                                                                        ModelText::tr("连接失败")});
                // The inner error repeats the full sentence under the kind ConnectionRefused, so
                // code that looks at the cause also finds the hop and the address.
                co_return failed(ModelText::tr("连接失败"), ConnectError::io(IoError::with_text(IoErrorKind::ConnectionRefused, composed)));
            }
            co_return failed(ModelText::tr("无法打开转发通道"), ConnectError::ssh(SshErrorKind::Other, text));
        }
        // Checked before each wait, since a session that has ended will bring no reply to this
        // request.
        if (!hop->is_alive())
            co_return failed(ModelText::tr("无法打开转发通道"), ConnectError::ssh(SshErrorKind::ClosedByRemote, "session closed"));
        co_await hop->wait_io();
    }
    // The next session needs a socket, not a channel. It gets `theirs`, and the pump copies
    // between `ours` and the channel.
    platform::UniqueSocket ours;
    platform::UniqueSocket theirs;
    if (!platform::open_socket_pair(ours, theirs))
        co_return failed(ModelText::tr("无法打开转发通道"),
                         ConnectError::io(IoError::from_errno(platform::socket_errno(platform::last_socket_error()))));
    auto stop = std::make_shared<RelayStop>();
    JumpPump pump;
    // `hop` is empty from here on; the pump now holds the reference that keeps the jump session
    // alive.
    pump.upstream = std::move(hop);
    pump.channel = std::move(channel);
    pump.local = std::move(ours);
    auto ex = co_await asio::this_coro::executor;
    auto pump_task = run_pump(std::move(pump), stop);
    asio::co_spawn(ex, std::move(pump_task), asio::detached);
    auto handle = std::make_shared<PumpHandle>();
    handle->stop = stop;
    HopStream stream;
    stream.fd = std::move(theirs);
    // The void pointer still runs PumpHandle's destructor, so the pump is told to stop when the
    // last owner of the stream lets go.
    stream.keep_alive = std::move(handle);
    co_return stream;
}

namespace connection {

// Puts one limit around a whole connect. The steps inside keep their own budgets, so whichever
// runs out first ends the attempt.
asio::awaitable<ConnectResult<ConnectedSession>> with_deadline(std::shared_ptr<ClientHandler> handler,
                                                               std::chrono::steady_clock::duration budget,
                                                               asio::awaitable<ConnectResult<ConnectedSession>> step)
{
    co_return co_await guard_step(std::move(handler), budget, std::move(step));
}

asio::awaitable<ConnectResult<ConnectedSession>> connect_profile(SshEnvironment environment,
                                                                 host::ConnectionProfile profile,
                                                                 std::shared_ptr<ClientHandler> handler,
                                                                 std::shared_ptr<SecretVault> vault)
{
    // No queue is passed, so this connection has nowhere to deliver channels that the server
    // opens.
    co_return co_await connect_route(nullptr, std::move(environment), std::move(profile), std::move(handler),
                                     std::move(vault));
}

asio::awaitable<ConnectResult<ConnectedSession>> connect(SshEnvironment environment, host::ConnectionProfile profile,
                                                         std::shared_ptr<ClientHandler> handler)
{
    // Copied out first: the order in which arguments are evaluated is not fixed, so reading the
    // vault beside the move could find the environment already emptied.
    auto vault = environment.vault;
    co_return co_await connect_profile(std::move(environment), std::move(profile), std::move(handler), std::move(vault));
}

asio::awaitable<ConnectResult<UnattendedConnection>> connect_unattended(SshEnvironment environment,
                                                                        host::ConnectionProfile profile,
                                                                        std::shared_ptr<ClientHandler> handler)
{
    auto queue = std::make_shared<ForwardedChannelQueue>();
    auto vault = environment.vault;
    auto r = co_await connect_route(queue, std::move(environment), std::move(profile), std::move(handler), std::move(vault));
    if (!r) {
        // No caller will receive this queue, so it is closed for whoever still shares it.
        queue->close();
        co_return fail_connect(std::move(r).error());
    }
    UnattendedConnection connection;
    connection.connected = std::move(*r);
    connection.forwarded_channels = std::move(queue);
    co_return connection;
}

}  // namespace connection

}  // namespace quorvex::ssh
