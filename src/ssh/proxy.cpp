/*
 * Connects to a proxy, asks it to open a path to the target and returns the socket ready for the
 * target's own bytes. open_proxy_tunnel makes the TCP connection, fetches the password and calls
 * run_proxy_exchange, which picks the HTTP or the SOCKS5 dialogue. Both dialogues talk through
 * ProxyStream, which only borrows the socket; open_proxy_tunnel keeps owning it. Replies are read
 * in exact amounts, because a byte taken beyond them would be missing from the protocol that
 * follows.
 */
#include "ssh/proxy.h"

#include "core/text.h"
#if defined(_WIN32)
#include "core/runtime.h"
#include "ssh/connection.h"
#endif
#include "platform/sockets.h"
#include "ssh/trust_file.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace quorvex::ssh {

namespace {

// With this token co_await yields the error code as the first tuple element instead of throwing
// it, so each caller can turn it into its own error.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Holds a reference and wipes whatever the string contains when the scope ends, early co_returns
// included. It must be declared after its string, so that it is destroyed first.
struct WipeOnExit {
    std::string& s;
    ~WipeOnExit() { wipe_string(s); }
};

ConnectError closed_early()
{
    return ConnectError::message(ModelText::tr("代理服务器没有回复就关闭了连接"));
}

IoError io_of(const std::error_code& ec)
{
    // asio's eof belongs to a category of its own, so its number would mean something unrelated if
    // it were read as an errno.
    if (ec == asio::error::eof)
        return IoError::with_text(IoErrorKind::UnexpectedEof, "unexpected end of file");
    return IoError::from_errno(platform::socket_errno(ec.value()));
}

class ProxyStream {
public:
    ProxyStream(asio::any_io_executor ex, platform::NativeSocket fd) : m_sd(ex, fd) {}
    // The descriptor belongs to the caller, so it is given up here rather than closed;
    // open_proxy_tunnel still has to return it.
    ~ProxyStream() { (void)m_sd.release(); }

    asio::awaitable<ConnectResult<void>> write_all(const std::string& bytes)
    {
        auto [ec, n] = co_await asio::async_write(m_sd, asio::buffer(bytes), kNoThrow);
        if (ec)
            co_return fail_connect(ConnectError::io(io_of(ec)));
        if (n != bytes.size())
            co_return fail_connect(ConnectError::io(IoError::with_text(IoErrorKind::Other, "failed to write whole buffer")));
        co_return ConnectResult<void>{};
    }

    asio::awaitable<ConnectResult<std::string>> read_exact(std::size_t n)
    {
        std::string out(n, '\0');
        if (n == 0)
            co_return out;
        auto [ec, got] = co_await asio::async_read(m_sd, asio::buffer(out), kNoThrow);
        // Any read error counts as an early close, not just end of stream, and bytes that did
        // arrive are dropped.
        if (ec || got != n)
            co_return fail_connect(closed_early());
        co_return out;
    }

private:
    platform::WaitableSocket m_sd;
};

// Looks at the first line only and hands it back for use in error messages. "HTTP/1.1 200 OK"
// splits into three pieces, of which the second gives status 200. The outputs are meaningful only
// when this returns true, except first_line, which is filled either way.
bool parse_status(const std::string& head, int& status, std::string& first_line)
{
    std::size_t lf = head.find('\n');
    first_line = head.substr(0, lf);
    if (!first_line.empty() && first_line.back() == '\r')
        first_line.pop_back();
    std::vector<std::string> pieces;
    std::string cur;
    for (char c : first_line) {
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') {
            if (!cur.empty()) pieces.push_back(cur), cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) pieces.push_back(cur);
    if (pieces.size() < 2 || !pieces[0].starts_with("HTTP/"))
        return false;
    std::string num = pieces[1];
    // One leading plus is tolerated: "+200" reads as 200, while "++200" fails at the digit test
    // below.
    if (!num.empty() && num[0] == '+')
        num.erase(0, 1);
    // At most five digits keeps the value at 99999 or less, which fits a long on every platform;
    // the test after the loop then cuts it to 65535.
    if (num.empty() || num.size() > 5)
        return false;
    long v = 0;
    for (char c : num) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > 65535)
        return false;
    status = static_cast<int>(v);
    return true;
}

std::string unreachable_text(const std::string& authority, const std::string& reason)
{
    return ModelText::tr("代理服务器无法连接到 %1：%2", {authority, reason});
}

// Sends one CONNECT request and reads the reply up to its blank line. Without a user no
// credentials header is sent, and a proxy that wants one answers 407.
asio::awaitable<ConnectResult<void>> http_exchange(ProxyStream& stream, const std::optional<std::string>& user,
                                                   const SecretString& password, const std::string& authority)
{
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    WipeOnExit wipe_request{request};
    if (user) {
        // Basic authentication is the base64 form of "user:password", so user "a" with password
        // "b" is sent as "YTpi". The joined and the encoded string are each wiped as soon as they
        // have been used.
        std::string credentials = *user + ":" + std::string(password.reveal());
        std::string encoded = base64_encode(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size()));
        wipe_string(credentials);
        request += "Proxy-Authorization: Basic " + encoded + "\r\n";
        wipe_string(encoded);
    }
    request += "\r\n";
    auto written = co_await stream.write_all(request);
    if (!written)
        co_return fail_connect(std::move(written).error());
    std::string head;
    // Read one byte at a time, since the length of the head is not known beforehand and a larger
    // read could swallow the target's first bytes, such as an SSH greeting.
    for (;;) {
        auto byte = co_await stream.read_exact(1);
        if (!byte)
            co_return fail_connect(std::move(byte).error());
        head += *byte;
        // One byte is added per round, so comparing just the last four notices the blank line the
        // moment it is complete.
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
            break;
        // Tested after the blank line, so a head that ends at exactly 16384 bytes is still
        // accepted.
        if (head.size() >= 16384)
            co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器的回复过长")));
    }
    int status = 0;
    std::string first_line;
    if (!parse_status(head, status, first_line))
        co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器的回复无法识别，请确认它是 HTTP 代理")));
    // Any 2xx status opens the tunnel, and from here on the stream belongs to the target.
    if (status >= 200 && status <= 299)
        co_return ConnectResult<void>{};
    if (status == 403)
        co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器不允许连接到 ") + authority));
    if (status == 407) {
        // The same status means two things to the user: credentials that were sent got refused, or
        // none were sent and they are needed.
        std::string why = user ? ModelText::tr("代理服务器拒绝了用户名或密码")
                               : ModelText::tr("代理服务器要求认证，请填写代理的用户名和密码");
        co_return fail_connect(ConnectError::message(std::move(why)));
    }
    // 502 and 504 describe the far side of the proxy, so they become I/O errors with a kind,
    // matching SOCKS5 codes 0x05 and 0x06 in socks5_exchange.
    if (status == 502)
        co_return fail_connect(ConnectError::io(
            IoError::with_text(IoErrorKind::ConnectionRefused, unreachable_text(authority, ModelText::tr("连接失败（HTTP 502）")))));
    if (status == 504)
        co_return fail_connect(ConnectError::io(
            IoError::with_text(IoErrorKind::TimedOut, unreachable_text(authority, ModelText::tr("连接超时（HTTP 504）")))));
    co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器拒绝了连接：") + first_line));
}

// Runs the dialogue in fixed order: greeting, method choice, login if chosen, request, reply. Each
// answer must be read in full before the next message, because the bytes carry no markers to
// resynchronise on.
asio::awaitable<ConnectResult<void>> socks5_exchange(ProxyStream& stream, const std::optional<std::string>& user,
                                                     const SecretString& password, const std::string& address,
                                                     std::uint16_t port, const std::string& authority)
{
    const ConnectError unrecognised = ConnectError::message(ModelText::tr("代理服务器的回复无法识别，请确认它是 SOCKS5 代理"));
    // Lengths are given explicitly because the bytes include zeros, at which a plain literal would
    // be cut off. The greeting holds version 5, the number of methods and the methods: 0 for no
    // login and, if there is a user, 2 for username and password.
    const std::string greeting = user ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    auto greeted = co_await stream.write_all(greeting);
    if (!greeted)
        co_return fail_connect(std::move(greeted).error());
    auto choice = co_await stream.read_exact(2);
    if (!choice)
        co_return fail_connect(std::move(choice).error());
    if ((*choice)[0] != 0x05)
        co_return fail_connect(unrecognised);
    // Made unsigned because 0xFF in a signed char would be -1 and never equal the constant.
    const auto method = static_cast<unsigned char>((*choice)[1]);
    // 0xFF means that the proxy accepts none of the offered methods. Without a user only "no
    // login" was offered, so this is reported as a login being required.
    if (method == 0x02 || method == 0xFF) {
        if (!user)
            co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器要求认证，请填写代理的用户名和密码")));
        if (method == 0xFF)
            co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器不接受用户名和密码认证")));
        // Each length travels in a single byte; 300 would be sent as 44 and shift everything after
        // it.
        if (user->size() > 255 || password.size() > 255)
            co_return fail_connect(ConnectError::message(ModelText::tr("代理的用户名或密码太长，SOCKS5 最多 255 个字节")));
        std::string auth;
        WipeOnExit wipe_auth{auth};
        // The login message has its own version number, 1 rather than 5. User "a" with password
        // "bc" becomes 01 01 61 02 62 63.
        auth += '\x01';
        auth += static_cast<char>(user->size());
        auth += *user;
        auth += static_cast<char>(password.size());
        auth += password.reveal();
        auto sent = co_await stream.write_all(auth);
        if (!sent)
            co_return fail_connect(std::move(sent).error());
        auto status = co_await stream.read_exact(2);
        if (!status)
            co_return fail_connect(std::move(status).error());
        // The first byte is a version; only the second tells whether the login succeeded, with
        // zero for success.
        if ((*status)[1] != 0x00)
            co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器拒绝了用户名或密码")));
    } else if (method != 0x00) {
        co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器不接受用户名和密码认证")));
    }
    std::string request("\x05\x01\x00", 3);
    unsigned char v4[4], v6[16];
    if (::inet_pton(AF_INET, address.c_str(), v4) == 1) {
        request += '\x01';
        request.append(reinterpret_cast<const char*>(v4), 4);
    } else if (::inet_pton(AF_INET6, address.c_str(), v6) == 1) {
        request += '\x04';
        request.append(reinterpret_cast<const char*>(v6), 16);
    } else {
        if (address.size() > 255)
            co_return fail_connect(ConnectError::message(ModelText::tr("主机名太长，SOCKS5 最多 255 个字节")));
        request += '\x03';
        request += static_cast<char>(address.size());
        request += address;
    }
    // The port goes high byte first: 8022 is 0x1F56 and is sent as 1F 56.
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xFF);
    auto sent = co_await stream.write_all(request);
    if (!sent)
        co_return fail_connect(std::move(sent).error());
    // Only the fixed part is read here: version, result code, a reserved byte and the address
    // type, which decides how much follows.
    auto reply = co_await stream.read_exact(4);
    if (!reply)
        co_return fail_connect(std::move(reply).error());
    if ((*reply)[0] != 0x05)
        co_return fail_connect(unrecognised);
    const auto code = static_cast<unsigned char>((*reply)[1]);
    // For failures beyond the proxy: the text names the target as well as the reason, and the kind
    // stays available to the caller.
    const auto io_fail = [&](IoErrorKind kind, const std::string& reason) {
        return fail_connect(ConnectError::io(IoError::with_text(kind, unreachable_text(authority, reason))));
    };
    switch (code) {
    case 0x00: break;
    case 0x02: co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器的规则不允许连接到 ") + authority));
    case 0x03: co_return io_fail(IoErrorKind::NetworkUnreachable, ModelText::tr("网络不可达"));
    case 0x04: co_return io_fail(IoErrorKind::HostUnreachable, ModelText::tr("主机不可达"));
    case 0x05: co_return io_fail(IoErrorKind::ConnectionRefused, ModelText::tr("连接被拒绝"));
    case 0x06: co_return io_fail(IoErrorKind::TimedOut, ModelText::tr("连接超时"));
    case 0x07: co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器不支持 CONNECT 命令")));
    case 0x08: co_return fail_connect(ConnectError::message(ModelText::tr("代理服务器不支持这种地址类型")));
    default: co_return io_fail(IoErrorKind::Other, ModelText::tr("代理服务器内部错误"));
    }
    // Counts the address plus two port bytes: 4 + 2 for IPv4, 16 + 2 for IPv6. A name is preceded
    // by its length, so one of 9 characters leaves 11 bytes to read.
    std::size_t rest = 0;
    switch (static_cast<unsigned char>((*reply)[3])) {
    case 0x01: rest = 6; break;
    case 0x04: rest = 18; break;
    case 0x03: {
        auto len = co_await stream.read_exact(1);
        if (!len)
            co_return fail_connect(std::move(len).error());
        rest = static_cast<unsigned char>((*len)[0]) + 2u;
        break;
    }
    default: co_return fail_connect(unrecognised);
    }
    // The address itself is not used, but leaving it unread would put it in front of the target's
    // first bytes.
    auto bound = co_await stream.read_exact(rest);
    if (!bound)
        co_return fail_connect(std::move(bound).error());
    co_return ConnectResult<void>{};
}

}  // namespace

// The brackets keep the port apart from the colons of the address: "::1" with port 22 gives
// "[::1]:22".
std::string proxy_authority(const std::string& address, std::uint16_t port)
{
    unsigned char v6[16];
    if (::inet_pton(AF_INET6, address.c_str(), v6) == 1)
        return "[" + address + "]:" + std::to_string(port);
    return address + ":" + std::to_string(port);
}

// The socket must already be connected to the proxy, and it stays the caller's on success and
// failure alike.
asio::awaitable<ConnectResult<void>> run_proxy_exchange(platform::NativeSocket fd, host::ProxyKind kind,
                                                        const std::optional<std::string>& user,
                                                        const SecretString& password, const std::string& address,
                                                        std::uint16_t port)
{
    ProxyStream stream(co_await asio::this_coro::executor, fd);
    const std::string authority = proxy_authority(address, port);
    // (GCC 12 miscompiles co_await inside a conditional expression.)
    ConnectResult<void> r;
    if (kind == host::ProxyKind::Http)
        r = co_await http_exchange(stream, user, password, authority);
    else
        r = co_await socks5_exchange(stream, user, password, address, port, authority);
    if (!r) {
        ConnectError e = std::move(r).error();
        // The text has to be taken out before the error is moved into the composed one.
        std::string text = e.own_text();
        co_return fail_connect(ConnectError::composed(std::move(text), std::move(e)));
    }
    co_return r;
}

// The parameters are taken by value, so the coroutine has its own copies across every suspension.
asio::awaitable<ConnectResult<platform::UniqueSocket>> open_proxy_tunnel(host::ProxySettings proxy, std::string address,
                                                                         std::uint16_t port,
                                                                         std::shared_ptr<SecretVault> vault)
{
#if defined(_WIN32)
    // Without asio's sockets: one ties its SOCKET to the completion port for
    // good (wine cannot untie it), and libssh must own the SOCKET.
    platform::UniqueSocket fd;
    IoError last = IoError::with_text(IoErrorKind::InvalidInput, "could not resolve to any address");
    auto connected = co_await quorvex::connect_tcp(proxy.host, proxy.port, connection::kStepBudget);
    if (connected) {
        fd = std::move(*connected);
    } else {
        // A failure that has no errno keeps its detail text instead.
        const std::optional<int> code = error_errno(connected.error());
        last = code ? IoError::from_errno(*code) : IoError::with_text(IoErrorKind::Other, connected.error().detail);
    }
#else
    auto ex = co_await asio::this_coro::executor;
    std::vector<asio::ip::tcp::endpoint> endpoints;
    std::error_code ec;
    // Stands only if the lookup succeeds without yielding an endpoint; a failed lookup or connect
    // replaces it.
    IoError last = IoError::with_text(IoErrorKind::InvalidInput, "could not resolve to any address");
    // A literal address skips the resolver. Here an error in ec just means that the host is a
    // name.
    const auto literal = asio::ip::make_address(proxy.host, ec);
    if (!ec) {
        endpoints.emplace_back(literal, proxy.port);
    } else {
        asio::ip::tcp::resolver resolver(ex);
        const std::string service = std::to_string(proxy.port);
        auto [rec, results] = co_await resolver.async_resolve(proxy.host, service, kNoThrow);
        // After a failed lookup the results are empty, so control falls through to the common
        // failure below with this error.
        if (rec)
            last = IoError::with_text(IoErrorKind::Other, "failed to lookup address information: " + rec.message());
        for (const auto& entry : results)
            endpoints.push_back(entry.endpoint());
    }
    platform::UniqueSocket fd;
    // Endpoints are tried in resolver order and the first to connect wins. If none does, the error
    // of the last attempt is reported.
    for (const auto& endpoint : endpoints) {
        asio::ip::tcp::socket socket(ex);
        auto [cec] = co_await socket.async_connect(endpoint, kNoThrow);
        if (cec) {
            last = IoError::from_errno(platform::socket_errno(cec.value()));
            continue;
        }
        // release() detaches the descriptor from the asio socket, which would otherwise close it
        // at the end of this round.
        fd = platform::UniqueSocket(socket.release());
        break;
    }
#endif
    if (!fd) {
        ConnectError io = ConnectError::ssh_io(last);
        std::string text = ModelText::tr("无法连接代理服务器 %1:%2：%3", {proxy.host, std::to_string(proxy.port), io.user_message()});
        co_return fail_connect(ConnectError::composed(std::move(text), std::move(io)));
    }
    (void)platform::set_no_delay(fd.get());
    SecretString password;
    // A failed read and a missing entry are treated alike: the password stays empty and the
    // exchange goes ahead with the user name.
    if (proxy.user && vault) {
        // Port, user and host are all part of the key, so two proxies on one host keep separate
        // passwords.
        SecretKey key{SecretKind::ProxyPassword, proxy.port, *proxy.user, proxy.host};
        auto read = vault->read(key);
        if (read && *read)
            password = std::move(**read);
    }
    auto exchanged = co_await run_proxy_exchange(fd.get(), proxy.kind, proxy.user, password, address, port);
    if (!exchanged)
        co_return fail_connect(std::move(exchanged).error());
    co_return std::move(fd);
}

}  // namespace quorvex::ssh
