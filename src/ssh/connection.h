#pragma once

// The entry points every remote feature uses to reach a saved host: walk the
// host's route (direct, through an HTTP/SOCKS5 proxy, or through jump hosts),
// run each hop's handshake with the host-key check against the trust file,
// and log in by the hop's login method. Everything runs as a coroutine on the
// runtime of the calling thread; the returned session belongs to that thread.

#include "core/memory_budget.h"
#include "core/secret_vault.h"
#include "host/connection_profile.h"
#include "ssh/client_handler.h"
#include "ssh/connect_error.h"
#include "ssh/session.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace quorvex::ssh {

// Agent sockets that took the connection and then never answered. A later
// connection passes over such a socket instead of waiting the open limit
// again, until SSH_AUTH_SOCK names another socket or `remember_for` has
// passed. Shared by copies of the environment; any thread.
class SilentAgents {
public:
    explicit SilentAgents(std::chrono::steady_clock::duration remember_for = std::chrono::minutes(1))
        : m_remember_for(remember_for)
    {
    }
    bool is_silent(const std::string& socket) const;
    void remember(const std::string& socket);

private:
    std::chrono::steady_clock::duration m_remember_for;
    mutable std::mutex m_mutex;
    std::string m_socket;  // empty: none remembered
    std::chrono::steady_clock::time_point m_since;
};

// Built once by the workspace; copies share the lock and the vault.
struct SshEnvironment {
    std::filesystem::path known_hosts_path;              // data directory / "known_hosts"
    std::shared_ptr<std::mutex> trust_lock = std::make_shared<std::mutex>();
    std::shared_ptr<SecretVault> vault;
    // How long opening the SSH agent and listing its keys may take.
    std::chrono::milliseconds agent_open_limit{5000};
    std::shared_ptr<SilentAgents> silent_agents = std::make_shared<SilentAgents>();
    // The program's one allowance for what peers send (listings, plans,
    // failure texts); copies of the environment share it.
    std::shared_ptr<MemoryBudget> memory_budget = std::make_shared<MemoryBudget>();
};

struct ConnectedSession {
    std::shared_ptr<SshSession> session;  // the target's session, driver running
    std::string server_fingerprint;       // "SHA256:..." of the target's host key
};

struct UnattendedConnection {
    ConnectedSession connected;
    std::shared_ptr<ForwardedChannelQueue> forwarded_channels;  // channels the server opens
};

namespace connection {

asio::awaitable<ConnectResult<ConnectedSession>> connect(SshEnvironment environment, host::ConnectionProfile profile,
                                                         std::shared_ptr<ClientHandler> handler);

// As connect(), with another vault (the connection test's overlay of typed secrets).
asio::awaitable<ConnectResult<ConnectedSession>> connect_profile(SshEnvironment environment,
                                                                 host::ConnectionProfile profile,
                                                                 std::shared_ptr<ClientHandler> handler,
                                                                 std::shared_ptr<SecretVault> vault);

// For the forward worker: also receives the channels the server opens.
asio::awaitable<ConnectResult<UnattendedConnection>> connect_unattended(SshEnvironment environment,
                                                                        host::ConnectionProfile profile,
                                                                        std::shared_ptr<ClientHandler> handler);

// Runs a step under the handler's cancel signal and a budget that stands
// still while a question of this connection is open ("连接已取消", "连接超时").
asio::awaitable<ConnectResult<ConnectedSession>> with_deadline(std::shared_ptr<ClientHandler> handler,
                                                               std::chrono::steady_clock::duration budget,
                                                               asio::awaitable<ConnectResult<ConnectedSession>> step);

inline constexpr std::chrono::seconds kStepBudget{15};

}  // namespace connection

}  // namespace quorvex::ssh
