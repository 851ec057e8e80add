#pragma once

// Unix-domain stream sockets for the local CLI link: where they live, a
// listener that only the current user may reach, and a client connection that
// checks who is listening before a byte is written. Peer identity comes from
// SO_PEERCRED, which the kernel fills at connect/listen time and a peer cannot
// forge.

#include "core/result.h"
#include "core/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace quorvex::platform {

// The places where the user's sockets may live, in the order they are
// tried: $XDG_RUNTIME_DIR when it is an absolute path, /run/user/<uid> (the
// same folder on a systemd desktop, found also by processes whose
// environment lost the variable: sandboxes, cron jobs), and last a folder
// "quorvex-<uid>" in /tmp (fixed, not $TMPDIR, which sandboxes change).
// Each must be a real directory owned by this user and closed to everyone
// else, or it is passed over: another user could otherwise place a socket
// there first.
struct RuntimeDirPlaces {
    std::optional<std::filesystem::path> xdg_runtime_dir;
    std::filesystem::path user_run_dir;
    std::filesystem::path fallback_dir;

    static RuntimeDirPlaces from_environment();
};

// The folder a server binds in: the first usable place; the fallback folder
// is created 0700 when `create` is true. The error is the last place's.
[[nodiscard]] Result<std::filesystem::path> runtime_dir(bool create,
                                                        const RuntimeDirPlaces& places = RuntimeDirPlaces::from_environment());

// Every usable place, without repeats, for a client to look in.
std::vector<std::filesystem::path> runtime_dir_candidates(const RuntimeDirPlaces& places =
                                                              RuntimeDirPlaces::from_environment());

// runtime_dir() / name.
[[nodiscard]] Result<std::filesystem::path> local_socket_path(std::string_view name, bool create_dir);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

uid_t current_uid();

// One connected stream. Blocking; reads and writes retry on EINTR; writes
// never raise SIGPIPE (a vanished peer is an Io error).
class LocalStream
{
public:
    LocalStream() = default;
    explicit LocalStream(UniqueFd fd) : m_fd(std::move(fd)) {}

    // Reads at most buffer.size() bytes; 0 means the peer closed its end.
    [[nodiscard]] Result<std::size_t> read_some(std::span<std::byte> buffer);
    [[nodiscard]] Result<void> write_all(std::span<const std::byte> bytes);
    [[nodiscard]] Result<PeerCredentials> peer() const;
    // Tells the peer that nothing more will be written.
    void shutdown_write();
    // The peer has closed its end (or the stream broke), so nobody reads
    // what is written; a peer that only shut down its writing is still
    // there. Does not wait and reads nothing.
    bool peer_has_closed() const;
    void close() { m_fd.reset(); }

    int fd() const noexcept { return m_fd.get(); }
    bool is_open() const noexcept { return m_fd.is_valid(); }

private:
    UniqueFd m_fd;
};

enum class ConnectFailure {
    NotRunning,   // no socket file, or nobody listens on it (stale)
    AccessDenied, // the socket file is not ours to open
    Busy,         // the listener's queue stayed full through every wait
    Other,
};

struct ConnectError {
    ConnectFailure failure = ConnectFailure::Other;
    Error error;
};

struct ConnectOptions {
    // A full accept queue (EAGAIN) is waited out this many times, each wait
    // at most `wait` long, so at most waits + 1 connects are made.
    int waits = 5;
    std::chrono::milliseconds wait{1000};
};

// Connects to a listening socket. The caller checks the peer before writing.
[[nodiscard]] std::expected<LocalStream, ConnectError> connect_local_socket(const std::filesystem::path& path,
                                                                            const ConnectOptions& options = {});

// Accepts the listener when it runs as this user or as root.
[[nodiscard]] bool is_trusted_server(const PeerCredentials& peer);

enum class ListenFailure {
    AlreadyServed, // a live listener holds the path
    Other,
};

struct ListenError {
    ListenFailure failure = ListenFailure::Other;
    Error error;
};

// A bound, listening socket file (mode 0600). A stale socket file (nobody
// listening) is removed first; a live one is left alone. The destructor
// removes the file if it is still the one this listener bound.
class LocalListener
{
public:
    static std::expected<LocalListener, ListenError> listen(const std::filesystem::path& path, int backlog = 64);

    LocalListener() = default;
    LocalListener(LocalListener&& other) noexcept;
    LocalListener& operator=(LocalListener&& other) noexcept;
    ~LocalListener();

    // Waits up to `timeout` (negative: forever) for a connection, or for
    // `wake_fd` to become readable (then returns an empty stream). Peers of
    // another uid are closed unread and not returned.
    [[nodiscard]] Result<LocalStream> accept(int wake_fd = -1,
                                             std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

    const std::filesystem::path& path() const noexcept { return m_path; }
    int fd() const noexcept { return m_fd.get(); }

private:
    void remove_file();

    UniqueFd m_fd;
    std::filesystem::path m_path;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

} // namespace quorvex::platform
