#pragma once

// Helpers of the connection tests: hand-built profiles, an in-memory vault,
// a recording prompt callback and a command run over a connected session.

#include "support/memory_vault.h"
#include "ssh/connection.h"
#include "ssh/session.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quorvex::ssh::testing {

using MemoryVault = testing_support::MemoryVault;

SecretKey password_key(const std::string& user, const std::string& address, std::uint16_t port);
SecretKey passphrase_key(const std::filesystem::path& path);

host::ConnectionProfile make_profile(std::uint16_t port, std::string user, host::LoginMethod login,
                                     std::string address = "127.0.0.1");

// Records every question; `reply` decides the answer (none: left open).
class QuestionLog {
public:
    using Reply = std::function<std::optional<PromptAnswer>(const PromptRequest&, int index)>;
    explicit QuestionLog(Reply reply = {}) : m_reply(std::move(reply)) {}
    ClientHandler::PromptCallback callback(std::shared_ptr<ClientHandler>* handler);
    std::vector<PromptRequest> questions() const;
    int count() const;

private:
    Reply m_reply;
    mutable std::mutex m_mutex;
    std::vector<PromptRequest> m_questions;
};

PromptAnswer responses(std::initializer_list<const char*> texts);
// Accepts every unknown host key; answers Prompts with `password` if given.
QuestionLog::Reply accept_keys(std::optional<std::string> password = std::nullopt);

// A command started on its own channel, its output left unread; `error`
// says why it could not start.
struct StartedCommand {
    UniqueSshChannel channel;
    std::string error;
};
asio::awaitable<StartedCommand> start_command(std::shared_ptr<SshSession> session, std::string command);
// Runs `command` on the session and returns its standard output.
asio::awaitable<std::string> run_command(std::shared_ptr<SshSession> session, std::string command);

// A full connect on a fresh io_context; on success runs "echo ok" and checks it.
struct ConnectOutcome {
    ConnectResult<ConnectedSession> result;
    std::string output;  // "ok\n" when the session works
};
ConnectOutcome connect_once(const SshEnvironment& env, const host::ConnectionProfile& profile,
                            std::shared_ptr<ClientHandler> handler);

}  // namespace quorvex::ssh::testing
