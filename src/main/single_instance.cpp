/*
 * Decides whether this start runs the program, hands over to a running instance or gives up.
 * claim_data_directory opens the lock, then alternates between trying it without blocking and
 * asking its holder to come forward. Both platform branches offer the same try_lock and LockState,
 * so one loop serves the file lock and the named mutex. A lock that is won moves into the returned
 * InstanceClaim and is held as long as that object keeps it.
 */
#include "main/single_instance.h"

#include "core/atomic_write.h"
#include "core/text.h"
#include "main/data_dir.h"

#include <cerrno>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#endif

namespace quorvex::app {

namespace {

#if defined(_WIN32)

InstanceLock open_lock(const std::filesystem::path& data_directory, const std::string& pipe)
{
    if (!data_directory.empty())
        (void)create_private_directory(data_directory); // the mutex does not need it; the program warns
    auto mutex = platform::NamedMutex::open(pipe + "-instance");
    return mutex ? std::move(*mutex) : InstanceLock();
}

enum class LockState { Taken, HeldByAnother, Unsupported };

LockState try_lock(InstanceLock& lock)
{
    const auto taken = lock.try_take();
    if (!taken)
        return LockState::Unsupported;
    return *taken == platform::NamedMutex::Take::Taken ? LockState::Taken : LockState::HeldByAnother;
}

#else

// Empty when the directory cannot be created or the file cannot be opened; the caller treats both
// alike.
UniqueFd open_lock_file(const std::filesystem::path& data_directory)
{
    if (!data_directory.empty() && create_private_directory(data_directory))
        return {};
    const std::filesystem::path path = data_directory / kInstanceLockFileName;
    // The file's existence means nothing, only the flock on it does. O_CLOEXEC matters because a
    // flock belongs to the open file description: a program started from here that inherited the
    // descriptor would keep the lock after this process ended. O_NOFOLLOW makes the open fail when
    // the name is a symbolic link.
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

enum class LockState { Taken, HeldByAnother, Unsupported };

LockState try_lock(const UniqueFd& lock)
{
    // Goes round again only when a signal interrupted the call; LOCK_NB keeps flock from waiting
    // for the holder.
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
            return LockState::Taken;
        if (errno == EWOULDBLOCK)
            return LockState::HeldByAnother;
        if (errno != EINTR)
            return LockState::Unsupported; // ENOLCK: a file system without locks
    }
}

#endif

// The way out when no lock can be had: the socket alone decides, and an Owner result carries an
// empty lock.
InstanceClaim hand_over_or_own(std::string_view pipe, const ClaimOptions& options)
{
    if (activate_running_instance(pipe, options.handoff))
        return InstanceClaim::handed_over();
    return InstanceClaim::owner({});
}

} // namespace

std::string owner_silent_text(const std::filesystem::path& data_directory)
{
    return ModelText::tr("quorvex: 另一个 Quorvex 正在使用数据目录 %1，但它没有应答\n", {data_directory.string()});
}

InstanceClaim claim_data_directory(const std::filesystem::path& data_directory, const ClaimOptions& options)
{
    const std::string pipe = pipe_name(data_directory);
#if defined(_WIN32)
    InstanceLock lock = open_lock(data_directory, pipe);
#else
    UniqueFd lock = open_lock_file(data_directory);
#endif
    if (!lock)
        return hand_over_or_own(pipe, options);
    // Set once for all rounds and checked only after a failed lock attempt and a failed hand-off,
    // so even an owner_wait of 0 tries each once. A round begun just before the default 30 s still
    // runs to its end.
    const auto deadline = std::chrono::steady_clock::now() + options.owner_wait;
    for (;;) {
        switch (try_lock(lock)) {
        case LockState::Taken:
            return InstanceClaim::owner(std::move(lock));
        case LockState::Unsupported:
            return hand_over_or_own(pipe, options);
        case LockState::HeldByAnother:
            break;
        }
        // Another start owns the directory. False: it does not serve yet,
        // or it is ending (and has stopped serving): look again.
        if (activate_running_instance(pipe, options.handoff))
            return InstanceClaim::handed_over();
        if (std::chrono::steady_clock::now() >= deadline)
            return InstanceClaim::refused(owner_silent_text(data_directory));
        std::this_thread::sleep_for(options.poll);
    }
}

} // namespace quorvex::app
