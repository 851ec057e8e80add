// The SSH side of a terminal tab, driven the way the engine drives it
// (messages in, events out) against sshd on loopback; and the OS probe rules.

#include "support/memory_vault.h"
#include "host/database.h"
#include "host/store.h"
#include "ssh/probe.h"
#include "ssh/transport.h"
#include "ssh_fixtures.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace quorvex::ssh {
namespace {

using namespace testing;
using terminal::TransportEvent;
using terminal::TransportMessage;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace transport_event = terminal::transport_event;
namespace message = terminal::message;
using Clock = std::chrono::steady_clock;

// One running transport and the engine's ends of its two channels.
class Tab
{
public:
    // Makes one channel for each direction, keeps the sending end of the first and the receiving
    // end of the second, and moves the other two ends into the thread. The thread captures `this`,
    // so a Tab has to stay at one address until it is joined.
    Tab(const SshEnvironment& env, const host::ConnectionProfile& profile, terminal::TerminalSize size)
    {
        auto [to_transport, from_engine] = make_channel<TransportMessage>();
        auto [to_engine, from_transport] = make_channel<TransportEvent>();
        m_messages = std::move(to_transport);
        m_events = std::move(from_transport);
        auto transport = terminal_target(env, profile)->into_transport();
        m_thread = std::thread(
            [this, t = std::move(transport), size, rx = std::move(from_engine), tx = std::move(to_engine)]() mutable {
                // A plain member written on the transport's thread: a test may read m_result only
                // after join(), which orders this write before the read. m_done turns true only
                // once the result is stored.
                m_result = t->run(size, std::move(rx), std::move(tx));
                m_done = true;
            });
    }
    // The engine's sender is let go before the join, because the join waits for run() to return
    // and a transport still waiting for messages would hold it up.
    ~Tab()
    {
        m_messages.reset();
        m_thread.join();
    }

    // ASSERT_TRUE leaves only this helper when the send fails: the test is marked as failed, but
    // its body runs on.
    void send(TransportMessage m) { ASSERT_TRUE(m_messages.send(std::move(m))); }
    void type(const std::string& text) { send(message::Write{text}); }

    // Reads events until `done` holds for what came so far, for at most `limit`.
    bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(40))
    {
        // One deadline for the whole call, not one per event, so a steady stream of output cannot
        // stretch the wait. `done` is checked before the first receive, so a condition met by
        // earlier events returns at once.
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            auto event = m_events.recv_until(deadline);
            if (!event) {
                // A false return has more than one cause. m_ended tells a closed event channel
                // from a deadline that passed.
                m_ended = event.error() == RecvError::Ended;
                return false;
            }
            record(std::move(*event));
        }
        return true;
    }
    // Searches all output since the tab began, which can include the terminal's echo of what was
    // typed. Wait for text the command line itself does not contain, as with `echo rea''dy`, which
    // prints `ready`.
    bool output_contains(const std::string& text) const { return m_output.find(text) != std::string::npos; }
    // For runs that end by themselves or after a Close: the engine's sender is still open here, so
    // joining a live session would block.
    void join()
    {
        m_thread.join();
        // The destructor joins again, and joining a thread that is no longer joinable throws. An
        // empty thread takes its place.
        m_thread = std::thread([] {});
    }

    std::string m_output;
    bool m_connected = false;
    std::optional<transport_event::Exited> m_exited;
    std::optional<std::uint8_t> m_os;
    Result<void> m_result;
    std::atomic<bool> m_done{false};
    bool m_ended = false; // the transport has closed its events: its run is over

private:
    // Folds one event into the members. Output is appended, since a text may arrive split over
    // several events; the other kinds keep their latest value.
    void record(TransportEvent event)
    {
        if (std::holds_alternative<transport_event::Connected>(event))
            m_connected = true;
        if (auto* out = std::get_if<transport_event::Output>(&event))
            m_output += out->bytes;
        if (auto* exited = std::get_if<transport_event::Exited>(&event))
            m_exited = *exited;
        if (auto* os = std::get_if<transport_event::OsDetected>(&event))
            m_os = os->kind;
    }
    Sender<TransportMessage> m_messages;
    Receiver<TransportEvent> m_events;
    std::thread m_thread;
};

// The cases share one sshd, which is started once for the suite. Each case gets its own
// known_hosts file, vault and profile, so what one case changes there does not reach the next.
class SshTerminal : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A /bin/sh account: root's interactive bash start-up here can take
        // seconds, and longer while other logins hold its shell set-up lock.
        testing::ensure_test_user();
        s_dir = new TempDir("transport");
        std::filesystem::permissions(s_dir->path(), std::filesystem::perms(0755)); // sshd reads the keys as that user
        s_sshd = testing::start_sshd(s_dir->path() / "sshd").release();
    }
    static void TearDownTestSuite()
    {
        // The server goes first, as its files lie inside the directory.
        delete s_sshd;
        delete s_dir;
    }
    SshTerminal()
    {
        m_env.known_hosts_path = m_dir.path() / "known_hosts";
        m_env.vault = std::make_shared<::quorvex::testing_support::MemoryVault>();
        // The server's host key is listed beforehand, so the login meets a known host. The port is
        // not 22, hence the `[address]:port` form; the .pub file supplies the key type, the key
        // and the line end.
        write_file(m_env.known_hosts_path, "[127.0.0.1]:" + std::to_string(s_sshd->port()) + " " +
                                               read_file(s_sshd->dir() / "host_ed25519.pub"));
        m_profile.address = "127.0.0.1";
        m_profile.port = s_sshd->port();
        m_profile.user = testing::kTestUser;
        m_profile.login = host::LoginMethod::Key;
        m_profile.key_path = s_sshd->client_key();
    }

    static inline TempDir* s_dir = nullptr;
    static inline testing_support::SshdFixture* s_sshd = nullptr;
    TempDir m_dir{"transport-case"};
    SshEnvironment m_env;
    host::ConnectionProfile m_profile;
};

TEST_F(SshTerminal, ShellSeesTermAndSizeFollowsResizeThenExitCode)
{
    // Columns come before rows here, while stty prints rows first: {80, 24} shows up as "24 80".
    Tab tab(m_env, m_profile, {80, 24, 8, 16});
    ASSERT_TRUE(tab.wait_for([&] { return tab.m_connected; }));
    tab.type("echo T=$TERM; stty size\n");
    // The echoed command holds "T=$TERM", so "T=xterm-256color" can only come from the shell
    // expanding the variable.
    ASSERT_TRUE(tab.wait_for([&] { return tab.output_contains("T=xterm-256color") && tab.output_contains("24 80"); }))
        << tab.m_output;
    // Sent ahead of the next stty through the same channel, so the new size has to be in force
    // when that command runs. "40 132" cannot match the earlier output, which is still in
    // m_output.
    tab.send(message::Resize{{132, 40, 8, 16}});
    tab.type("stty size\n");
    ASSERT_TRUE(tab.wait_for([&] { return tab.output_contains("40 132"); })) << tab.m_output;
    // This machine runs Debian.
    ASSERT_TRUE(tab.wait_for([&] { return tab.m_os.has_value(); }));
    EXPECT_EQ(*tab.m_os, 1);
    tab.type("exit 3\n");
    ASSERT_TRUE(tab.wait_for([&] { return tab.m_exited.has_value(); }));
    EXPECT_EQ(tab.m_exited->code, 3u);
    EXPECT_EQ(tab.m_exited->signal, std::nullopt);
    tab.join();
    // A shell that exits with 3 still counts as a successful run: the code travels in the Exited
    // event, and an error result is kept for a failed connection.
    EXPECT_TRUE(tab.m_result.has_value());
}

TEST_F(SshTerminal, DetectedOsKindLandsInTheDatabase)
{
    const auto db_path = m_dir.path() / "quorvex.db";
    // The inner scope ends the tab and then the store, in reverse order of declaration, before the
    // file is opened again. The second store can therefore only know the kind from what was
    // written to disk.
    host::HostId id = 0;
    {
        auto db = host::open_database(db_path);
        ASSERT_TRUE(db.has_value()) << db.error().message;
        auto store = host::HostStore::load(std::move(*db));
        ASSERT_TRUE(store.has_value()) << store.error().message;
        host::HostSettings settings;
        settings.name = "loopback";
        settings.address = "127.0.0.1";
        settings.port = s_sshd->port();
        id = (*store)->create_host(std::move(settings));

        Tab tab(m_env, m_profile, {80, 24, 8, 16});
        ASSERT_TRUE(tab.wait_for([&] { return tab.m_os.has_value(); }));
        // What the workspace does with the tab's OS event.
        (*store)->set_host_os(id, static_cast<host::OsKind>(*tab.m_os));
        // Lets the destructor's join finish soon, as the shell would otherwise sit at its prompt.
        tab.send(message::Close{});
    }
    auto db = host::open_database(db_path);
    ASSERT_TRUE(db.has_value());
    auto reopened = host::HostStore::load(std::move(*db));
    ASSERT_TRUE(reopened.has_value());
    const host::HostRecord* record = (*reopened)->find_host(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->os, std::optional<host::OsKind>(static_cast<host::OsKind>(1))); // debian
}

TEST_F(SshTerminal, KilledShellReportsTheSignal)
{
    Tab tab(m_env, m_profile, {80, 24, 8, 16});
    ASSERT_TRUE(tab.wait_for([&] { return tab.m_connected; }));
    // `$$` is the shell's own process id, and signal 9 cannot be caught, so the shell has no
    // chance to turn it into an exit code.
    tab.type("kill -9 $$\n");
    ASSERT_TRUE(tab.wait_for([&] { return tab.m_exited.has_value(); }));
    // SSH sends signal names without the "SIG" prefix.
    EXPECT_EQ(tab.m_exited->signal, std::optional<std::string>("KILL"));
}

TEST_F(SshTerminal, CloseEndsTheShellAndDisconnectsWithinTwoSeconds)
{
    Tab tab(m_env, m_profile, {80, 24, 8, 16});
    ASSERT_TRUE(tab.wait_for([&] { return tab.m_connected; }));
    tab.type("echo rea''dy\n");
    ASSERT_TRUE(tab.wait_for([&] { return tab.output_contains("ready"); }));
    // The log is shared by the whole suite. Searching from this offset keeps the lines of earlier
    // cases from satisfying the checks below. In the awaited line, 11 is SSH's reason code for a
    // disconnect by the application.
    const auto log_before = s_sshd->log().size();
    tab.send(message::Close{});
    // sshd logs the shell's end at our EOF and close, then our disconnect message.
    EXPECT_TRUE(s_sshd->wait_for_log(":11: Quorvex closed the terminal", log_before, std::chrono::seconds(2)))
        << s_sshd->log().substr(log_before);
    const std::string log = s_sshd->log().substr(log_before);
    EXPECT_THAT(log, ::testing::HasSubstr(std::string("Close session: user ") + testing::kTestUser));
    EXPECT_THAT(log, ::testing::HasSubstr("Received disconnect from 127.0.0.1 port "));
    tab.join();
    EXPECT_TRUE(tab.m_result.has_value());
    // Closing from our side is a success without an Exited event, unlike a shell that ends by
    // itself.
    EXPECT_FALSE(tab.m_exited.has_value());
}

TEST_F(SshTerminal, LostConnectionIsAFailureNotExitZero)
{
    Tab tab(m_env, m_profile, {80, 24, 8, 16});
    ASSERT_TRUE(tab.wait_for([&] { return tab.m_connected; }));
    // Kill this session's sshd process (the parent of the shell), as a dropped network would.
    tab.type("kill -9 $PPID\n");
    // No Close was sent, so this returns only if the transport notices the loss by itself.
    tab.join();
    ASSERT_FALSE(tab.m_result.has_value());
    EXPECT_EQ(tab.m_result.error().message, "与服务器的连接已断开");
}

// sshd closes the login once MaxAuthTries of the agent's keys were refused:
// the tab's connection ends there, with the text that says so. (Closing
// the tab cancels an attempt that would still be waiting.)
TEST_F(SshTerminal, ServerThatClosesTheLoginEndsTheConnectionWithTheKeysTried)
{
    TempDir dir("transport-cut-short");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    auto sshd = testing::start_sshd(dir / "sshd", {"MaxAuthTries 2"});
    // Replaces the fixture's entry, which names the shared server's port and would not match this
    // one.
    write_file(m_env.known_hosts_path, "[127.0.0.1]:" + std::to_string(sshd->port()) + " " +
                                           read_file(sshd->dir() / "host_ed25519.pub"));
    testing::Agent agent(dir.path());
    // Three unknown keys against a limit of two: the server hangs up before the agent runs out of
    // keys, so the text expected below counts 2 keys, not 3.
    for (int i = 0; i < 3; ++i)
        agent.add(testing::stranger_key(dir.path(), "stranger-" + std::to_string(i)));
    host::ConnectionProfile profile = m_profile;
    profile.port = sshd->port();
    profile.login = host::LoginMethod::Agent;
    profile.key_path.reset();

    // The condition given to the next wait never holds, so it reads events until the channel ends
    // or 30 seconds pass.
    Tab tab(m_env, profile, {80, 24, 8, 16});
    (void)tab.wait_for([] { return false; }, std::chrono::seconds(30));
    // Checked before join(), which has no time limit and would hang on a login that is still
    // waiting.
    ASSERT_TRUE(tab.m_ended) << "still connecting";
    tab.join();
    EXPECT_FALSE(tab.m_connected);
    ASSERT_FALSE(tab.m_result.has_value());
    EXPECT_EQ(tab.m_result.error().message, login_cut_short_text(2));
}

// A login banner with an escape sequence, a C1 control and a line end of
// each kind: shown first, as text.
TEST_F(SshTerminal, LoginBannerComesFirstAsText)
{
    TempDir dir("banner");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto banner = dir / "banner.txt";
    // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
    // the "6" of "6n" would be read as part of it.
    write_file(banner, "Maintenance tonight\r\n\x1b[2J\x1b]0;owned\x07 \xc2\x9b" "6n\tend\n");
    auto sshd = testing::start_sshd(dir / "sshd", {"Banner " + banner.string()});
    // This server has its own port, host key and client key, so the environment and the profile
    // are copied and all three replaced.
    SshEnvironment env = m_env;
    env.known_hosts_path = dir / "known_hosts";
    write_file(env.known_hosts_path,
               "[127.0.0.1]:" + std::to_string(sshd->port()) + " " + read_file(sshd->dir() / "host_ed25519.pub"));
    host::ConnectionProfile profile = m_profile;
    profile.port = sshd->port();
    profile.key_path = sshd->client_key();

    Tab tab(env, profile, {80, 24, 8, 16});
    ASSERT_TRUE(tab.wait_for([&] { return tab.m_connected; }));
    tab.type("echo she''ll\n");
    ASSERT_TRUE(tab.wait_for([&] { return tab.output_contains("shell"); })) << tab.m_output;
    // ESC becomes ^[, BEL becomes ^G and the C1 control becomes <U+009B>, while the tab stays. The
    // bare line feed at the end gains a carriage return, and the first line's CR LF is not
    // doubled.
    const std::string shown = "Maintenance tonight\r\n^[[2J^[]0;owned^G <U+009B>6n\tend\r\n";
    // Comparing the start of the output, not searching in it, is what proves that nothing came
    // before the banner.
    EXPECT_EQ(tab.m_output.substr(0, shown.size()), shown);
    tab.send(message::Close{});
}

struct ShownTextCase {
    const char* name;
    const char* banner;
    const char* shown;
};
// A line end is added only to text that has some: "notice" gains one and "" stays empty. Each
// invalid byte becomes its own U+FFFD, so \xff\xfe gives two.
const ShownTextCase kShownTextCases[] = {
    {"empty", "", ""},
    {"line_end_added", "notice", "notice\r\n"},
    {"lone_cr_shown", "a\rb\n", "a^Mb\r\n"},
    {"invalid_utf8", "\xff\xfe ok\n", "\xef\xbf\xbd\xef\xbf\xbd ok\r\n"},
    {"cjk_kept", "维护通知\n", "维护通知\r\n"},
};
class ShownServerText : public ::testing::TestWithParam<ShownTextCase> {};
TEST_P(ShownServerText, Cases)
{
    EXPECT_EQ(shown_server_text(GetParam().banner), GetParam().shown);
}
INSTANTIATE_TEST_SUITE_P(All, ShownServerText, ::testing::ValuesIn(kShownTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShownServerTextBytes, NulIsShownNotCut)
{
    // The explicit length of 5 covers x, DEL, NUL, y and the line feed. Built from the pointer
    // alone, the view would stop at the NUL, which is also why this case is not in the table
    // above.
    EXPECT_EQ(shown_server_text(std::string_view("x\x7f\0y\n", 5)), "x^?^@y\r\n");
}

// `want` is either an OS kind or one of the two markers kProbeTryNext and kProbeGiveUp.
struct ProbeCase {
    const char* name;
    const char* output;
    std::uint8_t attempt;
    std::uint8_t want;
};
// The first non-blank line picks the system, so "Darwin" gives 15 although ID=ubuntu follows. For
// Linux, ID decides wherever it stands; an unknown ID such as pop falls back to ID_LIKE, whose
// first word here gives 0 and not Debian's 1. Matching is case-sensitive: "Ubuntu" ends at 14,
// like a Linux without any ID.
const ProbeCase kProbeCases[] = {
    {"ubuntu", "Linux\nNAME=\"Ubuntu\"\nID=ubuntu\n", 0, 0},
    {"rhel_quoted", "Linux\nID=\"rhel\"\n", 0, 3},
    {"redhat", "Linux\nID=redhat\n", 0, 3},
    {"tumbleweed", "Linux\nID=opensuse-tumbleweed\n", 0, 9},
    {"like_ubuntu", "Linux\nID=pop\nID_LIKE=\"ubuntu debian\"\n", 0, 0},
    {"id_wins_over_like", "Linux\nID_LIKE=debian\nID=ubuntu\n", 0, 0},
    {"capital_id", "Linux\nID=Ubuntu\n", 0, 14},
    {"no_os_release", "Linux\n", 0, 14},
    {"blank_lines_crlf", "\r\n  Linux  \r\nID=alpine\r\n", 0, 8},
    {"darwin", "Darwin\nID=ubuntu\n", 0, 15},
    {"freebsd", "FreeBSD\n", 0, 17},
    {"sunos_try_next", "SunOS\n", 0, kProbeTryNext},
    {"nothing_try_next", "", 0, kProbeTryNext},
    {"windows", "\r\nMicrosoft Windows [Version 10.0]\r\n", 1, 16},
    {"not_windows", "sh: cmd: not found\n", 1, kProbeGiveUp},
    {"after_last", "Linux\n", 2, kProbeGiveUp},
};
class ProbeClassify : public ::testing::TestWithParam<ProbeCase>
{
};
TEST_P(ProbeClassify, Cases)
{
    // classify_probe_output changes both arguments, so they are local copies. It empties the
    // output for the next probe and moves the attempt on.
    std::string output = GetParam().output;
    std::uint8_t attempt = GetParam().attempt;
    EXPECT_EQ(classify_probe_output(output, attempt), GetParam().want);
    EXPECT_TRUE(output.empty());
    // Asking for the next probe takes the attempt from 0 to 1. Every other answer, a found kind or
    // giving up, leaves it at 2, the value at which "after_last" gets no further probe.
    EXPECT_EQ(attempt, GetParam().want == kProbeTryNext ? 1 : 2);
}
INSTANTIATE_TEST_SUITE_P(All, ProbeClassify, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeText, UnquoteStripsBlanksThenEveryQuote)
{
    EXPECT_EQ(unquote_os_release_value("  \"\"ubuntu\"\" "), "ubuntu");
    // Both kinds of quote are removed wherever they stand, not just in matching pairs, so a value
    // made of quotes alone ends up empty.
    EXPECT_EQ(unquote_os_release_value("'\"'"), "");
    EXPECT_EQ(os_release_id_kind("raspbian"), std::optional<std::uint8_t>(13));
    EXPECT_EQ(os_release_id_kind("linuxmint"), std::nullopt);
}

} // namespace
} // namespace quorvex::ssh
