#pragma once

// The request layer of one SFTP session: request ids from 1, a table of
// requests waiting for their reply, one reader task that frames incoming
// packets and hands each to the request with its id, and one writer task
// that owns the stream's output and writes whole packets only. Any number
// of requests may be in flight; a request whose waiter goes away leaves the
// table, and a reply nobody waits for is dropped.
//
// A request times out when nothing at all has arrived on the stream for the
// reply time limit while it waits (a healthy but slow link keeps requests
// alive as long as replies keep coming). With a link check, a quarter into
// such a silence the connection under the stream is asked for an answer:
// when the time runs out, a connection that answered means the server
// stopped answering (every request fails as stalled), one that stayed
// silent means the link is lost (every request times out); either ends the
// session. A packet longer than 256 KiB, or
// one that does not hold what its type promises, ends the session: the
// stream cannot be trusted any further.
//
// Used on one thread (the worker's); the tasks run on its executor.

#include "core/channel.h"
#include "sftp/errors.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::sftp {

class ByteStream;

// One reply packet. `body` is what follows the type and id; for DATA it is
// the data itself (its length already checked against the packet).
struct Reply {
    std::uint8_t type = 0;
    std::string body;
};

class RequestLayer;

// The connection under a layer's stream, asked while the server is silent.
class LinkCheck
{
public:
    virtual ~LinkCheck() = default;
    // Asks the far end for an answer of the connection's own.
    virtual void ask() = 0;
    // Anything at all has come over the connection since the last ask().
    virtual bool answered() const = 0;
};

// One request on its way: the reply is collected with RequestLayer::reply().
// Dropping it abandons the reply.
class PendingReply
{
public:
    PendingReply() = default;
    PendingReply(PendingReply&&) noexcept = default;
    PendingReply& operator=(PendingReply&&) noexcept;
    ~PendingReply();

    // The reply (or the session's end) is there: collecting it takes no wait.
    bool has_arrived() const;
    // It went out through `layer`.
    bool is_from(const RequestLayer& layer) const { return m_layer.get() == &layer; }

    struct Slot;

private:
    friend class RequestLayer;
    PendingReply(std::shared_ptr<RequestLayer> layer, std::optional<std::uint32_t> id, std::shared_ptr<Slot> slot);
    void abandon();

    std::shared_ptr<RequestLayer> m_layer;
    std::optional<std::uint32_t> m_id; // none for INIT
    std::shared_ptr<Slot> m_slot;
};

class RequestLayer : public std::enable_shared_from_this<RequestLayer>
{
public:
    struct Options {
        std::chrono::steady_clock::duration reply_timeout = std::chrono::seconds(10);
    };
    // A silence is never cut short of this many of the link's round trips.
    static constexpr int kSilentRoundTrips = 30;

    // Starts the reader and the writer on `executor`.
    static std::shared_ptr<RequestLayer> start(asio::any_io_executor executor, std::shared_ptr<ByteStream> stream,
                                               Options options);
    // Ends the stream; the tasks end with it.
    ~RequestLayer();
    RequestLayer(const RequestLayer&) = delete;
    RequestLayer& operator=(const RequestLayer&) = delete;

    // The next request id (1, 2, ...; wraps at 2^32).
    std::uint32_t take_id();
    // Queues a packet that carries `id` and registers for its reply.
    PendingReply submit(std::uint32_t id, std::string packet);
    // The same for a request whose answer is welcome but not needed (a
    // server may leave it unanswered): it waits without a time limit, and
    // its silence says nothing about the server.
    PendingReply submit_unwatched(std::uint32_t id, std::string packet);
    // INIT carries no id; VERSION answers it.
    PendingReply submit_init(std::string packet);
    // The reply, or Timeout, or why the session ended.
    asio::awaitable<SftpResult<Reply>> reply(PendingReply pending);
    // Completes once reply() would not wait; the reply stays to be collected.
    asio::awaitable<void> arrival(const PendingReply& pending);
    asio::awaitable<SftpResult<Reply>> request(std::uint32_t id, std::string packet);

    // From now on a silence asks `check` before the requests fail.
    void watch_link(std::unique_ptr<LinkCheck> check);

    // A reply broke the protocol in a way the caller found (a handle or DATA
    // too long): every request fails with `why` and the stream is closed.
    void end_session(ConnectError why);
    bool has_ended() const { return m_end.has_value(); }
    // Cancelled once the session has ended (or this layer was released).
    const CancelToken& closed_signal() const { return m_closed; }

    // Whether the server still answers: true at once when it owes no reply
    // whose silence counts (waited for, or given up by its waiter), or when
    // something has arrived since `since`; otherwise true once something
    // arrives, false when `deadline` comes first or the session ends.
    asio::awaitable<bool> answers_since(std::chrono::steady_clock::time_point since,
                                        std::chrono::steady_clock::time_point deadline);

    // Handles that OPEN and OPENDIR returned and CLOSE has not closed yet.
    void count_handle_opened() { ++m_open_handles; }
    void count_handle_closed();
    std::uint64_t open_handles() const { return m_open_handles; }
    // From a request's sending to its reply, the shortest seen (the version
    // exchange aside: it waits for the server's start as well).
    std::optional<std::chrono::steady_clock::duration> shortest_round_trip() const { return m_shortest_round_trip; }

    struct Outbox;

private:
    friend class PendingReply;
    RequestLayer(asio::any_io_executor executor, std::shared_ptr<ByteStream> stream, Options options);
    static asio::awaitable<void> read_packets(std::weak_ptr<RequestLayer> weak, std::shared_ptr<ByteStream> stream);
    static asio::awaitable<void> write_packets(std::weak_ptr<RequestLayer> weak, std::shared_ptr<ByteStream> stream,
                                               std::shared_ptr<Outbox> outbox);
    // Frames the packets `input` continues and delivers each one that is
    // complete; an error ends the session.
    std::optional<ConnectError> deliver_input(std::string_view input);
    std::expected<std::size_t, ConnectError> head_size(const std::string& head) const;
    std::optional<ConnectError> start_packet();
    void deliver(std::optional<std::uint32_t> id, Reply reply);
    void forget(std::optional<std::uint32_t> id, const std::shared_ptr<PendingReply::Slot>& slot);
    // One timer for the reply time limit of every waiting request, armed
    // for `deadline` unless it is armed already.
    void arm_reply_timer(std::chrono::steady_clock::time_point deadline);
    void expire_replies();
    // How long the stream may stay silent while a request waits.
    std::chrono::steady_clock::duration silence_limit() const;
    // When a new request's silence is first looked at.
    std::chrono::steady_clock::duration first_check() const;
    void expire_silence(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration limit);
    void end(ConnectError why);
    bool owes_watched_reply() const;
    // Ends the waits of answers_since(): something arrived, or the session ended.
    void wake_input_waiters();

    struct Table;
    asio::any_io_executor m_executor;
    std::shared_ptr<ByteStream> m_stream;
    std::shared_ptr<Outbox> m_outbox;
    std::unique_ptr<Table> m_table;
    Options m_options;
    std::uint32_t m_next_id = 1;
    std::uint64_t m_open_handles = 0;
    std::optional<std::chrono::steady_clock::duration> m_shortest_round_trip;
    // The packet being read: its head (length, type, id, DATA's length)
    // is gathered here, its body goes straight into the reply.
    struct Incoming {
        std::string head;
        bool in_body = false;
        std::optional<std::uint32_t> id;
        std::optional<Reply> reply; // none when nobody waits for it
        std::size_t keep = 0;       // body bytes still to go into the reply
        std::size_t left = 0;       // packet bytes still to come, kept or not
    };
    Incoming m_incoming;
    std::chrono::steady_clock::time_point m_last_input;
    struct ReplyTimer;
    std::unique_ptr<ReplyTimer> m_reply_timer;
    std::unique_ptr<LinkCheck> m_link;
    // When the link was last asked: it speaks for a silence that began before.
    std::optional<std::chrono::steady_clock::time_point> m_link_asked;
    std::optional<ConnectError> m_end;
    CancelToken m_closed;
};

} // namespace quorvex::sftp
