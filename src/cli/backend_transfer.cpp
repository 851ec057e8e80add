/*
 * Runs one SFTP transfer to its end on the calling thread by pulling events from a worker thread.
 * run_transfer starts the worker, wait_connected reads events until the connection stands, and
 * only then is the command sent; follow_transfer reads on until the end and outcome_of turns what
 * was gathered into a summary or an error. CliTransferState is what these steps share: refusals,
 * the last error, the last snapshot, the failure lines and the cancelled flag. It is touched on
 * the calling thread alone, so it has no lock.
 */
#include "cli/backend_transfer.h"

#include "core/utf8.h"
#include "host/connection_profile.h"
#include "sftp/worker.h"
#include "ssh/connect_error.h"

#include <QString>

#include <chrono>

namespace quorvex::cli::backend {

namespace {

using protocol::ErrorCode;
namespace fs = std::filesystem;
namespace question = sftp::question;

using Clock = std::chrono::steady_clock;

constexpr const char* kThreadName = "quorvex-cli-sftp";
// Progress replies are written at most this often.
constexpr std::chrono::milliseconds kReportInterval{200};
// The answer that stops a transfer (a client that went away).
constexpr std::uint8_t kCancelChoice = 2;
// How often a worker that sends nothing (planning a large folder,
// connecting) is checked for a client that went away.
constexpr std::chrono::milliseconds kPresenceInterval{200};

CliError error(ErrorCode code, std::string message)
{
    return CliError{code, std::move(message)};
}

// Joins several lambdas into one visitor by inheriting their call operators. std::visit then picks
// by type, and an alternative of the question that no lambda accepts is a compile error.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};

CliError refusal_for(const ssh::ConnectionPromptQuestion& question)
{
    return std::visit(
        Overloaded{
            [](const ssh::UnknownHostKey&) {
                return error(ErrorCode::HostKeyUnknown, "尚未信任这台主机的密钥：请先在 Quorvex 中连接一次这台主机");
            },
            [](const ssh::ChangedHostKey&) {
                return error(ErrorCode::HostKeyChanged, "主机密钥与已保存的不一致，已拒绝连接。请先核实服务器身份");
            },
            // Named as exec names it: the question says what it stands for.
            [](const ssh::Prompts& asked) {
                return error(ErrorCode::MissingCredential,
                             ssh::missing_credential_error(ssh::AuthFailure::unanswered(asked)).message);
            },
        },
        question);
}

// The fixed answer to a transfer question.
sftp::command::Answer answer_for(const sftp::event::Question& asked, CliTransferState& state)
{
    // Comes before the kinds: once the client has gone, a question must neither restart a file nor
    // add a failure line, whatever it asks.
    if (state.cancelled)
        return {asked.id, kCancelChoice, false};
    switch (asked.kind) {
    case question::kConflict:
        return {asked.id, question::kGoAhead, true};
    case question::kUnfinished:
    case question::kCannotResume:
        // Nobody can confirm where a partial file came from: start it again.
        return {asked.id, question::kRestart, false};
    default:
        // Other kinds are taken as a failed item. It is recorded before the skip is answered,
        // since the summary takes its failure lines from this record alone.
        record_failure(state, asked.title, asked.message);
        return {asked.id, question::kSkip, false};
    }
}

protocol::TransferCounters counters_of(const sftp::TransferSnapshot& snapshot)
{
    // Skipped and failed files count as dealt with, so the count can reach the total: 3 done, 1
    // skipped and 1 failed of 10 is reported as 5 of 10.
    return {snapshot.files_done + snapshot.files_skipped + snapshot.files_failed, snapshot.total_files,
            snapshot.bytes_done, snapshot.total_bytes};
}

std::expected<protocol::TransferSummary, CliError> outcome_of(CliTransferState& state)
{
    // Only a last snapshot in state Finished gives a summary, and an error seen on the way is then
    // not returned. Otherwise a refused question outranks the last error, because it names the
    // cause. The texts are moved out of the state, so this is called once per transfer.
    if (!state.last_snapshot || state.last_snapshot->state != sftp::TransferState::Finished) {
        if (state.refusal)
            return std::unexpected(std::move(*state.refusal));
        if (state.last_error)
            return std::unexpected(error(ErrorCode::TransferFailed, std::move(*state.last_error)));
        return std::unexpected(error(ErrorCode::TransferFailed, "传输未完成"));
    }
    const sftp::TransferSnapshot& shown = *state.last_snapshot;
    return protocol::TransferSummary{shown.files_done, shown.bytes_done, shown.files_skipped, shown.files_failed,
                                     summary_failures(state)};
}

void stop_for_gone_client(const sftp::SftpWorkerHandle& worker, CliTransferState& state)
{
    // The flag makes CancelTransfer go out once, however often the client is found gone. The event
    // loops do not stop here: they go on reading until the worker reports its end.
    if (state.cancelled)
        return;
    state.cancelled = true;
    (void)worker.send(sftp::command::CancelTransfer{});
}

// The next event; while none comes, the client is looked at every
// kPresenceInterval and the transfer is stopped once it has gone.
// Nothing once `until` has passed.
std::optional<sftp::SftpEvent> next_event(Receiver<sftp::SftpEvent>& events, const sftp::SftpWorkerHandle& worker,
                                          CliTransferState& state, const PresenceCheck& present,
                                          Clock::time_point until = Clock::time_point::max())
{
    for (;;) {
        const auto now = Clock::now();
        if (now >= until)
            return std::nullopt;
        // Waits for the shorter of the two times: with 50 ms left before `until` the wait is 50
        // ms, not 200. The default `until` is the clock's maximum, and since the interval is added
        // to `now` and not to it, nothing overflows.
        auto event = events.recv_until(std::min(now + kPresenceInterval, until));
        if (event)
            return std::move(*event);
        // A receive error other than the time-out means no more events will come, so callers get
        // the same empty result as for a passed deadline.
        if (event.error() != RecvError::TimedOut)
            return std::nullopt;
        // Reached only after a quiet interval. While events keep coming, a lost client is noticed
        // by the failing progress write in follow_transfer instead. An empty `present` turns the
        // check off.
        if (present && !present())
            stop_for_gone_client(worker, state);
    }
}

// Until Connected (true) or the end of the attempt (false). An attempt
// still connecting at `deadline` ends with the connection time-out, as an
// exec's does: nobody can answer what it may be waiting for.
bool wait_connected(Receiver<sftp::SftpEvent>& events, const sftp::SftpWorkerHandle& worker, CliTransferState& state,
                    const PresenceCheck& present, Clock::time_point deadline)
{
    if (Clock::now() >= deadline)
        return false;
    while (auto event = next_event(events, worker, state, present, deadline)) {
        if (std::holds_alternative<sftp::event::Connected>(*event))
            return true;
        if (auto* lost = std::get_if<sftp::event::Disconnected>(&*event)) {
            state.last_error = lost->message;
            return false;
        }
        // Dismissing the question does not end the wait; the loop goes on until the worker
        // disconnects, connects after all or runs out of time.
        if (auto* prompt = std::get_if<sftp::event::Prompt>(&*event))
            refuse_prompt(state, worker, prompt->request);
    }
    // next_event comes back empty both at the deadline and when the events end, so the clock is
    // asked which it was. A refusal already kept explains more than a time-out and is left alone.
    if (Clock::now() >= deadline && !state.refusal)
        state.last_error = ssh::ConnectError::timed_out().user_message();
    return false;
}

void follow_transfer(Receiver<sftp::SftpEvent>& events, const sftp::SftpWorkerHandle& worker, CliTransferState& state,
                     const ProgressSink& progress, const PresenceCheck& present)
{
    // Set back by one interval so that the first snapshot is reported at once.
    auto last_report = std::chrono::steady_clock::now() - kReportInterval;
    while (auto event = next_event(events, worker, state, present)) {
        if (std::holds_alternative<sftp::event::TransferFinished>(*event))
            return;
        if (auto* lost = std::get_if<sftp::event::Disconnected>(&*event)) {
            // Not a return: the loop ends at TransferFinished or when the events run out. Later
            // messages replace earlier ones.
            state.last_error = lost->message;
        } else if (auto* failed = std::get_if<sftp::event::Error>(&*event)) {
            state.last_error = failed->message;
        } else if (auto* prompt = std::get_if<sftp::event::Prompt>(&*event)) {
            refuse_prompt(state, worker, prompt->request);
        } else if (auto* shown = std::get_if<sftp::event::Progress>(&*event)) {
            const auto now = std::chrono::steady_clock::now();
            // With a report sent at 0 ms, a snapshot at 120 ms is not written and one at 210 ms
            // is. After a cancellation nothing more is written.
            if (now - last_report >= kReportInterval && !state.cancelled) {
                last_report = now;
                if (!progress(counters_of(shown->snapshot)))
                    stop_for_gone_client(worker, state);
            }
            // Kept even when the report was held back, so the summary has the newest numbers. It
            // has to follow the report, which reads the snapshot before it is moved away.
            state.last_snapshot = std::move(shown->snapshot);
        } else if (auto* asked = std::get_if<sftp::event::Question>(&*event)) {
            (void)worker.send(answer_for(*asked, state));
        }
    }
}

} // namespace

// A "~" counts as the start folder only alone or before a slash: "~/x" loses its first character
// and becomes "./x", while "~bob/x" is taken as an ordinary name and becomes "./~bob/x".
std::expected<std::string, CliError> normalize_remote_path(std::string_view text)
{
    // Unicode White_Space at both ends (QChar::isSpace is the same set).
    const std::string trimmed =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
    if (trimmed.empty())
        return std::unexpected(error(ErrorCode::BadRequest, "远程路径不能为空"));
    std::string path;
    if (trimmed == "." || trimmed == "/")
        path = trimmed;
    else if (trimmed == "~")
        path = ".";
    else if (trimmed.starts_with("~/"))
        path = "." + trimmed.substr(1);
    else if (trimmed.starts_with("/") || trimmed.starts_with("./"))
        path = trimmed;
    else
        path = "./" + trimmed;
    // Trimming does not remove a NUL, and the string carries its length, so one inside the text is
    // still found here. Code that reads C strings would take "a\0b" as "a", a different path.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(error(ErrorCode::BadRequest, "远程路径不能为空或包含空字符"));
    return path;
}

sftp::SftpCommand upload_job(fs::path local, std::string remote, fs::path data_dir)
{
    sftp::UploadRequest request;
    request.sources = {std::move(local)};
    request.remote_directory = std::move(remote);
    request.exact_target = true;
    request.origin = sftp::TransferOrigin::Cli;
    request.data_directory = std::move(data_dir);
    return sftp::command::Upload{std::move(request)};
}

std::expected<sftp::SftpCommand, CliError> download_job(std::string remote, const fs::path& local, fs::path data_dir)
{
    // A relative path would be resolved against the working directory of this process, not that of
    // the CLI's caller.
    if (!local.is_absolute())
        return std::unexpected(error(ErrorCode::BadRequest, "下载目标必须是绝对路径"));
    sftp::DownloadRequest request;
    request.sources = {std::move(remote)};
    request.target = local;
    request.exact_target = true;
    request.origin = sftp::TransferOrigin::Cli;
    request.data_directory = std::move(data_dir);
    return sftp::command::Download{std::move(request)};
}

void record_failure(CliTransferState& state, std::string_view path, std::string_view message)
{
    if (state.failures.size() < kMaxListedFailures) {
        // The question's message says what failed but not which item: the
        // line puts the item's path first.
        std::string line = cut_utf8(std::string(path) + "：" + std::string(message), kMaxFailureLineBytes);
        // The bytes are claimed from the memory budget before the line is stored. If the claim is
        // refused, the line is dropped and the item is only counted below, just as one beyond the
        // list's limit is.
        if (state.failure_memory.grow(line.size() + sizeof(std::string))) {
            state.failures.push_back(std::move(line));
            return;
        }
    }
    ++state.unlisted_failures;
}

std::vector<std::string> summary_failures(CliTransferState& state)
{
    // Empties the list and gives its memory share back, so a second call would return at most the
    // counting line. With 503 failures and enough memory, the result is 500 lines and one that
    // says 3 more.
    std::vector<std::string> lines = std::move(state.failures);
    state.failure_memory.release();
    if (state.unlisted_failures > 0)
        lines.push_back("另有 " + std::to_string(state.unlisted_failures) + " 个失败的项目未列出");
    return lines;
}

void refuse_prompt(CliTransferState& state, const sftp::SftpWorkerHandle& worker, const ssh::PromptRequest& prompt)
{
    // Later questions are dismissed too, so the worker is not left waiting for an answer, but the
    // first stays the reported reason.
    if (!state.refusal)
        state.refusal = refusal_for(prompt.question);
    (void)worker.send(sftp::command::PromptAnswer{ssh::Cancelled{}, prompt.id});
}

std::expected<protocol::TransferSummary, CliError> run_transfer(const sftp::SftpWorkerFactory& factory,
                                                                const CliHostEntry& entry, sftp::SftpCommand command,
                                                                const ProgressSink& progress,
                                                                const PresenceCheck& present,
                                                                Clock::duration connect_budget)
{
    // Taken before the worker is made, so the time spent making and starting it counts against the
    // budget.
    const auto connect_deadline = Clock::now() + connect_budget;
    if (!entry.profile)
        return std::unexpected(error(ErrorCode::ConnectFailed, "这台主机缺少连接设置"));
    auto [event_sender, events] = make_channel<sftp::SftpEvent>();
    sftp::SftpWorker made = factory.make(*entry.profile);
    CliTransferState state;
    // Must read the budget before `made` is moved into the handle below.
    state.failure_memory = MemoryShare(made.environment.memory_budget);
    // Declared outside the inner block so that the worker thread has been joined by the time the
    // result is returned.
    std::expected<protocol::TransferSummary, CliError> result;
    {
        // Dropping the handle sends Shutdown and joins the thread.
        auto worker = sftp::SftpWorkerHandle::start(std::move(made), std::move(event_sender), kThreadName);
        if (!wait_connected(events, worker, state, present, connect_deadline)) {
            // The refusal goes first: the disconnect that follows a dismissed question would only
            // give the worker's own message.
            if (state.refusal)
                result = std::unexpected(std::move(*state.refusal));
            else
                result = std::unexpected(
                    error(ErrorCode::ConnectFailed, state.last_error.value_or("SFTP 连接意外结束")));
        } else if (state.cancelled) {
            // The client left while the worker was connecting: the command is not sent, so no
            // transfer starts.
            result = std::unexpected(error(ErrorCode::TransferFailed, "传输未完成"));
        } else {
            (void)worker.send(std::move(command));
            follow_transfer(events, worker, state, progress, present);
            result = outcome_of(state);
        }
    }
    return result;
}

} // namespace quorvex::cli::backend
