// The worker loop's reconnection during a transfer, against sshd on loopback
// (reconnect delays shortened through WorkerTimings; the texts keep 1, 3, 10 s):
// with a stand-in job, and with the real job runner's uploads and downloads.

#include "sftp/worker.h"

#include "sftp/job_runner.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"
#include "worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Tests pass this to next_matching to wait for one point in a job's life. Events that are not
// Progress give a null pointer from get_if and so answer false.
bool is_state(const SftpEvent& e, TransferState state)
{
    const auto* p = std::get_if<event::Progress>(&e);
    return p && p->snapshot.state == state;
}

// Gathers the status text of the Reconnecting progress events in log order. A second report for
// the same wait would add a second entry, so comparing with ElementsAre also checks that each wait
// is announced once.
std::vector<std::string> reconnect_texts(const std::vector<SftpEvent>& log)
{
    std::vector<std::string> texts;
    for (const auto& e : log) {
        const auto* p = std::get_if<event::Progress>(&e);
        // A missing message becomes "?" instead of being skipped, so the comparison fails on the
        // text and the list keeps its length.
        if (p && p->snapshot.state == TransferState::Reconnecting)
            texts.push_back(p->snapshot.status_message.value_or("?"));
    }
    return texts;
}

// Gathers the message of each Disconnected event in log order. Both a session lost under a job and
// a refused reconnect attempt add an entry, which is how a test counts losses and failed attempts
// together.
std::vector<std::string> disconnect_texts(const std::vector<SftpEvent>& log)
{
    std::vector<std::string> texts;
    for (const auto& e : log)
        if (const auto* d = std::get_if<event::Disconnected>(&e))
            texts.push_back(d->message);
    return texts;
}

class WorkerReconnect : public testing::Test
{
protected:
    void SetUp() override { share_with_test_account(dir.path()); }
    // A polling transfer job (until the connection goes or the job is stopped).
    void start_polling_job(WorkerHarness& harness)
    {
        harness.send(command::Download{{.sources = {"/tmp"}, .target = dir.path()}});
        // The job has to be seen Running before the caller kills the session; otherwise the loss
        // could fall before the transfer began and test something else.
        ASSERT_TRUE(harness.next_matching([](const SftpEvent& e) { return is_state(e, TransferState::Running); }, 20s));
    }

    // A 24 MiB local file and a remote folder for it; the upload is paced so that a loss finds it half done.
    void prepare_upload()
    {
        // The numbered lines make every part of the file different, so a chunk repeated, dropped
        // or put at the wrong offset after a reconnect changes the content. The loop ends with the
        // first line that reaches 24 MiB, so the size is at least that and may be a few bytes
        // more.
        for (int i = 0; content.size() < 24 * 1024 * 1024; ++i)
            content += "block " + std::to_string(i) + "\n";
        write_file(local, content);
        fs::create_directory(target);
        share_with_test_account(target);
        // The worker gets this same shared object, so the pace has to be set before the harness is
        // built; both upload tests call prepare_upload first.
        transfers->pace = 30ms;
    }
    // Some data is there, not all of it.
    void wait_for_part_of_the_upload()
    {
        const fs::path remote = target / "data.txt";
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // The existence check must come first: this overload of file_size throws for a missing
        // file, and the upload may not have created it yet. Once 1 MiB is there the wait ends.
        while (std::chrono::steady_clock::now() < deadline &&
               (!fs::exists(remote) || fs::file_size(remote) < 1024 * 1024))
            std::this_thread::sleep_for(10ms);
        // If the whole file had already arrived, the loss that follows would interrupt nothing and
        // the test would prove nothing about continuing.
        ASSERT_LT(fs::file_size(remote), content.size());
    }

    // A worker on `first` that also trusts the host key of a second server,
    // made in dir/second (letting the same client key in) and stopped, to
    // be started on first's port once first is gone.
    SftpWorker worker_for_a_rekey(const testing_support::SshdFixture& first, std::shared_ptr<TransferJobs> jobs)
    {
        // The second server's keys exist before the first goes away.
        auto second = start_sshd(dir / "second");
        // The worker goes on using the first server's client key, so the second must accept it.
        // Login then succeeds there, and the changed host key is the one thing left to stop the
        // transfer.
        second->authorize(read_file(first.client_key().string() + ".pub"));
        second->stop();
        // Long enough for the first server to be gone before the first attempt;
        // three attempts cover the second one's start.
        WorkerTimings timings = quick_timings();
        // With no server up yet, an attempt is refused and uses up one of the three. The attempts
        // fall roughly 1.5, 3 and 4.5 seconds after the loss, so the replacement has to be
        // listening before the last of them.
        timings.reconnect_delays = {1500ms, 1500ms, 1500ms};
        SftpWorker worker = make_worker(first, dir.path(), std::move(jobs), timings);
        // Read back and extended, not replaced: the first connection still needs the entry for the
        // first server's key.
        std::string known = read_file(worker.environment.known_hosts_path);
        // The entry carries the first server's port because the second will listen there;
        // known_hosts writes a host on a non-default port as [host]:port. With both keys trusted
        // for one address, the reconnect passes the host key check, and what the test sees is the
        // transfer's own reaction to a different key.
        known += "[127.0.0.1]:" + std::to_string(first.port()) + " " + read_file(dir / "second" / "host_ed25519.pub");
        write_file(worker.environment.known_hosts_path, known);
        return worker;
    }

    // Must stay the first member: local and target are built from it, and members are initialised
    // in the order of declaration. It is also destroyed last, after everything that refers to the
    // folder.
    TempDir dir{"qv-sftp-reconnect"};
    // Shared with the worker, so a test can still set the pace through its own pointer.
    std::shared_ptr<TestTransfers> transfers = std::make_shared<TestTransfers>();
    std::string content;
    const fs::path local = dir / "data.txt";
    const fs::path target = dir / "up";
};

// Losses 1 to 3 each use up one delay and are followed by a new connection; loss 4 finds no delay
// left, and the job ends as Stopped. The reconnections in between succeed, so the test also shows
// that a success does not give the job a fresh set of attempts.
TEST_F(WorkerReconnect, FourLossesInOneJobWaitThreeTimesThenStop)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), transfers));
    ASSERT_TRUE(harness.next<event::Connected>());
    start_polling_job(harness);
    for (int loss = 1; loss <= 4; ++loss) {
        kill_sessions(*sshd);
        // The fourth loss brings no new connection, so waiting for Connected here would fail.
        if (loss == 4)
            break;
        // Each attempt reconnects to the same server and the batch goes on.
        ASSERT_TRUE(harness.next<event::Connected>()) << "attempt " << loss;
        // Connected alone is too early for the next kill: the loss has to hit a batch that is
        // running again.
        ASSERT_TRUE(harness.next_matching([](const SftpEvent& e) { return is_state(e, TransferState::Running); }, 20s));
    }
    ASSERT_TRUE(harness.next_matching([](const SftpEvent& e) { return is_state(e, TransferState::Stopped); }, 20s));
    ASSERT_TRUE(harness.next<event::TransferFinished>());
    // Listens for longer than the longest delay after the end, so that a fourth attempt, if one
    // were scheduled, would reach the log before the counts below are checked.
    harness.drain(std::chrono::duration_cast<std::chrono::milliseconds>(quick_timings().reconnect_delays[2]) + 300ms);
    EXPECT_THAT(reconnect_texts(harness.log()),
                ElementsAre("将在 1 秒后重连（1/3）", "将在 3 秒后重连（2/3）", "将在 10 秒后重连（3/3）"));
    EXPECT_THAT(disconnect_texts(harness.log()),
                ElementsAre("连接中断，传输进度已保留", "连接中断，传输进度已保留", "连接中断，传输进度已保留",
                            "连接中断，传输进度已保留"));
    EXPECT_EQ(count_events<event::Connecting>(harness.log()), 4u) << "the first connection and three attempts";
    // Running out of attempts is reported through Disconnected and the Stopped state, not as an
    // Error.
    EXPECT_EQ(count_events<event::Error>(harness.log()), 0u);
}

// The new key stops the transfer but not the connection: the worker reports the error, ends the
// job as Stopped and stays connected, so browsing goes on working.
TEST_F(WorkerReconnect, ReconnectingToAnotherHostKeyStopsTheTransfer)
{
    auto first = start_sshd(dir / "first");
    // Kept because the second server must take over exactly this port; the worker's profile and
    // the added known_hosts entry both refer to it.
    const std::uint16_t port = first->port();
    WorkerHarness harness(worker_for_a_rekey(*first, transfers));
    ASSERT_TRUE(harness.next<event::Connected>());
    start_polling_job(harness);
    const std::size_t connected_before = count_events<event::Connected>(harness.log());
    // Killing the sessions breaks the connection but leaves the server accepting new ones, as the
    // test above relies on. Stopping it as well frees the port and keeps the worker from
    // reconnecting to the old key.
    kill_sessions(*first);
    first->stop();
    auto rekeyed = testing_support::SshdFixture::start(dir / "second", {.port = port});
    ASSERT_TRUE(rekeyed) << rekeyed.error();

    auto error = harness.next<event::Error>(30s);
    ASSERT_TRUE(error) << testing::PrintToString(disconnect_texts(harness.log()));
    EXPECT_EQ(error->message, "服务器主机指纹已改变，已停止续传");
    ASSERT_TRUE(harness.next_matching([](const SftpEvent& e) { return is_state(e, TransferState::Stopped); }, 5s));
    ASSERT_TRUE(harness.next<event::TransferFinished>());
    EXPECT_EQ(count_events<event::Connected>(harness.log()), connected_before + 1)
        << "the explorer is connected to the new server all the same";
    // ... and can browse it.
    harness.send(command::Navigate{"/", 1});
    auto listed = harness.next<event::DirectoryListed>();
    ASSERT_TRUE(listed);
    // The event's arrival shows just that the worker replied; the result inside it tells whether
    // the listing succeeded.
    EXPECT_TRUE(listed->result);
}

TEST_F(WorkerReconnect, CancellingDuringTheCountdownStopsAtOnce)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerTimings slow = quick_timings();
    // Far longer than the 5 second limits below, so a worker that sat out the countdown before
    // looking at the cancel would fail the test.
    slow.reconnect_delays = {30s, 30s, 30s};
    WorkerHarness harness(make_worker(*sshd, dir.path(), transfers, slow));
    ASSERT_TRUE(harness.next<event::Connected>());
    start_polling_job(harness);
    kill_sessions(*sshd);
    ASSERT_TRUE(
        harness.next_matching([](const SftpEvent& e) { return is_state(e, TransferState::Reconnecting); }, 20s));
    const auto cancelled_at = std::chrono::steady_clock::now();
    harness.send(command::CancelTransfer{});
    ASSERT_TRUE(harness.next_matching([](const SftpEvent& e) { return is_state(e, TransferState::Stopped); }, 5s));
    ASSERT_TRUE(harness.next<event::TransferFinished>(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
    // The one Connecting event belongs to the first connection.
    EXPECT_EQ(count_events<event::Connecting>(harness.log()), 1u) << "no attempt after the stop";
    EXPECT_EQ(count_events<event::Error>(harness.log()), 0u);
}

// One TransferFinished covers the whole job, loss included: the wait for it passes over the
// Disconnected, Reconnecting and Connected events, which are then checked from the log.
TEST_F(WorkerReconnect, AnUploadContinuesAfterALostConnection)
{
    auto sshd = start_sshd(dir / "sshd");
    prepare_upload();

    WorkerHarness harness(make_worker(*sshd, dir.path(), transfers));
    ASSERT_TRUE(harness.next<event::Connected>());
    harness.send(command::Upload{{.sources = {local}, .remote_directory = target.string()}});
    ASSERT_TRUE(harness.next_matching([](const SftpEvent& e) { return is_state(e, TransferState::Running); }, 20s));
    // An ASSERT inside a helper leaves just the helper. This wrapper ends the test too, so the
    // session is not killed under an upload that is already complete.
    ASSERT_NO_FATAL_FAILURE(wait_for_part_of_the_upload());
    kill_sessions(*sshd);
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    EXPECT_THAT(disconnect_texts(harness.log()), ElementsAre("连接中断，传输进度已保留"));
    EXPECT_THAT(reconnect_texts(harness.log()), ElementsAre("将在 1 秒后重连（1/3）"));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 24 MiB strings on a mismatch.
    EXPECT_TRUE(read_file(target / "data.txt") == content);
}

// With the server gone, the loss and three refused attempts give four Disconnected events and a
// Stopped job. The second half starts the server again from the same folder and port, so the
// worker's known_hosts entry still fits, and resumes the stored job.
TEST_F(WorkerReconnect, ThreeRefusedAttemptsStopTheJobAndResumeContinuesIt)
{
    auto sshd = start_sshd(dir / "sshd");
    const std::uint16_t port = sshd->port();
    prepare_upload();
    // The first wait covers the server's going away; the others are short.
    WorkerTimings timings = quick_timings();
    timings.reconnect_delays = {1500ms, 200ms, 200ms};

    WorkerHarness harness(make_worker(*sshd, dir.path(), transfers, timings));
    ASSERT_TRUE(harness.next<event::Connected>());
    harness.send(command::Upload{{.sources = {local}, .remote_directory = target.string()}});
    ASSERT_NO_FATAL_FAILURE(wait_for_part_of_the_upload());
    kill_sessions(*sshd);
    sshd->stop();

    ASSERT_TRUE(harness.next_matching([](const SftpEvent& e) { return is_state(e, TransferState::Stopped); }, 30s));
    ASSERT_TRUE(harness.next<event::TransferFinished>());
    const auto texts = disconnect_texts(harness.log());
    ASSERT_EQ(texts.size(), 4u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "连接中断，传输进度已保留");
    // Entry 0 is the loss itself; entries 1 to 3 are the refused attempts.
    for (std::size_t i = 1; i < texts.size(); ++i)
        EXPECT_THAT(texts[i], testing::HasSubstr("无法建立 SSH 连接")) << "a refused connection counts as lost";
    EXPECT_THAT(reconnect_texts(harness.log()),
                ElementsAre("将在 1 秒后重连（1/3）", "将在 3 秒后重连（2/3）", "将在 10 秒后重连（3/3）"));
    EXPECT_EQ(count_events<event::Error>(harness.log()), 0u);

    // The stored job kept its place: ResumeTransfer connects and finishes it.
    auto again = testing_support::SshdFixture::start(dir / "sshd", {.port = port});
    ASSERT_TRUE(again) << again.error();
    const std::size_t connected_before = count_events<event::Connected>(harness.log());
    harness.send(command::ResumeTransfer{});
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    EXPECT_EQ(count_events<event::Connected>(harness.log()), connected_before + 1);
    // TransferFinished also follows a stop, as seen above, so it does not tell success from
    // failure. The last Progress state does; the earlier Stopped in the same log is overwritten by
    // what the resume reports.
    std::optional<TransferState> last;
    for (const auto& e : harness.log())
        if (const auto* p = std::get_if<event::Progress>(&e))
            last = p->snapshot.state;
    EXPECT_EQ(last, TransferState::Finished);
    EXPECT_TRUE(read_file(target / "data.txt") == content);
}

// Waits until `path` holds at least `size` bytes; false after 60 s.
bool grows_to(const fs::path& path, std::uintmax_t size)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::error_code error;
    // On failure this overload returns the largest possible value, so the size test alone would
    // take a file that does not exist yet for one that is big enough. Checking the error keeps the
    // loop waiting.
    while (fs::file_size(path, error) < size || error) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The 3 extra bytes leave a short last block for any power-of-two block size above 2, so the end
// of the file is tested as well.
constexpr std::size_t kLargeFile = 64 * 1024 * 1024 + 3;

class RealTransferReconnect : public WorkerReconnect, public testing::WithParamInterface<TransferDirection>
{
};

TEST_P(RealTransferReconnect, ContinuesAfterTheSessionsProcessIsKilledAndArrivesWhole)
{
    const bool upload = GetParam() == TransferDirection::Upload;
    auto sshd = start_sshd(dir / "sshd");
    const fs::path remote = dir / "srv";
    fs::create_directory(remote);
    share_with_test_account(remote);
    fs::create_directory(dir / "in");
    const fs::path source = upload ? dir / "big.bin" : remote / "big.bin";
    // With exact_target set, the path sent names the file itself and not the folder to put it in,
    // for the upload's remote_directory too.
    const fs::path target = upload ? remote / "big.bin" : dir / "in" / "big.bin";
    write_file(source, random_bytes(kLargeFile, 21));

    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>());
    if (upload)
        harness.send(command::Upload{{.sources = {source}, .remote_directory = target.string(), .exact_target = true}});
    else
        harness.send(command::Download{{.sources = {source.string()}, .target = target, .exact_target = true}});
    // A quarter of the file is in the temporary at this point, so the kill lands well inside the
    // transfer. Had the file already been completed, the temporary would be gone and the wait
    // would time out.
    ASSERT_TRUE(grows_to(target.string() + ".filepart", 16 * 1024 * 1024));
    kill_sessions(*sshd);
    ASSERT_TRUE(harness.next<event::TransferFinished>(120s));
    EXPECT_THAT(disconnect_texts(harness.log()), ElementsAre("连接中断，传输进度已保留"));
    EXPECT_THAT(reconnect_texts(harness.log()), ElementsAre("将在 1 秒后重连（1/3）"));
    EXPECT_EQ(count_events<event::Error>(harness.log()), 0u);
    EXPECT_EQ(sha256_of(target), sha256_of(source));
    EXPECT_FALSE(fs::exists(target.string() + ".filepart"));
    const fs::path journal = dir / (upload ? "upload-resume" : "download-resume");
    // A journal folder that was never made and one that has been emptied both mean that no resume
    // record is left.
    EXPECT_TRUE(!fs::exists(journal) || fs::is_empty(journal));
}


// How many files `folder` holds that are not temporaries.
std::size_t arrived_in(const fs::path& folder)
{
    std::size_t count = 0;
    std::error_code error;
    // The error_code form yields an empty range when the folder does not exist, so polling before
    // the batch has created its target counts 0 instead of throwing.
    for (const auto& item : fs::directory_iterator(folder, error))
        count += item.path().extension() != ".filepart" ? 1 : 0;
    return count;
}

// A folder of small files, whose next files are asked for (and, uploading,
// sent) ahead of their turn: the session's process killed part way, each
// file still arrives whole and nothing is left behind.
TEST_P(RealTransferReconnect, AFolderOfSmallFilesArrivesWholeAfterTheSessionsProcessIsKilled)
{
    const bool upload = GetParam() == TransferDirection::Upload;
    auto sshd = start_sshd(dir / "sshd");
    const fs::path remote = dir / "srv";
    fs::create_directory(remote);
    share_with_test_account(remote);
    fs::create_directory(dir / "in");
    const fs::path source = upload ? dir / "small" : remote / "small";
    const fs::path target = upload ? remote / "small" : dir / "in" / "small";
    constexpr std::size_t kFiles = 400;
    fs::create_directory(source);
    // Sizes run from 500 bytes for file 0 to 500 + 399 * 7 = 3293 for file 399. No two are equal,
    // so a file stored under another's name shows up in the hashes.
    for (std::size_t i = 0; i < kFiles; ++i)
        write_file(source / std::to_string(i), random_bytes(500 + i * 7, static_cast<std::uint32_t>(i + 1)));
    // For a download the source lies in the server's folder but was written after that folder was
    // shared, so it is handed over separately.
    if (!upload)
        give_to_test_account(source);

    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>());
    if (upload)
        harness.send(command::Upload{{.sources = {source}, .remote_directory = remote.string()}});
    else
        harness.send(command::Download{{.sources = {source.string()}, .target = dir / "in"}});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Waits for 100 of the 400 files. The short sleep matters because small files arrive quickly
    // and the batch must not end between two looks.
    while (arrived_in(target) < kFiles / 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_LT(arrived_in(target), kFiles) << "the batch ended before the kill";
    kill_sessions(*sshd);
    ASSERT_TRUE(harness.next<event::TransferFinished>(120s));
    EXPECT_THAT(disconnect_texts(harness.log()), ElementsAre("连接中断，传输进度已保留"));
    EXPECT_EQ(count_events<event::Error>(harness.log()), 0u);
    // A file already sent, or half sent, when the session died must not come back to the user as a
    // conflict to decide.
    EXPECT_EQ(count_events<event::Question>(harness.log()), 0u);
    for (std::size_t i = 0; i < kFiles; ++i)
        EXPECT_EQ(sha256_of(target / std::to_string(i)), sha256_of(source / std::to_string(i))) << i;
    EXPECT_EQ(arrived_in(target), kFiles);
    // arrived_in leaves temporaries out of its count, so leftovers need this pass of their own.
    for (const auto& item : fs::directory_iterator(target))
        EXPECT_NE(item.path().extension(), ".filepart") << item.path();
    const fs::path journal = dir / (upload ? "upload-resume" : "download-resume");
    EXPECT_TRUE(!fs::exists(journal) || fs::is_empty(journal));
}

INSTANTIATE_TEST_SUITE_P(BothWays, RealTransferReconnect,
                         testing::Values(TransferDirection::Upload, TransferDirection::Download),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // suffixes; they become the last part of the test's name.
                             return std::string(info.param == TransferDirection::Upload ? "Upload" : "Download");
                         });

// The real runner must notice the changed key before it touches the remote file: the partial data
// may not belong to this server, so it is neither continued, renamed nor removed, and the record
// stays.
TEST_F(WorkerReconnect, AnUploadReconnectedToAnotherHostKeyIsStoppedWithItsTemporaryUntouched)
{
    auto first = start_sshd(dir / "first");
    const std::uint16_t port = first->port();
    SftpWorker worker = worker_for_a_rekey(*first, make_transfer_jobs());
    const fs::path remote = dir / "srv";
    fs::create_directory(remote);
    share_with_test_account(remote);
    const fs::path source = dir / "big.bin";
    write_file(source, random_bytes(kLargeFile, 22));
    const fs::path temporary = remote / "big.bin.filepart";

    WorkerHarness harness(std::move(worker));
    ASSERT_TRUE(harness.next<event::Connected>());
    harness.send(command::Upload{
        {.sources = {source}, .remote_directory = (remote / "big.bin").string(), .exact_target = true}});
    ASSERT_TRUE(grows_to(temporary, 16 * 1024 * 1024));
    kill_sessions(*first);
    first->stop();
    // Nothing writes to the temporary any more.
    const std::string kept = sha256_of(temporary);
    const auto kept_time = fs::last_write_time(temporary);
    auto rekeyed = testing_support::SshdFixture::start(dir / "second", {.port = port});
    ASSERT_TRUE(rekeyed) << rekeyed.error();

    auto error = harness.next<event::Error>(30s);
    ASSERT_TRUE(error) << testing::PrintToString(disconnect_texts(harness.log()));
    EXPECT_EQ(error->message, "服务器主机指纹已改变，已停止续传");
    ASSERT_TRUE(harness.next<event::TransferFinished>(30s));
    EXPECT_EQ(sha256_of(temporary), kept);
    // The hash would miss a rewrite with the same bytes; the modification time shows that as well.
    EXPECT_EQ(fs::last_write_time(temporary), kept_time);
    EXPECT_FALSE(fs::exists(remote / "big.bin"));
    EXPECT_FALSE(fs::is_empty(dir / "upload-resume")) << "the record stays for a later resume";
}

} // namespace
} // namespace quorvex::sftp
