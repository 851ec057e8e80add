#pragma once

// SftpClient: one open SFTP version 3 session and its operations. Every
// operation sends one request (read_dir and list_directory several) through
// the session's request layer and turns the reply into a small result or an
// error whose outermost text is what the user eventually sees. Operations
// may run at the same time from several tasks; none takes a lock or keeps
// state between calls. Handles belong to the caller, who closes them.
//
// Pipelines (transfers, the link lookups of a listing) keep many requests
// in flight with the submit_*/finish_* pairs: a submit sends at once, its
// finish collects that reply later, in any order; dropping the
// PendingReply abandons the request.
//
// Shared by reference counting between the worker's session slot and every
// job that took a copy; the connection ends when the last copy goes.
// Used on the thread whose runtime opened it.

#include "host/connection_profile.h"
#include "sftp/entry.h"
#include "sftp/errors.h"
#include "sftp/request_layer.h"
#include "ssh/connection.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::sftp {

class ByteStream;
namespace wire {
struct Limits;
struct Status;
} // namespace wire

struct ClientOptions {
    std::chrono::steady_clock::duration reply_timeout = std::chrono::seconds(10);
    // Channel, subsystem and handshake together, once the SSH connection is up.
    std::chrono::steady_clock::duration start_budget = std::chrono::seconds(15);
    // What listings take their bytes from; none takes any amount. connect()
    // sets the environment's.
    std::shared_ptr<MemoryBudget> memory_budget;
};

// Reads and writes move blocks of this size, unless the server announced
// others through "limits@openssh.com"...
inline constexpr std::uint32_t kDefaultBlockSize = 32 * 1024;
// ...and never larger than this (what OpenSSH's server announces), which
// keeps every DATA reply and WRITE within the 256 KiB packet limit.
inline constexpr std::uint32_t kLargestBlockSize = 255 * 1024;

struct BlockSizes {
    std::uint32_t read = kDefaultBlockSize;
    std::uint32_t write = kDefaultBlockSize;

    bool operator==(const BlockSizes&) const = default;
};

// The blocks a server's announced limits allow: its read and write lengths
// (0, no limit, keeps the default), within its packet length less 1 KiB
// for the request's other fields, between 1 byte and kLargestBlockSize.
BlockSizes block_sizes_for(const wire::Limits& limits);

// A listing stops here: no real folder comes close, and a server that
// keeps sending names must not fill our memory.
inline constexpr std::size_t kMaxListingEntries = 1'000'000;
// Owner and group names from a long name are cut to this many bytes (with
// "…"): real ones are a few dozen, and every entry keeps its own copy.
inline constexpr std::size_t kMaxOwnerBytes = 256;

// The heap bytes of one listed entry's texts (short ones live inside the
// record). A listing charges these and its vector's whole capacity to the
// memory budget.
std::uint64_t listing_entry_text_bytes(const ListingEntry& entry);

class SftpClient
{
public:
    // Connects and logs in along the host's route, then opens the session
    // on an "sftp" subsystem channel.
    static asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>>
    connect(ssh::SshEnvironment environment, host::ConnectionProfile profile,
            std::shared_ptr<ssh::ClientHandler> handler, ClientOptions options);
    // Opens the session on an SSH connection that is already up.
    static asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>>
    open_on(ssh::ConnectedSession connected, ClientOptions options);
    // The INIT/VERSION handshake over any byte stream (pipes to a server in
    // tests); `host_key` is what host_key() reports.
    static asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>>
    open(std::shared_ptr<ByteStream> stream, std::string host_key, ClientOptions options);

    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // "SHA256:..." of the server's host key.
    const std::string& host_key() const { return m_host_key; }
    // The server offers "posix-rename@openssh.com" / "fsync@openssh.com" at version "1".
    bool has_posix_rename() const { return m_posix_rename; }
    bool has_fsync() const { return m_fsync; }
    // The server takes a handle's writes only in order, each at the end of
    // the one before (rclone's unless it caches files): its version line
    // says so, or a refused write showed it. Uploads to it take one lane.
    bool writes_in_order() const { return m_writes_in_order; }
    void learn_writes_in_order() { m_writes_in_order = true; }
    // The server's limits, asked for when the session opened: read once
    // the answer is there, never waited for (a missing, failed or
    // malformed answer leaves the defaults). The block sizes follow it.
    asio::awaitable<void> learn_limits();
    const BlockSizes& block_sizes() const { return m_blocks; }
    // From now on a server that stays silent is told from a silent link by
    // asking `check` (over SSH: the connection's keepalive).
    void watch_link(std::unique_ptr<LinkCheck> check) { m_layer->watch_link(std::move(check)); }
    // Cancelled once the session's stream has ended.
    const CancelToken& closed_signal() const { return m_layer->closed_signal(); }
    // Ends the session at once: every request waiting for a reply fails with
    // `why` (the owner is going and a silent server must not hold it).
    void abandon(ConnectError why) { m_layer->end_session(std::move(why)); }
    bool is_closed() const { return m_layer->has_ended(); }
    // See RequestLayer::answers_since.
    asio::awaitable<bool> answers_since(std::chrono::steady_clock::time_point since,
                                        std::chrono::steady_clock::time_point deadline)
    {
        return m_layer->answers_since(since, deadline);
    }
    // The SSH connection under the session (none over a plain stream).
    const std::shared_ptr<ssh::SshSession>& ssh_session() const { return m_session; }
    // What the session was opened with: another one on the same connection takes the same.
    const ClientOptions& options() const { return m_options; }
    std::uint64_t open_handles() const { return m_layer->open_handles(); }
    // The quickest answer to a request so far: about one round trip of the
    // link once a request or two have been answered.
    std::optional<std::chrono::steady_clock::duration> shortest_round_trip() const
    {
        return m_layer->shortest_round_trip();
    }

    asio::awaitable<SftpResult<std::string>> canonicalize(std::string path);
    // canonicalize() in two halves, to go out beside other requests.
    PendingReply submit_canonicalize(const std::string& path);
    asio::awaitable<SftpResult<std::string>> finish_canonicalize(PendingReply pending);
    // None when the path does not exist.
    asio::awaitable<SftpResult<std::optional<FileMetadata>>> stat(std::string path);
    asio::awaitable<SftpResult<std::optional<FileMetadata>>> lstat(std::string path);
    // Without create_new: WRITE only (an existing file, never truncated);
    // with it: WRITE|CREAT|EXCL.
    asio::awaitable<SftpResult<std::string>> open_write(std::string path, bool create_new);
    // The same, asking the server to create a new file with `mode` (& 0777)
    // instead of its default.
    asio::awaitable<SftpResult<std::string>> open_write(std::string path, bool create_new, std::uint32_t mode);
    // WRITE|TRUNC: an existing file, emptied.
    asio::awaitable<SftpResult<std::string>> open_write_truncated(std::string path);
    asio::awaitable<SftpResult<std::string>> open_read(std::string path);
    // None at the end of the file; the server may return fewer bytes than asked.
    asio::awaitable<SftpResult<std::optional<std::string>>> read(std::string handle, std::uint64_t offset,
                                                                 std::uint32_t length);
    asio::awaitable<SftpResult<void>> write(std::string handle, std::uint64_t offset, std::string data);
    // Sends nothing when the server did not offer fsync@openssh.com.
    asio::awaitable<SftpResult<void>> fsync(std::string handle);
    asio::awaitable<SftpResult<void>> close(std::string handle);
    // Permissions (& 0777) and both times from `metadata`, where present.
    asio::awaitable<SftpResult<void>> fsetstat(std::string handle, FileMetadata metadata);
    asio::awaitable<SftpResult<void>> setstat(std::string path, std::uint32_t mode);
    asio::awaitable<SftpResult<void>> mkdir(std::string path);
    asio::awaitable<SftpResult<void>> rmdir(std::string path);
    // A path that is already gone counts as removed.
    asio::awaitable<SftpResult<void>> remove(std::string path);
    // posix-rename@openssh.com when `posix`, else RENAME; never one after the other.
    asio::awaitable<SftpResult<void>> rename(std::string from, std::string to, bool posix);
    asio::awaitable<SftpResult<std::string>> readlink(std::string path);
    // SYMLINK with the target first and the link's path second.
    asio::awaitable<SftpResult<void>> symlink(std::string target, std::string link_path);
    // Every entry of one directory, in server order, without "." and "..".
    // The entries' bytes are taken from the session's memory budget into
    // `memory`, which the caller keeps as long as it keeps the entries;
    // past the budget the listing fails with memory_budget_spent_text().
    // Without `memory` they are held only while the listing is read.
    asio::awaitable<SftpResult<std::vector<ListingEntry>>> read_dir(std::string path, MemoryShare& memory);
    asio::awaitable<SftpResult<std::vector<ListingEntry>>> read_dir(std::string path);
    // Canonical path, entries, and the kinds that the links point to;
    // charged as read_dir's.
    asio::awaitable<SftpResult<DirectoryListing>> list_directory(std::string path, MemoryShare& memory);
    asio::awaitable<SftpResult<DirectoryListing>> list_directory(std::string path);

    // Pipelined reads, writes and stats.
    PendingReply submit_read(const std::string& handle, std::uint64_t offset, std::uint32_t length);
    asio::awaitable<SftpResult<std::optional<std::string>>> finish_read(PendingReply pending, std::uint32_t length);
    PendingReply submit_write(const std::string& handle, std::uint64_t offset, std::string_view data);
    asio::awaitable<SftpResult<void>> finish_write(PendingReply pending);
    // open_write() in two halves: a reply that carries a handle must be
    // finished, or the handle stays open on the server.
    PendingReply submit_open_write(const std::string& path, bool create_new, std::optional<std::uint32_t> mode);
    // open_read() in two halves, as above.
    PendingReply submit_open_read(const std::string& path);
    asio::awaitable<SftpResult<std::string>> finish_open(PendingReply pending);
    PendingReply submit_stat(const std::string& path);
    PendingReply submit_lstat(const std::string& path);
    // Either stat's reply.
    asio::awaitable<SftpResult<std::optional<FileMetadata>>> finish_stat(PendingReply pending);
    // The last requests on a written file, sent back to back behind its
    // writes (the server runs the requests on one handle in order): none for
    // the flush when the server does not offer it.
    PendingReply submit_fsetstat(const std::string& handle, const FileMetadata& metadata);
    std::optional<PendingReply> submit_fsync(const std::string& handle);
    PendingReply submit_close(const std::string& handle);
    // A STATUS of success (fsetstat, fsync); finish_close counts the handle
    // as closed once it is.
    asio::awaitable<SftpResult<void>> finish_status(PendingReply pending);
    asio::awaitable<SftpResult<void>> finish_close(PendingReply pending);
    // `pending` went out on this session (its finish_* may collect it).
    bool sent(const PendingReply& pending) const { return pending.is_from(*m_layer); }
    // Succeeds once the reply of `pending` is there; it stays to be
    // collected with its finish_*.
    asio::awaitable<SftpResult<void>> wait_arrival(const PendingReply& pending);
    // The request goes out and its reply is let go: for cleaning up behind
    // work that was given up, where nothing waits for the outcome (the server
    // still runs it before anything sent later). The handle counts as closed.
    void close_without_reply(const std::string& handle);
    void remove_without_reply(const std::string& path);
    // rename() in two halves; finish_rename() reads its STATUS.
    PendingReply submit_rename(const std::string& from, const std::string& to, bool posix);
    // mkdir() in two halves; finish_status() reads its STATUS.
    PendingReply submit_mkdir(const std::string& path);
    asio::awaitable<SftpResult<void>> finish_rename(PendingReply pending, bool posix);

    // How many link lookups a listing keeps in flight.
    static constexpr std::size_t kLinkLookupWindow = 16;

private:
    SftpClient(std::shared_ptr<RequestLayer> layer, std::string host_key, bool posix_rename, bool fsync,
               std::optional<PendingReply> limits);
    asio::awaitable<SftpResult<std::optional<FileMetadata>>> stat_request(std::uint8_t type, std::string path);
    static std::string open_packet(std::uint32_t id, const std::string& path, std::uint32_t flags,
                                   std::optional<std::uint32_t> mode);
    asio::awaitable<SftpResult<std::string>> open_request(std::string path, std::uint32_t flags,
                                                          std::optional<std::uint32_t> mode);
    // The STATUS of `reply`: another type is unexpected, a malformed STATUS
    // ends the session.
    SftpResult<wire::Status> status_of(const Reply& reply);
    // A STATUS of success; any other status is its error.
    SftpResult<void> expect_ok(const Reply& reply);
    asio::awaitable<SftpResult<void>> status_request(std::uint32_t id, std::string packet);
    asio::awaitable<SftpResult<Reply>> send(std::uint32_t id, std::string packet);
    // The reply when it has type `expected`; a STATUS becomes its error.
    SftpResult<Reply> of_type(SftpResult<Reply> reply, std::uint8_t expected);
    asio::awaitable<SftpResult<Reply>> expect_reply(std::uint32_t id, std::string packet, std::uint8_t expected);
    // OPEN or OPENDIR: the handle the server gave, counted as open.
    SftpResult<std::string> handle_of(SftpResult<Reply> reply);
    asio::awaitable<SftpResult<std::string>> handle_request(std::uint32_t id, std::string packet);
    asio::awaitable<SftpResult<std::string>> first_name(PendingReply pending, const char* empty_text);
    asio::awaitable<SftpResult<std::vector<ListingEntry>>> read_entries(std::string path, const std::string& handle,
                                                                        MemoryShare& memory);
    asio::awaitable<SftpResult<void>> resolve_link_targets(const std::string& directory,
                                                           std::vector<ListingEntry>& entries);
    // A reply that breaks the protocol ends the session.
    ConnectError violation(ConnectError why);

    std::shared_ptr<RequestLayer> m_layer;
    std::shared_ptr<ssh::SshSession> m_session;
    ClientOptions m_options;
    std::string m_host_key;
    bool m_posix_rename = false;
    bool m_fsync = false;
    bool m_writes_in_order = false;
    std::optional<PendingReply> m_limits; // until its answer is read
    BlockSizes m_blocks;
};

// A server whose SSH version line is `server_version` is known to take
// writes only in order.
bool takes_writes_in_order(std::string_view server_version);

// Owner and group from an ls -l style long name: fields 3 and 4 when
// fields 1, 2 and 5 look like a mode, a link count and a size.
std::optional<std::pair<std::string, std::string>> parse_long_name(std::string_view long_name);

} // namespace quorvex::sftp
