#include "sftp/worker.h"

#include "core/runtime.h"
#include "core/text.h"
#include "sftp/control.h"
#include "sftp/operations.h"
#include "sftp/paths.h"
#include "sftp/transfer_job.h"
#include "ssh/client_handler.h"
#include "ssh/latency.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cassert>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace quorvex::sftp {

using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kNotConnected = QT_TRANSLATE_NOOP("ModelText", "SFTP 未连接，请重新连接");
constexpr const char* kLost = QT_TRANSLATE_NOOP("ModelText", "SFTP 连接中断，请重新连接");
constexpr const char* kLostDuringTransfer = QT_TRANSLATE_NOOP("ModelText", "连接中断，传输进度已保留");
constexpr const char* kStalledDuringTransfer = QT_TRANSLATE_NOOP("ModelText", "服务器已停止响应，传输进度已保留");
constexpr const char* kDisconnected = QT_TRANSLATE_NOOP("ModelText", "SFTP 已断开");
constexpr const char* kBusy = QT_TRANSLATE_NOOP("ModelText", "已有传输批次正在处理");
constexpr const char* kNoSession = QT_TRANSLATE_NOOP("ModelText", "SFTP 未连接");
constexpr const char* kHostKeyChanged = QT_TRANSLATE_NOOP("ModelText", "服务器主机指纹已改变，已停止续传");
constexpr int kReconnectAttempts = 3;
constexpr std::array<int, kReconnectAttempts> kReconnectSeconds{1, 3, 10};
// A server that stops answering gets one new session per job, and the
// transfer stops at its second stall: more sessions would only wait out
// the same silence again.
constexpr int kStallsPerJob = 2;

// Runs beside a batch until the batch ends (the race cancels it); never
// ends by itself. A stop waits for the replies of what was sent, which a
// server gone silent never gives: past the grace the session is ended
// under the batch, so that its steps fail at once and it stops.
// `stopped_at` is when it saw the stop.
Task<void> end_unanswered_stop(TransferControl& control, std::shared_ptr<SftpClient> client,
                               std::chrono::steady_clock::duration grace,
                               std::optional<std::chrono::steady_clock::time_point>& stopped_at)
{
    co_await wait_until_true(control.cancel);
    if (control.is_cancelled()) {
        stopped_at = std::chrono::steady_clock::now();
        co_await sleep_for(grace);
        client->abandon(cancelled());
    }
    for (;;)
        co_await sleep_for(std::chrono::hours(1));
}

// A batch that let its requests go at the stop (a download drops its reads
// in flight) ends before the grace, on a session that may have stopped
// answering: a resume on it would wait out the stall. One that owes replies
// and has sent nothing from the stop to the grace's end is ended too; one
// that answers is kept for the next transfer.
Task<void> end_if_silent_after_stop(SftpClient& client, std::chrono::steady_clock::time_point stopped_at,
                                    std::chrono::steady_clock::duration grace)
{
    if (client.is_closed())
        co_return;
    const bool answers = co_await client.answers_since(stopped_at, stopped_at + grace);
    if (!answers)
        client.abandon(cancelled());
}

// Runs beside a batch until the batch ends (the race cancels it); never
// ends by itself.
Task<void> tick_progress(StoredTransfer& job, TransferControl& control, std::chrono::steady_clock::duration every)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(every);
        std::error_code error;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::operation_aborted)
            co_return;
        job.tick_progress(control);
    }
}

ConnectError events_closed()
{
    return message_error(ModelText::tr("SFTP 事件通道已关闭"));
}

// What the loop, the router and the jobs share; lives as long as the loop.
struct Shared {
    SftpWorker worker;
    Sender<SftpEvent> events;
    SessionSlot slot;
    std::shared_ptr<ssh::ClientHandler> handler;
    Watch<bool> shutdown{false};
    Watch<bool> cancel{false};
    // Set by the router when it admits a transfer job, cleared by the loop when it ends.
    std::atomic<bool> busy{false};
    // Sessions a Disconnect took out of the slot, which a stopping job may still hold.
    std::vector<std::weak_ptr<SftpClient>> released;
};

// ---------------------------------------------------------------- the connect step

// A session in the slot and Connected sent, or why not. Runs inside cancellable().
Task<SftpResult<std::shared_ptr<SftpClient>>> connect_session(std::shared_ptr<Shared> shared)
{
    if (!shared->events.send(event::Connecting{}))
        co_return fail_connect(events_closed());
    auto attempt = SftpClient::connect(shared->worker.environment, shared->worker.profile, shared->handler,
                                       shared->worker.timings.client);
    // The shutdown signal ends the attempt wherever it is, a made SSH connection included.
    auto shutdown_written = [](Watch<bool> signal) -> Task<void> {
        (void)co_await async_wait_changed(signal, signal.get().version); // a close ends it too
    };
    auto raced = co_await (std::move(attempt) || shutdown_written(shared->shutdown));
    if (raced.index() == 1)
        co_return fail_connect(cancelled());
    auto client = std::get<0>(std::move(raced));
    if (!client)
        co_return std::unexpected(std::move(client).error());
    auto home_path = validate_remote_path(".");
    auto home = co_await (*client)->canonicalize(*home_path);
    if (!home)
        co_return std::unexpected(std::move(home).error());
    shared->slot.store(*client);
    if (!shared->events.send(event::Connected{std::move(*home)}))
        co_return fail_connect(events_closed());
    co_return std::move(*client);
}

Task<SftpResult<std::shared_ptr<SftpClient>>> open_session(std::shared_ptr<Shared> shared)
{
    co_return co_await cancellable(shared->cancel, connect_session(shared));
}

// ---------------------------------------------------------------- jobs the router starts

Task<void> navigate_job(std::shared_ptr<Shared> shared, std::string path, std::uint64_t request,
                        std::shared_ptr<SftpClient> client)
{
    if (!client) {
        (void)shared->events.send(event::DirectoryListed{request, fail(ErrorKind::Network, ModelText::tr(kNotConnected))});
        co_return; // a closed event channel: nobody to tell
    }
    MemoryShare memory(client->options().memory_budget);
    auto listing = co_await client->list_directory(std::move(path), memory);
    if (listing) {
        (void)shared->events.send(event::DirectoryListed{request, std::move(*listing),
                                                         std::make_shared<const MemoryShare>(std::move(memory))});
        co_return;
    }
    if (ssh::is_connection_lost(listing.error()))
        worker::forget_lost_session(client, shared->slot, shared->events);
    Error failure = to_error(listing.error());
    failure.message = ModelText::tr("无法读取目录：") + failure.message;
    (void)shared->events.send(event::DirectoryListed{request, std::unexpected(std::move(failure))});
}

Task<void> operation_job(std::shared_ptr<Shared> shared, RemoteOperation operation, std::uint64_t number,
                         std::shared_ptr<SftpClient> client)
{
    if (!client) {
        (void)shared->events.send(event::OperationFinished{number, fail(ErrorKind::Network, ModelText::tr(kNotConnected))});
        co_return;
    }
    auto done = co_await operations::perform(*client, std::move(operation));
    if (done) {
        (void)shared->events.send(event::OperationFinished{number, {}});
        co_return;
    }
    if (ssh::is_connection_lost(done.error()))
        worker::forget_lost_session(client, shared->slot, shared->events);
    (void)shared->events.send(event::OperationFinished{number, std::unexpected(to_error(done.error()))});
}

// ---------------------------------------------------------------- the router

struct RouterEnds {
    Receiver<SftpCommand> commands;
    Sender<SftpCommand> jobs;
    Sender<command::Answer> answers;
    CancelToken handler_shutdown; // the ClientHandler's view of the shutdown signal
};

void cancel_transfer(Shared& shared)
{
    shared.cancel.set(true);
    shared.handler->drop_questions();
}

Task<void> route_commands(std::shared_ptr<Shared> shared, RouterEnds ends)
{
    // A router stopped on the way out leaves no connection attempt behind.
    quorvex::detail::OnExit shut_down([&ends] { ends.handler_shutdown.cancel(); });
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto next = co_await async_recv(ends.commands);
        if (!next)
            break; // every sender is gone: the owner has gone
        SftpCommand command = std::move(*next);
        if (auto* navigate = std::get_if<command::Navigate>(&command)) {
            asio::co_spawn(executor,
                           navigate_job(shared, std::move(navigate->path), navigate->request, shared->slot.current()),
                           asio::detached);
            continue;
        }
        if (auto* operation = std::get_if<command::Operation>(&command)) {
            asio::co_spawn(executor,
                           operation_job(shared, std::move(operation->operation), operation->number,
                                         shared->slot.current()),
                           asio::detached);
            continue;
        }
        if (is_transfer_command(command)) {
            if (shared->busy.exchange(true)) {
                (void)shared->events.send(event::Error{ModelText::tr(kBusy)});
                continue;
            }
            // A stop meant for the previous transfer must not stop this one.
            shared->cancel.set(false);
            // Never more than one waits here: the busy flag admits one job at a time.
            if (!ends.jobs.send(std::move(command)))
                break;
            continue;
        }
        if (auto* prompt = std::get_if<command::PromptAnswer>(&command)) {
            shared->handler->answer(prompt->prompt, std::move(prompt->answer));
            continue;
        }
        if (auto* answer = std::get_if<command::Answer>(&command)) {
            (void)ends.answers.send(*answer); // no transfer left to ask: dropped
            continue;
        }
        if (std::holds_alternative<command::CancelTransfer>(command)) {
            cancel_transfer(*shared);
            continue;
        }
        if (std::holds_alternative<command::Disconnect>(command)) {
            cancel_transfer(*shared);
            // Jobs that hold a copy of the session keep it until they end.
            if (shared->slot.current())
                shared->released.push_back(shared->slot.current());
            shared->slot.clear();
            (void)shared->events.send(event::Disconnected{ModelText::tr(kDisconnected)});
            continue;
        }
        assert(std::holds_alternative<command::Shutdown>(command) && "every command is routed above");
        break;
    }
    shared->shutdown.set(true);
    ends.handler_shutdown.cancel();
    shared->cancel.set(true);
    shared->handler->drop_questions();
    // A stopping transfer waits for the replies of what it sent; from a
    // server gone silent they would come only at the reply time limit, and
    // the owner's join (the quit) with them. Past the grace the session is
    // ended under it. The loop's end cancels this wait.
    co_await sleep_for(shared->worker.timings.shutdown_grace);
    if (std::shared_ptr<SftpClient> client = shared->slot.current())
        client->abandon(cancelled());
    for (const std::weak_ptr<SftpClient>& released : shared->released)
        if (std::shared_ptr<SftpClient> client = released.lock())
            client->abandon(cancelled());
    shared->shutdown.close();
}

// ---------------------------------------------------------------- the latency probe

Task<void> probe_latency(std::shared_ptr<Shared> shared)
{
    const WorkerTimings& timings = shared->worker.timings;
    std::weak_ptr<SftpClient> last_probed;
    auto last_start = std::chrono::steady_clock::time_point::min();
    for (;;) {
        co_await sleep_for(timings.latency_poll);
        std::shared_ptr<SftpClient> client = shared->slot.current();
        if (!client || !client->ssh_session())
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (last_probed.lock() == client && now - last_start < timings.latency_interval)
            continue;
        last_probed = client;
        last_start = now;
        std::weak_ptr<SftpClient> probed = client;
        // Nothing is sent for a session that left the slot meanwhile.
        auto slot_changed = [](std::shared_ptr<Shared> s, std::weak_ptr<SftpClient> c,
                               std::chrono::steady_clock::duration poll) -> Task<void> {
            for (;;) {
                co_await sleep_for(poll);
                if (s->slot.current() != c.lock())
                    co_return;
            }
        };
        auto measured =
            co_await (ssh::measure_latency(client->ssh_session()) || slot_changed(shared, probed, timings.latency_poll));
        client.reset();
        if (measured.index() == 1)
            continue;
        if (!shared->events.send(event::Latency{std::get<0>(measured)}))
            co_return;
    }
}

// ---------------------------------------------------------------- the loop

class WorkerLoop
{
public:
    WorkerLoop(std::shared_ptr<Shared> shared, Receiver<SftpCommand> jobs, Receiver<command::Answer> answers)
        : m_shared(std::move(shared)), m_jobs(std::move(jobs)),
          m_control{m_shared->events, m_shared->cancel, std::move(answers)}
    {
    }

    Task<SftpResult<void>> run();

private:
    bool emit(SftpEvent event) { return m_shared->events.send(std::move(event)); }
    Task<SftpResult<void>> run_job(SftpCommand command);
    Task<SftpResult<void>> transfer_and_reconnect();
    // The job's end: the flag cleared, TransferFinished sent.
    SftpResult<void> finish_job();
    SftpResult<void> stop_and_finish();
    Task<SftpResult<void>> fail_job(const ConnectError& error, TransferDirection direction);
    ConnectError no_session_error() const
    {
        return m_control.is_cancelled() ? cancelled() : message_error(ModelText::tr(kNoSession));
    }

    std::shared_ptr<Shared> m_shared;
    Receiver<SftpCommand> m_jobs;
    TransferControl m_control;
    std::unique_ptr<StoredTransfer> m_stored;
    int m_reconnect_attempts = 0;
    int m_stalls = 0;
};

SftpResult<void> WorkerLoop::finish_job()
{
    m_shared->busy.store(false);
    if (!emit(event::TransferFinished{}))
        return fail_connect(events_closed());
    return {};
}

SftpResult<void> WorkerLoop::stop_and_finish()
{
    m_stored->set_state(TransferState::Stopped, m_control);
    return finish_job();
}

Task<SftpResult<void>> WorkerLoop::fail_job(const ConnectError& error, TransferDirection direction)
{
    const std::string text = error_text(error);
    if (!emit(event::Error{text}))
        co_return fail_connect(events_closed());
    if (m_stored) {
        m_stored->set_state(TransferState::Stopped, m_control);
    } else {
        TransferSnapshot stopped;
        stopped.direction = direction;
        stopped.state = TransferState::Stopped;
        stopped.items.push_back({"", text, TransferOutcome::Failed});
        if (!emit(event::Progress{std::move(stopped)}))
            co_return fail_connect(events_closed());
    }
    co_return finish_job();
}

Task<SftpResult<void>> WorkerLoop::run_job(SftpCommand command)
{
    if (std::holds_alternative<command::ForgetStored>(command)) {
        m_stored.reset(); // the resume records stay on disk
        co_return finish_job();
    }
    if (!m_shared->slot.current()) {
        auto opened = co_await open_session(m_shared);
        if (!opened) {
            if (!emit(event::Disconnected{error_text(opened.error())}))
                co_return fail_connect(events_closed());
            co_return finish_job();
        }
    }
    TransferDirection direction = TransferDirection::Upload;
    if (std::holds_alternative<command::Download>(command))
        direction = TransferDirection::Download;
    else if (!std::holds_alternative<command::Upload>(command) && m_stored)
        direction = m_stored->direction();
    std::shared_ptr<SftpClient> client = m_shared->slot.current();
    if (!client)
        co_return co_await fail_job(no_session_error(), direction); // a disconnect raced the attempt

    const bool discard = std::holds_alternative<command::DiscardResume>(command);
    auto ran = co_await m_shared->worker.transfers->run_transfer_job(std::move(command), m_stored, m_control,
                                                                     std::move(client), m_shared->worker, direction);
    if (!ran)
        co_return co_await fail_job(ran.error(), direction);
    if (discard || !m_stored)
        co_return finish_job();
    m_reconnect_attempts = 0;
    m_stalls = 0;
    co_return co_await transfer_and_reconnect();
}

Task<SftpResult<void>> WorkerLoop::transfer_and_reconnect()
{
    for (;;) {
        SftpResult<void> batch = std::unexpected(no_session_error());
        if (std::shared_ptr<SftpClient> client = m_shared->slot.current()) {
            const WorkerTimings& timings = m_shared->worker.timings;
            std::optional<std::chrono::steady_clock::time_point> stopped_at;
            auto raced = co_await (m_stored->transfer_batch(client, m_control) ||
                                   tick_progress(*m_stored, m_control, timings.progress_tick) ||
                                   end_unanswered_stop(m_control, client, timings.shutdown_grace, stopped_at));
            if (raced.index() == 0)
                batch = std::move(std::get<0>(raced));
            else
                batch = fail_connect(cancelled()); // only a cancellation ends the others
            // A quit ends every session after the grace anyway.
            if (m_control.is_cancelled() && !m_shared->shutdown.get().value)
                co_await end_if_silent_after_stop(*client, stopped_at.value_or(std::chrono::steady_clock::now()),
                                                  timings.shutdown_grace);
            // Ended by the stop: the explorer needs a new session.
            if (m_control.is_cancelled() && client->is_closed() && m_shared->slot.clear_if(client) &&
                !emit(event::Disconnected{ModelText::tr(kStalledDuringTransfer)}))
                co_return fail_connect(events_closed());
        }
        if (batch) {
            if (m_stored->is_complete())
                m_stored->set_state(TransferState::Finished, m_control);
            co_return finish_job();
        }
        if (is_cancelled(batch.error()))
            co_return stop_and_finish();
        if (!ssh::is_connection_lost(batch.error())) {
            if (!emit(event::Error{error_text(batch.error())}))
                co_return fail_connect(events_closed());
            co_return stop_and_finish();
        }
        m_shared->slot.clear();
        const bool stalled = ssh::is_server_stalled(batch.error());
        if (!emit(event::Disconnected{ModelText::tr(stalled ? kStalledDuringTransfer : kLostDuringTransfer)}))
            co_return fail_connect(events_closed());
        if (stalled && ++m_stalls == kStallsPerJob)
            co_return stop_and_finish();

        // Reconnect: three attempts over the whole job, successes included;
        // a server that stalls again gets no further one.
        for (;;) {
            if (m_reconnect_attempts == kReconnectAttempts)
                co_return stop_and_finish();
            const int n = m_reconnect_attempts++;
            m_stored->set_status_message(
                ModelText::tr("将在 %n 秒后重连（%1/3）", nullptr, kReconnectSeconds[n], {std::to_string(n + 1)}));
            m_stored->set_state(TransferState::Reconnecting, m_control);
            auto wait = cancellable(m_control, [](std::chrono::steady_clock::duration d) -> Task<SftpResult<void>> {
                co_await sleep_for(d);
                co_return SftpResult<void>{};
            }(m_shared->worker.timings.reconnect_delays[n]));
            if (!co_await std::move(wait))
                co_return stop_and_finish();
            auto opened = co_await open_session(m_shared);
            if (!opened) {
                if (!emit(event::Disconnected{error_text(opened.error())}))
                    co_return fail_connect(events_closed());
                if (ssh::is_server_stalled(opened.error()) && ++m_stalls == kStallsPerJob)
                    co_return stop_and_finish();
                if (ssh::is_connection_lost(opened.error()))
                    continue;
                co_return stop_and_finish();
            }
            if ((*opened)->host_key() != m_stored->host_key()) {
                // The session stays in the slot for the explorer; the transfer stops.
                if (!emit(event::Error{ModelText::tr(kHostKeyChanged)}))
                    co_return fail_connect(events_closed());
                co_return stop_and_finish();
            }
            break; // on with the interrupted entry
        }
    }
}

Task<SftpResult<void>> WorkerLoop::run()
{
    // The first session; a failure is reported and the worker goes on without one.
    auto first = co_await open_session(m_shared);
    if (!first)
        (void)emit(event::Disconnected{error_text(first.error())}); // a closed channel shows up at the next event
    first = std::shared_ptr<SftpClient>();

    for (;;) {
        if (m_shared->shutdown.get().value)
            co_return SftpResult<void>{};
        const std::uint64_t seen = m_shared->shutdown.get().version;
        std::weak_ptr<SftpClient> watched = m_shared->slot.current();
        std::optional<CancelToken> closed;
        if (auto client = watched.lock())
            closed = client->closed_signal();

        auto shutdown_changed = [](Watch<bool> signal, std::uint64_t since) -> Task<void> {
            (void)co_await async_wait_changed(signal, since); // a close (the router ended) counts
        };
        std::variant<std::optional<SftpCommand>, std::monostate, std::monostate> woke;
        if (closed) {
            woke = co_await (async_recv(m_jobs) || shutdown_changed(m_shared->shutdown, seen) ||
                             async_wait_cancelled(*closed));
        } else {
            auto two = co_await (async_recv(m_jobs) || shutdown_changed(m_shared->shutdown, seen));
            if (two.index() == 0)
                woke.emplace<0>(std::move(std::get<0>(two)));
            else
                woke.emplace<1>();
        }
        if (woke.index() == 0) {
            auto& job = std::get<0>(woke);
            if (!job)
                co_return SftpResult<void>{}; // the router has ended
            auto ran = co_await run_job(std::move(*job));
            if (!ran)
                co_return ran;
            continue;
        }
        if (woke.index() == 1)
            co_return SftpResult<void>{};
        // The session died while no transfer ran.
        if (auto client = watched.lock())
            worker::forget_lost_session(client, m_shared->slot, m_shared->events);
    }
}

Task<Result<void>> worker_loop(SftpWorker worker, Receiver<SftpCommand> commands, Sender<SftpEvent> events)
{
    auto shared = std::make_shared<Shared>();
    shared->worker = std::move(worker);
    shared->events = events;
    CancelToken handler_shutdown;
    // The prompt sink: one attempt, and the connection learns whether the question got out.
    shared->handler = ssh::ClientHandler::create(
        [events](const ssh::PromptRequest& request) { return events.send(event::Prompt{request}); },
        handler_shutdown);
    auto [job_sender, job_receiver] = make_channel<SftpCommand>();
    auto [answer_sender, answer_receiver] = make_channel<command::Answer>();

    auto executor = co_await asio::this_coro::executor;
    StoppableTask router(executor, route_commands(shared, RouterEnds{std::move(commands), std::move(job_sender),
                                                                     std::move(answer_sender),
                                                                     std::move(handler_shutdown)}));
    StoppableTask probe(executor, probe_latency(shared));

    WorkerLoop loop(shared, std::move(job_receiver), std::move(answer_receiver));
    auto result = co_await loop.run();

    router.stop();
    probe.stop();
    shared->slot.clear();
    shared->cancel.close();
    if (!result)
        co_return std::unexpected(to_error(result.error()));
    co_return Result<void>{};
}

} // namespace

// ---------------------------------------------------------------- public

bool SessionSlot::clear_if(const std::shared_ptr<SftpClient>& client)
{
    if (!client || m_client != client)
        return false;
    m_client.reset();
    return true;
}

SftpWorkerFactory::SftpWorkerFactory(ssh::SshEnvironment environment, std::filesystem::path upload_journal,
                                     std::filesystem::path download_journal, std::shared_ptr<TransferJobs> transfers,
                                     WorkerTimings timings)
{
    m_prototype.environment = std::move(environment);
    m_prototype.upload_journal = std::move(upload_journal);
    m_prototype.download_journal = std::move(download_journal);
    m_prototype.transfers = std::move(transfers);
    m_prototype.timings = timings;
}

SftpWorker SftpWorkerFactory::make(host::ConnectionProfile profile) const
{
    SftpWorker worker = m_prototype;
    worker.profile = std::move(profile);
    return worker;
}

namespace worker {

void forget_lost_session(const std::shared_ptr<SftpClient>& client, SessionSlot& slot, const Sender<SftpEvent>& events)
{
    if (slot.clear_if(client))
        (void)events.send(event::Disconnected{ModelText::tr(kLost)}); // nobody to tell when the owner is gone
}

Result<void> run(SftpWorker worker, Receiver<SftpCommand> commands, Sender<SftpEvent> events)
{
    assert(worker.transfers && "a worker needs its transfer job runner");
    return block_on(worker_loop(std::move(worker), std::move(commands), std::move(events)));
}

} // namespace worker

SftpWorkerHandle SftpWorkerHandle::start(SftpWorker worker, Sender<SftpEvent> events, std::string thread_name)
{
    SftpWorkerHandle handle;
    auto [command_sender, command_receiver] = make_channel<SftpCommand>();
    auto body = [worker = std::move(worker), commands = std::make_shared<Receiver<SftpCommand>>(std::move(command_receiver)),
                 events](std::stop_token) mutable {
        auto ended = worker::run(std::move(worker), std::move(*commands), events);
        if (!ended)
            (void)events.send(event::Disconnected{ended.error().message}); // the owner may be gone
    };
    try {
        handle.m_thread = NamedThread(std::move(thread_name), std::move(body));
    } catch (const std::system_error& e) {
        (void)events.send(event::Disconnected{std::string(ModelText::tr("无法启动 SFTP：")) + e.what()});
        return handle;
    }
    handle.m_commands = std::move(command_sender);
    return handle;
}

SftpWorkerHandle& SftpWorkerHandle::operator=(SftpWorkerHandle&& other) noexcept
{
    if (this != &other) {
        stop();
        m_commands = std::move(other.m_commands);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

SftpWorkerHandle::~SftpWorkerHandle()
{
    stop();
}

void SftpWorkerHandle::stop()
{
    (void)m_commands.send(command::Shutdown{}); // an ended worker needs none
    m_commands.reset();
    m_thread.join();
}

bool SftpWorkerHandle::send(SftpCommand command) const
{
    return m_commands.send(std::move(command));
}

} // namespace quorvex::sftp
