// What a server sends, at sizes no real one does, against a scripted SFTP
// server behind sshd on loopback: long names whose owner and group are
// 125 kB each, and a refusal of 200 kB for every file of a folder. What the
// program keeps of them stays small (owners, groups and messages cut with
// "…", a bounded number of failure lines and a count of the rest), a
// console summary fits its frame, and listings take their bytes from the
// program's memory budget: past it the newest listing fails with a clear
// text while the one that holds its share is left as it is.
#include "cli/backend_exec.h"
#include "cli/backend_transfer.h"
#include "cli/protocol.h"
#include "cli/reply.h"
#include "sftp/job_runner.h"
#include "sftp/worker.h"
#include "ssh/ssh_fixtures.h"
#include "support/temp_dir.h"

#include "sftp/transfer_test_support.h"
#include "sftp/worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

using namespace sftp::peers;
using namespace std::chrono_literals;
using testing::EndsWith;
using testing::HasSubstr;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Collects what a ByteWriter is given.
class StringWriter final : public protocol::ByteWriter
{
public:
    Result<void> write_all(std::span<const std::byte> bytes) override
    {
        text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
    }
    std::string text;
};

class HostileData : public testing::Test
{
protected:
    void SetUp() override
    {
        ssh::testing::ensure_test_user();
        share_with_test_account(dir.path());
    }

    void serve(std::string_view arguments) { sshd = start_sshd(dir / "sshd", fake_sftp_server(dir.path(), arguments)); }

    ssh::SshEnvironment environment() const
    {
        ssh::SshEnvironment env = trusting(*sshd, dir.path());
        env.memory_budget = budget;
        return env;
    }

    sftp::SftpWorker worker() const
    {
        sftp::SftpWorker made = make_worker(*sshd, dir.path(), sftp::make_transfer_jobs());
        made.environment.memory_budget = budget;
        return made;
    }

    // Downloads the server's root through the CLI back end, as
    // `quorvex-cli download host:/ DIR` does.
    std::expected<protocol::TransferSummary, CliError> download_whole_server()
    {
        auto factory = std::make_shared<const sftp::SftpWorkerFactory>(
            environment(), dir / "upload-resume", dir / "download-resume", sftp::make_transfer_jobs());
        SshCliBackend cli(environment(), std::move(factory), dir / "data");
        const CliHostEntry entry{{}, nullptr, std::make_shared<const host::ConnectionProfile>(test_account(*sshd))};
        const fs::path in = dir / "in";
        fs::create_directories(in);
        share_with_test_account(in);
        auto quiet = [](const protocol::TransferCounters&) -> Result<void> { return {}; };
        return cli.download(entry, "/", in / "all", quiet, [] { return true; });
    }

    TempDir dir{"qv-hostile-data"};
    std::unique_ptr<testing_support::SshdFixture> sshd;
    std::shared_ptr<MemoryBudget> budget = std::make_shared<MemoryBudget>();
};

TEST_F(HostileData, FatOwnersAndGroupsAreCutAndTheListingIsChargedWhileItIsKept)
{
    serve("fat-owner 40");
    WorkerHarness harness(worker());
    ASSERT_TRUE(harness.next<sftp::event::Connected>(60s));
    harness.send(sftp::command::Navigate{"/", 1});
    auto listed = harness.next<sftp::event::DirectoryListed>(60s);
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->result) << listed->result.error().message;
    ASSERT_EQ(listed->result->entries.size(), 40u);
    for (const sftp::ListingEntry& entry : listed->result->entries) {
        ASSERT_TRUE(entry.owner && entry.group);
        EXPECT_LE(entry.owner->size(), sftp::kMaxOwnerBytes);
        EXPECT_THAT(*entry.owner, EndsWith("é…")) << "cut between characters";
        EXPECT_EQ(entry.group, entry.owner);
    }
    // 40 entries of 250 kB from the server, a few hundred bytes each here.
    ASSERT_TRUE(listed->memory);
    EXPECT_GT(listed->memory->bytes(), 40u * sftp::kMaxOwnerBytes);
    EXPECT_LT(listed->memory->bytes(), 40u * 1024);
    EXPECT_EQ(budget->in_use(), listed->memory->bytes());

    // Whoever keeps the share keeps the bytes counted (the SFTP tab's pane
    // keeps it with the entries it shows).
    std::shared_ptr<const MemoryShare> kept = listed->memory;
    listed.reset();
    harness.forget_returned();
    EXPECT_EQ(budget->in_use(), kept->bytes());
    kept.reset();
    EXPECT_EQ(budget->in_use(), 0u);
}

TEST_F(HostileData, PastTheBudgetTheNewestListingFailsAndTheKeptOneStays)
{
    serve("refusals 4000");
    budget = std::make_shared<MemoryBudget>(std::uint64_t{1} << 20);
    WorkerHarness harness(worker());
    ASSERT_TRUE(harness.next<sftp::event::Connected>(60s));
    harness.send(sftp::command::Navigate{"/", 1});
    auto first = harness.next<sftp::event::DirectoryListed>(60s);
    ASSERT_TRUE(first && first->result) << (first ? first->result.error().message : "no answer");
    ASSERT_EQ(first->result->entries.size(), 4000u);
    const std::uint64_t held = budget->in_use();
    ASSERT_GT(held, budget->limit() / 2) << "the second listing cannot fit beside it";

    harness.send(sftp::command::Navigate{"/", 2});
    auto second = harness.next<sftp::event::DirectoryListed>(60s);
    ASSERT_TRUE(second);
    ASSERT_FALSE(second->result);
    EXPECT_EQ(second->result.error().message, "无法读取目录：" + memory_budget_spent_text(*budget));
    EXPECT_EQ(budget->in_use(), held) << "the failed listing gave back what it took";
    EXPECT_EQ(first->result->entries.size(), 4000u);

    first.reset();
    second.reset();
    harness.forget_returned();
    EXPECT_EQ(budget->in_use(), 0u);
    harness.send(sftp::command::Navigate{"/", 3});
    auto third = harness.next<sftp::event::DirectoryListed>(60s);
    ASSERT_TRUE(third && third->result) << (third ? third->result.error().message : "no answer");
}

TEST_F(HostileData, HugeRefusalsGiveBoundedFailureLinesACountAndASummaryThatFitsAFrame)
{
    const std::size_t files = backend::kMaxListedFailures + 20;
    serve("refusals " + std::to_string(files));
    auto summary = download_whole_server();
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->failed, files);
    ASSERT_EQ(summary->failures.size(), backend::kMaxListedFailures + 1);
    for (std::size_t i = 0; i < backend::kMaxListedFailures; ++i) {
        const std::string& line = summary->failures[i];
        EXPECT_LE(line.size(), backend::kMaxFailureLineBytes);
        EXPECT_THAT(line, testing::StartsWith("/f")) << "the line names the file";
        EXPECT_THAT(line, HasSubstr("：无法下载：Failure: 拒拒"));
        EXPECT_THAT(line, EndsWith("…"));
    }
    EXPECT_EQ(summary->failures.back(), "另有 20 个失败的项目未列出");
    EXPECT_EQ(budget->in_use(), 0u) << "nothing of the transfer is held after it";

    StringWriter wire;
    ASSERT_TRUE(protocol::write_reply(wire, protocol::Reply{protocol::Reply::TransferDone{std::move(*summary)}}));
    EXPECT_LT(wire.text.size(), protocol::kMaxFramePayload / 4) << "the summary arrives, with room to spare";
}

TEST_F(HostileData, ADownloadWhoseListingDoesNotFitTheBudgetSaysSoInItsSummary)
{
    serve("refusals 10000");
    budget = std::make_shared<MemoryBudget>(std::uint64_t{1} << 20);
    auto summary = download_whole_server();
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->failed, 1u);
    EXPECT_THAT(summary->failures, testing::ElementsAre("/：无法下载：" + memory_budget_spent_text(*budget)));
    EXPECT_EQ(budget->in_use(), 0u);
}

} // namespace
} // namespace quorvex::cli
