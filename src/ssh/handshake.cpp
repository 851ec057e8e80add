// Hop handshake: the fixed client configuration, the non-blocking key
// exchange and the host-key check against the trust file.

#include "ssh/connection_internal.h"

#include "core/text.h"

#include <asio/this_coro.hpp>


#include <array>
#include <optional>
#include <string_view>

namespace quorvex::ssh {

namespace {

// Each list is ours first, in our order; then what OpenSSH's own client
// enables by default and libssh can do, so that every server `ssh` reaches
// with its defaults is reached too. What OpenSSH disables by default (CBC
// ciphers, SHA-1 key exchange, ssh-dss) stays off.
constexpr std::array kKex = {"mlkem768x25519-sha256", "curve25519-sha256", "curve25519-sha256@libssh.org",
                             "diffie-hellman-group-exchange-sha256", "diffie-hellman-group18-sha512",
                             "diffie-hellman-group17-sha512", "diffie-hellman-group16-sha512",
                             "diffie-hellman-group15-sha512", "diffie-hellman-group14-sha256", "ext-info-c",
                             "ext-info-s", "kex-strict-c-v00@openssh.com", "kex-strict-s-v00@openssh.com",
                             "ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521"};
// The client's order decides: the first name here that the server also offers is used, so a server
// with both ssh-ed25519 and rsa-sha2-512 presents its Ed25519 key. Reordering can make a known
// server present another key type than the one stored, and check_server_key treats a key that
// matches none of the stored ones as changed.
constexpr std::array kHostKeys = {"ssh-ed25519",   "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                                  "rsa-sha2-512", "rsa-sha2-256",        "ssh-rsa"};
// The AEAD ciphers (chacha20-poly1305, the GCM pair) authenticate by themselves; the MAC list only
// matters when a CTR cipher is chosen.
constexpr std::array kCiphers = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr", "aes192-ctr",
                                 "aes128-ctr", "aes128-gcm@openssh.com"};
constexpr std::array kMacs = {"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512",
                              "hmac-sha2-256", "hmac-sha1-etm@openssh.com", "hmac-sha1"};
// "none" stands first, so compression is used only with a server that does not offer "none".
constexpr std::array kCompression = {"none", "zlib", "zlib@openssh.com"};

// libssh announces ext-info-c and the strict-KEX marker itself, and the
// server-side markers have no meaning in a client's offer.
bool is_marker(std::string_view name)
{
    return name == "ext-info-c" || name == "ext-info-s" || name == "kex-strict-c-v00@openssh.com" ||
           name == "kex-strict-s-v00@openssh.com";
}

// Tries the names one at a time and joins the accepted ones with commas, in the order given.
// Setting the whole list in one call would not tell which names this libssh lacks. Refused names
// go to `dropped`; markers are skipped before the test, so they are never reported there.
template <std::size_t N>
std::string keep_supported(const std::array<const char*, N>& names, enum ssh_options_e option,
                           std::vector<std::string>& dropped)
{
    // A throwaway session: the options set on it affect no connection.
    UniqueSshSession probe(ssh_new());
    std::string out;
    for (const char* name : names) {
        if (option == SSH_OPTIONS_KEY_EXCHANGE && is_marker(name)) {
            continue;
        }
        if (ssh_options_set(probe.get(), option, name) != SSH_OK) {
            dropped.emplace_back(name);
            continue;
        }
        // libssh silently filters names it does not know; check what it kept.
        if (!out.empty())
            out += ',';
        out += name;
    }
    return out;
}

struct Lists {
    AlgorithmLists lists;
    // Refused names of all five lists together, in the order the lists are probed: key exchange,
    // host keys, ciphers, MACs, compression.
    std::vector<std::string> dropped;
};

const Lists& lists()
{
    // Probed once, on first use; initialisation of a local static is thread-safe, so connections
    // starting together share one result.
    static const Lists l = [] {
        Lists x;
        x.lists.kex = keep_supported(kKex, SSH_OPTIONS_KEY_EXCHANGE, x.dropped);
        x.lists.hostkeys = keep_supported(kHostKeys, SSH_OPTIONS_HOSTKEYS, x.dropped);
        x.lists.ciphers = keep_supported(kCiphers, SSH_OPTIONS_CIPHERS_C_S, x.dropped);
        x.lists.macs = keep_supported(kMacs, SSH_OPTIONS_HMAC_C_S, x.dropped);
        x.lists.compression = keep_supported(kCompression, SSH_OPTIONS_COMPRESSION_C_S, x.dropped);
        return x;
    }();
    return l;
}

// Puts the general "check address, port and host key" text in front and keeps the precise reason
// as its cause. A missing common algorithm and a revoked key bypass it, since that advice would
// mislead there.
ConnectError handshake_failure(ConnectError cause)
{
    return ConnectError::message(ModelText::tr("无法建立 SSH 连接，请检查地址、端口和主机密钥"), std::move(cause));
}

// libssh's text for a key exchange that found nothing in common:
// "kex error : no match for method WHAT: server [LIST], client [LIST]".
// The user is told what did not match and what the server offers, not to
// check the address: the server answered, it only speaks other algorithms.
std::optional<ConnectError> no_common_algorithm(const std::string& text)
{
    // Example: "no match for method mac algo client->server: server [hmac-md5,hmac-sha1-96],
    // client [...]" gives WHAT = "mac algo client->server", which starts with "mac", and the offer
    // "hmac-md5, hmac-sha1-96". If any of the fixed pieces is absent the result is empty and the
    // caller falls back to library_error.
    static constexpr std::string_view kHead = "no match for method ";
    static constexpr std::string_view kServer = ": server [";
    const auto head = text.find(kHead);
    if (head == std::string::npos)
        return std::nullopt;
    const auto what_at = head + kHead.size();
    const auto server_at = text.find(kServer, what_at);
    if (server_at == std::string::npos)
        return std::nullopt;
    const auto list_at = server_at + kServer.size();
    const auto list_end = text.find(']', list_at);
    if (list_end == std::string::npos)
        return std::nullopt;
    const std::string_view what(text.data() + what_at, server_at - what_at);
    struct Name {
        std::string_view prefix, text;
    };
    // The literals are only marked for translation here; the lookup happens in tr(kind) below, so
    // the table can stay constexpr.
    static constexpr std::array<Name, 5> kNames{{{"kex", QT_TRANSLATE_NOOP("ModelText", "密钥交换算法")},
                                                 {"server host key", QT_TRANSLATE_NOOP("ModelText", "主机密钥算法")},
                                                 {"encryption", QT_TRANSLATE_NOOP("ModelText", "加密算法")},
                                                 {"mac", QT_TRANSLATE_NOOP("ModelText", "消息认证（MAC）算法")},
                                                 {"compression", QT_TRANSLATE_NOOP("ModelText", "压缩算法")}}};
    // Used when WHAT starts with none of the known prefixes; the message then just says
    // "algorithm".
    std::string_view kind = QT_TRANSLATE_NOOP("ModelText", "算法");
    for (const Name& n : kNames) {
        // A prefix is compared because WHAT may carry more words, such as the direction of the
        // traffic.
        if (what.starts_with(n.prefix)) {
            kind = n.text;
            break;
        }
    }
    // The protocol markers in a server's list are no algorithms it offers.
    std::string offered;
    std::string_view rest(text.data() + list_at, list_end - list_at);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        // Without a further comma, substr(0, npos) above has taken the whole remainder, and
        // emptying `rest` ends the loop.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (name.empty() || is_marker(name))
            continue;
        if (!offered.empty())
            offered += ", ";
        offered += name;
    }
    // Reached when the server's list was empty or held nothing but markers.
    if (offered.empty())
        offered = ModelText::tr("无");
    return ConnectError::message(ModelText::tr("无法建立 SSH 连接：服务器与 Quorvex 没有共同的%1（服务器提供：%2）",
                                               {ModelText::tr(kind), offered}),
                                 ConnectError::ssh(SshErrorKind::Protocol, text));
}

// Sorts the session's last error by its wording, as the text is what tells a lost connection from
// other failures here. A change of wording in libssh would turn ClosedByRemote into Other. Call it
// before another libssh call on the session can replace the text.
ConnectError library_error(ssh_session s)
{
    const char* text = ssh_get_error(s);
    std::string t = text && *text ? text : "SSH error";
    if (t.find("Socket error") != std::string::npos || t.find("disconnected") != std::string::npos ||
        t.find("Connection closed") != std::string::npos)
        return ConnectError::ssh(SshErrorKind::ClosedByRemote, t);
    return ConnectError::ssh(SshErrorKind::Other, t);
}

// Copies the server's public key out as its raw blob. It needs a finished key exchange, as libssh
// has no server key before that. The key and the base64 text are allocated by libssh and are freed
// by their owners on every path; an empty blob counts as failure.
bool server_key(ssh_session s, HostKey& out)
{
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s, &raw) != SSH_OK || !raw)
        return false;
    UniqueSshKey key(raw);
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || !b64)
        return false;
    UniqueSshChars owned(b64);
    return base64_decode(b64, out.blob) && !out.blob.empty();
}

}  // namespace

// The reference points into the function-local static and stays valid until the program exits.
const AlgorithmLists& client_algorithms()
{
    return lists().lists;
}

std::vector<std::string> dropped_algorithms()
{
    return lists().dropped;
}

bool acknowledge_now(platform::NativeSocket fd)
{
    return platform::acknowledge_at_once(fd);
}

// Decides whether the hop's key may be used: the trust file is read, revocation is checked first,
// then a match, then the case of other stored keys, and only a host without stored keys leads to a
// question. An error result means the check could not be completed; a refusal is a verdict.
asio::awaitable<ConnectResult<HostKeyVerdict>> check_server_key(HopHandler& hop, HostKey key)
{
    const std::string fingerprint = key.fingerprint();
    {
        // Published before any verdict, so the fingerprint is available even if the key is
        // refused. The scope ends the lock before the coroutine can suspend.
        std::lock_guard lock(hop.server_fingerprint->mutex);
        hop.server_fingerprint->text = fingerprint;
    }
    const std::string key_type = key.type_name();
    ConnectResult<StoredHostKeys> stored;
    {
        // Held for the read only. Keeping it across the co_await below would block every other
        // user of this lock for as long as the user thinks, and the coroutine could resume on
        // another thread than the one that locked it.
        std::lock_guard lock(*hop.trust_lock);
        stored = read_trust_file(hop.host, hop.port, hop.known_hosts_path);
    }
    if (!stored)
        co_return fail_connect(std::move(stored).error());
    // Revoked wins over stored: nobody is asked to trust such a key either.
    if (stored->is_revoked(key))
        co_return HostKeyVerdict::Revoked;
    for (const HostKey& k : stored->keys) {
        if (k == key)
            co_return HostKeyVerdict::Trusted;
    }
    // Keys are stored for this host and none is this one: a changed key. The user gets a notice
    // with all known fingerprints but no way to accept, so the connection ends whatever the client
    // does with it.
    if (!stored->keys.empty()) {
        ChangedHostKey notice{hop.host, key_type, {}, fingerprint, hop.known_hosts_path, std::nullopt, hop.port};
        for (const HostKey& k : stored->keys)
            notice.known_fingerprints.push_back(k.fingerprint());
        PromptRequest request{with_hop_label(std::move(notice), hop.hop_label), next_prompt_id()};
        (void)hop.client->prompt(request);  // a notice: nothing is awaited
        co_return HostKeyVerdict::NotTrusted;
    }
    UnknownHostKey question{hop.host, key_type, fingerprint, std::nullopt, hop.port};
    auto answer = co_await request_answer(hop.client, with_hop_label(std::move(question), hop.hop_label));
    if (!answer)
        co_return fail_connect(std::move(answer).error());
    // Any answer other than an explicit acceptance is a refusal, and nothing is written.
    if (!std::holds_alternative<AcceptHostKey>(*answer))
        co_return HostKeyVerdict::NotTrusted;
    // The file may have changed while the question was open, so it is read again. This lock covers
    // both the second read and the append, so no other holder can store a key between them; there
    // is no suspension from here on.
    std::lock_guard lock(*hop.trust_lock);
    auto again = read_trust_file(hop.host, hop.port, hop.known_hosts_path);
    if (!again)
        co_return fail_connect(std::move(again).error());
    if (again->is_revoked(key))
        co_return HostKeyVerdict::Revoked;  // revoked while the user was deciding
    for (const HostKey& k : again->keys) {
        if (k == key)
            co_return HostKeyVerdict::Trusted;  // another connection stored it meanwhile
    }
    // The file had no key for this host before the question and now has a different one. Appending
    // would leave two competing keys, so the attempt fails instead.
    if (!again->keys.empty())
        co_return fail_connect(ConnectError::message(ModelText::tr("保存主机密钥时发现信任文件已发生变化")));
    // The acceptance counts only once it is stored: if the write fails, the connection fails too.
    auto appended = append_trust_line(hop.host, hop.port, key, hop.known_hosts_path);
    if (!appended)
        co_return fail_connect(std::move(appended).error());
    co_return HostKeyVerdict::Trusted;
}

ConnectError revoked_host_key(const HostKey& key, const std::filesystem::path& trust_file)
{
    // Not behind the handshake's "check the address" text: nothing the user
    // could check there would help, the file says never to trust this key.
    return ConnectError::message(ModelText::tr("主机密钥 %1 已被主机信任文件 %2 中的 @revoked 行吊销，已拒绝连接",
                                               {key.fingerprint(), trust_file.string()}));
}

// Takes over the connected stream, runs the key exchange and checks the host key. The session
// returned is encrypted and its server trusted, but the user is not yet authenticated. `hop` and
// `stream` are taken by value to live in the coroutine frame; `user` is a reference and must stay
// valid until the coroutine has been started and has set its options.
asio::awaitable<ConnectResult<std::shared_ptr<SshSession>>> handshake(HopHandler hop, HopStream stream,
                                                                      const std::string& user)
{
    UniqueSshSession raw(ssh_new());
    if (!raw)
        co_return fail_connect(handshake_failure(ConnectError::ssh(SshErrorKind::Other, "ssh_new failed")));
    ssh_session s = raw.get();
    const int zero = 0;
    const platform::NativeSocket fd = stream.fd.get();
    const AlgorithmLists& algos = client_algorithms();
    // 2^30 bytes, 1 GiB. libssh reads option values through a void pointer, so the exact types
    // matter: 64 bits here, 32 bits for the time, unsigned int for the port.
    const std::uint64_t rekey_data = 1ull << 30;
    // libssh takes the re-key period in seconds (it scales it to milliseconds
    // itself): an hour, as RFC 4253 recommends and OpenSSH does.
    const std::uint32_t rekey_time_seconds = 3600u;
    const unsigned int port = hop.port;
    // Configuration processing is switched off, so the user's and system's OpenSSH files cannot
    // alter these settings. libssh's own known-hosts files point to /dev/null because
    // check_server_key alone decides trust. The chain stops at the first refused option, so
    // library_error below reports that one.
    bool ok = ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &zero) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HOST, hop.host.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_PORT, &port) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_USER, user.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, algos.kex.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, algos.hostkeys.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, algos.ciphers.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, algos.ciphers.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, algos.macs.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, algos.macs.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, algos.compression.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, algos.compression.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_data) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_time_seconds) == SSH_OK;
    if (!ok)
        co_return fail_connect(handshake_failure(library_error(s)));
    (void)platform::set_no_delay(fd);
    // From here the stream no longer closes the descriptor, so the failure branch has to close it
    // itself.
    const socket_t sock = stream.fd.release();
    if (ssh_options_set(s, SSH_OPTIONS_FD, &sock) != SSH_OK) {
        platform::UniqueSocket closer(sock);
        co_return fail_connect(handshake_failure(library_error(s)));
    }
    // Must come before ssh_connect: in blocking mode the call would hold up the whole executor
    // thread instead of returning for the wait below.
    ssh_set_blocking(s, 0);
    auto session = std::make_shared<SshSession>(co_await asio::this_coro::executor, std::move(raw), sock);
    // Whatever the stream depends on has to live as long as the session that reads and writes
    // through it, not just as long as this coroutine.
    session->keep_upstream(std::move(stream.keep_alive));
    // ssh_connect is a state machine: when it needs more socket traffic it returns neither OK nor
    // ERROR, and is called again after the wait, continuing where it stopped.
    for (;;) {
        const int rc = ssh_connect(session->raw());
        if (rc == SSH_OK)
            break;
        if (rc == SSH_ERROR) {
            const char* text = ssh_get_error(session->raw());
            // Tried before the general error, which would send the user to check an address that
            // is correct.
            if (auto mismatch = no_common_algorithm(text ? text : ""))
                co_return fail_connect(std::move(*mismatch));
            co_return fail_connect(handshake_failure(library_error(session->raw())));
        }
        co_await session->wait_socket();
    }
    HostKey key;
    if (!server_key(session->raw(), key))
        co_return fail_connect(handshake_failure(library_error(session->raw())));
    // `hop` is passed by reference, which holds because this frame outlives the awaited call.
    // `key` is copied, since the revoked message below still needs it.
    auto verdict = co_await check_server_key(hop, key);
    if (!verdict)
        co_return fail_connect(handshake_failure(std::move(verdict).error()));
    if (*verdict == HostKeyVerdict::Revoked)
        co_return fail_connect(revoked_host_key(key, hop.known_hosts_path));
    // Covers both a changed key and a declined question.
    if (*verdict == HostKeyVerdict::NotTrusted)
        co_return fail_connect(handshake_failure(ConnectError::ssh(SshErrorKind::UnknownKey, "unknown server key")));
    // Attached only after the key has been trusted, so a refused server never gets this far.
    if (hop.forwarded_channels)
        session->set_forwarded_channels(hop.forwarded_channels);
    co_return session;
}

}  // namespace quorvex::ssh
