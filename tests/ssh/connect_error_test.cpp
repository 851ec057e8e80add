/*
 * Pins down how a chain of nested connection errors is read back: as text for the user, as the
 * message of an unattended run, and as a verdict on whether the connection was lost. The errors
 * are built by hand, an outer one taking its cause as last argument, so a row reads from the
 * outermost link inwards. Most checks are tables whose rows feed a parameterised suite. Expected
 * texts are spelled out in full, so changed wording fails here as well as changed logic.
 */
#include "ssh/connect_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace quorvex::ssh {
namespace {

// Holds a function instead of a finished error, so each chain is built inside its test and not
// while the static table is set up.
struct UserMessageCase {
    const char* name;
    std::function<ConnectError()> make;
    const char* want;
};

// The rows fix an order of precedence. A composed text wins wherever it sits, the outermost one
// first; without one, a plain message gives way to an I/O, authentication or timeout cause beneath
// it, but is itself shown over an unknown key.
const UserMessageCase kUserMessageCases[] = {
    {"plain_fixed_text", [] { return ConnectError::message("密码认证失败"); }, "密码认证失败"},
    {"composed_hides_everything_beneath",
     [] {
         // The cause alone would yield the words after the last colon; the exact match proves that
         // it is neither shown instead nor appended a second time.
         return ConnectError::composed("无法连接代理服务器 p:1：连接被拒绝，该端口上没有服务在监听",
                                       ConnectError::ssh_io(IoError::from_errno(ECONNREFUSED)));
     },
     "无法连接代理服务器 p:1：连接被拒绝，该端口上没有服务在监听"},
    {"outermost_composed_wins",
     [] {
         return ConnectError::composed("跳板主机「a」：x", ConnectError::composed("inner composed"));
     },
     "跳板主机「a」：x"},
    {"composed_below_plain_still_wins",
     [] { return ConnectError::message("outer plain", ConnectError::composed("inner composed")); },
     "inner composed"},
    {"plain_over_io_shows_io",
     [] {
         // The same outer text appears in the unknown-key row, where it is shown; here the refused
         // errno replaces it, so the kind of cause decides and not the outer wording.
         return ConnectError::message("无法建立 SSH 连接，请检查地址、端口和主机密钥",
                                      ConnectError::ssh_io(IoError::from_errno(ECONNREFUSED)));
     },
     "连接被拒绝，该端口上没有服务在监听"},
    {"plain_over_auth_failure",
     [] { return ConnectError::message("x", ConnectError::auth({AuthFailureKind::Password, true})); }, "用户名或密码错误"},
    {"ssh_connection_timeout", [] { return ConnectError::timed_out(); }, "连接超时"},
    {"plain_over_timeout", [] { return ConnectError::message("x", ConnectError::timed_out()); }, "连接超时"},
    {"keepalive_timeout_shows_own_text",
     [] { return ConnectError::ssh(SshErrorKind::KeepaliveTimeout, "keepalive timeout"); }, "keepalive timeout"},
    {"plain_over_unknown_key_shows_plain",
     [] {
         return ConnectError::message("无法建立 SSH 连接，请检查地址、端口和主机密钥",
                                      ConnectError::ssh(SshErrorKind::UnknownKey, "unknown server key"));
     },
     "无法建立 SSH 连接，请检查地址、端口和主机密钥"},
    {"trust_file_unreadable_shows_io",
     [] {
         // EACCES has no wording of its own, so the system's text and number follow a general
         // prefix, and the path in the outer message is not shown.
         return ConnectError::message("无法读取主机信任文件：/x", ConnectError::io(IoError::from_errno(EACCES)));
     },
     "无法连接：Permission denied (os error 13)"},
};

class UserMessage : public ::testing::TestWithParam<UserMessageCase> {};

TEST_P(UserMessage, Cases)
{
    EXPECT_EQ(GetParam().make().user_message(), GetParam().want);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them distinct,
// which binds the name field of each row.
INSTANTIATE_TEST_SUITE_P(All, UserMessage, ::testing::ValuesIn(kUserMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrnoCase {
    const char* name;
    int code;
    const char* want;
};

// An unreachable host and an unreachable network share one text. ECONNRESET shows the fallback for
// a code without its own wording, and its 104 ties the row to Linux.
const ErrnoCase kErrnoCases[] = {
    {"refused", ECONNREFUSED, "连接被拒绝，该端口上没有服务在监听"},
    {"host_unreachable", EHOSTUNREACH, "主机不可达"},
    {"network_unreachable", ENETUNREACH, "主机不可达"},
    {"timed_out", ETIMEDOUT, "连接超时"},
    {"reset", ECONNRESET, "无法连接：Connection reset by peer (os error 104)"},
};

class IoErrorText : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(IoErrorText, Cases)
{
    EXPECT_EQ(io_error_message(IoError::from_errno(GetParam().code)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, IoErrorText, ::testing::ValuesIn(kErrnoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The flag says whether a secret was given and refused. With false, password and passphrase report
// a missing secret, while keyboard-interactive reports that the questions cannot be answered in a
// test.
TEST(AuthFailureText, EveryKindAndFlag)
{
    EXPECT_EQ(AuthFailure::message(AuthFailureKind::Password, false), "未填写密码");
    EXPECT_EQ(AuthFailure::message(AuthFailureKind::Password, true), "用户名或密码错误");
    EXPECT_EQ(AuthFailure::message(AuthFailureKind::Passphrase, false), "私钥已加密，未填写口令");
    EXPECT_EQ(AuthFailure::message(AuthFailureKind::Passphrase, true), "私钥口令错误");
    EXPECT_EQ(AuthFailure::message(AuthFailureKind::KeyboardInteractive, false), "服务器要求键盘交互式认证，无法在测试中完成");
    // Refused: the saved password answered the password round and the server asked again.
    EXPECT_EQ(AuthFailure::message(AuthFailureKind::KeyboardInteractive, true), "用户名或密码错误");
}

// The same authentication failure goes in three times while the two host key flags are switched
// off one by one, so each step uncovers the next weaker cause.
TEST(UnattendedError, ChangedKeyWinsOverUnknownThenAuthThenText)
{
    const auto auth = ConnectError::message("x", ConnectError::auth({AuthFailureKind::Password, false}));
    auto both = unattended_prompt_error(auth, true, true, "root", "h", 22);
    EXPECT_EQ(both.kind, UnattendedErrorKind::HostKeyChanged);
    EXPECT_EQ(both.message, "root@h:22 的主机密钥与已保存的不一致，已拒绝连接。请先核实服务器身份");
    auto unknown = unattended_prompt_error(auth, true, false, "root", "h", 2222);
    EXPECT_EQ(unknown.kind, UnattendedErrorKind::HostKeyUnknown);
    EXPECT_EQ(unknown.message, "尚未信任 root@h:2222 的主机密钥：请先在 Quorvex 中连接一次这台主机");
    // With no host key question left, the authentication failure is found beneath the plain "x"
    // and decides the kind.
    auto missing = unattended_prompt_error(auth, false, false, "root", "h", 22);
    EXPECT_EQ(missing.kind, UnattendedErrorKind::MissingCredential);
    EXPECT_EQ(missing.message, "这台主机没有保存密码：请在 Quorvex 中编辑这台主机（或它使用的凭据），填写密码并保存");
    auto other = unattended_prompt_error(ConnectError::timed_out(), false, false, "root", "h", 22);
    EXPECT_EQ(other.kind, UnattendedErrorKind::ConnectFailed);
    EXPECT_EQ(other.message, "连接超时");
    EXPECT_EQ(exec_refused_error().message, "已连接并登录，但服务器拒绝执行命令（这台主机可能只提供 SFTP）");
}

// Connecting once saves nothing for a missing password or passphrase: each
// text names where the secret is saved, or that only a connection can answer.
struct MissingCase {
    const char* name;
    // Brace order in the rows: kind, rejected, the prompts asked, then password_round,
    // password_accepted and after_password; members left out keep their defaults.
    AuthFailure failure;
    const char* want_unattended;
    const char* want_test;  // the connection test's verdict
};

// Prompts come with a trailing space and are quoted without it: "Password: " appears as
// 「Password:」. The last two flags separate the code rows: password_accepted gives a text saying
// that the password passed, after_password one saying just that the code was asked for after it.
const MissingCase kMissingCases[] = {
    {"password_none", {AuthFailureKind::Password, false},
     "这台主机没有保存密码：请在 Quorvex 中编辑这台主机（或它使用的凭据），填写密码并保存", "未填写密码"},
    {"password_refused", {AuthFailureKind::Password, true},
     "保存的密码被服务器拒绝：请在 Quorvex 中编辑这台主机（或它使用的凭据），改正密码并保存", "用户名或密码错误"},
    {"passphrase_none", {AuthFailureKind::Passphrase, false},
     "私钥已加密，但没有保存口令：请在 Quorvex 侧栏的「凭据」中编辑或新建使用这把私钥的凭据，填写私钥口令并保存",
     "私钥已加密，未填写口令"},
    {"passphrase_refused", {AuthFailureKind::Passphrase, true},
     "保存的私钥口令不正确：请在 Quorvex 侧栏的「凭据」中编辑使用这把私钥的凭据，改正私钥口令并保存", "私钥口令错误"},
    {"kbdint_password_round", {AuthFailureKind::KeyboardInteractive, false, {"Password: "}, true},
     "服务器要求键盘交互式认证并询问「Password:」，这台主机没有保存密码：请在 Quorvex 中编辑这台主机（或它使用的凭据），填写密码并保存",
     "服务器要求键盘交互式认证，无法在测试中完成"},
    {"kbdint_password_round_refused", {AuthFailureKind::KeyboardInteractive, true, {"Password: "}, true},
     "服务器的键盘交互式认证没有接受保存的密码，又询问「Password:」：请在 Quorvex 中编辑这台主机（或它使用的凭据），改正密码并保存",
     "用户名或密码错误"},
    {"code_after_accepted_password", {AuthFailureKind::KeyboardInteractive, false, {"Verification code: "}, false, true},
     "服务器接受了保存的密码，又要求输入「Verification code:」，无人值守时无法回答：请在 Quorvex 中连接这台主机",
     "密码已通过，服务器还要求输入「Verification code:」：这一项在连接时询问，无法在测试中完成"},
    {"code_after_password_round", {AuthFailureKind::KeyboardInteractive, false, {"Verification code: "}, false, false, true},
     "服务器在保存的密码之后又要求输入「Verification code:」，无人值守时无法回答：请在 Quorvex 中连接这台主机",
     "服务器在密码之后还要求输入「Verification code:」：这一项在连接时询问，无法在测试中完成"},
    {"kbdint_other_prompt", {AuthFailureKind::KeyboardInteractive, false, {"Username: "}},
     "服务器的键盘交互式认证询问「Username:」，无人值守时无法回答：请在 Quorvex 中连接这台主机",
     "服务器要求键盘交互式认证，无法在测试中完成"},
    {"kbdint_nothing_asked", {AuthFailureKind::KeyboardInteractive, false},
     "服务器要求键盘交互式认证，无人值守时无法回答：请在 Quorvex 中连接这台主机", "服务器要求键盘交互式认证，无法在测试中完成"},
};

class MissingCredential : public ::testing::TestWithParam<MissingCase> {};

// Follows one failure through four routes: inside a chain for an unattended run, on its own, as
// the connection test's verdict, and back from the question that was asked.
TEST_P(MissingCredential, SaysWhatIsMissingAndWhereItIsSaved)
{
    const MissingCase& k = GetParam();
    const auto error = ConnectError::message("x", ConnectError::auth(k.failure));
    const UnattendedError unattended = unattended_prompt_error(error, false, false, "root", "h", 22);
    EXPECT_EQ(unattended.kind, UnattendedErrorKind::MissingCredential);
    EXPECT_EQ(unattended.message, k.want_unattended);
    EXPECT_EQ(missing_credential_error(k.failure).message, k.want_unattended);
    EXPECT_EQ(error.user_message(), k.want_test);
    // The question a transfer refuses carries the same failure.
    Prompts asked{"t", "m", {}, SecretAsked{k.failure.kind, k.failure.rejected, k.failure.password_round,
                                           k.failure.password_accepted, k.failure.after_password}};
    for (const std::string& prompt : k.failure.asked)
        asked.prompts.push_back(PromptField{prompt, false});
    // Password and passphrase rows list no prompts, yet such a question still shows a field. The
    // equality below then requires that its label is not carried into the failure.
    if (k.failure.kind != AuthFailureKind::KeyboardInteractive)
        asked.prompts = {PromptField{"密码", false}};
    EXPECT_EQ(AuthFailure::unanswered(asked), k.failure);
}

INSTANTIATE_TEST_SUITE_P(All, MissingCredential, ::testing::ValuesIn(kMissingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LossTests, LostConnectionAndNetworkFailureDiffer)
{
    const auto unreachable = ConnectError::message("x", ConnectError::io(IoError::from_errno(EHOSTUNREACH)));
    EXPECT_FALSE(is_connection_lost(unreachable));
    EXPECT_TRUE(is_network_failure(unreachable));
    EXPECT_TRUE(is_connection_lost(ConnectError::ssh(SshErrorKind::KeepaliveTimeout, "k")));
    EXPECT_TRUE(is_connection_lost(ConnectError::sftp({SftpFailureKind::Status, 7, "lost"})));
    EXPECT_FALSE(is_connection_lost(ConnectError::sftp({SftpFailureKind::Status, 4, "failure"})));
    EXPECT_FALSE(keep_if_connection_lost(ConnectError::message("密码认证失败")).has_value());
    // Even EINVAL, which names no network condition, counts when it arrives through ssh_io.
    EXPECT_TRUE(is_network_failure(ConnectError::ssh_io(IoError::from_errno(EINVAL))));
}

struct LossCase {
    const char* name;
    ConnectError error;
    bool lost;
};

// Status errors are judged by code, 6 and 7 being losses. Unexpected ones are judged by text:
// "sender dropped" must match whole, so one added "!" makes it no loss, while "RecvError" counts
// inside a longer text. A reset is found two links down. A refused connection counts as lost, an
// unreachable host does not.
const LossCase kLossCases[] = {
    {"status_failure", ConnectError::sftp({SftpFailureKind::Status, 4, "Failure: x"}), false},
    {"status_no_such_file", ConnectError::sftp({SftpFailureKind::Status, 2, "No such file: x"}), false},
    {"status_no_connection", ConnectError::sftp({SftpFailureKind::Status, 6, "No connection: x"}), true},
    {"status_connection_lost", ConnectError::sftp({SftpFailureKind::Status, 7, "Connection lost: x"}), true},
    {"stream_ended", ConnectError::sftp({SftpFailureKind::Io, 0, "I/O: channel closed"}), true},
    {"reply_timeout", ConnectError::sftp({SftpFailureKind::TimedOut, 0, "Timeout"}), true},
    {"limit_exceeded", ConnectError::sftp({SftpFailureKind::LimitExceeded, 0, "Limit exceeded: x"}), false},
    {"unexpected_packet", ConnectError::sftp({SftpFailureKind::Unexpected, 0, "Unexpected packet"}), false},
    {"sender_dropped_exact", ConnectError::sftp({SftpFailureKind::Unexpected, 0, "sender dropped"}), true},
    {"sender_dropped_and_more", ConnectError::sftp({SftpFailureKind::Unexpected, 0, "sender dropped!"}), false},
    {"recv_error_inside", ConnectError::sftp({SftpFailureKind::Unexpected, 0, "x RecvError y"}), true},
    {"reset_two_levels_down",
     ConnectError::message("无法读取目录：", ConnectError::message("ctx", ConnectError::io(IoError::from_errno(ECONNRESET)))),
     true},
    {"transfer_cancelled", ConnectError::transfer_cancelled(), false},
    {"plain_message", ConnectError::message("已有名为「y」的项目"), false},
    {"ssh_disconnected", ConnectError::ssh(SshErrorKind::Disconnected, "d"), true},
    {"ssh_protocol", ConnectError::ssh(SshErrorKind::Protocol, "p"), false},
    {"refused_under_the_handshake",
     ConnectError::message("无法建立 SSH 连接", ConnectError::ssh_io(IoError::from_errno(ECONNREFUSED))), true},
    {"unreachable_under_the_handshake",
     ConnectError::message("无法建立 SSH 连接", ConnectError::ssh_io(IoError::from_errno(EHOSTUNREACH))), false},
};

class ConnectionLost : public ::testing::TestWithParam<LossCase> {};

TEST_P(ConnectionLost, Cases)
{
    EXPECT_EQ(is_connection_lost(GetParam().error), GetParam().lost);
}

INSTANTIATE_TEST_SUITE_P(All, ConnectionLost, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The type carries the meaning: a plain message with identical words must not pass for a
// cancellation, so comparing texts is no substitute.
TEST(TransferCancelled, IsRecognisedByTypeAndHasItsText)
{
    const auto stopped = ConnectError::transfer_cancelled();
    EXPECT_TRUE(stopped.is_transfer_cancelled());
    EXPECT_EQ(stopped.own_text(), "传输已停止，进度已保留");
    EXPECT_EQ(stopped.to_error().kind, ErrorKind::Cancelled);
    EXPECT_FALSE(ConnectError::message("传输已停止，进度已保留").is_transfer_cancelled());
}

// The text comes from the caller here, so it cannot identify the error; and the conflict must not
// count as a lost connection.
TEST(ResumeConflict, IsRecognisedByTypeAndIsNoLoss)
{
    const auto conflict = ConnectError::resume_conflict("远端续传偏移大于本地文件");
    EXPECT_TRUE(conflict.is_resume_conflict());
    EXPECT_EQ(conflict.own_text(), "远端续传偏移大于本地文件");
    EXPECT_FALSE(is_connection_lost(conflict));
    EXPECT_FALSE(ConnectError::message("远端续传偏移大于本地文件").is_resume_conflict());
}

// Links are joined with a colon and a space, and a chain of one gets no separator.
TEST(FullText, JoinsEveryLinkOutermostFirst)
{
    const auto chain = ConnectError::message("无法打开", ConnectError::io(IoError::with_text(IoErrorKind::Other, "disk")));
    EXPECT_EQ(chain.full_text(), "无法打开: disk");
    EXPECT_EQ(ConnectError::message("只有一层").full_text(), "只有一层");
}

}  // namespace
}  // namespace quorvex::ssh
