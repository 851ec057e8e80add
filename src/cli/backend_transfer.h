#pragma once

// The transfer half of the CLI back end: one upload or download request
// runs the same SFTP worker an explorer tab runs, on a "quorvex-cli-sftp"
// thread of its own, and its events become progress replies and the final
// summary. Nobody is asked anything: connection questions end the request
// with the code that says what is missing, transfer questions get fixed
// answers (restart partial items, confirm replacements, skip and report
// failed items).
// Called on request threads; every call has its own worker.

#include "cli/backend.h"
#include "sftp/messages.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::sftp {
class SftpWorkerFactory;
class SftpWorkerHandle;
} // namespace quorvex::sftp

namespace quorvex::cli::backend {

// "/x" and "./x" as given, "~" as ".", "~/x" as "./x", anything else below
// the start folder ("x" becomes "./x"). Blank: "远程路径不能为空"; NUL:
// "远程路径不能为空或包含空字符".
std::expected<std::string, CliError> normalize_remote_path(std::string_view text);

// The download command for one remote item to `local`, which must be
// absolute; no entry is written inside `data_dir`.
std::expected<sftp::SftpCommand, CliError> download_job(std::string remote, const std::filesystem::path& local,
                                                        std::filesystem::path data_dir);

// The upload command for one local item to `remote` (normalized); no entry
// is read inside `data_dir`.
sftp::SftpCommand upload_job(std::filesystem::path local, std::string remote, std::filesystem::path data_dir);

// A summary lists the first kMaxListedFailures failed items, each line cut
// to kMaxFailureLineBytes, and then one line that counts the rest: however
// many items fail and whatever the server says of them, the summary fits
// one frame (JSON escapes at most six bytes for one).
inline constexpr std::size_t kMaxListedFailures = 500;
inline constexpr std::size_t kMaxFailureLineBytes = 2048;
static_assert(kMaxListedFailures * (kMaxFailureLineBytes * 6 + 4) < protocol::kMaxFramePayload / 2);

// What one transfer has learnt from its worker so far.
struct CliTransferState {
    std::optional<CliError> refusal; // the first refused connection question
    std::optional<std::string> last_error;
    std::optional<sftp::TransferSnapshot> last_snapshot;
    // One line per failed item, in order: its path and the question's
    // message; the first kMaxListedFailures only, as far as the memory
    // budget allows.
    std::vector<std::string> failures;
    std::uint64_t unlisted_failures = 0;
    MemoryShare failure_memory; // the lines' bytes in the program's budget
    bool cancelled = false;     // the client went away
};

// Records the failure question about `path` in `state`.
void record_failure(CliTransferState& state, std::string_view path, std::string_view message);
// The failure lines of the summary: the listed ones and the count of the rest.
std::vector<std::string> summary_failures(CliTransferState& state);

// The code and text for a connection question the CLI cannot answer; the
// first one is kept in `state`, and the question is dismissed.
void refuse_prompt(CliTransferState& state, const sftp::SftpWorkerHandle& worker, const ssh::PromptRequest& prompt);

// Runs `command` on a new worker for `entry`'s host and waits for its end;
// stops it once a progress write fails or, between events, `present` says
// the client has gone. A worker not connected within `connect_budget`
// (every hop, the login and the SFTP start) is stopped: "连接超时".
std::expected<protocol::TransferSummary, CliError> run_transfer(const sftp::SftpWorkerFactory& factory,
                                                                const CliHostEntry& entry, sftp::SftpCommand command,
                                                                const ProgressSink& progress,
                                                                const PresenceCheck& present,
                                                                std::chrono::steady_clock::duration connect_budget);

} // namespace quorvex::cli::backend
