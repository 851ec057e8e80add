/*
 * Runs one command on a remote host with nobody there to answer questions, and turns its end into
 * an exit code. exec_command calls run_exec, which blocks the calling thread and drives a private
 * io_context until exec_task has finished. That task connects with prompts turned off, lets
 * run_on_channel pass output to the sink as it arrives, and then disconnects. The prompt callback
 * leaves its findings in shared flags, from which a failed connection gets a more exact error.
 */
#include "ssh/exec.h"

#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"
#include "ssh/channel_events.h"
#include "ssh/channel_ops.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <array>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvex::ssh {

namespace {

// What the question callback saw; read after a failed connection.
struct QuestionFlags {
    std::mutex mutex;
    // Both flags go to unattended_prompt_error, because the connection error alone does not say
    // which question came up.
    bool untrusted_host_key = false;
    bool changed_host_key = false;
};

// Answers each question without a person. The callback holds its own reference to the flags, since
// the handler that stores it may outlive the code that made them.
ClientHandler::PromptCallback exec_prompt_callback(std::shared_ptr<QuestionFlags> flags)
{
    return [flags](const PromptRequest& request) {
        std::lock_guard lock(flags->mutex);
        if (std::holds_alternative<UnknownHostKey>(request.question)) {
            flags->untrusted_host_key = true;
            return false; // nobody can trust it: the check refuses the key
        }
        if (std::holds_alternative<ChangedHostKey>(request.question)) {
            flags->changed_host_key = true;
            return true; // a notice; the key is refused anyway
        }
        return false; // no one types a secret for the console program
    };
}

// Also used for failures after the login, such as a sink that takes no more output; only a refused
// command and a failed connect get their errors elsewhere.
ExecFailure connect_failed(std::string message)
{
    return ExecFailure{std::move(message), UnattendedErrorKind::ConnectFailed};
}

// Returns a copy, because libssh's text belongs to the session and a later error overwrites it.
std::string library_error(SshSession& session)
{
    return ssh_get_error(session.raw());
}

// Steps 4 to 6: channel, exec request, EOF, then the messages to the end.
asio::awaitable<std::expected<ExecOutcome, ExecFailure>> run_on_channel(SshSession& session, const std::string& command,
                                                                        const ExecSink& sink)
{
    // Declared before `events`, which is therefore destroyed first, while the channel it is
    // attached to still exists.
    UniqueSshChannel channel(ssh_channel_new(session.raw()));
    if (!channel)
        co_return std::unexpected(connect_failed(ModelText::tr("无法执行命令：") + library_error(session)));
    // Registered before the request so that no early output escapes the queue.
    ChannelEvents events(channel.get());
    ssh_channel ch = channel.get();
    // A non-blocking libssh call can answer SSH_AGAIN and must then be made again, so drive_call
    // gets a callable and not a result.
    if (co_await drive_call(session, [ch] { return ssh_channel_open_session(ch); }) != SSH_OK)
        co_return std::unexpected(connect_failed(ModelText::tr("无法执行命令：") + library_error(session)));
    if (co_await drive_call(session, [ch, &command] { return ssh_channel_request_exec(ch, command.c_str()); }) !=
        SSH_OK) {
        // A denied request means that the connection works but the server will not run the
        // command, which deserves its own error.
        if (ssh_get_error_code(session.raw()) == SSH_REQUEST_DENIED)
            co_return std::unexpected(exec_refused_error());
        co_return std::unexpected(connect_failed(ModelText::tr("无法执行命令：") + library_error(session)));
    }
    // The command gets no input. Without the EOF, one that reads its standard input to the end,
    // such as `cat`, would never finish.
    if (ssh_channel_send_eof(ch) != SSH_OK)
        co_return std::unexpected(connect_failed(ModelText::tr("无法执行命令：") + library_error(session)));
    session.note_activity();

    // Kept until the channel closes instead of being returned at once, since output may still
    // follow the exit status.
    std::optional<ExecOutcome> outcome;
    for (;;) {
        while (auto event = events.next()) {
            if (auto* data = std::get_if<channel_event::Data>(&*event)) {
                if (data->stream < 0)
                    continue;
                // A sink that returns false ends the command's run early; exec_task then
                // disconnects the session.
                if (!sink(data->stream, data->bytes))
                    co_return std::unexpected(connect_failed(ModelText::tr("输出已无人接收，命令已放弃")));
                continue;
            }
            if (auto* status = std::get_if<channel_event::ExitStatus>(&*event)) {
                outcome = ExecExited{status->status};
                continue;
            }
            if (auto* signal = std::get_if<channel_event::ExitSignal>(&*event)) {
                outcome = ExecSignaled{reported_signal_name(signal->name)};
                continue;
            }
            if (std::holds_alternative<channel_event::Closed>(*event)) {
                // A close without a status or signal is a failure: taking it for exit code 0 would
                // report success for a command whose end nobody saw.
                if (!outcome)
                    co_return std::unexpected(connect_failed(ModelText::tr("连接在命令结束前断开")));
                co_return std::move(*outcome);
            }
        }
        // Tested only once the queue is empty, so events that arrived together with the disconnect
        // are still delivered.
        if (!session.is_alive())
            break;
        co_await session.wait_io();
    }
    // The session can end without a Closed event. If the status had already come, it counts.
    if (!outcome)
        co_return std::unexpected(connect_failed(ModelText::tr("连接在命令结束前断开")));
    co_return std::move(*outcome);
}

asio::awaitable<std::expected<ExecOutcome, ExecFailure>>
exec_task(SshEnvironment environment, host::ConnectionProfile profile, std::string command, ExecSink sink)
{
    auto flags = std::make_shared<QuestionFlags>();
    // Never raised: nothing cancels an exec from outside.
    auto handler = ClientHandler::create(exec_prompt_callback(flags), CancelToken{});
    handler->set_allow_prompts(false);

    // One budget covers the whole route. `profile` is copied and not moved, because the error
    // below still needs its user, address and port.
    auto connected = co_await connection::with_deadline(handler, kUnattendedBudget,
                                                        connection::connect(std::move(environment), profile, handler));
    if (!connected) {
        std::lock_guard lock(flags->mutex);
        co_return std::unexpected(unattended_prompt_error(connected.error(), flags->untrusted_host_key,
                                                          flags->changed_host_key, profile.user, profile.address,
                                                          profile.port));
    }
    std::shared_ptr<SshSession> session = connected->session;
    // Kept in a local so that the session is disconnected after a failure as well as after a
    // success.
    auto result = co_await run_on_channel(*session, command, sink);
    // libssh 0.10 leaves the language tag empty.
    session->disconnect("command finished");
    co_return result;
}

} // namespace

// Statuses from 2147483648 up do not fit the signed result and become 255; 2147483647 and below
// pass unchanged.
std::int32_t exit_code_for_status(std::uint32_t status)
{
    return status >= 2147483648u ? 255 : static_cast<std::int32_t>(status);
}

// Follows the shell's convention of 128 plus the signal number: "SIGTERM" loses its prefix,
// matches "TERM" and gives 128 + 15 = 143. A name that is not in the table, or is empty, gives
// 255.
std::int32_t exit_code_for_signal(std::string_view name)
{
    while (name.starts_with("SIG"))
        name.remove_prefix(3);
    struct Known {
        std::string_view name;
        std::int32_t code;
    };
    // Fixed Linux numbers instead of this system's own constants, so a name gives the same code
    // wherever the program runs.
    static constexpr std::array<Known, 12> kTable{{{"HUP", 129},
                                                   {"INT", 130},
                                                   {"QUIT", 131},
                                                   {"ILL", 132},
                                                   {"ABRT", 134},
                                                   {"FPE", 136},
                                                   {"KILL", 137},
                                                   {"USR1", 138},
                                                   {"SEGV", 139},
                                                   {"PIPE", 141},
                                                   {"ALRM", 142},
                                                   {"TERM", 143}}};
    for (const Known& k : kTable) {
        if (k.name == name)
            return k.code;
    }
    return 255;
}

// Blocks until the command has ended. An exception thrown inside the task comes out of
// future.get() in the calling thread.
std::expected<ExecOutcome, ExecFailure> run_exec(const SshEnvironment& environment,
                                                 const host::ConnectionProfile& profile, const std::string& command,
                                                 const ExecSink& sink)
{
    auto context = make_local_context();
    if (!context)
        return std::unexpected(connect_failed(ModelText::tr("无法启动连接：") + context.error().message));
    asio::io_context& io = **context;
    auto future = asio::co_spawn(io, exec_task(environment, profile, command, sink), asio::use_future);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // A context that has run out of work counts as stopped, and run_one() would then return at
        // once without doing anything until it is restarted.
        if (io.stopped())
            io.restart();
        io.run_one();
    }
    auto result = future.get();
    // Let the released session's tasks finish before the context goes.
    io.restart();
    // Returns when no task is left. It needs the restart above, because run() on a stopped context
    // does nothing.
    io.run();
    return result;
}

// Invalid bytes are escaped first, so the pass over control characters sees only well-formed
// UTF-8.
std::string signal_notice(std::string_view name)
{
    // The name is the server's text: it must not act on the user's terminal,
    // neither as a control character nor as a lone byte (0x9B starts a
    // control sequence on a terminal that reads 8-bit controls).
    return "quorvex: 远程命令被信号 " + escape_control_characters(escape_invalid_utf8(name)) + " 终止\n";
}

std::expected<std::int32_t, ExecFailure> exec_command(const SshEnvironment& environment,
                                                      const host::ConnectionProfile& profile,
                                                      const std::string& command, const ExecSink& sink)
{
    auto outcome = run_exec(environment, profile, command, sink);
    if (!outcome)
        return std::unexpected(std::move(outcome).error());
    if (const auto* exited = std::get_if<ExecExited>(&*outcome))
        return exit_code_for_status(exited->status);
    // run_on_channel produces only these two outcomes, so this get cannot throw; a third kind
    // would need its own branch before it.
    const auto& signaled = std::get<ExecSignaled>(*outcome);
    // The notice is best effort: the exit code is reported either way.
    (void)sink(1, signal_notice(signaled.name));
    return exit_code_for_signal(signaled.name);
}

} // namespace quorvex::ssh
