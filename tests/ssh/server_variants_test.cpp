// Servers configured as real sites configure them, each an sshd started by
// the case: restricted algorithm sets, keyboard-interactive through PAM, a
// login banner, hosts that run no commands.

#include "connection_support.h"
#include "ssh/exec.h"
#include "ssh/tester.h"
#include "ssh_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace quorvex::ssh {
namespace {

using namespace testing;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::write_file;

// Logs in as the fixture's own user, not kTestUser, so the cases that use it do not call
// ensure_test_user.
host::ConnectionProfile key_profile(const SshdFixture& sshd)
{
    host::ConnectionProfile p = make_profile(sshd.port(), SshdFixture::user(), host::LoginMethod::Key);
    p.key_path = sshd.client_key();
    return p;
}

struct AlgorithmCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> sshd_lines;
    const char* want_error;  // nullptr: logs in and runs a command
};

// The only algorithm each server offers of one kind; the first six are
// OpenSSH client defaults that libssh can do, the rest are what OpenSSH
// itself leaves off (and a MAC nobody should use).
const AlgorithmCase kAlgorithmCases[] = {
    {"kex_ecdh_nistp256", {"KexAlgorithms ecdh-sha2-nistp256"}, nullptr},
    {"kex_ecdh_nistp384", {"KexAlgorithms ecdh-sha2-nistp384"}, nullptr},
    {"kex_ecdh_nistp521", {"KexAlgorithms ecdh-sha2-nistp521"}, nullptr},
    {"cipher_aes128_gcm", {"Ciphers aes128-gcm@openssh.com"}, nullptr},
    {"mac_hmac_sha1", {"Ciphers aes128-ctr", "MACs hmac-sha1"}, nullptr},
    {"mac_hmac_sha1_etm", {"Ciphers aes128-ctr", "MACs hmac-sha1-etm@openssh.com"}, nullptr},
    {"cipher_cbc_only", {"Ciphers aes128-cbc,aes256-cbc"},
     "无法建立 SSH 连接：服务器与 Quorvex 没有共同的加密算法（服务器提供：aes128-cbc, aes256-cbc）"},
    {"kex_sha1_only", {"KexAlgorithms diffie-hellman-group14-sha1"},
     "无法建立 SSH 连接：服务器与 Quorvex 没有共同的密钥交换算法（服务器提供：diffie-hellman-group14-sha1）"},
    {"mac_md5_only", {"Ciphers aes128-ctr", "MACs hmac-md5"},
     "无法建立 SSH 连接：服务器与 Quorvex 没有共同的消息认证（MAC）算法（服务器提供：hmac-md5）"},
};

class Algorithms : public ::testing::TestWithParam<AlgorithmCase> {};

TEST_P(Algorithms, ServerOfferingOnlyOne)
{
    const AlgorithmCase& k = GetParam();
    TempDir dir("algorithms");
    auto sshd = start_sshd(dir / "sshd", k.sshd_lines);
    // The server's host key is known beforehand, so the attempt has no need to ask about it.
    const SshEnvironment env = trusting_environment(*sshd, dir.path());
    const host::ConnectionProfile profile = key_profile(*sshd);

    QuestionLog log;
    CancelToken cancel_rx;
    std::shared_ptr<ClientHandler> handler;
    handler = ClientHandler::create(log.callback(&handler), cancel_rx);
    auto outcome = connect_once(env, profile, handler);
    // A case without an expected error ends here after its command ran. The others must fail with
    // the exact text, which lists the server's offer: for "Ciphers aes128-cbc,aes256-cbc" it ends
    // in "aes128-cbc, aes256-cbc", joined with a space after the comma.
    if (!k.want_error) {
        ASSERT_TRUE(outcome.result) << outcome.result.error().chain_text() << "\n" << sshd->log();
        EXPECT_EQ(outcome.output, "ok\n");
        return;
    }
    ASSERT_FALSE(outcome.result) << "logged in";
    EXPECT_EQ(outcome.result.error().user_message(), k.want_error) << outcome.result.error().chain_text();

    // The console program's error says the same.
    auto exec = run_exec(env, profile, "true", [](int, std::string_view) { return true; });
    ASSERT_FALSE(exec);
    EXPECT_EQ(exec.error().message, k.want_error);
    EXPECT_EQ(exec.error().kind, UnattendedErrorKind::ConnectFailed);
}

INSTANTIATE_TEST_SUITE_P(All, Algorithms, ::testing::ValuesIn(kAlgorithmCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second server implementation (libssh's server side), scripted: it
// lets anyone in with method none, or asks keyboard-interactive rounds of
// one prompt each and accepts when every answer was right (asking every
// round, as PAM stacks do that judge at the end). With `password_first`,
// it takes that password as a partial success before the rounds
// ("AuthenticationMethods password,keyboard-interactive"). It opens session
// channels but refuses every exec request, as SFTP-only servers do. One
// connection at a time, on its own thread.
struct KbdRound {
    std::string prompt;
    bool echo = false;
    std::string answer;
};

// Two threads share this object. The constructor sets up everything before it starts the serving
// thread, which then reads those members unlocked because they no longer change. What does change
// while it runs (the stop flag, the client's descriptor, the count of refused commands) is atomic.
class ScriptedServer {
public:
    ScriptedServer(const std::filesystem::path& dir, std::vector<KbdRound> rounds = {},
                   std::optional<std::string> password_first = std::nullopt)
        : m_key(dir / "host_ed25519"), m_rounds(std::move(rounds)), m_password_first(std::move(password_first))
    {
        // Writes the private key, which libssh loads below, and its .pub half, which
        // trusting_environment copies into known_hosts.
        EXPECT_EQ(run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", m_key.string()}).exit_code, 0);
        m_bind = ssh_bind_new();
        // Port 0 lets the kernel pick a free one, so servers in parallel tests do not collide;
        // getsockname reads the number back after listening. The option takes a pointer to
        // unsigned int, hence the exact type.
        const unsigned int any_port = 0;
        ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_BINDPORT, &any_port);
        ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_HOSTKEY, m_key.c_str());
        EXPECT_EQ(ssh_bind_listen(m_bind), SSH_OK) << ssh_get_error(m_bind);
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(ssh_bind_get_fd(m_bind), reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started last, since serve() uses the members set above. The socket is already listening,
        // so a client that connects before the thread gets going waits in the backlog.
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters. The flag comes first so that serve() does not start another round, then
    // the shutdown wakes a conversation blocked on reading, then the join waits for the thread.
    // The bind object is freed last, because the thread polls its descriptor until it ends.
    ~ScriptedServer()
    {
        m_stop = true;
        // The descriptor is -1 while no conversation is going on. It is shut down and not closed,
        // because the session on the other thread still owns it.
        if (const int fd = m_client_fd.load(); fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        m_thread.join();
        ssh_bind_free(m_bind);
    }
    std::uint16_t port() const { return m_port; }
    SshEnvironment trusting_environment(const std::filesystem::path& dir) const
    {
        SshEnvironment env;
        env.known_hosts_path = dir / "known_hosts";
        env.vault = std::make_shared<MemoryVault>();
        write_file(env.known_hosts_path,
                   "[127.0.0.1]:" + std::to_string(m_port) + " " + read_file(m_key.string() + ".pub"));
        return env;
    }
    int refused_execs() const { return m_refused; }

private:
    void serve()
    {
        while (!m_stop) {
            // Accepting directly would block for as long as nobody connects. Polling for 100 ms at
            // a time lets the loop look at m_stop about ten times a second, so the destructor's
            // join does not hang on an idle server.
            pollfd p{ssh_bind_get_fd(m_bind), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            ssh_session session = ssh_new();
            // A client that breaks off during the key exchange just costs its session; the loop
            // goes on to the next one.
            if (ssh_bind_accept(m_bind, session) == SSH_OK && ssh_handle_key_exchange(session) == SSH_OK) {
                m_client_fd = ssh_get_fd(session);
                converse(session);
                // Withdrawn before the session is freed: the number may be reused for another file
                // once the descriptor is closed, and the destructor must not shut that one down.
                m_client_fd = -1;
            }
            ssh_disconnect(session);
            ssh_free(session);
        }
    }
    // libssh's message API (deprecated for its callbacks, which this
    // one-connection server does not need) is the one the rounds use.
    static const char* password_of(ssh_message msg)
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return ssh_message_auth_password(msg);
#pragma GCC diagnostic pop
    }
    // Sends one round with a single prompt. libssh wants parallel arrays, the prompt texts and one
    // echo byte for each, so both have length 1 here.
    void ask(ssh_message msg, std::size_t round)
    {
        const char* prompts[] = {m_rounds[round].prompt.c_str()};
        char echo[] = {static_cast<char>(m_rounds[round].echo ? 1 : 0)};
        ssh_message_auth_interactive_request(msg, "", "", 1, prompts, echo);
    }
    // Answers the client's messages one by one until ssh_message_get returns null, which happens
    // when the connection ends or the destructor shuts it down. The order of the branches is part
    // of the script: the password stage comes before the keyboard-interactive one and catches
    // other methods until it is passed.
    void converse(ssh_session session)
    {
        std::vector<ssh_channel> channels;
        std::size_t round = 0;
        bool all_right = true;
        // True from the start when no password is asked for first, which switches that stage off.
        bool password_done = !m_password_first;
        while (ssh_message msg = ssh_message_get(session)) {
            const int type = ssh_message_type(msg);
            const int subtype = ssh_message_subtype(msg);
            if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_NONE && m_rounds.empty()) {
                ssh_message_auth_reply_success(msg, 0);
            } else if (type == SSH_REQUEST_AUTH && !password_done) {
                // Any other method leaves given null and so counts as not passed. A client that
                // starts with "none", for example, is refused and told that password is the method
                // to use.
                const char* given = subtype == SSH_AUTH_METHOD_PASSWORD ? password_of(msg) : nullptr;
                password_done = given && *m_password_first == given;
                // Set before the reply, because the reply carries the list. After the right
                // password it names keyboard-interactive and the reply below is a partial success
                // (1); after a wrong one it names password again and the reply is a refusal.
                ssh_message_auth_set_methods(msg, password_done ? SSH_AUTH_METHOD_INTERACTIVE : SSH_AUTH_METHOD_PASSWORD);
                if (password_done)
                    ssh_message_auth_reply_success(msg, 1);
                else
                    ssh_message_reply_default(msg);
            } else if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_INTERACTIVE && !m_rounds.empty()) {
                // A message that is not a response starts a new attempt, so round and verdict are
                // reset and an earlier wrong answer does not count against it.
                if (!ssh_message_auth_kbdint_is_response(msg)) {
                    round = 0;
                    all_right = true;
                    ask(msg, round);
                } else {
                    const char* answer = ssh_userauth_kbdint_getanswer(session, 0);
                    // Once false, this stays false to the end of the attempt, yet the remaining
                    // rounds are still asked. The client thus cannot tell from a further prompt
                    // that its last answer was right.
                    all_right = all_right && ssh_userauth_kbdint_getnanswers(session) == 1 && answer &&
                                m_rounds[round].answer == answer;
                    // round moves on only after its answer was compared. With two rounds, the
                    // first response makes it 1 and the second prompt is sent; the second makes it
                    // 2, no round is left, and the attempt is judged.
                    if (++round < m_rounds.size()) {
                        ask(msg, round);
                    } else if (all_right) {
                        ssh_message_auth_reply_success(msg, 0);
                    } else {
                        ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_INTERACTIVE);
                        ssh_message_reply_default(msg);
                    }
                }
            } else if (type == SSH_REQUEST_AUTH) {
                // Methods that do not fit the script are refused, and the refusal names the one
                // that does, so the client knows what to try next.
                ssh_message_auth_set_methods(msg, m_rounds.empty() ? SSH_AUTH_METHOD_NONE : SSH_AUTH_METHOD_INTERACTIVE);
                ssh_message_reply_default(msg);
            } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
                // The accepted channel is kept, because it has to live until the conversation is
                // over and be freed then.
                if (ssh_channel c = ssh_message_channel_request_open_reply_accept(msg))
                    channels.push_back(c);
            } else {
                // Exec requests are counted for the test and then get the same default refusal as
                // the other requests that end up here.
                if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC)
                    ++m_refused;
                ssh_message_reply_default(msg);
            }
            ssh_message_free(msg);
        }
        // Freed here, before serve() frees the session they belong to.
        for (ssh_channel c : channels)
            ssh_channel_free(c);
    }

    std::filesystem::path m_key;
    std::vector<KbdRound> m_rounds;
    std::optional<std::string> m_password_first;
    ssh_bind m_bind = nullptr;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_client_fd{-1};
    // Raised on the serving thread and read by the test's thread.
    std::atomic<int> m_refused{0};
    std::thread m_thread;
};

TEST(CommandsRefused, ExecRefusedAfterLoginSaysTheConnectionWorked)
{
    TempDir dir("exec-refused");
    // No rounds and no password, so method "none" logs the client in and the refused command is
    // what remains to go wrong.
    ScriptedServer server(dir.path());
    const SshEnvironment env = server.trusting_environment(dir.path());
    const host::ConnectionProfile profile = make_profile(server.port(), "anyone", host::LoginMethod::Password);

    std::string output;
    auto exec = run_exec(env, profile, "uname -a", [&](int, std::string_view bytes) {
        output.append(bytes);
        return true;
    });
    ASSERT_FALSE(exec);
    EXPECT_EQ(exec.error().message, "已连接并登录，但服务器拒绝执行命令（这台主机可能只提供 SFTP）");
    // The code stays that of a failed connection: the console protocol has no other.
    EXPECT_EQ(exec.error().kind, UnattendedErrorKind::ConnectFailed);
    // Exactly one request: the client does not repeat a refused command.
    EXPECT_EQ(server.refused_execs(), 1);
    EXPECT_EQ(output, "");
}

// OpenSSH with "ForceCommand internal-sftp" takes the exec request and
// answers it itself: the command fails as it fails under `ssh`.
TEST(CommandsRefused, ForcedInternalSftpAnswersLikeSsh)
{
    TempDir dir("forced-sftp");
    auto sshd = start_sshd(dir / "sshd", {"ForceCommand internal-sftp"});
    const SshEnvironment env = trusting_environment(*sshd, dir.path());
    std::string out, err;
    auto exec = exec_command(env, key_profile(*sshd), "ls /", [&](int stream, std::string_view bytes) {
        (stream == 0 ? out : err).append(bytes);
        return true;
    });
    ASSERT_TRUE(exec) << exec.error().message;
    // Here exec holds a value, the command's exit status 1. A command that ran and failed is not
    // an error of the connection, unlike the refused request in the case above.
    EXPECT_EQ(*exec, 1);
    EXPECT_EQ(out, "This service allows sftp connections only.\n");
}

}  // namespace
}  // namespace quorvex::ssh

namespace quorvex::ssh {
namespace {

// Pam stands for a real sshd with kPamOnly, which the test starts itself; the other three select a
// ScriptedServer.
enum class KbdServer { Pam, TwoFactor, PasswordThenCode, AsksName };

// The scripted servers: a second factor in the round after the password,
// or after the password method's partial success.
std::unique_ptr<ScriptedServer> scripted_server(const std::filesystem::path& dir, KbdServer server)
{
    if (server == KbdServer::TwoFactor)
        return std::make_unique<ScriptedServer>(
            dir, std::vector<KbdRound>{{"Password: ", false, kTestPassword}, {"Verification code: ", false, "123456"}});
    if (server == KbdServer::PasswordThenCode)
        return std::make_unique<ScriptedServer>(dir, std::vector<KbdRound>{{"Verification code: ", false, "123456"}},
                                                kTestPassword);
    // What is left is AsksName. Pam must not be passed in, as it would end up here too. The prompt
    // is echoed, which marks it as something other than a password.
    return std::make_unique<ScriptedServer>(dir, std::vector<KbdRound>{{"Username: ", true, "qv"}});
}

struct KbdCase {
    const char* name;
    KbdServer server;
    const char* saved;  // the host's saved password; nullptr: none
    bool prompts;       // somebody can answer questions
    // Answers handed out one per question, in this order; once they run out, the next question is
    // cancelled.
    std::vector<const char*> typed;
    const char* want_error;  // nullptr: logs in
    std::vector<std::string> want_asked;  // the prompt texts put to the user, in order
    const char* want_saved;  // what the vault holds afterwards (nullptr: nothing was written)
};

// Keyboard-interactive is the single method that completes a login here, so the saved password can
// help only as the answer to PAM's prompt.
const std::vector<std::string> kPamOnly = {"AuthenticationMethods keyboard-interactive",
                                           "KbdInteractiveAuthentication yes", "UsePAM yes"};

// Each situation is tried where somebody can answer and where nobody can. Unattended cases ask
// nothing, so want_asked is empty, and their error has to tell the user what to do. The servers
// send "Password: " with a trailing space; want_asked keeps it, while the error texts quote the
// prompt without it.
const KbdCase kKbdCases[] = {
    {"pam_saved_unattended", KbdServer::Pam, kTestPassword, false, {}, nullptr, {}, nullptr},
    {"pam_saved_attended", KbdServer::Pam, kTestPassword, true, {}, nullptr, {}, nullptr},
    {"pam_nothing_saved_unattended", KbdServer::Pam, nullptr, false, {},
     "服务器要求键盘交互式认证并询问「Password:」，这台主机没有保存密码：请在 Quorvex 中编辑这台主机（或它使用的凭据），填写密码并保存", {},
     nullptr},
    {"pam_typed_without_saved_is_not_saved", KbdServer::Pam, nullptr, true, {kTestPassword}, nullptr, {"Password: "},
     nullptr},
    {"pam_stale_saved_then_typed", KbdServer::Pam, "stale", true, {kTestPassword}, nullptr, {"Password: "},
     kTestPassword},
    {"pam_stale_saved_unattended", KbdServer::Pam, "stale", false, {},
     "服务器的键盘交互式认证没有接受保存的密码，又询问「Password:」：请在 Quorvex 中编辑这台主机（或它使用的凭据），改正密码并保存", {},
     nullptr},
    {"pam_wrong_typed_is_not_saved", KbdServer::Pam, nullptr, true, {"bad1", "bad2", "bad3"},
     "认证失败：服务器未接受可用的认证方式", {"Password: ", "Password: ", "Password: "}, nullptr},
    {"second_factor_goes_to_the_user", KbdServer::TwoFactor, kTestPassword, true, {"123456"}, nullptr,
     {"Verification code: "}, nullptr},
    {"second_factor_unattended", KbdServer::TwoFactor, kTestPassword, false, {},
     "服务器在保存的密码之后又要求输入「Verification code:」，无人值守时无法回答：请在 Quorvex 中连接这台主机", {}, nullptr},
    // The code typed after the password's partial success is no password: nothing is saved.
    {"code_after_password_goes_to_the_user", KbdServer::PasswordThenCode, kTestPassword, true, {"123456"}, nullptr,
     {"Verification code: "}, nullptr},
    {"code_after_password_unattended", KbdServer::PasswordThenCode, kTestPassword, false, {},
     "服务器接受了保存的密码，又要求输入「Verification code:」，无人值守时无法回答：请在 Quorvex 中连接这台主机", {}, nullptr},
    {"shown_prompt_goes_to_the_user", KbdServer::AsksName, kTestPassword, true, {"qv"}, nullptr, {"Username: "},
     nullptr},
    {"shown_prompt_unattended", KbdServer::AsksName, kTestPassword, false, {},
     "服务器的键盘交互式认证询问「Username:」，无人值守时无法回答：请在 Quorvex 中连接这台主机", {}, nullptr},
};

class KeyboardInteractive : public ::testing::TestWithParam<KbdCase> {};

TEST_P(KeyboardInteractive, SavedPasswordAnswersThePasswordRoundOnce)
{
    const KbdCase& k = GetParam();
    TempDir dir("kbdint");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::unique_ptr<SshdFixture> sshd;
    std::unique_ptr<ScriptedServer> scripted;
    SshEnvironment env;
    std::uint16_t port = 0;
    // Either sshd or scripted is set and the other stays null; the end of the test uses sshd to
    // tell which kind of server it had.
    if (k.server == KbdServer::Pam) {
        ensure_test_user();
        sshd = start_sshd(dir / "sshd", kPamOnly);
        env = trusting_environment(*sshd, dir.path());
        port = sshd->port();
    } else {
        scripted = scripted_server(dir.path(), k.server);
        env = scripted->trusting_environment(dir.path());
        port = scripted->port();
    }
    auto vault = std::make_shared<MemoryVault>();
    // Replaces the vault that came with the environment, so that the test holds the one the
    // connection reads and writes.
    env.vault = vault;
    const host::ConnectionProfile profile = make_profile(port, kTestUser, host::LoginMethod::Password);
    // Filling the vault here does not count in writes(): the cases with a saved password still
    // expect 0 afterwards.
    if (k.saved)
        vault->put(profile.secret, k.saved);

    // A copy that the callback uses up, since the case itself is const. It is captured by
    // reference and therefore has to outlive the log.
    std::vector<const char*> typed = k.typed;
    QuestionLog log([&typed](const PromptRequest&, int) -> std::optional<PromptAnswer> {
        // A question too many is cancelled, so the attempt ends instead of waiting, and the
        // surplus prompt shows up in the comparison with want_asked.
        if (typed.empty())
            return PromptAnswer{Cancelled{}};
        Responses r;
        r.texts.emplace_back(typed.front());
        typed.erase(typed.begin());
        return PromptAnswer{std::move(r)};
    });
    CancelToken cancel_rx;
    std::shared_ptr<ClientHandler> handler;
    handler = ClientHandler::create(log.callback(&handler), cancel_rx);
    handler->set_allow_prompts(k.prompts);
    auto outcome = connect_once(env, profile, handler);

    std::vector<std::string> asked;
    // The server's key is already known, so the questions can only be prompts; std::get would
    // throw on a host key question. One question may hold several fields, and each is listed.
    for (const auto& q : log.questions()) {
        for (const PromptField& field : std::get<Prompts>(q.question).prompts)
            asked.push_back(field.text);
    }
    EXPECT_EQ(asked, k.want_asked);
    // A typed password is written back only where it replaces a saved one that failed: "stale"
    // becomes kTestPassword. In the other cases nothing at all may be written, neither a code nor
    // a wrong password.
    if (k.want_saved) {
        EXPECT_EQ(vault->stored(profile.secret), k.want_saved);
    } else {
        EXPECT_EQ(vault->writes(), 0);
    }
    if (k.want_error) {
        ASSERT_FALSE(outcome.result) << "logged in";
        // Without anybody to ask, the message checked is the one made for unattended use, which
        // names what to change in the host's settings. With prompts allowed it is the connection's
        // own message.
        const UnattendedError unattended =
            unattended_prompt_error(outcome.result.error(), false, false, profile.user, profile.address, profile.port);
        EXPECT_EQ(k.prompts ? outcome.result.error().user_message() : unattended.message, k.want_error)
            << outcome.result.error().chain_text();
        return;
    }
    ASSERT_TRUE(outcome.result) << outcome.result.error().chain_text() << (sshd ? "\n" + sshd->log() : "");
    // Only the real sshd runs the command. A scripted server refuses it, so there the login alone
    // counts.
    if (sshd) {
        EXPECT_EQ(outcome.output, "ok\n");
    }
}

INSTANTIATE_TEST_SUITE_P(All, KeyboardInteractive, ::testing::ValuesIn(kKbdCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The host dialog's test with the password typed into the dialog: where
// the password is right and the server asks for more, or takes no password
// at all, the verdict says so instead of a wrong password.
struct VerdictCase {
    const char* name;
    std::optional<KbdServer> server;  // none: the fixture's sshd, which takes keys only
    const char* want;
};

// The verdict is a failure in each row, though the password is right in the first two; the text
// has to say what else the server wants. In the last row the server takes no password, so the text
// names the method it does accept.
const VerdictCase kVerdictCases[] = {
    {"password_then_code", KbdServer::PasswordThenCode,
     "密码已通过，服务器还要求输入「Verification code:」：这一项在连接时询问，无法在测试中完成"},
    {"code_in_the_round_after_the_password", KbdServer::TwoFactor,
     "服务器在密码之后还要求输入「Verification code:」：这一项在连接时询问，无法在测试中完成"},
    {"publickey_only", std::nullopt,
     "服务器不接受密码登录，只接受 publickey：请把这台主机改为「使用凭据」并选择私钥，或改为「无密码」"},
};

class ConnectionTestVerdictText : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ConnectionTestVerdictText, NamesWhatTheServerWants)
{
    const VerdictCase& k = GetParam();
    TempDir dir("test-verdict");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::unique_ptr<SshdFixture> sshd;
    std::unique_ptr<ScriptedServer> scripted;
    SshEnvironment env;
    std::uint16_t port = 0;
    if (k.server) {
        scripted = scripted_server(dir.path(), *k.server);
        env = scripted->trusting_environment(dir.path());
        port = scripted->port();
    } else {
        // Started without extra lines, so it offers public keys and turns the password method
        // down.
        sshd = start_sshd(dir / "sshd");
        env = trusting_environment(*sshd, dir.path());
        port = sshd->port();
    }
    auto vault = std::make_shared<MemoryVault>();
    env.vault = vault;
    ConnectionTestRequest request{make_profile(port, kTestUser, host::LoginMethod::Password), {}, {}, {}};
    // The typed password travels in the request and the vault stays empty, so the test can get it
    // from nowhere else. The check on writes() below makes sure that testing a host does not save
    // it either.
    request.host_secret = HostSecretReplacement{SecretString(kTestPassword)};
    const ConnectionTestVerdict verdict = ConnectionTester(env).test(std::move(request), {});
    EXPECT_EQ(verdict, (ConnectionTestVerdict{false, k.want}));
    EXPECT_EQ(vault->writes(), 0);
}

INSTANTIATE_TEST_SUITE_P(All, ConnectionTestVerdictText, ::testing::ValuesIn(kVerdictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The console program against a PAM-only server, with the password saved:
// the command runs, where it used to fail asking for the password to be saved.
TEST(KeyboardInteractiveExec, SavedPasswordRunsTheCommandUnattended)
{
    ensure_test_user();
    TempDir dir("kbdint-exec");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    auto sshd = start_sshd(dir / "sshd", kPamOnly);
    SshEnvironment env = trusting_environment(*sshd, dir.path());
    auto vault = std::make_shared<MemoryVault>();
    env.vault = vault;
    const host::ConnectionProfile profile = make_profile(sshd->port(), kTestUser, host::LoginMethod::Password);
    // Saved under the profile's own secret reference, which is where the connection looks when the
    // server asks. Nobody can answer in this case, so without it the command would not run.
    vault->put(profile.secret, kTestPassword);
    std::string out;
    // Only stream 0, the standard output, is kept; anything on the error stream is dropped and
    // does not affect the comparison.
    auto exec = exec_command(env, profile, "echo kbd-ok", [&](int stream, std::string_view bytes) {
        if (stream == 0)
            out.append(bytes);
        return true;
    });
    ASSERT_TRUE(exec) << exec.error().message;
    EXPECT_EQ(*exec, 0);
    EXPECT_EQ(out, "kbd-ok\n");
}

}  // namespace
}  // namespace quorvex::ssh

namespace quorvex::ssh {
namespace {

// `quorvex-cli exec` prints what the command printed and nothing of the banner.
TEST(LoginBanner, NeverInACommandsOutput)
{
    TempDir dir("banner-exec");
    const auto banner = dir / "banner.txt";
    write_file(banner, "Authorised use only\n");
    // sshd sends the banner during authentication, before the command starts, so it reaches the
    // client outside the command's own streams.
    auto sshd = start_sshd(dir / "sshd", {"Banner " + banner.string()});
    const SshEnvironment env = trusting_environment(*sshd, dir.path());
    std::string out, err;
    auto exec = exec_command(env, key_profile(*sshd), "echo only-this", [&](int stream, std::string_view bytes) {
        (stream == 0 ? out : err).append(bytes);
        return true;
    });
    ASSERT_TRUE(exec) << exec.error().message;
    EXPECT_EQ(out, "only-this\n");
    // Checked as well as the output, because `ssh` itself shows a banner on its error stream; here
    // it must appear on neither.
    EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace quorvex::ssh
