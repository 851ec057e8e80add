#pragma once

// The worker of one running forward: what it runs with, the factory the
// workspace builds once, and the texts a run can end with. The worker
// runs on the forward's own runtime (a "quorvex-forward" thread owned by
// the manager's entry) and meets the manager only through the two
// channels of forward/messages.h.

#include "core/channel.h"
#include "forward/endpoint.h"
#include "forward/messages.h"
#include "host/connection_profile.h"
#include "host/records.h"
#include "ssh/connect_error.h"
#include "ssh/channel_relay.h"
#include "ssh/connection.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
class Runtime;
}

namespace quorvex::forward {

using Duration = std::chrono::steady_clock::duration;

// Time limits of a run. Tests shorten them; the program uses the defaults.
struct ForwardTimings {
    Duration reconnect_connect = std::chrono::seconds(20);  // each reconnection's connect step
    Duration channel_open = std::chrono::seconds(15);       // a direct TCP/IP channel's confirmation
    Duration socks_handshake = std::chrono::seconds(10);    // a SOCKS client's request
    Duration target_connect = std::chrono::seconds(10);     // a remote forward's local target
    Duration close_session = std::chrono::seconds(2);       // cancel request and disconnect
    Duration connection_report = std::chrono::milliseconds(250);
};

// 1 s, 3 s, 10 s: how long a lost forward waits before each reconnection.
std::shared_ptr<const std::vector<Duration>> default_reconnect_delays();

// Learns what a run's relays hold for the TCP side of their connections.
using RelayGauge = ssh::RelayGauge;

struct ForwardWorkerSpec {
    ssh::SshEnvironment environment;
    host::ConnectionProfile profile;  // copied at start; edits restart the forward instead
    ForwardEndpoint bind;
    std::optional<ForwardEndpoint> target;  // absent for dynamic forwards
    std::shared_ptr<const std::vector<Duration>> reconnect_delays;
    host::ForwardKind kind = host::ForwardKind::Local;
    ForwardTimings timings;
    std::shared_ptr<RelayGauge> relay_gauge;  // none in the program
};

// Which host-key questions a run's connections raised; read when a failed
// connect step is put into words.
struct PromptFlags {
    mutable std::mutex mutex;
    bool unknown_key_asked = false;
    bool changed_key_asked = false;
};

// Runs a worker on the runtime it is given (as a task there) with the
// receiving end of the run's control channel and the sending end of its
// event channel.
using ForwardWorkerBody =
    std::move_only_function<void(Runtime&, Receiver<ForwardControl>, Sender<ForwardWorkerEvent>)>;
using ForwardWorkerFactory =
    std::shared_ptr<const std::function<ForwardWorkerBody(const host::ForwardRecord&, const host::ConnectionProfile&)>>;

// The body for one run: copies what the run needs; touches nothing else.
ForwardWorkerBody make_forward_worker(const ssh::SshEnvironment& environment,
                                      std::shared_ptr<const std::vector<Duration>> reconnect_delays,
                                      const ForwardTimings& timings, const host::ForwardRecord& forward,
                                      const host::ConnectionProfile& profile,
                                      std::shared_ptr<RelayGauge> relay_gauge = nullptr);

// The factory the workspace hands the manager.
ForwardWorkerFactory make_worker_factory(ssh::SshEnvironment environment,
                                         std::shared_ptr<const std::vector<Duration>> reconnect_delays =
                                             default_reconnect_delays(),
                                         ForwardTimings timings = {});

// The text for a failed connect step; no error: the server refused the
// remote forward's listening request.
std::string connect_failure_text(const ForwardWorkerSpec& job, const std::optional<ssh::ConnectError>& error,
                                 const PromptFlags& flags);
// Whether another reconnection attempt may help.
bool is_retryable_error(const ssh::ConnectError& error);

}  // namespace quorvex::forward
