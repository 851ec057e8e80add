/*
 * Drives an SftpWorker in tests with simple transfer jobs and records the events it sends.
 * run_transfer_job turns an upload or download command into a TestJob and leaves it in the
 * caller's slot; data moves only later, when transfer_batch is awaited with a client.
 * WorkerHarness starts the worker and keeps the receiving end of its event channel. What it
 * receives goes into one log, which next_matching walks with a read position while drain only
 * appends.
 */
#include "worker_test_support.h"

#include "core/runtime.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/paths.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace quorvex::sftp::peers {

namespace {

using namespace std::chrono_literals;

// A job for one file. An upload continues from the size the remote file already has; a download
// moves no data and just keeps the session busy until something fails.
class TestJob final : public StoredTransfer
{
public:
    TestJob(TransferDirection direction, std::filesystem::path local, std::string remote, std::string host_key,
            std::chrono::milliseconds pace)
        : m_local(std::move(local)), m_remote(std::move(remote)), m_host_key(std::move(host_key)), m_pace(pace)
    {
        m_progress.direction = direction;
        m_progress.total_files = 1;
        std::error_code ec;
        if (direction == TransferDirection::Upload)
            m_progress.total_bytes = std::filesystem::file_size(m_local, ec);
    }

    TransferDirection direction() const override { return m_progress.direction; }
    const std::string& host_key() const override { return m_host_key; }
    bool is_complete() const override { return m_complete; }
    void set_state(TransferState state, TransferControl& control) override
    {
        // A text given through set_status_message survives only a change to Reconnecting, so it
        // can be shown during the wait; the next other state clears it.
        if (state != TransferState::Reconnecting)
            m_progress.status_message.reset();
        // The event carries a copy, so later changes to bytes_done or files_done reach listeners
        // only with the next set_state.
        m_progress.state = state;
        (void)control.events.send(event::Progress{m_progress}); // nobody may listen any more
    }
    void set_status_message(std::string message) override { m_progress.status_message = std::move(message); }

    asio::awaitable<SftpResult<void>> transfer_batch(std::shared_ptr<SftpClient> client,
                                                     TransferControl& control) override
    {
        set_state(TransferState::Running, control);
        if (m_progress.direction == TransferDirection::Download)
            co_return co_await poll(*client, control);
        co_return co_await upload(*client, control);
    }

private:
    // Has no successful end: it leaves only when the stat or its cancellable wrapper gives an
    // error, so a download's is_complete stays false.
    asio::awaitable<SftpResult<void>> poll(SftpClient& client, TransferControl& control)
    {
        for (;;) {
            auto asked = co_await cancellable(control, client.stat("."));
            if (!asked)
                co_return std::unexpected(std::move(asked).error());
            co_await sleep_for(20ms);
        }
    }

    asio::awaitable<SftpResult<void>> upload(SftpClient& client, TransferControl& control)
    {
        constexpr std::uint32_t kBlock = 32768;
        constexpr std::size_t kWindow = 16;
        auto existing = co_await cancellable(control, client.lstat(m_remote));
        if (!existing)
            co_return std::unexpected(std::move(existing).error());
        // With 65536 bytes already remote, reading and writing both start at 65536; with no remote
        // file they start at 0. If the remote file is already full length, the first read gives
        // nothing and the job goes straight to the close.
        std::uint64_t offset = *existing ? (*existing)->size : 0;
        auto handle = co_await cancellable(control, client.open_write(m_remote, !*existing));
        if (!handle)
            co_return std::unexpected(std::move(handle).error());
        std::ifstream in(m_local, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::deque<PendingReply> in_flight;
        // One buffer serves all blocks, so this relies on submit_write being done with the bytes
        // when it returns.
        std::string block(kBlock, '\0');
        for (;;) {
            while (in_flight.size() < kWindow && in) {
                in.read(block.data(), kBlock);
                // The count decides, not the stream state: a 70000-byte file gives 32768, 32768
                // and 4464, and the short last read sets eof yet must still be sent.
                const auto n = static_cast<std::size_t>(in.gcount());
                if (n == 0)
                    break;
                in_flight.push_back(client.submit_write(*handle, offset, std::string_view(block.data(), n)));
                offset += n;
            }
            // Nothing in flight after the refill means the input is used up and all writes were
            // answered.
            if (in_flight.empty())
                break;
            PendingReply front = std::move(in_flight.front());
            in_flight.pop_front();
            auto written = co_await cancellable(control, client.finish_write(std::move(front)));
            if (!written)
                co_return written;
            // Counts bytes submitted, not confirmed: after the first reply of a large new file it
            // is already 16 * 32768 = 524288.
            m_progress.bytes_done = offset;
            // Pauses when offset stands on a multiple of 512 KiB. At a pace of 20 ms, 1 GiB takes
            // 2048 such steps, so at least about 41 s, long enough to act during the upload.
            if (m_pace.count() > 0 && in_flight.empty() == false && offset % (kBlock * kWindow) == 0)
                co_await sleep_for(m_pace);
        }
        auto closed = co_await client.close(*handle);
        if (!closed)
            co_return closed;
        // Set only after the close succeeded, so a failed close leaves the job incomplete.
        m_complete = true;
        m_progress.files_done = 1;
        co_return SftpResult<void>{};
    }

    std::filesystem::path m_local;
    std::string m_remote;
    std::string m_host_key;
    std::chrono::milliseconds m_pace;
    TransferSnapshot m_progress;
    bool m_complete = false;
};

} // namespace

asio::awaitable<SftpResult<void>> TestTransfers::run_transfer_job(SftpCommand command,
                                                                  std::unique_ptr<StoredTransfer>& stored,
                                                                  TransferControl&, std::shared_ptr<SftpClient> client,
                                                                  const SftpWorker&, TransferDirection direction)
{
    // Returns before the slot is touched, so the caller sees an error and no new job.
    if (planning_failure)
        co_return fail_connect(message_error(*planning_failure));
    if (auto* upload = std::get_if<command::Upload>(&command)) {
        // Needs at least one source, and uses only the first. Tests that send an empty list set
        // planning_failure, which returns above.
        const auto& source = upload->request.sources.front();
        auto remote = join_remote_path(upload->request.remote_directory, source.filename().string());
        if (!remote)
            co_return fail_connect(message_error(remote.error().message));
        stored = std::make_unique<TestJob>(TransferDirection::Upload, source, *remote, client->host_key(), pace);
        co_return SftpResult<void>{};
    }
    if (std::holds_alternative<command::Download>(command)) {
        // The paths stay empty because a download only polls and reads neither.
        stored = std::make_unique<TestJob>(TransferDirection::Download, "", "", client->host_key(), pace);
        co_return SftpResult<void>{};
    }
    if (std::holds_alternative<command::DiscardResume>(command))
        stored.reset();
    (void)direction;
    co_return SftpResult<void>{};
}

WorkerHarness::WorkerHarness(SftpWorker worker)
{
    auto [sender, receiver] = make_channel<SftpEvent>();
    m_events = std::move(receiver);
    m_handle = SftpWorkerHandle::start(std::move(worker), std::move(sender));
}

WorkerHarness::~WorkerHarness() = default;

// Events passed over are consumed: after a search for Connected has skipped Connecting, a later
// search won't find that Connecting, though the log keeps it. The limit covers the whole search,
// not each event.
std::optional<SftpEvent> WorkerHarness::next_matching(const std::function<bool(const SftpEvent&)>& match,
                                                      std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (m_read < m_log.size()) {
            const SftpEvent& e = m_log[m_read++];
            if (match(e))
                return e;
        }
        auto received = m_events.recv_until(deadline);
        if (!received)
            return std::nullopt;
        m_log.push_back(std::move(*received));
    }
}

// Leaves m_read alone, so a later next_matching still sees what was drained here. The deadline is
// fixed at the call and isn't extended by arriving events.
std::size_t WorkerHarness::drain(std::chrono::milliseconds settle)
{
    std::size_t n = 0;
    const auto deadline = std::chrono::steady_clock::now() + settle;
    for (;;) {
        auto received = m_events.recv_until(deadline);
        if (!received)
            return n;
        m_log.push_back(std::move(*received));
        ++n;
    }
}

void WorkerHarness::stop_once_data_flows()
{
    ASSERT_TRUE(next_matching(
        [](const SftpEvent& e) {
            const auto* p = std::get_if<event::Progress>(&e);
            return p && p->snapshot.bytes_done > 0;
        },
        120s))
        << "no data moved";
    send(command::CancelTransfer{});
    ASSERT_TRUE(next<event::TransferFinished>(120s));
}

event::Question WorkerHarness::next_question(std::uint8_t kind)
{
    auto asked = next<event::Question>(120s);
    if (!asked) {
        // ASSERT macros need a void function, so the failure is recorded by hand and an empty
        // question returned; the calling test runs on.
        ADD_FAILURE() << "no question of kind " << int(kind);
        return {};
    }
    EXPECT_EQ(asked->kind, kind) << asked->message;
    return std::move(*asked);
}

void WorkerHarness::expect_finished()
{
    ASSERT_TRUE(next<event::TransferFinished>(120s));
    // Counts over the whole log, so an Error from before this transfer fails the check too.
    EXPECT_EQ(count_events<event::Error>(m_log), 0u);
}

WorkerTimings quick_timings()
{
    // Fields not set below keep the defaults of WorkerTimings.
    WorkerTimings timings;
    timings.reconnect_delays = {100ms, 300ms, 1000ms};
    timings.latency_poll = 50ms;
    timings.latency_interval = 1s;
    return timings;
}

SftpWorker make_worker(const testing_support::SshdFixture& sshd, const std::filesystem::path& dir,
                       std::shared_ptr<TransferJobs> transfers, WorkerTimings timings)
{
    // Both resume folders lie under dir, so workers made with the same dir get the same resume
    // paths.
    SftpWorkerFactory factory(trusting(sshd, dir), dir / "upload-resume", dir / "download-resume",
                              std::move(transfers), timings);
    return factory.make(test_account(sshd));
}

} // namespace quorvex::sftp::peers
