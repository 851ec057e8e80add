#pragma once

// The local stream of the CLI link: where it lives, a listener that only the
// current user may reach, and a client connection that checks who is
// listening before a byte is written.
// Linux: Unix-domain stream sockets in a private runtime folder; the peer's
// identity comes from SO_PEERCRED, which the kernel fills at connect/listen
// time and a peer cannot forge.
// Windows: a named pipe "\\.\pipe\<name>" whose access list admits only the
// current user; a client identifies the server by the pipe's owner.

#include "core/result.h"
#include "platform/native_handle.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvex::platform {

#if !defined(_WIN32)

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

#endif

// Where a server of `name` listens: runtime_dir() / name (the folder created
// when `create_dir` is set), or the pipe "\\.\pipe\" + name.
[[nodiscard]] Result<std::filesystem::path> local_socket_path(std::string_view name, bool create_dir);

// Where a client looks for the server of `name`, in order: the name in each
// usable runtime folder, or the one pipe.
std::vector<std::filesystem::path> local_socket_candidates(std::string_view name);

// Who holds the other end, as far as the link's checks go. A client learns
// the listener's identity (Linux: the listening process's user; Windows: the
// owner of the pipe object), a server the client's.
struct PeerIdentity {
    enum class Kind {
        CurrentUser,   // the user this process runs as
        Administrator, // root; the built-in Administrators group
        Other,
    };
    Kind kind = Kind::Other;
    std::string text; // for error details: "uid 1000", a SID string
};

// One connected stream. Blocking; reads and writes retry on EINTR; writes
// never raise SIGPIPE (a vanished peer is an Io error).
class LocalStream
{
public:
    LocalStream() = default;
    explicit LocalStream(UniqueHandle handle) : m_handle(std::move(handle)) {}

    // Reads at most buffer.size() bytes; 0 means the peer closed its end.
    [[nodiscard]] Result<std::size_t> read_some(std::span<std::byte> buffer);
#if defined(_WIN32)
    // As read_some, waiting at most `timeout`: nullopt when nothing came in
    // time (the read is called off; no byte is lost). A pipe has no poll.
    [[nodiscard]] Result<std::optional<std::size_t>> read_some_within(std::span<std::byte> buffer,
                                                                      std::chrono::milliseconds timeout);
#endif
    [[nodiscard]] Result<void> write_all(std::span<const std::byte> bytes);
    [[nodiscard]] Result<PeerIdentity> peer() const;
#if !defined(_WIN32)
    // Tells the peer that nothing more will be written. A named pipe has no
    // such half close: on Windows only close() ends the writing.
    void shutdown_write();
#endif
    // The peer has closed its end (or the stream broke), so nobody reads
    // what is written; a peer that only shut down its writing is still
    // there. Does not wait and reads nothing.
    bool peer_has_closed() const;
    void close() { m_handle.reset(); }

    // For a server's own wait on many streams (poll on Linux).
    NativeHandle native_handle() const noexcept { return m_handle.get(); }
    bool is_open() const noexcept { return m_handle.is_valid(); }

private:
    UniqueHandle m_handle;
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

// Accepts the listener when it is this user or the administrator.
[[nodiscard]] bool is_trusted_server(const PeerIdentity& peer);

enum class ListenFailure {
    AlreadyServed, // a live listener holds the path
    Other,
};

struct ListenError {
    ListenFailure failure = ListenFailure::Other;
    Error error;
};

// Linux: a bound, listening socket file (mode 0600). A stale socket file
// (nobody listening) is removed first; a live one is left alone. The
// destructor removes the file if it is still the one this listener bound.
// Windows: the pipe's first instance, created with FILE_FLAG_FIRST_PIPE_INSTANCE
// (another process serving the name gives AlreadyServed), and after each
// accepted client the next instance; `backlog` is not used.
class LocalListener
{
public:
    static std::expected<LocalListener, ListenError> listen(const std::filesystem::path& path, int backlog = 64);

    LocalListener() = default;
    LocalListener(LocalListener&& other) noexcept;
    LocalListener& operator=(LocalListener&& other) noexcept;
    ~LocalListener();

    // Waits up to `timeout` (negative: forever) for a connection; an empty
    // stream when none came. Peers of another user are closed unread and not
    // returned (on Windows the pipe's access list keeps them out).
    [[nodiscard]] Result<LocalStream> accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
#if defined(_WIN32)
    // As accept() without a time limit, also ending with an empty stream as
    // soon as the event `wake` is set: how a server's thread is stopped.
    [[nodiscard]] Result<LocalStream> accept_unless(NativeHandle wake);
#endif

    const std::filesystem::path& path() const noexcept { return m_path; }
    // For a server's own wait (poll on Linux): readable when a client waits.
    NativeHandle native_handle() const noexcept { return m_handle.get(); }

private:
    void remove_file();
#if defined(_WIN32)
    Result<LocalStream> accept_waiting(std::chrono::milliseconds timeout, NativeHandle wake);
#endif

    UniqueHandle m_handle;
    std::filesystem::path m_path;
#if !defined(_WIN32)
    unsigned long long m_dev = 0; // the socket file this listener bound
    unsigned long long m_ino = 0;
#endif
};

} // namespace quorvex::platform
