// Upload planning on real local trees; download planning against OpenSSH's
// sftp-server over pipes and against a scripted server that lists hostile names.

#include "sftp/download.h"
#include "sftp/upload.h"

#include "core/runtime.h"
#include "sftp/client.h"
#include "sftp/wire.h"
#include "sftp_test_support.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/detached.hpp>

#include <limits>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::Pair;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Flattens a result to one string, so that a table can hold "ok" beside error texts and a failed
// ASSERT_TRUE can print why.
template <typename T> std::string text_of(const SftpResult<T>& r)
{
    return r ? std::string("ok") : r.error().own_text();
}

// ---------------------------------------------------------------- local names

struct NameCase {
    const char* name;
    // A std::string and not a pointer, because the "nul" row needs its explicit length of 3 to
    // keep the byte after the NUL.
    std::string input;
    bool on_linux;   // accepted under the Linux rules
    bool on_windows; // accepted under the Windows rules
};

// The control character row is split into two literals because a hex escape takes every hex digit
// after it: "\x01b" would be one character. The length limit counts bytes and binds under the
// Linux rules alone: 3 + 252 = 255 passes and 6 + 250 = 256 fails, while the Windows column
// accepts both.
const NameCase kNameCases[] = {
    {"plain", "report.pdf", true, true},
    {"hidden", ".bashrc", true, true},
    {"three_dots_inside", "a...b", true, true},
    {"control_character",
     "a\x01"
     "b",
     true, true},
    {"reserved_device_name", "con", true, true},
    {"cjk", "报告 2024", true, true},
    {"time_stamp", "log-2024-01-01T12:00:00.txt", true, false},
    {"question", "what?.txt", true, false},
    {"star", "a*b", true, false},
    {"quote", "say \"hi\"", true, false},
    {"pipe", "pipe|x", true, false},
    {"less", "a<b", true, false},
    {"greater", "a>b", true, false},
    {"backslash", "a\\b", true, false},
    {"colon", "con:1", true, false},
    {"trailing_dot", "ends-with-dot.", true, false},
    {"trailing_space", "ends-with-space ", true, false},
    {"longest", std::string(255, 'n'), true, true},
    {"too_long", std::string(256, 'n'), false, true},
    {"longest_in_cjk", "报" + std::string(252, 'n'), true, true},     // 255 bytes
    {"too_long_in_cjk", "报告" + std::string(250, 'n'), false, true}, // 256 bytes
    {"empty", "", false, false},
    {"dot", ".", false, false},
    {"dot_dot", "..", false, false},
    {"slash", "a/b", false, false},
    {"nul", std::string("a\0b", 3), false, false},
};

class LocalName : public testing::TestWithParam<NameCase> {};

// An accepted name must come back unchanged, not repaired. A refused one must be quoted whole in
// the message, even the empty name and the one with a NUL.
void expect_rule(const NameCase& c, download::LocalNameRules rules, bool accepted)
{
    auto checked = download::check_local_name(c.input, rules);
    if (accepted)
        EXPECT_THAT(checked, HasValue(c.input));
    else
        EXPECT_THAT(checked, FailsWith(ErrorKind::InvalidInput, "名称「" + c.input + "」在本机无效"));
}

TEST_P(LocalName, LinuxRules)
{
    // The rules are an argument, so both sets are tested on whichever platform runs the tests.
    expect_rule(GetParam(), download::LocalNameRules::Linux, GetParam().on_linux);
}

TEST_P(LocalName, WindowsRules)
{
    expect_rule(GetParam(), download::LocalNameRules::Windows, GetParam().on_windows);
}

TEST_P(LocalName, TheBuildsOwnRules)
{
    // Checks the constant that the build selects against the matching column; a third set of rules
    // would need a column of its own here.
    expect_rule(GetParam(), download::kLocalNameRules,
                download::kLocalNameRules == download::LocalNameRules::Linux ? GetParam().on_linux
                                                                             : GetParam().on_windows);
}

INSTANTIATE_TEST_SUITE_P(All, LocalName, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadRequest, NeedsSourcesAndAnAbsoluteTarget)
{
    EXPECT_THAT(download::validate_request({}, "/tmp"), FailsWith(ErrorKind::InvalidInput, "请选择要下载的文件或目录"));
    EXPECT_THAT(download::validate_request({"/a"}, "tmp"), FailsWith(ErrorKind::InvalidInput, "下载目标必须是绝对路径"));
    auto ok = download::validate_request({"/a", "/b"}, "/tmp");
    ASSERT_TRUE(ok);
    // Sources come back in the order given; sorting and merging them is left to the planning.
    EXPECT_EQ(ok->sources, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(ok->target, fs::path("/tmp"));
}

// ---------------------------------------------------------------- upload planning

SftpResult<UploadJob> plan_upload_now(UploadRequest request, ControlHarness& harness)
{
    // The journal folder, endpoint and host key are fixed values that the first planning test
    // finds again in the job.
    return block_on(upload::plan_upload("/journal", std::move(request), "u@h:22", "SHA256:k", harness.control, nullptr,
                                        nullptr));
}

// (local path relative to `base`, remote path, kind) of each entry.
std::vector<std::string> upload_plan_lines(const UploadJob& job, const fs::path& base)
{
    std::vector<std::string> lines;
    for (const UploadEntry& e : job.entries) {
        // lexically_relative works on the text alone and follows no link, so a line shows the path
        // the planner stored and not where it leads.
        std::string line = e.local_path.lexically_relative(base).native() + " -> " + e.remote_path + " " +
                           file_kind_name(e.metadata.kind);
        // The error is part of the line, so a plan with an unexpected failure cannot match a list
        // of clean entries.
        if (e.planning_error)
            line += " ! " + *e.planning_error;
        lines.push_back(line);
    }
    return lines;
}

// Gives each test a small tree whose file sizes let the byte totals show what was counted. "b" and
// "B" are separate files, so the tree needs a file system that respects case; they also tell byte
// order (B, a, b) from alphabetical order.
class UploadPlanning : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "data" / "sub");
        write_file(dir / "data" / "b", "bb");
        write_file(dir / "data" / "B", "B");
        write_file(dir / "data" / "a", "aaaa");
        write_file(dir / "data" / "sub" / "x", "xxx");
        // An empty folder has no file to stand for it, so it must get an entry of its own.
        fs::create_directory(dir / "data" / "empty");
        write_file(dir / "data2", "22");
        // Lies beside "data" and not in it, so planning "data" does not meet the link.
        fs::create_symlink(dir / "data", dir / "link-to-data");
    }
    TempDir dir{"qv-upload-plan"};
    ControlHarness harness;
};

TEST_F(UploadPlanning, DepthFirstInPathOrderWithTotals)
{
    UploadRequest request;
    // Overlaps on purpose: "data/a" is already covered by "data", and joining "" yields "data/"
    // with a trailing separator, the same folder again. Each must be planned once. "data2" is
    // given first but sorted last, and is not taken for something inside "data".
    request.sources = {dir / "data2", dir / "data", dir / "data" / "a", dir / "data" / ""};
    request.remote_directory = "/srv/";
    auto job = plan_upload_now(request, harness);
    ASSERT_TRUE(job) << text_of(job);
    EXPECT_THAT(upload_plan_lines(*job, dir.path()),
                ElementsAre("data -> /srv/data Directory", "data/B -> /srv/data/B File", "data/a -> /srv/data/a File",
                            "data/b -> /srv/data/b File", "data/empty -> /srv/data/empty Directory",
                            "data/sub -> /srv/data/sub Directory", "data/sub/x -> /srv/data/sub/x File",
                            "data2 -> /srv/data2 File"));
    // Folders count as items too: three folders and five files.
    EXPECT_EQ(job->progress.shown.total_files, 8u);
    // In the order data2, B, a, b, x: 12 bytes. Planning "data/a" a second time would make it 16.
    EXPECT_EQ(job->progress.shown.total_bytes, 2u + 1u + 4u + 2u + 3u);
    EXPECT_EQ(job->progress.state(), TransferState::Waiting);
    EXPECT_EQ(job->progress.shown.direction, TransferDirection::Upload);
    EXPECT_EQ(job->endpoint, "u@h:22");
    EXPECT_EQ(job->host_key, "SHA256:k");
    EXPECT_EQ(job->journal_folder, fs::path("/journal"));
    EXPECT_EQ(job->remembered_answer, kNoRememberedAnswer);
    EXPECT_TRUE(job->files);
    // The local mode travels with the entry, so that a new target gets it.
    ASSERT_TRUE(job->entries[1].metadata.permissions);
}

TEST_F(UploadPlanning, ALinkIsPlannedAsALinkAndALinkInTheParentIsResolved)
{
    UploadRequest request;
    // The first source ends in the link and stays a link. The second passes through it, so its
    // folder is resolved to "data/sub", which also sorts it ahead of the first.
    request.sources = {dir / "link-to-data", dir / "link-to-data" / "sub" / "x"};
    request.remote_directory = "/srv";
    // Replaces the last component of each source, so both lines show /srv/renamed.
    request.target_name = "renamed";
    auto job = plan_upload_now(request, harness);
    ASSERT_TRUE(job) << text_of(job);
    EXPECT_THAT(upload_plan_lines(*job, dir.path()),
                ElementsAre("data/sub/x -> /srv/renamed File", "link-to-data -> /srv/renamed Symlink"));
}

// One bad item must not cost the user the rest: the planning succeeds and the trouble is recorded
// on the item's own entry.
TEST_F(UploadPlanning, SpecialFilesAndUnreadableItemsBecomeEntriesThatFail)
{
    ASSERT_EQ(::mkfifo((dir / "data" / "sub" / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "data" / "locked");
    write_file(dir / "data" / "locked" / "inside", "1");
    // Comes after "inside" is written, since nothing can be created in the folder once its mode is
    // 0.
    ASSERT_EQ(::chmod((dir / "data" / "locked").c_str(), 0), 0);
    UploadRequest request;
    request.sources = {dir / "data", dir / "missing"};
    request.remote_directory = "/srv";
    // The plan is made while the folder is locked. The mode is put back before ASSERT_TRUE can
    // leave the test, because an ordinary user cannot empty a mode-0 folder.
    auto job = plan_upload_now(request, harness);
    ::chmod((dir / "data" / "locked").c_str(), 0755);
    ASSERT_TRUE(job) << text_of(job);
    const auto lines = upload_plan_lines(*job, dir.path());
    // A fifo is no error at this stage: it is planned with the kind Other and without a message.
    EXPECT_THAT(lines, testing::Contains("data/sub/fifo -> /srv/data/sub/fifo Other"));
    EXPECT_THAT(lines, testing::Contains("missing -> /srv/missing Other ! No such file or directory (os error 2)"));
    if (::geteuid() != 0) { // root reads a mode-0 folder all the same
        // The folder itself can still be examined, so it keeps its kind; reading its contents is
        // what fails.
        EXPECT_THAT(lines,
                    testing::Contains("data/locked -> /srv/data/locked Directory ! Permission denied (os error 13)"));
    }
}

TEST_F(UploadPlanning, NothingInsideTheDataDirectoryIsPlanned)
{
    // The data directory is "data/sub", reached also through a link in the tree.
    fs::create_symlink(dir / "data" / "sub", dir / "data" / "to-sub");
    UploadRequest request;
    request.sources = {dir / "data"};
    request.remote_directory = "/srv";
    // Spelled through the outer link, so its text matches neither "data/sub" nor "data/to-sub".
    // The refusal works only if links are resolved on both sides before comparing.
    request.data_directory = dir / "link-to-data" / "sub";
    auto job = plan_upload_now(request, harness);
    ASSERT_TRUE(job) << text_of(job);
    const std::string refused = " ! 不能通过外部 CLI 传输 Quorvex 数据目录中的文件";
    EXPECT_THAT(upload_plan_lines(*job, dir.path()),
                ElementsAre("data -> /srv/data Directory", "data/B -> /srv/data/B File", "data/a -> /srv/data/a File",
                            "data/b -> /srv/data/b File", "data/empty -> /srv/data/empty Directory",
                            "data/sub -> /srv/data/sub Other" + refused, "data/to-sub -> /srv/data/to-sub Other" + refused));
    // B, a and b. The three bytes of "sub/x" are missing because neither way into the folder is
    // followed.
    EXPECT_EQ(job->progress.shown.total_bytes, 1u + 4u + 2u);
    // The job keeps the path as it was given, not the resolved one.
    EXPECT_EQ(job->data_directory, dir / "link-to-data" / "sub");
}

TEST_F(UploadPlanning, UnusableSelectionsEndThePlanning)
{
    struct Case {
        fs::path source;
        const char* remote;
        const char* want;
    };
    // These selections give no usable entry name, so the whole plan fails and not one entry. The
    // "bad\xff" path is never created: its name alone is refused, whereas a missing file with a
    // proper name would become a failed entry. An empty remote directory is accepted.
    const Case cases[] = {
        {"", "/srv", "cannot make an empty path absolute"},
        {"/", "/srv", "来源文件名不是有效的 UTF-8"},
        {dir / "bad\xff", "/srv", "来源文件名不是有效的 UTF-8"},
        {dir / "data", "", "ok"},
    };
    for (const Case& c : cases) {
        UploadRequest request;
        request.sources = {c.source};
        request.remote_directory = c.remote;
        EXPECT_EQ(text_of(plan_upload_now(request, harness)), c.want) << c.source;
    }
    UploadRequest stopped;
    stopped.sources = {dir / "data"};
    // Stays after the table because its cases share this harness, and a cancel made before
    // planning starts still stops it.
    harness.cancel();
    EXPECT_EQ(text_of(plan_upload_now(stopped, harness)), "传输已停止，进度已保留");
}

TEST_F(UploadPlanning, ANameThatIsNotUtf8FailsItsFolderOnly)
{
    // The byte 0xFF occurs in no UTF-8 text. Found while listing a folder it fails that folder; in
    // a selected path, as in the test above, it ends the planning.
    write_file(dir / "data" / "sub" / "bad\xff", "");
    UploadRequest request;
    request.sources = {dir / "data"};
    request.remote_directory = "/srv";
    auto job = plan_upload_now(request, harness);
    ASSERT_TRUE(job) << text_of(job);
    EXPECT_THAT(upload_plan_lines(*job, dir.path()),
                testing::Contains("data/sub -> /srv/data/sub Directory ! 目录包含无法用 UTF-8 表示的文件名"));
    EXPECT_EQ(job->entries.size(), 6u); // x is not planned, the rest is
}

// ---------------------------------------------------------------- download planning

std::vector<std::string> download_plan_lines(const DownloadJob& job, const fs::path& base)
{
    std::vector<std::string> lines;
    for (const DownloadEntry& e : job.entries) {
        // Remote path first, the reverse of upload_plan_lines, so that each line reads from source
        // to target.
        std::string line = e.remote_path + " -> " + e.local_path.lexically_relative(base).native() + " " +
                           file_kind_name(e.metadata.kind);
        if (e.planning_error)
            line += " ! " + *e.planning_error;
        lines.push_back(line);
    }
    return lines;
}

// open_client takes the executor and returns an awaitable client, which lets the same steps run
// against a real server process or a scripted one. A failure to open becomes the result of the
// planning.
template <typename Open>
SftpResult<DownloadJob> plan_download_with(Open open_client, DownloadRequest request, ControlHarness& harness)
{
    // The lambda captures by reference and is called on the spot. That holds because the closure
    // lives until the end of the full expression, and block_on has returned the finished result by
    // then.
    return block_on([&]() -> Task<SftpResult<DownloadJob>> {
        auto client = co_await open_client(co_await asio::this_coro::executor);
        if (!client)
            co_return std::unexpected(std::move(client).error());
        // The client stays in this coroutine's frame until the planning is done, so the reference
        // passed here remains valid throughout.
        co_return co_await download::plan_download(**client, std::move(request), "u@h:22", "SHA256:k", "/journal",
                                                   harness.control, nullptr, nullptr);
    }());
}

TEST(DownloadPlanning, DepthFirstInByteOrderAgainstSftpServer)
{
    TempDir remote("qv-download-plan-remote");
    fs::create_directories(remote / "srv" / "a" / "sub");
    write_file(remote / "srv" / "a" / "b", "bb");
    write_file(remote / "srv" / "a" / "B", "B");
    write_file(remote / "srv" / "a" / "a", "aaaa");
    write_file(remote / "srv" / "a" / "sub" / "x", "xxx");
    fs::create_directory(remote / "srv" / "a" / "empty");
    write_file(remote / "srv" / "ab", "1");
    fs::create_symlink(remote / "srv" / "a", remote / "srv" / "link");
    const std::string srv = (remote / "srv").native();
    SftpServerProcess server;
    ControlHarness harness;
    DownloadRequest request;
    // "/a/", "/a/b" and "/a" merge into one "/a". "/ab" shares the same leading text but is
    // another item, so a source is covered by whole components and not by a string prefix.
    // "/missing" must fail alone.
    request.sources = {srv + "/ab", srv + "/a/", srv + "/a/b", srv + "/a", srv + "/link", srv + "/missing"};
    request.target = "/t";
    auto job = plan_download_with(
        [&](const asio::any_io_executor& e) { return SftpClient::open(server.stream(e), "k", {}); }, request, harness);
    ASSERT_TRUE(job) << text_of(job);
    const std::string s = srv.substr(1) + "/";
    EXPECT_THAT(download_plan_lines(*job, "/"),
                ElementsAre(srv + "/a -> t/a Directory", srv + "/a/B -> t/a/B File",
                            srv + "/a/a -> t/a/a File", srv + "/a/b -> t/a/b File",
                            srv + "/a/empty -> t/a/empty Directory", srv + "/a/sub -> t/a/sub Directory",
                            srv + "/a/sub/x -> t/a/sub/x File", srv + "/ab -> t/ab File",
                            // A selected link is what it leads to, under its own name.
                            srv + "/link -> t/link Directory", srv + "/link/B -> t/link/B File",
                            srv + "/link/a -> t/link/a File", srv + "/link/b -> t/link/b File",
                            srv + "/link/empty -> t/link/empty Directory", srv + "/link/sub -> t/link/sub Directory",
                            srv + "/link/sub/x -> t/link/sub/x File",
                            srv + "/missing -> t/missing Other ! 远程项目不存在"));
    // Seven items under "a", the same seven again under "link", then "ab" and "missing".
    EXPECT_EQ(job->progress.shown.total_files, 16u);
    // The tree of 10 bytes counts twice, since it is reached by its own name and through the link;
    // "ab" adds 1 and "missing" nothing, 21 together.
    EXPECT_EQ(job->progress.shown.total_bytes, 2 * (2u + 1u + 4u + 3u) + 1u);
    EXPECT_EQ(job->progress.shown.direction, TransferDirection::Download);

    // "/" covers every other source and has no local name: one failed entry, no request.
    request.sources = {"/", srv + "/a"};
    SftpServerProcess second;
    job = plan_download_with(
        [&](const asio::any_io_executor& e) { return SftpClient::open(second.stream(e), "k", {}); }, request, harness);
    ASSERT_TRUE(job) << text_of(job);
    // Joining the empty name to "/t" gives "/t/", hence the "t/" in the line.
    EXPECT_THAT(download_plan_lines(*job, "/"), ElementsAre("/ -> t/ Other ! 名称「」在本机无效"));
}

TEST(DownloadPlanning, ATrailingSlashKeepsTheSourceTextAndATargetNameRenames)
{
    TempDir remote("qv-download-plan-remote");
    fs::create_directories(remote / "logs");
    write_file(remote / "logs" / "1.log", "1");
    SftpServerProcess server;
    ControlHarness harness;
    DownloadRequest request;
    // With no second spelling to merge with, the source keeps its slash in the plan. Its child
    // still gets a single slash, as join_remote_path drops trailing ones first.
    request.sources = {(remote / "logs").native() + "/"};
    request.target = "/t";
    request.target_name = "kept";
    auto job = plan_download_with(
        [&](const asio::any_io_executor& e) { return SftpClient::open(server.stream(e), "k", {}); }, request, harness);
    ASSERT_TRUE(job) << text_of(job);
    EXPECT_THAT(download_plan_lines(*job, "/"),
                ElementsAre((remote / "logs").native() + "/ -> t/kept Directory",
                            (remote / "logs").native() + "/1.log -> t/kept/1.log File"));
}

// A server whose directory /d lists `names` (all plain files).
ScriptedServer::Script listing_script(std::vector<std::string> names)
{
    // Held by pointer so that copies of the script count together, and so that the lambda, whose
    // captures are const, can still change it.
    auto rounds = std::make_shared<int>(0);
    return version3_then([names, rounds](const ReceivedPacket& p) -> std::string {
        switch (p.type) {
        case wire::kLstat:
            // Whatever is asked about is called a folder. A listed file therefore shows up as a
            // File in the plan only when its kind is taken from the listing and not asked for
            // again.
            return attrs_packet(p.id, 040755, 0);
        case wire::kOpendir:
            return handle_packet(p.id, "D");
        case wire::kReaddir: {
            // Even calls return the names and odd calls status 1, end of file: one batch, then the
            // end, for every listing.
            if ((*rounds)++ % 2 != 0)
                return status_packet(p.id, 1, "eof");
            std::vector<FakeName> listed;
            for (const std::string& n : names)
                listed.push_back({n, "", 0100644});
            return name_packet(p.id, listed);
        }
        case wire::kClose:
            return status_packet(p.id, 0, "");
        default:
            // Status 4 is the protocol's general failure, so a request outside these four cannot
            // pass unnoticed as a success.
            return status_packet(p.id, 4, "unexpected");
        }
    });
}

TEST(DownloadPlanning, HostileNamesNeverLeaveTheTargetFolder)
{
    // A name no path can be made of refuses its folder whole; ".." is not an entry at all.
    for (const char* name : {"../x", "a/b", "/etc/x", ".."}) {
        // A new server for each name, which also starts the count of listing calls at zero.
        ScriptedServer server(listing_script({"fine", name}));
        ControlHarness harness;
        DownloadRequest request;
        request.sources = {"/d"};
        request.target = "/t";
        auto job = plan_download_with(
            [&](const asio::any_io_executor& e) { return SftpClient::open(server.stream(e), "k", {}); }, request,
            harness);
        ASSERT_TRUE(job) << text_of(job);
        // ".." is skipped and its neighbour "fine" is still planned. The other names contain a
        // slash and fail the folder, so "fine" is not planned either.
        if (std::string(name) == "..")
            EXPECT_THAT(download_plan_lines(*job, "/"), ElementsAre("/d -> t/d Directory", "/d/fine -> t/d/fine File"));
        else
            EXPECT_THAT(download_plan_lines(*job, "/"),
                        ElementsAre("/d -> t/d Directory ! 无效的文件名：" + std::string(name)));
    }
    const std::string too_long(256, 'n');
    // These names are single components, so the folder stands and each is judged alone. Just the
    // one of 256 bytes fails; "con:1" and "x." pass under the Linux rules and would be refused
    // under the Windows ones.
    ScriptedServer server(listing_script({"con:1", "fine", too_long, "x."}));
    ControlHarness harness;
    DownloadRequest request;
    request.sources = {"/d"};
    request.target = "/t";
    auto job = plan_download_with(
        [&](const asio::any_io_executor& e) { return SftpClient::open(server.stream(e), "k", {}); }, request, harness);
    ASSERT_TRUE(job) << text_of(job);
    EXPECT_THAT(download_plan_lines(*job, "/"),
                ElementsAre("/d -> t/d Directory", "/d/con:1 -> t/d/con:1 File", "/d/fine -> t/d/fine File",
                            "/d/" + too_long + " -> t/d/" + too_long + " Other ! 名称「" + too_long + "」在本机无效",
                            "/d/x. -> t/d/x. File"));
}

// ---------------------------------------------------------------- hostile trees

// A fake server behind a real sshd, answering with folders without end.
class EndlessTree : public testing::Test
{
protected:
    // Must run before connect or plan, which dereference sshd. In "tree a b" the words after
    // "tree" are the names that each folder lists, again and again at every level.
    void start(std::string_view arguments)
    {
        share_with_test_account(dir.path());
        sshd = start_sshd(dir / "sshd", fake_sftp_server(dir.path(), arguments));
    }

    Task<SftpResult<std::shared_ptr<SftpClient>>> connect()
    {
        // A token of its own, not tied to the harness: harness.cancel() reaches the planning
        // through harness.control and leaves the connection alone.
        CancelToken cancel;
        // Nobody is there to answer, so each prompt gets false.
        auto handler = ssh::ClientHandler::create([](const ssh::PromptRequest&) { return false; }, std::move(cancel));
        co_return co_await SftpClient::connect(trusting(*sshd, dir.path()), test_account(*sshd), handler, {});
    }

    // Connects anew for each call and plans "/x". Limits that a test does not name keep their
    // defaults, and without a budget a null one is passed.
    SftpResult<DownloadJob> plan(download::PlanLimits limits, std::shared_ptr<MemoryBudget> budget = nullptr)
    {
        return block_on([&]() -> Task<SftpResult<DownloadJob>> {
            auto client = co_await connect();
            if (!client)
                co_return std::unexpected(std::move(client).error());
            DownloadRequest request;
            request.sources = {"/x"};
            request.target = "/t";
            co_return co_await download::plan_download(**client, request, "u@h:22", "SHA256:k", "/journal",
                                                       harness.control, nullptr, budget, limits);
        }());
    }

    TempDir dir{"qv-endless-tree"};
    // Declared after dir and so destroyed before it, which ends the server fixture while the
    // folder it was started in still exists.
    std::unique_ptr<testing_support::SshdFixture> sshd;
    ControlHarness harness;
};

TEST_F(EndlessTree, TooManyItemsEndThePlanning)
{
    start("tree a b");
    // Running past this limit ends the whole plan with an error; the depth and path limits below
    // fail a single entry instead.
    auto job = plan({.max_entries = 500});
    EXPECT_EQ(text_of(job), "要下载的项目超过 500 个，已停止：请分批下载较小的目录");
}

TEST_F(EndlessTree, APlanPastTheMemoryBudgetIsRefusedAndGivesItBack)
{
    start("tree " + std::string(200, 'a') + " " + std::string(200, 'b'));
    auto budget = std::make_shared<MemoryBudget>(std::uint64_t{1} << 20);
    // The path limit is raised so that the budget is reached first. Every level adds 201 bytes to
    // a path, so 50 levels down a remote path is already about 10,000 bytes long.
    auto job = plan({.max_path_bytes = 1 << 20}, budget);
    EXPECT_EQ(text_of(job), "程序为服务器数据预留的内存（1 MiB）已用尽，已停止：请等其他传输或列表完成后再试");
    // The job holds just an error by now, so whatever the plan had reserved must be back.
    EXPECT_EQ(budget->in_use(), 0u);
}

TEST_F(EndlessTree, TwoPlansShareOneBudgetAndGiveItAllBack)
{
    start("tree " + std::string(100, 'a') + " " + std::string(100, 'b'));
    auto budget = std::make_shared<MemoryBudget>(std::uint64_t{2} << 20);
    auto [first, second] = block_on([&]() -> Task<std::tuple<SftpResult<DownloadJob>, SftpResult<DownloadJob>>> {
        using namespace asio::experimental::awaitable_operators;
        auto one = co_await connect();
        auto two = co_await connect();
        // Fills both results with a text that the checks below cannot match, so a lost connection
        // shows up as itself and not as a spent budget.
        if (!one || !two)
            co_return std::tuple{SftpResult<DownloadJob>(std::unexpected(ConnectError::message("no session"))),
                                 SftpResult<DownloadJob>(std::unexpected(ConnectError::message("no session")))};
        DownloadRequest request;
        request.sources = {"/x"};
        request.target = "/t";
        const download::PlanLimits limits{.max_path_bytes = 1 << 20};
        // The && from awaitable_operators runs both plans at once and yields a tuple. It would
        // cancel one side if the other threw, but a spent budget is returned as a value, so each
        // plan runs to its own end. The tree is endless, so even a plan that gains room when the
        // other stops must run out too.
        co_return co_await (download::plan_download(**one, request, "u@h:22", "SHA256:k", "/journal", harness.control,
                                                    nullptr, budget, limits) &&
                            download::plan_download(**two, request, "u@h:22", "SHA256:k", "/journal", harness.control,
                                                    nullptr, budget, limits));
    }());
    // Together they reached the one budget, not one budget each: each ends with its text.
    const std::string spent = "程序为服务器数据预留的内存（2 MiB）已用尽，已停止：请等其他传输或列表完成后再试";
    EXPECT_EQ(text_of(first), spent);
    EXPECT_EQ(text_of(second), spent);
    EXPECT_EQ(budget->in_use(), 0u);
}

TEST_F(EndlessTree, AFolderTooDeepIsNotListed)
{
    start("tree a");
    // "/x" is level 0 and "/x/a/a/a" level 3, the first that is not listed. It keeps its kind,
    // since the folder itself can be made; its contents are what the message gives up.
    auto job = plan({.max_depth = 3});
    ASSERT_TRUE(job) << text_of(job);
    EXPECT_THAT(download_plan_lines(*job, "/"),
                ElementsAre("/x -> t/x Directory", "/x/a -> t/x/a Directory", "/x/a/a -> t/x/a/a Directory",
                            "/x/a/a/a -> t/x/a/a/a Directory ! 目录层级超过 3 层，其中的内容未下载"));
}

TEST_F(EndlessTree, APathTooLongIsNotListed)
{
    const std::string name(100, 'n');
    start("tree " + name);
    // At the third name the remote path is 305 bytes and the local one 307. Unlike a folder that
    // is too deep, this entry turns into Other.
    auto job = plan({.max_path_bytes = 250});
    ASSERT_TRUE(job) << text_of(job);
    // Remote /x/n…/n… is 204 bytes, local /t/x/n…/n… 206; one level more passes 250.
    EXPECT_THAT(download_plan_lines(*job, "/"),
                ElementsAre("/x -> t/x Directory", "/x/" + name + " -> t/x/" + name + " Directory",
                            "/x/" + name + "/" + name + " -> t/x/" + name + "/" + name + " Directory",
                            "/x/" + name + "/" + name + "/" + name + " -> t/x/" + name + "/" + name + "/" + name +
                                " Other ! 路径超过 250 字节，无法下载"));
}

TEST_F(EndlessTree, ACancelEndsThePlanningAtOnce)
{
    start("tree a b");
    // Outside the coroutines that write it by reference, and read after block_on has returned.
    std::chrono::steady_clock::time_point cancelled_at;
    auto job = block_on([&]() -> Task<SftpResult<DownloadJob>> {
        auto client = co_await connect();
        if (!client)
            co_return std::unexpected(std::move(client).error());
        // co_spawn is given the function and not a coroutine already called, so it keeps the
        // closure, and with it the captured references, for as long as the coroutine runs.
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [&]() -> Task<void> {
                co_await sleep_for(300ms);
                // Taken just before the cancel, so the latency covers the cancel itself, the end
                // of the planning and the release of the client.
                cancelled_at = std::chrono::steady_clock::now();
                harness.cancel();
            },
            asio::detached);
        DownloadRequest request;
        request.sources = {"/x"};
        request.target = "/t";
        co_return co_await download::plan_download(**client, request, "u@h:22", "SHA256:k", "/journal", harness.control,
                                                   nullptr, nullptr);
    }());
    const auto latency = std::chrono::steady_clock::now() - cancelled_at;
    ASSERT_FALSE(job);
    EXPECT_TRUE(is_cancelled(job.error())) << text_of(job); // not the rest of the tree
    // Recorded in the test report and not compared with a limit, so a slow machine does not fail
    // the test.
    RecordProperty("cancel_latency_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
}

} // namespace
} // namespace quorvex::sftp
