#pragma once

// The interface through which CLI requests reach remote hosts: run one
// command, upload, download. The pipe server calls it on a request thread and
// hands it sinks that write frames on that request's connection; an
// implementation never asks the user anything.

#include "cli/reply.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvex::host {
struct HostRecord;
struct ConnectionProfile;
} // namespace quorvex::host

namespace quorvex::cli {

// One saved host as requests need it: what "list" shows and what a back end
// connects with. The record and the profile are immutable snapshots, so a
// shared copy of the entry is as good as a deep one.
struct CliHostEntry {
    protocol::HostInfo info;
    std::shared_ptr<const host::HostRecord> record;
    std::shared_ptr<const host::ConnectionProfile> profile;
};

struct CliError {
    protocol::ErrorCode code = protocol::ErrorCode::ConnectFailed;
    std::string message;

    bool operator==(const CliError&) const = default;
};

// (stream index: 0 standard output, 1 standard error; bytes) -> one raw frame.
using OutputSink = std::function<Result<void>(int stream_index, std::string_view bytes)>;
// One progress reply.
using ProgressSink = std::function<Result<void>(const protocol::TransferCounters& counters)>;
// Whether the client that asked is still there; asked while nothing is
// written to it (a transfer still planning), so that a client that went
// away stops the work as a failed progress write does.
using PresenceCheck = std::function<bool()>;

class CliBackend
{
public:
    virtual ~CliBackend() = default;

    // The remote command's exit status.
    virtual std::expected<std::int32_t, CliError> exec(const CliHostEntry& entry, const std::string& command,
                                                       const OutputSink& output) = 0;
    // `source` is absolute (checked by the caller).
    virtual std::expected<protocol::TransferSummary, CliError>
    upload(const CliHostEntry& entry, const std::filesystem::path& source, const std::string& destination,
           const ProgressSink& progress, const PresenceCheck& present) = 0;
    // `destination` is absolute (checked by the caller).
    virtual std::expected<protocol::TransferSummary, CliError>
    download(const CliHostEntry& entry, const std::string& source, const std::filesystem::path& destination,
             const ProgressSink& progress, const PresenceCheck& present) = 0;
};

} // namespace quorvex::cli
