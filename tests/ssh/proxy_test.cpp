/*
 * Runs the client's side of HTTP CONNECT and SOCKS5 handshakes against a scripted proxy on the
 * other end of a socket pair. Each table row gives the proxy settings, the bytes expected and sent
 * back step by step, and the message wanted on failure. FixtureProxy plays the steps on its own
 * thread while the coroutine runs on the test's. On success the script sends an SSH banner in the
 * same write as its last reply, and the test reads it from the socket afterwards, which proves
 * that the handshake took nothing beyond the reply. Two further tests cover a proxy that refuses
 * the connection and a user name that is too long.
 */
#include "ssh/proxy.h"

#include "test_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace quorvex::ssh {
namespace {

using namespace std::string_literals;

// The length of `expect` decides how much is read before the reply goes out. An empty reply sends
// nothing and goes straight to the next step.
struct Step {
    std::string expect;  // bytes the proxy must receive next
    std::string reply;   // bytes it sends back
};

// Plays the proxy on one end of a socket pair: checks each request byte for
// byte and answers; records what it received.
class FixtureProxy {
public:
    // The lambda holds its own copy of the steps, so the caller may pass a temporary. The object
    // takes over `fd` and closes it when the script ends.
    explicit FixtureProxy(std::vector<Step> steps, int fd) : m_thread([this, steps, fd] { run(steps, fd); }) {}
    // Waits for the script to finish, so leaving the proxy's scope also means its end of the pair
    // is closed.
    ~FixtureProxy() { m_thread.join(); }
    std::string received;
    bool mismatch = false;

private:
    void run(const std::vector<Step>& steps, int fd)
    {
        for (const auto& step : steps) {
            std::string got;
            while (got.size() < step.expect.size()) {
                // A client that sends too little ends the step after 5 seconds of silence instead
                // of hanging the test.
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    break;
                char buf[512];
                // Asks for no more than the rest of this step, so bytes the client sends early
                // stay in the socket for the next one.
                const ssize_t n = ::read(fd, buf, std::min(sizeof buf, step.expect.size() - got.size()));
                if (n <= 0)
                    break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            received += got;
            // After a mismatch no reply is sent and the socket is closed, so the client sees the
            // connection end early.
            if (got != step.expect) {
                mismatch = true;
                break;
            }
            if (!step.reply.empty())
                (void)::write(fd, step.reply.data(), step.reply.size());
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
    // Declared last because the thread starts during construction and writes `received` and
    // `mismatch`, which must be initialised by then.
    std::thread m_thread;
};

struct ProxyCase {
    const char* name;
    host::ProxyKind kind;
    std::optional<std::string> user;
    const char* password;
    const char* address;
    std::uint16_t port;
    std::vector<Step> steps;
    const char* want_error;  // nullptr: success, then the banner follows
};

const std::string kBanner = "SSH-2.0-OpenSSH_9.2p1\r\n";
// The `s` suffix keeps all ten bytes: without it the string would be built from a C string and
// stop at the first zero byte.
const std::string kSocksOk = "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x16"s;

// The requests follow from each row's settings: user "u" with password "p" gives Base64 of "u:p",
// dTpw, and an empty password still leaves the colon, dTo=. In SOCKS5 a name is preceded by its
// length, \x0c for the 12 characters of host.example, and port 2222 is sent high byte first as
// \x08\xae, 8 * 256 + 174. One successful reply carries a name instead of an IPv4 address, so a
// reply's length must be worked out from its contents. "\x04" "abcd" is split because the letters
// would otherwise be read as part of the hex escape.
const ProxyCase kProxyCases[] = {
    {"http_plain", host::ProxyKind::Http, std::nullopt, "", "h", 22,
     {{"CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\n\r\n", "HTTP/1.1 200 Connection established\r\nX: y\r\n\r\n" + kBanner}},
     nullptr},
    {"http_basic_auth", host::ProxyKind::Http, "u", "p", "10.0.0.1", 2222,
     {{"CONNECT 10.0.0.1:2222 HTTP/1.1\r\nHost: 10.0.0.1:2222\r\nProxy-Authorization: Basic dTpw\r\n\r\n",
       "HTTP/1.0 200 OK\r\n\r\n" + kBanner}},
     nullptr},
    {"http_ipv6_bracketed", host::ProxyKind::Http, std::nullopt, "", "::1", 22,
     {{"CONNECT [::1]:22 HTTP/1.1\r\nHost: [::1]:22\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n" + kBanner}}, nullptr},
    {"http_403", host::ProxyKind::Http, std::nullopt, "", "h", 22,
     {{"CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\n\r\n", "HTTP/1.1 403 Access violation\r\n\r\n"}},
     "代理服务器不允许连接到 h:22"},
    {"http_407_without_user", host::ProxyKind::Http, std::nullopt, "", "h", 22,
     {{"CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\n\r\n", "HTTP/1.1 407 Auth\r\n\r\n"}},
     "代理服务器要求认证，请填写代理的用户名和密码"},
    {"http_407_with_user", host::ProxyKind::Http, "u", "", "h", 22,
     {{"CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\nProxy-Authorization: Basic dTo=\r\n\r\n", "HTTP/1.1 407 Auth\r\n\r\n"}},
     "代理服务器拒绝了用户名或密码"},
    {"http_502", host::ProxyKind::Http, std::nullopt, "", "h", 22,
     {{"CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\n\r\n", "HTTP/1.1 502 Bad Gateway\r\n\r\n"}},
     "代理服务器无法连接到 h:22：连接失败（HTTP 502）"},
    {"http_other_status", host::ProxyKind::Http, std::nullopt, "", "h", 22,
     {{"CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\n\r\n", "HTTP/1.1 500  Boom  \r\n\r\n"}},
     "代理服务器拒绝了连接：HTTP/1.1 500  Boom  "},
    {"http_not_http", host::ProxyKind::Http, std::nullopt, "", "h", 22,
     {{"CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\n\r\n", "SSH-2.0-x\r\n\r\n"}},
     "代理服务器的回复无法识别，请确认它是 HTTP 代理"},
    {"http_closed_early", host::ProxyKind::Http, std::nullopt, "", "h", 22,
     {{"CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\n\r\n", "HTTP/1.1 200"}}, "代理服务器没有回复就关闭了连接"},
    {"socks5_name", host::ProxyKind::Socks5, std::nullopt, "", "host.example", 22,
     {{"\x05\x01\x00"s, "\x05\x00"s}, {"\x05\x01\x00\x03\x0chost.example\x00\x16"s, kSocksOk + kBanner}}, nullptr},
    {"socks5_user_password_ipv4", host::ProxyKind::Socks5, "user", "pw", "127.0.0.1", 2222,
     {{"\x05\x02\x00\x02"s, "\x05\x02"s},
      {"\x01\x04user\x02pw"s, "\x01\x00"s},
      {"\x05\x01\x00\x01\x7f\x00\x00\x01\x08\xae"s, "\x05\x00\x00\x03\x04" "abcd\x00\x16"s + kBanner}},
     nullptr},
    {"socks5_ipv6", host::ProxyKind::Socks5, std::nullopt, "", "::1", 22,
     {{"\x05\x01\x00"s, "\x05\x00"s},
      {"\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x00\x16"s,
       "\x05\x00\x00\x04"s + std::string(18, '\0') + kBanner}},
     nullptr},
    {"socks5_needs_auth", host::ProxyKind::Socks5, std::nullopt, "", "h", 22, {{"\x05\x01\x00"s, "\x05\x02"s}},
     "代理服务器要求认证，请填写代理的用户名和密码"},
    {"socks5_refuses_methods_with_user", host::ProxyKind::Socks5, "u", "p", "h", 22,
     {{"\x05\x02\x00\x02"s, "\x05\xff"s}}, "代理服务器不接受用户名和密码认证"},
    {"socks5_bad_password", host::ProxyKind::Socks5, "u", "p", "h", 22,
     {{"\x05\x02\x00\x02"s, "\x05\x02"s}, {"\x01\x01u\x01p"s, "\x01\x01"s}}, "代理服务器拒绝了用户名或密码"},
    {"socks5_rules", host::ProxyKind::Socks5, std::nullopt, "", "h", 22,
     {{"\x05\x01\x00"s, "\x05\x00"s}, {"\x05\x01\x00\x03\x01h\x00\x16"s, "\x05\x02\x00\x01"s}},
     "代理服务器的规则不允许连接到 h:22"},
    {"socks5_refused", host::ProxyKind::Socks5, std::nullopt, "", "h", 22,
     {{"\x05\x01\x00"s, "\x05\x00"s}, {"\x05\x01\x00\x03\x01h\x00\x16"s, "\x05\x05\x00\x01"s}},
     "代理服务器无法连接到 h:22：连接被拒绝"},
    {"socks5_not_socks", host::ProxyKind::Socks5, std::nullopt, "", "h", 22, {{"\x05\x01\x00"s, "HT"s}},
     "代理服务器的回复无法识别，请确认它是 SOCKS5 代理"},
};

class ProxyExchange : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyExchange, RequestBytesAndOutcome)
{
    const ProxyCase& c = GetParam();
    int sp[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    std::string expected_request;
    for (const auto& s : c.steps)
        expected_request += s.expect;
    std::string banner;
    std::string received;
    ConnectResult<void> r;
    {
        // The inner block ends with the proxy's thread joined, before the client's end of the pair
        // is closed.
        FixtureProxy proxy(c.steps, sp[1]);
        const SecretString password(c.password);
        r = testing::run_coroutine(run_proxy_exchange(sp[0], c.kind, c.user, password, c.address, c.port));
        if (r) {
            // The byte after the reply reaches us first: nothing of it was read.
            char buf[256];
            pollfd p{sp[0], POLLIN, 0};
            // The banner may come in several pieces, so reading goes on until it is complete, the
            // proxy closes, or 5 seconds pass without input.
            while (banner.size() < kBanner.size() && ::poll(&p, 1, 5000) > 0) {
                const ssize_t n = ::read(sp[0], buf, sizeof buf);
                if (n <= 0)
                    break;
                banner.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(sp[0]);
    if (c.want_error) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().user_message(), c.want_error);
        EXPECT_TRUE(r.error().has_composed_message());
        return;
    }
    ASSERT_TRUE(r) << r.error().chain_text();
    // Equality catches both a banner that lost its first bytes to the handshake and one with rest
    // of the reply still in front of it.
    EXPECT_EQ(banner, kBanner);
}

INSTANTIATE_TEST_SUITE_P(All, ProxyExchange, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Port 1 on loopback is expected to have no listener, so the connection is refused at once. The
// message must name the proxy's address and not the target h:22, since the target was never tried.
TEST(ProxyTunnel, UnreachableProxyNamesItself)
{
    host::ProxySettings proxy{host::ProxyKind::Http, "127.0.0.1", 1, std::nullopt};
    auto r = testing::run_coroutine(open_proxy_tunnel(proxy, "h", 22, nullptr));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().user_message(), "无法连接代理服务器 127.0.0.1:1：连接被拒绝，该端口上没有服务在监听");
}

TEST(ProxyTunnel, SocksUserNameTooLong)
{
    int sp[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    ConnectResult<void> r;
    {
        // The script covers the choice of method and has no step for the credentials. The 256 byte
        // name is one more than the single length byte of SOCKS5 can express, so the client must
        // fail by itself with a message about the length.
        FixtureProxy proxy({{"\x05\x02\x00\x02"s, "\x05\x02"s}}, sp[1]);
        r = testing::run_coroutine(
            run_proxy_exchange(sp[0], host::ProxyKind::Socks5, std::string(256, 'u'), SecretString("p"), "h", 22));
    }
    ::close(sp[0]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().user_message(), "代理的用户名或密码太长，SOCKS5 最多 255 个字节");
}

}  // namespace
}  // namespace quorvex::ssh
