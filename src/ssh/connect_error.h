#pragma once

// The failure value of the connection layer: a chain of links, outermost
// first. A failure is described where it happens and may be wrapped by the
// layers above; user_message() picks the one line a user sees. The value is
// plain data: it can be moved between threads.

#include "core/prompt.h"
#include "core/result.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::ssh {

enum class IoErrorKind {
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    NetworkDown,
    BrokenPipe,
    TimedOut,
    UnexpectedEof,
    InvalidInput,
    NotFound,
    PermissionDenied,
    Other,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text;  // the system's text "... (os error N)", or the text it was made with

    static IoError from_errno(int code);
    static IoError with_text(IoErrorKind kind, std::string text);
    bool operator==(const IoError&) const = default;
};

IoErrorKind io_kind_from_errno(int code);
// Text of an I/O link as the user sees it.
std::string io_error_message(const IoError& error);

enum class SshErrorKind {
    ConnectionTimeout,
    Disconnected,
    ClosedByRemote,
    KeepaliveTimeout,
    InactivityTimeout,
    SendFailed,
    Io,
    UnknownKey,
    Protocol,
    Other,
};

struct SshFailure {
    SshErrorKind kind = SshErrorKind::Other;
    std::string text;           // the SSH layer's own text
    std::optional<IoError> io;  // for kind Io
    bool operator==(const SshFailure&) const = default;
};

struct AuthFailure {
    AuthFailureKind kind = AuthFailureKind::Password;
    bool rejected = false;
    // Keyboard-interactive only: the prompts of the round nobody could
    // answer, and whether it was the round a saved password answers.
    std::vector<std::string> asked;
    bool password_round = false;
    // The server took the password (a partial success) and asked for more,
    // or asked on in the round after the one the password answered (a
    // server that judges all answers at the end asks so even after a wrong
    // one).
    bool password_accepted = false;
    bool after_password = false;
    static std::string message(AuthFailureKind kind, bool rejected);
    // The failure of a question nobody could answer.
    static AuthFailure unanswered(const Prompts& question);
    // `message`, or for a keyboard-interactive round after the password was
    // taken, that it was taken and what is still asked.
    std::string text() const;
    bool operator==(const AuthFailure&) const = default;
};

// Failures of the SFTP client, so that the loss test can read them.
// LimitExceeded: the server broke one of our bounds (packet, handle or
// reply length); the session is ended, but that is our decision, not a
// lost connection. Stalled: the server stopped answering while its
// connection still answered; the session is lost like a link.
enum class SftpFailureKind { Status, Io, TimedOut, Unexpected, LimitExceeded, Stalled };
struct SftpFailure {
    SftpFailureKind kind = SftpFailureKind::Unexpected;
    std::uint32_t status = 0;  // for Status
    std::string text;
    bool operator==(const SftpFailure&) const = default;
};

struct MessageLink {
    std::string text;
    bool composed = false;
    bool operator==(const MessageLink&) const = default;
};

// A transfer (or the connection attempt it needed) stopped by the user or
// by the worker's shutdown; its text is "传输已停止，进度已保留".
struct TransferCancelled {
    bool operator==(const TransferCancelled&) const = default;
};

// An upload's remote temporary rules out continuing it (it is no longer a
// file, or it is longer than the source): the caller may offer to start
// again. Recognised by its type; the text is the reason.
struct ResumeConflict {
    std::string text;
    bool operator==(const ResumeConflict&) const = default;
};

using ConnectErrorLink =
    std::variant<MessageLink, AuthFailure, IoError, SshFailure, SftpFailure, TransferCancelled, ResumeConflict>;

class ConnectError {
public:
    // A plain message (fixed or formatted at the failure), optionally over a cause.
    static ConnectError message(std::string text);
    static ConnectError message(std::string text, ConnectError cause);
    // A composed message: only the route walk and the proxy tunnel make these.
    static ConnectError composed(std::string text);
    static ConnectError composed(std::string text, ConnectError cause);
    static ConnectError io(IoError error);
    static ConnectError ssh(SshErrorKind kind, std::string text);
    static ConnectError ssh_io(IoError error);
    static ConnectError auth(AuthFailure failure);
    static ConnectError sftp(SftpFailure failure);
    static ConnectError transfer_cancelled();
    static ConnectError resume_conflict(std::string text);
    static ConnectError cancelled();   // "连接已取消"
    static ConnectError timed_out();   // SSH connection time-out ("连接超时")

    // Outermost first; never empty.
    const std::vector<ConnectErrorLink>& links() const { return m_links; }
    const ConnectErrorLink& outermost() const { return m_links.front(); }

    bool has_composed_message() const;
    // The outermost link is a TransferCancelled.
    bool is_transfer_cancelled() const;
    // The outermost link is a ResumeConflict.
    bool is_resume_conflict() const;
    const AuthFailure* find_auth_failure() const;
    // The own text of the outermost link.
    std::string own_text() const;
    std::string user_message() const;
    // Every link's own text, outermost first, joined by " <- " (for logs).
    std::string chain_text() const;
    // Every link's own text, outermost first, joined by ": " (the cause
    // after the failure, as a failed transfer item shows it).
    std::string full_text() const;

    // For callers that speak quorvex::Error.
    Error to_error() const;

    bool operator==(const ConnectError&) const = default;

private:
    explicit ConnectError(ConnectErrorLink link) { m_links.push_back(std::move(link)); }
    ConnectError wrapped_in(ConnectErrorLink link) &&;
    std::vector<ConnectErrorLink> m_links;
};

template <typename T>
using ConnectResult = std::expected<T, ConnectError>;

[[nodiscard]] inline std::unexpected<ConnectError> fail_connect(ConnectError error)
{
    return std::unexpected<ConnectError>(std::move(error));
}

// Connections that nobody can answer (the console program's remote command).
enum class UnattendedErrorKind : std::uint8_t {
    HostKeyUnknown = 0,
    HostKeyChanged = 1,
    MissingCredential = 2,
    ConnectFailed = 3,
};

struct UnattendedError {
    std::string message;
    UnattendedErrorKind kind = UnattendedErrorKind::ConnectFailed;
};

UnattendedError unattended_prompt_error(const ConnectError& error, bool host_key_unknown, bool host_key_changed,
                                        const std::string& user, const std::string& address, std::uint16_t port);
UnattendedError exec_refused_error();
// A secret nobody could give, named as the console program names it:
// what is missing and where in Quorvex it is saved.
UnattendedError missing_credential_error(const AuthFailure& failure);

// The server ended the login while keys were being offered: sshd does so
// once MaxAuthTries of them were refused. `keys_tried` counts the keys
// offered, the one the server answered by closing included.
std::string login_cut_short_text(int keys_tried);

bool is_connection_lost(const ConnectError& error);
// The session was lost because the server stopped answering, not the link.
bool is_server_stalled(const ConnectError& error);
std::optional<ConnectError> keep_if_connection_lost(ConnectError error);
bool is_network_failure(const ConnectError& error);

}  // namespace quorvex::ssh
