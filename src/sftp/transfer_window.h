#pragma once

// TransferWindow: how many bytes one file's data pipeline keeps in flight. It
// starts at 16 blocks of 32 KiB, which a link of any round trip can carry,
// and grows with what the link shows it can take, while it is less than a
// few bandwidth-delay products (four unless the pipeline asks otherwise), a
// product being the best rate seen so far times the shortest round trip of a
// request. The rate is taken per round, the time a round's window took to be
// acknowledged. The window grows in one of two ways:
// - each round: a round that ends below the products doubles it, so while
//   the window holds the pipeline back it doubles each round;
// - each reply: every acknowledged byte below the products adds one, from
//   the first round on (on that round's rate so far), so the window doubles
//   per round trip as TCP's own slow start does and new requests go out as
//   replies come. This is for a pipeline whose writes feed the link's
//   sender, an upload: a round lasts a round trip and the time to carry its
//   window, so growing only at its end lagged TCP's ramp (at 150 ms the
//   window doubled every 250 ms instead of 150). A download's reads only let
//   the server's sender go on; growing with each reply did not make one
//   faster (150 ms, seven interleaved pairs: 9.2 MiB/s against 10.1).
// Once the link's bandwidth holds the window back, it settles at that many
// times what the link holds. Four products rather than the one the link
// carries: a lost segment stops the receiving side's in-order delivery for a
// round trip or more, and only what is in flight beyond the hole keeps the
// link busy meanwhile (at 150 ms, two products left a download idle for a
// round trip after most losses; with four a 64 MiB download came about 15%
// faster). The round trip is the link's own: a pipeline gives the window
// what the session's small requests took, since a large request's own
// includes carrying it and the server's work on it, which on a short fast
// link is most of it and would grow the window to megabytes that only wait
// in the link's buffers (a loopback upload came 15% slower, and a download
// over a short link with shallow buffers a quarter). A round slowed by a
// loss or by the link's own ramp stops nothing: the next faster round
// resumes the growth. A long round trip thus gets its products in flight
// within a few round trips, and a fast short link stays near the start, up
// to kMaxTransferWindow. The window never shrinks: a link that got slower
// only holds what it already carried.
//
// Memory: a pipeline holds at most one window of data (requests sent and
// not answered, plus replies waiting for an earlier one), so a transfer
// costs at most its largest window (kMaxTransferWindow unless the pipeline
// asks for another) plus its local queues.
//
// Plain value; used by one pipeline on the worker's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvex::sftp {

// The window a pipeline starts with: 16 requests of 32 KiB...
inline constexpr std::uint64_t kInitialTransferWindow = 16 * 32 * 1024;
// ...and the most it grows to: four products of a fast 150 ms link are
// more than 16 MiB.
inline constexpr std::uint64_t kMaxTransferWindow = 32 * 1024 * 1024;
// Requests in flight at most, whatever the block size (a server that
// announces tiny blocks must not make a window of millions of requests).
inline constexpr std::size_t kMaxRequestsInFlight = 1024;
// Bandwidth-delay products a window grows to unless its pipeline asks otherwise.
inline constexpr double kDefaultProductsInFlight = 4.0;

class TransferWindow
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Growth : std::uint8_t { EachRound, EachReply };

    // `block`: the pipeline's request size; `start`: when its first request
    // went out; `link_round_trip`: what the session's small requests took,
    // where they have been answered; `products`: the bandwidth-delay
    // products it grows to; `largest`: the most it ever grows to.
    TransferWindow(std::uint32_t block, Clock::time_point start,
                   std::optional<Clock::duration> link_round_trip = std::nullopt,
                   double products = kDefaultProductsInFlight, std::uint64_t largest = kMaxTransferWindow,
                   Growth growth = Growth::EachRound);

    // Bytes that may be sent (or asked for) and not yet acknowledged.
    std::uint64_t bytes() const { return m_bytes; }
    // Requests that may be outstanding: the window in blocks, at least 16.
    std::size_t requests() const;
    // Growth stops here until it is raised (the upload's resume record must
    // first allow a larger window); at least the current window, at most
    // the largest.
    void cap_at(std::uint64_t bytes);
    std::uint64_t cap() const { return m_cap; }

    // `bytes` more were acknowledged at `now`.
    void acknowledged(std::uint64_t bytes, Clock::time_point now);
    // One request's round trip, from its sending to its reply. The shortest
    // one counts, so a large request's only matters where the session's
    // small requests gave none.
    void answered(Clock::duration round_trip);

private:
    // Bytes per second for the window's growth: the best round's, or the
    // first round's so far while none is complete.
    double rate(Clock::time_point now) const;

    std::uint32_t m_block;
    double m_products;
    std::uint64_t m_largest;
    Growth m_growth;
    std::uint64_t m_bytes = kInitialTransferWindow;
    std::uint64_t m_cap;
    // The round being measured: since when, the window it started with, how
    // much of that has been acknowledged so far.
    Clock::time_point m_round_start;
    std::uint64_t m_round_window = kInitialTransferWindow;
    std::uint64_t m_round_bytes = 0;
    double m_best_rate = 0; // bytes per second
    // The shortest request round trip; none yet: the window grows.
    std::optional<Clock::duration> m_round_trip;
    bool m_held_back = false; // a round ended at the cap
};

} // namespace quorvex::sftp
