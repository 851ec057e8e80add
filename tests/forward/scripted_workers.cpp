/*
 * Replaces real forward workers with bodies that only store their channels in `runs` and return,
 * after which the test, or finish_all() at the end, plays the worker by sending events.
 */
#include "scripted_workers.h"

#include "core/runtime.h"

namespace quorvex::forward::testing {

ForwardWorkerFactory ScriptedWorkers::factory()
{
    return std::make_shared<
        const std::function<ForwardWorkerBody(const host::ForwardRecord&, const host::ConnectionProfile&)>>(
        [this](const host::ForwardRecord& forward, const host::ConnectionProfile& profile) -> ForwardWorkerBody {
            // Captures this, so the ScriptedWorkers must outlive any body that may still be
            // started; the record and profile are copies.
            return [this, forward, profile](Runtime&, Receiver<ForwardControl> control,
                                            Sender<ForwardWorkerEvent> events) {
                auto run = std::make_shared<ScriptedRun>();
                run->events = std::move(events);
                run->control = std::move(control);
                run->forward = forward;
                run->profile = profile;
                runs.push_back(run);
            };
        });
}

void ScriptedWorkers::finish_all()
{
    for (auto& run : runs)
        (void)run->events.send(worker_event::Finished{});
}

}  // namespace quorvex::forward::testing
