#pragma once

// Forward workers played by the test: each started run hands the test its
// event sender and keeps its control channel open (what the manager sends
// there is left unread). Send worker_event values through a run's `events`
// to move the manager's status of that forward.

#include "core/channel.h"
#include "forward/messages.h"
#include "forward/worker.h"
#include "host/connection_profile.h"
#include "host/records.h"

#include <memory>
#include <vector>

namespace quorvex::forward::testing {

struct ScriptedRun {
    Sender<ForwardWorkerEvent> events;
    Receiver<ForwardControl> control;
    host::ForwardRecord forward;
    host::ConnectionProfile profile;
};

class ScriptedWorkers
{
public:
    // Runs start on the main thread, inside ForwardManager::start.
    ForwardWorkerFactory factory();
    // Ends every run, so that the manager's quit need not wait.
    void finish_all();

    std::vector<std::shared_ptr<ScriptedRun>> runs;
};

}  // namespace quorvex::forward::testing
