#pragma once

// One background thread ("quorvex-vault") that runs the vault's blocking
// writes and deletes strictly one after the other, in the order they were
// asked for. A delete of an old entry followed by a write under the same
// account name must land in that order, or the new password would be lost
// while every step reported success.
//
// Results are handed to `post_result`, which the owner uses to run them on
// the main thread. The destructor lets queued jobs finish (a password the
// user just saved is not dropped at quit), then joins the thread.

#include "core/result.h"
#include "core/secret_string.h"
#include "core/secret_vault.h"
#include "core/thread_name.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvex::host {

class VaultWorker
{
public:
    using ResultHandler = std::function<void(Result<void>)>;
    // Runs a finished job's handler (called on the worker thread).
    using Poster = std::function<void(std::function<void()>)>;

    explicit VaultWorker(Poster post_result);
    ~VaultWorker();
    VaultWorker(const VaultWorker&) = delete;
    VaultWorker& operator=(const VaultWorker&) = delete;

    // Writes `text` under `key`, or deletes the entry when `text` is absent.
    // A null vault behaves as the unavailable one.
    void enqueue(std::shared_ptr<const SecretVault> vault, SecretKey key, std::optional<SecretString> text,
                 ResultHandler on_done);

    // Jobs queued or running (for tests and diagnostics).
    std::size_t pending() const;

private:
    struct Job {
        std::shared_ptr<const SecretVault> vault;
        SecretKey key;
        std::optional<SecretString> text;
        ResultHandler on_done;
    };

    void run(std::stop_token stop);

    Poster m_post_result;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::size_t m_running = 0;
    bool m_stopping = false;
    NamedThread m_thread; // last: it starts after the queue exists and joins before it goes
};

} // namespace quorvex::host
