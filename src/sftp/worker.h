#pragma once

// The SFTP worker of one explorer tab or one CLI transfer: a thread of its
// own running a single-threaded runtime on which the worker loop, the
// command router, the latency probe, the session's reader and writer, at
// most one transfer job and one task per navigation and per remote file
// operation run. The owner talks to it only through two unbounded channels:
// SftpCommand in, SftpEvent out (sftp/messages.h).
//
// The loop opens a session at once, keeps it in the session slot the router
// and the jobs share, runs the transfer jobs the router admits one at a time,
// reconnects up to three times per transfer job when the connection is lost
// (once when the server stopped answering while its connection still did),
// and notices a session that dies while no transfer runs.

#include "core/channel.h"
#include "core/result.h"
#include "core/thread_name.h"
#include "host/connection_profile.h"
#include "sftp/client.h"
#include "sftp/messages.h"
#include "ssh/connection.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>

namespace quorvex::sftp {

class TransferJobs;

// Times of the worker; tests shorten them.
struct WorkerTimings {
    ClientOptions client;
    // Before reconnection attempts 1, 2 and 3 (the texts always name 1, 3 and 10 s).
    std::array<std::chrono::steady_clock::duration, 3> reconnect_delays{
        std::chrono::seconds(1), std::chrono::seconds(3), std::chrono::seconds(10)};
    std::chrono::steady_clock::duration latency_poll = std::chrono::milliseconds(250);
    std::chrono::steady_clock::duration latency_interval = std::chrono::seconds(5);
    // How often a running transfer's speed is brought up to date while no bytes move.
    std::chrono::steady_clock::duration progress_tick = std::chrono::milliseconds(500);
    // After a stop or Shutdown, how long a stopping transfer may wait for
    // the server's replies before the session is ended under it.
    std::chrono::steady_clock::duration shutdown_grace = std::chrono::milliseconds(1000);
};

// What one worker needs to open sessions and keep resume records.
struct SftpWorker {
    ssh::SshEnvironment environment;
    host::ConnectionProfile profile;
    std::filesystem::path upload_journal;   // the data directory's upload-resume
    std::filesystem::path download_journal; // and download-resume
    std::shared_ptr<TransferJobs> transfers;
    WorkerTimings timings;
};

// Made once by the workspace and shared with every explorer tab and the CLI.
class SftpWorkerFactory
{
public:
    SftpWorkerFactory(ssh::SshEnvironment environment, std::filesystem::path upload_journal,
                      std::filesystem::path download_journal, std::shared_ptr<TransferJobs> transfers,
                      WorkerTimings timings = {});
    SftpWorker make(host::ConnectionProfile profile) const;

private:
    SftpWorker m_prototype;
};

// The session slot: nothing or the current session. Used on the worker
// thread only and never across a wait, so it needs no lock.
class SessionSlot
{
public:
    const std::shared_ptr<SftpClient>& current() const { return m_client; }
    void store(std::shared_ptr<SftpClient> client) { m_client = std::move(client); }
    void clear() { m_client.reset(); }
    // Empties the slot when it still holds `client`; false when it holds another or none.
    bool clear_if(const std::shared_ptr<SftpClient>& client);

private:
    std::shared_ptr<SftpClient> m_client;
};

namespace worker {

inline constexpr const char* kThreadName = "quorvex-sftp";

// Runs the worker on the calling thread until it has ended: after Shutdown,
// after the command channel closed, or after an event could not be sent.
Result<void> run(SftpWorker worker, Receiver<SftpCommand> commands, Sender<SftpEvent> events);

// When `client` is still the current session: empties the slot and reports
// "SFTP 连接中断，请重新连接". Otherwise nothing.
void forget_lost_session(const std::shared_ptr<SftpClient>& client, SessionSlot& slot, const Sender<SftpEvent>& events);

} // namespace worker

// The owner's side of a worker on a thread of its own: the command sender
// and the thread. Dropping it sends Shutdown and joins the thread, which
// ends quickly: every wait of the worker gives way to the shutdown signal.
class SftpWorkerHandle
{
public:
    // Starts "quorvex-sftp" (or the name given); when the thread cannot be
    // made, sends Disconnected "无法启动 SFTP：<reason>" itself and the
    // handle has no worker.
    static SftpWorkerHandle start(SftpWorker worker, Sender<SftpEvent> events,
                                  std::string thread_name = worker::kThreadName);
    SftpWorkerHandle() = default;
    SftpWorkerHandle(SftpWorkerHandle&&) noexcept = default;
    SftpWorkerHandle& operator=(SftpWorkerHandle&& other) noexcept;
    ~SftpWorkerHandle();

    // One attempt; false (and the command dropped) when the worker has ended.
    bool send(SftpCommand command) const;
    bool is_running() const { return m_thread.joinable(); }

private:
    void stop();
    Sender<SftpCommand> m_commands;
    NamedThread m_thread;
};

} // namespace quorvex::sftp
