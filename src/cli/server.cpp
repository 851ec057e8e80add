#include "cli/server.h"

#include "core/atomic_write.h"
#include "core/path_text.h"
#include "core/text.h"
#include "host/search_text.h"
#include "platform/local_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>

#include <QString>

#include <malloc.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace quorvex::cli {

namespace {

using protocol::ErrorCode;
using protocol::Reply;
using protocol::Request;

constexpr std::string_view kVersionMismatch =
    "quorvex-cli 命令与正在运行的 Quorvex 版本不同：请重新启动 Quorvex，或在 设置 → 外部 CLI 中更新 CLI";
constexpr std::string_view kNotEnabled =
    "Quorvex 未启用外部 CLI：请在 Quorvex 的 设置 → 外部 CLI 中打开「启用外部 CLI」";
constexpr std::string_view kNoBackend = "Quorvex 尚未准备好执行外部 CLI 请求";
// A request at least this large gives the allocator's freed memory back
// once it is decoded (real requests are a few hundred bytes).
constexpr std::size_t kLargePayload = std::size_t{1} << 20;

// Unicode White_Space at both ends (QChar::isSpace is the same set).
QString trimmed(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
}

CliServerState::FoldedHost folded(const protocol::HostInfo& info)
{
    CliServerState::FoldedHost host{host::fold_case(info.name), host::fold_case(info.host), host::fold_case(info.user),
                                    std::nullopt, host::fold_case(info.id)};
    if (info.group)
        host.group = host::fold_case(*info.group);
    return host;
}

// `query` is already folded and not empty.
bool matches_folded(const CliServerState::FoldedHost& host, const std::string& query)
{
    auto contains = [&](const std::string& text) { return text.find(query) != std::string::npos; };
    if (contains(host.name) || contains(host.host) || contains(host.user))
        return true;
    if (host.group && contains(*host.group))
        return true;
    return host.id == query;
}

using protocol::error_reply;

Reply error_reply(const CliError& error)
{
    return error_reply(error.code, error.message);
}

Reply not_absolute(const std::filesystem::path& path)
{
#if defined(_WIN32)
    return error_reply(ErrorCode::BadRequest, "本地路径必须是绝对路径：" + path_to_display_text(path));
#else
    return error_reply(ErrorCode::BadRequest, "本地路径必须是绝对路径：" + path.native());
#endif
}

// The answer to a request that passed decoding, version and enablement.
Reply dispatch(const CliServerState& state, Connection& connection, const Request& request)
{
    auto output = [&](int stream, std::string_view bytes) {
        return protocol::write_stream_frame(connection, stream, bytes);
    };
    auto progress = [&](const protocol::TransferCounters& counters) {
        return protocol::write_reply(connection, Reply{Reply::Progress{counters}});
    };
    auto present = [&] { return !connection.stream().peer_has_closed(); };
    if (const auto* exec = std::get_if<Request::Exec>(&request.value)) {
        auto entry = state.find_host(exec->host);
        if (!entry)
            return error_reply(entry.error());
        if (!state.backend())
            return error_reply(ErrorCode::ConnectFailed, kNoBackend);
        auto code = state.backend()->exec(*entry, exec->command, output);
        if (!code)
            return error_reply(code.error());
        return Reply{Reply::Exit{*code}};
    }
    if (const auto* upload = std::get_if<Request::Upload>(&request.value)) {
        auto entry = state.find_host(upload->host);
        if (!entry)
            return error_reply(entry.error());
        if (!upload->source.is_absolute())
            return not_absolute(upload->source);
        if (!state.backend())
            return error_reply(ErrorCode::ConnectFailed, kNoBackend);
        auto summary = state.backend()->upload(*entry, upload->source, upload->destination, progress, present);
        if (!summary)
            return error_reply(summary.error());
        return Reply{Reply::TransferDone{std::move(*summary)}};
    }
    if (const auto* download = std::get_if<Request::Download>(&request.value)) {
        auto entry = state.find_host(download->host);
        if (!entry)
            return error_reply(entry.error());
        if (!download->destination.is_absolute())
            return not_absolute(download->destination);
        if (!state.backend())
            return error_reply(ErrorCode::ConnectFailed, kNoBackend);
        auto summary = state.backend()->download(*entry, download->source, download->destination, progress, present);
        if (!summary)
            return error_reply(summary.error());
        return Reply{Reply::TransferDone{std::move(*summary)}};
    }
    unreachable("activate and list are answered before dispatch");
}

// A final reply that could not be written (the client is gone, the reply
// cannot be encoded) is said on standard error: there is nobody else to tell.
void report_unsent(const Result<void>& written)
{
    if (!written)
        std::fprintf(stderr, "quorvex: reply to a CLI request not sent: %s (%s)\n", written.error().message.c_str(),
                     written.error().detail.c_str());
}

void send_final_reply(Connection& connection, const Reply& reply)
{
    report_unsent(protocol::write_reply(connection, reply));
}

// The host list is written as it is read from the directory: with thousands
// of hosts, a copied list and a document of it would cost more than the rest
// of the exchange.
void send_host_list(const CliServerState& state, Connection& connection, const std::optional<std::string>& query)
{
    protocol::HostListWriter reply;
    auto added = state.add_matching_hosts(query, reply);
    report_unsent(added ? reply.write_to(connection) : added);
}

// Answers a request frame's payload with its replies, the final one last.
// Decoding holds the payload's texts a second time, which the budget counts
// too; the payload and its share go once it is decoded: an answer may take
// hours.
void answer(CliServerState& state, Connection& connection, std::string payload, MemoryShare& memory)
{
    if (memory.budget() && !memory.grow(payload.size())) {
        const std::string refusal = memory_spent_reply_text(*memory.budget());
        std::string().swap(payload);
        memory.release();
        return send_final_reply(connection, error_reply(ErrorCode::ConnectFailed, refusal));
    }
    auto envelope = protocol::decode_envelope(payload);
    const bool large = payload.size() >= kLargePayload;
    std::string().swap(payload);
    memory.release();
    // The payload and the decoder's copies of its texts were large buffers
    // of the allocator, which keeps what is freed in its arenas: given back
    // now, or a hundred large requests would leave gigabytes resident.
    if (large) {
#if defined(_WIN32)
        (void)::_heapmin();
#else
        (void)::malloc_trim(0);
#endif
    }
    if (!envelope)
        return send_final_reply(connection, error_reply(ErrorCode::BadRequest, envelope.error().message));
    if (std::holds_alternative<Request::Activate>(envelope->request.value)) {
        if (state.closing.load())
            return send_final_reply(connection, error_reply(ErrorCode::NotRunning, ModelText::tr("Quorvex 正在退出")));
        state.request_activation();
        return send_final_reply(connection, Reply{Reply::Activated{}});
    }
    if (envelope->version != protocol::kProtocolVersion)
        return send_final_reply(connection, error_reply(ErrorCode::VersionMismatch, kVersionMismatch));
    if (!state.enabled.load())
        return send_final_reply(connection, error_reply(ErrorCode::NotEnabled, kNotEnabled));
    if (const auto* list = std::get_if<Request::List>(&envelope->request.value))
        return send_host_list(state, connection, list->query);
    send_final_reply(connection, dispatch(state, connection, envelope->request));
}

// The answering threads in use, shared with the threads themselves, which
// may outlive the server. Each release wakes the accept loop through an
// eventfd (Windows: an auto-reset event), so that requests that wait for a
// thread get one.
class AnswerSlots
{
public:
#if defined(_WIN32)
    explicit AnswerSlots(std::size_t capacity)
        : m_capacity(capacity), m_event(::CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
    }
    HANDLE event() const { return m_event.get(); }
#else
    explicit AnswerSlots(std::size_t capacity) : m_capacity(capacity), m_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    int event_fd() const { return m_event.get(); }
#endif

    bool try_acquire()
    {
        std::size_t used = m_used.load();
        while (used < m_capacity) {
            if (m_used.compare_exchange_weak(used, used + 1))
                return true;
        }
        return false;
    }
    bool has_free() const { return m_used.load() < m_capacity; }
    void release()
    {
        m_used.fetch_sub(1);
#if defined(_WIN32)
        (void)::SetEvent(m_event.get()); // only a wake-up; the counter is what counts
#else
        const std::uint64_t one = 1;
        (void)!::write(m_event.get(), &one, sizeof one); // only a wake-up; the counter is what counts
#endif
    }
#if !defined(_WIN32)
    void drain_events()
    {
        std::uint64_t count = 0;
        (void)!::read(m_event.get(), &count, sizeof count); // non-blocking; nothing to read is fine
    }
#endif

private:
    const std::size_t m_capacity;
    std::atomic<std::size_t> m_used{0};
    platform::UniqueHandle m_event;
};

// A connection whose request frame is still arriving (or, once `ready`,
// waits for an answering thread).
struct WaitingRequest {
    Connection connection;
    protocol::FrameAssembler frame;
    std::chrono::steady_clock::time_point deadline;
    std::string payload; // the request, once it is complete
    MemoryShare memory;  // the payload's bytes, until the answer is over
    // The budget had no room for the payload: it is read and dropped, and
    // the request is answered with this text.
    std::optional<std::string> refusal;
    bool ready = false;
    bool done = false; // closed or handed over; removed at the end of the round
};

#if !defined(_WIN32)
void start_answer(const std::shared_ptr<CliServerState>& state, const std::shared_ptr<AnswerSlots>& slots,
                  WaitingRequest& request)
{
    auto connection = std::make_shared<Connection>(std::move(request.connection));
    auto payload = std::make_shared<std::string>(std::move(request.payload));
    auto memory = std::make_shared<MemoryShare>(std::move(request.memory));
    // The payload's bytes stay counted until the request thread lets them go.
    auto refusal = std::move(request.refusal);
    request.done = true;
    try {
        // Nobody waits for a request thread: it ends when its exchange is
        // over, holding the state, its slot and its payload's share until then.
        NamedThread("quorvex-cli-request", [state, slots, connection, payload, memory, refusal](std::stop_token) {
            struct Release {
                AnswerSlots& slots;
                ~Release() { slots.release(); }
            } release{*slots};
            if (refusal)
                return send_final_reply(*connection, error_reply(ErrorCode::ConnectFailed, *refusal));
            answer(*state, *connection, std::move(*payload), *memory);
        }).detach();
    } catch (const std::system_error&) {
        slots->release();
        connection->close(); // no thread for it: closed without an answer
    }
}
#endif

// Takes what a read on a waiting connection brought; closes it on end of
// stream, a broken frame or a frame that is not a request.
void take_read(WaitingRequest& request, const Result<std::size_t>& got, std::span<std::byte> buffer)
{
    const bool broken = !got || *got == 0 || !request.frame.feed(buffer.first(*got));
    if (!broken && !request.refusal && request.frame.header_complete() && !request.memory.grow(*got)) {
        // Nothing of the request is kept; it still gets its answer.
        request.refusal = memory_spent_reply_text(*request.memory.budget());
        request.memory.release();
        request.frame.discard_payload();
    }
    if (broken) {
        request.connection.close(); // no usable request (nothing sent, a cut or broken frame): no answer
        request.done = true;
        return;
    }
    if (!request.frame.complete())
        return;
    protocol::Frame frame = request.frame.take();
    if (frame.kind != protocol::FrameKind::Json) {
        request.connection.close(); // raw output is no request
        request.done = true;
        return;
    }
    request.payload = std::move(frame.payload);
    request.ready = true;
}

#if !defined(_WIN32)
// Reads what has arrived on a waiting connection.
void read_request(WaitingRequest& request)
{
    std::byte buffer[protocol::kReadBufferSize * 8];
    auto got = request.connection.read_some(std::span(buffer, request.frame.wanted()));
    take_read(request, got, buffer);
}

// Nothing of its request has arrived, read or still in the socket: the one
// kind of connection that may be closed to make room. A request whose bytes
// are there is always answered.
bool holds_no_request_bytes(WaitingRequest& request)
{
    if (request.ready || request.done || request.frame.started())
        return false;
    int unread = 0;
    if (::ioctl(request.connection.stream().native_handle(), FIONREAD, &unread) != 0)
        return false;
    return unread == 0;
}

// The connection that has waited longest for its request, if one may go.
WaitingRequest* evictable(std::deque<WaitingRequest>& waiting)
{
    for (WaitingRequest& request : waiting) {
        if (holds_no_request_bytes(request))
            return &request;
    }
    return nullptr;
}

void serve(std::stop_token stop, platform::LocalListener listener, int wake_fd,
           const std::shared_ptr<CliServerState>& state, CliServerLimits limits)
{
    using Clock = std::chrono::steady_clock;
    auto slots = std::make_shared<AnswerSlots>(limits.max_answering);
    std::deque<WaitingRequest> waiting; // oldest first; complete requests wait here for a thread, in turn
    std::vector<pollfd> fds;
    std::vector<WaitingRequest*> polled;
    while (!stop.stop_requested()) {
        for (WaitingRequest& request : waiting) {
            if (request.ready && !request.done && slots->try_acquire())
                start_answer(state, slots, request);
        }
        std::erase_if(waiting, [](const WaitingRequest& r) { return r.done; });

        const auto now = Clock::now();
        auto next_deadline = Clock::time_point::max();
        fds.clear();
        polled.clear();
        fds.push_back({wake_fd, POLLIN, 0});
        fds.push_back({slots->event_fd(), POLLIN, 0});
        const auto queued = static_cast<std::size_t>(
            std::count_if(waiting.begin(), waiting.end(), [](const auto& r) { return r.ready; }));
        const std::size_t arriving = waiting.size() - queued;
        // Clients are taken in at once, so that they wait for their turn
        // here rather than in a listen backlog that overflows; only a full
        // queue, or a full set of arriving requests none of which may be
        // closed, leaves new clients in the backlog.
        const bool accepting =
            queued < limits.max_queued && (arriving < limits.max_waiting || evictable(waiting) != nullptr);
        fds.push_back({accepting ? listener.native_handle() : -1, POLLIN, 0});
        for (WaitingRequest& request : waiting) {
            if (request.ready)
                continue;
            fds.push_back({request.connection.stream().native_handle(), POLLIN, 0});
            polled.push_back(&request);
            next_deadline = std::min(next_deadline, request.deadline);
        }
        int timeout = -1;
        if (next_deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        const int n = ::poll(fds.data(), fds.size(), timeout);
        if (stop.stop_requested())
            return;
        if (n < 0) {
            // Only EINTR or ENOMEM: try again shortly rather than spin.
            pollfd wake{wake_fd, POLLIN, 0};
            (void)::poll(&wake, 1, 100); // only a pause; the loop re-checks the stop flag
            continue;
        }
        if (fds[1].revents)
            slots->drain_events();
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (fds[3 + i].revents)
                read_request(*polled[i]);
        }
        const auto after = Clock::now();
        for (WaitingRequest& request : waiting) {
            if (!request.ready && !request.done && request.deadline <= after) {
                request.connection.close(); // too slow to send its request
                request.done = true;
            }
        }
        std::erase_if(waiting, [](const WaitingRequest& r) { return r.done; });
        if (accepting && fds[2].revents) {
            auto stream = listener.accept(std::chrono::milliseconds(0));
            if (!stream) {
                // Out of descriptors or similar: try again shortly rather than spin.
                pollfd wake{wake_fd, POLLIN, 0};
                (void)::poll(&wake, 1, 100); // only a pause; the loop re-checks the stop flag
                continue;
            }
            if (!stream->is_open())
                continue;
            const auto still_arriving = static_cast<std::size_t>(
                std::count_if(waiting.begin(), waiting.end(), [](const auto& r) { return !r.ready; }));
            if (still_arriving >= limits.max_waiting) {
                // Full: the connection that has waited longest without sending
                // a byte goes. When a byte arrived on each since the poll, the
                // new one is kept all the same, and no other is taken until
                // one has gone.
                if (WaitingRequest* oldest = evictable(waiting)) {
                    oldest->connection.close();
                    oldest->done = true;
                    std::erase_if(waiting, [](const WaitingRequest& r) { return r.done; });
                }
            }
            WaitingRequest request;
            request.memory = MemoryShare(limits.memory_budget);
            request.connection = Connection(std::move(*stream));
            request.deadline = after + limits.request_deadline;
            waiting.push_back(std::move(request));
        }
    }
}

#else

// A pipe cannot be polled, so on Windows each connection has its thread from
// the accept on: it reads the request within the deadline and answers it.
// At most max_answering connections are taken in at once; further clients
// wait in the pipe's queue.
void read_whole_request(WaitingRequest& request)
{
    std::byte buffer[protocol::kReadBufferSize * 8];
    while (!request.ready && !request.done) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(request.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            request.connection.close(); // too slow to send its request
            request.done = true;
            return;
        }
        auto got = request.connection.stream().read_some_within(std::span(buffer, request.frame.wanted()), left);
        if (got && !*got)
            continue; // the deadline has come: closed above
        take_read(request, got ? Result<std::size_t>(**got) : Result<std::size_t>(std::unexpected(got.error())),
                  buffer);
    }
}

void start_connection(const std::shared_ptr<CliServerState>& state, const std::shared_ptr<AnswerSlots>& slots,
                      platform::LocalStream stream, const CliServerLimits& limits)
{
    auto request = std::make_shared<WaitingRequest>();
    request->memory = MemoryShare(limits.memory_budget);
    request->connection = Connection(std::move(stream));
    request->deadline = std::chrono::steady_clock::now() + limits.request_deadline;
    try {
        NamedThread("quorvex-cli-request", [state, slots, request](std::stop_token) {
            struct Release {
                AnswerSlots& slots;
                ~Release() { slots.release(); }
            } release{*slots};
            read_whole_request(*request);
            if (!request->ready)
                return;
            if (request->refusal)
                return send_final_reply(request->connection, error_reply(ErrorCode::ConnectFailed, *request->refusal));
            answer(*state, request->connection, std::move(request->payload), request->memory);
        }).detach();
    } catch (const std::system_error&) {
        slots->release();
        request->connection.close(); // no thread for it: closed without an answer
    }
}

void serve(std::stop_token stop, platform::LocalListener listener, HANDLE wake,
           const std::shared_ptr<CliServerState>& state, CliServerLimits limits)
{
    auto slots = std::make_shared<AnswerSlots>(limits.max_answering);
    while (!stop.stop_requested()) {
        if (!slots->try_acquire()) {
            const HANDLE events[2] = {wake, slots->event()};
            (void)::WaitForMultipleObjects(2, events, FALSE, INFINITE); // the loop re-checks both
            continue;
        }
        auto stream = listener.accept_unless(wake);
        if (stop.stop_requested() || !stream || !stream->is_open()) {
            slots->release();
            if (!stream) // out of handles or similar: try again shortly rather than spin
                (void)::WaitForSingleObject(wake, 100);
            continue;
        }
        start_connection(state, slots, std::move(*stream), limits);
    }
}

#endif

} // namespace

CliServerState::CliServerState(std::shared_ptr<CliBackend> backend) : m_backend(std::move(backend))
{
    auto [sender, receiver] = make_channel<ActivationRequest>();
    m_activation_sender = std::move(sender);
    m_activations = std::move(receiver);
}

void CliServerState::replace_hosts(std::vector<CliHostEntry> hosts)
{
    std::vector<FoldedHost> folded_hosts;
    folded_hosts.reserve(hosts.size());
    for (const CliHostEntry& entry : hosts)
        folded_hosts.push_back(folded(entry.info));
    std::unique_lock lock(m_hosts_mutex);
    m_hosts = std::move(hosts);
    m_folded = std::move(folded_hosts);
}

Result<void> CliServerState::add_matching_hosts(const std::optional<std::string>& query,
                                                protocol::HostListWriter& reply) const
{
    const std::string q = query ? host::fold_query(*query) : std::string();
    std::shared_lock lock(m_hosts_mutex);
    if (q.empty())
        reply.reserve_hosts(m_hosts.size());
    for (std::size_t i = 0; i < m_hosts.size(); ++i) {
        if (q.empty() || matches_folded(m_folded[i], q))
            QV_TRY(reply.add(m_hosts[i].info));
    }
    return {};
}

std::expected<CliHostEntry, CliError> CliServerState::find_host(std::string_view id) const
{
    const std::string wanted = trimmed(id).toStdString();
    {
        std::shared_lock lock(m_hosts_mutex);
        for (const CliHostEntry& entry : m_hosts) {
            if (entry.info.id == wanted)
                return entry;
        }
    }
    return std::unexpected(
        CliError{ErrorCode::HostNotFound, "没有 ID 为 " + std::string(id) + " 的主机：请用 quorvex-cli list 查看"});
}

std::string memory_spent_reply_text(const MemoryBudget& budget)
{
    return "Quorvex 为外部请求预留的内存（" + std::to_string(budget.limit() >> 20) +
           " MiB）已用尽，未处理这个请求：请等其他请求或传输完成后再试";
}

std::expected<CliHostEntry, CliError> server::find_host(const CliServerState& state, std::string_view id)
{
    return state.find_host(id);
}

bool host_matches_query(const protocol::HostInfo& host, std::string_view query)
{
    const std::string q = host::fold_query(query);
    return q.empty() || matches_folded(folded(host), q);
}

CliServer::~CliServer()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
#if defined(_WIN32)
    (void)::SetEvent(m_wake.get());
#else
    const std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one); // an eventfd write cannot fail below its limit
#endif
    m_thread.join();
}

Result<CliServer> start_cli_server(std::string pipe_name, std::shared_ptr<CliBackend> backend, CliServerLimits limits)
{
    std::filesystem::path path = QV_TRY(platform::local_socket_path(pipe_name, /*create_dir=*/true));
    auto listener = platform::LocalListener::listen(path);
    if (!listener)
        return fail(listener.error().error);
    CliServer server;
    server.m_pipe_name = std::move(pipe_name);
    server.m_socket_path = path;
    server.m_state = std::make_shared<CliServerState>(std::move(backend));
#if defined(_WIN32)
    // Manual reset: once set, every later wait of the thread sees it.
    server.m_wake = platform::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!server.m_wake)
        return fail(ErrorKind::Io, std::system_category().message(static_cast<int>(::GetLastError())), "CreateEventW");
#else
    server.m_wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!server.m_wake)
        return fail(ErrorKind::Io, errno_text(errno), "eventfd");
#endif
    auto shared_listener = std::make_shared<platform::LocalListener>(std::move(*listener));
    try {
        server.m_thread = NamedThread(
            "quorvex-cli",
            [shared_listener, wake = server.m_wake.get(), state = server.m_state, limits](std::stop_token stop) {
                serve(std::move(stop), std::move(*shared_listener), wake, state, limits);
            });
    } catch (const std::system_error& e) {
        return fail(ErrorKind::Internal, e.what(), "start quorvex-cli thread");
    }
    return server;
}

} // namespace quorvex::cli
