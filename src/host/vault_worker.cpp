/*
 * Callers on other threads queue vault writes and deletes; a single worker thread takes them from
 * the front, runs each against its vault and passes the outcome to the poster. One mutex guards
 * the queue, the running count and the stop flag, and is released while a job runs.
 */
#include "host/vault_worker.h"

#include "core/text.h"

#include <utility>

namespace quorvex::host {

namespace {

Result<void> run_job(const SecretVault* vault, const SecretKey& key, const std::optional<SecretString>& text)
{
    if (!vault) {
        // No vault yet: the same answers as the unavailable vault.
        if (text)
            return fail(ErrorKind::Unavailable, ModelText::tr("系统钥匙串不可用，密码无法保存"));
        return {};
    }
    if (text)
        return vault->write(key, *text);
    return vault->remove(key);
}

} // namespace

VaultWorker::VaultWorker(Poster post_result)
    : m_post_result(std::move(post_result)),
      m_thread("quorvex-vault", [this](std::stop_token stop) { run(std::move(stop)); })
{
}

VaultWorker::~VaultWorker()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the worker cannot miss it between testing its wait condition and
        // going to sleep.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void VaultWorker::enqueue(std::shared_ptr<const SecretVault> vault, SecretKey key, std::optional<SecretString> text,
                          ResultHandler on_done)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{std::move(vault), std::move(key), std::move(text), std::move(on_done)});
    }
    m_wake.notify_one();
}

std::size_t VaultWorker::pending() const
{
    std::lock_guard lock(m_mutex);
    // Two queued jobs plus one running give 3.
    return m_jobs.size() + m_running;
}

// The stop token is ignored: m_stopping ends the loop, so it must be set before the join.
void VaultWorker::run(std::stop_token)
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping, and every queued job has run
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_running;
        }
        // Runs unlocked, so a slow vault does not block enqueue() or pending().
        auto result = run_job(job.vault.get(), job.key, job.text);
        job.text.reset(); // the secret's copy is wiped as soon as the vault has it
        if (job.on_done) {
            m_post_result([handler = std::move(job.on_done), result = std::move(result)]() mutable {
                handler(std::move(result));
            });
        }
        // Counted down only after posting, so a job stays pending until its result is handed over.
        std::lock_guard lock(m_mutex);
        --m_running;
    }
}

} // namespace quorvex::host
