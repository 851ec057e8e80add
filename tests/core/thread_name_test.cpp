#include "core/thread_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>

#include <pthread.h>

using namespace quorvex;

TEST(ThreadName, KernelGetsShortFormRegistryKeepsFullName)
{
    std::latch named(1), done(1);
    std::string kernel;
    NamedThread t("quorvex-terminal-transport", [&](std::stop_token) {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        kernel = buf;
        named.count_down();
        done.wait();
    });
    named.wait();
    EXPECT_EQ(kernel, "qv-terminal-tra");
    EXPECT_EQ(count_threads_named("quorvex-terminal-transport"), 1u);
    done.count_down();
    t.join();
    EXPECT_EQ(count_threads_named("quorvex-terminal-transport"), 0u);
}

TEST(ThreadName, ShortNamesPassUnchanged)
{
    EXPECT_EQ(kernel_thread_name("quorvex-activate"), "qv-activate");
    EXPECT_EQ(kernel_thread_name("other"), "other");
    EXPECT_LE(kernel_thread_name("quorvex-ssh-command-bridge").size(), 15u);
}
