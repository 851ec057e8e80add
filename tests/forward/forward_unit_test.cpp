// The forward engine's pure pieces: endpoint texts, the SOCKS wire format,
// listen and channel failure texts, connect failure texts and which
// connection errors a reconnection retries.

#include "forward/endpoint.h"
#include "forward/engine_internal.h"
#include "forward/messages.h"
#include "forward/socks.h"
#include "forward/worker.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>

#include <cerrno>
#include <initializer_list>
#include <vector>

namespace quorvex::forward {
namespace {

// ---- endpoints

struct HostCase {
    // Becomes the suffix of the test name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    const char* host;
    std::uint16_t port;
    // Expected from bare_host(): blanks trimmed, then one pair of brackets removed.
    const char* bare;
    // Expected from format_host_port() for the same raw host, so that function has to do the
    // trimming and unwrapping itself.
    const char* shown;
};
// Brackets in the display form depend on a colon in the bare host. "[::1" has no closing bracket,
// so it stays as it is, and its colons get it wrapped into "[[::1]:1"; "[[a]]" loses one pair and,
// having no colon, is shown as "[a]:5". Trimming covers Unicode blanks as well as ASCII ones.
const HostCase kHostCases[] = {
    {"ipv4", "127.0.0.1", 8080, "127.0.0.1", "127.0.0.1:8080"},
    {"bracketed_ipv6_with_blanks", "  [::1]\t", 22, "::1", "[::1]:22"},
    {"bare_ipv6", "::1", 22, "::1", "[::1]:22"},
    {"empty", "", 8080, "", ":8080"},
    {"unicode_spaces", "\u3000example.org\u00a0", 80, "example.org", "example.org:80"},
    {"lone_bracket_stays", "[::1", 1, "[::1", "[[::1]:1"},
    {"empty_brackets", "[]", 1, "", ":1"},
    {"link_local_target", "[fe80::1]", 443, "fe80::1", "[fe80::1]:443"},
    {"only_one_pair_removed", "[[a]]", 5, "[a]", "[a]:5"},
};
class EndpointText : public ::testing::TestWithParam<HostCase> {};
TEST_P(EndpointText, BareHostAndDisplayForm)
{
    const HostCase& c = GetParam();
    EXPECT_EQ(bare_host(c.host), c.bare);
    EXPECT_EQ(format_host_port({c.host, c.port}), c.shown);
}
INSTANTIATE_TEST_SUITE_P(All, EndpointText, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- SOCKS parsers

std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    // Taking ints lets a list mix numbers and characters such as 'u' without narrowing errors;
    // each value is cut to one byte here.
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
// Builds a message from binary head, text and binary end. The tail is a string_view, so a NUL
// inside it survives if the caller gives the length explicitly.
std::vector<std::uint8_t> with(std::vector<std::uint8_t> head, std::string_view tail, std::initializer_list<int> end = {})
{
    head.insert(head.end(), tail.begin(), tail.end());
    for (int v : end)
        head.push_back(static_cast<std::uint8_t>(v));
    return head;
}

// The number in SocksGreeting is how many bytes the caller must drop before it parses the request;
// the flag tells whether method 0, no authentication, was offered.
TEST(SocksGreeting, SocksFiveGreetingsAndIncompleteMessages)
{
    EXPECT_EQ(parse_socks_greeting({}), GreetingParse(SocksIncomplete{}));
    EXPECT_EQ(parse_socks_greeting(bytes({5})), GreetingParse(SocksIncomplete{}));
    // Two methods are announced but only one has arrived, so the answer must be to wait, even
    // though the one present is acceptable.
    EXPECT_EQ(parse_socks_greeting(bytes({5, 2, 0})), GreetingParse(SocksIncomplete{}));
    // Method 0 counts in any position, here the second. Consumed are two header bytes plus two
    // methods, 4 in all.
    EXPECT_EQ(parse_socks_greeting(bytes({5, 2, 2, 0})), GreetingParse(SocksGreeting{true, 4}));
    EXPECT_EQ(parse_socks_greeting(bytes({5, 1, 2})), GreetingParse(SocksGreeting{false, 3}));
    // Greeting and request in one read: only the greeting is consumed.
    EXPECT_EQ(parse_socks_greeting(bytes({5, 1, 0, 5, 1, 0, 1})), GreetingParse(SocksGreeting{true, 3}));
    // The first byte is 'G', neither version 4 nor 5, so the input is rejected at once instead of
    // waiting for more.
    EXPECT_EQ(parse_socks_greeting(with({}, "GET / HTTP/1.1\r\n")), GreetingParse(SocksFailure::NotSocks));
}

// SOCKS4 has no separate greeting, so the parser returns the finished connect request. The first
// case is 8 fixed bytes, one for the user id and its NUL, 10 in all. In the 4a case the port bytes
// 1 and 187 give 256 + 187 = 443, and 9 bytes, 11 for the name and the closing NUL make 21.
TEST(SocksGreeting, SocksFourAndFourA)
{
    // 04 01 port 80, 1.2.3.4, user "u"
    EXPECT_EQ(parse_socks_greeting(bytes({4, 1, 0, 80, 1, 2, 3, 4, 'u', 0})),
              GreetingParse(SocksConnect{"1.2.3.4", 80, 10}));
    EXPECT_EQ(parse_socks_greeting(bytes({4, 2, 0, 80, 1, 2, 3, 4, 0})), GreetingParse(SocksFailure::CommandNotSupported));
    EXPECT_EQ(parse_socks_greeting(bytes({4, 1, 0, 80, 1, 2, 3})), GreetingParse(SocksIncomplete{}));
    // All fixed fields are there, but the user id has no closing NUL yet, so its end is still
    // unknown.
    EXPECT_EQ(parse_socks_greeting(bytes({4, 1, 0, 80, 1, 2, 3, 4, 'u'})), GreetingParse(SocksIncomplete{}));
    // 4a: 0.0.0.1, empty user id, then the name.
    EXPECT_EQ(parse_socks_greeting(with(bytes({4, 1, 1, 187, 0, 0, 0, 1, 0}), "example.org", {0})),
              GreetingParse(SocksConnect{"example.org", 443, 21}));
    // A name without its NUL is incomplete too; "exam" must not be taken for the whole host.
    EXPECT_EQ(parse_socks_greeting(with(bytes({4, 1, 1, 187, 0, 0, 0, 1, 0}), "exam")), GreetingParse(SocksIncomplete{}));
    // 0.0.0.0 is plain SOCKS4 to 0.0.0.0.
    EXPECT_EQ(parse_socks_greeting(bytes({4, 1, 0, 80, 0, 0, 0, 0, 0})), GreetingParse(SocksConnect{"0.0.0.0", 80, 9}));
    EXPECT_EQ(parse_socks_greeting(bytes({4, 1, 0, 80, 0, 0, 0, 1, 0, 0})), GreetingParse(SocksFailure::Malformed));
}

// Both strings end at a NUL and carry no length, so a limit of 255 bytes is what keeps a client
// from making the parser wait for ever.
TEST(SocksGreeting, SocksFourLengthLimits)
{
    std::vector<std::uint8_t> long_user = bytes({4, 1, 0, 80, 1, 2, 3, 4});
    long_user.insert(long_user.end(), 256, 'u');
    // 8 fixed bytes and 256 of user id without a NUL: more input cannot make this valid, so the
    // answer is a failure and not a request for more.
    EXPECT_EQ(parse_socks_greeting(long_user), GreetingParse(SocksFailure::Malformed)) << "no end within 263 bytes";
    long_user.push_back(0);
    EXPECT_EQ(parse_socks_greeting(long_user), GreetingParse(SocksFailure::Malformed)) << "user id over 255 bytes";
    std::vector<std::uint8_t> user_255 = bytes({4, 1, 0, 80, 1, 2, 3, 4});
    user_255.insert(user_255.end(), 255, 'u');
    // Exactly at the limit the NUL may still be the next byte, so this is incomplete. Once it
    // arrives, 8 + 255 + 1 gives the 264 consumed bytes below.
    EXPECT_EQ(parse_socks_greeting(user_255), GreetingParse(SocksIncomplete{}));
    user_255.push_back(0);
    EXPECT_EQ(parse_socks_greeting(user_255), GreetingParse(SocksConnect{"1.2.3.4", 80, 264}));
    // The same limit applies to the 4a name, counted from after the empty user id.
    std::vector<std::uint8_t> long_name = bytes({4, 1, 0, 80, 0, 0, 0, 1, 0});
    long_name.insert(long_name.end(), 256, 'n');
    EXPECT_EQ(parse_socks_greeting(long_name), GreetingParse(SocksFailure::Malformed));
}

struct RequestCase {
    const char* name;
    std::vector<std::uint8_t> input;
    // Compared as a whole, so a success case also fixes the number of consumed bytes and a failure
    // case the exact reason.
    RequestParse want;
};
// Consumed lengths are the 4 header bytes, the address and 2 port bytes: 4 + 4 + 2 = 10 for IPv4
// and 4 + 16 + 2 = 22 for IPv6. A domain adds its length byte, so "host" gives 4 + 1 + 4 + 2 = 11.
// "Bücher.x" has 8 characters but 9 bytes in UTF-8, hence length 9 and 16 consumed.
class SocksFiveRequest : public ::testing::TestWithParam<RequestCase> {};
TEST_P(SocksFiveRequest, Parses)
{
    EXPECT_EQ(parse_socks5_request(GetParam().input), GetParam().want);
}
// Rejection does not wait for a full message: udp_associate has only four bytes and already fails
// on its command. The NUL case passes length 3 explicitly, as the text would otherwise stop after
// "a". In the control case the literal is split because "\x7fb" would be read as a single escape.
// The byte 0xC3 needs a continuation byte, which 0x28 is not.
INSTANTIATE_TEST_SUITE_P(
    All, SocksFiveRequest,
    ::testing::Values(
        RequestCase{"ipv4", bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 80}), SocksConnect{"10.0.0.1", 80, 10}},
        RequestCase{"reserved_byte_ignored", bytes({5, 1, 9, 1, 10, 0, 0, 1, 0, 80}), SocksConnect{"10.0.0.1", 80, 10}},
        RequestCase{"domain", with(bytes({5, 1, 0, 3, 4}), "host", {1, 0}), SocksConnect{"host", 256, 11}},
        RequestCase{"domain_keeps_case_and_utf8", with(bytes({5, 1, 0, 3, 9}), "Bücher.x", {0, 1}),
                    SocksConnect{"Bücher.x", 1, 16}},
        RequestCase{"ipv6_loopback", bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
                    SocksConnect{"::1", 80, 22}},
        RequestCase{"incomplete_port", with(bytes({5, 1, 0, 3, 4}), "host", {1}), SocksIncomplete{}},
        RequestCase{"incomplete_address", bytes({5, 1, 0, 1, 10}), SocksIncomplete{}},
        RequestCase{"bind_command", bytes({5, 2, 0, 1, 10, 0, 0, 1, 0, 80}), SocksFailure::CommandNotSupported},
        RequestCase{"udp_associate", bytes({5, 3, 0, 1}), SocksFailure::CommandNotSupported},
        RequestCase{"address_type_2", bytes({5, 1, 0, 2, 1, 2}), SocksFailure::AddressTypeNotSupported},
        RequestCase{"wrong_version", bytes({4, 1, 0, 1}), SocksFailure::NotSocks},
        RequestCase{"empty_domain", bytes({5, 1, 0, 3, 0, 0, 80}), SocksFailure::Malformed},
        RequestCase{"domain_with_nul", with(bytes({5, 1, 0, 3, 3}), std::string_view("a\0b", 3), {0, 80}),
                    SocksFailure::Malformed},
        RequestCase{"domain_with_space", with(bytes({5, 1, 0, 3, 3}), "a b", {0, 80}), SocksFailure::Malformed},
        RequestCase{"domain_with_control", with(bytes({5, 1, 0, 3, 3}), "a\x7f" "b", {0, 80}), SocksFailure::Malformed},
        RequestCase{"domain_not_utf8", bytes({5, 1, 0, 3, 2, 0xC3, 0x28, 0, 80}), SocksFailure::Malformed},
        RequestCase{"domain_ideographic_space", with(bytes({5, 1, 0, 3, 5}), "a\u3000b", {0, 80}),
                    SocksFailure::Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

// Clients read these replies byte by byte, so whole arrays are compared. The SOCKS5 reply carries
// address type 1 with a zero address and port, which keeps it at 10 bytes. The SOCKS4 replies
// start with 0, not 4, and 0x5A grants while 0x5B refuses.
TEST(SocksReplies, WireBytes)
{
    EXPECT_EQ(socks5_reply(kSocks5NotAllowed), (std::array<std::uint8_t, 10>{5, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(socks4_reply(true), (std::array<std::uint8_t, 8>{0, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(socks4_reply(false), (std::array<std::uint8_t, 8>{0, 0x5B, 0, 0, 0, 0, 0, 0}));
    // 0xFF tells the client that none of its methods is acceptable.
    EXPECT_EQ(socks5_method_reply(false), (std::array<std::uint8_t, 2>{5, 0xFF}));
}

// ---- failure texts

TEST(ListenFailureText, ByErrno)
{
    // The address appears only where it is the cause; the permission and in-use texts name just
    // the port.
    const ForwardEndpoint bind{"10.9.9.9", 80};
    EXPECT_EQ(listen_failure_text(EACCES, bind), "没有权限监听端口 80（1024 以下的端口需要管理员权限）");
    EXPECT_EQ(listen_failure_text(EPERM, bind), "没有权限监听端口 80（1024 以下的端口需要管理员权限）");
    EXPECT_EQ(listen_failure_text(EADDRINUSE, bind), "本机端口 80 已被占用");
    EXPECT_EQ(listen_failure_text(EADDRNOTAVAIL, bind), "本机没有地址 10.9.9.9，无法监听");
    // An errno without a text of its own falls back to the system's message, so the expected
    // ending is the C library's wording. The IPv6 address gets its brackets here.
    EXPECT_EQ(listen_failure_text(EMFILE, ForwardEndpoint{"::1", 8}), "无法监听 [::1]:8：Too many open files");
}

TEST(ChannelOpenFailureText, ByReason)
{
    using Kind = ChannelOpenFailure::Kind;
    // Reasons 1 to 4 are the codes SSH defines for a refused channel: prohibited, connect failed,
    // unknown channel type and resource shortage. Any other number, such as 9, gets the general
    // refusal text.
    const std::string t = "db:5432";
    EXPECT_EQ(channel_open_failure_text({Kind::TimedOut, 0}, t), "服务器连接 db:5432 超时");
    EXPECT_EQ(channel_open_failure_text({Kind::Refused, 1}, t), "服务器禁止转发到 db:5432（AllowTcpForwarding 或 PermitOpen 限制）");
    EXPECT_EQ(channel_open_failure_text({Kind::Refused, 2}, t), "服务器无法连接 db:5432");
    EXPECT_EQ(channel_open_failure_text({Kind::Refused, 3}, t), "服务器不支持端口转发");
    EXPECT_EQ(channel_open_failure_text({Kind::Refused, 4}, t), "服务器资源不足，无法建立转发连接");
    EXPECT_EQ(channel_open_failure_text({Kind::Refused, 9}, t), "服务器拒绝了到 db:5432 的连接");
    // No text for this kind, so a caller has to be ready for an empty result.
    EXPECT_EQ(channel_open_failure_text({Kind::Other, 0}, t), std::nullopt);
    // The reason is the number in parentheses; the channel number 3 before it must not be picked
    // up instead.
    EXPECT_EQ(refusal_reason("Channel opening failure: channel 3 error (2) Connection refused"), 2);
    EXPECT_EQ(refusal_reason("Channel opening failure: channel 3 error (1) open failed"), 1);
    EXPECT_EQ(refusal_reason("Socket error: disconnected"), std::nullopt);
}

// Running{0} leaves the count out instead of showing zero connections. A failure is shown as
// stopped with its reason appended.
TEST(StatusCaption, EveryStatus)
{
    EXPECT_EQ(forward_status_text(status::Stopped{}), "已停止");
    EXPECT_EQ(forward_status_text(status::Connecting{}), "正在连接");
    EXPECT_EQ(forward_status_text(status::Running{0}), "运行中");
    EXPECT_EQ(forward_status_text(status::Running{2}), "运行中，2 个连接");
    EXPECT_EQ(forward_status_text(status::Reconnecting{1, 3}), "连接中断，正在重连（1/3）");
    EXPECT_EQ(forward_status_text(status::Failed{"x"}), "已停止：x");
}

// ---- connect failures

ssh::ConnectError unattended(ssh::AuthFailureKind kind)
{
    // The false flag separates a secret that was missing from one the server turned down, which
    // the rejected error below sets to true. The wrapping message makes the tests prove that the
    // cause is found beneath an outer error.
    return ssh::ConnectError::message("认证失败", ssh::ConnectError::auth(ssh::AuthFailure{kind, false}));
}

// Several causes can hold at once and the first rule that fits decides: a changed host key, then
// an unknown one, then the authentication failure.
TEST(ConnectFailureText, RulesInOrder)
{
    ForwardWorkerSpec spec;
    spec.bind = {"[::1]", 8022};
    PromptFlags none;
    // With no connect error the connection itself worked, so the text blames the server's refusal
    // to listen. The bind host already has brackets and must not get a second pair.
    EXPECT_EQ(connect_failure_text(spec, std::nullopt, none),
              "服务器拒绝在 [::1]:8022 上监听：端口可能已被占用、1024 以下的端口需要 root，或服务器禁用了端口转发（AllowTcpForwarding）");
    EXPECT_EQ(connect_failure_text(spec, unattended(ssh::AuthFailureKind::Password), none), "需要输入密码，请手动启动");
    EXPECT_EQ(connect_failure_text(spec, unattended(ssh::AuthFailureKind::Passphrase), none), "需要输入私钥口令，请手动启动");
    EXPECT_EQ(connect_failure_text(spec, unattended(ssh::AuthFailureKind::KeyboardInteractive), none),
              "服务器要求交互式认证，请手动启动");
    // Same kind as the first unattended case, but with the flag set the text says the credentials
    // are wrong instead of asking for a manual start.
    const auto rejected = ssh::ConnectError::auth(ssh::AuthFailure{ssh::AuthFailureKind::Password, true});
    EXPECT_EQ(connect_failure_text(spec, rejected, none), "用户名或密码错误");
    PromptFlags unknown;
    unknown.unknown_key_asked = true;
    EXPECT_EQ(connect_failure_text(spec, unattended(ssh::AuthFailureKind::Password), unknown),
              "尚未信任该主机的密钥，请手动启动以确认");
    // With both flags set the changed key has to win, even over a rejected password, because it
    // may mean that this is a different server.
    PromptFlags both;
    both.unknown_key_asked = both.changed_key_asked = true;
    EXPECT_EQ(connect_failure_text(spec, rejected, both), "主机密钥与已保存的不一致，已阻止连接。请先核实服务器身份");
}

// Puts the I/O error two levels down, so a retry decision that looked only at the outermost error
// would fail these cases.
ssh::ConnectError wrapped_io(ssh::IoError io)
{
    return ssh::ConnectError::message("无法建立 SSH 连接", ssh::ConnectError::ssh_io(std::move(io)));
}
// Only text remains of a resolver error, not its code. Building the text from asio's own message
// keeps the cases in step with the platform's wording.
ssh::IoError lookup_failure(asio::error::netdb_errors code)
{
    return ssh::IoError::with_text(ssh::IoErrorKind::Other, "failed to lookup address information: " +
                                                                asio::error::make_error_code(code).message());
}

struct RetryCase {
    const char* name;
    ssh::ConnectError error;
    bool retryable;
};
class Retryable : public ::testing::TestWithParam<RetryCase> {};
TEST_P(Retryable, Decides)
{
    EXPECT_EQ(is_retryable_error(GetParam().error), GetParam().retryable);
}
// Retried are faults that may pass by themselves: network errors, time limits, a closed connection
// and a resolver asking to try again. Not retried are those that would end the same way or need a
// person, such as a missing password or an unknown key. The two resolver cases share the kind
// Other and differ only in their message text, so that text has to decide.
INSTANTIATE_TEST_SUITE_P(
    All, Retryable,
    ::testing::Values(
        RetryCase{"refused_under_ssh", wrapped_io(ssh::IoError::from_errno(ECONNREFUSED)), true},
        RetryCase{"reset", ssh::ConnectError::io(ssh::IoError::from_errno(ECONNRESET)), true},
        RetryCase{"host_unreachable", ssh::ConnectError::io(ssh::IoError::from_errno(EHOSTUNREACH)), true},
        RetryCase{"network_down", ssh::ConnectError::io(ssh::IoError::from_errno(ENETDOWN)), true},
        RetryCase{"connect_time_limit", ssh::ConnectError::timed_out(), true},
        RetryCase{"closed_by_server", ssh::ConnectError::ssh(ssh::SshErrorKind::ClosedByRemote, "closed"), true},
        RetryCase{"keepalive", ssh::ConnectError::ssh(ssh::SshErrorKind::KeepaliveTimeout, "k"), true},
        RetryCase{"resolver_try_again", wrapped_io(lookup_failure(asio::error::host_not_found_try_again)), true},
        RetryCase{"resolver_no_such_name", wrapped_io(lookup_failure(asio::error::host_not_found)), false},
        RetryCase{"permission", ssh::ConnectError::io(ssh::IoError::from_errno(EACCES)), false},
        RetryCase{"unattended_password", unattended(ssh::AuthFailureKind::Password), false},
        RetryCase{"unknown_key", ssh::ConnectError::ssh(ssh::SshErrorKind::UnknownKey, "unknown server key"), false},
        RetryCase{"protocol", ssh::ConnectError::ssh(ssh::SshErrorKind::Protocol, "kex"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::forward
