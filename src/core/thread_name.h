#pragma once

// Every thread the program starts carries a name beginning with "quorvex-".
// Linux gives a thread at most 15 bytes of name, so the kernel gets a short
// form ("qv-" + the role) and the full name is kept in a process-wide
// registry, which tests and diagnostics read.

#include "core/result.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvex {

// Names the calling thread; the name stays registered until forget_current_thread_name().
void set_current_thread_name(std::string_view full_name);
void forget_current_thread_name();
std::optional<std::string> current_thread_name();
// Full names of the registered threads that are alive (one entry per thread).
std::vector<std::string> registered_thread_names();
std::size_t count_threads_named(std::string_view full_name);
// The form the kernel sees: at most 15 bytes.
std::string kernel_thread_name(std::string_view full_name);

// A std::jthread that names itself before running its body and leaves the
// registry when the body returns. The destructor requests stop and joins.
class NamedThread {
public:
    NamedThread() = default;
    NamedThread(std::string name, std::function<void(std::stop_token)> body);
    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&&) noexcept = default;
    ~NamedThread() = default;

    bool joinable() const noexcept { return m_thread.joinable(); }
    void request_stop() noexcept { m_thread.request_stop(); }
    void join() { if (m_thread.joinable()) m_thread.join(); }
    // For threads that end on their own (a request thread nobody waits for).
    void detach() { m_thread.detach(); }
    std::stop_token stop_token() const noexcept { return m_thread.get_stop_token(); }
    std::thread::id id() const noexcept { return m_thread.get_id(); }

private:
    std::jthread m_thread;
};

// Starts a NamedThread, or says why the system could not create one: the
// error's message is the system's text ("Resource temporarily unavailable
// (os error 11)"), for the owner to put under its own sentence.
Result<NamedThread> start_named_thread(std::string name, std::function<void(std::stop_token)> body);

}  // namespace quorvex
