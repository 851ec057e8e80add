/*
 * Logs in to a real sshd once per table row and checks how the attempt ends: the error text, the
 * questions asked and the vault writes. A row supplies sshd settings, a login method, a setup step
 * and scripted answers; the test body builds the server and profile first, lets the setup step
 * alter them, then connects with a handler that replays the answers. A second, smaller table
 * covers logins that sshd itself breaks off after too many refused keys. Both share one context
 * struct that owns the temporary directory, the server, the agent and the environment overrides
 * for a single test.
 */
#include "ssh/key_loading.h"

#include "connection_support.h"
#include "ssh_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "test_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace quorvex::ssh {
namespace {

using namespace testing;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// Owns what one test needs, built afresh per case so that cases share no keys, vault entries or
// known hosts. Members are destroyed in reverse order, so the environment overrides go first, then
// the agent and sshd, and the directory holding their files goes last.
struct AuthContext {
    TempDir dir{"auth"};
    SshEnvironment env;
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    std::unique_ptr<SshdFixture> sshd;
    std::unique_ptr<Agent> agent;
    // Null leaves the variable as the test process inherited it; a setup step fills this or
    // agent_sock only when its case depends on the value.
    std::unique_ptr<ScopedEnv> home;
    std::unique_ptr<ScopedEnv> agent_sock;
    host::ConnectionProfile profile;
    // Copied into the handler after the setup step has run, so a setup step can still turn
    // questions off.
    bool allow_prompts = true;

    // Runs ssh-keygen without a shell, so names and passphrases need no quoting. Callers must pass
    // "-N" in extra, even with an empty passphrase, or ssh-keygen would ask for one. The public
    // half lands beside the key as "<name>.pub", which authorize() reads. A failure is recorded
    // but the path is still returned.
    std::filesystem::path make_key(const std::string& name, const std::vector<std::string>& extra)
    {
        const auto path = dir / name;
        std::vector<std::string> argv = {"ssh-keygen", "-q", "-f", path.string(), "-C", name};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_EQ(run_process(argv).exit_code, 0);
        return path;
    }
    // An ssh-keygen key whose bcrypt rounds were raised to 2^32-1.
    std::filesystem::path hostile_rounds_key()
    {
        // The passphrase must not be empty: without one the key file names no bcrypt KDF, the
        // search in the script raises, and the exit code check fails.
        const auto path = make_key("rounds", {"-t", "ed25519", "-N", "secret-1"});
        // Patches the decoded key in place. From the start of "bcrypt" it skips the 6-byte name,
        // the 4-byte options length, the 4-byte salt length and the 16-byte salt, so the
        // big-endian round count sits at offset 30. The file ends in a newline, so the last split
        // element is empty and lines[-2] is the END line; lines[1:-2] is therefore just the base64
        // body.
        const char* patch = R"(import base64, struct, sys
lines = open(sys.argv[1]).read().split('\n')
raw = bytearray(base64.b64decode(''.join(lines[1:-2])))
at = raw.index(b'bcrypt') + 6 + 4 + 4 + 16
raw[at:at + 4] = struct.pack('>I', 0xFFFFFFFF)
open(sys.argv[1], 'w').write(lines[0] + '\n' + base64.b64encode(bytes(raw)).decode() + '\n' + lines[-2] + '\n'))";
        EXPECT_EQ(run_process({"python3", "-c", patch, path.string()}).exit_code, 0);
        return path;
    }
    // OpenSSL's Ed25519 key in PKCS#8, with a ".pub" line made from OpenSSL's public half.
    std::filesystem::path pkcs8_ed25519_key()
    {
        const auto path = dir / "p8";
        const std::string p = path.string();
        // Builds the SSH wire form by hand: a 4-byte length of 11 (octal 013), the type name, a
        // 4-byte length of 32 (octal 040), then the raw key, which is the last 32 bytes of the DER
        // public key. "base64 -w0" keeps it on one line, as a ".pub" line requires.
        const auto made = testing_support::run_shell(
            "set -e; openssl genpkey -algorithm ED25519 -out '" + p + "'; b64=$( { printf '\\0\\0\\0\\013ssh-ed25519"
            "\\0\\0\\0\\040'; openssl pkey -in '" + p + "' -pubout -outform DER | tail -c 32; } | base64 -w0); "
            "echo \"ssh-ed25519 $b64\" > '" + p + ".pub'");
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return path;
    }
    // Needs a started sshd and a ".pub" file beside the key, so it can only run from a setup step
    // or later.
    void authorize(const std::filesystem::path& key)
    {
        const auto ak = sshd->dir() / "authorized_keys";
        // Appends by rewriting the whole file, which keeps the fixture's own client key
        // authorised. The old content has to end in a newline, or two keys would run together on
        // one line.
        write_file(ak, read_file(ak) + read_file(key.string() + ".pub"));
        std::filesystem::permissions(ak, std::filesystem::perms(0644));
    }
};

// One row of the table. setup may be empty, and the test then skips it. Strings starting with "@"
// are placeholders for texts that contain the key's path, which is known only at run time.
struct AuthCase {
    const char* name;
    std::vector<std::string> sshd_lines;
    const char* user;  // nullptr: root
    host::LoginMethod login;
    std::function<void(AuthContext&)> setup;
    std::vector<const char*> answers;  // for Prompts questions, in order
    const char* want_error;            // nullptr: logs in
    std::vector<const char*> want_messages;  // messages of the Prompts questions
    const char* want_saved = nullptr;         // a typed password that logged in replaces a saved one; else nothing is written
};

// Must stay above kAuthCases: both are initialised at run time in the order of definition, and the
// table copies this vector.
const std::vector<std::string> kPasswordLines = {"PasswordAuthentication yes"};

// Rows differ in what they leave out as much as in what they set: an empty answers list with a
// null want_error means the login has to succeed without a question, and an omitted want_saved
// means the vault must stay unwritten.
const AuthCase kAuthCases[] = {
    {"none_accepted", {"PermitEmptyPasswords yes", "PasswordAuthentication yes"}, kTestUser, host::LoginMethod::Password,
     [](AuthContext&) { ASSERT_EQ(run_process({"passwd", "-d", kTestUser}).exit_code, 0); }, {}, nullptr, {}},
    {"password_saved", kPasswordLines, kTestUser, host::LoginMethod::Password,
     [](AuthContext& c) { c.vault->put(c.profile.secret, kTestPassword); }, {}, nullptr, {}},
    {"password_asked_third_time", kPasswordLines, kTestUser, host::LoginMethod::Password, {}, {"bad1", "bad2", kTestPassword},
     nullptr, {"请输入登录密码", "请输入登录密码", "请输入登录密码"}},
    {"password_three_wrong", kPasswordLines, kTestUser, host::LoginMethod::Password, {}, {"bad1", "bad2", "bad3"},
     "认证失败：服务器未接受可用的认证方式", {"请输入登录密码", "请输入登录密码", "请输入登录密码"}},
    {"saved_password_rejected", kPasswordLines, kTestUser, host::LoginMethod::Password,
     [](AuthContext& c) { c.vault->put(c.profile.secret, "stale"); }, {kTestPassword}, nullptr,
     {"已保存的密码被服务器拒绝，请重新输入"}, kTestPassword},
    {"questions_off_password", kPasswordLines, kTestUser, host::LoginMethod::Password,
     [](AuthContext& c) { c.allow_prompts = false; }, {}, "未填写密码", {}},
    {"keyboard_interactive", {"KbdInteractiveAuthentication yes", "UsePAM yes"}, kTestUser, host::LoginMethod::Password, {},
     {kTestPassword}, nullptr, {""}},
    {"key_encrypted_saved_passphrase", {}, nullptr, host::LoginMethod::Key,
     [](AuthContext& c) {
         // With the passphrase stored under passphrase_key(k), no question may appear; the next
         // case makes the same key without storing it and expects to be asked.
         auto k = c.make_key("enc", {"-t", "ed25519", "-N", "secret-1"});
         c.authorize(k);
         c.profile.key_path = k;
         c.vault->put(passphrase_key(k), "secret-1");
     },
     {}, nullptr, {}},
    {"key_encrypted_asked", {}, nullptr, host::LoginMethod::Key,
     [](AuthContext& c) {
         // Nothing is saved, so the first answer is wrong on purpose: the same question must come
         // a second time, and the passphrase that then works must not be written to the vault.
         auto k = c.make_key("enc", {"-t", "ed25519", "-N", "secret-1"});
         c.authorize(k);
         c.profile.key_path = k;
     },
     {"wrong-1", "secret-1"}, nullptr, {"@passphrase", "@passphrase"}},
    {"key_pem_rsa", {}, nullptr, host::LoginMethod::Key,
     [](AuthContext& c) {
         // "-m PEM" makes ssh-keygen write the traditional PEM form instead of its own OpenSSH
         // format.
         auto k = c.make_key("pem", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""});
         c.authorize(k);
         c.profile.key_path = k;
     },
     {}, nullptr, {}},
    {"key_ppk", {}, nullptr, host::LoginMethod::Key,
     [](AuthContext& c) {
         auto k = c.make_key("forppk", {"-t", "ed25519", "-N", ""});
         // Authorises the OpenSSH original, because its ".pub" file is the one that exists; the
         // converted PPK file holds the same key pair and is the only one the profile names.
         c.authorize(k);
         const auto ppk = c.dir / "key.ppk";
         ASSERT_EQ(run_process({"puttygen", k.string(), "-O", "private", "-o", ppk.string()}).exit_code, 0);
         c.profile.key_path = ppk;
     },
     {}, nullptr, {}},
    {"key_pkcs8_ed25519", {}, nullptr, host::LoginMethod::Key,
     [](AuthContext& c) {
         auto k = c.pkcs8_ed25519_key();
         c.authorize(k);
         c.profile.key_path = k;
     },
     {}, nullptr, {}},
    {"key_hostile_bcrypt_rounds", {}, nullptr, host::LoginMethod::Key,
     [](AuthContext& c) { c.profile.key_path = c.hostile_rounds_key(); }, {"secret-1"}, "@excessive_work", {}},
    {"key_file_deleted", {}, nullptr, host::LoginMethod::Key,
     [](AuthContext& c) { c.profile.key_path = c.dir / "gone"; }, {}, "服务器未接受指定的私钥", {}},
    {"default_keys_under_home", {}, nullptr, host::LoginMethod::NoPassword,
     [](AuthContext& c) {
         // The key is found by its default file name under HOME, so the copy has to be called
         // id_ed25519; the profile itself names no key.
         std::filesystem::create_directories(c.dir / "home" / ".ssh");
         std::filesystem::copy_file(c.sshd->client_key(), c.dir / "home" / ".ssh" / "id_ed25519");
         c.home = std::make_unique<ScopedEnv>("HOME", (c.dir / "home").string());
     },
     {}, nullptr, {}},
    {"no_password_nothing_works", {}, nullptr, host::LoginMethod::NoPassword,
     [](AuthContext& c) { c.home = std::make_unique<ScopedEnv>("HOME", c.dir.path().string()); }, {},
     "服务器未接受 SSH Agent 和 ~/.ssh 中的任何私钥", {}},
    {"agent_unset", {}, nullptr, host::LoginMethod::Agent,
     [](AuthContext& c) { c.agent_sock = std::make_unique<ScopedEnv>("SSH_AUTH_SOCK", std::nullopt); }, {},
     "无法连接 SSH Agent：SSH_AUTH_SOCK 未设置，没有可用的 SSH Agent", {}},
    {"agent_socket_gone", {}, nullptr, host::LoginMethod::Agent,
     [](AuthContext& c) { c.agent_sock = std::make_unique<ScopedEnv>("SSH_AUTH_SOCK", "/nonexistent/agent.sock"); }, {},
     "无法连接 SSH Agent：SSH_AUTH_SOCK 所指的 /nonexistent/agent.sock 上没有 SSH Agent 在运行", {}},
    // The fixture takes keys only: the text names what it takes instead.
    {"password_host_on_publickey_only_server", {}, kTestUser, host::LoginMethod::Password,
     [](AuthContext& c) { c.vault->put(c.profile.secret, kTestPassword); }, {},
     "服务器不接受密码登录，只接受 publickey：请把这台主机改为「使用凭据」并选择私钥，或改为「无密码」", {}},
    {"agent_without_keys", {}, nullptr, host::LoginMethod::Agent,
     [](AuthContext& c) { c.agent = std::make_unique<Agent>(c.dir.path()); }, {},
     "SSH Agent 中没有密钥，请先用 ssh-add 添加", {}},
    {"agent_with_key", {}, nullptr, host::LoginMethod::Agent,
     [](AuthContext& c) {
         c.agent = std::make_unique<Agent>(c.dir.path());
         c.agent->add(c.sshd->client_key());
     },
     {}, nullptr, {}},
    {"agent_unauthorised_key", {}, nullptr, host::LoginMethod::Agent,
     [](AuthContext& c) {
         c.agent = std::make_unique<Agent>(c.dir.path());
         // The key is deliberately not passed to authorize(), so the agent can offer it but the
         // server refuses it.
         c.agent->add(c.make_key("stranger", {"-t", "ed25519", "-N", ""}));
     },
     {}, "服务器未接受 SSH Agent 中的密钥", {}},
    {"publickey_then_password", {"AuthenticationMethods publickey,password", "PasswordAuthentication yes"}, kTestUser,
     host::LoginMethod::Key, [](AuthContext& c) { c.profile.key_path = c.sshd->client_key(); }, {kTestPassword}, nullptr,
     {"请输入登录密码"}},
};

class Authentication : public ::testing::TestWithParam<AuthCase> {
protected:
};

// Runs one row. The order matters: sshd and the profile must exist before setup, which reads the
// client key and the secret's name, and setup must finish before the handler is configured and the
// connection starts.
TEST_P(Authentication, Outcome)
{
    const AuthCase& k = GetParam();
    ensure_test_user();  // resets the password a case may have cleared
    AuthContext c;
    // The login user (not root) must reach authorized_keys below it.
    std::filesystem::permissions(c.dir.path(), std::filesystem::perms(0755));
    c.env.known_hosts_path = c.dir / "known_hosts";
    c.env.vault = c.vault;
    c.sshd = start_sshd(c.dir / "sshd", k.sshd_lines);
    c.profile = make_profile(c.sshd->port(), k.user ? k.user : kTestUser, k.login);
    if (k.setup)
        k.setup(c);

    // A copy, since the row is const and the callback below removes each answer as it uses it. The
    // callback holds a reference, so this vector has to outlive the connection.
    std::vector<const char*> answers = k.answers;
    QuestionLog log([&answers](const PromptRequest& request, int) -> std::optional<PromptAnswer> {
        // The known_hosts file lies in the case's new directory, so the server's key is unknown at
        // first; it is accepted here without using up a scripted answer.
        if (std::holds_alternative<UnknownHostKey>(request.question))
            return PromptAnswer{AcceptHostKey{}};
        if (std::get<Prompts>(request.question).prompts.empty())
            return PromptAnswer{Responses{}};  // PAM's closing request without prompts
        // A question beyond the script is cancelled rather than answered, so an unexpected extra
        // question ends the attempt instead of looping.
        if (answers.empty())
            return PromptAnswer{Cancelled{}};
        Responses r;
        r.texts.emplace_back(answers.front());
        answers.erase(answers.begin());
        return PromptAnswer{std::move(r)};
    });
    CancelToken rx;
    // Declared before it is created because the callback takes its address; the pointer is filled
    // in only by the next statement.
    std::shared_ptr<ClientHandler> handler;
    handler = ClientHandler::create(log.callback(&handler), rx);
    handler->set_allow_prompts(c.allow_prompts);
    auto outcome = connect_once(c.env, c.profile, handler);

    // Host key questions are left out, so rows list only the password and passphrase questions
    // they expect.
    std::vector<std::string> messages;
    for (const auto& q : log.questions()) {
        if (const auto* p = std::get_if<Prompts>(&q.question))
            messages.push_back(p->message);
    }
    // An empty expected message matches any text but still demands a question. With one message
    // logged and want still empty, 1 > 0 and messages[0] is copied, so the lists agree; with none
    // logged, want gets one "" against zero messages and the comparison fails.
    std::vector<std::string> want;
    for (const char* m : k.want_messages) {
        if (std::string(m) == "@passphrase")
            want.push_back("请输入 " + c.profile.key_path->string() + " 的口令");
        else if (*m)
            want.push_back(m);
        else
            want.push_back(messages.size() > want.size() ? messages[want.size()] : "");
    }
    EXPECT_EQ(messages, want);
    if (k.want_saved) {
        EXPECT_EQ(c.vault->stored(c.profile.secret), k.want_saved);
        EXPECT_EQ(c.vault->writes(), 1);
    } else {
        // Entries that setup stored with put() are not counted as writes: password_saved stores
        // one and still expects zero here.
        EXPECT_EQ(c.vault->writes(), 0);
    }
    if (k.want_error) {
        ASSERT_FALSE(outcome.result) << "logged in";
        std::string want_error = k.want_error;
        // That row expects no messages although it scripts an answer, so the key has to be turned
        // down before its passphrase is asked for.
        if (want_error == "@excessive_work")
            want_error = kExcessiveKeyWorkText + c.profile.key_path->string();
        EXPECT_EQ(outcome.result.error().user_message(), want_error) << outcome.result.error().chain_text();
        return;
    }
    // The streamed texts are evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(outcome.result) << outcome.result.error().chain_text() << "\n" << c.sshd->log();
    EXPECT_EQ(outcome.output, "ok\n");
}

// The row's name becomes the end of the test's name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, Authentication, ::testing::ValuesIn(kAuthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// sshd closes the login once MaxAuthTries keys were refused. The attempt
// ends on that disconnect with a text that names the keys tried; a
// connection that went on waiting instead would end in the outer budget's
// "连接超时" and fail the comparison.
struct CutShortCase {
    const char* name;
    host::LoginMethod login;
    int agent_strangers;      // keys the server does not know, in the agent
    int file_strangers;       // the same under ~/.ssh (id_ed25519, id_ecdsa, id_rsa)
    bool right_key_in_agent;  // the authorised key after the strangers
};

// Every row has three strangers in total, one more than the two refusals sshd allows. In
// agent_right_key_last the authorised key comes fourth, so the login must fail although the agent
// holds a key that would work.
const CutShortCase kCutShortCases[] = {
    {"agent_three_strangers", host::LoginMethod::Agent, 3, 0, false},
    {"agent_right_key_last", host::LoginMethod::Agent, 3, 0, true},
    {"no_password_key_files", host::LoginMethod::NoPassword, 0, 3, false},
    {"no_password_agent_then_files", host::LoginMethod::NoPassword, 1, 2, false},
};

class LoginCutShort : public ::testing::TestWithParam<CutShortCase> {};

TEST_P(LoginCutShort, EndsAtTheDisconnectNamingTheKeysTried)
{
    const CutShortCase& k = GetParam();
    AuthContext c;
    std::filesystem::permissions(c.dir.path(), std::filesystem::perms(0755));
    c.env.known_hosts_path = c.dir / "known_hosts";
    c.env.vault = c.vault;
    c.sshd = start_sshd(c.dir / "sshd", {"MaxAuthTries 2"});
    c.profile = make_profile(c.sshd->port(), SshdFixture::user(), k.login);
    const auto home = c.dir / "home";
    // Points HOME away from the real home directory, whose own key files would otherwise be tried
    // and change the count.
    c.home = std::make_unique<ScopedEnv>("HOME", home.string());
    // Hides any agent inherited from the environment, for rows that use none. It has to come
    // before the Agent is made, since unsetting the variable afterwards would hide that one as
    // well.
    c.agent_sock = std::make_unique<ScopedEnv>("SSH_AUTH_SOCK", std::nullopt);
    if (k.agent_strangers > 0 || k.right_key_in_agent) {
        c.agent = std::make_unique<Agent>(c.dir.path());
        // Strangers are added before the authorised key so that the refusals use up the limit
        // first.
        for (int i = 0; i < k.agent_strangers; ++i)
            c.agent->add(stranger_key(c.dir.path(), "agent-stranger-" + std::to_string(i)));
        if (k.right_key_in_agent)
            c.agent->add(c.sshd->client_key());
    }
    put_stranger_keys(home, k.file_strangers);

    QuestionLog log(accept_keys());
    CancelToken rx;
    std::shared_ptr<ClientHandler> handler;
    handler = ClientHandler::create(log.callback(&handler), rx);
    auto result = run_coroutine(connection::with_deadline(
        handler, std::chrono::seconds(30), connection::connect(c.env, c.profile, handler)));

    ASSERT_FALSE(result) << "logged in";
    // The 2 matches "MaxAuthTries 2" above; the two have to be changed together.
    EXPECT_EQ(result.error().user_message(), login_cut_short_text(2)) << result.error().chain_text();
    // Confirms from the server's side that the limit ended the login, and not some other
    // disconnect. The log line may arrive after the client has already returned, hence the wait.
    EXPECT_TRUE(c.sshd->wait_for_log("maximum authentication attempts exceeded", 0, std::chrono::seconds(10)))
        << c.sshd->log();
}

INSTANTIATE_TEST_SUITE_P(All, LoginCutShort, ::testing::ValuesIn(kCutShortCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::ssh
