#pragma once

// Pieces of the route walk shared by the connection's source files.

#include "core/unique_fd.h"
#include "platform/socket_handle.h"
#include "ssh/connection.h"
#include "ssh/prompting.h"
#include "ssh/trust_file.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quorvex::ssh {

struct FingerprintCell {
    std::mutex mutex;
    std::string text;
};

// One hop's event handler: host-key check and forwarded channels.
struct HopHandler {
    std::string host;
    std::filesystem::path known_hosts_path;
    std::optional<std::string> hop_label;
    std::shared_ptr<std::mutex> trust_lock;
    std::shared_ptr<ClientHandler> client;
    std::shared_ptr<FingerprintCell> server_fingerprint;
    std::shared_ptr<ForwardedChannelQueue> forwarded_channels;
    std::uint16_t port = 22;
};

// A hop stream: a connected socket, plus whatever must live as long as the
// session that runs over it (the jump pump and the sessions beneath it).
struct HopStream {
    platform::UniqueSocket fd;
    std::shared_ptr<void> keep_alive;
};

// The client configuration: algorithm lists less what libssh cannot do.
struct AlgorithmLists {
    std::string kex, hostkeys, ciphers, macs, compression;
};
const AlgorithmLists& client_algorithms();
// Names of the configured lists that this libssh cannot offer.
std::vector<std::string> dropped_algorithms();

// Sends the ACK of what the socket has received now instead of after the
// delayed-ACK timer, and keeps acknowledging at once until the kernel goes
// back to delaying (Linux does so by itself): re-arm it after each read.
// False when `fd` is no TCP socket.
bool acknowledge_now(platform::NativeSocket fd);

enum class HostKeyVerdict { Trusted, NotTrusted, Revoked };
asio::awaitable<ConnectResult<HostKeyVerdict>> check_server_key(HopHandler& hop, HostKey key);
// A server key that an "@revoked" line of the trust file names.
ConnectError revoked_host_key(const HostKey& key, const std::filesystem::path& trust_file);
asio::awaitable<ConnectResult<std::shared_ptr<SshSession>>> handshake(HopHandler hop, HopStream stream,
                                                                      const std::string& user);
asio::awaitable<ConnectResult<void>> authenticate_session(std::shared_ptr<SshSession> session,
                                                          const host::ConnectionProfile& profile, PromptContext context,
                                                          std::shared_ptr<SecretVault> vault,
                                                          std::chrono::milliseconds agent_open_limit,
                                                          std::shared_ptr<SilentAgents> silent_agents);
asio::awaitable<ConnectResult<HopStream>> connect_tcp(std::string host, std::uint16_t port);
asio::awaitable<ConnectResult<HopStream>> open_jump_channel(std::shared_ptr<SshSession> hop, std::string hop_label,
                                                            std::string next_host, std::uint16_t next_port);

// Guards for steps of other result types.
template <typename T>
asio::awaitable<ConnectResult<T>> guard_step(std::shared_ptr<ClientHandler> handler,
                                             std::optional<std::chrono::steady_clock::duration> budget,
                                             asio::awaitable<ConnectResult<T>> step);

// The session's connection is gone (the server disconnected, the socket
// closed): a request that returned SSH_AUTH_AGAIN would wait for nothing.
bool session_closed(ssh_session s);
// A public-key request failed with the session gone: the server closed the
// login, as sshd does past MaxAuthTries.
ConnectError login_cut_short(int keys_tried);

// Agent
enum class AgentProblemKind { Unreachable, NoKeys, SignRefused };
struct AgentProblem {
    AgentProblemKind kind = AgentProblemKind::Unreachable;
    std::string reason;  // Unreachable only
    bool silent = false;  // Unreachable: the agent took the connection and never answered
};
struct AgentOutcome {
    enum class Kind { Authenticated, Rejected, Unavailable } kind = Kind::Authenticated;
    std::vector<std::string> remaining_methods;
    bool partial_success = false;
    AgentProblem problem;
    // Identities offered to the server (Rejected, Authenticated).
    int keys_tried = 0;
};
// Opens the agent (retrying every 50 ms while it is busy) and lists its
// identities within `open_limit` ("没有响应" after it), then offers each
// identity in the agent's order. `cancel` also ends a signature the agent
// is slow to give. A socket in `silent_agents` is not waited for again.
asio::awaitable<ConnectResult<AgentOutcome>> agent_authenticate(std::shared_ptr<SshSession> session,
                                                                const std::string& user, CancelToken cancel,
                                                                std::chrono::milliseconds open_limit,
                                                                std::shared_ptr<SilentAgents> silent_agents);

}  // namespace quorvex::ssh

#include "ssh/guard_impl.h"
