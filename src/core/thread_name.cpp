/*
 * Keeps a process-wide table from thread id to full name, guarded by one mutex, and hands the
 * kernel a shortened copy of each name. A NamedThread registers itself as the first act of its own
 * thread and drops its entry when its body returns. The query functions take the same lock and
 * return copies or counts, so nothing they give back points into the table.
 */
#include "core/thread_name.h"

#include "core/os_error.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <system_error>

#include <pthread.h>

namespace quorvex {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::thread::id, std::string> names;
};

Registry& registry()
{
    // The one process-wide table of thread names. It is never destroyed:
    // detached threads (request threads, engine threads ending during exit)
    // may still leave it after static destructors have run.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* instance = ::new (storage) Registry;
    return *instance;
}

}  // namespace

std::string kernel_thread_name(std::string_view full_name)
{
    // With a role of terminal-reader, "quorvex-terminal-reader" becomes the 18-byte
    // "qv-terminal-reader" and is then cut to "qv-terminal-rea". The cut is needed because
    // pthread_setname_np refuses a longer name outright instead of shortening it.
    constexpr std::string_view kPrefix = "quorvex-";
    std::string name;
    if (full_name.substr(0, kPrefix.size()) == kPrefix)
        name = "qv-" + std::string(full_name.substr(kPrefix.size()));
    else
        name = std::string(full_name);
    if (name.size() > 15)
        name.resize(15);
    return name;
}

void set_current_thread_name(std::string_view full_name)
{
    {
        std::lock_guard lock(registry().mutex);
        // Assignment replaces an earlier name, so a thread that renames itself still has one
        // entry.
        registry().names[std::this_thread::get_id()] = std::string(full_name);
    }
    pthread_setname_np(pthread_self(), kernel_thread_name(full_name).c_str());
}

void forget_current_thread_name()
{
    std::lock_guard lock(registry().mutex);
    registry().names.erase(std::this_thread::get_id());
}

std::optional<std::string> current_thread_name()
{
    std::lock_guard lock(registry().mutex);
    auto it = registry().names.find(std::this_thread::get_id());
    if (it == registry().names.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> registered_thread_names()
{
    std::lock_guard lock(registry().mutex);
    std::vector<std::string> names;
    names.reserve(registry().names.size());
    for (const auto& [id, name] : registry().names)
        names.push_back(name);
    // The map is ordered by thread id, which says nothing to a reader; sorting makes the result
    // depend on the names alone. Equal names stay as separate entries.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t count_threads_named(std::string_view full_name)
{
    std::lock_guard lock(registry().mutex);
    return static_cast<std::size_t>(std::count_if(registry().names.begin(), registry().names.end(),
                                                  [&](const auto& entry) { return entry.second == full_name; }));
}

NamedThread::NamedThread(std::string name, std::function<void(std::stop_token)> body)
    : m_thread([name = std::move(name), body = std::move(body)](std::stop_token token) {
          set_current_thread_name(name);
          // The entry must go before the thread ends, because a later thread may be given the same
          // id and would otherwise appear under this name.
          struct Forget {
              ~Forget() { forget_current_thread_name(); }
          } forget;
          body(std::move(token));
      })
{
}

Result<NamedThread> start_named_thread(std::string name, std::function<void(std::stop_token)> body)
{
    // Copied first, since name has been moved from by the time the handler builds its message.
    const std::string role = name;
    try {
        return NamedThread(std::move(name), std::move(body));
    } catch (const std::system_error& e) {
        return fail(ErrorKind::Unavailable, os_error_text(e.code().value()), "start thread " + role + ": " + e.what());
    }
}

}  // namespace quorvex
