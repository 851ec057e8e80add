// The worker with the real job runner against servers that stop answering
// and links that go silent (the reply time limit shortened through
// WorkerTimings): a server that stalls in every session gets one new
// session, then the transfer stops saying so, its resume record kept for a
// later ResumeTransfer or a new worker's run; a link that goes silent is a lost connection; a
// server that answers slowly but keeps answering is not cut.

#include "sftp/batch.h"
#include "sftp/job_runner.h"
#include "sftp/worker.h"

#include "support/process.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"
#include "worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Long beside a loopback round trip even on a busy machine: the keepalive
// has three quarters of it to come back.
constexpr auto kReplyLimit = 3s;
constexpr std::size_t kFileSize = 8 * 1024 * 1024 + 5;
constexpr std::uint64_t kStallAfter = 2 * 1024 * 1024;
constexpr const char* kStalledText = "服务器已停止响应，传输进度已保留";
constexpr const char* kLostText = "连接中断，传输进度已保留";

WorkerTimings stall_timings()
{
    WorkerTimings timings = quick_timings();
    timings.client.reply_timeout = kReplyLimit;
    return timings;
}

std::vector<std::string> disconnect_texts(const std::vector<SftpEvent>& log)
{
    std::vector<std::string> texts;
    for (const auto& e : log)
        if (const auto* d = std::get_if<event::Disconnected>(&e))
            texts.push_back(d->message);
    return texts;
}

std::vector<std::string> reconnect_texts(const std::vector<SftpEvent>& log)
{
    std::vector<std::string> texts;
    for (const auto& e : log) {
        const auto* p = std::get_if<event::Progress>(&e);
        if (p && p->snapshot.state == TransferState::Reconnecting)
            texts.push_back(p->snapshot.status_message.value_or("?"));
    }
    return texts;
}

std::optional<TransferState> last_state(const std::vector<SftpEvent>& log)
{
    std::optional<TransferState> last;
    for (const auto& e : log)
        if (const auto* p = std::get_if<event::Progress>(&e))
            last = p->snapshot.state;
    return last;
}

// The offsets of the "READ n" / "WRITE n" lines of the relay's log, from line `from` on.
std::vector<std::uint64_t> first_offsets(const fs::path& log, std::size_t from)
{
    std::istringstream lines(fs::exists(log) ? read_file(log) : std::string());
    std::vector<std::uint64_t> offsets;
    std::string kind;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; lines >> kind >> offset;) {
        if (kind != "READ" && kind != "WRITE")
            continue;
        if (i++ >= from)
            offsets.push_back(offset);
    }
    return offsets;
}

class WorkerStall : public testing::Test
{
protected:
    void SetUp() override
    {
        share_with_test_account(dir.path());
        remote = dir / "srv";
        fs::create_directory(remote);
        share_with_test_account(remote);
        fs::create_directory(dir / "in");
    }

    void start_transfer(WorkerHarness& harness, bool upload, const fs::path& source, const fs::path& target)
    {
        if (upload)
            harness.send(
                command::Upload{{.sources = {source}, .remote_directory = target.string(), .exact_target = true}});
        else
            harness.send(command::Download{{.sources = {source.string()}, .target = target, .exact_target = true}});
    }

    TempDir dir;
    fs::path remote;
};

// Answers each question of a resumed transfer with "go ahead" until it ends;
// a resume asks only about the unfinished file or the target in its way.
void finish_resumed(WorkerHarness& harness)
{
    while (auto next = harness.next_matching(
               [](const SftpEvent& e) {
                   return std::holds_alternative<event::Question>(e) ||
                          std::holds_alternative<event::TransferFinished>(e);
               },
               60s)) {
        const auto* asked = std::get_if<event::Question>(&*next);
        if (!asked)
            break;
        EXPECT_TRUE(asked->kind == question::kUnfinished || asked->kind == question::kConflict) << asked->message;
        harness.send(command::Answer{asked->id, question::kGoAhead, false});
    }
}

struct StallCase {
    const char* name;
    TransferDirection direction;
    std::size_t file_size;
    std::uint64_t stall_after; // bytes of file data per session
    // An upload continues a margin below what its temporary holds, which
    // grows with the transfer window up to 32 MiB and a block.
    std::uint64_t resumes_at_least;
    bool in_new_worker; // continued after a restart, else with ResumeTransfer
};

void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << c.name;
}

class StalledServer : public WorkerStall, public testing::WithParamInterface<StallCase>
{
};

TEST_P(StalledServer, StopsAfterOneMoreSessionSayingSoAndResumeFinishesTheFile)
{
    const StallCase& c = GetParam();
    const bool upload = c.direction == TransferDirection::Upload;
    const fs::path stall_switch = dir / "stall";
    const fs::path relay_log = dir / "relay.log";
    write_file(stall_switch, "");
    write_file(relay_log, "");
    fs::permissions(relay_log, fs::perms::all);
    auto sshd = start_sshd(dir / "sshd", stalling_after(dir.path(), "/usr/lib/openssh/sftp-server", c.stall_after,
                                                        stall_switch, relay_log));
    const fs::path source = upload ? dir / "big.bin" : remote / "big.bin";
    const fs::path target = upload ? remote / "big.bin" : dir / "in" / "big.bin";
    write_file(source, random_bytes(c.file_size, 7));

    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs(), stall_timings()));
    ASSERT_TRUE(harness.next<event::Connected>());
    const auto started = std::chrono::steady_clock::now();
    start_transfer(harness, upload, source, target);
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    const auto ended_in = std::chrono::steady_clock::now() - started;

    EXPECT_THAT(disconnect_texts(harness.log()), ElementsAre(kStalledText, kStalledText));
    EXPECT_THAT(reconnect_texts(harness.log()), ElementsAre("将在 1 秒后重连（1/3）"));
    EXPECT_EQ(count_events<event::Connected>(harness.log()), 2u) << "one new session, no more";
    EXPECT_EQ(count_events<event::Error>(harness.log()), 0u);
    EXPECT_EQ(last_state(harness.log()), TransferState::Stopped);
    // Two silences of the limit, one short wait, and the data moved.
    EXPECT_LT(ended_in, 4 * kReplyLimit + 10s);
    RecordProperty("ended_in_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ended_in).count()));
    const fs::path journal = dir / (upload ? "upload-resume" : "download-resume");
    ASSERT_TRUE(fs::exists(journal) && !fs::is_empty(journal)) << "the resume record is kept";
    EXPECT_FALSE(fs::exists(target));

    // The server answers again: the stopped transfer continues from its
    // record, in the same worker or, after a restart, in a new one whose
    // user chooses to continue what was left.
    const std::size_t sessions_before = first_offsets(relay_log, 0).size();
    fs::remove(stall_switch);
    std::optional<WorkerHarness> again;
    if (c.in_new_worker) {
        harness.stop();
        again.emplace(make_worker(*sshd, dir.path(), make_transfer_jobs(), stall_timings()));
        ASSERT_TRUE(again->next<event::Connected>());
        start_transfer(*again, upload, source, target);
    } else {
        harness.send(command::ResumeTransfer{});
    }
    WorkerHarness& resumed = again ? *again : harness;
    finish_resumed(resumed);
    EXPECT_EQ(last_state(resumed.log()), TransferState::Finished);
    EXPECT_EQ(sha256_of(target), sha256_of(source));
    EXPECT_TRUE(fs::is_empty(journal));
    const auto resumed_at = first_offsets(relay_log, sessions_before);
    ASSERT_FALSE(resumed_at.empty());
    for (std::uint64_t offset : resumed_at)
        EXPECT_GE(offset, c.resumes_at_least) << "continued, not started again: " << read_file(relay_log);
}

constexpr std::size_t kMiB = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    BothWays, StalledServer,
    testing::Values(StallCase{"Upload", TransferDirection::Upload, 80 * kMiB + 5, 40 * kMiB, 4 * kMiB, false},
                    StallCase{"Download", TransferDirection::Download, 8 * kMiB + 5, 2 * kMiB, kMiB, false},
                    StallCase{"DownloadContinuedAfterARestart", TransferDirection::Download, 8 * kMiB + 5, 2 * kMiB,
                              kMiB, true}),
    [](const auto& info) { return std::string(info.param.name); });


long long milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

struct StopCase {
    const char* name;
    TransferDirection direction;
    std::size_t file_size;
    std::uint64_t stall_after;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopOnAStalledServer : public WorkerStall, public testing::WithParamInterface<StopCase>
{
};

// A stop waits for the replies of what was sent, and a download lets its
// reads in flight go at once; a server gone silent answers neither. Past
// the grace the session is ended, under the batch or behind it: the
// transfer is Stopped long before the reply limit would have found the
// stall, its record is kept, and a resume opens a fresh session at once
// instead of waiting out the stall on the old one.
TEST_P(StopOnAStalledServer, EndsTheSessionAfterTheGraceAndAResumeGoesOnAtOnce)
{
    const StopCase& c = GetParam();
    const bool upload = c.direction == TransferDirection::Upload;
    const fs::path stall_switch = dir / "stall";
    const fs::path relay_log = dir / "relay.log";
    write_file(stall_switch, "");
    write_file(relay_log, "");
    fs::permissions(relay_log, fs::perms::all);
    auto sshd = start_sshd(dir / "sshd", stalling_after(dir.path(), "/usr/lib/openssh/sftp-server", c.stall_after,
                                                        stall_switch, relay_log));
    const fs::path source = upload ? dir / "big.bin" : remote / "big.bin";
    const fs::path target = upload ? remote / "big.bin" : dir / "in" / "big.bin";
    write_file(source, random_bytes(c.file_size, 5));
    WorkerTimings timings = quick_timings();
    constexpr auto kLimit = 120s; // the stall is never found by the limit here
    timings.client.reply_timeout = kLimit;
    timings.shutdown_grace = 500ms;

    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs(), timings));
    ASSERT_TRUE(harness.next<event::Connected>());
    start_transfer(harness, upload, source, target);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (read_file(relay_log).find("STALLED") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server never stalled";
        (void)harness.next<event::Latency>(50ms); // lets the events in while it waits
    }
    const auto stopped_at = std::chrono::steady_clock::now();
    harness.send(command::CancelTransfer{});
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    const auto stopped_in = std::chrono::steady_clock::now() - stopped_at;
    EXPECT_LT(stopped_in, kLimit / 4) << "far below the reply limit";
    RecordProperty("stopped_in_ms", static_cast<int>(milliseconds(stopped_in)));
    EXPECT_EQ(last_state(harness.log()), TransferState::Stopped);
    EXPECT_THAT(disconnect_texts(harness.log()), ElementsAre(kStalledText)) << "the explorer needs a new session";
    EXPECT_EQ(count_events<event::Error>(harness.log()), 0u);
    const fs::path journal = dir / (upload ? "upload-resume" : "download-resume");
    ASSERT_TRUE(fs::exists(journal) && !fs::is_empty(journal)) << "the resume record is kept";

    fs::remove(stall_switch);
    const auto resumed_at = std::chrono::steady_clock::now();
    harness.send(command::ResumeTransfer{});
    finish_resumed(harness);
    const auto resumed_in = std::chrono::steady_clock::now() - resumed_at;
    std::cerr << "stopped in " << milliseconds(stopped_in) << " ms, resumed and finished in "
              << milliseconds(resumed_in) << " ms\n";
    RecordProperty("resumed_in_ms", static_cast<int>(milliseconds(resumed_in)));
    EXPECT_LT(resumed_in, kLimit / 4) << "the resume waited for the stalled session";
    EXPECT_EQ(count_events<event::Connected>(harness.log()), 2u) << "a fresh session for the resume";
    EXPECT_THAT(disconnect_texts(harness.log()), ElementsAre(kStalledText)) << "no stall found on the resume";
    EXPECT_EQ(last_state(harness.log()), TransferState::Finished);
    EXPECT_EQ(sha256_of(target), sha256_of(source));
    EXPECT_TRUE(fs::is_empty(journal));
}

INSTANTIATE_TEST_SUITE_P(BothWays, StopOnAStalledServer,
                         testing::Values(StopCase{"Upload", TransferDirection::Upload, 80 * kMiB + 5, 40 * kMiB},
                                         StopCase{"Download", TransferDirection::Download, 8 * kMiB + 5, 2 * kMiB}),
                         [](const auto& info) { return std::string(info.param.name); });

class StopOnAnAnsweringServer : public WorkerStall, public testing::WithParamInterface<StopCase>
{
};

// A server that answers what it still owes after the stop, even slowly,
// keeps its session: the stop ends no connection and the resume goes on
// over the same one.
TEST_P(StopOnAnAnsweringServer, KeepsTheSessionForTheResume)
{
    const StopCase& c = GetParam();
    const bool upload = c.direction == TransferDirection::Upload;
    // Each answer to a read comes 50 ms after the one before: a download
    // is still under way when the stop comes, and what it owes trickles in.
    auto sshd = start_sshd(dir / "sshd", slow_reads(dir.path(), "/usr/lib/openssh/sftp-server", 0.05));
    const fs::path source = upload ? dir / "big.bin" : remote / "big.bin";
    const fs::path target = upload ? remote / "big.bin" : dir / "in" / "big.bin";
    write_file(source, random_bytes(c.file_size, 6));
    WorkerTimings timings = quick_timings();
    timings.shutdown_grace = 500ms;

    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs(), timings));
    ASSERT_TRUE(harness.next<event::Connected>());
    start_transfer(harness, upload, source, target);
    harness.stop_once_data_flows();
    ASSERT_EQ(last_state(harness.log()), TransferState::Stopped) << "the transfer ended before the stop";
    EXPECT_TRUE(disconnect_texts(harness.log()).empty()) << testing::PrintToString(disconnect_texts(harness.log()));

    harness.send(command::ResumeTransfer{});
    finish_resumed(harness);
    EXPECT_EQ(count_events<event::Connected>(harness.log()), 1u) << "the session was kept";
    EXPECT_TRUE(disconnect_texts(harness.log()).empty());
    EXPECT_EQ(last_state(harness.log()), TransferState::Finished);
    EXPECT_EQ(sha256_of(target), sha256_of(source));
}

INSTANTIATE_TEST_SUITE_P(BothWays, StopOnAnAnsweringServer,
                         testing::Values(StopCase{"Upload", TransferDirection::Upload, 256 * kMiB, 0},
                                         StopCase{"Download", TransferDirection::Download, 2 * kMiB, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The real job runner, with every upload it plans spread over extra
// sessions of the connection as on a long link.
class LanedTransfers final : public TransferJobs
{
public:
    asio::awaitable<SftpResult<void>> run_transfer_job(SftpCommand command, std::unique_ptr<StoredTransfer>& stored,
                                                       TransferControl& control, std::shared_ptr<SftpClient> client,
                                                       const SftpWorker& worker, TransferDirection direction) override
    {
        auto ran = co_await m_jobs->run_transfer_job(std::move(command), stored, control, std::move(client), worker,
                                                     direction);
        if (UploadJob* job = stored ? stored_upload(*stored) : nullptr) {
            job->lanes_from_size = 1u << 20;
            job->lanes_from_round_trip = {}; // loopback stands in for a long link
        }
        co_return ran;
    }

private:
    std::shared_ptr<TransferJobs> m_jobs = make_transfer_jobs();
};

// The SFTP sessions the server runs for its connections: one server
// process each.
std::size_t server_sessions(const testing_support::SshdFixture& sshd)
{
    std::size_t n = 0;
    for (int pid : testing_support::descendant_processes(sshd.pid())) {
        const std::string command_line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        n += command_line.starts_with("/usr/lib/openssh/sftp-server");
    }
    return n;
}

// Waits, taking the worker's events meanwhile, until the server runs at
// most `at_most` sessions; false after the deadline.
bool sessions_come_down_to(const testing_support::SshdFixture& sshd, WorkerHarness& harness, std::size_t at_most,
                           std::chrono::steady_clock::duration limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (server_sessions(sshd) > at_most) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        (void)harness.drain(20ms);
    }
    return true;
}

// An upload that spread its writes over extra sessions ends every one of
// them at a stop, at once: the grace is for the worker's own session, which
// the stop may keep, and no extra one is left holding a channel (and the
// server a process) behind the stopped transfer, whichever session stalled.
// The resume opens what it needs afresh.
TEST_F(WorkerStall, AStopEndsEveryExtraSessionOfAnUploadAtOnce)
{
    const fs::path stall_switch = dir / "stall";
    const fs::path relay_log = dir / "relay.log";
    write_file(stall_switch, "");
    write_file(relay_log, "");
    fs::permissions(relay_log, fs::perms::all);
    auto sshd = start_sshd(dir / "sshd", stalling_after(dir.path(), "/usr/lib/openssh/sftp-server", 4 * kMiB,
                                                        stall_switch, relay_log));
    const fs::path source = dir / "big.bin";
    const fs::path target = remote / "big.bin";
    write_file(source, random_bytes(96 * kMiB + 5, 8));
    WorkerTimings timings = quick_timings();
    constexpr auto kGrace = 4s;
    timings.client.reply_timeout = 120s;
    timings.shutdown_grace = kGrace;

    WorkerHarness harness(make_worker(*sshd, dir.path(), std::make_shared<LanedTransfers>(), timings));
    ASSERT_TRUE(harness.next<event::Connected>());
    start_transfer(harness, true, source, target);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (read_file(relay_log).find("STALLED") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server never stalled";
        (void)harness.next<event::Latency>(50ms);
    }
    const std::size_t sessions_at_stall = server_sessions(*sshd);
    EXPECT_GT(sessions_at_stall, 1u) << "the upload took no extra session";
    const auto stopped_at = std::chrono::steady_clock::now();
    harness.send(command::CancelTransfer{});
    EXPECT_TRUE(sessions_come_down_to(*sshd, harness, 1, kGrace / 2))
        << server_sessions(*sshd) << " of " << sessions_at_stall << " sessions are left";
    const auto lanes_ended_in = std::chrono::steady_clock::now() - stopped_at;
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    EXPECT_EQ(last_state(harness.log()), TransferState::Stopped);
    // The worker keeps its own session only when it answered the stop.
    const std::size_t kept = disconnect_texts(harness.log()).empty() ? 1 : 0;
    EXPECT_TRUE(sessions_come_down_to(*sshd, harness, kept, 10s)) << server_sessions(*sshd) << " sessions are left";
    std::cerr << sessions_at_stall << " sessions at the stall, the extra ones ended in " << milliseconds(lanes_ended_in)
              << " ms, " << kept << " kept\n";
    RecordProperty("lanes_ended_in_ms", static_cast<int>(milliseconds(lanes_ended_in)));

    fs::remove(stall_switch);
    harness.send(command::ResumeTransfer{});
    finish_resumed(harness);
    EXPECT_EQ(last_state(harness.log()), TransferState::Finished);
    EXPECT_EQ(sha256_of(target), sha256_of(source));
}

TEST_F(WorkerStall, ALinkThatGoesSilentIsALostConnectionAndTheTransferGoesOnOverANewOne)
{
    auto sshd = start_sshd(dir / "sshd");
    testing_support::BackgroundProcess relay(quiet_link(sshd->port(), kStallAfter));
    const auto port = relay.read_line(10s);
    ASSERT_TRUE(port) << "the relay did not start";
    SftpWorker worker = make_worker(*sshd, dir.path(), make_transfer_jobs(), stall_timings());
    worker.profile.port = static_cast<std::uint16_t>(std::stoi(*port));
    {
        std::ofstream known_hosts(worker.environment.known_hosts_path, std::ios::app);
        known_hosts << "[127.0.0.1]:" << *port << " " << read_file(sshd->host_key().string() + ".pub");
    }
    const fs::path source = remote / "big.bin";
    const fs::path target = dir / "in" / "big.bin";
    write_file(source, random_bytes(kFileSize, 9));

    WorkerHarness harness(std::move(worker));
    ASSERT_TRUE(harness.next<event::Connected>());
    start_transfer(harness, false, source, target);
    ASSERT_EQ(relay.read_line(60s), "silent");
    const auto silent_at = std::chrono::steady_clock::now();
    auto lost = harness.next<event::Disconnected>(60s);
    ASSERT_TRUE(lost);
    const auto noticed_in = std::chrono::steady_clock::now() - silent_at;
    EXPECT_EQ(lost->message, kLostText);
    EXPECT_LT(noticed_in, kReplyLimit + 5s);
    RecordProperty("noticed_in_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(noticed_in).count()));
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    EXPECT_THAT(disconnect_texts(harness.log()), ElementsAre(kLostText));
    EXPECT_EQ(last_state(harness.log()), TransferState::Finished);
    EXPECT_EQ(sha256_of(target), sha256_of(source));
}

TEST_F(WorkerStall, AServerThatAnswersEachReadLateButKeepsAnsweringIsNotCut)
{
    // Each answer comes about half the limit after the one before, so every
    // read behind the first waits longer than the limit.
    constexpr auto kLimit = 1500ms;
    auto sshd = start_sshd(dir / "sshd", slow_reads(dir.path(), "/usr/lib/openssh/sftp-server", 0.8));
    WorkerTimings timings = quick_timings();
    timings.client.reply_timeout = kLimit;
    const fs::path source = remote / "slow.bin";
    const fs::path target = dir / "in" / "slow.bin";
    write_file(source, random_bytes(1024 * 1024 + 3, 11));

    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs(), timings));
    ASSERT_TRUE(harness.next<event::Connected>());
    start_transfer(harness, false, source, target);
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    EXPECT_TRUE(disconnect_texts(harness.log()).empty()) << testing::PrintToString(disconnect_texts(harness.log()));
    EXPECT_EQ(last_state(harness.log()), TransferState::Finished);
    EXPECT_EQ(sha256_of(target), sha256_of(source));
}

} // namespace
} // namespace quorvex::sftp
