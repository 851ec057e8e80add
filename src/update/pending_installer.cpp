/*
 * Keeps at most one staged launch in a mutex-guarded slot and starts it as a separate process.
 * Staging and taking hold the lock only while the launch is moved, and the start itself runs
 * outside it. On Windows the launch goes to the platform helper; elsewhere the argument and
 * environment arrays are built here and passed to posix_spawn.
 */
#include "update/pending_installer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#if defined(_WIN32)
#include "platform/process.h"
#else
#include <spawn.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;
#endif

namespace quorvex::update {
namespace {

// The process-wide slot the updater fills before quitting.
std::mutex g_pending_mutex;
std::optional<StagedLaunch> g_pending_installer;

#if !defined(_WIN32)
// Inherited entries whose name is staged are left out first, so no such name appears twice. With
// A=1 and B=2 inherited and A=3 staged, the result is B=2, A=3.
std::vector<std::string> merged_environment(const StagedLaunch& launch)
{
    std::set<std::string> staged_names;
    for (const auto& [name, value] : launch.environment)
        staged_names.insert(name);
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        if (!staged_names.contains(name))
            entries.emplace_back(text);
    }
    for (const auto& [name, value] : launch.environment)
        entries.push_back(name + "=" + value);
    return entries;
}

// The result points into the given strings, which must stay alive and unchanged until the spawn
// returns. The closing null marks the end of the array for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (std::string& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}
#endif

}  // namespace

void stage_pending_installer(StagedLaunch launch)
{
    const std::lock_guard lock(g_pending_mutex);
    g_pending_installer = std::move(launch);
}

std::optional<StagedLaunch> take_pending_installer()
{
    const std::lock_guard lock(g_pending_mutex);
    std::optional<StagedLaunch> taken = std::move(g_pending_installer);
    // A moved-from optional still holds a value, so without the reset a second take would return a
    // hollow launch.
    g_pending_installer.reset();
    return taken;
}

Result<void> start_staged_launch(const StagedLaunch& launch)
{
#if defined(_WIN32)
    return platform::start_detached_process(launch.program, launch.arguments, launch.environment);
#else
    std::vector<std::string> argv_texts;
    argv_texts.push_back(launch.program);
    argv_texts.insert(argv_texts.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> env_texts = merged_environment(launch);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    posix_spawnattr_t attributes;
    if (int rc = posix_spawnattr_init(&attributes); rc != 0)
        return fail(ErrorKind::Io, std::strerror(rc));
    // A new session, so that the installer outlives this process and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // The program is used as a path, with no search through PATH. Errors come back as the return
    // value, not through errno.
    const int rc = posix_spawn(&pid, launch.program.c_str(), nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return fail(ErrorKind::Io, std::strerror(rc), launch.program);
    return {};
#endif
}

void launch_pending_installer()
{
    // The slot is emptied before the start, so a failed start is not tried again.
    std::optional<StagedLaunch> launch = take_pending_installer();
    if (!launch)
        return;
    if (Result<void> started = start_staged_launch(*launch); !started) {
        const std::string line = "quorvex: 无法启动更新安装程序：" + started.error().message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace quorvex::update
