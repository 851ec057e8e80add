/*
 * Lets UI tests put a forward into a chosen state without a network, by sending worker events by
 * hand and polling until the manager has taken them in. Hosts and forwards are created in an
 * in-memory store, and a start makes the scripted factory record a run whose event sender is used
 * here. Hosts come first, since a forward needs a host id, and teardown ends the runs before the
 * members go.
 */
#include "forward_ui_fixture.h"

#include "shared/form_error.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quorvex::forward::testing {
namespace {

using namespace std::chrono_literals;

// Searches backwards so that a restarted forward yields its latest run. Returns null until a run
// is recorded, which is what drive() polls for.
Sender<ForwardWorkerEvent>* events_of(ScriptedWorkers& workers, host::ForwardId id)
{
    for (auto it = workers.runs.rbegin(); it != workers.runs.rend(); ++it)
        if ((*it)->forward.id == id)
            return &(*it)->events;
    return nullptr;
}

}  // namespace

// The store is created first because the manager is given a reference to it.
ForwardWindow::ForwardWindow()
{
    store = host::HostStore::in_memory();
    manager = std::make_unique<ForwardManager>(*store, workers.factory());
}

// Ends the runs while all members still exist, then gives the manager up to 2 seconds to count
// down to zero; a timeout is ignored.
ForwardWindow::~ForwardWindow()
{
    workers.finish_all();
    (void)wait_until([&] { return manager->running_count() == 0; }, 2s);
}

host::HostId ForwardWindow::add_host(const std::string& name)
{
    return store->create_host(host::HostSettings::make(name, "10.0.0." + std::to_string(store->hosts().size() + 1), 22,
                                                       "deploy", false, std::nullopt));
}

host::ForwardId ForwardWindow::add_forward(host::HostId host, host::ForwardKind kind, std::uint16_t port,
                                           const std::string& name)
{
    host::ForwardFields fields;
    fields.host_id = host;
    fields.name = name;
    fields.kind = kind;
    fields.bind_host = "127.0.0.1";
    fields.bind_port = port;
    // A dynamic forward has no fixed target, as each SOCKS request names its own.
    if (kind != host::ForwardKind::Dynamic)
        fields.target = host::ForwardTarget{"10.0.0.5", 5432};
    return *store->create_forward(fields);
}

void ForwardWindow::drive(host::ForwardId id, const ForwardStatus& wanted)
{
    // A forward that already runs is not started again, so repeated calls can take one run through
    // several states.
    if (!manager->running_serial(id))
        manager->start(id);
    ASSERT_TRUE(wait_until([&] { return events_of(workers, id) != nullptr; }, 3s));
    Sender<ForwardWorkerEvent>& events = *events_of(workers, id);
    // Needs two events, since the connection count travels separately from the running state. A
    // wanted status outside these three branches sends nothing and is only waited for.
    if (const auto* running = std::get_if<status::Running>(&wanted)) {
        events.send(worker_event::Running{});
        events.send(worker_event::Connections{running->connections});
    } else if (const auto* again = std::get_if<status::Reconnecting>(&wanted)) {
        events.send(worker_event::Reconnecting{again->attempt, again->attempts, 1s});
    } else if (const auto* failed = std::get_if<status::Failed>(&wanted)) {
        events.send(worker_event::Ended{failed->text});
    }
    // Compares the whole value, count and text included: Running{0} does not satisfy a wanted
    // Running{3}.
    ASSERT_TRUE(wait_until([&] { return manager->status(id) == wanted; }, 3s));
}

void ForwardWindow::record_actions()
{
    const auto add = [this](std::string text) { actions.push_back(std::move(text)); };
    ui::on_action<NewForward>(workspace, [add](const NewForward&) { add("New"); });
    ui::on_action<NewHost>(workspace, [add](const NewHost&) { add("NewHost"); });
    ui::on_action<StartForward>(workspace,
                                [add](const StartForward& a) { add("Start:" + std::to_string(a.forward_id)); });
    ui::on_action<StopForward>(workspace, [add](const StopForward& a) { add("Stop:" + std::to_string(a.forward_id)); });
    ui::on_action<EditForward>(workspace, [add](const EditForward& a) { add("Edit:" + std::to_string(a.forward_id)); });
    ui::on_action<DeleteForward>(workspace,
                                 [add](const DeleteForward& a) { add("Delete:" + std::to_string(a.forward_id)); });
}

}  // namespace quorvex::forward::testing
