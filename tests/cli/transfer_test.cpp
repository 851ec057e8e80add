// The transfer half of the real CLI back end: a real SFTP worker against
// OpenSSH sshd on loopback, with a scripted transfer job runner in place of
// the real one, so that the answers the back end gives, the progress it
// reports and the summary it builds can be told apart; connection refusals
// with real keys and a real (private) trust file.

#include "cli/backend_exec.h"
#include "cli/backend_transfer.h"
#include "core/runtime.h"
#include "host/connection_profile.h"
#include "sftp/control.h"
#include "sftp/progress.h"
#include "sftp/transfer_job.h"
#include "sftp/worker.h"
#include "ssh/ssh_fixtures.h"
#include "support/memory_vault.h"
#include "support/process.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace quorvex::cli {
namespace {

using namespace std::chrono_literals;
using protocol::ErrorCode;
using testing::ElementsAre;
using testing_support::TempDir;
namespace fs = std::filesystem;

// A client that stays.
const PresenceCheck here = [] { return true; };

// A stored job whose batch is whatever the test scripts.
class ScriptedJob final : public sftp::StoredTransfer
{
public:
    using Body = std::function<Task<sftp::SftpResult<void>>(sftp::TransferProgress&, sftp::TransferControl&)>;
    // The body is taken by value, so a job keeps the script it was made with even if the test
    // later puts another one in ScriptedTransfers::body.
    ScriptedJob(sftp::TransferDirection direction, std::string key, Body body)
        : m_direction(direction), m_key(std::move(key)), m_progress(direction, 3, 300), m_body(std::move(body))
    {
    }
    sftp::TransferDirection direction() const override { return m_direction; }
    const std::string& host_key() const override { return m_key; }
    bool is_complete() const override { return m_done; }
    void set_state(sftp::TransferState state, sftp::TransferControl& control) override
    {
        // The state change goes out through the control's events, the same way the scripts send
        // theirs. The status message below is stored with no event of its own.
        m_progress.set_state(state, control.events);
    }
    void set_status_message(std::string message) override { m_progress.shown.status_message = std::move(message); }
    asio::awaitable<sftp::SftpResult<void>> transfer_batch(std::shared_ptr<sftp::SftpClient>,
                                                           sftp::TransferControl& control) override
    {
        // The script stands in for the whole batch and the client argument is ignored. The job
        // counts as complete only if the script returned a value, so a script that ends with an
        // error leaves is_complete() false.
        auto ran = co_await m_body(m_progress, control);
        m_done = ran.has_value();
        co_return ran;
    }

private:
    sftp::TransferDirection m_direction;
    std::string m_key;
    sftp::TransferProgress m_progress;
    Body m_body;
    bool m_done = false;
};

// Takes the place of the real runner: it writes down the command it was given and hands back a
// ScriptedJob through the stored reference. It reports success at once, as nothing has been moved
// yet; the test's script runs later, when transfer_batch() is awaited on that job.
class ScriptedTransfers final : public sftp::TransferJobs
{
public:
    // Set this before a request that is expected to reach the runner, because calling an empty
    // std::function throws. Tests that expect a refusal leave it empty and check that commands
    // stayed empty too.
    ScriptedJob::Body body;

    asio::awaitable<sftp::SftpResult<void>> run_transfer_job(sftp::SftpCommand command,
                                                             std::unique_ptr<sftp::StoredTransfer>& stored,
                                                             sftp::TransferControl&,
                                                             std::shared_ptr<sftp::SftpClient> client,
                                                             const sftp::SftpWorker&,
                                                             sftp::TransferDirection direction) override
    {
        {
            // The inner block ends the lock before the job is built, so the mutex covers commands
            // and nothing else. Tests take the same mutex before they read the list.
            std::lock_guard lock(mutex);
            commands.push_back(std::move(command));
        }
        // The key comes from the connected client, so the job belongs to the host that was really
        // reached. The body is copied here, which lets one test run two requests with different
        // scripts.
        stored = std::make_unique<ScriptedJob>(direction, client->host_key(), body);
        co_return sftp::SftpResult<void>{};
    }

    std::mutex mutex;
    std::vector<sftp::SftpCommand> commands;
};

// One question of each kind, then two items' worth of progress.
Task<sftp::SftpResult<void>> ask_everything(std::vector<sftp::QuestionAnswer>& answers,
                                                  sftp::TransferProgress& progress, sftp::TransferControl& control)
{
    // Announcing Running before the first question gives the back end an event to report while the
    // script is still at its start.
    progress.set_state(sftp::TransferState::Running, control.events);
    for (std::uint8_t kind : {sftp::question::kConflict, sftp::question::kUnfinished, sftp::question::kCannotResume,
                              sftp::question::kEntryFailed}) {
        // The kind is written into the text as a number, so that a failure line in the summary
        // shows which question it came from. For kEntryFailed the test below expects "kind 3".
        auto answer = co_await sftp::ask_question(control, "/srv/x", "无法上传：kind " + std::to_string(kind), kind);
        // A question that comes back without an answer ends the script with that error, and the
        // job then stays incomplete.
        if (!answer)
            co_return std::unexpected(std::move(answer).error());
        answers.push_back(*answer);
    }
    // A hundred steps of 2 bytes make the 200 bytes the summary must show. They run in a loop
    // without a pause, so a back end that passed on each step would send about a hundred reports.
    for (int i = 0; i < 100; ++i)
        progress.add_bytes(2, progress.shown.bytes_done + 2, control.events);
    // The file counts are written straight into the shown progress, with no event sent from here.
    // They differ from each other (2 done, 1 failed) so that a summary mixing them up is noticed.
    progress.shown.files_done = 2;
    progress.shown.files_failed = 1;
    co_return sftp::SftpResult<void>{};
}

// One sshd serves the whole suite, while each test gets its own directory, trust environment,
// profile and scripted runner. A test sets transfers->body, makes a back end with backend(), calls
// upload() or download(), and then looks at the commands the runner recorded.
class CliTransfer : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ssh::testing::ensure_test_user();
        s_dir = std::make_unique<TempDir>("qv-cli-transfer-sshd");
        fs::permissions(s_dir->path(), fs::perms(0755)); // sshd reads the keys as that user
        // Password logins are switched on because one test uses a password profile with nothing
        // saved for it. The server has to accept that method for the missing password to be what
        // ends the login.
        auto sshd = testing_support::SshdFixture::start(s_dir->path() / "sshd",
                                                        {.extra_lines = {"PasswordAuthentication yes"}});
        // A failed ASSERT leaves this function only. s_sshd is then still null, which is why
        // SetUp() checks it before using it.
        ASSERT_TRUE(sshd) << sshd.error();
        s_sshd = std::move(*sshd);
    }
    static void TearDownTestSuite()
    {
        // The server goes first, since its files live in the directory that is removed next.
        s_sshd.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_sshd);
        // The trust file is written under the test's own directory, so a test can change what is
        // trusted without touching its neighbours.
        environment = ssh::testing::trusting_environment(*s_sshd, dir.path());
        profile = std::make_shared<const host::ConnectionProfile>(
            ssh::testing::scratch_account_profile(*s_sshd, host::LoginMethod::Key));
    }

    // The environment passed in reaches the SFTP workers alone; the back end itself is built with
    // the fixture's unchanged one. A test can therefore give transfers a different trust file by
    // passing an altered copy. All back ends of one test share the same scripted runner.
    SshCliBackend backend(ssh::SshEnvironment env)
    {
        auto factory = std::make_shared<const sftp::SftpWorkerFactory>(std::move(env), dir / "upload-resume",
                                                                       dir / "download-resume", transfers);
        return SshCliBackend(environment, std::move(factory), dir / "data");
    }
    CliHostEntry entry(std::shared_ptr<const host::ConnectionProfile> p) const
    {
        // The host info stays empty and the middle pointer null; the profile is the part these
        // tests vary.
        return CliHostEntry{{}, nullptr, std::move(p)};
    }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::unique_ptr<testing_support::SshdFixture> s_sshd;
    TempDir dir{"qv-cli-transfer"};
    ssh::SshEnvironment environment;
    std::shared_ptr<const host::ConnectionProfile> profile;
    // Shared with the worker factory, so the test can still read the recorded commands after a
    // back end has been destroyed, as happens with the temporary ones below.
    std::shared_ptr<ScriptedTransfers> transfers = std::make_shared<ScriptedTransfers>();
};

TEST_F(CliTransfer, QuestionsGetFixedAnswersAndTheSummaryListsTheFailures)
{
    std::vector<sftp::QuestionAnswer> answers;
    // The lambda is not a coroutine itself; it passes references on to ask_everything. These stay
    // good because answers lives in the test body, which waits for upload() to return.
    transfers->body = [&](sftp::TransferProgress& p, sftp::TransferControl& c) { return ask_everything(answers, p, c); };
    std::vector<protocol::TransferCounters> reports;
    // Returning an empty Result tells the back end that the client took the report. The next test
    // returns an error here instead.
    auto sink = [&](const protocol::TransferCounters& counters) -> Result<void> {
        reports.push_back(counters);
        return {};
    };
    // The remote path has spaces around it and starts with "~/", to show that it is normalized on
    // the way: " ~/x " must arrive at the runner as "./x".
    auto summary = backend(environment).upload(entry(profile), "/tmp/a.txt", " ~/x ", sink, here);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->files, 2u);
    EXPECT_EQ(summary->failed, 1u);
    EXPECT_EQ(summary->bytes, 200u);
    // Four questions were asked but one line is listed. Conflicts and unfinished files are settled
    // by the fixed answers and are not failures; the failed entry is, and its line is the item's
    // path joined to the question's text.
    EXPECT_THAT(summary->failures, ElementsAre("/srv/x：无法上传：kind 3")) << "the line names the item";

    ASSERT_EQ(answers.size(), 4u);
    // Nobody is there to ask, so the answers are fixed by kind: overwrite conflicts go ahead for
    // the whole batch, unfinished or unresumable files start again from the beginning, and a
    // failed entry is skipped so the rest can go on.
    EXPECT_EQ(answers[0].choice, sftp::question::kGoAhead);
    EXPECT_TRUE(answers[0].apply_to_all);
    EXPECT_EQ(answers[1].choice, sftp::question::kRestart);
    EXPECT_EQ(answers[2].choice, sftp::question::kRestart);
    EXPECT_EQ(answers[3].choice, sftp::question::kSkip);
    // The first snapshot at once, the flood of the same instant thrown away.
    ASSERT_GE(reports.size(), 1u);
    // The limit leaves room for a few snapshots besides the first, since timing differs between
    // machines, yet it is far below the hundred steps of the script.
    EXPECT_LE(reports.size(), 3u);

    std::lock_guard lock(transfers->mutex);
    ASSERT_EQ(transfers->commands.size(), 1u);
    // std::get throws if the command is of another kind, so an upload sent as something else fails
    // the test here.
    const auto& upload = std::get<sftp::command::Upload>(transfers->commands[0]).request;
    EXPECT_EQ(upload.remote_directory, "./x");
    EXPECT_THAT(upload.sources, ElementsAre(fs::path("/tmp/a.txt")));
    EXPECT_TRUE(upload.exact_target);
    EXPECT_EQ(upload.origin, sftp::TransferOrigin::Cli);
    EXPECT_EQ(upload.data_directory, dir / "data"); // every planned entry is checked against it
}

TEST_F(CliTransfer, AClientThatWentAwayStopsTheTransferAndTheNextRequestIsServed)
{
    // This lambda is a coroutine, so it must not capture anything it needs after its first
    // suspension. It works on its two parameters alone.
    transfers->body = [](sftp::TransferProgress& p, sftp::TransferControl& c) -> Task<sftp::SftpResult<void>> {
        p.set_state(sftp::TransferState::Running, c.events);
        // Waits for the stop the back end sends once its progress write failed.
        auto answer = co_await sftp::ask_question(c, "/srv/x", "无法上传：late", sftp::question::kEntryFailed);
        // This is the expected way out: the stop turns the open question into an error, which the
        // script passes on as the result of the batch.
        if (!answer)
            co_return std::unexpected(std::move(answer).error());
        co_return sftp::SftpResult<void>{};
    };
    // Fails on its first call, as a write to a pipe does when the other end has closed. The
    // presence check still says the client is there, so the failed write alone has to stop the
    // transfer.
    auto gone = [](const protocol::TransferCounters&) -> Result<void> { return fail(ErrorKind::Io, "Broken pipe"); };
    // One back end serves both requests on purpose. The second shows that the stopped transfer
    // left nothing behind that blocks or spoils the next one.
    SshCliBackend cli = backend(environment);
    auto stopped = cli.download(entry(profile), "/srv/x", "/tmp/x", gone, here);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, ErrorCode::TransferFailed);

    std::vector<sftp::QuestionAnswer> answers;
    transfers->body = [&](sftp::TransferProgress& p, sftp::TransferControl& c) { return ask_everything(answers, p, c); };
    auto served = cli.download(
        entry(profile), "logs", "/tmp/logs", [](const auto&) -> Result<void> { return {}; }, here);
    ASSERT_TRUE(served) << served.error().message;
    std::lock_guard lock(transfers->mutex);
    // The stopped download was recorded as well, so the second one is at the back of the list. Its
    // bare "logs" has become "./logs", while the local target is passed on as given.
    const auto& download = std::get<sftp::command::Download>(transfers->commands.back()).request;
    EXPECT_THAT(download.sources, ElementsAre("./logs"));
    EXPECT_EQ(download.target, fs::path("/tmp/logs"));
    EXPECT_EQ(download.data_directory, dir / "data");
}

TEST_F(CliTransfer, ConnectionQuestionsEndTheRequestWithWhatIsMissing)
{
    auto unused = [](const protocol::TransferCounters&) -> Result<void> { return {}; };
    ssh::SshEnvironment stranger = environment;
    // The copy points to a file that does not exist, so the server's key is unknown to the worker
    // although the fixture's own environment trusts it.
    stranger.known_hosts_path = dir / "empty_known_hosts";
    const auto started = std::chrono::steady_clock::now();
    auto unknown = backend(stranger).upload(entry(profile), "/tmp/a", "/srv", unused, here);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ErrorCode::HostKeyUnknown);
    EXPECT_EQ(unknown.error().message, "尚未信任这台主机的密钥：请先在 Quorvex 中连接一次这台主机");
    // The refusal must not trust the host on the quiet: the file is still missing afterwards.
    EXPECT_FALSE(fs::exists(dir / "empty_known_hosts"));
    // A question that waited for a person would hold the request up. The wide limit allows for a
    // slow machine and still catches such a wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    // The server takes passwords but none was saved for this profile, so the login stops for want
    // of a credential.
    auto password = std::make_shared<const host::ConnectionProfile>(
        ssh::testing::scratch_account_profile(*s_sshd, host::LoginMethod::Password));
    auto missing = backend(environment).download(entry(password), "/srv/x", "/tmp/x", unused, here);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::MissingCredential);
    std::lock_guard lock(transfers->mutex);
    // Both requests ended at the login, before the runner was given anything.
    EXPECT_TRUE(transfers->commands.empty());
}

TEST_F(CliTransfer, NothingInsideTheDataDirectoryIsSentOrOverwritten)
{
    fs::create_directories(dir / "data" / "keys");
    testing_support::write_file(dir / "data" / "keys" / "id", "secret");
    // A link with a harmless name that leads into the data directory. A check that compared paths
    // as they are spelled would let it through, so both directions are tried through it below.
    fs::create_symlink(dir / "data", dir / "innocent");
    auto unused = [](const protocol::TransferCounters&) -> Result<void> { return {}; };
    SshCliBackend cli = backend(environment);
    // A file deep inside, a folder reached through the link, and the data directory itself, which
    // must be refused along with what it holds.
    for (const fs::path& source : {dir / "data" / "keys" / "id", dir / "innocent" / "keys", dir / "data"}) {
        auto refused = cli.upload(entry(profile), source, "/srv", unused, here);
        ASSERT_FALSE(refused) << source;
        EXPECT_EQ(refused.error().code, ErrorCode::BadRequest);
    }
    // The target does not exist yet, so the link has to be resolved through its parent folder.
    // Without that, a download could put its own known_hosts in place of the real one.
    auto refused = cli.download(entry(profile), "/srv/known_hosts", dir / "innocent" / "known_hosts", unused, here);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::BadRequest);
    EXPECT_EQ(refused.error().message, "不能通过外部 CLI 传输 Quorvex 数据目录中的文件");
    std::lock_guard lock(transfers->mutex);
    EXPECT_TRUE(transfers->commands.empty());
}

// Logins that do not complete: a server that closes the login after
// MaxAuthTries refused keys, and one that never answers the key offered.
class CliTransferLogin : public testing::Test
{
protected:
    CliTransferLogin() { fs::permissions(dir.path(), fs::perms(0755)); } // sshd reads the keys as another user

    // The extra configuration lines decide how the login goes wrong, so each test starts its own
    // server and must keep the returned pointer for as long as it connects.
    std::unique_ptr<testing_support::SshdFixture> start_sshd(std::vector<std::string> lines)
    {
        return ssh::testing::start_sshd(dir / "sshd", std::move(lines));
    }
    SshCliBackend backend(const testing_support::SshdFixture& sshd)
    {
        auto env = ssh::testing::trusting_environment(sshd, dir.path());
        auto factory = std::make_shared<const sftp::SftpWorkerFactory>(env, dir / "upload-resume",
                                                                       dir / "download-resume", transfers);
        return SshCliBackend(env, std::move(factory), dir / "data");
    }
    static CliHostEntry entry(host::ConnectionProfile p)
    {
        return CliHostEntry{{}, nullptr, std::make_shared<const host::ConnectionProfile>(std::move(p))};
    }

    TempDir dir{"qv-cli-transfer-login"};
    std::shared_ptr<ScriptedTransfers> transfers = std::make_shared<ScriptedTransfers>();
    // Keys from an agent running on the developer's machine would be offered too and would use up
    // login attempts, which would change the counts and errors expected here.
    testing_support::ScopedEnv no_agent{"SSH_AUTH_SOCK", std::nullopt};
};

TEST_F(CliTransferLogin, ServerThatClosesTheLoginAnswersBothWaysWithTheKeysTried)
{
    auto sshd = start_sshd({"MaxAuthTries 2"});
    // Three keys against a limit of two attempts: the server closes the connection before the
    // third gets its turn, and the error must name 2 keys, not 3.
    ssh::testing::put_stranger_keys(dir / "home", 3);
    // HOME is moved for this test so that the keys found there are the three strangers and not
    // those of the person running it.
    testing_support::ScopedEnv home("HOME", (dir / "home").string());
    SshCliBackend cli = backend(*sshd);
    // Without an answer the old worker kept these waiting; the budget makes
    // such a wait end in "连接超时" instead, which the comparison refuses.
    cli.set_transfer_connect_budget(30s);
    const auto host = entry(ssh::testing::scratch_account_profile(*sshd, host::LoginMethod::NoPassword));
    auto unused = [](const protocol::TransferCounters&) -> Result<void> { return {}; };
    auto up = cli.upload(host, "/tmp/a", "/srv", unused, here);
    ASSERT_FALSE(up);
    // The whole error is compared, code and text, so neither a timeout nor a missing credential
    // can pass for it.
    EXPECT_EQ(up.error(), (CliError{ErrorCode::ConnectFailed, ssh::login_cut_short_text(2)}));
    auto down = cli.download(host, "/srv/x", "/tmp/x", unused, here);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), (CliError{ErrorCode::ConnectFailed, ssh::login_cut_short_text(2)}));
    std::lock_guard lock(transfers->mutex);
    EXPECT_TRUE(transfers->commands.empty());
}

TEST_F(CliTransferLogin, LoginThatNeverCompletesEndsAtTheConnectBudget)
{
    // sshd asks this command about every key not in authorized_keys, and
    // answers the key offer only once it ends.
    auto sshd = start_sshd({"AuthorizedKeysCommand /bin/sleep 60", "AuthorizedKeysCommandUser nobody"});
    auto profile = ssh::testing::scratch_account_profile(*sshd, host::LoginMethod::Key);
    // The key must be one the server does not know. A key listed in authorized_keys would be
    // accepted without the slow command being asked.
    profile.key_path = ssh::testing::stranger_key(dir.path(), "stranger");
    SshCliBackend cli = backend(*sshd);
    // One second is far below the command's 60, so the budget is what ends the login. Each
    // direction waits it out once.
    cli.set_transfer_connect_budget(1s);
    auto unused = [](const protocol::TransferCounters&) -> Result<void> { return {}; };
    auto up = cli.upload(entry(profile), "/tmp/a", "/srv", unused, here);
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error(), (CliError{ErrorCode::ConnectFailed, "连接超时"}));
    auto down = cli.download(entry(profile), "/srv/x", "/tmp/x", unused, here);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), (CliError{ErrorCode::ConnectFailed, "连接超时"}));
}

// A secret nobody can give is named in a transfer as exec names it: what
// is missing, and where in Quorvex it is saved.
TEST_F(CliTransferLogin, MissingCredentialIsNamedAsExecNamesIt)
{
    auto sshd = start_sshd({"PasswordAuthentication yes"});
    const auto encrypted = dir / "encrypted";
    // The key file is encrypted with a passphrase that is not put in any vault, which is what the
    // third case needs.
    ASSERT_EQ(testing_support::run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "secret-1", "-f", encrypted.string()})
                  .exit_code,
              0);
    struct Case {
        const char* name;
        host::LoginMethod login;
        // Null means that nothing is put in the vault, which is a different case from a saved
        // password the server refuses.
        const char* saved;  // the host's saved password
        const char* want;
    };
    const Case cases[] = {
        {"no_saved_password", host::LoginMethod::Password, nullptr,
         "这台主机没有保存密码：请在 Quorvex 中编辑这台主机（或它使用的凭据），填写密码并保存"},
        {"wrong_saved_password", host::LoginMethod::Password, "stale",
         "保存的密码被服务器拒绝：请在 Quorvex 中编辑这台主机（或它使用的凭据），改正密码并保存"},
        {"passphrase_not_saved", host::LoginMethod::Key, nullptr,
         "私钥已加密，但没有保存口令：请在 Quorvex 侧栏的「凭据」中编辑或新建使用这把私钥的凭据，填写私钥口令并保存"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto env = ssh::testing::trusting_environment(*sshd, dir.path());
        // A new vault for each case keeps the stale password of one from being found by the next.
        auto vault = std::make_shared<testing_support::MemoryVault>();
        env.vault = vault;
        auto profile = ssh::testing::scratch_account_profile(*sshd, k.login);
        // The name is built from the same user, address and port as the profile, and the password
        // is stored under it below, so the login finds exactly what the case saved.
        profile.secret = SecretKey::host_password(profile.user, profile.address, profile.port);
        if (k.login == host::LoginMethod::Key)
            profile.key_path = encrypted;
        if (k.saved)
            vault->put(profile.secret, k.saved);
        auto factory = std::make_shared<const sftp::SftpWorkerFactory>(env, dir / "upload-resume",
                                                                       dir / "download-resume", transfers);
        SshCliBackend cli(env, std::move(factory), dir / "data");
        // The command does not matter, as the login fails first. Exec and upload are both held to
        // the same text, so a change to one wording has to be made for both.
        auto exec = cli.exec(entry(profile), "true", [](int, std::string_view) -> Result<void> { return {}; });
        ASSERT_FALSE(exec);
        EXPECT_EQ(exec.error(), (CliError{ErrorCode::MissingCredential, k.want}));
        auto unused = [](const protocol::TransferCounters&) -> Result<void> { return {}; };
        auto up = cli.upload(entry(profile), "/tmp/a", "/srv", unused, here);
        ASSERT_FALSE(up);
        EXPECT_EQ(up.error(), (CliError{ErrorCode::MissingCredential, k.want}));
    }
}

TEST(CliRemotePath, IsNormalizedBelowTheStartFolder)
{
    // Blanks around the path are trimmed, multi-byte ones included, and "~" stands for the start
    // folder: "~/app.tar.gz" becomes "./app.tar.gz". A relative path gets a leading "./" unless it
    // has one, while absolute paths and "." are left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"  /var/log \t", "/var/log"}, {"~", "."},           {"~/app.tar.gz", "./app.tar.gz"},
        {"logs", "./logs"},            {"./logs", "./logs"}, {"a", "./a"},
        {".", "."},                    {"/", "/"},           {"\xe3\x80\x80x\xe3\x80\x80", "./x"},
    };
    for (const auto& [input, expected] : cases) {
        auto normalized = backend::normalize_remote_path(input);
        ASSERT_TRUE(normalized) << input;
        EXPECT_EQ(*normalized, expected) << input;
    }
    for (std::string_view blank : {"", "  ", "\t\n"}) {
        auto refused = backend::normalize_remote_path(blank);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), (CliError{ErrorCode::BadRequest, "远程路径不能为空"}));
    }
    // The length is given because a string_view made from the bare literal would end at the zero
    // byte and hold just "a", which is a valid path.
    auto nul = backend::normalize_remote_path(std::string_view("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message, "远程路径不能为空或包含空字符");
    // A relative target would depend on the working directory of whichever process resolves it, so
    // it is refused when the job is built.
    auto relative = backend::download_job("./x", "relative/dir", {});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), (CliError{ErrorCode::BadRequest, "下载目标必须是绝对路径"}));
}

} // namespace
} // namespace quorvex::cli
