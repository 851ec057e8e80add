/*
 * Runs one trial connection on the calling thread and reduces its outcome to a success flag and a
 * message. ConnectionTester::test spawns run_connection_test on its own io_context, which looks up
 * the first host, lays the typed secrets over the vault and connects under a deadline. An unknown
 * host key takes a side path: the prompt callback starts a thread for the asker, which records a
 * refusal in shared flags and sends the answer back through the handler. When the attempt fails,
 * those flags are read before the connection's own error, and the asker threads are joined last.
 */
#include "ssh/tester.h"

#include "core/runtime.h"
#include "core/text.h"
#include "ssh/exec.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <mutex>
#include <thread>

namespace quorvex::ssh {

namespace {

// Written by the prompt callback and the asker threads and read by the test coroutine, hence the
// mutex.
struct QuestionFlags {
    std::mutex mutex;
    bool untrusted_host_key = false; // the user refused the key
    bool changed_host_key = false;
};

// Askers run on their own threads so the connection keeps being driven while
// the user decides; joined when the test ends (the connection waits for
// their answer, so they are done by then or end at once).
struct AskerThreads {
    std::mutex mutex;
    std::vector<std::jthread> threads;
};

// The callback is built before the handler exists, so it gets this slot, filled in afterwards. The
// weak pointer keeps the slot from prolonging the handler's life and lets a late answer notice
// that it is gone.
struct AnswerSlot {
    std::mutex mutex;
    std::weak_ptr<ClientHandler> handler;
};

struct FirstHop {
    std::string host;
    std::uint16_t port = 0;
};

std::optional<FirstHop> first_hop(const host::ConnectionProfile& profile)
{
    if (std::holds_alternative<host::DirectProfileRoute>(profile.route))
        return FirstHop{profile.address, profile.port};
    if (const auto* proxy = std::get_if<host::ProxySettings>(&profile.route))
        return FirstHop{proxy->host, proxy->port};
    const auto& jump = std::get<host::JumpProfileRoute>(profile.route);
    if (jump.hops.empty() || !jump.hops.front())
        return std::nullopt;
    return FirstHop{jump.hops.front()->profile.address, jump.hops.front()->profile.port};
}

bool resolves(const FirstHop& hop)
{
    platform::start_sockets();
    // Zeroed hints leave the address family open, so an IPv4 or an IPv6 result will do.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(hop.port);
    const int rc = ::getaddrinfo(hop.host.c_str(), port.c_str(), &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    return rc == 0;
}

ClientHandler::PromptCallback test_prompt_callback(HostKeyAsker asker, std::shared_ptr<QuestionFlags> flags,
                                                   std::shared_ptr<AnswerSlot> slot,
                                                   std::shared_ptr<AskerThreads> threads)
{
    return [asker = std::move(asker), flags, slot, threads](const PromptRequest& request) {
        if (const auto* unknown = std::get_if<UnknownHostKey>(&request.question)) {
            std::lock_guard lock(threads->mutex);
            // The question and id are copied because the thread can outlive the callback's request
            // reference.
            threads->threads.emplace_back([asker, flags, slot, question = *unknown, id = request.id] {
                const bool trusted = asker && asker(question);
                // An empty asker counts as a refusal. The flag is set before the answer goes out,
                // so a failure caused by that answer finds it already there.
                if (!trusted) {
                    std::lock_guard flags_lock(flags->mutex);
                    flags->untrusted_host_key = true;
                }
                std::shared_ptr<ClientHandler> handler;
                {
                    std::lock_guard slot_lock(slot->mutex);
                    handler = slot->handler.lock();
                }
                if (!handler)
                    return; // the attempt is over: nobody to tell
                handler->deliver_answer(id, trusted ? PromptAnswer{AcceptHostKey{}} : PromptAnswer{Cancelled{}});
            });
            return true;
        }
        // A changed key never reaches the asker; it is only recorded for the verdict.
        if (std::holds_alternative<ChangedHostKey>(request.question)) {
            std::lock_guard lock(flags->mutex);
            flags->changed_host_key = true;
            return true;
        }
        return false; // a test never asks for a secret
    };
}

// Moves the typed secrets out of the request but leaves its profile intact.
std::vector<SecretOverlayVault::Entry> overlay_entries(ConnectionTestRequest& request)
{
    std::vector<SecretOverlayVault::Entry> entries;
    const host::ConnectionProfile& profile = request.profile;
    if (request.host_secret)
        entries.push_back({profile.secret, std::move(request.host_secret->text)});
    // The dialog never edits a key's passphrase: unless one was typed, the
    // saved one is read, as a real connection does.
    if (profile.login == host::LoginMethod::Key && profile.key_path && request.passphrase)
        entries.push_back({SecretKey::key_passphrase(profile.key_path->string()), std::move(request.passphrase)});
    // Added even when no proxy password was typed: the empty entry then hides a saved one.
    if (const auto* proxy = std::get_if<host::ProxySettings>(&profile.route)) {
        if (auto key = proxy->password_key())
            entries.push_back({*key, std::move(request.proxy_password)});
    }
    return entries;
}

asio::awaitable<ConnectionTestVerdict> run_connection_test(SshEnvironment environment, ConnectionTestRequest request,
                                                           HostKeyAsker asker, std::shared_ptr<AskerThreads> threads)
{
    if (auto hop = first_hop(request.profile); hop && !resolves(*hop))
        co_return ConnectionTestVerdict{false, ModelText::tr("无法解析主机 ") + hop->host};

    host::ConnectionProfile profile = request.profile;
    // Must come before the environment is moved into connect_profile, since the vault is taken
    // from it here.
    auto overlay = std::make_shared<SecretOverlayVault>(overlay_entries(request), environment.vault);
    auto flags = std::make_shared<QuestionFlags>();
    auto slot = std::make_shared<AnswerSlot>();
    // Never raised.
    auto handler = ClientHandler::create(test_prompt_callback(std::move(asker), flags, slot, threads), CancelToken{});
    handler->set_allow_prompts(false);
    {
        // Filled before connecting, or an early answer would find no handler and be dropped.
        std::lock_guard lock(slot->mutex);
        slot->handler = handler;
    }
    auto connected = co_await connection::with_deadline(
        handler, kUnattendedBudget, connection::connect_profile(std::move(environment), profile, handler, overlay));
    if (connected) {
        // libssh 0.10 leaves the language tag empty.
        connected->session->disconnect("connection test");
        co_return ConnectionTestVerdict{true, {}};
    }
    std::lock_guard lock(flags->mutex);
    if (flags->changed_host_key)
        co_return ConnectionTestVerdict{false, ModelText::tr("主机密钥与已保存的不一致，已阻止连接。请先核实服务器身份")};
    if (flags->untrusted_host_key)
        co_return ConnectionTestVerdict{false, ModelText::tr("未信任该主机的密钥")};
    co_return ConnectionTestVerdict{false, connected.error().user_message()};
}

} // namespace

SecretOverlayVault::SecretOverlayVault(std::vector<Entry> entries, std::shared_ptr<SecretVault> fallback)
    : m_entries(std::move(entries)), m_fallback(std::move(fallback))
{
}

// The first entry with the key wins. An entry without text ends the search with "none stored"
// instead of falling through to the vault.
Result<std::optional<SecretString>> SecretOverlayVault::read(const SecretKey& key) const
{
    for (const Entry& entry : m_entries) {
        if (!(entry.key == key))
            continue;
        if (!entry.text)
            return std::optional<SecretString>{};
        // Hands out a copy, so the same entry can be read again.
        return std::optional<SecretString>(SecretString(std::string(entry.text->reveal())));
    }
    if (!m_fallback)
        return std::optional<SecretString>{};
    return m_fallback->read(key);
}

Result<void> SecretOverlayVault::write(const SecretKey&, const SecretString&) const
{
    return {}; // a test never saves what was typed
}

Result<void> SecretOverlayVault::remove(const SecretKey&) const
{
    return {};
}

ConnectionTestVerdict ConnectionTester::test(ConnectionTestRequest request, HostKeyAsker asker) const
{
    auto threads = std::make_shared<AskerThreads>();
    ConnectionTestVerdict verdict;
    {
        auto context = make_local_context();
        if (!context)
            return {false, ModelText::tr("无法启动连接测试：") + context.error().message};
        asio::io_context& io = **context;
        auto future = asio::co_spawn(
            io, run_connection_test(m_environment, std::move(request), std::move(asker), threads), asio::use_future);
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // A stopped context makes run_one return at once without running anything, so it is
            // restarted first.
            if (io.stopped())
                io.restart();
            io.run_one();
        }
        verdict = future.get();
        // Runs the handlers still queued after the verdict, until no work is left.
        io.restart();
        io.run();
    }
    // Asker threads don't take this mutex, so joining under it cannot deadlock. An asker still
    // waiting for the user delays the return until it finishes.
    std::lock_guard lock(threads->mutex);
    threads->threads.clear(); // joins
    return verdict;
}

} // namespace quorvex::ssh
