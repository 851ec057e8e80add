/*
 * Makes complete connects to a real sshd and checks what the trust file does to them: an unknown
 * key is asked about and written, a known one passes without a question, and a changed or revoked
 * one is refused before login. Each test pairs a fresh trust file with a server in its own
 * directory, connects through connect_once, then compares the recorded questions and the file's
 * exact bytes. OpenSSH's own tools read and rewrite the same file, so its format is checked from
 * both sides.
 */
#include "ssh/connection.h"
#include "ssh/latency.h"
#include "ssh/trust_file.h"

#include "connection_support.h"
#include "ssh_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "test_runtime.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace quorvex::ssh {
namespace {

using namespace testing;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// The callback finds the handler through the slot, so the caller's log and slot must both stay in
// scope for the whole connect.
std::shared_ptr<ClientHandler> make_handler(QuestionLog& log, std::shared_ptr<ClientHandler>& slot, CancelToken cancel)
{
    slot = ClientHandler::create(log.callback(&slot), std::move(cancel));
    return slot;
}

struct Env {
    TempDir dir{"conn"};
    SshEnvironment env;
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    Env()
    {
        // The "data" directory is not created here, so a test that writes the trust file before
        // connecting has to make it first.
        env.known_hosts_path = dir / "data" / "known_hosts";
        env.vault = vault;
    }
};

// Cuts out the second field of the public key line. For "ssh-ed25519 AAAA me" the spaces are at 11
// and 16, so 4 characters from position 12 are taken. The comment field is needed: without a
// second space the result would run to the end of the file, newline included.
std::string host_key_base64(const SshdFixture& sshd)
{
    const std::string pub = read_file(sshd.dir() / "host_ed25519.pub");
    const auto a = pub.find(' '), b = pub.find(' ', a + 1);
    return pub.substr(a + 1, b - a - 1);
}

// The account is left in place: other test programs running at the same time log in with it.
class TestUserEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensure_test_user(); }
};
// The initialiser registers the environment before main runs, so the account exists before the
// first test. GoogleTest owns and deletes the object.
const auto* const kTestUserEnvironment = ::testing::AddGlobalTestEnvironment(new TestUserEnvironment);

TEST(HostKeyTrust, FirstUseThenOpenSshAgreesThenChangedKeyRefusedBeforeAuth)
{
    Env e;
    TempDir sd("sshd");
    auto sshd = start_sshd(sd.path());
    const std::uint16_t port = sshd->port();
    auto profile = make_profile(port, kTestUser, host::LoginMethod::Key);
    profile.key_path = sshd->client_key();

    QuestionLog log(accept_keys());
    CancelToken cancel_rx;
    std::shared_ptr<ClientHandler> handler;
    auto first = connect_once(e.env, profile, make_handler(log, handler, cancel_rx));
    ASSERT_TRUE(first.result) << first.result.error().chain_text();
    EXPECT_EQ(first.output, "ok\n");
    ASSERT_EQ(log.count(), 1);
    const auto q = std::get<UnknownHostKey>(log.questions()[0].question);
    EXPECT_EQ(q.fingerprint, sshd->host_fingerprint());
    EXPECT_EQ(q.key_type, "ssh-ed25519");
    EXPECT_EQ(q.port, port);
    EXPECT_FALSE(q.hop_label);
    EXPECT_EQ(first.result->server_fingerprint, sshd->host_fingerprint());
    const std::string line = "[127.0.0.1]:" + std::to_string(port) + " ssh-ed25519 " + host_key_base64(*sshd) + "\n";
    // A new file begins with an empty line, followed by the entry. The host is written as
    // [address]:port, OpenSSH's form for a port other than 22.
    EXPECT_EQ(read_file(e.env.known_hosts_path), "\n" + line);

    // OpenSSH reads what we wrote.
    const std::string kh = e.env.known_hosts_path.string();
    EXPECT_EQ(run_process({"ssh-keygen", "-F", "[127.0.0.1]:" + std::to_string(port), "-f", kh}).exit_code, 0);
    // Strict checking refuses a host that is not in the file and batch mode rules out a prompt, so
    // exit code 0 shows that OpenSSH accepted the entry.
    auto ssh = run_process({"ssh", "-p", std::to_string(port), "-i", sshd->client_key().string(), "-o",
                            "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + kh, "-o", "BatchMode=yes", "-o",
                            "IdentitiesOnly=yes", std::string(kTestUser) + "@127.0.0.1", "true"});
    EXPECT_EQ(ssh.exit_code, 0) << ssh.err;

    // Hashed by OpenSSH: still trusted, no question.
    ASSERT_EQ(run_process({"ssh-keygen", "-H", "-f", kh}).exit_code, 0);
    // Has no reply function, so a question would be recorded and left unanswered.
    QuestionLog quiet;
    std::shared_ptr<ClientHandler> h2;
    auto second = connect_once(e.env, profile, make_handler(quiet, h2, cancel_rx));
    ASSERT_TRUE(second.result) << second.result.error().chain_text();
    EXPECT_EQ(quiet.count(), 0);
    // Taken after the hashing, because the refused connect below must leave exactly these bytes.
    const std::string trusted_file = read_file(kh);

    // Same port, new host key: refused with both fingerprints, before any authentication.
    const std::string old_fp = sshd->host_fingerprint();
    sshd.reset();
    std::filesystem::remove(sd / "host_ed25519");
    std::filesystem::remove(sd / "host_ed25519.pub");
    // The first server logged accepted logins; with its log gone, the checks for absent text at
    // the end concern the second server alone.
    std::filesystem::remove(sd / "sshd.log");
    sshd = start_sshd(sd.path(), {}, port);
    QuestionLog notices(accept_keys());
    std::shared_ptr<ClientHandler> h3;
    auto changed = connect_once(e.env, profile, make_handler(notices, h3, cancel_rx));
    ASSERT_FALSE(changed.result);
    EXPECT_EQ(changed.result.error().user_message(), "无法建立 SSH 连接，请检查地址、端口和主机密钥");
    // The changed key is reported once through the same callback, and accept_keys gives it no
    // answer.
    ASSERT_EQ(notices.count(), 1);
    const auto c = std::get<ChangedHostKey>(notices.questions()[0].question);
    EXPECT_THAT(c.known_fingerprints, ::testing::ElementsAre(old_fp));
    EXPECT_EQ(c.fingerprint, sshd->host_fingerprint());
    EXPECT_EQ(c.known_hosts_path, e.env.known_hosts_path);
    EXPECT_EQ(read_file(kh), trusted_file);
    // The server is stopped before its log is read, so no later line can escape the checks.
    sshd->stop();
    EXPECT_THAT(sshd->log(), Not(HasSubstr("Accepted")));
    EXPECT_THAT(sshd->log(), Not(HasSubstr("authenticating")));
    EXPECT_THAT(sshd->log(), Not(HasSubstr("Failed")));
}

// Two threads, each with its own log, handler and io_context, share one trust file. Both may find
// the host unknown and accept its key, and the second write must not add a duplicate.
TEST(HostKeyTrust, ParallelFirstConnectsBothAcceptedWriteOneLine)
{
    Env e;
    TempDir sd("sshd");
    auto sshd = start_sshd(sd.path());
    auto profile = make_profile(sshd->port(), kTestUser, host::LoginMethod::Key);
    profile.key_path = sshd->client_key();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    const std::size_t sockets = open_sockets();
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            QuestionLog log(accept_keys());
            CancelToken rx;
            std::shared_ptr<ClientHandler> handler;
            auto r = connect_once(e.env, profile, make_handler(log, handler, rx));
            if (r.result && r.output == "ok\n")
                ++ok;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 2);
    EXPECT_EQ(open_sockets(), sockets); // released sessions close their sockets
    // One entry after the empty line makes 2 newlines; a duplicate would make 3.
    const std::string text = read_file(e.env.known_hosts_path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;  // the empty first line and one entry
}

// Trust files as users have them, lines copied from OpenSSH's known_hosts
// among them, against a real connection. In the templates {HOST} stands for
// this server's host pattern, {KEY} for its host key, {OTHER} for a key of
// nobody's. Lines the program does not use never refuse the host; a
// "@revoked" line refuses its key for every host, without a question.
struct TrustFileCase {
    const char* name;
    const char* file;
    bool hashed;          // ssh-keygen -H rewrote the file first
    bool connects;        // else the key is refused as revoked
    int questions;        // unknown-key questions asked (and accepted)
};

// A revoked line outweighs a line that trusts the same key, and its host pattern does not limit
// it. The last row has no entry for the host, so it is the one that asks; its mixed line endings
// must survive the write.
const TrustFileCase kTrustFileCases[] = {
    {"cert_authority", "@cert-authority * ssh-ed25519 {OTHER}\n{HOST} ssh-ed25519 {KEY}\n", false, true, 0},
    {"revoked_this_key", "@revoked * ssh-ed25519 {KEY}\n{HOST} ssh-ed25519 {KEY}\n", false, false, 0},
    {"revoked_this_key_naming_another_host", "@revoked elsewhere.example ssh-ed25519 {KEY}\n", false, false, 0},
    {"revoked_another_key", "@revoked * ssh-ed25519 {OTHER}\n{HOST} ssh-ed25519 {KEY}\n", false, true, 0},
    {"garbage", "garbage\nother ssh-ed25519 !!!!\nother ssh-future@example.com AAAA\n{HOST} ssh-ed25519 {KEY}\n",
     false, true, 0},
    {"hashed", "{HOST} ssh-ed25519 {KEY}\nother ssh-ed25519 {OTHER}\n", true, true, 0},
    {"unknown_host_beside_skipped_lines", "@cert-authority * ssh-ed25519 {OTHER}\r\ngarbage\n", false, true, 1},
};

class TrustFileLines : public ::testing::TestWithParam<TrustFileCase> {};

TEST_P(TrustFileLines, AgainstARealServer)
{
    const TrustFileCase& k = GetParam();
    Env e;
    TempDir sd("sshd");
    auto sshd = start_sshd(sd.path());
    auto profile = make_profile(sshd->port(), kTestUser, host::LoginMethod::Key);
    profile.key_path = sshd->client_key();
    // A real key pair, so that {OTHER} lines parse as valid entries and differ from the server's
    // key in value alone.
    ASSERT_EQ(run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (e.dir / "other").string()}).exit_code, 0);
    const std::string other_pub = read_file(e.dir / "other.pub");
    const auto from = other_pub.find(' ') + 1;
    const std::string other = other_pub.substr(from, other_pub.find(' ', from) - from);

    std::string text = k.file;
    const auto fill = [&text](const std::string& name, const std::string& value) {
        // The search resumes behind the inserted value, so inserted text is not scanned again: a
        // 16-character host put in at 0 continues from 16.
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    };
    fill("{HOST}", "[127.0.0.1]:" + std::to_string(sshd->port()));
    fill("{KEY}", host_key_base64(*sshd));
    fill("{OTHER}", other);
    std::filesystem::create_directories(e.env.known_hosts_path.parent_path());
    testing_support::write_file(e.env.known_hosts_path, text);
    if (k.hashed) {
        ASSERT_EQ(run_process({"ssh-keygen", "-H", "-f", e.env.known_hosts_path.string()}).exit_code, 0);
        // Confirms that the address is really gone, or the row would pass without testing hashed
        // names.
        ASSERT_THAT(read_file(e.env.known_hosts_path), Not(HasSubstr("127.0.0.1")));
    }
    const std::string before = read_file(e.env.known_hosts_path);

    QuestionLog log(accept_keys());
    CancelToken rx;
    std::shared_ptr<ClientHandler> handler;
    auto outcome = connect_once(e.env, profile, make_handler(log, handler, rx));
    EXPECT_EQ(log.count(), k.questions);
    if (k.connects) {
        ASSERT_TRUE(outcome.result) << outcome.result.error().chain_text();
        EXPECT_EQ(outcome.output, "ok\n");
    } else {
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().user_message(),
                  "主机密钥 " + sshd->host_fingerprint() + " 已被主机信任文件 " + e.env.known_hosts_path.string() +
                      " 中的 @revoked 行吊销，已拒绝连接");
        EXPECT_THAT(sshd->log(), Not(HasSubstr("Accepted")));
    }
    // Only an accepted key is written, after every line that was there, each kept byte for byte.
    const std::string after = read_file(e.env.known_hosts_path);
    // No question covers both a silent connect and a refusal, and neither may touch the file. The
    // entry can follow directly because that row's text ends with a newline.
    if (k.questions == 0)
        EXPECT_EQ(after, before);
    else
        EXPECT_EQ(after, before + "[127.0.0.1]:" + std::to_string(sshd->port()) + " ssh-ed25519 " +
                             host_key_base64(*sshd) + "\n");
}

INSTANTIATE_TEST_SUITE_P(All, TrustFileLines, ::testing::ValuesIn(kTrustFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::ssh
