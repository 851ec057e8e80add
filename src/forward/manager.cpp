/*
 * Keeps one entry per live run in m_running, holding its control sender, event pump and runtime.
 * Worker reports travel through the pump to take_report, which applies them while the run is
 * Active and otherwise waits for the end. Stopping and restarting don't remove an entry: they send
 * Stop and set the run state, which finish_run later reads to choose between staying stopped,
 * starting again and recording a failure. Failures and notices sit in separate maps keyed by
 * forward id, so a failure outlasts its run. Serials tell successive runs of one id apart.
 */
#include "forward/manager.h"

#include "core/main_thread.h"
#include "core/runtime.h"
#include "core/text.h"
#include "host/store.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace quorvex::forward {

namespace {
// Joins the lambdas in apply into one visitor, so std::visit picks a branch by event type and an
// event type without a branch fails to compile.
template <class... F> struct Overload : F... {
    using F::operator()...;
};
template <class... F> Overload(F...) -> Overload<F...>;
}  // namespace

ForwardManager::ForwardManager(host::HostStore& store, ForwardWorkerFactory worker_factory, QObject* parent)
    : QObject(parent), m_store(store), m_worker_factory(std::move(worker_factory)),
      m_runtime_factory([] { return std::make_unique<Runtime>("quorvex-forward"); })
{
    connect(&store, &host::HostStore::changed, this, &ForwardManager::drop_removed_forwards);
    connect(&store, &host::HostStore::event_occurred, this, &ForwardManager::on_host_store_event);
}

void ForwardManager::RetirePump::operator()(MainThreadPump<ForwardWorkerEvent>* pump) const
{
    pump->retire();
}

ForwardManager::~ForwardManager()
{
    // The pumps are stopped before anything else, so that no report reaches
    // a manager being taken apart; their receivers come back for the wait.
    std::vector<Receiver<ForwardWorkerEvent>> reports;
    reports.reserve(m_running.size());
    for (auto& [id, entry] : m_running) {
        (void)entry.control.send(control::Stop{});  // a worker that is gone needs nothing
        reports.push_back(entry.pump->take_receiver());
    }
    // One deadline covers all runs: three workers that hang cost 2 s together, not 6.
    const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
    for (Receiver<ForwardWorkerEvent>& run : reports) {
        for (;;) {
            auto event = run.recv_until(deadline);
            if (!event)
                break;  // ended without a word, or out of time
            if (std::holds_alternative<worker_event::Ended>(*event) ||
                std::holds_alternative<worker_event::Finished>(*event))
                break;
        }
    }
    reports.clear();  // what is left unread goes; a worker's further reports are refused
    m_running.clear();  // each runtime ends its thread and drops what still waits there
}

void ForwardManager::start_auto_forwards()
{
    // The ids are copied first because start emits signals, and a slot that edits the store would
    // disturb a loop over its forwards.
    std::vector<host::ForwardId> ids;
    for (const host::ForwardRecord& forward : m_store.forwards()) {
        if (forward.auto_start)
            ids.push_back(forward.id);
    }
    for (host::ForwardId id : ids)
        start(id);
}

void ForwardManager::start(host::ForwardId id)
{
    if (auto it = m_running.find(id); it != m_running.end()) {
        // A start during wind-down turns the pending stop into a restart. The worker already has
        // its Stop, so none is sent; an Active or Restarting run needs nothing.
        if (it->second.run_state == ForwardRunState::Stopping) {
            it->second.run_state = ForwardRunState::Restarting;
            emit_changed(id);
        }
        return;
    }
    const host::ForwardRecord* forward = m_store.find_forward(id);
    if (!forward)
        return;
    const host::HostRecord* host = m_store.find_host(forward->host_id);
    if (!host)
        return;
    const host::HostId host_id = host->id;
    // The record and profile are handed over once per run, so later edits in the store take effect
    // through a restart.
    ForwardWorkerBody body = (*m_worker_factory)(*forward, m_store.connection_profile(*host));
    auto [control_sender, control_receiver] = make_channel<ForwardControl>();
    auto [event_sender, event_receiver] = make_channel<ForwardWorkerEvent>();
    // Cleared before the runtime is made, so a failure recorded just below is the new attempt's
    // own.
    m_failures.erase(id);
    m_notices.erase(id);
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = m_runtime_factory();
    } catch (const std::system_error& e) {
        // No entry exists yet, so status answers Failed and a later start can try again.
        record_failure(id, ModelText::tr("无法启动端口转发：") + e.code().message());
        return;
    }
    // The worker may report from here on; its events wait in the channel for the pump made below.
    body(*runtime, std::move(control_receiver), std::move(event_sender));
    RunningForward entry;
    entry.control = std::move(control_sender);
    // The counter is shared by all forwards and goes up with each run, so a late report from run 4
    // can't be taken for one from run 5 of the same forward.
    entry.serial = m_next_serial++;
    // The callbacks hold the id and serial, not the entry, which is moved into the map below and
    // may be gone when a report arrives.
    entry.pump.reset(new MainThreadPump<ForwardWorkerEvent>(
        std::move(event_receiver), {.cadence = kReportCadence},
        [this, id, serial = entry.serial](ForwardWorkerEvent event) { take_report(id, serial, std::move(event)); },
        {}, [this, id, serial = entry.serial] { reports_ended(id, serial); }, this));
    entry.host_id = host_id;
    entry.runtime = std::move(runtime);
    m_running.emplace(id, std::move(entry));
    emit_changed(id);
}

void ForwardManager::stop(host::ForwardId id)
{
    // Stopping a forward that has already failed clears its text, taking its status from Failed to
    // Stopped; hence the signal below even without an entry.
    m_failures.erase(id);
    m_notices.erase(id);
    if (auto it = m_running.find(id); it != m_running.end()) {
        if (it->second.run_state == ForwardRunState::Active)
            (void)it->second.control.send(control::Stop{});  // a worker that is gone stops anyway
        // This also cancels a pending restart, since finish_run starts again only from Restarting.
        it->second.run_state = ForwardRunState::Stopping;
    }
    emit_changed(id);
}

void ForwardManager::restart(host::ForwardId id)
{
    auto it = m_running.find(id);
    // A stop already asked for wins over a restart, and a forward that isn't running stays that
    // way.
    if (it == m_running.end() || it->second.run_state == ForwardRunState::Stopping)
        return;
    // Several saves in a row send one Stop and lead to one new run.
    if (it->second.run_state == ForwardRunState::Active)
        (void)it->second.control.send(control::Stop{});
    it->second.run_state = ForwardRunState::Restarting;
    m_notices.erase(id);
    emit_changed(id);
}

ForwardStatus ForwardManager::status(host::ForwardId id) const
{
    // An entry outranks a stored failure. While it winds down, the run state answers instead of
    // the last report, so a stopped forward shows Stopped at once though its worker may still be
    // busy.
    if (auto it = m_running.find(id); it != m_running.end()) {
        switch (it->second.run_state) {
        case ForwardRunState::Active:
            return it->second.status;
        case ForwardRunState::Restarting:
            return status::Connecting{};
        case ForwardRunState::Stopping:
            return status::Stopped{};
        }
    }
    if (auto it = m_failures.find(id); it != m_failures.end())
        return status::Failed{it->second};
    return status::Stopped{};
}

std::optional<std::string> ForwardManager::notice(host::ForwardId id) const
{
    if (auto it = m_notices.find(id); it != m_notices.end())
        return it->second;
    return std::nullopt;
}

std::optional<std::uint64_t> ForwardManager::running_serial(host::ForwardId id) const
{
    auto it = m_running.find(id);
    if (it == m_running.end() || it->second.run_state != ForwardRunState::Active)
        return std::nullopt;
    return it->second.serial;
}

void ForwardManager::answer_prompt(host::ForwardId id, std::uint64_t serial, std::uint64_t token,
                                   ssh::PromptAnswer answer)
{
    auto it = m_running.find(id);
    if (it == m_running.end() || it->second.serial != serial || it->second.run_state != ForwardRunState::Active)
        return;  // another run's answer: dropped here, its secrets wiped
    (void)it->second.control.send(control::Answer{std::move(answer), token});
}

std::size_t ForwardManager::running_count() const
{
    // Reconnecting is left out here: one Running and one Reconnecting forward give 1, while
    // active_count gives 2.
    return static_cast<std::size_t>(std::count_if(m_running.begin(), m_running.end(), [](const auto& item) {
        const ForwardStatus& status = item.second.status;
        return item.second.run_state == ForwardRunState::Active &&
               (std::holds_alternative<status::Connecting>(status) || std::holds_alternative<status::Running>(status));
    }));
}

std::size_t ForwardManager::active_count() const
{
    return static_cast<std::size_t>(std::count_if(m_running.begin(), m_running.end(), [](const auto& item) {
        const ForwardStatus& status = item.second.status;
        return item.second.run_state == ForwardRunState::Active &&
               (std::holds_alternative<status::Connecting>(status) || std::holds_alternative<status::Running>(status) ||
                std::holds_alternative<status::Reconnecting>(status));
    }));
}

void ForwardManager::take_report(host::ForwardId id, std::uint64_t serial, ForwardWorkerEvent event)
{
    auto it = m_running.find(id);
    if (it == m_running.end() || it->second.serial != serial)
        return;  // the run has ended; its pump is on its way out
    RunningForward& entry = it->second;
    // The text of an Ended report is dropped too, so an error during wind-down is not recorded as
    // a failure.
    if (entry.run_state != ForwardRunState::Active) {
        // A run that is being stopped: only its end matters; questions go unanswered.
        if (std::holds_alternative<worker_event::Ended>(event) || std::holds_alternative<worker_event::Finished>(event))
            finish_run(id, std::nullopt);
        return;
    }
    apply(id, entry, std::move(event));
}

// After a reported end the entry is already gone and this does nothing. For a Stopping or
// Restarting run, finish_run ignores the text.
void ForwardManager::reports_ended(host::ForwardId id, std::uint64_t serial)
{
    // The worker let its end of the channel go without reporting its end.
    if (auto it = m_running.find(id); it != m_running.end() && it->second.serial == serial)
        finish_run(id, std::string(ModelText::tr("端口转发意外中止")));
}

// The entry lives in m_running, so no branch may touch it after calling finish_run.
void ForwardManager::apply(host::ForwardId id, RunningForward& entry, ForwardWorkerEvent event)
{
    auto set_status = [&](ForwardStatus next) {
        // A repeated equal status stays silent; Running{0} after Running{3} differs, so it resets
        // the count and signals.
        if (entry.status == next)
            return;
        entry.status = std::move(next);
        emit_changed(id);
    };
    std::visit(Overload{
                   [&](worker_event::Connecting&) { set_status(status::Connecting{}); },
                   [&](worker_event::Prompt& p) {
                       Q_EMIT prompt_raised(ForwardPrompt{std::move(p.question), p.token, id, entry.host_id, entry.serial});
                   },
                   [&](worker_event::Running&) { set_status(status::Running{0}); },
                   [&](worker_event::Connections& c) {
                       // A count that arrives in another status, such as Reconnecting, is dropped.
                       // It is set in place so that forward_changed isn't emitted for a mere
                       // count, say 2 to 3.
                       auto* running = std::get_if<status::Running>(&entry.status);
                       if (!running)
                           return;
                       running->connections = c.count;
                       Q_EMIT forward_display_changed(id);
                       Q_EMIT changed();
                   },
                   [&](worker_event::Notice& n) {
                       m_notices[id] = std::move(n.text);
                       Q_EMIT forward_display_changed(id);
                       Q_EMIT changed();
                   },
                   [&](worker_event::Reconnecting& r) { set_status(status::Reconnecting{r.attempt, r.attempts}); },
                   [&](worker_event::Ended& e) { finish_run(id, std::move(e.text)); },
                   [&](worker_event::Finished&) { finish_run(id, std::nullopt); },
               },
               event);
}

void ForwardManager::finish_run(host::ForwardId id, std::optional<std::string> text)
{
    auto it = m_running.find(id);
    if (it == m_running.end())
        return;
    // The entry leaves the map before any signal or restart, so start can insert the same id and
    // slots see no ended run. Holding it locally also keeps the pump until this call is done.
    RunningForward ended = std::move(it->second);
    m_running.erase(it);
    switch (ended.run_state) {
    case ForwardRunState::Stopping:
        emit_changed(id);
        break;
    case ForwardRunState::Restarting:
        // start reads the store afresh, so edits saved during wind-down are included.
        start(id);
        break;
    case ForwardRunState::Active:
        if (text)
            record_failure(id, std::move(*text));
        else
            emit_changed(id);
        break;
    }
    // `ended` goes here: its pump is retired, its control channel closes,
    // and its runtime, whose worker has finished, ends its thread.
}

void ForwardManager::record_failure(host::ForwardId id, std::string text)
{
    // Stored before the signals, so a slot that asks for the status already gets Failed; copied
    // because the signal still needs the text.
    m_failures[id] = text;
    m_notices.erase(id);
    Q_EMIT forward_failed(id, text);
    emit_changed(id);
}

void ForwardManager::drop_removed_forwards()
{
    // Ids are gathered first, since the second loop erases from the map being walked and its
    // signals may lead to further changes.
    std::vector<host::ForwardId> gone;
    for (const auto& [id, entry] : m_running) {
        if (!m_store.find_forward(id))
            gone.push_back(id);
    }
    for (const auto& [id, text] : m_failures) {
        // Running ids were listed above; the check keeps one from appearing twice.
        if (!m_store.find_forward(id) && !m_running.contains(id))
            gone.push_back(id);
    }
    for (host::ForwardId id : gone) {
        m_failures.erase(id);
        m_notices.erase(id);
        if (auto it = m_running.find(id); it != m_running.end()) {
            if (it->second.run_state == ForwardRunState::Active)
                (void)it->second.control.send(control::Stop{});
            // Replaces Restarting as well, so a deleted forward isn't started again when its
            // worker ends.
            it->second.run_state = ForwardRunState::Stopping;
        }
        emit_changed(id);
    }
}

void ForwardManager::on_host_store_event(const host::HostStoreEvent& event)
{
    switch (event.kind) {
    case host::HostStoreEvent::Kind::HostConnectionChanged: {
        // The event's id names a host here, but a forward in ForwardChanged. Ids are copied
        // because restart emits signals whose slots could change m_running.
        std::vector<host::ForwardId> ids;
        for (const auto& [id, entry] : m_running) {
            if (entry.host_id == event.id)
                ids.push_back(id);
        }
        for (host::ForwardId id : ids)
            restart(id);
        break;
    }
    case host::HostStoreEvent::Kind::ForwardChanged:
        restart(event.id);
        break;
    case host::HostStoreEvent::Kind::Error:
        break;
    }
}

void ForwardManager::emit_changed(host::ForwardId id)
{
    // Count and notice updates in apply skip this first signal and emit the other two.
    Q_EMIT forward_changed(id);
    Q_EMIT forward_display_changed(id);
    Q_EMIT changed();
}

}  // namespace quorvex::forward
