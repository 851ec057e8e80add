#pragma once

// The pieces of a forward's run that the session loop puts together: the
// listen step and accept tasks, the task sets, channel opening, the relay,
// the connection tasks of the three kinds, and the connect step. All of it
// runs on the forward's single-threaded runtime. src/forward only.

#include "core/runtime.h"
#include "core/unique_fd.h"
#include "forward/worker.h"
#include "platform/socket_handle.h"
#include "ssh/session.h"

#include <asio/steady_timer.hpp>

#if !defined(_WIN32)
#include <sys/socket.h>
#endif

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::forward {

using TaskText = std::optional<std::string>;

// Tasks that run side by side and can all be aborted at once. The owner
// learns of each end that carried a text; aborted tasks report nothing.
// Single-threaded: used on the runtime that runs the tasks.
class TaskSet
{
public:
    explicit TaskSet(const asio::any_io_executor& executor);
    ~TaskSet();  // aborts what still runs
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    void spawn(Task<TaskText> task);
    std::size_t size() const;
    // The text of the next task that ended with one; waits until there is one.
    Task<std::string> next_text();
    // A text that is already there, without waiting.
    std::optional<std::string> try_next_text();
    void abort_all();
    Task<void> wait_all_ended();

    struct State;

private:
    asio::any_io_executor m_executor;
    std::shared_ptr<State> m_state;
};

// A wait that never ends by itself (a branch of a race that has nothing to wait for).
Task<void> wait_forever();

// ---- listeners (local and dynamic forwards)

struct AcceptedConnection {
    platform::UniqueSocket socket;
    std::string peer_address;  // 127.0.0.1, ::1: no brackets, no scope
    std::uint16_t peer_port = 0;
};

// Resolves the bind endpoint and listens on every address it gives
// (backlog 128); the failure text when no listener could be made.
Task<std::expected<std::vector<platform::UniqueSocket>, std::string>> listen_step(const ForwardEndpoint& bind);
// The text for the last failed bind, by its errno (a Windows error's POSIX twin).
std::string listen_failure_text(int error, const ForwardEndpoint& bind);
// Accepts until the queue's receiver is gone; errors pause 100 ms.
Task<TaskText> accept_loop(platform::NativeSocket listener, Sender<AcceptedConnection> queue);
// Next connection; nothing once the queue has ended; never without a queue.
Task<std::optional<AcceptedConnection>> next_accepted(Receiver<AcceptedConnection>* queue);
// Closes every connection that arrives while no session is up.
Task<void> refuse_accepted(Receiver<AcceptedConnection>* queue);

// ---- channels

struct ChannelOpenFailure {
    enum class Kind : std::uint8_t { TimedOut, Refused, Other };
    Kind kind = Kind::Other;
    int reason = 0;  // for Refused: the SSH reason code
};

Task<std::expected<ssh::UniqueSshChannel, ChannelOpenFailure>> open_direct_channel(
    std::shared_ptr<ssh::SshSession> session, std::string host, std::uint16_t port, std::string originator,
    std::uint16_t originator_port, Duration limit);
TaskText channel_open_failure_text(const ChannelOpenFailure& failure, const std::string& target);
// The reason code in libssh 0.10's text "Channel opening failure: channel N error (R) ...".
std::optional<int> refusal_reason(std::string_view libssh_error);

// ---- connection tasks

Task<TaskText> serve_local_connection(AcceptedConnection connection, std::shared_ptr<ssh::SshSession> session,
                                      ForwardEndpoint target, ForwardTimings timings,
                                      std::shared_ptr<RelayGauge> gauge);
Task<TaskText> serve_socks_request(AcceptedConnection connection, std::shared_ptr<ssh::SshSession> session,
                                   ForwardTimings timings, std::shared_ptr<RelayGauge> gauge);
Task<TaskText> serve_forwarded_channel(ssh::ForwardedChannel channel, std::shared_ptr<ssh::SshSession> session,
                                       ForwardEndpoint target, ForwardTimings timings,
                                       std::shared_ptr<RelayGauge> gauge);

// ---- the connect step (every kind) and closing a session

struct Established {
    ssh::UnattendedConnection connection;
};
struct EstablishFailed {
    std::optional<ssh::ConnectError> error;  // none: the server refused to listen
};
struct EstablishStopped {
};
using EstablishOutcome = std::variant<Established, EstablishFailed, EstablishStopped>;

Task<EstablishOutcome> establish_session(const ForwardWorkerSpec& job, std::shared_ptr<ssh::ClientHandler> handler,
                                         std::optional<Duration> limit, CancelToken stop,
                                         Receiver<AcceptedConnection>* accepts);
// Cancels a remote forward's listening request and disconnects, within the close limit.
Task<void> close_session(const ForwardWorkerSpec& job, std::shared_ptr<ssh::SshSession> session);

// ---- the run

Task<TaskText> run_forward_session(const ForwardWorkerSpec& job, CancelToken stop,
                                   Sender<ForwardWorkerEvent> events, std::shared_ptr<ssh::ClientHandler> asking,
                                   std::shared_ptr<ssh::ClientHandler> silent, std::shared_ptr<PromptFlags> flags);
Task<void> forward_worker_main(ForwardWorkerSpec job, Receiver<ForwardControl> control,
                               Sender<ForwardWorkerEvent> events);

}  // namespace quorvex::forward
