#pragma once

// The two kinds of message between an SFTP worker and its owner (an
// explorer tab, or the CLI back end for one transfer): SftpCommand on the
// command channel, owner to worker; SftpEvent on the event channel, worker
// to owner. Both channels are unbounded core/channel.h channels, so neither
// side ever waits to send. Replies are never on the same channel: they are
// other messages on the other one, matched by the numbers the variants
// carry (navigation request, operation number, prompt id, question id).
//
// Plain owned values, moved into the channel. Remote paths are UTF-8 text
// (built with sftp/paths.h), local paths are std::filesystem::path.
// The order of the variants is fixed; new ones go at the end.

#include "core/memory_budget.h"
#include "core/prompt.h"
#include "core/result.h"
#include "sftp/entry.h"
#include "sftp/transfer_types.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#if defined(_WIN32)
// <windows.h> makes CreateDirectory and CreateFile macros, which would give
// two operations below other names in the files that include it; taken in
// first and the macros undone, the names are the same everywhere (Windows
// code calls the …W functions by their own names).
#include <windows.h>
#undef CreateDirectory
#undef CreateFile
#endif

namespace quorvex::sftp {

namespace operation {
// Each path is deleted with everything below it; links are removed, never followed.
struct Delete {
    std::vector<std::string> paths;
    bool operator==(const Delete&) const = default;
};
// Refused when `to` exists.
struct Rename {
    std::string from;
    std::string to;
    bool operator==(const Rename&) const = default;
};
struct CreateDirectory {
    std::string path;
    bool operator==(const CreateDirectory&) const = default;
};
// An empty file, created exclusively.
struct CreateFile {
    std::string path;
    bool operator==(const CreateFile&) const = default;
};
// New mode = (old & ~mask) | bits; `recursive` applies it below directories,
// `directory_execute` gives directories x wherever the new mode has r.
struct ChangePermissions {
    std::vector<std::string> paths;
    std::uint32_t bits = 0;
    std::uint32_t mask = 0;
    bool recursive = false;
    bool directory_execute = false;
    bool operator==(const ChangePermissions&) const = default;
};
} // namespace operation

// The payload of command::Operation.
using RemoteOperation = std::variant<operation::Delete, operation::Rename, operation::CreateDirectory,
                                     operation::CreateFile, operation::ChangePermissions>;

namespace command {
// Open a directory in the remote pane; answered by event::DirectoryListed
// with the same request number.
struct Navigate {
    std::string path;
    std::uint64_t request = 0;
};
// Answered by event::OperationFinished with the same number.
struct Operation {
    RemoteOperation operation;
    std::uint64_t number = 0;
};
struct Upload {
    UploadRequest request;
};
struct Download {
    DownloadRequest request;
};
// The user's answer to a connection question (event::Prompt) with that id.
struct PromptAnswer {
    ssh::PromptAnswer answer;
    std::uint64_t prompt = 0;
};
// The user's answer to a transfer question (event::Question) with that id.
struct Answer {
    std::uint64_t question = 0;
    std::uint8_t choice = 0;
    bool apply_to_all = false;
};
// Stops the running transfer; its progress is kept.
struct CancelTransfer {};
// Continues the stored transfer job (sent only while no transfer runs).
struct ResumeTransfer {};
// Drops the stored job's resume progress; nothing is transferred.
struct DiscardResume {};
// Cancels, drops the session and reports "SFTP 已断开".
struct Disconnect {};
// Ends the worker; closing the command channel does the same.
struct Shutdown {};
// Forgets the stored (stopped) job without touching its resume records: a
// batch the user took out of the queue never runs again, while a later
// transfer of the same files can still resume.
struct ForgetStored {};
} // namespace command

using SftpCommand = std::variant<command::Navigate, command::Operation, command::Upload, command::Download,
                                 command::PromptAnswer, command::Answer, command::CancelTransfer,
                                 command::ResumeTransfer, command::DiscardResume, command::Disconnect,
                                 command::Shutdown, command::ForgetStored>;

// Upload, Download, ResumeTransfer, DiscardResume and ForgetStored: one admitted at a time.
bool is_transfer_command(const SftpCommand& command);

namespace event {
// A connection attempt begins.
struct Connecting {};
// A session is up; `home` is the remote home directory as the server resolved it.
struct Connected {
    std::string home;
};
// No session (any more); `message` says why.
struct Disconnected {
    std::string message;
};
// A question of the SSH connection for the user; answered by command::PromptAnswer.
struct Prompt {
    ssh::PromptRequest request;
};
// The answer to command::Navigate with the same request number; a failure
// carries the text to show in `message`.
struct DirectoryListed {
    std::uint64_t request = 0;
    Result<DirectoryListing> result;
    // The listing's bytes, taken from the program's memory budget: whoever
    // keeps the entries keeps this with them (shared: events are copied).
    std::shared_ptr<const MemoryShare> memory;
};
// The answer to command::Operation with the same number.
struct OperationFinished {
    std::uint64_t number = 0;
    Result<void> result;
};
// A transfer job's state. The per-file results travel once each:
// `snapshot.items` holds the job's results from index `first_item` on,
// those finished since its previous report (all of them when 0), so a
// batch of many files does not send its whole list again with every report.
// fold_progress() rebuilds the whole snapshot on the receiving side.
struct Progress {
    TransferSnapshot snapshot;
    std::uint64_t first_item = 0;
};
// A question of a running transfer; answered by command::Answer with the same id.
struct Question {
    std::uint64_t id = 0;
    std::string title;
    std::string message;
    std::uint8_t kind = 0;
};
// A refused or failed transfer job, shown as an error notification.
struct Error {
    std::string message;
};
// Every admitted transfer-class command ends with exactly one of these.
struct TransferFinished {};
// The session's round-trip time; absent when the probe failed.
struct Latency {
    std::optional<std::chrono::nanoseconds> round_trip;
};
} // namespace event

// Folds `report` into `whole`, the receiver's snapshot of the same job:
// every value replaced, the results cut at the report's first item and its
// own appended. A report from 0 (a new job's first) replaces them all.
void fold_progress(TransferSnapshot& whole, event::Progress report);

using SftpEvent = std::variant<event::Connecting, event::Connected, event::Disconnected, event::Prompt,
                               event::DirectoryListed, event::OperationFinished, event::Progress, event::Question,
                               event::Error, event::TransferFinished, event::Latency>;

// Transfer question kinds (event::Question::kind) and the choices that mean
// something for each (command::Answer::choice).
namespace question {
inline constexpr std::uint8_t kConflict = 0;     // choice kGoAhead overwrites
inline constexpr std::uint8_t kUnfinished = 1;   // a ".filepart" was found: kSkip or kRestart
inline constexpr std::uint8_t kCannotResume = 2; // kRestart
inline constexpr std::uint8_t kEntryFailed = 3;  // kRetry
inline constexpr std::uint8_t kGoAhead = 0;
inline constexpr std::uint8_t kSkip = 1;
inline constexpr std::uint8_t kRetry = 3;
inline constexpr std::uint8_t kRestart = 5;
} // namespace question

} // namespace quorvex::sftp
