// The worker with the real job runner against sshd on loopback: a file
// uploaded to an exact target and downloaded back to one, compared with
// sha256sum, a stopped upload that ResumeTransfer finishes, one that
// ForgetStored takes away from ResumeTransfer while its resume record stays,
// an upload whose server fails one write in the middle, retried, modes
// carried both ways, a FIFO in an uploaded folder, and where an exact
// target puts a file or a folder in each direction. Against a fake server
// behind sshd: a reply for a request never sent ends the transfer at once,
// and a stop during a read the server never answers ends it at once.

#include "sftp/job_runner.h"

#include "sftp/batch.h"
#include "sftp/journal.h"
#include "sftp/paths.h"
#include "sftp/upload.h"

#include "sftp/worker.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"
#include "worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

class WorkerTransferTest : public testing::Test
{
protected:
    void SetUp() override { share_with_test_account(dir.path()); }

    fs::path shared_folder(const std::string& name)
    {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        share_with_test_account(folder);
        return folder;
    }

    // Answers every question until the job ends: conflicts go ahead, failed
    // entries are skipped. The questions asked.
    std::vector<event::Question> answer_to_the_end(WorkerHarness& harness)
    {
        std::vector<event::Question> asked;
        while (true) {
            auto next = harness.next_matching(
                [](const SftpEvent& e) {
                    return std::holds_alternative<event::Question>(e) ||
                           std::holds_alternative<event::TransferFinished>(e);
                },
                120s);
            if (!next) {
                ADD_FAILURE() << "the job did not end";
                return asked;
            }
            const auto* question = std::get_if<event::Question>(&*next);
            if (!question)
                return asked;
            asked.push_back(*question);
            const std::uint8_t choice = question->kind == question::kConflict ? question::kGoAhead : question::kSkip;
            harness.send(command::Answer{question->id, choice, false});
        }
    }

    TempDir dir{"qv-sftp-worker-transfer"};
};

TEST_F(WorkerTransferTest, AnExactUploadAndDownloadArriveWhole)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path local = dir / "a.bin";
    write_file(local, random_bytes(3 * 1024 * 1024 + 11));
    const fs::path up = shared_folder("up");
    harness.send(command::Upload{{.sources = {local}, .remote_directory = (up / "b.bin").string(), .exact_target = true}});
    harness.expect_finished();
    EXPECT_EQ(sha256_of(up / "b.bin"), sha256_of(local));

    const fs::path in = dir / "in";
    fs::create_directories(in);
    harness.send(command::Download{{.sources = {(up / "b.bin").string()}, .target = in / "c.bin", .exact_target = true}});
    harness.expect_finished();
    EXPECT_EQ(sha256_of(in / "c.bin"), sha256_of(local));
    EXPECT_TRUE(fs::is_empty(dir / "upload-resume") || !fs::exists(dir / "upload-resume"));
}

TEST_F(WorkerTransferTest, AStoppedUploadIsFinishedByResume)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path local = dir / "big.bin";
    write_file(local, random_bytes(128 * 1024 * 1024));
    const fs::path up = shared_folder("up");
    harness.send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    ASSERT_NO_FATAL_FAILURE(harness.stop_once_data_flows());
    EXPECT_FALSE(fs::exists(up / "big.bin"));

    harness.send(command::ResumeTransfer{});
    harness.expect_finished();
    EXPECT_EQ(sha256_of(up / "big.bin"), sha256_of(local));
    EXPECT_FALSE(fs::exists(up / "big.bin.filepart"));
}

TEST_F(WorkerTransferTest, AForgottenStoppedUploadNeverRunsAgainButKeepsItsRecord)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path local = dir / "big.bin";
    write_file(local, random_bytes(128 * 1024 * 1024));
    const fs::path up = shared_folder("up");
    harness.send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    ASSERT_NO_FATAL_FAILURE(harness.stop_once_data_flows());

    harness.send(command::ForgetStored{});
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    const std::size_t seen = harness.log().size();
    harness.send(command::ResumeTransfer{});
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    const auto after = std::vector<SftpEvent>(harness.log().begin() + static_cast<std::ptrdiff_t>(seen), harness.log().end());
    for (const SftpEvent& event : after) {
        if (const auto* progress = std::get_if<event::Progress>(&event)) {
            EXPECT_NE(progress->snapshot.state, TransferState::Running) << "the forgotten batch moved data";
        }
    }
    EXPECT_FALSE(fs::exists(up / "big.bin"));
    EXPECT_TRUE(fs::exists(up / "big.bin.filepart")) << "left for a later upload of the same file to resume";
    ASSERT_TRUE(fs::exists(dir / "upload-resume"));
    EXPECT_FALSE(fs::is_empty(dir / "upload-resume"));
}

TEST_F(WorkerTransferTest, AWriteTheServerFailsMidStreamFailsTheEntryWithItsTextAndARetryArrivesWhole)
{
    // Large enough that the retry continues below the hole even with the
    // widest margin a grown window records (32 MiB and a block).
    const std::uint64_t failing = 36 * 1024 * 1024;
    const fs::path log = dir / "sftp.log";
    // The failure is answered once eight later blocks were taken, so the
    // temporary ends with data above a hole.
    auto sshd = start_sshd(dir / "sshd", failing_one_write(dir.path(), logged_sftp_server(dir.path(), log), failing,
                                                           8 * kTransferBlockSize, "disk quota exceeded"));
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path local = dir / "data.bin";
    write_file(local, random_bytes(40 * 1024 * 1024 + 7, 11));
    const fs::path up = shared_folder("up");
    const fs::path target = up / "data.bin";
    const fs::path temporary = up / "data.bin.filepart";
    harness.send(command::Upload{{.sources = {local}, .remote_directory = target.string(), .exact_target = true}});
    auto failed = harness.next<event::Question>(120s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, question::kEntryFailed);
    EXPECT_THAT(failed->message, HasSubstr("disk quota exceeded"));
    EXPECT_FALSE(fs::exists(target));
    ASSERT_GT(fs::file_size(temporary), failing + kTransferBlockSize) << "no write above the failed one was taken";
    // Writes the server had taken before the failure's answer reached us are
    // still being logged: the first attempt ends where the log stops growing.
    std::size_t first_attempt = read_file(log).size();
    for (int quiet = 0; quiet < 3;) {
        std::this_thread::sleep_for(100ms);
        const std::size_t now = read_file(log).size();
        quiet = now == first_attempt ? quiet + 1 : 0;
        first_attempt = now;
    }
    // The margin the record allows: wider than the fixed one when the window grew past it.
    std::uint64_t margin = kUploadResumeMargin;
    for (const auto& file : fs::directory_iterator(dir / "upload-resume")) {
        if (file.path().extension() != ".json")
            continue; // a save the kill cut short
        auto record = journal::parse_record(read_file(file.path()));
        ASSERT_TRUE(record) << file.path();
        margin = upload::resume_margin(*record);
    }

    harness.send(command::Answer{failed->id, question::kRetry, false});
    harness.expect_finished();
    EXPECT_EQ(sha256_of(target), sha256_of(local));
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::is_empty(dir / "upload-resume") || !fs::exists(dir / "upload-resume"));
    // The retry continued below the hole and sent only the rest, with the margin.
    const auto retried = logged_ranges(read_file(log).substr(first_attempt), "write");
    ASSERT_FALSE(retried.empty());
    const std::uint64_t began =
        std::min_element(retried.begin(), retried.end(), [](const LoggedRange& a, const LoggedRange& b) {
            return a.offset < b.offset;
        })->offset;
    EXPECT_LE(began, failing);
    EXPECT_GT(began, 0u) << "the retry started afresh";
    std::uint64_t sent = 0;
    for (const LoggedRange& write : retried)
        sent += write.length;
    EXPECT_LE(sent, fs::file_size(local) - failing + margin + kTransferBlockSize); // rounded down to 32 KiB
}

std::uint32_t mode_bits(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(WorkerTransferTest, ModesCarryOverBothWaysAndAReplacedFileKeepsItsOwn)
{
    // Read before any other thread could create a file.
    const mode_t umask_bits = ::umask(0);
    ::umask(umask_bits);
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path local = dir / "modes";
    fs::create_directories(local);
    for (const char* name : {"private", "program", "replaced"})
        write_file(local / name, std::string("new ") + name);
    ::chmod((local / "private").c_str(), 0600);
    ::chmod((local / "program").c_str(), 0755);
    ::chmod((local / "replaced").c_str(), 0755);
    const fs::path remote = shared_folder("srv") / "modes";
    fs::create_directories(remote);
    share_with_test_account(remote);
    write_file(remote / "replaced", "old");
    ::chmod((remote / "replaced").c_str(), 0640);

    harness.send(command::Upload{{.sources = {local}, .remote_directory = (dir / "srv").string()}});
    const auto asked = answer_to_the_end(harness);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, question::kConflict);
    EXPECT_EQ(mode_bits(remote / "private"), 0600u);
    EXPECT_EQ(mode_bits(remote / "program"), 0755u);
    EXPECT_EQ(mode_bits(remote / "replaced"), 0640u);
    EXPECT_EQ(read_file(remote / "replaced"), "new replaced");

    const fs::path in = dir / "in";
    fs::create_directories(in);
    harness.send(command::Download{{.sources = {(remote / "private").string(), (remote / "program").string()},
                                    .target = in}});
    EXPECT_TRUE(answer_to_the_end(harness).empty());
    EXPECT_EQ(mode_bits(in / "private"), 0600u);
    EXPECT_EQ(mode_bits(in / "program"), 0755u & ~umask_bits);
}

// A node_modules-like tree: `levels` levels of two folders, `files` files in each leaf.
void make_tree(const fs::path& folder, int levels, int files)
{
    fs::create_directories(folder);
    if (levels == 0) {
        for (int i = 0; i < files; ++i)
            write_file(folder / ("module-file-" + std::to_string(i) + ".js"), std::to_string(i));
        return;
    }
    for (const char* side : {"node_modules-left", "node_modules-right"})
        make_tree(folder / (side + std::to_string(levels)), levels - 1, files);
}

// The results of the last job that the log's reports carried, folded.
TransferSnapshot last_job_results(const std::vector<SftpEvent>& log)
{
    TransferSnapshot whole;
    for (const SftpEvent& e : log) {
        if (const auto* report = std::get_if<event::Progress>(&e))
            fold_progress(whole, *report);
    }
    return whole;
}

TEST_F(WorkerTransferTest, ATreeOfThousandsOfFilesGoesUpAndComesBackWholeOnItsShareOfTheBudget)
{
    auto sshd = start_sshd(dir / "sshd");
    SftpWorker worker = make_worker(*sshd, dir.path(), make_transfer_jobs());
    auto budget = std::make_shared<MemoryBudget>(std::uint64_t{16} << 20);
    worker.environment.memory_budget = budget;
    WorkerHarness harness(std::move(worker));
    ASSERT_TRUE(harness.next<event::Connected>(60s));
    const fs::path tree = dir / "tree";
    make_tree(tree, 7, 16); // 2,048 files below 255 folders
    const fs::path up = shared_folder("up");

    // The whole budget held elsewhere: the plan is refused, and nothing is sent.
    MemoryShare elsewhere(budget);
    ASSERT_TRUE(elsewhere.grow(budget->limit()));
    harness.send(command::Upload{{.sources = {tree}, .remote_directory = up.string()}});
    auto refused = harness.next<event::Error>(60s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, memory_budget_spent_text(*budget));
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    EXPECT_FALSE(fs::exists(up / "tree"));
    elsewhere.release();

    harness.send(command::Upload{{.sources = {tree}, .remote_directory = up.string()}});
    ASSERT_TRUE(harness.next<event::TransferFinished>(120s));
    expect_same_files(tree, up / "tree");
    const fs::path in = shared_folder("in");
    harness.send(command::Download{{.sources = {(up / "tree").string()}, .target = in}});
    ASSERT_TRUE(harness.next<event::TransferFinished>(120s));
    EXPECT_EQ(count_events<event::Error>(harness.log()), 1u); // the refusal alone
    expect_same_files(tree, in / "tree");

    // Every entry's result came once, in the plan's order: each folder before what it holds.
    const TransferSnapshot results = last_job_results(harness.log());
    ASSERT_EQ(results.items.size(), 2048u + 255u);
    EXPECT_EQ(results.total_files, results.items.size());
    EXPECT_EQ(results.files_done, results.items.size());
    std::set<fs::path> seen{in};
    for (const TransferItem& item : results.items) {
        EXPECT_EQ(item.outcome, TransferOutcome::Done) << item.path;
        EXPECT_TRUE(seen.contains(fs::path(item.path).parent_path())) << item.path;
        seen.insert(item.path);
    }
    // The stored job keeps its plan's share until it is let go.
    EXPECT_GT(budget->in_use(), 0u);
    harness.send(command::ForgetStored{});
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    EXPECT_EQ(budget->in_use(), 0u);
}

TEST_F(WorkerTransferTest, AFifoInAnUploadedFolderFailsAloneAndTheRestArrives)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path local = dir / "tree";
    fs::create_directories(local / "sub");
    write_file(local / "a.bin", random_bytes(200'000, 31));
    ASSERT_EQ(::mkfifo((local / "pipe").c_str(), 0600), 0);
    write_file(local / "sub" / "z.bin", random_bytes(300'000, 32));
    const fs::path up = shared_folder("up");

    harness.send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    const auto asked = answer_to_the_end(harness);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, question::kEntryFailed);
    EXPECT_THAT(asked[0].message, HasSubstr("不支持上传设备、套接字或其他特殊文件"));
    EXPECT_FALSE(fs::exists(up / "tree" / "pipe"));
    EXPECT_FALSE(fs::exists(up / "tree" / "pipe.filepart"));
    EXPECT_EQ(sha256_of(up / "tree" / "a.bin"), sha256_of(local / "a.bin"));
    EXPECT_EQ(sha256_of(up / "tree" / "sub" / "z.bin"), sha256_of(local / "sub" / "z.bin"));
}

// Links on the server are never made here: each is skipped without a
// question and says where it pointed, a local item of its name stays as it
// was, and a batch whose only misses are links is done, not failed.
TEST_F(WorkerTransferTest, LinksInADownloadedFolderAreSkippedAndSaySoWithoutAQuestion)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path remote = shared_folder("tree");
    fs::create_directories(remote / "sub");
    share_with_test_account(remote / "sub");
    write_file(remote / "a.bin", random_bytes(100'000, 41));
    write_file(remote / "sub" / "b.bin", random_bytes(50'000, 42));
    fs::create_symlink("a.bin", remote / "to-a");
    fs::create_symlink("/etc/passwd", remote / "sub" / "away");
    fs::create_symlink("missing", remote / "dangling");
    fs::create_directory_symlink("sub", remote / "to-sub");
    const fs::path in = shared_folder("in");
    fs::create_directories(in / "tree");
    write_file(in / "tree" / "to-a", "mine"); // met by a link: left alone

    harness.send(command::Download{{.sources = {remote.string()}, .target = in}});
    const auto asked = answer_to_the_end(harness);
    EXPECT_TRUE(asked.empty()) << asked.front().message;
    EXPECT_EQ(count_events<event::Error>(harness.log()), 0u);

    EXPECT_EQ(sha256_of(in / "tree" / "a.bin"), sha256_of(remote / "a.bin"));
    EXPECT_EQ(sha256_of(in / "tree" / "sub" / "b.bin"), sha256_of(remote / "sub" / "b.bin"));
    EXPECT_EQ(read_file(in / "tree" / "to-a"), "mine");
    for (const char* link : {"sub/away", "dangling", "to-sub"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(in / "tree" / link))) << link;

    TransferSnapshot whole;
    for (const SftpEvent& e : harness.log())
        if (const auto* report = std::get_if<event::Progress>(&e))
            fold_progress(whole, *report);
    EXPECT_EQ(whole.state, TransferState::Finished);
    EXPECT_EQ(whole.files_failed, 0u);
    EXPECT_EQ(whole.files_skipped, 4u);
    std::map<std::string, std::string> notes; // local path -> message of each skipped entry
    for (const TransferItem& item : whole.items)
        if (item.outcome == TransferOutcome::Skipped)
            notes[item.path] = item.message.value_or("");
    EXPECT_EQ(notes, (std::map<std::string, std::string>{
                         {(in / "tree" / "dangling").string(), "已跳过符号链接：dangling → missing"},
                         {(in / "tree" / "sub" / "away").string(), "已跳过符号链接：away → /etc/passwd"},
                         {(in / "tree" / "to-a").string(), "已跳过符号链接：to-a → a.bin"},
                         {(in / "tree" / "to-sub").string(), "已跳过符号链接：to-sub → sub"},
                     }));
}

// A selected link is what it leads to, under the link's own name, as `sftp
// get` takes it: a file's bytes, or a folder whole (links inside it are
// skipped as in any folder). One that leads nowhere fails saying where it
// points.
TEST_F(WorkerTransferTest, ASelectedLinkBringsWhatItLeadsToAndADanglingOneFailsSayingWhy)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path remote = shared_folder("tree");
    fs::create_directories(remote / "sub");
    share_with_test_account(remote / "sub");
    write_file(remote / "a.bin", random_bytes(100'000, 43));
    write_file(remote / "sub" / "b.bin", random_bytes(50'000, 44));
    fs::create_symlink("/etc/passwd", remote / "sub" / "away");
    fs::create_symlink("a.bin", remote / "to-a");
    fs::create_directory_symlink("sub", remote / "to-sub");
    fs::create_symlink("missing", remote / "dangling");
    const fs::path in = shared_folder("in");

    harness.send(command::Download{{.sources = {(remote / "to-a").string(), (remote / "to-sub").string(),
                                                (remote / "dangling").string()},
                                    .target = in}});
    const auto asked = answer_to_the_end(harness);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, question::kEntryFailed);
    EXPECT_THAT(asked[0].message, HasSubstr("符号链接指向的项目不存在：missing"));

    EXPECT_EQ(fs::symlink_status(in / "to-a").type(), fs::file_type::regular);
    EXPECT_EQ(sha256_of(in / "to-a"), sha256_of(remote / "a.bin"));
    EXPECT_EQ(fs::symlink_status(in / "to-sub").type(), fs::file_type::directory);
    EXPECT_EQ(sha256_of(in / "to-sub" / "b.bin"), sha256_of(remote / "sub" / "b.bin"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(in / "to-sub" / "away")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(in / "dangling")));
    TransferSnapshot whole;
    for (const SftpEvent& e : harness.log())
        if (const auto* report = std::get_if<event::Progress>(&e))
            fold_progress(whole, *report);
    EXPECT_EQ(whole.files_failed, 1u);
    EXPECT_EQ(whole.files_skipped, 1u) << "the link inside";
}

// A file of the user's named like the temporary (with no record of ours) is
// never continued nor taken, either way: the transfer goes through the next
// numbered name, and stopped there, the next transfer of the same file
// asks about it and continues from its bytes.
TEST_F(WorkerTransferTest, TheUsersOwnFilepartStaysBothWaysAndOurOwnStoppedTemporaryStillResumes)
{
    const fs::path log = dir / "sftp.log";
    auto sshd = start_sshd(dir / "sshd", logged_sftp_server(dir.path(), log));
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));
    const fs::path up = shared_folder("up");
    const fs::path in = shared_folder("in");
    const std::string users = "the user's own, not a transfer's\n";

    const fs::path local = dir / "big.bin";
    write_file(local, random_bytes(128 * 1024 * 1024, 45));
    write_file(up / "big.bin.filepart", users);
    harness.send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    ASSERT_NO_FATAL_FAILURE(harness.stop_once_data_flows());
    EXPECT_TRUE(fs::exists(up / "big.bin~1.filepart"));
    std::size_t from = read_file(log).size();
    harness.send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    harness.send(command::Answer{harness.next_question(question::kUnfinished).id, question::kGoAhead, false});
    harness.expect_finished();
    EXPECT_EQ(sha256_of(up / "big.bin"), sha256_of(local));
    EXPECT_EQ(read_file(up / "big.bin.filepart"), users);
    EXPECT_FALSE(fs::exists(up / "big.bin~1.filepart"));
    auto sent = logged_ranges(read_file(log).substr(from), "write");
    ASSERT_FALSE(sent.empty());
    EXPECT_GT(sent.front().offset, 0u) << "continued from its own temporary";

    write_file(in / "big.bin.filepart", users);
    harness.send(command::Download{{.sources = {(up / "big.bin").string()}, .target = in}});
    ASSERT_NO_FATAL_FAILURE(harness.stop_once_data_flows());
    EXPECT_TRUE(fs::exists(in / "big.bin~1.filepart"));
    from = read_file(log).size();
    harness.send(command::Download{{.sources = {(up / "big.bin").string()}, .target = in}});
    harness.send(command::Answer{harness.next_question(question::kUnfinished).id, question::kGoAhead, false});
    harness.expect_finished();
    EXPECT_EQ(sha256_of(in / "big.bin"), sha256_of(local));
    EXPECT_EQ(read_file(in / "big.bin.filepart"), users);
    EXPECT_FALSE(fs::exists(in / "big.bin~1.filepart"));
    sent = logged_ranges(read_file(log).substr(from), "read");
    ASSERT_FALSE(sent.empty());
    EXPECT_GT(sent.front().offset, 0u) << "continued from its own temporary";
    EXPECT_TRUE(fs::is_empty(dir / "upload-resume"));
    EXPECT_TRUE(fs::is_empty(dir / "download-resume"));
}

// Where an exact target puts the source (as the console's transfers name
// theirs): inside an existing folder under the source's own name, else the
// target itself; a folder never replaces a file.
enum class Existing { Folder, File, Nothing };

struct ExactTarget {
    const char* name;
    bool folder; // the source is a folder (holding a.txt and sub/b.txt), else the file f.txt
    Existing target;
};

constexpr ExactTarget kExactTargets[] = {
    {"FileIntoAFolder", false, Existing::Folder},       {"FileOverAFile", false, Existing::File},
    {"FileToANewName", false, Existing::Nothing},        {"FolderIntoAFolder", true, Existing::Folder},
    {"FolderOverAFileFails", true, Existing::File},      {"FolderToANewName", true, Existing::Nothing},
};

// Makes the source (`folder` or not) at `at` and the target's existing item at `target`.
void prepare_exact(const ExactTarget& c, const fs::path& at, const fs::path& target)
{
    if (c.folder) {
        fs::create_directories(at / "sub");
        write_file(at / "a.txt", "a");
        write_file(at / "sub" / "b.txt", "b");
        share_with_test_account(at);
        share_with_test_account(at / "sub");
    } else {
        write_file(at, "f");
    }
    if (c.target == Existing::File)
        write_file(target, "old");
    if (c.target == Existing::Folder) {
        fs::create_directories(target);
        share_with_test_account(target);
    }
    if (c.target == Existing::Folder && c.folder) {
        // A folder of the source's name inside is reused, and what it holds stays.
        fs::create_directories(target / at.filename());
        write_file(target / at.filename() / "kept.txt", "kept");
        share_with_test_account(target / at.filename());
    }
}

void expect_exact(const ExactTarget& c, const fs::path& source, const fs::path& target,
                  const std::vector<event::Question>& asked)
{
    SCOPED_TRACE(c.name);
    if (c.target == Existing::File && c.folder) {
        EXPECT_EQ(read_file(target), "old");
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0].kind, question::kEntryFailed);
        return;
    }
    const fs::path placed = c.target == Existing::Folder ? target / source.filename() : target;
    if (c.folder) {
        EXPECT_EQ(read_file(placed / "a.txt"), "a");
        EXPECT_EQ(read_file(placed / "sub" / "b.txt"), "b");
    } else {
        EXPECT_EQ(read_file(placed), "f");
    }
    if (c.target == Existing::Folder && c.folder) {
        EXPECT_EQ(read_file(placed / "kept.txt"), "kept");
    }
    for (const auto& q : asked)
        EXPECT_EQ(q.kind, question::kConflict) << q.message; // only a replaced file asks
}

TEST_F(WorkerTransferTest, AnExactTargetTakesTheSourceInsideAFolderOrIsTheSourcesNewPlace)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));
    for (const ExactTarget& c : kExactTargets) {
        const fs::path remote = shared_folder(std::string("up-") + c.name);
        const fs::path local = dir / (std::string("local-") + c.name);
        fs::create_directories(local);
        const fs::path source = local / (c.folder ? "tree" : "f.txt");
        prepare_exact(c, source, remote / "dest");
        harness.send(command::Upload{
            {.sources = {source}, .remote_directory = (remote / "dest").string(), .exact_target = true}});
        expect_exact(c, source, remote / "dest", answer_to_the_end(harness));

        const fs::path served = shared_folder(std::string("down-") + c.name);
        const fs::path into = dir / (std::string("into-") + c.name);
        fs::create_directories(into);
        const fs::path remote_source = served / (c.folder ? "tree" : "f.txt");
        prepare_exact(c, remote_source, into / "dest");
        harness.send(command::Download{
            {.sources = {remote_source.string()}, .target = into / "dest", .exact_target = true}});
        expect_exact(c, remote_source, into / "dest", answer_to_the_end(harness));
    }
}

// Names whose temporary (name + ".filepart") would pass the 255 bytes a
// name may hold move both ways through a shorter temporary; a stopped one
// is found again and finished by resume, and nothing is left beside it.
TEST_F(WorkerTransferTest, NamesOfTheLongestLengthsMoveBothWaysAndResume)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));
    const fs::path up = shared_folder("up");
    const fs::path in = shared_folder("in");
    for (std::size_t length : {246u, 247u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".bin";
        const fs::path local = dir / name;
        write_file(local, random_bytes(3 * 1024 * 1024 + length));
        harness.send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
        harness.expect_finished();
        EXPECT_EQ(sha256_of(up / name), sha256_of(local));
        harness.send(command::Download{{.sources = {(up / name).string()}, .target = in}});
        harness.expect_finished();
        EXPECT_EQ(sha256_of(in / name), sha256_of(local));
    }
    EXPECT_EQ(files_below(up).size(), 3u) << testing::PrintToString(files_below(up));
    EXPECT_EQ(files_below(in).size(), 3u) << testing::PrintToString(files_below(in));

    const std::string name = std::string(251, 'b') + ".bin";
    const fs::path local = dir / name;
    write_file(local, random_bytes(128 * 1024 * 1024, 5));
    harness.send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    ASSERT_NO_FATAL_FAILURE(harness.stop_once_data_flows());
    EXPECT_TRUE(fs::exists(up / temporary_file_name(name)));
    harness.send(command::ResumeTransfer{});
    harness.expect_finished();
    EXPECT_EQ(sha256_of(up / name), sha256_of(local));

    harness.send(command::Download{{.sources = {(up / name).string()}, .target = in}});
    ASSERT_NO_FATAL_FAILURE(harness.stop_once_data_flows());
    EXPECT_TRUE(fs::exists(in / temporary_file_name(name)));
    harness.send(command::ResumeTransfer{});
    harness.expect_finished();
    EXPECT_EQ(sha256_of(in / name), sha256_of(local));
    EXPECT_EQ(files_below(up).size(), 4u) << testing::PrintToString(files_below(up));
    EXPECT_EQ(files_below(in).size(), 4u) << testing::PrintToString(files_below(in));
    EXPECT_TRUE(fs::is_empty(dir / "upload-resume"));
    EXPECT_TRUE(fs::is_empty(dir / "download-resume"));
}

TEST_F(WorkerTransferTest, AReplyForARequestNeverSentEndsTheTransferAtOnceWithoutReconnecting)
{
    auto sshd = start_sshd(dir / "sshd", fake_sftp_server(dir.path(), "wrong-id"));
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));
    const fs::path in = shared_folder("in");
    const auto started = std::chrono::steady_clock::now();
    harness.send(command::Download{{.sources = {"/wrong"}, .target = in / "wrong", .exact_target = true}});
    auto failed = harness.next<event::Error>(60s);
    ASSERT_TRUE(failed);
    const auto ended_in = std::chrono::steady_clock::now() - started;
    EXPECT_THAT(failed->message, testing::StartsWith("Protocol violation: a reply for request "));
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    EXPECT_EQ(count_events<event::Disconnected>(harness.log()), 0u) << "no reconnection after a violation";
    EXPECT_FALSE(fs::exists(in / "wrong"));
    EXPECT_LT(ended_in, 10s) << "not after the reply time limit";
    RecordProperty("ended_in_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ended_in).count()));
}

TEST_F(WorkerTransferTest, AStopDuringAReadTheServerNeverAnswersEndsTheTransferAtOnce)
{
    auto sshd = start_sshd(dir / "sshd", fake_sftp_server(dir.path(), "stall"));
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));
    const fs::path in = shared_folder("in");
    harness.send(command::Download{{.sources = {"/stall"}, .target = in / "stall", .exact_target = true}});
    ASSERT_TRUE(harness.next_matching(
        [](const SftpEvent& e) {
            const auto* shown = std::get_if<event::Progress>(&e);
            return shown && shown->snapshot.state == TransferState::Running;
        },
        60s));
    std::this_thread::sleep_for(500ms); // the reads are out, unanswered
    const auto stopped = std::chrono::steady_clock::now();
    harness.send(command::CancelTransfer{});
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    const auto latency = std::chrono::steady_clock::now() - stopped;
    EXPECT_LT(latency, 5s) << "not after the reply time limit";
    RecordProperty("cancel_latency_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
}

// Quitting with a transfer the server has stopped answering: the owner's
// shut-down (Shutdown, then the join) ends the worker within about two seconds.
TEST_F(WorkerTransferTest, AShutDownDuringAReadTheServerNeverAnswersEndsTheWorkerAtOnce)
{
    auto sshd = start_sshd(dir / "sshd", fake_sftp_server(dir.path(), "stall"));
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));
    const fs::path in = shared_folder("in");
    harness.send(command::Download{{.sources = {"/stall"}, .target = in / "stall", .exact_target = true}});
    ASSERT_TRUE(harness.next_matching(
        [](const SftpEvent& e) {
            const auto* shown = std::get_if<event::Progress>(&e);
            return shown && shown->snapshot.state == TransferState::Running;
        },
        60s));
    std::this_thread::sleep_for(500ms); // the reads are out, unanswered
    const auto stopped = std::chrono::steady_clock::now();
    harness.stop();
    const auto latency = std::chrono::steady_clock::now() - stopped;
    EXPECT_LT(latency, 2500ms);
    RecordProperty("shutdown_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
}

// The same when the link itself goes silent in the middle of an upload (a
// relay that stops passing bytes either way, the connection left open): the
// client's writes pile up unacknowledged, and the shut-down still ends soon.
TEST_F(WorkerTransferTest, AShutDownWhileTheLinkIsSilentEndsTheWorkerAtOnce)
{
    auto sshd = start_sshd(dir / "sshd");
    const fs::path freeze = dir / "freeze";
    testing_support::BackgroundProcess relay(
        {"python3", std::string(QUORVEX_SFTP_PEERS_DIR) + "/freeze_relay.py", std::to_string(sshd->port()), freeze.string()});
    const std::optional<std::string> port = relay.read_line(10s);
    ASSERT_TRUE(port);
    SftpWorkerFactory factory(trusting(*sshd, dir.path()), dir / "upload-resume", dir / "download-resume",
                              make_transfer_jobs());
    host::ConnectionProfile profile = test_account(*sshd);
    profile.port = static_cast<std::uint16_t>(std::stoi(*port));
    testing_support::write_file(dir / "known_hosts", "[127.0.0.1]:" + *port + " " +
                                                         testing_support::read_file(sshd->host_key().string() + ".pub"));
    WorkerHarness harness(factory.make(profile));
    ASSERT_TRUE(harness.next<event::Connected>(60s));
    const fs::path local = dir / "big.bin";
    write_file(local, random_bytes(64 * 1024 * 1024));
    const fs::path up = shared_folder("up");
    harness.send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    ASSERT_TRUE(harness.next_matching(
        [](const SftpEvent& e) {
            const auto* shown = std::get_if<event::Progress>(&e);
            return shown && shown->snapshot.state == TransferState::Running && shown->snapshot.bytes_done > 0;
        },
        60s));
    write_file(freeze, "");
    std::this_thread::sleep_for(1s); // the link is full and silent
    const auto stopped = std::chrono::steady_clock::now();
    // As an SFTP tab that closes: Disconnect, then Shutdown and the join.
    harness.send(command::Disconnect{});
    harness.stop();
    const auto latency = std::chrono::steady_clock::now() - stopped;
    EXPECT_LT(latency, 2500ms);
    RecordProperty("shutdown_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
}

} // namespace
} // namespace quorvex::sftp
