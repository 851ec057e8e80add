/*
 * Builds the failure chain of the connection layer and reads it back for users, logs and retry
 * decisions. The factories make a chain of one link, and those given a cause put their link in
 * front of the cause's, so the front is the outermost. The readers either look at that front link
 * alone or walk inwards until a link settles the question. Error codes, SSH kinds and SFTP kinds
 * are first sorted by small switch functions, which the loss and network tests then apply to each
 * link. The unattended texts at the end turn the same chain into advice for runs where nobody can
 * answer.
 */
#include "ssh/connect_error.h"

#include "core/os_error.h"
#include "core/text.h"
#include "core/utf8.h"

#include <cerrno>
#include <cstring>

namespace quorvex::ssh {

namespace {

// Merges several lambdas into one callable by inheriting their call operators, so std::visit picks
// the one matching the link's type. A link type without a lambda of its own fails to compile.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// The switch has no default, which lets the compiler warn about a kind that was added but not
// handled; the last return serves values outside the enum.
const char* ssh_kind_text(SshErrorKind kind)
{
    switch (kind) {
    case SshErrorKind::ConnectionTimeout: return "connection timed out";
    case SshErrorKind::Disconnected: return "disconnected";
    case SshErrorKind::ClosedByRemote: return "connection closed by the remote side";
    case SshErrorKind::KeepaliveTimeout: return "keepalive timeout";
    case SshErrorKind::InactivityTimeout: return "inactivity timeout";
    case SshErrorKind::SendFailed: return "failed to send a message to the session";
    case SshErrorKind::Io: return "I/O error";
    case SshErrorKind::UnknownKey: return "unknown server key";
    case SshErrorKind::Protocol: return "protocol error";
    case SshErrorKind::Other: return "SSH error";
    }
    return "SSH error";
}

// The link's raw text, without the user-facing rewording that user_message() applies. chain_text()
// and full_text() are built from it.
std::string link_own_text(const ConnectErrorLink& link)
{
    return std::visit(Overload{
                          [](const MessageLink& m) { return m.text; },
                          [](const AuthFailure& a) { return a.text(); },
                          [](const IoError& e) { return e.text; },
                          [](const SshFailure& s) {
                              // Most specific text first: the SSH layer's own, then the system
                              // error's, then a fixed phrase for the kind. A Disconnected failure
                              // made with an empty text reads "disconnected".
                              if (!s.text.empty())
                                  return s.text;
                              if (s.io)
                                  return s.io->text;
                              return std::string(ssh_kind_text(s.kind));
                          },
                          [](const SftpFailure& f) { return f.text; },
                          [](const TransferCancelled&) { return std::string(ModelText::tr("传输已停止，进度已保留")); },
                          [](const ResumeConflict& r) { return r.text; },
                      },
                      link);
}

// True for errors that mean an established or attempted connection is gone. The unreachable and
// network-down kinds answer false here; is_network_failure() adds them itself.
bool is_lost_io_kind(IoErrorKind kind)
{
    switch (kind) {
    case IoErrorKind::ConnectionRefused:
    case IoErrorKind::ConnectionReset:
    case IoErrorKind::ConnectionAborted:
    case IoErrorKind::NotConnected:
    case IoErrorKind::BrokenPipe:
    case IoErrorKind::TimedOut:
    case IoErrorKind::UnexpectedEof:
        return true;
    case IoErrorKind::HostUnreachable:
    case IoErrorKind::NetworkUnreachable:
    case IoErrorKind::NetworkDown:
    case IoErrorKind::InvalidInput:
    case IoErrorKind::NotFound:
    case IoErrorKind::PermissionDenied:
    case IoErrorKind::Other:
        return false;
    }
    return false;
}

// Io is false because the kind alone says too little: is_connection_lost() looks at the IoError it
// carries instead. SendFailed counts only in is_network_failure().
bool is_lost_ssh_kind(SshErrorKind kind)
{
    switch (kind) {
    case SshErrorKind::Disconnected:
    case SshErrorKind::ClosedByRemote:
    case SshErrorKind::ConnectionTimeout:
    case SshErrorKind::KeepaliveTimeout:
    case SshErrorKind::InactivityTimeout:
        return true;
    case SshErrorKind::SendFailed:
    case SshErrorKind::Io:
    case SshErrorKind::UnknownKey:
    case SshErrorKind::Protocol:
    case SshErrorKind::Other:
        return false;
    }
    return false;
}

bool is_lost_sftp(const SftpFailure& f)
{
    switch (f.kind) {
    // A status reply comes from a server that still answers, so only 6 and 7 count as a loss; a
    // status of 4 leaves the result false.
    case SftpFailureKind::Status: return f.status == 6 || f.status == 7;
    case SftpFailureKind::Io:
    case SftpFailureKind::TimedOut:
    case SftpFailureKind::Stalled: return true;
    case SftpFailureKind::LimitExceeded: return false;
    case SftpFailureKind::Unexpected:
        // These failures have no kind of their own and are recognised by wording. The first two
        // texts must match exactly, the other two may stand anywhere in the text, so rewording
        // them where they are made changes the result here.
        return f.text == "sender dropped" || f.text == "session closed" ||
               f.text.find("SendError") != std::string::npos || f.text.find("RecvError") != std::string::npos;
    }
    return false;
}

}  // namespace

// EACCES and EPERM share one kind, and unlisted codes become Other. UnexpectedEof has no errno
// value, so it can only come from an IoError made with that kind directly.
IoErrorKind io_kind_from_errno(int code)
{
    switch (code) {
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case EHOSTUNREACH: return IoErrorKind::HostUnreachable;
    case ENETUNREACH: return IoErrorKind::NetworkUnreachable;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case ENOTCONN: return IoErrorKind::NotConnected;
    case ENETDOWN: return IoErrorKind::NetworkDown;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    default: return IoErrorKind::Other;
    }
}

IoError IoError::from_errno(int code)
{
    // The system's text is stored along with the kind, so a code that maps to Other still tells
    // the reader what happened.
    return IoError{io_kind_from_errno(code), os_error_text(code)};
}

IoError IoError::with_text(IoErrorKind kind, std::string text)
{
    return IoError{kind, std::move(text)};
}

// Refused, unreachable and timed-out connections get a fixed sentence and lose the system's text.
// The remaining kinds, such as ConnectionReset, get a general prefix followed by error.text.
std::string io_error_message(const IoError& error)
{
    switch (error.kind) {
    case IoErrorKind::ConnectionRefused: return ModelText::tr("连接被拒绝，该端口上没有服务在监听");
    case IoErrorKind::HostUnreachable:
    case IoErrorKind::NetworkUnreachable: return ModelText::tr("主机不可达");
    case IoErrorKind::TimedOut: return ModelText::tr("连接超时");
    case IoErrorKind::ConnectionReset:
    case IoErrorKind::ConnectionAborted:
    case IoErrorKind::NotConnected:
    case IoErrorKind::NetworkDown:
    case IoErrorKind::BrokenPipe:
    case IoErrorKind::UnexpectedEof:
    case IoErrorKind::InvalidInput:
    case IoErrorKind::NotFound:
    case IoErrorKind::PermissionDenied:
    case IoErrorKind::Other: break;
    }
    return ModelText::tr("无法连接：") + error.text;
}

// `rejected` separates a secret the server or key refused from one that was never given, so each
// kind has two texts.
std::string AuthFailure::message(AuthFailureKind kind, bool rejected)
{
    switch (kind) {
    case AuthFailureKind::Password: return rejected ? ModelText::tr("用户名或密码错误") : ModelText::tr("未填写密码");
    case AuthFailureKind::Passphrase: return rejected ? ModelText::tr("私钥口令错误") : ModelText::tr("私钥已加密，未填写口令");
    // Refused: the saved password answered the password round of a
    // keyboard-interactive login, and the server asked again.
    case AuthFailureKind::KeyboardInteractive: return rejected ? ModelText::tr("用户名或密码错误") : ModelText::tr("服务器要求键盘交互式认证，无法在测试中完成");
    }
    return ModelText::tr("未填写密码");
}

namespace {

// The server's prompt texts for a one-line message: trailing blanks
// dropped, control characters written as escapes rather than acted on.
std::string asked_prompts_text(const std::vector<std::string>& asked)
{
    std::string out;
    for (const std::string& prompt : asked) {
        // Escaping comes before trimming, and only plain spaces are trimmed, so a control
        // character at the end of a prompt stays visible as its escape.
        std::string text = escape_control_characters(prompt);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        // The separator closes one quotation and opens the next; quoted_prompts() adds the outer
        // pair. "Code: " and "PIN: " become 「Code:」「PIN:」. Because the test looks at `out`,
        // leading prompts that trim to nothing leave no empty pair of quotes.
        if (!out.empty())
            out += ModelText::tr("」「");
        out += text;
    }
    return out;
}

// 「a」「b」: the prompts nobody could answer.
std::string quoted_prompts(const std::vector<std::string>& asked)
{
    return ModelText::tr("「%1」", {asked_prompts_text(asked)});
}

}  // namespace

AuthFailure AuthFailure::unanswered(const Prompts& question)
{
    AuthFailure failure{question.asks.kind, question.asks.rejected};
    // The round's details are copied for keyboard-interactive only. For a password or passphrase
    // they keep their defaults, and text() falls through to message().
    if (failure.kind == AuthFailureKind::KeyboardInteractive) {
        for (const PromptField& field : question.prompts)
            failure.asked.push_back(field.text);
        failure.password_round = question.asks.password_round;
        failure.password_accepted = question.asks.password_accepted;
        failure.after_password = question.asks.after_password;
    }
    return failure;
}

std::string AuthFailure::text() const
{
    // The password is right: what stops the test is a second factor,
    // which a connection asks for.
    if (kind == AuthFailureKind::KeyboardInteractive && password_accepted && !asked.empty())
        return ModelText::tr("密码已通过，服务器还要求输入%1：这一项在连接时询问，无法在测试中完成", {quoted_prompts(asked)});
    // Tested after password_accepted, which is the stronger statement: with both flags set, the
    // text says the password passed. This one claims only that more was asked after it.
    if (kind == AuthFailureKind::KeyboardInteractive && after_password && !asked.empty())
        return ModelText::tr("服务器在密码之后还要求输入%1：这一项在连接时询问，无法在测试中完成", {quoted_prompts(asked)});
    return message(kind, rejected);
}

ConnectError ConnectError::message(std::string text)
{
    // The false marks the message as not composed: user_message() passes over it when a link
    // further in has a better text.
    return ConnectError(MessageLink{std::move(text), false});
}

ConnectError ConnectError::message(std::string text, ConnectError cause)
{
    // The cause is consumed: its links move into the result, behind the new message.
    return std::move(cause).wrapped_in(MessageLink{std::move(text), false});
}

ConnectError ConnectError::composed(std::string text)
{
    // The true makes user_message() return this text whatever the cause underneath is.
    return ConnectError(MessageLink{std::move(text), true});
}

ConnectError ConnectError::composed(std::string text, ConnectError cause)
{
    return std::move(cause).wrapped_in(MessageLink{std::move(text), true});
}

ConnectError ConnectError::io(IoError error)
{
    return ConnectError(std::move(error));
}

ConnectError ConnectError::ssh(SshErrorKind kind, std::string text)
{
    return ConnectError(SshFailure{kind, std::move(text), std::nullopt});
}

ConnectError ConnectError::ssh_io(IoError error)
{
    // The text is needed twice, in the failure and in the IoError it carries. Copying it before
    // `error` is moved keeps both filled.
    std::string text = error.text;
    return ConnectError(SshFailure{SshErrorKind::Io, std::move(text), std::move(error)});
}

ConnectError ConnectError::auth(AuthFailure failure)
{
    return ConnectError(failure);
}

ConnectError ConnectError::sftp(SftpFailure failure)
{
    return ConnectError(std::move(failure));
}

ConnectError ConnectError::transfer_cancelled()
{
    return ConnectError(TransferCancelled{});
}

ConnectError ConnectError::resume_conflict(std::string text)
{
    return ConnectError(ResumeConflict{std::move(text)});
}

bool ConnectError::is_resume_conflict() const
{
    // Only the front link is checked, so a conflict wrapped in a further message is no longer
    // reported as one.
    return std::holds_alternative<ResumeConflict>(m_links.front());
}

bool ConnectError::is_transfer_cancelled() const
{
    return std::holds_alternative<TransferCancelled>(m_links.front());
}

ConnectError ConnectError::cancelled()
{
    // to_error() recognises a cancelled connection by comparing with this very text. Changing it
    // here alone would turn cancellations into network errors.
    return message(ModelText::tr("连接已取消"));
}

ConnectError ConnectError::timed_out()
{
    // The English text shows up in chain_text() and full_text(); user_message() goes by the kind
    // and gives the translated sentence.
    return ssh(SshErrorKind::ConnectionTimeout, "connection timed out");
}

// Callable on an rvalue only, since it moves the links out of the object. Inserting at the front
// keeps the outermost-first order that the front-link tests rely on.
ConnectError ConnectError::wrapped_in(ConnectErrorLink link) &&
{
    m_links.insert(m_links.begin(), std::move(link));
    return std::move(*this);
}

bool ConnectError::has_composed_message() const
{
    for (const auto& link : m_links) {
        if (const auto* m = std::get_if<MessageLink>(&link); m && m->composed)
            return true;
    }
    return false;
}

// The pointer refers into this error's own links: it is valid only while the error lives and is
// not assigned to or moved from.
const AuthFailure* ConnectError::find_auth_failure() const
{
    for (const auto& link : m_links) {
        if (const auto* a = std::get_if<AuthFailure>(&link))
            return a;
    }
    return nullptr;
}

std::string ConnectError::own_text() const
{
    return link_own_text(m_links.front());
}

std::string ConnectError::user_message() const
{
    // A composed message wins at any depth, so the whole chain is searched for one before other
    // links are considered. composed("A") over a refused connection shows "A"; message("A") over
    // the same cause shows the text for the refusal.
    for (const auto& link : m_links) {
        if (const auto* m = std::get_if<MessageLink>(&link); m && m->composed)
            return m->text;
    }
    for (const auto& link : m_links) {
        if (const auto* a = std::get_if<AuthFailure>(&link))
            return a->text();
        if (const auto* io = std::get_if<IoError>(&link))
            return io_error_message(*io);
        // Other SSH kinds do not end the search, since a deeper link may still say more. If none
        // does, the outermost link's own text is used.
        if (const auto* s = std::get_if<SshFailure>(&link)) {
            if (s->kind == SshErrorKind::ConnectionTimeout)
                return ModelText::tr("连接超时");
            if (s->kind == SshErrorKind::Io && s->io)
                return io_error_message(*s->io);
        }
    }
    return own_text();
}

std::string ConnectError::chain_text() const
{
    std::string out;
    for (const auto& link : m_links) {
        if (!out.empty())
            out += " <- ";
        out += link_own_text(link);
    }
    return out;
}

std::string ConnectError::full_text() const
{
    std::string out;
    for (const auto& link : m_links) {
        if (!out.empty())
            out += ": ";
        out += link_own_text(link);
    }
    return out;
}

Error ConnectError::to_error() const
{
    ErrorKind kind = ErrorKind::Network;
    // A cancellation counts only as the outermost link. Wrapped in another message it falls
    // through to Auth or Network.
    if (own_text() == ModelText::tr("连接已取消") || is_transfer_cancelled())
        kind = ErrorKind::Cancelled;
    else if (find_auth_failure())
        kind = ErrorKind::Auth;
    // Runs last and overrides the kind chosen above, even Cancelled or Auth. Only an SSH
    // ConnectionTimeout does this: a plain IoError of kind TimedOut stays Network.
    for (const auto& link : m_links) {
        if (const auto* s = std::get_if<SshFailure>(&link); s && s->kind == SshErrorKind::ConnectionTimeout) {
            kind = ErrorKind::TimedOut;
            break;
        }
    }
    return Error{kind, user_message(), chain_text()};
}

// The order sets the priority: a changed host key outranks an unknown one, and both outrank what
// the error chain says. Only then is a missing credential looked for, and anything else is a
// failed connection with its user text. The target reads like ops@gw:22.
UnattendedError unattended_prompt_error(const ConnectError& error, bool host_key_unknown, bool host_key_changed,
                                        const std::string& user, const std::string& address, std::uint16_t port)
{
    const std::string target = user + "@" + address + ":" + std::to_string(port);
    if (host_key_changed)
        return {target + ModelText::tr(" 的主机密钥与已保存的不一致，已拒绝连接。请先核实服务器身份"), UnattendedErrorKind::HostKeyChanged};
    if (host_key_unknown)
        return {ModelText::tr("尚未信任 %1 的主机密钥：请先在 Quorvex 中连接一次这台主机", {target}), UnattendedErrorKind::HostKeyUnknown};
    if (const AuthFailure* a = error.find_auth_failure())
        return missing_credential_error(*a);
    return {error.user_message(), UnattendedErrorKind::ConnectFailed};
}

UnattendedError exec_refused_error()
{
    // The exit code cannot tell this host from one that is down; the text
    // must: the login worked, only commands are refused (an SFTP-only host).
    return {ModelText::tr("已连接并登录，但服务器拒绝执行命令（这台主机可能只提供 SFTP）"), UnattendedErrorKind::ConnectFailed};
}

// Connecting once saves nothing for a host without a saved password (a
// typed one only replaces a saved one) nor for a passphrase: the advice
// names the dialog where the secret is saved.
UnattendedError missing_credential_error(const AuthFailure& a)
{
    const auto missing = [](std::string text) { return UnattendedError{std::move(text), UnattendedErrorKind::MissingCredential}; };
    // With the server's prompts at hand the advice can quote them. The password round is checked
    // first because there a saved password can help; the later cases ask for something no saved
    // password answers.
    if (a.kind == AuthFailureKind::KeyboardInteractive && !a.asked.empty()) {
        const std::string asked = quoted_prompts(a.asked);
        if (a.password_round && a.rejected)
            return missing(ModelText::tr("服务器的键盘交互式认证没有接受保存的密码，又询问%1：请在 Quorvex 中编辑这台主机（或它使用的凭据），改正密码并保存", {asked}));
        if (a.password_round)
            return missing(ModelText::tr("服务器要求键盘交互式认证并询问%1，这台主机没有保存密码：请在 Quorvex 中编辑这台主机（或它使用的凭据），填写密码并保存", {asked}));
        if (a.password_accepted)
            return missing(ModelText::tr("服务器接受了保存的密码，又要求输入%1，无人值守时无法回答：请在 Quorvex 中连接这台主机", {asked}));
        if (a.after_password)
            return missing(ModelText::tr("服务器在保存的密码之后又要求输入%1，无人值守时无法回答：请在 Quorvex 中连接这台主机", {asked}));
        return missing(ModelText::tr("服务器的键盘交互式认证询问%1，无人值守时无法回答：请在 Quorvex 中连接这台主机", {asked}));
    }
    // Keyboard-interactive gets here only when no prompts were recorded, and leaves the switch for
    // the general text below.
    switch (a.kind) {
    case AuthFailureKind::Password:
        return missing(a.rejected ? ModelText::tr("保存的密码被服务器拒绝：请在 Quorvex 中编辑这台主机（或它使用的凭据），改正密码并保存")
                                  : ModelText::tr("这台主机没有保存密码：请在 Quorvex 中编辑这台主机（或它使用的凭据），填写密码并保存"));
    case AuthFailureKind::Passphrase:
        return missing(a.rejected ? ModelText::tr("保存的私钥口令不正确：请在 Quorvex 侧栏的「凭据」中编辑使用这把私钥的凭据，改正私钥口令并保存")
                                  : ModelText::tr("私钥已加密，但没有保存口令：请在 Quorvex 侧栏的「凭据」中编辑或新建使用这把私钥的凭据，填写私钥口令并保存"));
    case AuthFailureKind::KeyboardInteractive: break;
    }
    return missing(ModelText::tr("服务器要求键盘交互式认证，无人值守时无法回答：请在 Quorvex 中连接这台主机"));
}

std::string login_cut_short_text(int keys_tried)
{
    // Every further key would be refused the same way: the one that fits
    // must be the only one offered.
    return ModelText::tr("服务器在试过 %1 个密钥后断开了登录（认证尝试次数已达服务器上限）：请改用「使用凭据」，为这台主机选择它自己的私钥",
                         {std::to_string(keys_tried)});
}

// Every link is examined, so wrapping a lost connection in messages does not hide the loss. An
// ssh_io() failure from ECONNRESET is lost through its carried IoError, although its SSH kind, Io,
// is not in the lost list.
bool is_connection_lost(const ConnectError& error)
{
    for (const auto& link : error.links()) {
        if (const auto* io = std::get_if<IoError>(&link); io && is_lost_io_kind(io->kind))
            return true;
        // The library's socket failures carry the system's error: a refused
        // or reset connection is as lost there as anywhere else.
        if (const auto* s = std::get_if<SshFailure>(&link);
            s && (is_lost_ssh_kind(s->kind) || (s->io && is_lost_io_kind(s->io->kind))))
            return true;
        if (const auto* f = std::get_if<SftpFailure>(&link); f && is_lost_sftp(*f))
            return true;
    }
    return false;
}

// Narrower than is_connection_lost(): a stalled SFTP failure satisfies both, so a caller telling
// them apart has to ask this one too.
bool is_server_stalled(const ConnectError& error)
{
    for (const auto& link : error.links()) {
        if (const auto* f = std::get_if<SftpFailure>(&link); f && f->kind == SftpFailureKind::Stalled)
            return true;
    }
    return false;
}

// Passes the error through when is_connection_lost() holds; an empty result means the failure was
// something else, and the error is discarded.
std::optional<ConnectError> keep_if_connection_lost(ConnectError error)
{
    if (is_connection_lost(error))
        return error;
    return std::nullopt;
}

// Neither a superset nor a subset of is_connection_lost(). EHOSTUNREACH through io() is a network
// failure but not a lost connection; a stalled SFTP failure is the reverse, as SFTP links are not
// looked at here.
bool is_network_failure(const ConnectError& error)
{
    for (const auto& link : error.links()) {
        if (const auto* io = std::get_if<IoError>(&link)) {
            if (is_lost_io_kind(io->kind) || io->kind == IoErrorKind::HostUnreachable ||
                io->kind == IoErrorKind::NetworkUnreachable || io->kind == IoErrorKind::NetworkDown)
                return true;
        }
        if (const auto* s = std::get_if<SshFailure>(&link)) {
            // Kind Io counts whatever system error it carries, unlike in is_connection_lost(): an
            // ssh_io() failure with PermissionDenied is true here and false there.
            if (is_lost_ssh_kind(s->kind) || s->kind == SshErrorKind::SendFailed || s->kind == SshErrorKind::Io)
                return true;
        }
    }
    return false;
}

}  // namespace quorvex::ssh
