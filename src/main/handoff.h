#pragma once

// Hands the start of a second windowed program over to the one that already
// serves the same data directory: connect to its CLI socket, make sure the
// listener is this user (or root), send "activate" on the thread
// "quorvex-activate" and give the exchange at most two seconds. Runs before
// the UI toolkit exists. Which start owns the data directory is decided by
// its lock (main/single_instance.h); this is only the asking.

#include "core/thread_name.h"
#include "platform/local_socket.h"

#include <chrono>
#include <functional>
#include <string_view>

namespace quorvex::app {

struct HandoffOptions {
    platform::ConnectOptions connect;            // busy socket: 5 waits of 1 s
    std::chrono::milliseconds answer_wait{2000}; // from the thread's start, not per read
    // An instance that is ending refuses the hand-off; the start waits this
    // long at most for its socket to go, looking every `gone_poll`.
    std::chrono::milliseconds ending_wait{10000};
    std::chrono::milliseconds gone_poll{100};
    // Starts "quorvex-activate"; tests put in one that fails.
    std::function<Result<NamedThread>(std::string, std::function<void(std::stop_token)>)> start_thread =
        start_named_thread;
};

// True: a running instance of this user was asked to come forward; the caller
// ends the process (exit code 0), also when the activate thread could not be
// started: a listener of this user was found, and a second window on one
// data directory is worse than a start that has to be repeated. False: start
// normally; also when the instance refused because it is ending: then it
// returns once that instance no longer listens (or after ending_wait), so
// that the new start opens its own window.
bool activate_running_instance(std::string_view pipe_name, const HandoffOptions& options = {});

} // namespace quorvex::app
