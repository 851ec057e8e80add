// Dynamic forwards against a real sshd: curl through SOCKS5, SOCKS4a and
// SOCKS4 to a python3 web server, the replies to requests it does not
// serve, early data, silence, refusals, and many connections at once.

#include "forward_fixtures.h"

#include "ssh_fixtures.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace quorvex::forward::testing {
namespace {

using ssh::testing::SshdFixture;
using testing_support::TempDir;

// Each byte becomes two lowercase digits, high half first, so raw({5, 0xFF}) reads "05ff" in a
// failure message. The loop variable has to be unsigned: a negative char would index before the
// digit table.
std::string hex(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Builds the string byte by byte so that zeros inside it survive; a C string literal would end at
// the first one.
std::string raw(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// SOCKS sends the port high byte first: 8080 is 0x1F90 and gives the bytes 1F 90.
std::string port_bytes(std::uint16_t port)
{
    return raw({port >> 8, port & 0xFF});
}

// A SOCKS5 CONNECT to 127.0.0.1:port in one write; the two replies are read.
std::string socks5_request(std::uint16_t port)
{
    // The first three bytes are the greeting (version 5, one method, no authentication). The
    // CONNECT for an IPv4 address follows without waiting for the method reply.
    return raw({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1}) + port_bytes(port);
}
// Two bytes accept the method and ten report success with an all-zero bound address. Tests read
// exactly this many bytes, so that what follows stays in the socket for the next read.
const std::string kGranted = raw({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0});

// One sshd and one running worker serve all tests of this suite. Notices pile up in that run, so a
// test has to compare counts or look at the newest one.
class DynamicForward : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new SshServer();
        s_port = ssh::testing::free_port();
        ForwardTimings timings;
        timings.socks_handshake = 1s;  // the program waits 10 s for a silent client
        s_run = new WorkerRun(s_server->environment, s_server->profile, forward_record(host::ForwardKind::Dynamic, "127.0.0.1", s_port),
                              quick_delays(), timings);
        // Tests connect straight away, so none may start before the worker has reported Running.
        ASSERT_TRUE(s_run->wait_for<worker_event::Running>()) << s_run->describe();
    }
    static void TearDownTestSuite()
    {
        // The worker goes first, so that it can shut down while its sshd is still there.
        delete s_run;
        delete s_server;
    }

    static UniqueFd client()
    {
        UniqueFd c = connect_to("127.0.0.1", s_port);
        EXPECT_TRUE(c);
        return c;
    }
    // Every notice the run has sent so far.
    static std::vector<std::string> drain_notices()
    {
        // Reads until 300 ms pass without a report. Nothing is lost, because next() stores what it
        // reads in `seen`, where notices() finds it.
        while (s_run->next(300ms)) {
        }
        return s_run->notices();
    }

    static inline SshServer* s_server = nullptr;
    static inline WorkerRun* s_run = nullptr;
    static inline std::uint16_t s_port = 0;
};

TEST_F(DynamicForward, CurlThroughEverySocksVersionGetsTheFileAsServed)
{
    TempDir site("qv-forward-site");
    const std::string body = pattern(200'000, 7);
    testing_support::write_file(site / "file.bin", body);
    const std::uint16_t http_port = ssh::testing::free_port();
    // Python's output is discarded, so the shell prints nothing but the background process id,
    // which is parsed below.
    auto server = testing_support::run_shell("cd '" + site.path().string() + "' && (python3 -m http.server " +
                                                 std::to_string(http_port) +
                                                 " --bind 127.0.0.1 >/dev/null 2>&1 & echo $!)");
    const int server_pid = std::stoi(server.out);
    // Kills the web server on every way out of the test. It is declared after `site`, so it runs
    // before the served directory is removed.
    struct Kill {
        int pid;
        ~Kill() { (void)testing_support::run_shell("kill " + std::to_string(pid)); }
    } kill{server_pid};
    // The server starts in the background, so wait until it accepts. After 10 s the test goes on
    // and the curl checks report the failure.
    const auto up = std::chrono::steady_clock::now() + 10s;
    while (!is_listening("127.0.0.1", http_port) && std::chrono::steady_clock::now() < up)
        std::this_thread::sleep_for(20ms);

    const std::string proxy = "127.0.0.1:" + std::to_string(s_port);
    const std::string path = ":" + std::to_string(http_port) + "/file.bin";
    struct Case {
        const char* option;
        const char* host;
    };
    // With --socks5-hostname and --socks4a curl hands the name to the proxy, so "localhost" is
    // resolved beyond it. The other two options send an address.
    for (const Case c : {Case{"--socks5-hostname", "localhost"}, Case{"--socks4a", "localhost"},
                         Case{"--socks4", "127.0.0.1"}, Case{"--socks5", "127.0.0.1"}}) {
        auto fetched = testing_support::run_process(
            {"curl", "-s", "--max-time", "120", c.option, proxy, std::string("http://") + c.host + path});
        EXPECT_EQ(fetched.exit_code, 0) << c.option << ": " << fetched.err;
        // A plain comparison keeps 200,000 binary bytes out of the failure message.
        EXPECT_TRUE(fetched.out == body) << c.option << " gave " << fetched.out.size() << " bytes";
    }
}

TEST_F(DynamicForward, RequestsItDoesNotServeGetTheirReply)
{
    struct Case {
        const char* name;
        std::string send;
        std::string reply;
    };
    // Where the method is accepted, the reply starts with 5, 0 and the fourth byte is the SOCKS5
    // code: 7 for an unsupported command, 8 for an unsupported address type, 1 for a general
    // failure. SOCKS4 refuses with 0x5B in an eight-byte reply.
    const Case cases[] = {
        {"only_user_password_method", raw({5, 1, 2}), raw({5, 0xFF})},
        {"bind_command", raw({5, 1, 0, 5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), raw({5, 0, 5, 7, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"address_type_2", raw({5, 1, 0, 5, 1, 0, 2, 0, 80}), raw({5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"empty_name", raw({5, 1, 0, 5, 1, 0, 3, 0, 0, 80}), raw({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"name_with_nul", raw({5, 1, 0, 5, 1, 0, 3, 3, 'a', 0, 'b', 0, 80}), raw({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks4_bind", raw({4, 2, 0, 80, 127, 0, 0, 1, 0}), raw({0, 0x5B, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        UniqueFd socks = client();
        ASSERT_TRUE(send_all(socks.get(), c.send));
        // Reading on past the expected reply makes stray extra bytes fail the comparison.
        EXPECT_EQ(hex(read_to_end(socks.get(), 30s)), hex(c.reply)) << c.name;
    }
    // This covers the whole run so far, so the test has to run before the HTTP one, which leaves a
    // notice behind.
    EXPECT_TRUE(drain_notices().empty());
}

TEST_F(DynamicForward, EarlyDataAfterTheRequestArrivesFirst)
{
    TcpServer target(echo);
    UniqueFd socks = client();
    // Request and payload go out in one write, so the worker may read them together and must keep
    // the surplus until the channel is open.
    ASSERT_TRUE(send_all(socks.get(), socks5_request(target.port()) + "early bytes"));
    EXPECT_EQ(hex(read_exactly(socks.get(), kGranted.size())), hex(kGranted));
    EXPECT_EQ(read_exactly(socks.get(), 11), "early bytes");
    ASSERT_TRUE(send_all(socks.get(), " and later"));
    EXPECT_EQ(read_exactly(socks.get(), 10), " and later");
}

TEST_F(DynamicForward, HttpRequestGetsNothingAndTheNoticeSaysWhy)
{
    UniqueFd socks = client();
    ASSERT_TRUE(send_all(socks.get(), "GET http://example.org/ HTTP/1.1\r\nHost: example.org\r\n\r\n"));
    EXPECT_EQ(read_to_end(socks.get(), 30s), "");
    // The notice may come after the socket closes; draining waits for it, and back() picks it out
    // from older ones.
    const auto notices = drain_notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "收到的不是 SOCKS 请求，请把应用的代理类型设为 SOCKS5");
}

TEST_F(DynamicForward, SilentClientIsClosedAtTheHandshakeLimit)
{
    UniqueFd socks = client();
    const auto opened = std::chrono::steady_clock::now();
    // The 5 s bound lies below the default limit of 10 s, so ignoring the configured 1 s would
    // fail here. The lower bound leaves slack because the clock starts only after the connection
    // is made.
    EXPECT_TRUE(closed_within(socks.get(), 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 900ms);
}

TEST_F(DynamicForward, ClosedDestinationPortGetsHostUnreachableWithoutNotice)
{
    const std::size_t notices_before = drain_notices().size();
    UniqueFd socks = client();
    ASSERT_TRUE(send_all(socks.get(), socks5_request(ssh::testing::free_port())));
    // Code 5 is SOCKS5's "connection refused", sent after the method was accepted.
    EXPECT_EQ(hex(read_to_end(socks.get(), 30s)), hex(raw({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(drain_notices().size(), notices_before);
}

TEST_F(DynamicForward, RefusedByPermitOpenGetsNotAllowedAndANotice)
{
    SshServer permit({"PermitOpen 127.0.0.1:1"});
    const std::uint16_t port = ssh::testing::free_port();
    WorkerRun run(permit.environment, permit.profile, forward_record(host::ForwardKind::Dynamic, "127.0.0.1", port));
    ASSERT_TRUE(run.wait_for<worker_event::Running>());
    // The target does listen, so the refusal comes from PermitOpen and not from a closed port.
    // Code 2 below means "not allowed by the ruleset".
    TcpServer target(echo);
    UniqueFd socks = connect_to("127.0.0.1", port);
    ASSERT_TRUE(send_all(socks.get(), socks5_request(target.port())));
    EXPECT_EQ(hex(read_to_end(socks.get(), 30s)), hex(raw({5, 0, 5, 2, 0, 1, 0, 0, 0, 0, 0, 0})));
    auto notice = run.wait_for<worker_event::Notice>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "服务器禁止转发到 127.0.0.1:" + std::to_string(target.port()) +
                                "（AllowTcpForwarding 或 PermitOpen 限制）");
}

TEST_F(DynamicForward, ManySocksConnectionsAtOnce)
{
    TcpServer target(echo);
    constexpr int kConnections = 200;
    // The opener runs on each client's thread. A failed handshake yields an empty descriptor,
    // which counts as not intact.
    const int intact = concurrent_echoes(kConnections, 256 * 1024, [&] {
        UniqueFd c = connect_to("127.0.0.1", s_port);
        if (!c || !send_all(c.get(), socks5_request(target.port())) || read_exactly(c.get(), kGranted.size()) != kGranted)
            return UniqueFd();
        return c;
    });
    EXPECT_EQ(intact, kConnections);
    // Once all clients are gone the last reported count must be zero. If no count arrives at all,
    // the empty optional fails the comparison too.
    std::optional<std::uint64_t> last;
    while (auto event = s_run->next(1s)) {
        if (auto* c = std::get_if<worker_event::Connections>(&*event))
            last = c->count;
    }
    EXPECT_EQ(last, std::uint64_t{0});
}

}  // namespace
}  // namespace quorvex::forward::testing
