/*
 * Carries the link over a Windows named pipe, where listening means holding one pipe instance that
 * no client has taken yet. LocalListener::listen creates the first instance, and accept waits for
 * a client on it, puts a fresh instance in its place and returns the connected one as the stream.
 * A client opens the pipe by name in connect_local_socket and judges the server by the pipe's
 * owner through peer(). Reads, writes and accepts each use a PendingIo, whose event and OVERLAPPED
 * must stay alive until the system has finished the call, so each path that starts a call also
 * waits for its end.
 */
#include "platform/local_socket.h"

#include "platform/windows_internal.h"

#include <algorithm>
#include <thread>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

namespace quorvex::platform {

using windows::os_failure;

namespace {

constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";
// Serves as the pipe's buffer size in both directions and as the cap on a single ReadFile or
// WriteFile, which also keeps a size_t length within a DWORD.
constexpr DWORD kPipeBufferSize = 65536;

// One overlapped call's event, waited on at once: the server's instances are
// overlapped so that accept can time out, and a client's handle takes the
// same calls, completing them synchronously.
class PendingIo
{
public:
    // A manual-reset event that starts unset. It stays set once the call completes, so a wait on
    // it followed by GetOverlappedResult sees the same completion.
    PendingIo() : m_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) { m_overlapped.hEvent = m_event; }
    ~PendingIo()
    {
        if (m_event)
            ::CloseHandle(m_event);
    }
    // The system holds the address of m_overlapped while a call runs, and a copy would close the
    // event a second time.
    PendingIo(const PendingIo&) = delete;
    PendingIo& operator=(const PendingIo&) = delete;

    bool is_valid() const { return m_event != nullptr; }
    OVERLAPPED* overlapped() { return &m_overlapped; }

    // After ReadFile or WriteFile: true with `transferred` set when the call
    // completed (at once, or after the wait), false with the error left in
    // GetLastError.
    bool finish(HANDLE handle, BOOL completed, DWORD& transferred)
    {
        if (completed)
            return true;
        // Reads the error of the caller's ReadFile or WriteFile, so no other system call may come
        // between that call and finish().
        if (::GetLastError() != ERROR_IO_PENDING)
            return false;
        // TRUE blocks without a time limit until the call ends, after which `transferred` holds
        // the final count.
        return ::GetOverlappedResult(handle, &m_overlapped, &transferred, TRUE) != FALSE;
    }

private:
    HANDLE m_event;
    OVERLAPPED m_overlapped{};
};

// These codes all say that the other end is gone. Each caller gives that its own meaning: a read
// returns 0 bytes, accept returns an empty stream, and peer_has_closed returns true. write_all
// does not ask and reports an error.
bool is_closed_pipe_error(DWORD code)
{
    return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA;
}

struct PipeFailure {
    // Kept beside the Error because listen() has to tell ERROR_ACCESS_DENIED from the rest; 0 when
    // the user's token could not be read.
    DWORD code = 0; // the system error of the failed step
    Error error;
};

std::unexpected<PipeFailure> pipe_failure(DWORD code, const std::string& what)
{
    return std::unexpected(PipeFailure{code, os_failure(ErrorKind::Io, code, what).error()});
}

// A pipe instance that only the current user may open. The descriptor names
// the user as owner, too: without an owner, the system (wine at least) gives
// the pipe the default owner of the process's token, which need not be the
// user, and the clients' owner check would refuse the server.
std::expected<UniqueHandle, PipeFailure> create_pipe_instance(const std::wstring& name, bool first)
{
    auto token = windows::current_user_token();
    if (!token)
        return std::unexpected(PipeFailure{0, token.error()});
    const std::wstring sid = windows::to_utf16(windows::sid_text(token->sid()));
    // For a user SID S this gives O:SD:P(A;;GA;;;S): owner S, and a protected access list, which
    // inherits nothing, with one entry that allows S everything. Anyone the list does not name is
    // denied.
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return pipe_failure(::GetLastError(), "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    // FALSE keeps child processes from inheriting the pipe handle.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    // With this flag creation fails if the name already exists. Later instances must go without
    // it, because the instance just connected still holds the name.
    if (first)
        open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    // Byte mode on both sides gives a plain stream without message borders, as a Unix socket does.
    // The instance count is unlimited because each open stream occupies one while another waits
    // for the next client.
    HANDLE pipe = ::CreateNamedPipeW(name.c_str(), open_mode,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                     PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, &attributes);
    // Read before LocalFree, which could replace the error. It means something only if the
    // creation failed.
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    // CreateNamedPipeW reports failure with INVALID_HANDLE_VALUE, not null.
    if (pipe == INVALID_HANDLE_VALUE)
        return pipe_failure(error, "CreateNamedPipeW " + windows::to_utf8(name));
    return UniqueHandle(pipe);
}

ConnectFailure connect_failure(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ConnectFailure::NotRunning;
    case ERROR_ACCESS_DENIED:
        return ConnectFailure::AccessDenied;
    // The pipe exists but every instance is taken. connect_local_socket gets here only after its
    // waits are used up.
    case ERROR_PIPE_BUSY:
        return ConnectFailure::Busy;
    default:
        return ConnectFailure::Other;
    }
}

} // namespace

// Null and INVALID_HANDLE_VALUE both count as empty, since CreateEventW fails with the one and
// CreateFileW with the other. The old handle is closed before the new one is stored, so the
// argument must not be the handle already held.
void UniqueHandle::reset(NativeHandle handle) noexcept
{
    if (m_handle && m_handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(m_handle);
    m_handle = handle;
}

// Only builds the name and touches nothing on disk; a pipe needs no folder, so the flag has no use
// here.
Result<std::filesystem::path> local_socket_path(std::string_view name, bool /*create_dir*/)
{
    return std::filesystem::path(std::wstring(kPipePrefix) + windows::to_utf16(name));
}

std::vector<std::filesystem::path> local_socket_candidates(std::string_view name)
{
    return {std::filesystem::path(std::wstring(kPipePrefix) + windows::to_utf16(name))};
}

bool is_trusted_server(const PeerIdentity& peer)
{
    return peer.kind != PeerIdentity::Kind::Other;
}

Result<std::size_t> LocalStream::read_some(std::span<std::byte> buffer)
{
    PendingIo io;
    if (!io.is_valid())
        return os_failure(ErrorKind::Io, ::GetLastError(), "CreateEventW");
    // A 100000-byte buffer asks for 65536 at most. Callers must expect short reads anyway, so the
    // cap changes nothing for them.
    const DWORD wanted = buffer.size() > kPipeBufferSize ? kPipeBufferSize : static_cast<DWORD>(buffer.size());
    DWORD got = 0;
    const BOOL started = ::ReadFile(m_handle.get(), buffer.data(), wanted, &got, io.overlapped());
    if (io.finish(m_handle.get(), started, got))
        return static_cast<std::size_t>(got);
    const DWORD error = ::GetLastError();
    if (is_closed_pipe_error(error))
        return std::size_t{0}; // the peer closed its end
    return os_failure(ErrorKind::Io, error, "ReadFile");
}

// Three results to tell apart: a count above 0 is data, 0 means the peer closed, and nullopt means
// that the time ran out and the stream can still be used.
Result<std::optional<std::size_t>> LocalStream::read_some_within(std::span<std::byte> buffer,
                                                                  std::chrono::milliseconds timeout)
{
    PendingIo io;
    if (!io.is_valid())
        return os_failure(ErrorKind::Io, ::GetLastError(), "CreateEventW");
    const DWORD wanted = buffer.size() > kPipeBufferSize ? kPipeBufferSize : static_cast<DWORD>(buffer.size());
    DWORD got = 0;
    if (!::ReadFile(m_handle.get(), buffer.data(), wanted, &got, io.overlapped())) {
        DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            // A negative timeout becomes 0, a mere look, unlike accept(), where it means forever.
            // The upper cap stays one below INFINITE, so a huge but finite timeout is not taken as
            // endless.
            const auto wait = std::clamp<long long>(timeout.count(), 0, static_cast<long long>(INFINITE) - 1);
            // The cancel is only a request. `io` and the caller's buffer belong to the system
            // until the GetOverlappedResult below returns, so that wait must stay even after a
            // timeout.
            if (::WaitForSingleObject(io.overlapped()->hEvent, static_cast<DWORD>(wait)) == WAIT_TIMEOUT)
                ::CancelIoEx(m_handle.get(), io.overlapped());
            // Waits for the read's end: bytes that came just before the
            // cancel are read all the same.
            if (::GetOverlappedResult(m_handle.get(), io.overlapped(), &got, TRUE))
                return std::optional<std::size_t>(got);
            error = ::GetLastError();
            // This code marks the read cancelled above, with nothing received.
            if (error == ERROR_OPERATION_ABORTED)
                return std::optional<std::size_t>();
        }
        if (is_closed_pipe_error(error))
            return std::optional<std::size_t>(0); // the peer closed its end
        return os_failure(ErrorKind::Io, error, "ReadFile");
    }
    return std::optional<std::size_t>(got);
}

Result<void> LocalStream::write_all(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        // A new event for each chunk, so that no round sees the completion of the one before.
        PendingIo io;
        if (!io.is_valid())
            return os_failure(ErrorKind::Io, ::GetLastError(), "CreateEventW");
        // 150000 bytes go out as 65536, 65536 and 18928 when each write takes its whole chunk.
        const DWORD chunk = bytes.size() > kPipeBufferSize ? kPipeBufferSize : static_cast<DWORD>(bytes.size());
        DWORD put = 0;
        const BOOL started = ::WriteFile(m_handle.get(), bytes.data(), chunk, &put, io.overlapped());
        if (!io.finish(m_handle.get(), started, put))
            return os_failure(ErrorKind::Io, ::GetLastError(), "WriteFile");
        bytes = bytes.subspan(put);
    }
    return {};
}

Result<PeerIdentity> LocalStream::peer() const
{
    // The owner of the pipe object: only its creator (or an administrator)
    // can have made it, and a client checks it before it writes a byte.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `owner` points into `descriptor` and is not freed by itself, so the descriptor has to live
    // until sid_text has read it. The call returns its error directly, not through GetLastError.
    const DWORD status = ::GetSecurityInfo(m_handle.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                           nullptr, nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS)
        return os_failure(ErrorKind::Io, status, "GetSecurityInfo");
    auto token = windows::current_user_token();
    if (!token) {
        ::LocalFree(descriptor);
        return std::unexpected(token.error());
    }
    PeerIdentity peer;
    // The user's own SID is tested first; an owner that matches neither test keeps Kind::Other and
    // is refused by is_trusted_server.
    if (::EqualSid(owner, token->sid()))
        peer.kind = PeerIdentity::Kind::CurrentUser;
    else if (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
        peer.kind = PeerIdentity::Kind::Administrator;
    peer.text = "owner " + windows::sid_text(owner);
    ::LocalFree(descriptor);
    return peer;
}

bool LocalStream::peer_has_closed() const
{
    DWORD available = 0;
    // With no buffer and a size of 0 this copies and removes nothing, so a later read_some still
    // gets all pending bytes. An error outside the closed-pipe codes is not taken as a close.
    if (::PeekNamedPipe(m_handle.get(), nullptr, 0, nullptr, &available, nullptr))
        return false;
    return is_closed_pipe_error(::GetLastError());
}

std::expected<LocalStream, ConnectError> connect_local_socket(const std::filesystem::path& path,
                                                              const ConnectOptions& options)
{
    // Identification only: the server may learn who we are, never act as us.
    for (int waits = 0;; ++waits) {
        HANDLE pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            return LocalStream(UniqueHandle(pipe));
        const DWORD error = ::GetLastError();
        // With the default 5 waits the pipe is opened at most 6 times. WaitNamedPipeW only reports
        // that an instance came free and does not reserve it; another client may take it first,
        // hence the new attempt whatever it returns.
        if (error == ERROR_PIPE_BUSY && waits < options.waits) {
            (void)::WaitNamedPipeW(path.c_str(), static_cast<DWORD>(options.wait.count())); // then simply retry
            continue;
        }
        return std::unexpected(ConnectError{
            connect_failure(error),
            os_failure(ErrorKind::Network, error, "CreateFileW " + windows::to_utf8(path.native())).error()});
    }
}

std::expected<LocalListener, ListenError> LocalListener::listen(const std::filesystem::path& path, int /*backlog*/)
{
    // Clients can open the pipe from this moment, before accept() is called; accept_waiting
    // handles one that arrived that early.
    auto instance = create_pipe_instance(path.native(), /*first=*/true);
    if (!instance) {
        // Access denied to a first instance: another process serves the name.
        if (instance.error().code == ERROR_ACCESS_DENIED)
            return std::unexpected(ListenError{
                ListenFailure::AlreadyServed,
                Error{ErrorKind::AlreadyExists, "另一个 Quorvex 已在提供外部 CLI", instance.error().error.detail}});
        return std::unexpected(ListenError{ListenFailure::Other, std::move(instance.error().error)});
    }
    LocalListener listener;
    listener.m_handle = std::move(*instance);
    // Later instances are created from this path, so it has to stay the exact pipe name.
    listener.m_path = path;
    return listener;
}

LocalListener::LocalListener(LocalListener&& other) noexcept
    : m_handle(std::move(other.m_handle)), m_path(std::exchange(other.m_path, {}))
{
}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept
{
    if (this != &other) {
        m_handle = std::move(other.m_handle);
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

LocalListener::~LocalListener() = default;

void LocalListener::remove_file()
{
    m_handle.reset(); // a pipe goes away with its last instance
}

Result<LocalStream> LocalListener::accept(std::chrono::milliseconds timeout)
{
    // Without a wake event only the connection and the timeout can end the wait.
    return accept_waiting(timeout, nullptr);
}

Result<LocalStream> LocalListener::accept_unless(NativeHandle wake)
{
    return accept_waiting(std::chrono::milliseconds(-1), wake);
}

Result<LocalStream> LocalListener::accept_waiting(std::chrono::milliseconds timeout, NativeHandle wake)
{
    PendingIo io;
    if (!io.is_valid())
        return os_failure(ErrorKind::Io, ::GetLastError(), "CreateEventW");
    // On an overlapped pipe this normally returns FALSE at once, with the outcome in the error
    // code: a client already there, or a wait still pending.
    bool connected = ::ConnectNamedPipe(m_handle.get(), io.overlapped()) != FALSE;
    DWORD error = ::GetLastError();
    if (!connected && error == ERROR_PIPE_CONNECTED) {
        connected = true; // the client came between creation and this call
    } else if (!connected && error == ERROR_IO_PENDING) {
        const HANDLE events[2] = {io.overlapped()->hEvent, wake};
        // Only the first entry is watched when `wake` is null. If both events are set, the lower
        // index is reported, so a client that has arrived is served before the stop request.
        const DWORD waited = ::WaitForMultipleObjects(wake ? 2 : 1, events, FALSE,
                                                      timeout.count() < 0 ? INFINITE
                                                                          : static_cast<DWORD>(timeout.count()));
        // The instance stays in m_handle after a timeout or wake, so the next accept waits on the
        // same one. The cancelled call must end before return, because `io` lives on this stack
        // frame.
        if (waited == WAIT_TIMEOUT || waited == WAIT_OBJECT_0 + 1) {
            ::CancelIo(m_handle.get());
            DWORD ignored = 0;
            (void)::GetOverlappedResult(m_handle.get(), io.overlapped(), &ignored, TRUE); // the cancel's end
            return LocalStream();
        }
        DWORD ignored = 0;
        // No wait is needed, as the event is already set; this only fetches the result of the
        // connect.
        connected = ::GetOverlappedResult(m_handle.get(), io.overlapped(), &ignored, FALSE) != FALSE;
        error = ::GetLastError();
    }
    // The next instance takes the following client; this one is the stream.
    auto next = create_pipe_instance(m_path.native(), /*first=*/false);
    if (!next)
        return std::unexpected(std::move(next.error().error));
    // The new instance exists before the old one is handed out or closed, so the name never
    // disappears between two clients. Otherwise a client could find no pipe, and another process
    // could create the first instance.
    UniqueHandle current = std::exchange(m_handle, std::move(*next));
    // Checked only after the swap: an instance whose client has left cannot simply take another
    // one, so it is given up with `current` while the fresh instance already listens.
    if (!connected) {
        if (is_closed_pipe_error(error))
            return LocalStream(); // a client that came and went
        return os_failure(ErrorKind::Io, error, "ConnectNamedPipe");
    }
    return LocalStream(std::move(current));
}

} // namespace quorvex::platform
