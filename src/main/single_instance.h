#pragma once

// Exactly one windowed program owns a data directory. A start takes an
// exclusive lock on "instance.lock" in it (flock, held until the process
// ends); a start that finds the lock taken hands over to the owner through
// its CLI socket (main/handoff.h), waiting for the owner to serve it when
// both started at once, and ends. Runs before the UI toolkit exists.
// On Windows the claim is a named mutex instead of the file lock, named
// after the directory as its pipe is; the directory is created all the same.

#include "core/unique_fd.h"
#include "main/handoff.h"
#if defined(_WIN32)
#include "platform/named_mutex.h"
#endif

#include <chrono>
#include <filesystem>
#include <string>

namespace quorvex::app {

inline constexpr std::string_view kInstanceLockFileName = "instance.lock";

// What the owner holds until it ends.
#if defined(_WIN32)
using InstanceLock = platform::NamedMutex;
#else
using InstanceLock = UniqueFd;
#endif

struct ClaimOptions {
    HandoffOptions handoff;
    // How long a start waits for the owner to serve its socket (the owner may
    // have started a moment earlier and still be building its window) or to
    // end (it refused the hand-off because it is ending).
    std::chrono::milliseconds owner_wait{30000};
    std::chrono::milliseconds poll{50};
};

class InstanceClaim
{
public:
    enum class Outcome {
        Owner,      // this start runs the program; the lock is held
        HandedOver, // the owner was asked to come forward: exit code 0
        Refused,    // the owner never answered: `message` for standard error, exit code 1
    };

    static InstanceClaim owner(InstanceLock lock) { return InstanceClaim(Outcome::Owner, std::move(lock), {}); }
    static InstanceClaim handed_over() { return InstanceClaim(Outcome::HandedOver, {}, {}); }
    static InstanceClaim refused(std::string message) { return InstanceClaim(Outcome::Refused, {}, std::move(message)); }

    Outcome outcome() const { return m_outcome; }
    const std::string& message() const { return m_message; }
    int exit_code() const { return m_outcome == Outcome::Refused ? 1 : 0; }

private:
    InstanceClaim(Outcome outcome, InstanceLock lock, std::string message)
        : m_outcome(outcome), m_lock(std::move(lock)), m_message(std::move(message))
    {
    }

    Outcome m_outcome;
    InstanceLock m_lock;
    std::string m_message;
};

// Creates the data directory when it is missing (0700). When the lock file
// cannot be made there (a read-only place), only the hand-off decides, as
// it would without a lock.
InstanceClaim claim_data_directory(const std::filesystem::path& data_directory, const ClaimOptions& options = {});

// "quorvex: 另一个 Quorvex 正在使用数据目录 …，但它没有应答\n"
std::string owner_silent_text(const std::filesystem::path& data_directory);

} // namespace quorvex::app
