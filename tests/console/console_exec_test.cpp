// The real quorvex-cli binary, the real pipe server and the real SSH back
// end against OpenSSH sshd on loopback, logging in as the /bin/sh scratch
// account.

#include "cli/backend_exec.h"
#include "cli/server.h"
#include "console_runner.h"
#include "main/data_dir.h"
#include "ssh/ssh_fixtures.h"
#include "support/result_matchers.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::console {
namespace {

using testing::CliRun;
using testing::CliRunOptions;
using testing_support::SshdFixture;
using testing_support::TempDir;

// Used both for the host given to the server and on the command line, so the two must stay the
// same. It is 16 characters long, as the help text says of IDs.
constexpr const char* kHost = "ShHost0000000001";

// The sshd is shared by the suite, while each test starts its own pipe server on a data directory
// of its own. SetUp() switches that server on and gives it one host; cli() then runs the binary
// against it.
class ConsoleExec : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ssh::testing::ensure_test_user();
        s_dir = new TempDir;
        std::filesystem::permissions(s_dir->path(), std::filesystem::perms(0755)); // sshd reads keys as that user
        s_sshd = ssh::testing::start_sshd(s_dir->path() / "sshd").release();
    }
    static void TearDownTestSuite()
    {
        // The server is stopped before the directory that holds its files is removed.
        delete s_sshd;
        s_sshd = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        auto environment = ssh::testing::trusting_environment(*s_sshd, m_data.path());
        // The pipe's name is derived from the data directory. cli() hands the same directory to
        // the binary, which is how the two find each other without meeting another running server.
        auto server = cli::start_cli_server(app::pipe_name(m_data.path()),
                                            std::make_shared<cli::SshCliBackend>(environment));
        ASSERT_THAT(server, Succeeded());
        m_server.emplace(std::move(*server));
        m_server->state()->enabled = true;
        const host::ConnectionProfile trusted =
            ssh::testing::scratch_account_profile(*s_sshd, host::LoginMethod::Key);
        m_server->state()->replace_hosts({cli::CliHostEntry{
            cli::protocol::HostInfo{kHost, "sh", std::nullopt, trusted.user, trusted.address, trusted.port, std::nullopt},
            nullptr, std::make_shared<const host::ConnectionProfile>(trusted)}});
    }

    CliRun cli(std::vector<std::string> args, CliRunOptions options = {})
    {
        // Added to the caller's options, so a test can set input, terminals or a timeout and still
        // reach its own server.
        options.env.push_back("QUORVEX_DATA_DIR=" + m_data.path().string());
        return testing::run_cli(args, options);
    }

    static inline TempDir* s_dir = nullptr;
    static inline SshdFixture* s_sshd = nullptr;
    // Declared before the server so that it is destroyed after it.
    TempDir m_data;
    std::optional<cli::CliServer> m_server;
};

TEST_F(ConsoleExec, OutputArrivesInOrderAndTheCodeIsTheRemoteOne)
{
    // Both streams on one terminal: "a" is shown before "b", as it happened.
    CliRun run = cli({"exec", kHost, "echo a; sleep 1; echo b >&2; exit 7"},
                     {.stdout_on_tty = true, .stderr_on_tty = true});
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.out, "a\nb\n") << "no error line for the remote command's own code";
}

TEST_F(ConsoleExec, ExitCodesPassThroughAndASignalGivesTheShellsCode)
{
    // 255 is also what quorvex-cli uses for its own failures. The empty error output shows that
    // here it came from the remote command.
    for (int code : {0, 1, 2, 255}) {
        CliRun run = cli({"exec", kHost, "exit " + std::to_string(code)});
        EXPECT_EQ(run.status, code);
        EXPECT_EQ(run.err, "") << code;
    }
    // $$ is the remote shell's own process ID, so the shell ends by signal 15 and the status
    // follows the shell convention: 128 + 15 = 143.
    CliRun killed = cli({"exec", kHost, "kill -TERM $$"});
    EXPECT_EQ(killed.status, 143);
    EXPECT_EQ(killed.err, "quorvex: 远程命令被信号 TERM 终止\n");
}

TEST_F(ConsoleExec, LocalStandardInputIsNotForwarded)
{
    // If the input were passed on, cat would print the "x". If the remote side's input were left
    // open, cat would wait for more, and the timeout ends such a run.
    CliRun run = cli({"exec", kHost, "cat"}, {.input = "x\n", .timeout = std::chrono::seconds(20)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST_F(ConsoleExec, StdinScriptRunsExactlyAsLfText)
{
    // The script has a byte order mark and CRLF line ends, and both must be gone before the shell
    // reads it: the mark would become part of the first command's name, and each \r would end up
    // in the output. The quoting must survive, so printf gives "a  b|$HOME|tick|" with no newline
    // and echo adds the 3.
    const std::string script = "\xEF\xBB\xBF" "printf '%s|' \"a  b\" '$HOME' `echo tick`\r\necho \"$((1+2))\"\r\n";
    CliRun run = cli({"exec", kHost, "--stdin"}, {.input = script});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "a  b|$HOME|tick|3\n");
}

} // namespace
} // namespace quorvex::console
