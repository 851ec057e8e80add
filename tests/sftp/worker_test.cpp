// The worker on its thread against sshd on loopback: connection state,
// the router's gate, navigation beside a transfer, losses, shutdown.

#include "sftp/worker.h"

#include "core/thread_name.h"
#include "support/temp_dir.h"
#include "ssh_fixtures.h"
#include "worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

class WorkerTest : public testing::Test
{
protected:
    void SetUp() override { share_with_test_account(dir.path()); }

    // A folder the scratch account may write in.
    fs::path shared_folder(const std::string& name)
    {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        share_with_test_account(folder);
        return folder;
    }

    // A worker that logs in with a password, which the connection asks for.
    SftpWorker password_worker(const testing_support::SshdFixture& sshd)
    {
        SftpWorker worker = make_worker(sshd, dir.path(), transfers);
        worker.profile.login = host::LoginMethod::Password;
        worker.profile.key_path.reset();
        return worker;
    }

    TempDir dir{"qv-sftp-worker"};
    std::shared_ptr<TestTransfers> transfers = std::make_shared<TestTransfers>();
};

TEST_F(WorkerTest, FirstConnectionFailsThenAnUploadConnects)
{
    // Keys and port first; sshd is not running when the worker starts.
    auto sshd = start_sshd(dir / "sshd");
    const std::uint16_t port = sshd->port();
    SftpWorker worker = make_worker(*sshd, dir.path(), transfers);
    sshd->stop();

    WorkerHarness harness(std::move(worker));
    ASSERT_TRUE(harness.next<event::Connecting>());
    auto refused = harness.next<event::Disconnected>();
    ASSERT_TRUE(refused);
    EXPECT_THAT(refused->message, HasSubstr("无法建立 SSH 连接")) << "the connection's own outermost text";

    auto again = testing_support::SshdFixture::start(dir / "sshd", {.port = port});
    ASSERT_TRUE(again) << again.error();
    const fs::path local = dir / "hello.txt";
    write_file(local, "hello over sftp");
    const fs::path target = shared_folder("up");
    harness.send(command::Upload{{.sources = {local}, .remote_directory = target.string()}});
    ASSERT_TRUE(harness.next<event::Connecting>());
    auto connected = harness.next<event::Connected>();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->home, "/tmp");
    ASSERT_TRUE(harness.next<event::TransferFinished>());
    EXPECT_EQ(read_file(target / "hello.txt"), "hello over sftp");
    auto last_progress = harness.log();
    TransferState final_state = TransferState::Waiting;
    for (const auto& e : last_progress)
        if (const auto* p = std::get_if<event::Progress>(&e))
            final_state = p->snapshot.state;
    EXPECT_EQ(final_state, TransferState::Finished);
}

TEST_F(WorkerTest, NavigationIsAnsweredDuringAnUploadAndASecondBatchIsRefused)
{
    auto sshd = start_sshd(dir / "sshd");
    const fs::path big = dir / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
    }
    fs::resize_file(big, 1ull << 30); // sparse: reads as zeros
    const fs::path target = shared_folder("up");
    transfers->pace = 20ms;

    WorkerHarness harness(make_worker(*sshd, dir.path(), transfers));
    ASSERT_TRUE(harness.next<event::Connected>());
    harness.send(command::Upload{{.sources = {big}, .remote_directory = target.string()}});
    ASSERT_TRUE(harness.next_matching(
        [](const SftpEvent& e) {
            const auto* p = std::get_if<event::Progress>(&e);
            return p && p->snapshot.state == TransferState::Running;
        },
        20s));

    harness.send(command::Upload{{.sources = {big}, .remote_directory = target.string()}});
    auto refused = harness.next<event::Error>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "已有传输批次正在处理");

    const auto asked = std::chrono::steady_clock::now();
    harness.send(command::Navigate{dir.path().string(), 7});
    auto listed = harness.next<event::DirectoryListed>(5s);
    ASSERT_TRUE(listed);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(listed->request, 7u);
    ASSERT_TRUE(listed->result) << listed->result.error().message;
    EXPECT_EQ(listed->result->path, dir.path().string());

    harness.send(command::CancelTransfer{});
    auto stopped = harness.next_matching(
        [](const SftpEvent& e) {
            const auto* p = std::get_if<event::Progress>(&e);
            return p && p->snapshot.state == TransferState::Stopped;
        },
        10s);
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(harness.next<event::TransferFinished>());
    EXPECT_LT(fs::file_size(target / "big.bin"), 1ull << 30);
    EXPECT_EQ(count_events<event::TransferFinished>(harness.log()), 1u);

    // The gate is open again, and a stop meant for the last job does not stop this one.
    transfers->pace = 0ms;
    const fs::path small = dir / "small.txt";
    write_file(small, "small");
    harness.send(command::Upload{{.sources = {small}, .remote_directory = target.string()}});
    ASSERT_TRUE(harness.next<event::TransferFinished>());
    EXPECT_EQ(read_file(target / "small.txt"), "small");
}

TEST_F(WorkerTest, DisconnectThenNavigationsFindNoSession)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), transfers));
    ASSERT_TRUE(harness.next<event::Connected>());
    harness.send(command::Disconnect{});
    auto disconnected = harness.next<event::Disconnected>();
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->message, "SFTP 已断开");
    harness.send(command::Navigate{"/", 3});
    harness.send(command::Operation{operation::CreateDirectory{"/tmp/x"}, 4});
    auto listed = harness.next<event::DirectoryListed>();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->request, 3u);
    ASSERT_FALSE(listed->result);
    EXPECT_EQ(listed->result.error().message, "SFTP 未连接，请重新连接");
    auto operated = harness.next<event::OperationFinished>();
    ASSERT_TRUE(operated);
    EXPECT_EQ(operated->number, 4u);
    ASSERT_FALSE(operated->result);
    EXPECT_EQ(operated->result.error().message, "SFTP 未连接，请重新连接");
}

struct LossCase {
    const char* name;
    // The latency probe's keepalive meets the loss before the navigation.
    bool probe_first;
};

class LostIdleSession : public WorkerTest, public testing::WithParamInterface<LossCase>
{
};

// An idle connection whose server was killed is mostly found lost only by
// the next thing sent on it: the navigation, or the latency probe's
// keepalive, which the loop's watch on the session then reports. The probe
// is kept out of the navigation's way in one case and made to meet the
// loss first in the other, rather than left to race it; either way the
// loss is reported once and the session leaves the slot.
TEST_P(LostIdleSession, IsReportedOnceWhileANavigationFails)
{
    const LossCase c = GetParam();
    auto sshd = start_sshd(dir / "sshd");
    WorkerTimings timings = quick_timings();
    if (c.probe_first) {
        timings.latency_poll = 5ms;
        timings.latency_interval = 20ms;
    } else {
        timings.latency_poll = std::chrono::hours(1); // never sends
    }
    WorkerHarness harness(make_worker(*sshd, dir.path(), transfers, timings));
    ASSERT_TRUE(harness.next<event::Connected>());
    kill_sessions(*sshd);
    if (c.probe_first) {
        ASSERT_TRUE(harness.next<event::Disconnected>(10s)) << "the probe did not meet the loss";
    }
    harness.send(command::Navigate{"/", 1});
    auto listed = harness.next<event::DirectoryListed>();
    ASSERT_TRUE(listed);
    ASSERT_FALSE(listed->result);
    const std::string& text = listed->result.error().message;
    if (c.probe_first) {
        EXPECT_EQ(text, "SFTP 未连接，请重新连接");
    } else {
        // Whichever meets the loss first: the navigation's own request, or
        // the connection itself when the killed server left our bytes
        // unread (its reset then ends the session at once).
        EXPECT_THAT(text, testing::AnyOf(HasSubstr("无法读取目录："), testing::Eq("SFTP 未连接，请重新连接")));
    }
    harness.send(command::Navigate{"/", 2});
    auto second = harness.next<event::DirectoryListed>();
    ASSERT_TRUE(second);
    ASSERT_FALSE(second->result);
    EXPECT_EQ(second->result.error().message, "SFTP 未连接，请重新连接");
    harness.drain(300ms); // a second report would come at once
    std::vector<std::string> notices;
    for (const auto& e : harness.log())
        if (const auto* d = std::get_if<event::Disconnected>(&e))
            notices.push_back(d->message);
    EXPECT_THAT(notices, testing::ElementsAre("SFTP 连接中断，请重新连接"));
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, LostIdleSession,
                         testing::Values(LossCase{"WithoutTheProbe", false},
                                         LossCase{"TheProbeMeetsItFirst", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, FailedPlanningWithoutAStoredJobReportsOneFailedItem)
{
    auto sshd = start_sshd(dir / "sshd");
    transfers->planning_failure = "请选择要上传的文件或目录";
    WorkerHarness harness(make_worker(*sshd, dir.path(), transfers));
    ASSERT_TRUE(harness.next<event::Connected>());
    const std::pair<SftpCommand, TransferDirection> jobs[] = {
        {command::Upload{{.remote_directory = "/tmp"}}, TransferDirection::Upload},
        {command::Download{{.sources = {"/tmp"}, .target = dir.path()}}, TransferDirection::Download},
    };
    for (const auto& [job, direction] : jobs) {
        harness.send(job);
        auto error = harness.next<event::Error>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "请选择要上传的文件或目录");
        auto progress = harness.next<event::Progress>();
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->snapshot.state, TransferState::Stopped);
        EXPECT_EQ(progress->snapshot.direction, direction);
        ASSERT_EQ(progress->snapshot.items.size(), 1u);
        EXPECT_EQ(progress->snapshot.items[0].path, "");
        EXPECT_EQ(progress->snapshot.items[0].message, "请选择要上传的文件或目录");
        EXPECT_EQ(progress->snapshot.items[0].outcome, TransferOutcome::Failed);
        EXPECT_TRUE(harness.next<event::TransferFinished>());
    }
}

TEST_F(WorkerTest, MeasuresLatencyOfANewSession)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), transfers));
    ASSERT_TRUE(harness.next<event::Connected>());
    // The first probe is due within a poll. On a loaded machine a probe can
    // go unanswered within its timeout ("no reply"); the next one follows
    // after the interval and must measure again.
    auto measured = harness.next_matching(
        [](const SftpEvent& e) {
            const auto* latency = std::get_if<event::Latency>(&e);
            return latency && latency->round_trip;
        },
        40s);
    ASSERT_TRUE(measured);
    EXPECT_LT(*std::get<event::Latency>(*measured).round_trip, 5s);
}

TEST_F(WorkerTest, PasswordPromptIsAnsweredThroughTheCommandChannel)
{
    auto sshd = testing_support::SshdFixture::start(dir / "sshd", {.extra_lines = {"PasswordAuthentication yes"}});
    ASSERT_TRUE(sshd) << sshd.error();
    SftpWorker worker = password_worker(**sshd);
    WorkerHarness harness(std::move(worker));
    auto prompt = harness.next<event::Prompt>();
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(std::holds_alternative<ssh::Prompts>(prompt->request.question));
    ssh::Responses responses;
    responses.texts.emplace_back(ssh::testing::kTestPassword);
    harness.send(command::PromptAnswer{std::move(responses), prompt->request.id});
    EXPECT_TRUE(harness.next<event::Connected>());
}

TEST_F(WorkerTest, ShutdownWhileAQuestionWaitsEndsTheThread)
{
    auto sshd = testing_support::SshdFixture::start(dir / "sshd", {.extra_lines = {"PasswordAuthentication yes"}});
    ASSERT_TRUE(sshd) << sshd.error();
    SftpWorker worker = password_worker(**sshd);
    {
        WorkerHarness harness(std::move(worker));
        ASSERT_TRUE(harness.next<event::Prompt>());
        EXPECT_EQ(count_threads_named("quorvex-sftp"), 1u);
        const auto start = std::chrono::steady_clock::now();
        harness.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_EQ(count_events<event::Connected>(harness.log()), 0u);
    }
    EXPECT_EQ(count_threads_named("quorvex-sftp"), 0u);
}

TEST_F(WorkerTest, AWorkerWhoseOwnerStoppedListeningEndsAtItsNextEvent)
{
    auto sshd = start_sshd(dir / "sshd");
    transfers->planning_failure = "请选择要上传的文件或目录"; // an event the loop must send
    auto [events, receiver] = make_channel<SftpEvent>();
    SftpWorkerHandle handle = SftpWorkerHandle::start(make_worker(*sshd, dir.path(), transfers), std::move(events));
    ASSERT_TRUE(receiver.recv_until(std::chrono::steady_clock::now() + 20s)) << "Connecting";
    receiver = Receiver<SftpEvent>();
    EXPECT_TRUE(handle.send(command::Upload{{.remote_directory = "/tmp"}}));
    // The thread ends by itself, before the handle asks it to.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (count_threads_named("quorvex-sftp") != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(count_threads_named("quorvex-sftp"), 0u);
    EXPECT_FALSE(handle.send(command::Navigate{"/", 1})) << "nobody takes commands any more";
}

} // namespace
} // namespace quorvex::sftp
