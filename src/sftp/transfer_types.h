#pragma once

// The values a transfer job is asked for with and reports itself in: the
// upload and download requests the explorer and the CLI build, and the
// progress snapshot the worker publishes while a job runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::sftp {

enum class TransferDirection : std::uint8_t { Upload = 0, Download = 1 };

// Who asked for a transfer; copied into the job unchanged.
enum class TransferOrigin : std::uint8_t { Explorer = 0, Cli = 1 };

struct UploadRequest {
    std::vector<std::filesystem::path> sources; // local files and folders
    std::string remote_directory;               // receives the selected items
    // When present, every selected item takes this name on the server.
    std::optional<std::string> target_name;
    // Set by the CLI: `remote_directory` may also name the item itself (a
    // file to create or replace); the job runner then resolves it into a
    // folder and a target name before planning.
    bool exact_target = false;
    TransferOrigin origin = TransferOrigin::Explorer;
    // Set by the CLI to the program's data directory: an item inside it is
    // never read (its entry fails and nothing below it is planned).
    std::filesystem::path data_directory;

    bool operator==(const UploadRequest&) const = default;
};

struct DownloadRequest {
    std::vector<std::string> sources; // remote paths, at least one
    std::filesystem::path target;     // an absolute local directory
    // When present, every selected item takes this local name.
    std::optional<std::string> target_name;
    // As for uploads: `target` may also name the item itself.
    bool exact_target = false;
    TransferOrigin origin = TransferOrigin::Explorer;
    // As for uploads: no entry is written inside it.
    std::filesystem::path data_directory;

    bool operator==(const DownloadRequest&) const = default;
};

enum class TransferState : std::uint8_t {
    Waiting = 0,      // planned, not started
    Running = 1,      // data moves; time and speed are counted
    Asking = 2,       // a question waits for the user
    Reconnecting = 3, // the status message says when the next attempt comes
    Stopped = 4,      // ended early; progress and resume records remain
    Finished = 5,     // every entry handled
};

enum class TransferOutcome : std::uint8_t { Done = 0, Skipped = 1, Failed = 2 };

// One finished entry of a job.
struct TransferItem {
    std::string path;                   // the entry's target as shown
    std::optional<std::string> message; // for a failed entry only
    TransferOutcome outcome = TransferOutcome::Done;

    bool operator==(const TransferItem&) const = default;
};

// The published part of a job's progress: what the transfer queue and the
// CLI show. A deep copy, sent as a worker event.
struct TransferSnapshot {
    std::string target; // the entry being moved; empty once Finished
    std::vector<TransferItem> items;
    std::string source;
    std::optional<std::string> status_message;
    std::chrono::nanoseconds elapsed{0}; // time spent Running
    std::uint64_t bytes_done = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_files = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_skipped = 0;
    std::uint64_t files_failed = 0;
    std::uint64_t speed = 0; // bytes per second
    std::uint64_t current_file_bytes_done = 0;
    std::uint64_t current_file_size = 0;
    std::uint64_t bytes_not_transferred = 0;
    TransferDirection direction = TransferDirection::Upload;
    TransferState state = TransferState::Waiting;

    bool operator==(const TransferSnapshot&) const = default;
};

} // namespace quorvex::sftp
