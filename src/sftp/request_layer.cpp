#include "sftp/request_layer.h"

#include "core/runtime.h"
#include "sftp/byte_stream.h"
#include "sftp/wire.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace quorvex::sftp {

namespace {

using Clock = std::chrono::steady_clock;

// The writer joins small packets into one channel write, up to this much.
constexpr std::size_t kWriteBatch = 64 * 1024;

std::uint32_t read_u32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

} // namespace

struct PendingReply::Slot {
    // The timer only wakes the waiter (RequestLayer's reply timer ends
    // the waits that run out): a deadline of its own per request would
    // re-arm the reactor's clock on every request.
    explicit Slot(const asio::any_io_executor& executor) : timer(executor, Clock::time_point::max()) {}
    std::optional<SftpResult<Reply>> result;
    asio::steady_timer timer;
    Clock::time_point queued = Clock::now();
    bool watched = true; // its silence counts against the server
};

struct RequestLayer::Table {
    std::unordered_map<std::uint32_t, std::shared_ptr<PendingReply::Slot>> by_id;
    // Requests sent whose waiter went away before the reply came: their
    // replies are still due, and dropped when they come. Each keeps whether
    // its silence counts against the server.
    std::unordered_map<std::uint32_t, bool> abandoned;
    std::shared_ptr<PendingReply::Slot> init;
    // The timers of the answers_since() waits under way.
    std::vector<asio::steady_timer*> input_waiters;
};

struct RequestLayer::ReplyTimer {
    explicit ReplyTimer(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    bool armed = false;
};

struct RequestLayer::Outbox {
    explicit Outbox(const asio::any_io_executor& executor) : wake(executor, Clock::time_point::max()) {}
    std::deque<std::string> packets;
    asio::steady_timer wake;
    bool closed = false;

    void push(std::string packet)
    {
        packets.push_back(std::move(packet));
        wake.cancel();
    }
    void close()
    {
        closed = true;
        packets.clear();
        wake.cancel();
    }
};

// ---------------------------------------------------------------- PendingReply

PendingReply::PendingReply(std::shared_ptr<RequestLayer> layer, std::optional<std::uint32_t> id,
                           std::shared_ptr<Slot> slot)
    : m_layer(std::move(layer)), m_id(id), m_slot(std::move(slot))
{
}

PendingReply& PendingReply::operator=(PendingReply&& other) noexcept
{
    if (this != &other) {
        abandon();
        m_layer = std::move(other.m_layer);
        m_id = other.m_id;
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

PendingReply::~PendingReply()
{
    abandon();
}

bool PendingReply::has_arrived() const
{
    return m_slot && m_slot->result.has_value();
}

void PendingReply::abandon()
{
    if (m_layer && m_slot)
        m_layer->forget(m_id, m_slot);
    m_layer.reset();
    m_slot.reset();
}

// ---------------------------------------------------------------- RequestLayer

RequestLayer::RequestLayer(asio::any_io_executor executor, std::shared_ptr<ByteStream> stream, Options options)
    : m_executor(std::move(executor)), m_stream(std::move(stream)), m_outbox(std::make_shared<Outbox>(m_executor)),
      m_table(std::make_unique<Table>()), m_options(options), m_last_input(Clock::now()),
      m_reply_timer(std::make_unique<ReplyTimer>(m_executor))
{
}

std::shared_ptr<RequestLayer> RequestLayer::start(asio::any_io_executor executor, std::shared_ptr<ByteStream> stream,
                                                  Options options)
{
    std::shared_ptr<RequestLayer> layer(new RequestLayer(executor, stream, options));
    asio::co_spawn(executor, read_packets(layer, stream), asio::detached);
    asio::co_spawn(executor, write_packets(layer, stream, layer->m_outbox), asio::detached);
    return layer;
}

RequestLayer::~RequestLayer()
{
    m_outbox->close();
    m_stream->close();
    m_closed.cancel();
}

std::uint32_t RequestLayer::take_id()
{
    return m_next_id++;
}

PendingReply RequestLayer::submit(std::uint32_t id, std::string packet)
{
    auto slot = std::make_shared<PendingReply::Slot>(m_executor);
    if (m_end) {
        slot->result.emplace(std::unexpected(*m_end));
    } else {
        m_table->by_id[id] = slot;
        m_outbox->push(std::move(packet));
        arm_reply_timer(slot->queued + first_check());
    }
    return PendingReply(shared_from_this(), id, std::move(slot));
}

PendingReply RequestLayer::submit_unwatched(std::uint32_t id, std::string packet)
{
    PendingReply pending = submit(id, std::move(packet));
    pending.m_slot->watched = false;
    return pending;
}

PendingReply RequestLayer::submit_init(std::string packet)
{
    auto slot = std::make_shared<PendingReply::Slot>(m_executor);
    if (m_end) {
        slot->result.emplace(std::unexpected(*m_end));
    } else {
        m_table->init = slot;
        m_outbox->push(std::move(packet));
        arm_reply_timer(slot->queued + first_check());
    }
    return PendingReply(shared_from_this(), std::nullopt, std::move(slot));
}

asio::awaitable<SftpResult<Reply>> RequestLayer::reply(PendingReply pending)
{
    PendingReply::Slot& slot = *pending.m_slot;
    while (!slot.result)
        co_await wait_woken(slot.timer);
    SftpResult<Reply> result = std::move(*slot.result);
    co_return result;
}

asio::awaitable<void> RequestLayer::arrival(const PendingReply& pending)
{
    const std::shared_ptr<PendingReply::Slot> slot = pending.m_slot;
    while (slot && !slot->result)
        co_await wait_woken(slot->timer);
}

void RequestLayer::arm_reply_timer(Clock::time_point deadline)
{
    // Armed for the oldest waiting request only; when it runs out, the
    // check re-arms it for the next deadline, which the input received
    // meanwhile may have moved later.
    if (m_reply_timer->armed || m_end)
        return;
    m_reply_timer->armed = true;
    m_reply_timer->timer.expires_at(deadline);
    m_reply_timer->timer.async_wait([weak = weak_from_this()](const std::error_code& ec) {
        if (ec)
            return;
        if (auto self = weak.lock())
            self->expire_replies();
    });
}

void RequestLayer::watch_link(std::unique_ptr<LinkCheck> check)
{
    m_link = std::move(check);
    // A wait armed for the whole limit (the handshake's) would look at a
    // silence only after the time to ask the link has gone by.
    if (m_reply_timer->armed) {
        m_reply_timer->armed = false;
        m_reply_timer->timer.cancel();
        expire_replies();
    }
}

Clock::duration RequestLayer::silence_limit() const
{
    // Generous beside the link's round trip, so that a slow link is never
    // taken for a silent one.
    Clock::duration limit = m_options.reply_timeout;
    if (m_shortest_round_trip)
        limit = std::max(limit, *m_shortest_round_trip * kSilentRoundTrips);
    return limit;
}

Clock::duration RequestLayer::first_check() const
{
    return m_link ? silence_limit() / 4 : silence_limit();
}

void RequestLayer::expire_replies()
{
    m_reply_timer->armed = false;
    if (m_end)
        return;
    // A request times out once nothing has arrived for the time limit,
    // counted from the later of its queueing and the last byte received.
    const auto now = Clock::now();
    const auto limit = silence_limit();
    if (m_link) {
        expire_silence(now, limit);
        return;
    }
    std::optional<Clock::time_point> next;
    auto check = [&](const std::shared_ptr<PendingReply::Slot>& slot) {
        if (!slot || slot->result || !slot->watched)
            return;
        const auto deadline = std::max(slot->queued, m_last_input) + limit;
        if (now >= deadline) {
            slot->result.emplace(fail_connect(reply_timeout()));
            slot->timer.cancel();
        } else if (!next || deadline < *next) {
            next = deadline;
        }
    };
    for (auto& [id, slot] : m_table->by_id)
        check(slot);
    check(m_table->init);
    if (next)
        arm_reply_timer(*next);
}

void RequestLayer::expire_silence(Clock::time_point now, Clock::duration limit)
{
    // The silence that the longest-waiting request has seen; the others
    // have seen no more of it.
    std::optional<Clock::time_point> silent_since;
    auto note = [&](const std::shared_ptr<PendingReply::Slot>& slot) {
        if (!slot || slot->result || !slot->watched)
            return;
        const auto since = std::max(slot->queued, m_last_input);
        if (!silent_since || since < *silent_since)
            silent_since = since;
    };
    for (auto& [id, slot] : m_table->by_id)
        note(slot);
    note(m_table->init);
    if (!silent_since)
        return;
    if (!m_link_asked || *m_link_asked < *silent_since) {
        const auto ask_at = *silent_since + limit / 4;
        if (now < ask_at) {
            arm_reply_timer(ask_at);
            return;
        }
        m_link->ask();
        m_link_asked = now;
    }
    // Asked early, so that the answer has most of the limit to come.
    const auto deadline = std::max(*silent_since + limit, *m_link_asked + limit * 3 / 4);
    if (now < deadline) {
        arm_reply_timer(deadline);
        return;
    }
    // Nothing came on the stream, for any request: the server has stopped
    // answering while its connection still answers, or the link is gone.
    end(m_link->answered() ? server_stalled() : reply_timeout());
}

asio::awaitable<SftpResult<Reply>> RequestLayer::request(std::uint32_t id, std::string packet)
{
    co_return co_await reply(submit(id, std::move(packet)));
}

void RequestLayer::forget(std::optional<std::uint32_t> id, const std::shared_ptr<PendingReply::Slot>& slot)
{
    if (!id) {
        if (m_table->init == slot)
            m_table->init.reset();
        return;
    }
    auto it = m_table->by_id.find(*id);
    if (it != m_table->by_id.end() && it->second == slot) {
        m_table->abandoned.emplace(*id, it->second->watched);
        m_table->by_id.erase(it);
    }
}

bool RequestLayer::owes_watched_reply() const
{
    if (m_table->init && !m_table->init->result)
        return true;
    for (const auto& [id, slot] : m_table->by_id) {
        if (slot->watched && !slot->result)
            return true;
    }
    return std::ranges::any_of(m_table->abandoned, [](const auto& entry) { return entry.second; });
}

void RequestLayer::wake_input_waiters()
{
    for (asio::steady_timer* timer : m_table->input_waiters)
        timer->cancel();
}

asio::awaitable<bool> RequestLayer::answers_since(Clock::time_point since, Clock::time_point deadline)
{
    asio::steady_timer timer(m_executor, deadline);
    std::vector<asio::steady_timer*>& waiters = m_table->input_waiters;
    waiters.push_back(&timer);
    detail::OnExit unlist([&waiters, &timer] { std::erase(waiters, &timer); });
    for (;;) {
        if (m_end)
            co_return false;
        if (m_last_input > since || !owes_watched_reply())
            co_return true;
        if (Clock::now() >= deadline)
            co_return false;
        co_await wait_woken(timer);
    }
}

void RequestLayer::count_handle_closed()
{
    if (m_open_handles > 0)
        --m_open_handles;
}

void RequestLayer::end_session(ConnectError why)
{
    end(std::move(why));
}

void RequestLayer::end(ConnectError why)
{
    if (m_end)
        return;
    m_end = why;
    auto fail_slot = [&](const std::shared_ptr<PendingReply::Slot>& slot) {
        if (!slot || slot->result)
            return;
        slot->result.emplace(std::unexpected(why));
        slot->timer.cancel();
    };
    for (auto& [id, slot] : m_table->by_id)
        fail_slot(slot);
    fail_slot(m_table->init);
    m_reply_timer->timer.cancel();
    m_outbox->close();
    m_stream->close();
    m_closed.cancel();
    wake_input_waiters();
}

void RequestLayer::deliver(std::optional<std::uint32_t> id, Reply reply)
{
    std::shared_ptr<PendingReply::Slot> slot;
    if (!id) {
        slot = std::exchange(m_table->init, nullptr);
    } else if (auto it = m_table->by_id.find(*id); it != m_table->by_id.end()) {
        slot = std::move(it->second);
        m_table->by_id.erase(it);
        const Clock::duration took = Clock::now() - slot->queued;
        if (!m_shortest_round_trip || took < *m_shortest_round_trip)
            m_shortest_round_trip = took;
    }
    if (!slot || slot->result)
        return; // nobody waits for it any more
    slot->result.emplace(std::in_place, std::move(reply));
    slot->timer.cancel();
}

// How much of the packet's head `head` holds is needed before the body can
// be placed: the length and type first, then the id, then DATA's length.
std::expected<std::size_t, ConnectError> RequestLayer::head_size(const std::string& head) const
{
    if (head.size() < 4)
        return 4;
    const std::uint32_t length = read_u32(head.data());
    // Refused before a byte of it is kept.
    if (length > wire::kMaxPacketLength)
        return std::unexpected(limit_exceeded("packet length " + std::to_string(length)));
    if (length == 0)
        return std::unexpected(unexpected_packet());
    if (head.size() < 5)
        return 5;
    const auto type = static_cast<std::uint8_t>(head[4]);
    // Until VERSION has come, whatever comes answers INIT: no id.
    if (type == wire::kVersion || m_table->init)
        return 5;
    if (length < 5) // type and id
        return std::unexpected(unexpected_packet());
    if (type != wire::kData)
        return 9;
    if (length < 9) // type, id and the data's length
        return std::unexpected(unexpected_packet());
    return 13;
}

std::optional<ConnectError> RequestLayer::start_packet()
{
    Incoming& in = m_incoming;
    const std::uint32_t length = read_u32(in.head.data());
    const auto type = static_cast<std::uint8_t>(in.head[4]);
    in.in_body = true;
    if (in.head.size() == 5) { // an answer to INIT: no id
        in.left = in.keep = length - 1;
        in.reply.emplace(Reply{type, {}});
        return std::nullopt;
    }
    const std::uint32_t id = read_u32(in.head.data() + 5);
    in.id = id;
    in.left = in.keep = length - 5;
    if (type == wire::kData) {
        const std::uint32_t data_length = read_u32(in.head.data() + 9);
        if (data_length > length - 9)
            return unexpected_packet();
        in.left = length - 9;
        in.keep = data_length;
    }
    if (m_table->by_id.contains(id)) {
        in.reply.emplace(Reply{type, {}});
        in.reply->body.reserve(in.keep);
        return std::nullopt;
    }
    // Late (its waiter went away): skipped without being kept. A reply for
    // an id that is not due (never sent, or answered already) means the
    // server has lost track of the session: nothing it sends can be
    // matched to a request any more.
    if (m_table->abandoned.erase(id) == 0)
        return protocol_violation("a reply for request " + std::to_string(id) + ", which is not waiting for one");
    return std::nullopt;
}

std::optional<ConnectError> RequestLayer::deliver_input(std::string_view input)
{
    Incoming& in = m_incoming;
    for (;;) {
        if (!in.in_body) {
            // The head is taken only as far as the packet's type says it
            // reaches, so that every body byte goes straight to its reply.
            auto need = head_size(in.head);
            if (!need)
                return std::move(need).error();
            if (in.head.size() < *need) {
                if (input.empty())
                    return std::nullopt;
                const std::size_t n = std::min(*need - in.head.size(), input.size());
                in.head.append(input.data(), n);
                input.remove_prefix(n);
                continue;
            }
            if (auto violation = start_packet())
                return violation;
        } else if (in.left > 0) {
            if (input.empty())
                return std::nullopt;
            const std::size_t n = std::min(in.left, input.size());
            const std::size_t kept = std::min(in.keep, n);
            if (in.reply)
                in.reply->body.append(input.data(), kept);
            in.keep -= kept;
            in.left -= n;
            input.remove_prefix(n);
        }
        if (in.left == 0) {
            if (in.reply)
                deliver(in.id, std::move(*in.reply));
            in = Incoming{};
        }
    }
}

asio::awaitable<void> RequestLayer::read_packets(std::weak_ptr<RequestLayer> weak, std::shared_ptr<ByteStream> stream)
{
    for (;;) {
        auto chunk = co_await stream->read();
        auto self = weak.lock();
        if (!self)
            co_return;
        if (!chunk) {
            self->end(stream_failure(chunk.error()));
            co_return;
        }
        self->m_last_input = Clock::now();
        self->wake_input_waiters();
        if (auto violation = self->deliver_input(*chunk)) {
            self->end(std::move(*violation));
            co_return;
        }
    }
}

asio::awaitable<void> RequestLayer::write_packets(std::weak_ptr<RequestLayer> weak, std::shared_ptr<ByteStream> stream,
                                                  std::shared_ptr<Outbox> outbox)
{
    for (;;) {
        while (outbox->packets.empty() && !outbox->closed) {
            outbox->wake.expires_at(Clock::time_point::max());
            co_await wait_woken(outbox->wake);
        }
        if (outbox->closed)
            co_return;
        std::string batch = std::move(outbox->packets.front());
        outbox->packets.pop_front();
        while (!outbox->packets.empty() && batch.size() + outbox->packets.front().size() <= kWriteBatch) {
            batch += outbox->packets.front();
            outbox->packets.pop_front();
        }
        auto written = co_await stream->write(batch);
        if (!written) {
            if (auto self = weak.lock())
                self->end(stream_failure(written.error()));
            co_return;
        }
    }
}

} // namespace quorvex::sftp
