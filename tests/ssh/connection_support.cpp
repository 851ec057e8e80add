/*
 * Gives the connection tests their working parts: profiles with matching vault keys, a recorder
 * that answers questions, and commands run over libssh channels. connect_once ties them together
 * on an io_context of its own, from the connect through "echo ok" to the end of the session. The
 * channel loops share one shape: try the libssh call, note the activity, and wait for the
 * session's I/O if there is more to come.
 */
#include "connection_support.h"

#include "test_runtime.h"

#include <asio/io_context.hpp>

namespace quorvex::ssh::testing {

SecretKey password_key(const std::string& user, const std::string& address, std::uint16_t port)
{
    return SecretKey{SecretKind::HostPassword, port, user, address};
}

// Keyed by the file alone: the path fills the user's place, with port 0 and no address.
SecretKey passphrase_key(const std::filesystem::path& path)
{
    return SecretKey{SecretKind::KeyPassphrase, 0, path.string(), {}};
}

host::ConnectionProfile make_profile(std::uint16_t port, std::string user, host::LoginMethod login, std::string address)
{
    host::ConnectionProfile p;
    p.address = address;
    p.port = port;
    p.user = user;
    p.login = login;
    p.secret = password_key(user, address, port);
    return p;
}

// Captures the slot's address because the handler does not exist yet: it is created from this
// callback. The log and the slot must outlive the callback's use, and the slot must be filled
// before a question is answered.
ClientHandler::PromptCallback QuestionLog::callback(std::shared_ptr<ClientHandler>* handler)
{
    return [this, handler](const PromptRequest& request) {
        int index;
        {
            // The lock ends before m_reply runs, so a reply may call questions() or count(). The
            // index is taken under it, so it is this question's own even if another arrives at
            // once.
            std::lock_guard lock(m_mutex);
            m_questions.push_back(request);
            index = static_cast<int>(m_questions.size()) - 1;
        }
        if (m_reply) {
            if (auto answer = m_reply(request, index))
                (*handler)->answer(request.id, std::move(*answer));
        }
        return true;
    };
}

std::vector<PromptRequest> QuestionLog::questions() const
{
    std::lock_guard lock(m_mutex);
    return m_questions;
}

int QuestionLog::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_questions.size());
}

PromptAnswer responses(std::initializer_list<const char*> texts)
{
    Responses r;
    for (const char* t : texts)
        r.texts.emplace_back(t);
    return r;
}

// Other questions, a changed host key among them, and Prompts without a password get no answer and
// stay open.
QuestionLog::Reply accept_keys(std::optional<std::string> password)
{
    return [password](const PromptRequest& request, int) -> std::optional<PromptAnswer> {
        if (std::holds_alternative<UnknownHostKey>(request.question))
            return PromptAnswer{AcceptHostKey{}};
        if (std::holds_alternative<Prompts>(request.question) && password) {
            Responses r;
            r.texts.emplace_back(*password);
            return PromptAnswer{std::move(r)};
        }
        return std::nullopt;
    };
}

asio::awaitable<StartedCommand> start_command(std::shared_ptr<SshSession> session, std::string command)
{
    StartedCommand started{UniqueSshChannel(ssh_channel_new(session->raw())), {}};
    if (!started.channel) {
        started.error = "no channel";
        co_return started;
    }
    // On a non-blocking session libssh returns SSH_AGAIN while the server's reply is outstanding,
    // and the same call must then be repeated.
    for (;;) {
        const int rc = ssh_channel_open_session(started.channel.get());
        session->note_activity();
        if (rc == SSH_OK)
            break;
        if (rc == SSH_ERROR) {
            started.error = "open failed: " + std::string(ssh_get_error(session->raw()));
            co_return started;
        }
        co_await session->wait_io();
    }
    for (;;) {
        const int rc = ssh_channel_request_exec(started.channel.get(), command.c_str());
        session->note_activity();
        if (rc == SSH_OK)
            break;
        if (rc == SSH_ERROR) {
            started.error = "exec failed";
            co_return started;
        }
        co_await session->wait_io();
    }
    co_return started;
}

asio::awaitable<std::string> run_command(std::shared_ptr<SshSession> session, std::string command)
{
    StartedCommand started = co_await start_command(session, std::move(command));
    // The reason is returned in place of output, so a comparison with the expected output fails
    // and shows it.
    if (!started.error.empty())
        co_return started.error;
    UniqueSshChannel& channel = started.channel;
    std::string out;
    char buf[4096];
    for (;;) {
        const int n = ssh_channel_read_nonblocking(channel.get(), buf, sizeof buf, 0);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        // Reached after a read that brought no data, so output that came before the end of file is
        // drained first.
        if (n == SSH_ERROR || ssh_channel_is_eof(channel.get()) || !session->is_alive())
            break;
        co_await session->wait_io();
    }
    ssh_channel_close(channel.get());
    session->note_activity();
    co_return out;
}

namespace {
asio::awaitable<ConnectOutcome> connect_and_check(SshEnvironment env, host::ConnectionProfile profile,
                                                  std::shared_ptr<ClientHandler> handler)
{
    // (Kept as separate statements: GCC 12 miscompiles co_await inside braced initialisers.)
    auto result = co_await connection::connect(std::move(env), std::move(profile), std::move(handler));
    ConnectOutcome outcome{std::move(result), {}};
    if (outcome.result) {
        auto session = outcome.result->session;
        outcome.output = co_await run_command(session, "echo ok");
    }
    co_return outcome;
}
}  // namespace

ConnectOutcome connect_once(const SshEnvironment& env, const host::ConnectionProfile& profile,
                            std::shared_ptr<ClientHandler> handler)
{
    asio::io_context io;
    auto outcome = run_coroutine(io, connect_and_check(env, profile, std::move(handler)));
    // Releasing the session ends it (and the tasks that drive it).
    if (outcome.result)
        outcome.result->session.reset();
    // run() returns once no work is left, so the session has to be released first. The returned
    // result therefore holds an empty session, while its other fields stay readable.
    io.run();
    return outcome;
}

}  // namespace quorvex::ssh::testing
