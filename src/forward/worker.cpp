/*
 * Carries one forward from its start to its closing event, and decides which connection errors
 * merit a retry and how failures are worded. A factory call yields a body that spawns
 * forward_worker_main on the given runtime. That coroutine runs the control task beside
 * run_forward_session, so answers and Stop get through while the session is busy. Both sides share
 * a stop token, and the prompt callbacks leave flags that connect_failure_text reads. The run
 * closes by sending Ended with a text, or Finished.
 */
#include "forward/worker.h"

#include "core/text.h"
#include "forward/engine_internal.h"

#include <asio/error.hpp>

namespace quorvex::forward {

namespace {

// Hands the first connection's questions to the manager, which shows them.
ssh::ClientHandler::PromptCallback ask_through_manager(std::shared_ptr<PromptFlags> flags,
                                                       Sender<ForwardWorkerEvent> events)
{
    return [flags, events](const ssh::PromptRequest& request) {
        // Only a changed key is noted here. An unknown key can still be accepted by the user, so
        // on this path it is no reason for a failure.
        if (std::holds_alternative<ssh::ChangedHostKey>(request.question)) {
            std::lock_guard lock(flags->mutex);
            flags->changed_key_asked = true;
        }
        return events.send(worker_event::Prompt{request.question, request.id});
    };
}

// Reconnections ask nobody: only which host-key question came up is noted.
ssh::ClientHandler::PromptCallback record_question(std::shared_ptr<PromptFlags> flags)
{
    // The flag tells connect_failure_text later why a connection that could not ask has failed.
    return [flags](const ssh::PromptRequest& request) {
        std::lock_guard lock(flags->mutex);
        if (std::holds_alternative<ssh::UnknownHostKey>(request.question))
            flags->unknown_key_asked = true;
        else if (std::holds_alternative<ssh::ChangedHostKey>(request.question))
            flags->changed_key_asked = true;
        return false;
    };
}

// Answers go to the asking handler; Stop, or the manager letting go of the
// channel, raises the stop signal and releases every waiting question.
Task<void> forward_control_task(Receiver<ForwardControl> control, std::shared_ptr<ssh::ClientHandler> asking,
                                CancelToken stop)
{
    for (;;) {
        auto message = co_await async_recv(control);
        // Only an Answer keeps the loop going; any other message, or an ended channel, falls
        // through to the stop below.
        if (message) {
            if (auto* answer = std::get_if<control::Answer>(&*message)) {
                asking->answer(answer->token, std::move(answer->answer));
                continue;
            }
        }
        // The stop signal is raised before the questions are released, so code woken by a dropped
        // question already finds it set.
        stop.cancel();
        asking->drop_questions();
        co_return;
    }
}

bool is_retryable_io(const ssh::IoError& io)
{
    // Faults of the link or the far end may pass with time; bad input, a missing item or a denied
    // permission would fail the same way again. The switch has no default, so compilers can point
    // out a new kind that is not sorted yet.
    switch (io.kind) {
    case ssh::IoErrorKind::ConnectionRefused:
    case ssh::IoErrorKind::ConnectionReset:
    case ssh::IoErrorKind::HostUnreachable:
    case ssh::IoErrorKind::NetworkUnreachable:
    case ssh::IoErrorKind::ConnectionAborted:
    case ssh::IoErrorKind::NotConnected:
    case ssh::IoErrorKind::NetworkDown:
    case ssh::IoErrorKind::BrokenPipe:
    case ssh::IoErrorKind::TimedOut:
    case ssh::IoErrorKind::UnexpectedEof:
        return true;
    case ssh::IoErrorKind::InvalidInput:
    case ssh::IoErrorKind::NotFound:
    case ssh::IoErrorKind::PermissionDenied:
    case ssh::IoErrorKind::Other:
        return false;
    }
    return false;
}

// A failed name lookup is an I/O error under the SSH layer: after a network
// drop the resolver's "try again" is worth retrying, a name that does not
// exist is not.
bool is_failed_lookup(const ssh::IoError& io)
{
    // Lookup failures are known only by their text, so this prefix must stay equal to the one put
    // in front where the error is made.
    return io.text.starts_with("failed to lookup address information: ");
}
bool is_temporary_lookup_failure(const ssh::IoError& io)
{
    // The ending is taken from asio at run time because the wording differs between platforms.
    const std::string again = asio::error::make_error_code(asio::error::host_not_found_try_again).message();
    return is_failed_lookup(io) && io.text.ends_with(again);
}

bool is_retryable_link(const ssh::ConnectErrorLink& link)
{
    // The lookup test rescues errors whose kind alone says no: kind Other with the "try again"
    // text is still retried.
    if (const auto* io = std::get_if<ssh::IoError>(&link))
        return is_retryable_io(*io) || is_temporary_lookup_failure(*io);
    const auto* failure = std::get_if<ssh::SshFailure>(&link);
    if (!failure)
        return false;
    switch (failure->kind) {
    case ssh::SshErrorKind::Disconnected:
    case ssh::SshErrorKind::ClosedByRemote:
    case ssh::SshErrorKind::ConnectionTimeout:
    case ssh::SshErrorKind::KeepaliveTimeout:
    case ssh::SshErrorKind::InactivityTimeout:
    case ssh::SshErrorKind::SendFailed:
        return true;
    case ssh::SshErrorKind::Io:
        // Without I/O detail, or with detail that is not a lookup failure, the first half is true
        // and the second is skipped. So io is dereferenced only when it is set, and a lookup
        // failure is retried only if temporary.
        return !(failure->io && is_failed_lookup(*failure->io)) || is_temporary_lookup_failure(*failure->io);
    case ssh::SshErrorKind::UnknownKey:
    case ssh::SshErrorKind::Protocol:
    case ssh::SshErrorKind::Other:
        return false;
    }
    return false;
}

}  // namespace

std::shared_ptr<const std::vector<Duration>> default_reconnect_delays()
{
    // Built once, on the first call, and shared by all callers; the const vector needs no lock.
    static const auto delays = std::make_shared<const std::vector<Duration>>(
        std::vector<Duration>{std::chrono::seconds(1), std::chrono::seconds(3), std::chrono::seconds(10)});
    return delays;
}

bool is_retryable_error(const ssh::ConnectError& error)
{
    // One retryable link is enough, whatever the others say; an error with no links is not
    // retried.
    for (const auto& link : error.links()) {
        if (is_retryable_link(link))
            return true;
    }
    return false;
}

std::string connect_failure_text(const ForwardWorkerSpec& job, const std::optional<ssh::ConnectError>& error,
                                 const PromptFlags& flags)
{
    if (!error)
        return ModelText::tr("服务器拒绝在 %1 上监听：端口可能已被占用、1024 以下的端口需要 root，或服务器禁用了端口转发（AllowTcpForwarding）", {format_host_port(job.bind)});
    // The flags are copied under the lock, which is released before any text is built.
    bool unknown = false;
    bool changed = false;
    {
        std::lock_guard lock(flags.mutex);
        unknown = flags.unknown_key_asked;
        changed = flags.changed_key_asked;
    }
    // The order sets the priority: a changed key outranks an unknown one, and both outrank a
    // missing password or passphrase, because the host key explains the failure better than what
    // followed from it.
    if (changed)
        return ModelText::tr("主机密钥与已保存的不一致，已阻止连接。请先核实服务器身份");
    // The flag comes only from the silent handler. A manual start uses the asking one, which can
    // put the question to the user.
    if (unknown)
        return ModelText::tr("尚未信任该主机的密钥，请手动启动以确认");
    // A refused secret (rejected) is an answer the server gave, not input that was missing.
    if (const ssh::AuthFailure* auth = error->find_auth_failure(); auth && !auth->rejected) {
        switch (auth->kind) {
        case ssh::AuthFailureKind::Password:
            return ModelText::tr("需要输入密码，请手动启动");
        case ssh::AuthFailureKind::Passphrase:
            return ModelText::tr("需要输入私钥口令，请手动启动");
        case ssh::AuthFailureKind::KeyboardInteractive:
            return ModelText::tr("服务器要求交互式认证，请手动启动");
        }
    }
    // Reached for a rejected secret too, so the user reads the server's answer instead of a
    // request for input.
    return error->user_message();
}

Task<void> forward_worker_main(ForwardWorkerSpec job, Receiver<ForwardControl> control,
                               Sender<ForwardWorkerEvent> events)
{
    // Copies of the token act on the same signal; the handlers, the control task and the session
    // each get one.
    CancelToken stop;
    // Whatever ends the run (the runtime going, too) ends its connection attempts.
    quorvex::detail::OnExit stop_on_exit([stop] { stop.cancel(); });
    auto flags = std::make_shared<PromptFlags>();
    // Two handlers share the flags and the stop signal but differ in whether they may ask, which
    // keeps a reconnection from waiting for a user who may be away.
    auto asking = ssh::ClientHandler::create(ask_through_manager(flags, events), stop);
    auto silent = ssh::ClientHandler::create(record_question(flags), stop);
    silent->set_allow_prompts(false);

    auto executor = co_await asio::this_coro::executor;
    TaskSet control_task(executor);
    // TaskSet takes tasks that yield a TaskText, so this wraps the control task and yields none.
    // Everything comes in as parameters, which the coroutine's frame keeps.
    auto relay_answers = [](Receiver<ForwardControl> c, std::shared_ptr<ssh::ClientHandler> a,
                            CancelToken s) -> Task<TaskText> {
        co_await forward_control_task(std::move(c), std::move(a), std::move(s));
        co_return std::nullopt;
    };
    // Must run before the session starts: the first connection may wait for an answer that only
    // this task can deliver.
    control_task.spawn(relay_answers(std::move(control), asking, stop));

    TaskText failure = co_await run_forward_session(job, stop, events, asking, silent, flags);
    // Read before the shutdown below, and before stop_on_exit raises the same signal on return, so
    // true means the run was stopped from outside.
    const bool stopped = stop.is_cancelled();
    control_task.abort_all();
    // A failure that arrives after a stop is reported as Finished, because the stop itself often
    // causes such errors.
    if (failure && !stopped)
        (void)events.send(worker_event::Ended{std::move(*failure)});  // a closed channel: nobody to tell
    else
        (void)events.send(worker_event::Finished{});
}

ForwardWorkerBody make_forward_worker(const ssh::SshEnvironment& environment,
                                      std::shared_ptr<const std::vector<Duration>> reconnect_delays,
                                      const ForwardTimings& timings, const host::ForwardRecord& forward,
                                      const host::ConnectionProfile& profile, std::shared_ptr<RelayGauge> relay_gauge)
{
    // Everything is copied into the job, since the body may run after the caller's references are
    // gone.
    ForwardWorkerSpec job;
    job.environment = environment;
    job.profile = profile;
    job.bind = ForwardEndpoint{forward.bind_host, forward.bind_port};
    if (forward.target)
        job.target = ForwardEndpoint{forward.target->host, forward.target->port};
    job.reconnect_delays = std::move(reconnect_delays);
    job.kind = forward.kind;
    job.timings = timings;
    job.relay_gauge = std::move(relay_gauge);
    // The call moves the job out, so a body serves for one run; a restart needs a new one from the
    // factory.
    return [job = std::move(job)](Runtime& runtime, Receiver<ForwardControl> control,
                                    Sender<ForwardWorkerEvent> events) mutable {
        runtime.spawn(forward_worker_main(std::move(job), std::move(control), std::move(events)));
    };
}

ForwardWorkerFactory make_worker_factory(ssh::SshEnvironment environment,
                                         std::shared_ptr<const std::vector<Duration>> reconnect_delays,
                                         ForwardTimings timings)
{
    // The function is const and shared, so it can be called again and again: each call copies the
    // environment and timings, while the list of delays stays shared.
    return std::make_shared<const std::function<ForwardWorkerBody(const host::ForwardRecord&,
                                                                  const host::ConnectionProfile&)>>(
        [environment = std::move(environment), reconnect_delays = std::move(reconnect_delays),
         timings](const host::ForwardRecord& forward, const host::ConnectionProfile& profile) {
            // No gauge is passed, so forwards made through the factory run with a null
            // relay_gauge.
            return make_forward_worker(environment, reconnect_delays, timings, forward, profile);
        });
}

}  // namespace quorvex::forward
