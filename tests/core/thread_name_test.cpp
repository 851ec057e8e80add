/*
 * Starts a real named thread and compares the kernel's name for it with the count kept under its
 * full name, then checks the shortening rule without a thread. Two gates fix the order: the thread
 * reads its own name before the test looks, and stays alive until it has been counted.
 */
#include "core/thread_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <pthread.h>

using namespace quorvex;

namespace {

// A one-shot gate. Not std::latch: its atomic wait never wakes in the
// mingw-w64 build (GCC 12) under wine.
class Gate
{
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace

TEST(ThreadName, KernelGetsShortFormRegistryKeepsFullName)
{
    Gate named, done;
    std::string kernel;
    NamedThread t("quorvex-terminal-transport", [&](std::stop_token) {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        kernel = buf;
        named.open();
        done.wait();
    });
    named.wait();
    // The prefix is shortened to give "qv-terminal-transport", which is then cut to 15 characters:
    // Linux allows 16 bytes with the ending null.
    EXPECT_EQ(kernel, "qv-terminal-tra");
    EXPECT_EQ(count_threads_named("quorvex-terminal-transport"), 1u);
    done.open();
    t.join();
    EXPECT_EQ(count_threads_named("quorvex-terminal-transport"), 0u);
}

TEST(ThreadName, ShortNamesPassUnchanged)
{
    EXPECT_EQ(kernel_thread_name("quorvex-activate"), "qv-activate");
    EXPECT_EQ(kernel_thread_name("other"), "other");
    EXPECT_LE(kernel_thread_name("quorvex-ssh-command-bridge").size(), 15u);
}
