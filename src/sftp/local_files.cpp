#include "sftp/local_files.h"

#include <system_error>

namespace quorvex::sftp {

LocalFiles::~LocalFiles()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join(); // the thread runs what is queued before it ends
}

void LocalFiles::enqueue(std::move_only_function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            m_started = true;
            try {
                m_thread = NamedThread(kThreadName, [this](std::stop_token) { serve(); });
            } catch (const std::system_error&) {
                m_started = false;
            }
        }
        if (m_started) {
            m_queue.push_back(std::move(job));
            m_wake.notify_one();
            return;
        }
    }
    job(); // no thread to be had: the work still gets done, on the worker's thread
}

void LocalFiles::serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopping, and nothing left to run
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace quorvex::sftp
