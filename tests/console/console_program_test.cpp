// The real quorvex-cli binary against the real pipe server in this process,
// with a scripted back end; raw listeners stand in for servers that break
// the exchange or belong to someone else.

#include "cli/server.h"
#include "console_output.h"
#include "console_runner.h"
#include "fd_sink.h"
#include "main/data_dir.h"
#include "pipe_client.h"
#include "platform/local_socket.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::console {
namespace {

using cli::CliBackend;
using cli::CliError;
using cli::CliHostEntry;
using cli::OutputSink;
using cli::ProgressSink;
using cli::protocol::ErrorCode;
using cli::protocol::HostInfo;
using cli::protocol::TransferCounters;
using cli::protocol::TransferSummary;
using testing::CliRun;
using testing::CliRunOptions;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// The id of the first host that start_server puts in the directory.
constexpr const char* kWebId = "Xq7Lm2Pw9Rt4Vb8N";

// Answers by fixed scripts and records what reached it.
class ScriptedBackend final : public CliBackend
{
public:
    std::expected<std::int32_t, CliError> exec(const CliHostEntry&, const std::string& command,
                                               const OutputSink& output) override
    {
        // Recorded before anything is answered, so calls() shows a command that arrived even when
        // its output could not be delivered.
        record("exec " + command);
        // Cuts 中 between two output calls: E4 B8 in the first, AD in the second, followed by FF,
        // which is not valid anywhere in UTF-8.
        if (command == "split") {
            (void)output(0, "x\xe4\xb8");
            (void)output(0, "\xad\xff\n");
            return 0;
        }
        // Stream 0 is standard output and stream 1 standard error. The 7 differs from the codes
        // the client uses itself, so it can only be the remote one.
        if (command == "both") {
            (void)output(0, "a\n");
            (void)output(1, "b\n");
            return 7;
        }
        // Offers up to 20000 x 4096 bytes, about 82 MB, far more than the pipes in between can
        // hold. The loop ends early when output returns false, that is, once the output can no
        // longer be passed on.
        if (command == "flood") {
            const std::string chunk(4096, 'x');
            for (int i = 0; i < 20000 && output(0, chunk); ++i) {
            }
            return 0;
        }
        // The number starts after the five characters of "exit ". Values outside 0 to 255, such as
        // 256 and -1, are returned as they are, so that the client has to deal with them.
        if (command.starts_with("exit "))
            return std::stoi(command.substr(5));
        return 0;
    }
    std::expected<TransferSummary, CliError> upload(const CliHostEntry&, const std::filesystem::path& source,
                                                    const std::string& destination, const ProgressSink& progress,
                                                    const cli::PresenceCheck&) override
    {
        // One blank is put between the parts and nothing is trimmed, so blanks typed inside a path
        // show up in the record. The remote side, here the destination, also picks the script in
        // transfer.
        record("upload " + source.string() + " " + destination);
        return transfer(destination, progress);
    }
    std::expected<TransferSummary, CliError> download(const CliHostEntry&, const std::string& source,
                                                      const std::filesystem::path& destination,
                                                      const ProgressSink& progress, const cli::PresenceCheck&) override
    {
        // For a download the source is the remote side, so it is the one that picks the script.
        record("download " + source + " " + destination.string());
        return transfer(source, progress);
    }

    // Returns a copy made under the lock, because the server calls the backend from its own
    // threads while a test reads the list.
    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    // Shared by both directions. "missing" fails before any progress, "partly" succeeds with two
    // failed items, and any other name gives a clean summary. The texts are fixed, so a download
    // of "partly" also speaks of uploads.
    static std::expected<TransferSummary, CliError> transfer(const std::string& remote, const ProgressSink& progress)
    {
        if (remote == "missing")
            return std::unexpected(CliError{ErrorCode::TransferFailed, "远程目录 /nope 不存在"});
        (void)progress(TransferCounters{10, 10, 1536, 10 * 1024 * 1024}); // 30 columns
        (void)progress(TransferCounters{1, 1, 10, 1023});                  // 25 columns
        if (remote == "partly")
            return TransferSummary{5, 1024, 0, 2, {"无法上传：a：权限不足", "无法上传：b：权限不足"}};
        return TransferSummary{2, 10, 0, 0, {}};
    }
    void record(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The port is 22 for every entry. The two pointers can be null because the scripted backend never
// looks at the entry it is given.
CliHostEntry entry(std::string id, std::string name, std::optional<std::string> group, std::string user,
                   std::string host, std::optional<std::string> os = std::nullopt)
{
    return CliHostEntry{HostInfo{std::move(id), std::move(name), std::move(group), std::move(user), std::move(host),
                                 22, std::move(os)},
                        nullptr, nullptr};
}

// Also checks the form: text that is not JSON, or a host without an id, throws and fails the test.
std::vector<std::string> ids_of(const std::string& json_text)
{
    std::vector<std::string> ids;
    for (const auto& host : nlohmann::json::parse(json_text))
        ids.push_back(host.at("id").get<std::string>());
    return ids;
}

class ConsoleProgram : public ::testing::Test
{
protected:
    // The pipe name is derived from the temporary data directory, and cli() gives the binary the
    // same directory. Each test thus has a server of its own and does not meet a Quorvex running
    // on the machine.
    void SetUp() override
    {
        m_pipe = app::pipe_name(m_data.path());
        start_server();
    }

    void start_server()
    {
        // A test may call this a second time. The old server has to be gone first, since the new
        // one takes the same pipe name.
        m_server.reset();
        auto server = cli::start_cli_server(m_pipe, m_backend);
        // A failed assertion leaves this function only; the calling test goes on without a server.
        ASSERT_THAT(server, Succeeded());
        m_server.emplace(std::move(*server));
        m_server->state()->enabled = true;
        // The order counts: list prints the hosts as they stand here, and the query cases expect
        // that order.
        m_server->state()->replace_hosts({
            entry(kWebId, "web-01", "Prod/Web", "deploy", "192.0.2.10", "ubuntu"),
            entry("Q8nB4yL0sD6fH2jK", "router", std::nullopt, "admin", "prod-gw.example"),
            entry("k3Vq9ZpR2mT7xW1c", "ΟΔΟΣ", "Production", "postgres", "db.internal"),
            entry("PRODabcdefghijkl", "batch", "Ops", "ops", "10.0.0.5"),
        });
    }

    // Every run gets this test's data directory, appended after the variables the test itself
    // asked for.
    CliRun cli(std::vector<std::string> args, CliRunOptions options = {})
    {
        options.env.push_back("QUORVEX_DATA_DIR=" + m_data.path().string());
        return testing::run_cli(args, options);
    }

    TempDir m_data;
    std::string m_pipe;
    std::shared_ptr<ScriptedBackend> m_backend = std::make_shared<ScriptedBackend>();
    // Declared last so that it is destroyed first: the server stops while the backend and the data
    // directory still exist.
    std::optional<cli::CliServer> m_server;
};

TEST_F(ConsoleProgram, ListIsJsonWhenPipedAndATableOnATerminal)
{
    // Standard output is a pipe here, which is enough to choose JSON without the flag.
    CliRun piped = cli({"list"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ids_of(piped.out),
              (std::vector<std::string>{kWebId, "Q8nB4yL0sD6fH2jK", "k3Vq9ZpR2mT7xW1c", "PRODabcdefghijkl"}));
    EXPECT_THAT(piped.out, HasSubstr("  {\n    \"id\": \"Xq7Lm2Pw9Rt4Vb8N\",\n    \"name\": \"web-01\",\n"));
    EXPECT_EQ(piped.err, "");

    CliRun table = cli({"list", "-q", "web"}, {.stdout_on_tty = true});
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.out, "ID                名称    分组      地址                  系统\n"
                         "Xq7Lm2Pw9Rt4Vb8N  web-01  Prod/Web  deploy@192.0.2.10:22  Ubuntu\n");

    // The flag wins over the terminal: the same query that gave a table now gives JSON.
    CliRun asked = cli({"list", "--json", "-q", "web"}, {.stdout_on_tty = true});
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(ids_of(asked.out), std::vector<std::string>{kWebId});
}

TEST_F(ConsoleProgram, TableColumnsOnATerminalFollowTheDisplayWidth)
{
    // Replaces the directory of the running server, so the next client already sees these two
    // hosts.
    m_server->state()->replace_hosts({
        entry("Aa00000000000001", "数据库-主", "生产/华东", "root", "10.0.0.1", "debian"),
        entry("Bb00000000000002", "cafe\u0301", std::nullopt, "u", "h"),
    });
    CliRun run = cli({"list"}, {.stdout_on_tty = true});
    EXPECT_EQ(run.status, 0) << run.err;
    // Columns of 16, 9, 9, 16 and 6: wide characters take two, the combining
    // accent none; nothing blank ends a line.
    const std::string gap = "  ";
    // 数据库-主 is 6 + 1 + 2 = 9 columns. The name with the accent is 4, so it gets 5 blanks, and the
    // missing group becomes 9. The last row has no system, so it ends right after its address.
    EXPECT_EQ(run.out, "ID" + std::string(14, ' ') + gap + "名称" + std::string(5, ' ') + gap + "分组" +
                           std::string(5, ' ') + gap + "地址" + std::string(12, ' ') + gap + "系统\n" +
                           "Aa00000000000001" + gap + "数据库-主" + gap + "生产/华东" + gap + "root@10.0.0.1:22" + gap +
                           "Debian\n" + "Bb00000000000002" + gap + "cafe\u0301" + std::string(5, ' ') + gap +
                           std::string(9, ' ') + gap + "u@h:22\n");
}

TEST_F(ConsoleProgram, NoMatchIsAnEmptyArrayOrANotice)
{
    // Finding nothing is not an error: the status stays 0 in both forms.
    CliRun piped = cli({"list", "-q", "nothing-like-it"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "[]\n");
    EXPECT_EQ(piped.err, "");

    CliRun tty = cli({"list", "-q", "nothing-like-it"}, {.stdout_on_tty = true});
    EXPECT_EQ(tty.status, 0);
    EXPECT_EQ(tty.out, "");
    EXPECT_EQ(tty.err, "没有匹配的主机\n");
}

struct QueryCase {
    const char* name;
    const char* query;
    std::vector<std::string> ids;
};

// A query of blanks is trimmed to nothing and matches every host. PROD finds the first host by its
// group, the router by its address prod-gw.example and the third by its group Production. An id
// counts only when it is equal as a whole, in either case, so the prefix Xq7Lm2 finds nothing.
// Both forms of the small sigma match the capital one.
const QueryCase kQueries[] = {
    {"blank_matches_all", "   ", {kWebId, "Q8nB4yL0sD6fH2jK", "k3Vq9ZpR2mT7xW1c", "PRODabcdefghijkl"}},
    // Name, address and group in directory order; the id that merely
    // contains the letters does not match.
    {"prod_by_name_address_group", "PROD", {kWebId, "Q8nB4yL0sD6fH2jK", "k3Vq9ZpR2mT7xW1c"}},
    {"id_in_other_case_equals", "prodABCDEFGHIJKL", {"PRODabcdefghijkl"}},
    {"id_prefix_does_not_match", "Xq7Lm2", {}},
    {"lower_case_greek_with_final_sigma", "οδος", {"k3Vq9ZpR2mT7xW1c"}},
    {"upper_case_greek", "ΟΔΟΣ", {"k3Vq9ZpR2mT7xW1c"}},
    {"ideographic_space_trimmed", "\u3000router\u3000", {"Q8nB4yL0sD6fH2jK"}},
};

// Joins the fixture's running server with a parameter, so each query gets a fresh server.
class ConsoleListQuery : public ConsoleProgram, public ::testing::WithParamInterface<QueryCase>
{
};

TEST_P(ConsoleListQuery, MatchesLikeTheHostTree)
{
    CliRun run = cli({"list", "-q", GetParam().query});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ids_of(run.out), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(All, ConsoleListQuery, ::testing::ValuesIn(kQueries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleProgram, ExecEndsWithTheRemoteCodeAndNoErrorLine)
{
    struct Case {
        const char* command;
        int status;
    };
    // A remote code that doesn't fit 0 to 255 becomes 255. Passed on unchanged, 256 would be cut
    // to its low eight bits and end as 0, which a calling script would take for success.
    for (const Case& c : {Case{"exit 0", 0}, Case{"exit 1", 1}, Case{"exit 2", 2}, Case{"exit 255", 255},
                          Case{"exit 256", 255}, Case{"exit -1", 255}}) {
        CliRun run = cli({"exec", kWebId, c.command});
        EXPECT_EQ(run.status, c.status) << c.command;
        EXPECT_EQ(run.err, "") << c.command;
        EXPECT_EQ(run.out, "") << c.command;
    }
    // Output of the two remote streams arrives on the matching local ones, and no error line is
    // added although the status is not 0.
    CliRun both = cli({"exec", kWebId, "both"});
    EXPECT_EQ(both.status, 7);
    EXPECT_EQ(both.out, "a\n");
    EXPECT_EQ(both.err, "b\n");
}

TEST_F(ConsoleProgram, StdinCommandLosesItsMarkAndCarriageReturnsOnly)
{
    // Starts with a byte order mark, has two lines ended by CR LF and one carriage return that
    // stands alone. The mark goes and CR LF becomes LF, but the lone return stays. The quotes,
    // $HOME and the backquotes have to arrive as typed, for the remote shell to expand.
    const std::string script = "\xEF\xBB\xBF" "echo \"$HOME\" 'a  b' `date`\r\nprintf '%s\\n' x\r\n\r stays\n";
    CliRun run = cli({"exec", kWebId, "--stdin"}, {.input = script});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(m_backend->calls(),
              std::vector<std::string>{"exec echo \"$HOME\" 'a  b' `date`\nprintf '%s\\n' x\n\r stays\n"});

    // An argument gets the same line-end treatment as standard input. The first blank in the
    // record comes from the backend, the second is the one typed.
    CliRun argument = cli({"exec", kWebId, " ls\r\n"});
    EXPECT_EQ(argument.status, 0);
    EXPECT_EQ(m_backend->calls().back(), "exec  ls\n") << "not trimmed, CR LF made LF";
}

struct LocalRefusal {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string line;
};

// The mark and CR LF are taken off before the check for blank text, so a command made of just
// those counts as empty. For the last case the path is shown with a replacement character, which
// keeps the error line itself valid UTF-8.
const LocalRefusal kLocalRefusals[] = {
    {"blank_command", {"exec", kWebId, "   "}, "", "quorvex: [bad_request] 命令不能为空\n"},
    {"blank_after_mark_and_crlf", {"exec", kWebId, "\xEF\xBB\xBF\r\n"}, "", "quorvex: [bad_request] 命令不能为空\n"},
    {"empty_stdin", {"exec", kWebId, "--stdin"}, "", "quorvex: [bad_request] 命令不能为空\n"},
    {"stdin_not_utf8",
     {"exec", kWebId, "--stdin"},
     "echo \xff\n",
     "quorvex: [bad_request] 无法读取标准输入：stream did not contain valid UTF-8\n"},
    {"empty_local_path",
     {"upload", kWebId, "", "/tmp"},
     "",
     "quorvex: [bad_request] 无法解析路径 ：cannot make an empty path absolute\n"},
    {"local_path_not_utf8",
     {"download", kWebId, "/etc/hosts", "caf\xe9.txt"},
     "",
     "quorvex: [bad_request] 无法解析路径 caf\uFFFD.txt：路径不是有效的 UTF-8\n"},
};

class ConsoleLocalRefusal : public ConsoleProgram, public ::testing::WithParamInterface<LocalRefusal>
{
};

// With no server, any attempt to connect would end in not_running. Getting bad_request instead
// proves that the input was checked first.
TEST_P(ConsoleLocalRefusal, FailsBeforeLookingForQuorvex)
{
    m_server.reset(); // nothing listens: the error must still be the local one
    CliRun run = cli(GetParam().args, {.input = GetParam().input});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(All, ConsoleLocalRefusal, ::testing::ValuesIn(kLocalRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleProgram, EndlessStdinStopsPastTheFrameLimit)
{
    // Through a shell, for the redirection.
    const std::string script = std::string("QUORVEX_DATA_DIR='") + m_data.path().string() + "' '" +
                               testing::cli_path() + "' exec " + kWebId + " --stdin < /dev/zero";
    // Collects the client's standard error; the shell and the client it starts both inherit the
    // write end.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(fds[1], 2);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string err;
    char buffer[512];
    ssize_t got;
    // The loop ends when the last write end is closed, so the parent has to give up its own before
    // reading. Reading comes before waitpid, as a child blocked on a full pipe would never exit.
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
        err.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The shell ends with the status of its last command, which is the client's.
    EXPECT_EQ(WEXITSTATUS(status), 255);
    // Zero bytes are valid UTF-8 and /dev/zero has no end, so only the size limit can stop the
    // reading. The client has to give up by itself, without waiting for an end of input.
    EXPECT_EQ(err, "quorvex: [connect_failed] 与 Quorvex 的连接意外中断：frame too large\n");
    EXPECT_THAT(m_backend->calls(), IsEmpty());
}

TEST_F(ConsoleProgram, TerminalShowsSplitCharactersOnceAndBadBytesReplaced)
{
    // The server sends x E4 B8 and then AD FF in separate pieces. On a terminal the halves are
    // joined into 中 and FF is replaced; the pipe below gets the five bytes as they were sent.
    CliRun tty = cli({"exec", kWebId, "split"}, {.stdout_on_tty = true});
    EXPECT_EQ(tty.status, 0);
    EXPECT_EQ(tty.out, "x中\uFFFD\n");

    CliRun piped = cli({"exec", kWebId, "split"});
    EXPECT_EQ(piped.out, "x\xe4\xb8\xad\xff\n");
}

TEST_F(ConsoleProgram, RefusedCommandLinesSendNothing)
{
    // An argument too many, a missing command, and an option that exec does not take. Status 2
    // sets a wrong command line apart from 255, the status of a request that failed.
    for (auto args : {std::vector<std::string>{"list", "web"}, std::vector<std::string>{"exec", kWebId},
                      std::vector<std::string>{"exec", kWebId, "ls", "--json"}}) {
        CliRun run = cli(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_THAT(run.err, ::testing::StartsWith("error: ")) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
    }
    EXPECT_THAT(m_backend->calls(), IsEmpty());

    // Without any argument the help text goes to standard error with status 2, so a script that
    // forgot the command does not take it for output.
    CliRun nothing = cli({});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_THAT(nothing.err, HasSubstr("Exit codes:"));
}

TEST_F(ConsoleProgram, ProgressIsRedrawnOnTheTerminalAndClearedBeforeTheSummary)
{
    // Just standard error is a terminal here. The progress line depends on that stream alone, and
    // the form of the summary on standard output.
    CliRun run = cli({"upload", kWebId, "site", "www"}, {.stderr_on_tty = true});
    EXPECT_EQ(run.status, 0);
    const std::string first = "\r10/10 个文件，1.5 KB / 10.0 MB";
    // The second line is 25 columns against 30 before, so 5 blanks cover the rest and the line is
    // drawn again. The clearing that follows needs just 25 blanks.
    const std::string second = "\r1/1 个文件，10 B / 1023 B     \r1/1 个文件，10 B / 1023 B";
    const std::string clear = "\r" + std::string(25, ' ') + "\r";
    EXPECT_EQ(run.err, first + second + clear);
    // Standard output is a pipe: the summary is JSON even without --json.
    EXPECT_EQ(run.out, "{\n  \"files\": 2,\n  \"bytes\": 10,\n  \"skipped\": 0,\n  \"failed\": 0,\n  \"failures\": []\n}\n");

    CliRun quiet = cli({"upload", kWebId, "site", "www"});
    EXPECT_EQ(quiet.err, "") << "no progress line when standard error is not a terminal";
}

TEST_F(ConsoleProgram, TransferWithFailedItemsEndsWithOneAndListsThemOnStandardError)
{
    // Three outcomes have three statuses: 0 when all went well, 1 when the transfer ran but some
    // items failed, and 255 when it failed as a whole, as with "missing" below.
    CliRun run = cli({"download", kWebId, "partly", m_data.path().string()}, {.stdout_on_tty = true});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "已传输 5 个文件，共 1.0 KB，失败 2 个\n");
    EXPECT_EQ(run.err, "无法上传：a：权限不足\n无法上传：b：权限不足\n");

    CliRun json = cli({"download", kWebId, "partly", m_data.path().string()});
    EXPECT_EQ(json.status, 1);
    EXPECT_THAT(json.out, HasSubstr("\"failed\": 2"));
    EXPECT_EQ(json.err, "") << "the failures are in the JSON only";

    CliRun failed = cli({"download", kWebId, "missing", "."});
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "quorvex: [transfer_failed] 远程目录 /nope 不存在\n");
}

TEST_F(ConsoleProgram, LocalPathsAreSentAbsoluteAndRemotePathsAsTyped)
{
    // The client is started from this process and resolves relative paths against the same
    // directory.
    const std::filesystem::path cwd = std::filesystem::current_path();
    // Local paths are made absolute by their text alone: a/../ drops out although no folder a was
    // created, and the slash at the end stays. The remote path keeps its blanks and its tilde,
    // which mean something only on the other side.
    ASSERT_EQ(cli({"upload", kWebId, "a/../dist/", " ~/x "}).status, 0);
    ASSERT_EQ(cli({"download", kWebId, "logs", "."}).status, 0);
    // Two blanks stand before ~/x, one from the record and one typed. Joining with an empty path
    // puts a slash at the end, which is how the client sends the single dot.
    EXPECT_EQ(m_backend->calls(), (std::vector<std::string>{"upload " + (cwd / "dist/").string() + "  ~/x ",
                                                             "download logs " + (cwd / "").string()}));
}

TEST_F(ConsoleProgram, NoServerIsNotRunningWithNothingOnStandardOutput)
{
    // With nobody listening the client reports not_running, a different code from the
    // connect_failed of an exchange that breaks off.
    m_server.reset();
    CliRun run = cli({"list"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quorvex: [not_running] Quorvex 未运行：请先打开 Quorvex，并在 设置 → 外部 CLI 中打开「启用外部 CLI」\n");
}

TEST_F(ConsoleProgram, ErrorReplyIsPrintedWithItsCode)
{
    // The server keeps listening while it is switched off, so the client gets a proper reply with
    // the code not_enabled, not a failed connection.
    m_server->state()->enabled = false;
    CliRun run = cli({"list"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "quorvex: [not_enabled] Quorvex 未启用外部 CLI：请在 Quorvex 的 设置 → 外部 CLI 中打开「启用外部 CLI」\n");
    // Switched on again on the same server, which takes effect for the next client without a
    // restart.
    m_server->state()->enabled = true;
    CliRun unknown = cli({"exec", "NoSuchHost000000", "ls"});
    EXPECT_EQ(unknown.status, 255);
    EXPECT_THAT(unknown.err, ::testing::StartsWith("quorvex: [host_not_found] "));
}

TEST_F(ConsoleProgram, ServerWithoutARuntimeDirectoryIsFoundByAClientWithAnother)
{
    // Quorvex started where XDG_RUNTIME_DIR was unset binds in /tmp/quorvex-<uid>;
    // a client from a sandbox (no XDG_RUNTIME_DIR, another TMPDIR) and one
    // with its own XDG_RUNTIME_DIR both find it.
    {
        // The variable is missing just while the server picks its folder. It is restored at the
        // end of the block, so the clients below start from the normal environment.
        ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
        start_server();
    }
    const auto fallback = std::filesystem::path("/tmp") / ("quorvex-" + std::to_string(::getuid()));
    // Where /run/user/<uid> exists the server may use that folder, so the place under /tmp is
    // checked only on machines without it.
    if (!std::filesystem::exists(std::filesystem::path("/run/user") / std::to_string(::getuid()))) {
        EXPECT_TRUE(std::filesystem::exists(fallback / m_pipe)) << m_server->socket_path();
    }
    TempDir other_tmp;
    // The other TMPDIR must make no difference: the fallback folder lies under /tmp itself, so
    // that both sides agree on it.
    CliRun sandboxed = cli({"list", "-q", "router"}, {.env = {"XDG_RUNTIME_DIR", "TMPDIR=" + other_tmp.path().string()}});
    EXPECT_EQ(sandboxed.status, 0) << sandboxed.err;
    EXPECT_EQ(ids_of(sandboxed.out), std::vector<std::string>{"Q8nB4yL0sD6fH2jK"});
    CliRun own = cli({"list", "-q", "router"});
    EXPECT_EQ(own.status, 0) << own.err;
}

TEST_F(ConsoleProgram, ClosedStandardOutputEndsWithAnErrorLineNotASignal)
{
    // The flood makes sure that the client is still writing after its reader has gone.
    CliRun run = cli({"exec", kWebId, "flood"}, {.stdout_closed = true});
    // Were SIGPIPE left at its default, the client would be killed by the signal and print
    // nothing. The 0 shows that it saw the failed write and ended by itself.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "quorvex: [connect_failed] 与 Quorvex 的连接意外中断：Broken pipe (os error 32)\n");
}

// A listener in the runtime folder that answers every connection with a
// fixed script of bytes after reading the request frame.
class ScriptedListener
{
public:
    // The socket is listening before the constructor returns, so a client started right after it
    // can't come too early. The thread starts last, when the listener and the reply it uses are in
    // place.
    ScriptedListener(const std::string& pipe, std::string reply) : m_reply(std::move(reply))
    {
        auto path = platform::local_socket_path(pipe, true);
        if (!path)
            throw std::runtime_error(path.error().message);
        auto listener = platform::LocalListener::listen(*path);
        if (!listener)
            throw std::runtime_error(listener.error().error.message);
        m_listener.emplace(std::move(*listener));
        m_thread = std::thread([this] { serve(); });
    }
    // Waits for the one exchange to end. If no client comes, the time limit in serve keeps this
    // from waiting forever.
    ~ScriptedListener() { m_thread.join(); }

private:
    void serve()
    {
        // Serves a single connection. A timeout or an error just ends the thread, and the test
        // then fails on what the client printed.
        auto stream = m_listener->accept(std::chrono::milliseconds(10000));
        if (!stream || !stream->is_open())
            return;
        // Owns the stream and closes it when serve returns. That closing is what the client sees
        // as the end of file after a reply that is too short.
        cli::Connection connection(std::move(*stream));
        cli::protocol::BufferedReader reader(connection);
        (void)cli::protocol::read_frame(reader); // the request; the script follows whatever it was
        (void)connection.write_all(std::as_bytes(std::span(m_reply.data(), m_reply.size())));
    }

    std::string m_reply;
    std::optional<platform::LocalListener> m_listener;
    std::thread m_thread;
};

// Builds one frame: a kind byte, the payload's length in four bytes with the highest first, then
// the payload. A payload of 300 bytes, 0x12C, gets the length bytes 00 00 01 2C.
std::string frame(char kind, std::string_view payload)
{
    std::string out(1, kind);
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((n >> shift) & 0xff);
    return out + std::string(payload);
}

struct BrokenCase {
    const char* name;
    std::string reply;
    std::string message;
};

// Has to stand above kBroken, which copies it: objects in one source file are initialized in the
// order they are defined.
const std::string kProgress = frame('J', R"({"type":"progress","files":1,"total_files":2,"bytes":3,"total_bytes":4})");

// An end between two frames reads differently from an end inside one. The cut frame has 11 bytes,
// of which 8 are sent: the header and 3 of 6 payload bytes. The large one is given with its
// length, as it contains zero bytes; it announces 0x01000001 = 16777217 bytes and is refused from
// the header alone. In the last case the x is the 22nd character, after the object's 20 and a
// blank.
const BrokenCase kBroken[] = {
    {"closed_without_reply", "", "unexpected end of file"},
    {"closed_after_progress", kProgress + kProgress, "unexpected end of file"},
    {"closed_inside_a_frame", frame('1', "abcdef").substr(0, 8), "failed to fill whole buffer"},
    {"closed_inside_a_header", "J\x00\x00", "failed to fill whole buffer"},
    {"unknown_frame_kind", frame('X', "?"), "unknown frame"},
    {"frame_too_large", std::string("J\x01\x00\x00\x01", 5), "frame too large"},
    {"json_with_trailing_text", frame('J', R"({"type":"activated"} x)"), "trailing characters at line 1 column 22"},
};

class ConsoleBrokenExchange : public ConsoleProgram, public ::testing::WithParamInterface<BrokenCase>
{
};

TEST_P(ConsoleBrokenExchange, EndsWithTheFailureText)
{
    // The real server has to leave the pipe name before the scripted listener can take it.
    m_server.reset();
    ScriptedListener listener(m_pipe, GetParam().reply);
    CliRun run = cli({"upload", kWebId, "site", "www"}, {.stderr_on_tty = true});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    const std::string line = "quorvex: [connect_failed] 与 Quorvex 的连接意外中断：" + GetParam().message + "\n";
    // Stops the test here if the text is shorter than the line, since the subtraction below would
    // wrap around.
    ASSERT_GE(run.err.size(), line.size()) << run.err;
    // Compares just the end of the text, because some cases draw and clear a progress line before
    // the error.
    EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << "the progress line is cleared first";
}

INSTANTIATE_TEST_SUITE_P(All, ConsoleBrokenExchange, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleProgram, JsonReplyFollowedByALineFeedIsAccepted)
{
    m_server.reset();
    // White space after the object is fine; the broken case with an x after it shows that anything
    // else is not.
    ScriptedListener listener(m_pipe, frame('J', "{\"type\":\"exit\",\"code\":3}\n"));
    CliRun run = cli({"exec", kWebId, "ls"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "");
}

// The listening socket of another user: bound by root in our folder, then
// listening after the process dropped to uid 65534, which is what the
// kernel reports as its owner. The client refuses it before writing.
TEST_F(ConsoleProgram, ListenerOfAnotherUserGetsNoByte)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    m_server.reset();
    auto path = platform::local_socket_path(m_pipe, true);
    ASSERT_TRUE(path);
    // Tells the parent when the child is listening. Without it the client could run too early and
    // find no server.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
        // Each step needs the one before it: binding needs root's access to the folder, the group
        // has to change while the process may still do so, and listening comes after the user
        // change because the owner is recorded at that point.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0 || ::listen(fd, 4) != 0)
            ::_exit(10);
        (void)!::write(report[1], "r", 1);
        // Waits at most 10 seconds for a client, so that the child can't outlive a failed test for
        // long.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1)
            ::_exit(11);
        const int client = ::accept(fd, nullptr, nullptr);
        std::size_t total = 0;
        char buffer[256];
        ssize_t got;
        // Reads until the client closes its end. A refusal before writing leaves the total at 0,
        // and the exit code carries that to the parent: 10 for a failed setup, 11 for no client,
        // 12 for bytes received.
        while ((got = ::read(client, buffer, sizeof buffer)) > 0)
            total += static_cast<std::size_t>(got);
        ::unlink(address.sun_path);
        ::_exit(total == 0 ? 0 : 12);
    }
    ::close(report[1]);
    char ready;
    // The parent has closed its own write end, so if the child dies during setup this returns 0
    // and the test stops instead of hanging.
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    ::close(report[0]);
    CliRun run = cli({"list"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "quorvex: [connect_failed] 外部 CLI 的管道不属于当前用户，已拒绝连接\n");
    int status = 0;
    // Collects the child's verdict, which is the real check here: the error line alone would not
    // show that nothing was sent.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the listener received bytes";
}

// A client of uid 65534 accepts a listener of root.
TEST_F(ConsoleProgram, ListenerOfRootIsAccepted)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run the client as another user";
    m_server.reset();
    TempDir runtime;
    // The folder is given to uid 65534 and closed to others, so the client can use it as its own
    // runtime folder. Root can still bind in it.
    ASSERT_EQ(::chown(runtime.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    const auto path = runtime.path() / m_pipe;
    // Close-on-exec, so the client started below does not inherit the listening socket.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connecting to a Unix socket needs write permission on its file, which uid 65534 would
    // otherwise not have on a file of root's.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // This process is still root when it listens, so the client sees root as the owner.
    ASSERT_EQ(::listen(fd, 4), 0);
    std::thread server([&] {
        pollfd ready{fd, POLLIN, 0};
        // The time limit ends the thread even when the client refuses to connect, so the join
        // below returns in either case.
        if (::poll(&ready, 1, 10000) != 1)
            return;
        const int client = ::accept(fd, nullptr, nullptr);
        platform::LocalStream stream{UniqueFd(client)};
        cli::Connection connection(std::move(stream));
        cli::protocol::BufferedReader reader(connection);
        (void)cli::protocol::read_frame(reader);
        // Code 4 is not one the client ends with by itself, so the status shows that this reply
        // was read.
        const std::string reply = frame('J', R"({"type":"exit","code":4})");
        (void)connection.write_all(std::as_bytes(std::span(reply.data(), reply.size())));
    });
    // The parents of the binary and of the folder must be reachable for 65534.
    CliRun run = cli({"exec", kWebId, "ls"},
                     {.env = {"XDG_RUNTIME_DIR=" + runtime.path().string()}, .as_user = 65534});
    // Joined before the descriptor is closed, because the thread polls and accepts on it.
    server.join();
    ::close(fd);
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST(ConsoleRequest, BusyListenerIsWaitedOutThenReportedAsBusy)
{
    TempDir data;
    const std::string pipe = app::pipe_name(data.path());
    auto path = platform::local_socket_path(pipe, true);
    ASSERT_TRUE(path);
    // A backlog of 0 asks for the shortest queue, so a few connections are enough to fill it.
    auto listener = platform::LocalListener::listen(*path, /*backlog=*/0);
    ASSERT_TRUE(listener);
    // Fill the accept queue: nobody accepts.
    std::vector<UniqueFd> queued;
    for (int i = 0; i < 64; ++i) {
        // Non-blocking, so that connecting to a full queue fails at once and ends the loop; a
        // blocking socket would wait here for an accept that never comes.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            break;
        // Kept open until the test ends, so that the queue stays occupied while the request is
        // tried.
        queued.push_back(std::move(fd));
    }
    int err_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    {
        ConsoleStream out(fd_sink(STDOUT_FILENO), false, true);
        ConsoleStream err(fd_sink(err_pipe[1]), false, false);
        ConsoleOutput output{out, err, true, false};
        // Called in this process instead of through the binary, so the waiting can be cut to 5
        // turns of 20 ms, about a tenth of a second.
        const int status = run_request(pipe, cli::protocol::Request{cli::protocol::Request::List{}}, output,
                                       {.waits = 5, .wait = std::chrono::milliseconds(20)});
        EXPECT_EQ(status, 255);
    }
    ::close(err_pipe[1]);
    std::string text(512, '\0');
    // One read is enough for a single short line already in the pipe. A failed read returns -1,
    // which is raised to 0 so that it does not turn into a huge size.
    text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(err_pipe[0], text.data(), text.size()))));
    ::close(err_pipe[0]);
    // Busy is said as such, never as a broken connection.
    EXPECT_EQ(text, "quorvex: [connect_failed] Quorvex 正忙：同时到来的请求太多，请稍后再试\n");
}

} // namespace
} // namespace quorvex::console
