#pragma once

// The windowed program's side of the CLI link: a listener on the user's local
// socket and the accept thread "quorvex-cli", which also reads the request
// frames of the connections it accepted (each within a deadline), and one
// "quorvex-cli-request" thread per complete request that answers it and
// closes. Resources are bounded: a few dozen connections wait for their
// request at once (a new one pushes out the one that has waited longest
// without sending a byte; one whose bytes have arrived is never pushed out),
// a few dozen requests are answered at once (complete ones wait for their
// turn, in order of arrival, up to max_queued; only then do clients wait in
// the listen backlog), and a payload is held only as far as its bytes have
// arrived, and only as far as the program's memory budget allows.
// "activate" is answered first of all (refused as "not_running" once the
// owner is closing); every other request needs protocol version 2 and the
// external CLI switched on.

#include "cli/backend.h"
#include "cli/connection.h"
#include "core/channel.h"
#include "core/memory_budget.h"
#include "core/thread_name.h"
#include "core/unique_fd.h"
#include "platform/native_handle.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::cli {

// One "activate" request: the window is to come to the front.
struct ActivationRequest {
};

// Shared by the owner (main thread), the accept thread and request threads.
class CliServerState
{
public:
    explicit CliServerState(std::shared_ptr<CliBackend> backend);

    // Main thread: the host directory, replaced as a whole.
    void replace_hosts(std::vector<CliHostEntry> hosts);
    // Adds every entry that matches `query` to `reply`, in directory order.
    [[nodiscard]] Result<void> add_matching_hosts(const std::optional<std::string>& query,
                                                  protocol::HostListWriter& reply) const;
    // See server::find_host.
    std::expected<CliHostEntry, CliError> find_host(std::string_view id) const;
    CliBackend* backend() const { return m_backend.get(); }

    // Mirrors the external-CLI setting; written by the main thread.
    std::atomic<bool> enabled{false};
    // Set once the window is going: "activate" is refused from then on, so
    // that a second start opens its own window instead of handing over to
    // an instance that is ending.
    std::atomic<bool> closing{false};

    // "activate" sends one request; they wait, in order, for the one taker.
    void request_activation() const { (void)m_activation_sender.send(ActivationRequest{}); }
    // The requests for the window's pump; taken once, by the owner.
    Receiver<ActivationRequest> take_activations() { return std::move(m_activations); }

    // The searched texts of an entry, lower-cased once per directory.
    struct FoldedHost {
        std::string name;
        std::string host;
        std::string user;
        std::optional<std::string> group;
        std::string id;
    };

private:
    std::shared_ptr<CliBackend> m_backend;
    Sender<ActivationRequest> m_activation_sender;
    Receiver<ActivationRequest> m_activations;
    mutable std::shared_mutex m_hosts_mutex;
    std::vector<CliHostEntry> m_hosts;
    std::vector<FoldedHost> m_folded; // one per entry of m_hosts
};

namespace server {
// The entry whose id equals `id` with white space trimmed (case matters), or
// "host_not_found" naming the id as it was sent.
std::expected<CliHostEntry, CliError> find_host(const CliServerState& state, std::string_view id);
} // namespace server

// The list filter: q = the query trimmed and lower-cased (host::fold_query,
// the host tree's rules); empty matches all, else the name, address or user
// contains q, or the group path contains q, or the id equals q, each
// lower-cased the same way.
bool host_matches_query(const protocol::HostInfo& host, std::string_view query);

struct CliServerLimits {
    // From the accept to the last byte of the request frame; then the
    // connection is closed unanswered. Answering may take as long as it needs.
    std::chrono::milliseconds request_deadline{10000};
    // Connections whose request is still arriving.
    std::size_t max_waiting = 64;
    // Complete requests that wait for an answering thread.
    std::size_t max_queued = 1024;
    // Requests being answered (request threads).
    std::size_t max_answering = 32;
    // What request frames take their bytes from, from the first byte that
    // arrives until their answer is over (none: any amount). A request that
    // does not fit is read to its end without being kept and answered
    // "connect_failed" with memory_spent_reply_text().
    std::shared_ptr<MemoryBudget> memory_budget;
};

// "Quorvex 为外部请求预留的内存（<N> MiB）已用尽，未处理这个请求：请等其他请求或传输完成后再试".
std::string memory_spent_reply_text(const MemoryBudget& budget);

// A running server. Destroying it stops accepting and removes the socket;
// requests in progress finish on their own threads.
class CliServer
{
public:
    CliServer(CliServer&&) noexcept = default;
    CliServer& operator=(CliServer&&) = delete;
    ~CliServer();

    const std::shared_ptr<CliServerState>& state() const { return m_state; }
    const std::string& pipe_name() const { return m_pipe_name; }
    const std::filesystem::path& socket_path() const { return m_socket_path; }

private:
    friend Result<CliServer> start_cli_server(std::string pipe_name, std::shared_ptr<CliBackend> backend,
                                              CliServerLimits limits);
    CliServer() = default;

    std::string m_pipe_name;
    std::filesystem::path m_socket_path;
    std::shared_ptr<CliServerState> m_state;
    platform::UniqueHandle m_wake; // eventfd (Windows: an event) that ends the accept wait
    NamedThread m_thread;
};

// Listens on the socket of `pipe_name` (app::pipe_name of the data
// directory). A live listener already there fails with
// "另一个 Quorvex 已在提供外部 CLI". `backend` may be null until the real one
// exists: exec, upload and download are then refused.
[[nodiscard]] Result<CliServer> start_cli_server(std::string pipe_name, std::shared_ptr<CliBackend> backend,
                                               CliServerLimits limits = {});

} // namespace quorvex::cli
