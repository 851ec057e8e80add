#pragma once

// Worker tests: a stand-in transfer job runner (the real uploads and
// downloads plug in through the same TransferJobs seam) and a harness that
// runs a worker on its thread and reads its events with deadlines.

#include "sftp/transfer_job.h"
#include "sftp/worker.h"
#include "sftp_test_support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::sftp::peers {

// Upload: one local file into the request's remote directory, with up to
// 16 writes of 32 KiB in flight, from the remote file's current size on (so
// that a reconnected batch continues where it stopped); `pace` sleeps
// between windows. Download: a job that only asks the server for "." every
// 20 ms until the connection is gone or the job is stopped.
class TestTransfers final : public TransferJobs
{
public:
    std::chrono::milliseconds pace{0};
    // When set, planning fails with this text.
    std::optional<std::string> planning_failure;

    asio::awaitable<SftpResult<void>> run_transfer_job(SftpCommand command, std::unique_ptr<StoredTransfer>& stored,
                                                       TransferControl& control, std::shared_ptr<SftpClient> client,
                                                       const SftpWorker& worker, TransferDirection direction) override;
};

// One worker on its thread, with every event it sent kept in order.
class WorkerHarness
{
public:
    WorkerHarness(SftpWorker worker);
    ~WorkerHarness();

    void send(SftpCommand command) { m_handle.send(std::move(command)); }
    // The next event of type T (earlier events of other types are kept in
    // the log); nullopt after the deadline.
    template <typename T> std::optional<T> next(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        auto found = next_matching([](const SftpEvent& e) { return std::holds_alternative<T>(e); }, limit);
        if (!found)
            return std::nullopt;
        return std::get<T>(std::move(*found));
    }
    std::optional<SftpEvent> next_matching(const std::function<bool(const SftpEvent&)>& match,
                                           std::chrono::milliseconds limit);
    // Every event received so far.
    const std::vector<SftpEvent>& log() const { return m_log; }
    // Drops the events next() has returned from the log, and with them
    // what they hold (a listing's memory share).
    void forget_returned()
    {
        m_log.erase(m_log.begin(), m_log.begin() + static_cast<std::ptrdiff_t>(m_read));
        m_read = 0;
    }
    // Takes the events that have arrived without waiting; returns how many.
    std::size_t drain(std::chrono::milliseconds settle = std::chrono::milliseconds(0));
    void stop() { m_handle = SftpWorkerHandle(); }

    // Stops the running transfer once data flows and waits for the job's end.
    void stop_once_data_flows();
    // The next question, which must be of `kind` (else a failure is recorded).
    event::Question next_question(std::uint8_t kind);
    // Waits for the job's end and records a failure for every error it showed.
    void expect_finished();

private:
    SftpWorkerHandle m_handle;
    Receiver<SftpEvent> m_events;
    std::vector<SftpEvent> m_log;
    std::size_t m_read = 0; // events of m_log already returned by next()
};

// How many events of type T the log holds.
template <typename T> std::size_t count_events(const std::vector<SftpEvent>& log)
{
    std::size_t n = 0;
    for (const auto& e : log)
        n += std::holds_alternative<T>(e);
    return n;
}

// Short reconnect delays and quick latency probes for tests.
WorkerTimings quick_timings();

SftpWorker make_worker(const testing_support::SshdFixture& sshd, const std::filesystem::path& dir,
                       std::shared_ptr<TransferJobs> transfers, WorkerTimings timings = quick_timings());

} // namespace quorvex::sftp::peers
