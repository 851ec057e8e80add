// The exec half of the real CLI back end: requests sent over the local
// socket by a small client, run on OpenSSH sshd on loopback.

#include "support/memory_vault.h"
#include "cli/backend_exec.h"
#include "cli/server.h"
#include "core/utf8.h"
#include "host/connection_profile.h"
#include "main/data_dir.h"
#include "ssh/exec.h"
#include "ssh/ssh_fixtures.h"
#include "support/result_matchers.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace quorvex::cli {
namespace {

using namespace quorvex::testing_support;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Pairs a frame with the moment the client had read it in full, so a test can measure the gap
// between two frames.
struct TimedFrame {
    protocol::Frame frame;
    Clock::time_point at;
};

// Builds a frame by hand: one kind byte, the payload length in four bytes, then the payload as it
// is.
std::string frame_bytes(char kind, std::string_view payload)
{
    std::string out(1, kind);
    const auto n = static_cast<std::uint32_t>(payload.size());
    // Most significant byte first: a payload of 300 bytes (0x12c) gives 00 00 01 2c.
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((n >> shift) & 0xff);
    return out + std::string(payload);
}

// Host and command are pasted in without JSON escaping, so neither may contain a double quote or a
// backslash.
std::string exec_request(const std::string& host, const std::string& command)
{
    return R"({"version":2,"request":{"type":"exec","host":")" + host + R"(","command":")" + command + R"("}})";
}

// Relays one connection to sshd, but swallows everything the client sends
// after its NEWKEYS: the key exchange completes, and then the server never
// hears the login, so the client waits for an answer that does not come.
class MuteAfterKeyExchange
{
public:
    // Sets up the listener and the stop pipe, learns the port, and only then starts the thread
    // that uses them.
    explicit MuteAfterKeyExchange(std::uint16_t target) : m_target(target)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel pick a free port; getsockname() below writes the chosen one back
        // into addr.
        sockaddr_in addr = loopback(0);
        socklen_t len = sizeof addr;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listener, 1) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::pipe2(m_stop, O_CLOEXEC) != 0)
            throw std::runtime_error("relay set-up failed");
        m_port = ntohs(addr.sin_port);
        // Started last, because run() reads m_listener and m_stop without a lock and they must
        // hold their final values by then.
        m_thread = std::thread([this] { run(); });
    }
    // The byte in the stop pipe wakes run() from whichever poll() it is blocked in. The join comes
    // before the closes, so the thread cannot poll a descriptor that is already gone. If run() has
    // returned earlier, the byte stays unread and the join returns at once.
    ~MuteAfterKeyExchange()
    {
        (void)!::write(m_stop[1], "x", 1);
        m_thread.join();
        for (int fd : {m_listener, m_stop[0], m_stop[1]})
            ::close(fd);
    }
    std::uint16_t port() const { return m_port; }

private:
    static sockaddr_in loopback(std::uint16_t port)
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    // send() may take only part of the bytes, so the rest is offered again until nothing is left.
    // MSG_NOSIGNAL turns a closed peer into a false return; without it SIGPIPE would end the whole
    // test process.
    static bool send_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Passes on the identification line and whole packets up to the client's
    // NEWKEYS (still unencrypted: length, padding length, message number).
    bool pass_client_bytes(int server)
    {
        // Each turn takes one complete unit (the line or one packet) off the front of m_pending.
        // An incomplete unit returns true and waits for the next recv(); false means that sending
        // to sshd failed and the relay should end.
        for (;;) {
            // The identification line is text ending in a newline and precedes the binary packets,
            // so it has to be taken off before any length field can be read.
            if (!m_seen_identification) {
                const auto eol = m_pending.find('\n');
                if (eol == std::string::npos)
                    return true;
                if (!send_all(server, m_pending.substr(0, eol + 1)))
                    return false;
                m_pending.erase(0, eol + 1);
                m_seen_identification = true;
                continue;
            }
            // Six bytes are the least that let byte(5), the message number, be read. Once muted,
            // the bytes are dropped here so that m_pending does not grow.
            if (m_muted || m_pending.size() < 6) {
                if (m_muted)
                    m_pending.clear();
                return true;
            }
            const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(m_pending[i]); };
            // The length does not count its own four bytes: 00 00 00 0c means 12 more, a packet of
            // 16 bytes in all. The top byte is widened before its shift by 24, which could
            // otherwise reach the sign bit of an int.
            const std::size_t length = (std::size_t(byte(0)) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
            if (m_pending.size() < 4 + length)
                return true;
            // Byte 4 is the padding length, so the payload starts at byte 5 with its message
            // number; 21 is NEWKEYS.
            const bool newkeys = byte(5) == 21;
            if (!send_all(server, m_pending.substr(0, 4 + length)))
                return false;
            m_pending.erase(0, 4 + length);
            // Set after the packet went out, so NEWKEYS itself reaches sshd. Encrypted bytes that
            // arrived in the same recv() are dropped on the next turn of the loop.
            m_muted = newkeys;
        }
    }
    // Serves a single connection: waits for a client, connects to sshd, then copies in both
    // directions until one side closes, a call fails or the stop pipe is written.
    void run()
    {
        pollfd first[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        // Without a time limit, the stop pipe is what ends this wait when no client ever connects.
        if (::poll(first, 2, -1) <= 0 || (first[1].revents & POLLIN) != 0)
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target = loopback(m_target);
        if (client >= 0 && server >= 0 &&
            ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
            char buf[32768];
            for (;;) {
                pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
                if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN) != 0)
                    break;
                // Tests for any event, not just POLLIN: a hang-up or error also leads to recv(),
                // whose result ends the loop. Ignoring it would make poll() return at once, over
                // and over.
                if (fds[1].revents != 0) {
                    // This direction is copied unchanged, also after the client has been muted.
                    const ssize_t n = ::recv(server, buf, sizeof buf, 0);
                    if (n <= 0 || !send_all(client, std::string_view(buf, static_cast<std::size_t>(n))))
                        break;
                }
                if (fds[0].revents != 0) {
                    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    // One recv() can end inside a packet or hold several, so bytes are collected
                    // here and cut into packets by pass_client_bytes().
                    m_pending.append(buf, static_cast<std::size_t>(n));
                    if (!pass_client_bytes(server))
                        break;
                }
            }
        }
        // Either descriptor may be -1 when accept4() or socket() failed.
        for (int fd : {client, server})
            if (fd >= 0)
                ::close(fd);
    }

    std::uint16_t m_target;
    std::uint16_t m_port = 0;
    int m_listener = -1;
    // Read end first, write end second; run() polls the first, the destructor writes to the
    // second.
    int m_stop[2] = {-1, -1};
    // Client bytes received but not yet passed on. Like the two flags below, it is used by the
    // relay thread alone.
    std::string m_pending;
    bool m_seen_identification = false;
    bool m_muted = false;
    std::thread m_thread;
};

// One sshd serves the whole suite, while each test gets its own data directory, vault, CLI server
// and host list. Nothing is trusted at the start: known_hosts does not exist until a test writes
// it.
class ExecThroughPipe : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A /bin/sh account: root's bash start-up here can stall for many
        // seconds behind other logins.
        ssh::testing::ensure_test_user();
        s_dir = new TempDir;
        std::filesystem::permissions(s_dir->path(), std::filesystem::perms(0755)); // sshd reads the keys as that user
        auto sshd = SshdFixture::start(s_dir->path() / "sshd", {.extra_lines = {"PasswordAuthentication yes"}});
        ASSERT_TRUE(sshd) << sshd.error();
        // The static pointer takes over ownership here; TearDownTestSuite() deletes it.
        s_sshd = sshd->release();
    }
    static void TearDownTestSuite()
    {
        // The sshd goes before the directory, since its own files lie inside it.
        delete s_sshd;
        s_sshd = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        m_known_hosts = m_data.path() / "known_hosts";
        ssh::SshEnvironment environment;
        environment.known_hosts_path = m_known_hosts;
        environment.vault = std::make_shared<::quorvex::testing_support::MemoryVault>();
        // The socket name is derived from this test's temporary directory, and run() connects to
        // the same name.
        m_pipe = app::pipe_name(m_data.path());
        auto server = start_cli_server(m_pipe, std::make_shared<SshCliBackend>(environment));
        ASSERT_THAT(server, Succeeded());
        m_server.emplace(std::move(*server));
        m_server->state()->enabled = true;
        add_host("KeyHost000000001", key_profile(s_sshd->port()));
        // Same account and server as the key host, but with password login and no key. The vault
        // is new and nothing is stored in it, so this host has no saved password.
        host::ConnectionProfile password = key_profile(s_sshd->port());
        password.login = host::LoginMethod::Password;
        password.key_path.reset();
        add_host("PwHost0000000001", password);
    }

    // Logs in as the test user with the fixture's client key. The port is a parameter so that a
    // profile can point at a relay, a silent listener or another sshd.
    static host::ConnectionProfile key_profile(std::uint16_t port)
    {
        host::ConnectionProfile p;
        p.address = "127.0.0.1";
        p.port = port;
        p.user = ssh::testing::kTestUser;
        p.login = host::LoginMethod::Key;
        p.key_path = s_sshd->client_key();
        // Names the vault entry a password would be stored under; it holds no password itself.
        p.secret = SecretKey{SecretKind::HostPassword, port, p.user, p.address};
        return p;
    }

    // replace_hosts() is given the full list each time, so m_hosts keeps the hosts added earlier
    // in the test.
    void add_host(const std::string& id, host::ConnectionProfile profile)
    {
        // Braced initializers are evaluated left to right, so user, address and port are read from
        // the profile before it is moved from in the last one.
        m_hosts.push_back(CliHostEntry{
            protocol::HostInfo{id, id, std::nullopt, profile.user, profile.address, profile.port, std::nullopt},
            nullptr, std::make_shared<const host::ConnectionProfile>(std::move(profile))});
        m_server->state()->replace_hosts(m_hosts);
    }

    // Writes a known_hosts line in the bracketed form OpenSSH uses for a port other than 22,
    // followed by the text of the public key file. A port is passed when the same key is reached
    // through another port, as with the relay.
    void trust_fixture_key(std::optional<std::uint16_t> port = std::nullopt)
    {
        std::string line = read_file(s_sshd->host_key().string() + ".pub");
        write_file(m_known_hosts, "[127.0.0.1]:" + std::to_string(port.value_or(s_sshd->port())) + " " + line);
    }

    // Sends one request and timestamps every frame as it arrives.
    std::vector<TimedFrame> run(const std::string& json)
    {
        auto connection = connect_to_server(m_pipe);
        EXPECT_TRUE(connection.has_value());
        if (!connection)
            return {};
        std::string wire = frame_bytes('J', json);
        EXPECT_THAT(connection->write_all(std::as_bytes(std::span(wire.data(), wire.size()))), Succeeded());
        protocol::BufferedReader reader(*connection, 1); // no read-ahead: each frame is seen when it lands
        std::vector<TimedFrame> frames;
        for (;;) {
            auto frame = protocol::read_frame(reader);
            EXPECT_THAT(frame, Succeeded());
            // Success without a frame means the server closed the stream between frames, which is
            // the normal end. A read error also stops here, after the expectation above has
            // recorded it.
            if (!frame || !*frame)
                return frames;
            frames.push_back(TimedFrame{std::move(**frame), Clock::now()});
        }
    }

    // Drops the time stamps, so that a whole reply can be compared with a literal list of kinds
    // and payloads.
    static std::vector<std::pair<char, std::string>> plain(const std::vector<TimedFrame>& frames)
    {
        std::vector<std::pair<char, std::string>> out;
        for (const auto& f : frames)
            out.emplace_back(static_cast<char>(f.frame.kind), f.frame.payload);
        return out;
    }

    static inline TempDir* s_dir = nullptr;
    static inline SshdFixture* s_sshd = nullptr;
    TempDir m_data;
    std::filesystem::path m_known_hosts;
    std::string m_pipe;
    std::vector<CliHostEntry> m_hosts;
    // Declared after m_data, so it is destroyed first and the server is gone before its directory
    // is removed.
    std::optional<CliServer> m_server;
};

using Frames = std::vector<std::pair<char, std::string>>;

TEST_F(ExecThroughPipe, StreamsOutputAsItHappensThenTheExitCode)
{
    trust_fixture_key();
    auto frames = run(exec_request("KeyHost000000001", "printf a; printf b >&2; sleep 1; printf c; exit 3"));
    EXPECT_EQ(plain(frames), (Frames{{'1', "a"}, {'2', "b"}, {'1', "c"}, {'J', R"({"type":"exit","code":3})"}}));
    // An assertion, not an expectation, because frames[1] and frames[2] are indexed next.
    ASSERT_EQ(frames.size(), 4u);
    // "b" came before the sleep, "c" after it: nothing was held back to the end.
    EXPECT_GE(frames[2].at - frames[1].at, std::chrono::milliseconds(800));
}

// $$ is the remote shell itself, so it dies from TERM (15) and the exit code is 128 + 15 = 143.
// The notice travels as a stderr frame ahead of the exit frame.
TEST_F(ExecThroughPipe, SignalBecomesNoticeAndShellExitCode)
{
    trust_fixture_key();
    auto frames = run(exec_request("KeyHost000000001", "kill -TERM $$"));
    EXPECT_EQ(plain(frames),
              (Frames{{'2', "quorvex: 远程命令被信号 TERM 终止\n"}, {'J', R"({"type":"exit","code":143})"}}));
}

// trust_fixture_key() is left out on purpose: the only reply is the error frame, and the refusal
// must not create known_hosts.
TEST_F(ExecThroughPipe, UnknownHostKeyIsRefusedWithoutTouchingTheTrustFile)
{
    auto frames = run(exec_request("KeyHost000000001", "true"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0].frame.payload, HasSubstr(R"("code":"host_key_unknown")"));
    EXPECT_THAT(frames[0].frame.payload, HasSubstr("尚未信任 "));
    EXPECT_FALSE(std::filesystem::exists(m_known_hosts));
}

TEST_F(ExecThroughPipe, PasswordNeverSavedIsMissingCredential)
{
    // With the host key trusted, the missing password is what stops the request, not
    // host_key_unknown.
    trust_fixture_key();
    auto frames = run(exec_request("PwHost0000000001", "true"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0].frame.payload, HasSubstr(R"("code":"missing_credential")"));
    EXPECT_THAT(frames[0].frame.payload, HasSubstr("这台主机没有保存密码"));
}

TEST_F(ExecThroughPipe, FinishedCommandDisconnectsTheSession)
{
    trust_fixture_key();
    // Only log text after this offset counts, so disconnects from earlier tests cannot satisfy the
    // wait.
    const auto log_before = s_sshd->log().size();
    EXPECT_EQ(plain(run(exec_request("KeyHost000000001", "true"))), (Frames{{'J', R"({"type":"exit","code":0})"}}));
    // sshd logs a client's disconnect as reason code and text; 11 is SSH's code for a disconnect
    // by the application. The wait is needed because the exit frame can arrive before sshd has
    // written the line.
    EXPECT_TRUE(s_sshd->wait_for_log(":11: command finished", log_before, std::chrono::seconds(2)))
        << s_sshd->log().substr(log_before);
}

TEST_F(ExecThroughPipe, ServerSilentFromTheStartFailsAtTheHandshakeBudget)
{
    // A listener that accepts into its backlog and never says a word.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // No known_hosts line is needed, since the attempt ends before any host key is received.
    add_host("SilentHost000001", key_profile(ntohs(addr.sin_port)));

    const auto started = Clock::now();
    auto frames = run(exec_request("SilentHost000001", "true"));
    const auto took = Clock::now() - started;
    ::close(listener);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0].frame.payload, HasSubstr(R"("code":"connect_failed")"));
    // The handshake's own 15 s bound ends it, inside the 20 s of the whole connection.
    EXPECT_GE(took, std::chrono::seconds(14));
    EXPECT_LT(took, std::chrono::seconds(19));
}

TEST_F(ExecThroughPipe, ServerSilentAfterTheKeyExchangeFailsAtTwentySeconds)
{
    MuteAfterKeyExchange relay(s_sshd->port());
    // The relay shows sshd's host key on its own port, so that port must be the trusted one;
    // otherwise the exec would end with host_key_unknown before the login starts.
    trust_fixture_key(relay.port());
    add_host("MutedHost0000001", key_profile(relay.port()));

    const auto started = Clock::now();
    auto frames = run(exec_request("MutedHost0000001", "true"));
    const auto took = Clock::now() - started;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0].frame.payload, HasSubstr(R"("code":"connect_failed")"));
    // Logging in has no bound of its own: the exec's 20 s for the whole connection ends it.
    EXPECT_GE(took, std::chrono::seconds(19));
    // The lower limit rules out the 15 s handshake bound; the upper one leaves room for a slow
    // machine.
    EXPECT_LT(took, std::chrono::seconds(40));
}

// sshd closes the login once MaxAuthTries keys were refused; the exec ends
// there with the text that says so, not at the 20 s bound ("连接超时").
TEST_F(ExecThroughPipe, ServerThatClosesTheLoginEndsTheExecWithTheKeysTried)
{
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    // A separate sshd, because the limit of two attempts must not apply to the one the other tests
    // share.
    auto sshd = ssh::testing::start_sshd(dir / "sshd", {"MaxAuthTries 2"});
    write_file(m_known_hosts, "[127.0.0.1]:" + std::to_string(sshd->port()) + " " +
                                  read_file(sshd->host_key().string() + ".pub"));
    // Three keys against a limit of two, so the server closes the login before the client runs out
    // of keys.
    ssh::testing::put_stranger_keys(dir / "home", 3);
    ScopedEnv home("HOME", (dir / "home").string());
    // Keys held by an agent would count toward the limit too and make the result depend on the
    // machine running the test.
    ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
    host::ConnectionProfile profile = key_profile(sshd->port());
    profile.login = host::LoginMethod::NoPassword;
    profile.key_path.reset();
    add_host("CutShortHost0001", profile);

    auto frames = run(exec_request("CutShortHost0001", "true"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0].frame.payload, HasSubstr(R"("code":"connect_failed")"));
    EXPECT_THAT(frames[0].frame.payload, HasSubstr(ssh::login_cut_short_text(2)));
}

TEST_F(ExecThroughPipe, TransfersAreRefusedForNow)
{
    auto frames = run(
        R"({"version":2,"request":{"type":"download","host":"KeyHost000000001","source":"/etc/hostname","destination":"/tmp/x"}})");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0].frame.payload, HasSubstr(R"("code":"transfer_failed")"));
}

// One reported signal name and the exit code expected for it. The name becomes part of the test's
// name, so it must be unique and made of letters, digits and underscores.
struct SignalCase {
    const char* name;
    const char* signal;
    std::int32_t code;
};
// Known names give 128 plus the signal number: KILL is 9, so 137; HUP is 1, so 129. A SIG prefix
// is ignored even when doubled. Names outside the mapping give 255, and that includes a real
// signal such as USR2.
const SignalCase kSignalCases[] = {
    {"kill", "KILL", 137},
    {"term", "TERM", 143},
    {"sig_prefix", "SIGHUP", 129},
    {"double_prefix", "SIGSIGINT", 130},
    {"custom", R"(Custom("XCPU"))", 255},
    {"usr2_unknown", "USR2", 255},
};
class SignalExitCode : public testing::TestWithParam<SignalCase>
{
};
TEST_P(SignalExitCode, Cases)
{
    EXPECT_EQ(ssh::exit_code_for_signal(GetParam().signal), GetParam().code);
}
INSTANTIATE_TEST_SUITE_P(All, SignalExitCode, testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The signal's name is the server's text: on the user's terminal it shows,
// it never acts.
struct NoticeCase {
    const char* name;
    std::string_view signal; // as reported_signal_name() gives it
    std::string_view notice;
};
// The expected texts are raw strings, so \x1B there is four visible characters, and the real
// newline is added as a separate literal. A C1 control gives \x9B both as the UTF-8 pair c2 9b and
// as a lone byte. Inputs are split after \x9b because a hex escape would otherwise swallow the
// digits 31.
const NoticeCase kNoticeCases[] = {
    {"known", "TERM", "quorvex: 远程命令被信号 TERM 终止\n"},
    {"custom", R"(Custom("XCPU"))", "quorvex: 远程命令被信号 Custom(\"XCPU\") 终止\n"},
    {"escape_sequence", "Custom(\"\x1b]0;owned\x07\x1b[2J\")",
     R"(quorvex: 远程命令被信号 Custom("\x1B]0;owned\x07\x1B[2J") 终止)" "\n"},
    {"line_break", "Custom(\"A\r\nquorvex: fake\")", R"(quorvex: 远程命令被信号 Custom("A\r\nquorvex: fake") 终止)" "\n"},
    {"c1_control", "Custom(\"\xc2\x9b" "31m\")", R"(quorvex: 远程命令被信号 Custom("\x9B31m") 终止)" "\n"},
    {"lone_csi_byte", "Custom(\"\x9b" "31m\")", R"(quorvex: 远程命令被信号 Custom("\x9B31m") 终止)" "\n"},
    {"bidi_override", "Custom(\"\xe2\x80\xae" "dcba\")", R"(quorvex: 远程命令被信号 Custom("\u{202E}dcba") 终止)" "\n"},
    {"plain_unicode", "Custom(\"信号\")", "quorvex: 远程命令被信号 Custom(\"信号\") 终止\n"},
};
class SignalNotice : public testing::TestWithParam<NoticeCase>
{
};
TEST_P(SignalNotice, NamesControlCharactersAsText)
{
    const std::string notice = ssh::signal_notice(GetParam().signal);
    EXPECT_EQ(notice, GetParam().notice);
    EXPECT_TRUE(is_valid_utf8(notice)) << "a lone byte in the notice";
    // The last character is the notice's own newline and is left out. The cast matters where char
    // is signed: bytes of the Chinese text would be negative there and count as below 0x20.
    for (char c : notice.substr(0, notice.size() - 1))
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "control byte in the notice";
}
INSTANTIATE_TEST_SUITE_P(All, SignalNotice, testing::ValuesIn(kNoticeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 2147483647 is the largest value a signed 32-bit exit code can hold. One more would turn
// negative, so it becomes 255.
TEST(ExitStatus, HighStatusesBecome255)
{
    EXPECT_EQ(ssh::exit_code_for_status(0), 0);
    EXPECT_EQ(ssh::exit_code_for_status(2147483647u), 2147483647);
    EXPECT_EQ(ssh::exit_code_for_status(2147483648u), 255);
}

} // namespace
} // namespace quorvex::cli
