// The connection task of a dynamic forward: one SOCKS request, the channel
// to its destination, the reply, then the relay.

#include "forward/engine_internal.h"
#include "forward/socks.h"

#include "core/text.h"
#include "ssh/channel_ops.h"
#include "ssh/channel_relay.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <cerrno>
#include <span>

namespace quorvex::forward {

namespace {

constexpr std::size_t kReadChunk = 512;
// The longest message the parsers accept is a SOCKS4a request with two 255-byte fields: 8 + 256 +
// 256 = 520 bytes. One still incomplete at 1024 is given up. The limit is tested before a read, so
// the buffer itself can grow past it by one chunk.
constexpr std::size_t kBufferLimit = 1024;
// Only marks the text for translation; the lookup happens in failure_text, when the text is
// needed.
const char* const kNotSocksText = QT_TRANSLATE_NOOP("ModelText", "收到的不是 SOCKS 请求，请把应用的代理类型设为 SOCKS5");

// The application's side during the handshake: small reads, whole writes.
class SocksClient
{
public:
    // The socket is borrowed: serve_socks_request keeps the connection that holds it and must
    // outlive this object.
    SocksClient(const asio::any_io_executor& executor, platform::NativeSocket fd) : m_fd(fd), m_waiter(executor, fd) {}

    // Bytes received and not yet consumed. What is left after the handshake belongs to the
    // destination and is passed on.
    std::vector<std::uint8_t> buffer;

    // Appends up to 512 bytes; false at end of stream or on an error.
    Task<bool> read_more()
    {
        std::uint8_t chunk[kReadChunk];
        // Tries the socket first and waits only when it has nothing to give, then tries again,
        // since being woken does not promise data.
        for (;;) {
#if defined(_WIN32)
            const int n = ::recv(m_fd, reinterpret_cast<char*>(chunk), sizeof chunk, 0);
            if (n > 0) {
                buffer.insert(buffer.end(), chunk, chunk + n);
                co_return true;
            }
            if (n == 0 || !platform::would_block(platform::last_socket_error()))
                co_return false;
#else
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer.insert(buffer.end(), chunk, chunk + n);
                co_return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                co_return false;
#endif
            if (!co_await m_waiter.readable())
                co_return false;
        }
    }

    Task<bool> write(std::span<const std::uint8_t> bytes)
    {
        // send may take only a part; the span shrinks to the unsent rest until it is empty.
        while (!bytes.empty()) {
#if defined(_WIN32)
            // A reply: a few hundred bytes at most.
            const int n = ::send(m_fd, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || !platform::would_block(platform::last_socket_error()))
                co_return false;
#else
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE could end the process.
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                co_return false;
#endif
            if (!co_await m_waiter.writable())
                co_return false;
        }
        co_return true;
    }

    // The count must not exceed the buffer's size; the parsers' `consumed` values keep to that.
    // Parsed results own their strings, so erasing here leaves them intact.
    void consume(std::size_t count) { buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count)); }

private:
    platform::NativeSocket m_fd;
    FdWaiter m_waiter;
};

// Parses with `parse`, reading while the result is incomplete.
template <typename Parse, typename Parser> Task<Parse> read_until_parsed(SocksClient& client, Parser parser)
{
    for (;;) {
        // Parsing comes before reading because the buffer may already hold the whole message, as
        // when an application sends greeting and request together. Waiting for more bytes first
        // would then stall both sides.
        Parse parsed = parser(std::span<const std::uint8_t>(client.buffer));
        if (!std::holds_alternative<SocksIncomplete>(parsed))
            co_return parsed;
        if (client.buffer.size() >= kBufferLimit)
            co_return Parse(SocksFailure::Malformed);
        if (!co_await client.read_more())
            co_return Parse(SocksFailure::Closed);
    }
}

// The flag outlives the parsing because the final reply, sent once the channel is open or refused,
// has a different form in each protocol.
struct Request {
    SocksConnect destination;
    bool socks5 = false;
};

// What the handshake gives: the request, or the text to end with.
using Handshake = std::variant<Request, TaskText>;

TaskText failure_text(SocksFailure failure)
{
    // Only this failure gets a text, as the user can cure it in the application's settings; the
    // others end the connection quietly.
    if (failure == SocksFailure::NotSocks)
        return std::string(ModelText::tr(kNotSocksText));
    return std::nullopt;
}

std::uint8_t socks5_rep_for(SocksFailure failure)
{
    switch (failure) {
    case SocksFailure::CommandNotSupported:
        return kSocks5CommandNotSupported;
    case SocksFailure::AddressTypeNotSupported:
        return kSocks5AddressTypeNotSupported;
    case SocksFailure::NotSocks:
    case SocksFailure::NoAcceptableMethod:
    case SocksFailure::Malformed:
    case SocksFailure::Closed:
        break;
    }
    return kSocks5GeneralFailure;
}

// Leaves the success reply to the caller, since the outcome is known only after the channel has
// been tried. Failures are answered here, except when the application has closed.
Task<Handshake> handshake(SocksClient& client)
{
    auto first = co_await read_until_parsed<GreetingParse>(
        client, [](std::span<const std::uint8_t> b) { return parse_socks_greeting(b); });
    if (auto* failure = std::get_if<SocksFailure>(&first)) {
        // Nothing is consumed on failure, so the front byte is still the version. Only a client
        // that spoke SOCKS4 gets a reply in that form.
        if (*failure != SocksFailure::Closed && !client.buffer.empty() && client.buffer.front() == 4) {
            const auto reply = socks4_reply(false);
            (void)co_await client.write(reply);  // the connection ends either way
        }
        co_return failure_text(*failure);
    }
    // At this stage a SocksConnect can only come from SOCKS4, which has no separate greeting.
    if (auto* socks4 = std::get_if<SocksConnect>(&first)) {
        client.consume(socks4->consumed);
        co_return Request{std::move(*socks4), false};
    }
    const auto greeting = std::get<SocksGreeting>(first);
    client.consume(greeting.consumed);
    const auto method = socks5_method_reply(greeting.offers_no_auth);
    // The write stands first so that a client without a usable method still receives 05 FF before
    // the connection ends.
    if (!co_await client.write(method) || !greeting.offers_no_auth)
        co_return TaskText{};
    auto request = co_await read_until_parsed<RequestParse>(
        client, [](std::span<const std::uint8_t> b) { return parse_socks5_request(b); });
    if (auto* failure = std::get_if<SocksFailure>(&request)) {
        if (*failure != SocksFailure::Closed) {
            const auto reply = socks5_reply(socks5_rep_for(*failure));
            (void)co_await client.write(reply);
        }
        co_return failure_text(*failure);
    }
    auto destination = std::get<SocksConnect>(std::move(request));
    // Whatever remains in the buffer now is payload sent ahead of the reply.
    client.consume(destination.consumed);
    co_return Request{std::move(destination), true};
}

// Reasons count only for a refused channel: 1 gives reply 02, 2 gives 05, and anything else the
// general 01.
std::uint8_t socks5_rep_for(const ChannelOpenFailure& failure)
{
    if (failure.kind == ChannelOpenFailure::Kind::Refused && failure.reason == 1)
        return kSocks5NotAllowed;
    if (failure.kind == ChannelOpenFailure::Kind::Refused && failure.reason == 2)
        return kSocks5HostUnreachable;
    return kSocks5GeneralFailure;
}

}  // namespace

Task<TaskText> serve_socks_request(AcceptedConnection connection, std::shared_ptr<ssh::SshSession> session,
                                   ForwardTimings timings, std::shared_ptr<RelayGauge> gauge)
{
    // Optional: the relay waits on the socket with a waiter of its own.
    std::optional<SocksClient> handshaking(std::in_place, co_await asio::this_coro::executor, connection.socket.get());
    // Refers into the optional, so it must not be used after handshaking.reset() below.
    SocksClient& client = *handshaking;
    Error late{ErrorKind::TimedOut, "", {}};
    // One limit covers the whole handshake, its reads and replies together, so a client sending a
    // byte at a time cannot stretch it.
    auto shaken = co_await with_timeout(handshake(client), timings.socks_handshake, std::move(late));
    if (!shaken)
        co_return std::nullopt;  // silent for too long: closed without a reply
    if (auto* text = std::get_if<TaskText>(&*shaken))
        co_return std::move(*text);
    const Request request = std::get<Request>(std::move(*shaken));

    // The host goes out as the application wrote it; a domain name is not resolved on this side.
    auto channel = co_await open_direct_channel(session, request.destination.host, request.destination.port,
                                                connection.peer_address, connection.peer_port, timings.channel_open);
    if (!channel) {
        const ChannelOpenFailure failure = channel.error();
        if (request.socks5) {
            const auto reply = socks5_reply(socks5_rep_for(failure));
            (void)co_await client.write(reply);
        } else {
            const auto reply = socks4_reply(false);
            (void)co_await client.write(reply);
        }
        if (failure.kind == ChannelOpenFailure::Kind::Refused && failure.reason == 2)
            co_return std::nullopt;  // an unreachable destination is the application's business
        // The destination as requested: host:port, no brackets even for IPv6.
        co_return channel_open_failure_text(failure, request.destination.host + ":" +
                                                         std::to_string(request.destination.port));
    }
    // The success reply must be out before the relay starts, or the destination's first bytes
    // could reach the application ahead of it.
    bool replied = false;
    if (request.socks5) {
        const auto reply = socks5_reply(kSocks5Succeeded);
        replied = co_await client.write(reply);
    } else {
        const auto reply = socks4_reply(true);
        replied = co_await client.write(reply);
    }
    if (!replied)
        co_return std::nullopt;
    // Copied out before the reset, which destroys the buffer along with the client.
    const std::string early(client.buffer.begin(), client.buffer.end());
    handshaking.reset();
    if (!early.empty()) {
        // What the application sent right after its request goes first.
        if (!co_await ssh::write_all(*session, channel->get(), early))
            co_return std::nullopt;
    }
    // A named local: GCC 12 destroys a braced temporary around co_await twice.
    ssh::ChannelRelayOptions relay;
    relay.gauge = std::move(gauge);
    // Channel, session and connection are held by this coroutine, so they stay alive until the
    // relay has ended.
    co_await ssh::relay_channel(*session, channel->get(), connection.socket.get(), std::move(relay));
    co_return std::nullopt;
}

}  // namespace quorvex::forward
