// The authentication driver: none, then by login method the agent, key
// files, the password (saved, then asked) and keyboard-interactive.

#include "ssh/connection_internal.h"

#include "core/text.h"
#include "ssh/key_loading.h"

#if defined(_WIN32)
#include "core/path_text.h"
#include "platform/user_folders.h"
#else
#include <sys/stat.h>
#endif

#include <cstdlib>

namespace quorvex::ssh {

namespace {

// One instance lives in the frame of authenticate_session and is passed by reference from stage to
// stage. The server's latest reply decides which stage may run next; the remembered facts (saved
// password spent, keys counted, password accepted) keep a later stage from repeating or misnaming
// what an earlier one did.
struct AuthState {
    int methods = 0;  // SSH_AUTH_METHOD_* bits
    // True when the last recorded reply accepted a method but asked for another. It opens the
    // password stages to every login method, not only to Password.
    bool partial = false;
    // The saved password went to the server once in this connection.
    bool saved_password_used = false;
    // Keys offered to the server so far, the agent's included.
    int keys_tried = 0;
    // The server took the password and wants more (a partial success).
    bool password_accepted = false;
};

bool has(const AuthState& st, int bit)
{
    return (st.methods & bit) != 0;
}

// Runs one libssh auth request to its end without blocking the thread. The call is made again
// after each wait, so it must pass the same arguments every time, and whatever it captures by
// reference has to stay alive and unchanged until this returns.
template <typename Call>
asio::awaitable<int> auth_call(SshSession& session, Call call)
{
    for (;;) {
        const int rc = call();
        if (rc != SSH_AUTH_AGAIN)
            co_return rc;
        // libssh answers "again" on a session the server has disconnected,
        // and its socket is closed: nothing would ever wake the wait.
        if (session_closed(session.raw()))
            co_return SSH_AUTH_ERROR;
        co_await session.wait_socket();
    }
}

// Records a reply that was not a success. Both fields are replaced, so a refusal after a partial
// success clears the partial flag again.
void take_reply(ssh_session s, int rc, AuthState& st)
{
    st.methods = ssh_userauth_list(s, nullptr);
    st.partial = rc == SSH_AUTH_PARTIAL;
}

// Folds no vault, a failed read, no entry and an empty entry into nullopt, so callers have a
// single "nothing saved" case and go on to ask the user.
std::optional<SecretString> read_vault(const std::shared_ptr<SecretVault>& vault, const SecretKey& key)
{
    if (!vault)
        return std::nullopt;
    auto r = vault->read(key);
    // The order matters: each test makes the next dereference valid, first the read result, then
    // the optional inside it, then its text.
    if (!r || !*r || (*r)->empty())
        return std::nullopt;  // a vault that cannot be read counts as one without the secret
    return std::move(**r);
}

ConnectError plain(std::string text)
{
    return ConnectError::message(std::move(text));
}

#if defined(_WIN32)
// The ".ssh" folder of the user's profile, as Windows' OpenSSH keeps it.
std::vector<std::filesystem::path> default_key_files()
{
    const auto profile = platform::environment_variable("USERPROFILE");
    const auto home = profile && !profile->empty() ? path_from_utf8(*profile) : std::nullopt;
    if (!home)
        return {};
    const std::filesystem::path dir = *home / ".ssh";
    // Files are offered in this order, and the key stage stops at the first one that logs in or
    // earns a partial success.
    return {dir / "id_ed25519", dir / "id_ecdsa", dir / "id_rsa"};
}
#else
std::vector<std::filesystem::path> default_key_files()
{
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; otherwise the path would become a relative ".ssh" under the
    // working directory.
    if (!home || !*home)
        return {};
    const std::filesystem::path dir = std::filesystem::path(home) / ".ssh";
    return {dir / "id_ed25519", dir / "id_ecdsa", dir / "id_rsa"};
}
#endif

// The server's methods by their SSH names, for a text that says what it takes.
std::string method_names(int methods)
{
    // The row order is the order of the names in the text. A bit without a row is left out, so a
    // mask holding only such bits gives an empty string.
    static constexpr std::pair<int, const char*> kNames[] = {
        {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},   {SSH_AUTH_METHOD_PASSWORD, "password"},
        {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"}, {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
        {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
    };
    std::string out;
    for (const auto& [bit, name] : kNames) {
        if ((methods & bit) == 0)
            continue;
        // The separator goes before each name but the first: publickey and keyboard-interactive
        // together give "publickey、keyboard-interactive".
        if (!out.empty())
            out += ModelText::tr("、");
        out += name;
    }
    return out;
}

// A 「密码」 host on a server that asks for no password at all.
ConnectError password_not_offered(int methods)
{
    // Reached only when neither the password nor the keyboard-interactive bit is set. The text
    // names what is left, and advises changing the host's login setting only if a key could work.
    const std::string names = method_names(methods);
    if (names.empty())
        return plain(ModelText::tr("认证失败：服务器未接受可用的认证方式"));
    if ((methods & SSH_AUTH_METHOD_PUBLICKEY) != 0)
        return plain(ModelText::tr("服务器不接受密码登录，只接受 %1：请把这台主机改为「使用凭据」并选择私钥，或改为「无密码」", {names}));
    return plain(ModelText::tr("服务器不接受密码登录，只接受 %1", {names}));
}

// How a stage ended without an error. Continue covers a refusal as well as a partial success; the
// caller tells them apart through AuthState.
enum class StageEnd { Continue, Succeeded };

// Stage 3: key files. Returns Succeeded, Continue (go to stage 4), or an error.
asio::awaitable<ConnectResult<StageEnd>> try_key_files(std::shared_ptr<SshSession> session,
                                                       const host::ConnectionProfile& profile, const PromptContext& ctx,
                                                       const std::shared_ptr<SecretVault>& vault, AuthState& st)
{
    std::vector<std::filesystem::path> candidates;
    if (profile.login == host::LoginMethod::Key) {
        if (!profile.key_path)
            co_return fail_connect(plain(ModelText::tr("私钥认证需要选择私钥文件")));
        candidates.push_back(*profile.key_path);
    } else {
        candidates = default_key_files();
    }
    for (const auto& path : candidates) {
#if defined(_WIN32)
        std::error_code missing;
        // The error_code overload does not throw; a file that cannot be examined gives false and
        // is skipped like a missing one.
        if (!std::filesystem::exists(path, missing))
            continue;
        const std::string path_text = path_to_display_text(path);
#else
        struct stat sb {};
        if (::stat(path.c_str(), &sb) != 0)
            continue;
        const std::string path_text = path.string();
#endif
        // The first load goes without a passphrase. Only the Encrypted error leads on to the
        // passphrase steps below; any other error ends the whole login, not just this file.
        auto loaded = load_auth_key(path, nullptr);
        if (!loaded && loaded.error() == AuthKeyError::ExcessiveWork)
            co_return fail_connect(plain(ModelText::tr(kExcessiveKeyWorkText) + path_text));
        if (!loaded && loaded.error() != AuthKeyError::Encrypted)
            co_return fail_connect(plain(ModelText::tr("无法读取私钥文件：") + path_text));
        if (!loaded) {
            bool saved_failed = false;
            // The path's text is part of the vault key, so changing how path_text is made would
            // leave passphrases saved earlier unfound.
            if (auto saved = read_vault(vault, SecretKey{SecretKind::KeyPassphrase, 0, path_text, {}})) {
                loaded = load_auth_key(path, &*saved);
                saved_failed = !loaded;
            }
            if (!loaded) {
                const std::string message = saved_failed ? ModelText::tr("已保存的口令无法解开 %1，请重新输入", {path_text})
                                                         : ModelText::tr("请输入 %1 的口令", {path_text});
                // Three typed tries for each file, the saved passphrase not counted. Any load
                // failure uses up a try, while an error from the prompt itself ends the login at
                // once.
                for (int attempt = 0; attempt < 3 && !loaded; ++attempt) {
                    auto answer = co_await ask_secret(ModelText::tr("私钥口令"), message, ModelText::tr("口令"), AuthFailureKind::Passphrase,
                                                      saved_failed, ctx);
                    if (!answer)
                        co_return fail_connect(std::move(answer).error());
                    loaded = load_auth_key(path, &*answer);
                }
                if (!loaded)
                    co_return fail_connect(plain(ModelText::tr("私钥口令错误次数过多")));
            }
        }
        // libssh picks rsa-sha2-512/256 from the server's server-sig-algs by itself.
        ssh_key key = loaded->handle();
        // Counted before the request, so a key on which the server hangs up is included. With two
        // agent keys refused and the connection cut at the first file, the error reports 3.
        ++st.keys_tried;
        const int rc = co_await auth_call(*session, [&] { return ssh_userauth_publickey(session->raw(), nullptr, key); });
        if (rc == SSH_AUTH_SUCCESS)
            co_return StageEnd::Succeeded;
        // Must come before the general error below: a server that hangs up also shows as
        // SSH_AUTH_ERROR, and this text can tell the user how many keys were offered.
        if (rc == SSH_AUTH_ERROR && session_closed(session->raw()))
            co_return fail_connect(login_cut_short(st.keys_tried));
        if (rc == SSH_AUTH_ERROR)
            co_return fail_connect(plain(ModelText::tr("私钥认证失败")));
        take_reply(session->raw(), rc, st);
        // The key was accepted and the server now wants something else, so the remaining files are
        // not offered.
        if (st.partial)
            co_return StageEnd::Continue;
    }
    // Only a chosen key gets its error here. Refused default files return Continue, and
    // authenticate_session picks the text, since it also knows how the agent fared.
    if (profile.login == host::LoginMethod::Key && !st.partial)
        co_return fail_connect(plain(ModelText::tr("服务器未接受指定的私钥")));
    co_return StageEnd::Continue;
}

// A password typed at a question that then logged in replaces the host's
// saved one, so the next connection (and every unattended one) has it. A host
// with no saved password was left blank to be asked every time, and stays so.
// A credential's password is shared by its hosts and is only changed where the
// credential is edited.
void save_typed_password(const std::shared_ptr<SecretVault>& vault, const host::ConnectionProfile& profile,
                         const SecretString& typed)
{
    // The kind test keeps a credential's shared password from being overwritten.
    if (!vault || typed.empty() || profile.secret.kind != SecretKind::HostPassword)
        return;
    // Read only to learn whether a password is already saved; an empty entry counts as none, so
    // nothing is written over it.
    if (!read_vault(vault, profile.secret))
        return;
    (void)vault->write(profile.secret, typed);  // not saved: asked again next time
}

// Sends the saved password once, then asks up to three times, so at most four passwords reach the
// server here. Continue is returned when the method is not offered, when all tries are refused and
// when the password was accepted but more is needed; password_accepted marks the last case for the
// keyboard-interactive stage.
asio::awaitable<ConnectResult<StageEnd>> try_password(std::shared_ptr<SshSession> session,
                                                      const host::ConnectionProfile& profile, const PromptContext& ctx,
                                                      const std::shared_ptr<SecretVault>& vault, AuthState& st)
{
    if (!has(st, SSH_AUTH_METHOD_PASSWORD))
        co_return StageEnd::Continue;
    bool saved_rejected = false;
    if (auto saved = read_vault(vault, profile.secret)) {
        st.saved_password_used = true;
        // libssh takes a C string, and auth_call may pass it several times across waits, so the
        // copy must last until the request has finished.
        std::string copy(saved->reveal());
        const int rc = co_await auth_call(*session, [&] { return ssh_userauth_password(session->raw(), nullptr, copy.c_str()); });
        // Wiped before the result is looked at, so every return below leaves no copy behind.
        wipe_string(copy);
        if (rc == SSH_AUTH_SUCCESS)
            co_return StageEnd::Succeeded;
        // An error is a failed exchange, not a refusal. A refused password comes back as another
        // code and goes on to the questions below.
        if (rc == SSH_AUTH_ERROR)
            co_return fail_connect(plain(ModelText::tr("密码认证失败")));
        take_reply(session->raw(), rc, st);
        st.password_accepted = st.partial;
        // A partial success means the saved password was right, so only a plain refusal changes
        // the wording of the question.
        saved_rejected = !st.partial;
    }
    const std::string message = saved_rejected ? ModelText::tr("已保存的密码被服务器拒绝，请重新输入") : ModelText::tr("请输入登录密码");
    // After a partial success the server still needs this method: ask as usual
    // (a server with "AuthenticationMethods publickey,password" needs it).
    for (int attempt = 0; attempt < 3 && has(st, SSH_AUTH_METHOD_PASSWORD) && !st.password_accepted; ++attempt) {
        auto answer = co_await ask_secret(ModelText::tr("SSH 登录"), message, ModelText::tr("密码"), AuthFailureKind::Password, saved_rejected, ctx);
        if (!answer)
            co_return fail_connect(std::move(answer).error());
        std::string typed(answer->reveal());
        const int rc = co_await auth_call(*session, [&] { return ssh_userauth_password(session->raw(), nullptr, typed.c_str()); });
        wipe_string(typed);
        if (rc == SSH_AUTH_SUCCESS) {
            // Has to happen before the answer is cleared below; the plain copy in typed is already
            // wiped here.
            save_typed_password(vault, profile, *answer);
            co_return StageEnd::Succeeded;
        }
        *answer = SecretString();
        if (rc == SSH_AUTH_ERROR)
            co_return fail_connect(plain(ModelText::tr("密码认证失败")));
        // The refreshed method list feeds the loop condition: if the server stops offering
        // password, the questions end before the third try.
        take_reply(session->raw(), rc, st);
        st.password_accepted = st.partial;
    }
    co_return StageEnd::Continue;
}

// An empty string counts as blank too, since the search finds nothing in it.
bool is_blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Makes up to three attempts, each a conversation of any number of rounds. In a round the server
// sends prompts, the answers are set on the session, and the same libssh call sends them and
// fetches the next reply. The flags declared inside the attempt start afresh with it, while those
// in AuthState last for the whole connection.
asio::awaitable<ConnectResult<void>> try_keyboard_interactive(std::shared_ptr<SshSession> session,
                                                              const host::ConnectionProfile& profile,
                                                              const PromptContext& ctx,
                                                              const std::shared_ptr<SecretVault>& vault, AuthState& st)
{
    const auto exhausted = [] { return fail_connect(plain(ModelText::tr("认证失败：服务器未接受可用的认证方式"))); };
    if (!has(st, SSH_AUTH_METHOD_INTERACTIVE))
        co_return exhausted();
    ssh_session s = session->raw();
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Opens the conversation; the result is judged at the top of the inner loop, as is that of
        // each later round.
        int rc = co_await auth_call(*session, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
        bool answered = false;
        // The answer typed into this attempt's first round of one hidden
        // prompt: the password, where the server asks for one that way.
        std::optional<SecretString> typed_password;
        bool secret_round_seen = false;
        // The previous round of this attempt was answered with the password;
        // some round of it was asked after that one.
        bool password_given = false;
        bool secret_after_password = false;
        for (;;) {
            if (rc == SSH_AUTH_SUCCESS) {
                // Saved only now that the whole login has succeeded. If the password was right but
                // a later round fails, nothing is written.
                if (typed_password)
                    save_typed_password(vault, profile, *typed_password);
                co_return ConnectResult<void>{};
            }
            if (rc == SSH_AUTH_ERROR) {
                std::string why = answered ? ModelText::tr("交互式认证失败") : ModelText::tr("无法开始交互式认证");
                co_return fail_connect(plain(std::move(why)));
            }
            if (rc != SSH_AUTH_INFO)
                break;  // a failure reply: this attempt is over
            Prompts q;
            if (const char* name = ssh_userauth_kbdint_getname(s))
                q.title = name;
            if (const char* instruction = ssh_userauth_kbdint_getinstruction(s))
                q.message = instruction;
            // Zero prompts is legal, and a negative error value also leaves the list empty,
            // because the loop then does not run.
            const int n = ssh_userauth_kbdint_getnprompts(s);
            for (int i = 0; i < n; ++i) {
                // Zero means the typed text must be hidden, which is how a password prompt is
                // recognised below.
                char echo = 0;
                const char* text = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
                q.prompts.push_back(PromptField{text ? text : "", echo != 0});
            }
            // Asked on after the password instead of refused.
            const bool after_password = password_given && !q.prompts.empty();
            // Stays set for the rest of the attempt. Example: a typed password in round 1 sets
            // password_given; round 2 asks for a code, so this becomes true and the code is not
            // taken for the password.
            secret_after_password = secret_after_password || after_password;
            // Cleared after it was read above, so only the round directly after the password
            // counts as following it.
            password_given = false;
            std::vector<SecretString> texts;
            const bool one_secret = q.prompts.size() == 1 && !q.prompts.front().echo;
            // Must be worked out before secret_round_seen is updated on the next line, or it could
            // never be true.
            const bool first_secret_round = one_secret && !secret_round_seen;
            secret_round_seen = secret_round_seen || one_secret;
            std::optional<SecretString> saved;
            // The saved password answers the first such round of the
            // connection, once: a second one (a refusal asked again, or a
            // second factor) goes to the user.
            if (one_secret && !st.saved_password_used && !st.password_accepted && profile.login == host::LoginMethod::Password)
                saved = read_vault(vault, profile.secret);
            if (saved) {
                // Marked as used before the reply is known. If the server refuses it, the next
                // attempt finds the flag set and asks the user, with the question marked as
                // following a refused saved password.
                st.saved_password_used = true;
                password_given = true;
                texts.push_back(std::move(*saved));
            } else if (q.prompts.empty() && (!ctx.handler->allow_prompts() || (is_blank(q.title) && is_blank(q.message)))) {
                // Nothing to answer and nothing to read (PAM's closing
                // round), or nobody to show it to.
            } else {
                // Refused: the saved password already answered such a round
                // of this connection, and the server asks again.
                const bool password_round = first_secret_round && !st.password_accepted && !secret_after_password;
                q.asks = SecretAsked{AuthFailureKind::KeyboardInteractive, password_round && st.saved_password_used,
                                     password_round, st.password_accepted, secret_after_password};
                auto answer = co_await ask_user(std::move(q), ctx);
                if (!answer)
                    co_return fail_connect(std::move(answer).error());
                // Any answer other than a set of responses is treated as the user cancelling.
                auto* responses = std::get_if<Responses>(&*answer);
                if (!responses)
                    co_return fail_connect(plain(ModelText::tr("交互式认证已取消")));
                texts = std::move(responses->texts);
                // Copied, because texts is cleared after sending. Only the round judged to be the
                // password is kept, so a second factor never lands in the vault.
                if (password_round && texts.size() == 1) {
                    typed_password = texts.front();
                    password_given = true;
                }
            }
            // With no texts nothing is set, but the call below still runs: an empty round also
            // needs a reply before the server goes on.
            for (std::size_t i = 0; i < texts.size(); ++i) {
                std::string text(texts[i].reveal());
                const int set = ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), text.c_str());
                wipe_string(text);
                if (set < 0)
                    break;  // libssh takes no more answers than prompts
            }
            texts.clear();
            answered = true;
            rc = co_await auth_call(*session, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
        }
    }
    co_return exhausted();
}

}  // namespace

// Tells a dropped connection from a failed request. Either sign is enough: the socket is no longer
// connected, or the status carries one of the closed bits.
bool session_closed(ssh_session s)
{
    return !ssh_is_connected(s) || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

ConnectError login_cut_short(int keys_tried)
{
    return ConnectError::message(login_cut_short_text(keys_tried));
}

// Runs the stages in order and stops at the first success or error. The shared pointers and the
// prompt context are taken by value, so this frame keeps them alive across every wait, and the
// stages may hold references because each is awaited here.
asio::awaitable<ConnectResult<void>> authenticate_session(std::shared_ptr<SshSession> session,
                                                          const host::ConnectionProfile& profile, PromptContext context,
                                                          std::shared_ptr<SecretVault> vault,
                                                          std::chrono::milliseconds agent_open_limit,
                                                          std::shared_ptr<SilentAgents> silent_agents)
{
    using host::LoginMethod;
    ssh_session s = session->raw();
    AuthState st;
    // Besides letting in servers that need no login, this request makes the server name its
    // methods; ssh_userauth_list has nothing to report before such a reply.
    const int none = co_await auth_call(*session, [&] { return ssh_userauth_none(s, nullptr); });
    if (none == SSH_AUTH_SUCCESS)
        co_return ConnectResult<void>{};
    if (none == SSH_AUTH_ERROR)
        co_return fail_connect(plain(ModelText::tr("无法查询服务器支持的认证方式")));
    st.methods = ssh_userauth_list(s, nullptr);
    st.partial = false;

    const LoginMethod login = profile.login;
    bool go_to_password = false;
    // Changes only the wording of the final NoPassword error, so that a silent agent is not
    // described as one whose keys were refused.
    bool agent_silent = false;
    if (login == LoginMethod::NoPassword || login == LoginMethod::Agent) {
        if (!has(st, SSH_AUTH_METHOD_PUBLICKEY)) {
            if (login == LoginMethod::Agent)
                co_return fail_connect(plain(ModelText::tr("服务器不接受公钥登录，无法使用 SSH Agent")));
        } else {
            auto outcome = co_await agent_authenticate(session, profile.user, context.handler->cancel(), agent_open_limit,
                                                      silent_agents);
            if (!outcome)
                co_return fail_connect(std::move(outcome).error());
            // Carried over so that the key files continue the agent's count.
            st.keys_tried = outcome->keys_tried;
            switch (outcome->kind) {
            case AgentOutcome::Kind::Authenticated: co_return ConnectResult<void>{};
            case AgentOutcome::Kind::Unavailable:
                agent_silent = outcome->problem.silent;
                // An Agent login has nothing else to try and ends here with the matching reason.
                // NoPassword leaves the switch and goes on to the key files.
                if (login == LoginMethod::Agent) {
                    switch (outcome->problem.kind) {
                    case AgentProblemKind::NoKeys: co_return fail_connect(plain(ModelText::tr("SSH Agent 中没有密钥，请先用 ssh-add 添加")));
                    case AgentProblemKind::SignRefused: co_return fail_connect(plain(ModelText::tr("SSH Agent 拒绝了签名请求")));
                    case AgentProblemKind::Unreachable:
                        co_return fail_connect(plain(ModelText::tr("无法连接 SSH Agent：") + outcome->problem.reason));
                    }
                }
                break;
            case AgentOutcome::Kind::Rejected:
                // Done by hand rather than with take_reply, since the agent reports a partial
                // success as a flag and not as a libssh code.
                st.methods = ssh_userauth_list(s, nullptr);
                st.partial = outcome->partial_success;
                if (login == LoginMethod::Agent) {
                    if (!st.partial)
                        co_return fail_connect(plain(ModelText::tr("服务器未接受 SSH Agent 中的密钥")));
                    go_to_password = true;
                }
                break;
            }
        }
    }
    // The publickey bit is tested again because the agent's replies may have changed the list:
    // after a partial success the server may no longer want a key.
    if (!go_to_password && (login == LoginMethod::NoPassword || login == LoginMethod::Key) &&
        has(st, SSH_AUTH_METHOD_PUBLICKEY)) {
        auto keys = co_await try_key_files(session, profile, context, vault, st);
        if (!keys)
            co_return fail_connect(std::move(keys).error());
        if (*keys == StageEnd::Succeeded)
            co_return ConnectResult<void>{};
    }
    // Without a partial success only the Password method gets past this switch. With one, every
    // method does: a server wanting "publickey,password" accepts the key, then lists password, and
    // even a NoPassword host is asked for it.
    if (!st.partial) {
        switch (login) {
        case LoginMethod::NoPassword:
            if (has(st, SSH_AUTH_METHOD_PASSWORD) || has(st, SSH_AUTH_METHOD_INTERACTIVE))
                co_return fail_connect(plain(ModelText::tr("服务器要求密码，「无密码」不会询问；请改用「密码」或「使用凭据」")));
            if (agent_silent)
                co_return fail_connect(plain(ModelText::tr("SSH Agent 没有响应，服务器也未接受 ~/.ssh 中的任何私钥")));
            co_return fail_connect(plain(ModelText::tr("服务器未接受 SSH Agent 和 ~/.ssh 中的任何私钥")));
        case LoginMethod::Key:
        case LoginMethod::Agent: co_return fail_connect(plain(ModelText::tr("认证失败：服务器未接受可用的认证方式")));
        case LoginMethod::Password:
            // Either bit is enough, as the two stages below each check their own and pass over a
            // method that is not offered.
            if (!has(st, SSH_AUTH_METHOD_PASSWORD) && !has(st, SSH_AUTH_METHOD_INTERACTIVE))
                co_return fail_connect(password_not_offered(st.methods));
            break;
        }
    }
    auto password = co_await try_password(session, profile, context, vault, st);
    if (!password)
        co_return fail_connect(std::move(password).error());
    if (*password == StageEnd::Succeeded)
        co_return ConnectResult<void>{};
    // Reached after refused passwords too, with the same state, so a saved password already sent
    // is not sent again here.
    co_return co_await try_keyboard_interactive(session, profile, context, vault, st);
}

}  // namespace quorvex::ssh
