#pragma once

// ForwardManager: the window's registry of port forwards that run, are
// winding down or have failed. For every started forward it makes a
// runtime (one "quorvex-forward" thread, owned by the forward's entry) and
// the run's two channels, takes what the worker reports on the main thread
// (in turns at most every 50 ms, the first report after a quiet spell at
// once), keeps one status per forward, passes the workers'
// questions on and their answers back, and follows the host store: a save
// that changes a forward's endpoints or its host's connection settings
// restarts it, a deleted forward is stopped. Main thread only; it never
// touches the network itself.

#include "core/channel.h"
#include "forward/messages.h"
#include "forward/worker.h"
#include "host/records.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvex {
template <typename T> class MainThreadPump;
class Runtime;
}

namespace quorvex::host {
class HostStore;
struct HostStoreEvent;
}  // namespace quorvex::host

namespace quorvex::forward {

// A question of an active run, for the workspace's prompt queue.
struct ForwardPrompt {
    ssh::ConnectionPromptQuestion question;
    std::uint64_t token = 0;  // comes back with the answer
    host::ForwardId forward_id = 0;
    host::HostId host_id = 0;
    std::uint64_t serial = 0;  // the run that asked
};

class ForwardManager : public QObject
{
    Q_OBJECT

public:
    // Builds a runtime for one run; throws std::system_error when no thread can be made.
    using RuntimeFactory = std::function<std::unique_ptr<Runtime>()>;

    ForwardManager(host::HostStore& store, ForwardWorkerFactory worker_factory, QObject* parent = nullptr);
    // Stops every run and takes no more reports, waits up to 2 s for the
    // workers to end, then ends their runtimes (which closes whatever is
    // still open).
    ~ForwardManager() override;

    // Starts, in store order, every forward marked for automatic start.
    void start_auto_forwards();
    void start(host::ForwardId id);
    void stop(host::ForwardId id);
    void restart(host::ForwardId id);

    ForwardStatus status(host::ForwardId id) const;
    std::optional<std::string> notice(host::ForwardId id) const;
    // The serial of the forward's Active run; questions of other runs are stale.
    std::optional<std::uint64_t> running_serial(host::ForwardId id) const;
    // Delivers an answer to the run that asked; any other answer is dropped (and wiped).
    void answer_prompt(host::ForwardId id, std::uint64_t serial, std::uint64_t token, ssh::PromptAnswer answer);
    // The title bar's count: forwards whose Active run connects or serves.
    std::size_t running_count() const;
    // What a restart would interrupt: Active runs that connect, serve or reconnect.
    std::size_t active_count() const;

    // Test seam: how runs get their runtime (default: a "quorvex-forward" Runtime).
    void set_runtime_factory(RuntimeFactory factory) { m_runtime_factory = std::move(factory); }
    static constexpr std::chrono::milliseconds kReportCadence{50};
    static constexpr std::chrono::seconds kQuitWait{2};

Q_SIGNALS:
    // Anything about that forward's run changed.
    void forward_changed(qint64 forward_id);
    // An Active run asks the user.
    void prompt_raised(const quorvex::forward::ForwardPrompt& prompt);
    // A run failed with this text; forward_changed follows.
    void forward_failed(qint64 forward_id, const std::string& text);
    // What a view shows of that forward changed: its run, its open
    // connections or its notice (a list redraws one row).
    void forward_display_changed(qint64 forward_id);
    // Any change, connection counts and notices included: views redraw.
    void changed();

private:
    // A run may end inside one of its pump's callbacks: the pump is retired,
    // not deleted in place.
    struct RetirePump {
        void operator()(MainThreadPump<ForwardWorkerEvent>* pump) const;
    };
    struct RunningForward {
        ForwardStatus status = status::Connecting{};
        Sender<ForwardControl> control;
        std::unique_ptr<MainThreadPump<ForwardWorkerEvent>, RetirePump> pump;  // a child; takes the run's reports
        std::uint64_t serial = 0;
        host::HostId host_id = 0;
        ForwardRunState run_state = ForwardRunState::Active;
        std::unique_ptr<Runtime> runtime;  // last: its thread ends after the channels are let go
    };

    void take_report(host::ForwardId id, std::uint64_t serial, ForwardWorkerEvent event);
    void reports_ended(host::ForwardId id, std::uint64_t serial);
    void apply(host::ForwardId id, RunningForward& entry, ForwardWorkerEvent event);
    void finish_run(host::ForwardId id, std::optional<std::string> text);
    void record_failure(host::ForwardId id, std::string text);
    void drop_removed_forwards();
    void on_host_store_event(const host::HostStoreEvent& event);
    void emit_changed(host::ForwardId id);

    host::HostStore& m_store;
    ForwardWorkerFactory m_worker_factory;
    RuntimeFactory m_runtime_factory;
    std::unordered_map<host::ForwardId, RunningForward> m_running;
    std::unordered_map<host::ForwardId, std::string> m_failures;
    std::unordered_map<host::ForwardId, std::string> m_notices;
    std::uint64_t m_next_serial = 1;
};

}  // namespace quorvex::forward
