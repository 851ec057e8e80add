// Transfers whose program is killed with SIGKILL mid-way, then run again:
// the headless transfer driver (the real worker and job runner in a process
// of its own) against sshd on loopback with OpenSSH's sftp-server logging
// every request. A resumed file sends or reads only what was missing (plus
// the upload's safety margin) and arrives whole (sha256sum); a tree
// uploaded or downloaded over existing files and killed again and again
// never shows a target that is neither the old file nor the new one.

#include "killed_transfer_fixture.h"

#include "sftp/journal.h"
#include "sftp/upload.h"

#include "support/process.h"
#include "support/temp_dir.h"
#include "sftp_test_support.h"
#include "transfer_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing_support::BackgroundProcess;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

constexpr std::size_t kTreeFiles = 100;
constexpr int kKills = 20;

std::string tree_name(std::size_t i)
{
    return "f" + std::to_string(1000 + i);
}

class KilledTransfer : public KilledTransferFixture
{
protected:
    // Starts the driver and kills it once `temporary` holds half of `size`.
    void kill_half_way(const char* direction, const fs::path& source, const fs::path& target,
                       const fs::path& temporary, std::uint64_t size)
    {
        BackgroundProcess started = driver(direction, source, target);
        ASSERT_EQ(started.read_line(60s), "connected");
        EXPECT_TRUE(wait_for([&] { return size_or_zero(temporary) >= size / 2; }, 60s));
        kill(started);
    }

    // Runs the driver `kKills` times, each killed a random few entries (and
    // a random moment) into its run, checking the targets after each kill,
    // then once to the end.
    void kill_repeatedly(const std::function<BackgroundProcess()>& run, const std::function<void(int)>& check)
    {
        std::mt19937 random(19);
        for (int round = 1; round <= kKills; ++round) {
            BackgroundProcess started = run();
            ASSERT_EQ(started.read_line(60s), "connected") << "round " << round;
            const int entries = static_cast<int>(random() % 8);
            for (int i = 0; i < entries && started.read_line(30s); ++i) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
            kill(started);
            check(round);
        }
        BackgroundProcess last = run();
        ASSERT_EQ(last.wait(180s), 0);
    }
};

// On one session, and spread over several (whose writes are answered out
// of order across the sessions): the record's margin covers what any of
// them may have left unwritten below the acknowledged end.
TEST_F(KilledTransfer, AnUploadKilledHalfWaySendsOnlyTheRestAgainAndArrivesWhole)
{
    start_server();
    const std::size_t size = 48 * 1024 * 1024 + 5;
    const fs::path source = dir / "big.bin";
    write_file(source, random_bytes(size, 3));
    for (const bool lanes : {false, true}) {
        SCOPED_TRACE(lanes ? "several sessions" : "one session");
        if (lanes)
            ::setenv("QUORVEX_DRIVER_LANES", "1", 1);
        const std::string name = lanes ? "lanes.bin" : "big.bin";
        const fs::path target = shared_folder("up") / name;
        const fs::path temporary = dir / "up" / (name + ".filepart");

        const std::size_t first = log_size();
        ASSERT_NO_FATAL_FAILURE(kill_half_way("up", source, target, temporary, size));
        const std::uint64_t kept = size_or_zero(temporary);
        ASSERT_LT(kept, size) << "the upload ended before the kill";
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(holds_no_file(journals / "upload-resume"));
        if (lanes) {
            EXPECT_GT(logged_requests(read_file(log).substr(first), "open").size(), 1u)
                << "the temporary was opened by more than one session";
        }
        // The margin the record allows: wider than the fixed one when the window grew past it.
        std::uint64_t margin = kUploadResumeMargin;
        for (const auto& file : fs::directory_iterator(journals / "upload-resume")) {
            if (file.path().extension() != ".json")
                continue; // a save the kill cut short
            auto record = journal::parse_record(testing_support::read_file(file.path()));
            ASSERT_TRUE(record) << file.path();
            margin = upload::resume_margin(*record);
        }

        const std::size_t from = log_size();
        BackgroundProcess second = driver("up", source, target);
        ASSERT_EQ(second.wait(120s), 0);
        EXPECT_EQ(sha256_of(target), sha256_of(source));
        // The margin below the temporary's end, rounded down to 32 KiB.
        EXPECT_LE(bytes_requested("write", from), size - kept + margin + kTransferBlockSize);
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_TRUE(holds_no_file(journals / "upload-resume"));
    }
    ::unsetenv("QUORVEX_DRIVER_LANES");
}

TEST_F(KilledTransfer, ADownloadKilledHalfWayKeepsAPrefixAndReadsOnlyTheRest)
{
    start_server();
    const std::size_t size = 48 * 1024 * 1024 + 5;
    fs::create_directories(dir / "srv");
    const fs::path source = dir / "srv" / "big.bin";
    const std::string content = random_bytes(size, 4);
    write_file(source, content);
    fs::create_directories(dir / "down");
    const fs::path target = dir / "down" / "big.bin";
    const fs::path temporary = dir / "down" / "big.bin.filepart";

    ASSERT_NO_FATAL_FAILURE(kill_half_way("down", source, target, temporary, size));
    const std::string partial = read_file(temporary);
    ASSERT_LT(partial.size(), size) << "the download ended before the kill";
    EXPECT_TRUE(partial == std::string_view(content).substr(0, partial.size())) << "not a prefix of the source";
    EXPECT_FALSE(fs::exists(target));

    const std::size_t from = log_size();
    BackgroundProcess second = driver("down", source, target);
    ASSERT_EQ(second.wait(120s), 0);
    EXPECT_EQ(sha256_of(target), sha256_of(source));
    EXPECT_LE(bytes_requested("read", from), size - partial.size() + kUploadResumeMargin);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(holds_no_file(journals / "download-resume"));
}

// Old and new contents of the tree's files, of different sizes; every
// tenth new file is empty (published without a flush: nothing to tear).
struct TreeContents {
    std::vector<std::string> old_files;
    std::vector<std::string> new_files;
};

TreeContents tree_contents()
{
    TreeContents c;
    for (std::size_t i = 0; i < kTreeFiles; ++i) {
        c.old_files.push_back(random_bytes(9'000 + i * 700, static_cast<std::uint32_t>(i)));
        c.new_files.push_back(i % 10 == 3 ? std::string()
                                          : random_bytes(20'000 + i * 1'500, static_cast<std::uint32_t>(i + 1'000)));
    }
    return c;
}

void write_tree(const fs::path& folder, const std::vector<std::string>& files)
{
    fs::create_directories(folder);
    for (std::size_t i = 0; i < files.size(); ++i)
        write_file(folder / tree_name(i), files[i]);
}

// Every target is missing (only where `may_be_missing`), wholly old or wholly new.
void expect_old_or_new(const fs::path& folder, const TreeContents& c, bool may_be_missing, int round)
{
    for (std::size_t i = 0; i < kTreeFiles; ++i) {
        const fs::path target = folder / tree_name(i);
        if (!fs::exists(target)) {
            EXPECT_TRUE(may_be_missing) << target << " missing after kill " << round;
            continue;
        }
        const std::string now = read_file(target);
        EXPECT_TRUE(now == c.old_files[i] || now == c.new_files[i])
            << target << " is partial after kill " << round << " (" << now.size() << " bytes)";
    }
}

TEST_F(KilledTransfer, AnUploadOverExistingFilesKilledAgainAndAgainNeverLeavesAPartialTarget)
{
    // Without posix-rename a replaced target is first moved to a backup, so
    // it may be missing for a moment, never partial.
    start_server("-P posix-rename");
    const TreeContents c = tree_contents();
    write_tree(dir / "tree", c.new_files);
    const fs::path remote = shared_folder("up") / "tree";
    write_tree(remote, c.old_files);
    share_with_test_account(remote);

    kill_repeatedly([&] { return driver("up", dir / "tree", dir / "up"); },
                    [&](int round) { expect_old_or_new(remote, c, true, round); });
    for (std::size_t i = 0; i < kTreeFiles; ++i)
        EXPECT_TRUE(read_file(remote / tree_name(i)) == c.new_files[i]) << tree_name(i);
    EXPECT_TRUE(leftovers_in(remote).empty()) << testing::PrintToString(leftovers_in(remote));
    EXPECT_TRUE(records_in(journals / "upload-resume").empty())
        << testing::PrintToString(names_in(journals / "upload-resume"));
    EXPECT_TRUE(logged_requests(server_log(), "posix-rename").empty());
    EXPECT_FALSE(logged_requests(server_log(), "rename").empty());
}

TEST_F(KilledTransfer, ADownloadOverExistingFilesKilledAgainAndAgainNeverLeavesAPartialTarget)
{
    start_server();
    const TreeContents c = tree_contents();
    write_tree(dir / "srv" / "tree", c.new_files);
    const fs::path local = dir / "down" / "tree";
    write_tree(local, c.old_files);

    kill_repeatedly([&] { return driver("down", (dir / "srv" / "tree").string(), dir / "down"); },
                    [&](int round) { expect_old_or_new(local, c, false, round); });
    for (std::size_t i = 0; i < kTreeFiles; ++i)
        EXPECT_TRUE(read_file(local / tree_name(i)) == c.new_files[i]) << tree_name(i);
    EXPECT_TRUE(leftovers_in(local).empty()) << testing::PrintToString(leftovers_in(local));
    EXPECT_TRUE(records_in(journals / "download-resume").empty())
        << testing::PrintToString(names_in(journals / "download-resume"));
}

} // namespace
} // namespace quorvex::sftp
