/*
 * Puts a stream socket file in a private runtime folder and carries the link's bytes over it,
 * using Unix-domain sockets. A server gets its path from local_socket_path, binds it in
 * LocalListener::listen under a lock file, and then takes clients from accept, which hands out
 * only streams whose peer runs under the same uid. A client walks local_socket_candidates, calls
 * connect_local_socket on a path, and has to ask peer() and is_trusted_server before it writes.
 * Both sides go through the same helpers for address building, connecting and credentials, so the
 * listener's probe of an existing socket reads errors just as a client does. The listener keeps
 * the device and inode of the file it bound, and its cleanup deletes the path only while they
 * still match.
 */
#include "platform/local_socket.h"

#include "core/atomic_write.h"
#include "core/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvex::platform {

namespace {

std::string os_error_text(int error_number)
{
    return errno_text(error_number) + " (os error " + std::to_string(error_number) + ")";
}

// Takes the number as an argument instead of reading errno itself, so a caller can save errno
// first and make other calls before it reports, as connect_once does.
std::unexpected<Error> os_failure(ErrorKind kind, int error_number, const std::string& what)
{
    return fail(kind, os_error_text(error_number), what);
}

// A directory that will hold sockets: ours, a real directory, shut to others.
Result<void> check_private_dir(const std::filesystem::path& dir)
{
    struct stat st {
    };
    // lstat, not stat: a symbolic link is judged as a link and fails the directory test below,
    // even if it points to a good folder.
    if (::lstat(dir.c_str(), &st) != 0)
        return os_failure(ErrorKind::Io, errno, "lstat " + dir.string());
    if (!S_ISDIR(st.st_mode))
        return fail(ErrorKind::Io, ModelText::tr("运行目录不是文件夹：") + dir.string());
    if (st.st_uid != ::getuid())
        return fail(ErrorKind::Io, ModelText::tr("运行目录不属于当前用户：") + dir.string());
    // 077 covers every group and other bit: mode 0700 passes, while 0750 leaves 050 and is
    // refused.
    if ((st.st_mode & 077) != 0)
        return fail(ErrorKind::Io, ModelText::tr("运行目录对其他用户开放：") + dir.string());
    return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path)
{
    // The zero fill also supplies the terminator, since the memcpy below copies the text without
    // one.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // One byte stays free for the terminator: Linux has 108 bytes here, so 107 characters fit and
    // 108 are refused. An empty path is refused too, because a leading zero byte would select
    // Linux's abstract namespace instead of a file.
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return fail(ErrorKind::InvalidInput, ModelText::tr("套接字路径过长：") + text);
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

// On failure the result tests false and errno still holds the reason, which callers read at once.
// Close-on-exec is set in the same call, so a child started by another thread cannot inherit the
// socket in between.
UniqueFd new_socket(bool nonblocking)
{
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
}

// On Linux this limit also bounds a blocking connect, which is what connect_once uses it for. 1500
// ms becomes 1 s and 500000 us; zero means no limit.
void set_send_timeout(int fd, std::chrono::milliseconds timeout)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv); // failure only loses the wait
}

void set_blocking(int fd)
{
    // F_SETFL replaces the whole flag set, so the current flags are read first and only one bit is
    // cleared.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); // cannot fail on a socket we own
}

Result<PeerIdentity> peer_of(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return os_failure(ErrorKind::Io, errno, "SO_PEERCRED");
    PeerIdentity peer;
    // The order matters when this process runs as root: uid 0 then counts as CurrentUser, not
    // Administrator. A uid that matches neither keeps the default, Kind::Other.
    if (credentials.uid == ::getuid())
        peer.kind = PeerIdentity::Kind::CurrentUser;
    else if (credentials.uid == 0)
        peer.kind = PeerIdentity::Kind::Administrator;
    peer.text = "uid " + std::to_string(credentials.uid);
    return peer;
}

// One connect. `wait` > 0: a full accept queue is waited on for that long
// (the kernel sleeps in connect until the queue has room or SO_SNDTIMEO ends).
std::expected<LocalStream, ConnectError> connect_once(const sockaddr_un& address, std::chrono::milliseconds wait)
{
    // With no wait the socket is nonblocking and a full queue fails at once with EAGAIN. With a
    // wait it blocks, and running out of time ends in EAGAIN as well, so both modes arrive at Busy
    // below.
    const bool waiting = wait.count() > 0;
    UniqueFd fd = new_socket(!waiting);
    if (!fd)
        return std::unexpected(ConnectError{ConnectFailure::Other, os_failure(ErrorKind::Io, errno, "socket").error()});
    if (waiting)
        set_send_timeout(fd.get(), wait);
    int rc;
    do {
        // A signal during the wait starts the connect over, with the full timeout again.
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved now, since building the error text below may overwrite errno.
        const int error_number = errno;
        ConnectFailure failure = ConnectFailure::Other;
        switch (error_number) {
        // No file, a path component that is not a folder, or a file nobody listens on. listen()
        // deletes an existing socket only on this verdict, so adding a code here also widens what
        // it may remove.
        case ENOENT:
        case ENOTDIR:
        case ECONNREFUSED:
            failure = ConnectFailure::NotRunning;
            break;
        case EACCES:
        case EPERM:
            failure = ConnectFailure::AccessDenied;
            break;
        case EAGAIN:
            failure = ConnectFailure::Busy;
            break;
        default:
            break;
        }
        return std::unexpected(ConnectError{
            failure, os_failure(ErrorKind::Network, error_number, std::string("connect ") + address.sun_path).error()});
    }
    // Undoes the setting that served the connect. Left in place, the send timeout would cut later
    // writes short, and a nonblocking socket would make read_some fail with EAGAIN whenever no
    // data is ready.
    if (waiting)
        set_send_timeout(fd.get(), std::chrono::milliseconds(0));
    else
        set_blocking(fd.get());
    return LocalStream(std::move(fd));
}

} // namespace

RuntimeDirPlaces RuntimeDirPlaces::from_environment()
{
    RuntimeDirPlaces places;
    // An unset, empty or relative value leaves the field without a value, and the search then
    // starts at user_run_dir. For uid 1000 the other two places are /run/user/1000 and
    // /tmp/quorvex-1000.
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/')
        places.xdg_runtime_dir = std::filesystem::path(value);
    const std::string uid = std::to_string(::getuid());
    places.user_run_dir = std::filesystem::path("/run/user") / uid;
    places.fallback_dir = std::filesystem::path("/tmp") / ("quorvex-" + uid);
    return places;
}

// The first two places are used only if they already exist and pass the check; the fallback is the
// only folder created here.
Result<std::filesystem::path> runtime_dir(bool create, const RuntimeDirPlaces& places)
{
    if (places.xdg_runtime_dir && check_private_dir(*places.xdg_runtime_dir))
        return *places.xdg_runtime_dir;
    if (check_private_dir(places.user_run_dir))
        return places.user_run_dir;
    const std::filesystem::path& dir = places.fallback_dir;
    // EEXIST is no error, as an earlier run may have made the folder. It proves nothing about the
    // owner or mode either, so the check below runs in both cases.
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return os_failure(ErrorKind::Io, errno, "mkdir " + dir.string());
    QV_TRY(check_private_dir(dir));
    return dir;
}

std::vector<std::filesystem::path> runtime_dir_candidates(const RuntimeDirPlaces& places)
{
    std::vector<std::filesystem::path> dirs;
    auto add = [&](const std::filesystem::path& dir) {
        if (!check_private_dir(dir))
            return;
        for (const auto& known : dirs) {
            std::error_code ec;
            // The plain comparison misses two spellings of one folder, such as /run/user/1000/ and
            // /run/user/1000, which equivalent() recognises. If equivalent() fails it returns
            // false and the folder is kept.
            if (known == dir || std::filesystem::equivalent(known, dir, ec))
                return;
        }
        dirs.push_back(dir);
    };
    if (places.xdg_runtime_dir)
        add(*places.xdg_runtime_dir);
    add(places.user_run_dir);
    add(places.fallback_dir);
    return dirs;
}

Result<std::filesystem::path> local_socket_path(std::string_view name, bool create_dir)
{
    std::filesystem::path dir = QV_TRY(runtime_dir(create_dir));
    // `name` must be relative: with an absolute right-hand side, operator/ drops the folder.
    return dir / name;
}

std::vector<std::filesystem::path> local_socket_candidates(std::string_view name)
{
    // The server binds in the first usable place of its own environment,
    // which may differ from ours: each place, in the same order.
    std::vector<std::filesystem::path> paths;
    for (const std::filesystem::path& dir : runtime_dir_candidates())
        paths.push_back(dir / name);
    return paths;
}

bool is_trusted_server(const PeerIdentity& peer)
{
    // Kind::Other is also the default of PeerIdentity, so an identity nobody filled in is refused.
    return peer.kind != PeerIdentity::Kind::Other;
}

// May return fewer bytes than asked for, so callers loop until they have a whole message. The
// buffer must not be empty, or a result of 0 could no longer be told from the peer's end.
Result<std::size_t> LocalStream::read_some(std::span<std::byte> buffer)
{
    for (;;) {
        ssize_t got = ::recv(m_handle.get(), buffer.data(), buffer.size(), 0);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return os_failure(ErrorKind::Io, errno, "recv");
    }
}

Result<void> LocalStream::write_all(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        ssize_t put = ::send(m_handle.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return os_failure(ErrorKind::Io, errno, "send");
        }
        // send may take only part of the data: if 4 of 10 bytes went out, the next round sends the
        // other 6. After an error the caller does not learn how much was sent, so the stream
        // cannot be resumed.
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

Result<PeerIdentity> LocalStream::peer() const
{
    return peer_of(m_handle.get());
}

bool LocalStream::peer_has_closed() const
{
    // POLLHUP only once the peer has closed both ways: a client that only
    // shut its writing side down still reads the replies.
    pollfd probe{m_handle.get(), 0, 0};
    // No events are requested, because poll reports these three conditions unasked; the zero
    // timeout makes it return at once.
    if (::poll(&probe, 1, 0) < 0)
        return false; // EINTR or ENOMEM: it may ask again
    return (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void LocalStream::shutdown_write()
{
    (void)::shutdown(m_handle.get(), SHUT_WR); // an already closed peer needs no notice
}

std::expected<LocalStream, ConnectError> connect_local_socket(const std::filesystem::path& path,
                                                              const ConnectOptions& options)
{
    auto address = socket_address(path);
    if (!address)
        return std::unexpected(ConnectError{ConnectFailure::Other, address.error()});
    // The first try does not wait, so an idle server costs no delay. Only Busy is retried; any
    // other failure ends the loop. The defaults give up to 6 connects and about 5 seconds of
    // waiting.
    auto stream = connect_once(*address, std::chrono::milliseconds(0));
    for (int waits = 0; !stream && stream.error().failure == ConnectFailure::Busy && waits < options.waits; ++waits)
        stream = connect_once(*address, options.wait);
    return stream;
}

std::expected<LocalListener, ListenError> LocalListener::listen(const std::filesystem::path& path, int backlog)
{
    auto other = [](Error e) { return std::unexpected(ListenError{ListenFailure::Other, std::move(e)}); };
    auto address = socket_address(path);
    if (!address)
        return other(address.error());

    // Two starting servers must not both find the old file stale and remove
    // each other's fresh socket: the check-remove-bind step runs under a lock.
    const std::filesystem::path lock_path = path.native() + ".lock";
    // The lock lasts until this descriptor closes at return, after ::listen has run, so the next
    // server to get it finds a live listener. The lock file stays on disk: deleting it would let
    // two servers lock different files under one name.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock)
        return other(os_failure(ErrorKind::Io, errno, "open " + lock_path.string()).error());
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return other(os_failure(ErrorKind::Io, errno, "flock " + lock_path.string()).error());
    }

    UniqueFd fd = new_socket(false);
    if (!fd)
        return other(os_failure(ErrorKind::Io, errno, "socket").error());
    const auto* raw = reinterpret_cast<const sockaddr*>(&*address);
    if (::bind(fd.get(), raw, sizeof *address) != 0) {
        if (errno != EADDRINUSE)
            return other(os_failure(ErrorKind::Io, errno, "bind " + path.string()).error());
        struct stat st {
        };
        // Only a socket may be probed and removed; a regular file, folder or link at this path is
        // left alone.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            return other(Error{ErrorKind::Io, ModelText::tr("套接字路径已被其他文件占用：") + path.string(), {}});
        auto probe = connect_once(*address, std::chrono::milliseconds(0));
        // Busy counts as served: a full queue still means that somebody is listening.
        if (probe || probe.error().failure == ConnectFailure::Busy)
            return std::unexpected(
                ListenError{ListenFailure::AlreadyServed,
                            Error{ErrorKind::AlreadyExists, ModelText::tr("另一个 Quorvex 已在提供外部 CLI"), path.string()}});
        // Without a clear NotRunning the file's state is unknown, so it stays.
        if (probe.error().failure != ConnectFailure::NotRunning)
            return other(probe.error().error);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return other(os_failure(ErrorKind::Io, errno, "unlink " + path.string()).error());
        if (::bind(fd.get(), raw, sizeof *address) != 0)
            return other(os_failure(ErrorKind::Io, errno, "bind " + path.string()).error());
    }
    LocalListener listener;
    listener.m_handle = std::move(fd);
    listener.m_path = path;
    struct stat st {
    };
    // Runs before ::listen, and until then connects are refused, so no client gets in under the
    // mode bind gave the file. On failure the file is removed here by hand and m_path cleared,
    // because the destructor cannot recognise the file without its inode.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0) {
        Error e = os_failure(ErrorKind::Io, errno, "chmod " + path.string()).error();
        ::unlink(path.c_str());
        listener.m_path.clear();
        return other(std::move(e));
    }
    listener.m_dev = st.st_dev;
    listener.m_ino = st.st_ino;
    // With path, device and inode set, a failure here lets the listener's destructor remove the
    // file.
    if (::listen(listener.m_handle.get(), backlog) != 0)
        return other(os_failure(ErrorKind::Io, errno, "listen " + path.string()).error());
    return listener;
}

// The exchange leaves the source's path empty, which turns its destructor's remove_file into a
// no-op; a plain move would not guarantee an empty path.
LocalListener::LocalListener(LocalListener&& other) noexcept
    : m_handle(std::move(other.m_handle)), m_path(std::exchange(other.m_path, {})), m_dev(other.m_dev), m_ino(other.m_ino)
{
}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept
{
    if (this != &other) {
        // Must come before the members are overwritten, as it needs the old path and inode to
        // delete the old file.
        remove_file();
        m_handle = std::move(other.m_handle);
        m_path = std::exchange(other.m_path, {});
        m_dev = other.m_dev;
        m_ino = other.m_ino;
    }
    return *this;
}

LocalListener::~LocalListener()
{
    remove_file();
}

void LocalListener::remove_file()
{
    if (m_path.empty())
        return;
    // Only our own socket: a later server may have replaced a file we lost.
    struct stat st {
    };
    if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
        ::unlink(m_path.c_str());
    m_path.clear();
    m_handle.reset();
}

// An empty stream may also mean a signal, a client that left, or a refused peer, so it does not
// prove that the timeout has passed. Callers test is_open() and call again.
Result<LocalStream> LocalListener::accept(std::chrono::milliseconds timeout)
{
    pollfd listening{m_handle.get(), POLLIN, 0};
    int n = ::poll(&listening, 1, static_cast<int>(timeout.count()));
    if (n < 0) {
        if (errno == EINTR)
            return LocalStream();
        return os_failure(ErrorKind::Io, errno, "poll");
    }
    if (n == 0)
        return LocalStream();
    UniqueFd client(::accept4(m_handle.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
            return LocalStream();
        return os_failure(ErrorKind::Io, errno, "accept");
    }
    auto peer = peer_of(client.get());
    // Stricter than is_trusted_server: root is turned away too, unless this process runs as root.
    // A peer whose credentials cannot be read is treated the same way.
    if (!peer || peer->kind != PeerIdentity::Kind::CurrentUser)
        return LocalStream(); // another user's process: closed unread
    return LocalStream(std::move(client));
}

} // namespace quorvex::platform
