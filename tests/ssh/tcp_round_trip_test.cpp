// The round trip a relay sizes its window by: what TCP measured on a real
// loopback connection, nothing for a socket that is not TCP, and the window
// each round trip gets.

#include "ssh/channel_relay.h"
#include "platform/tcp_round_trip.h"

#include "core/unique_fd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace quorvex::ssh {
namespace {

using namespace std::chrono_literals;

struct WindowCase {
    std::string name;
    std::optional<std::chrono::microseconds> round_trip;
    std::uint32_t window;
};

class RelayReceiveWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(RelayReceiveWindow, FollowsTheRoundTrip)
{
    const RelayWindow window = relay_receive_window(GetParam().round_trip);
    EXPECT_EQ(window.size, GetParam().window);
    // Topped up often enough that a window which holds the stream back is
    // nearly all in use, and never for less than a channel packet.
    EXPECT_LE(window.step, window.size / 32);
    EXPECT_GE(window.step, 32u << 10);
}

INSTANTIATE_TEST_SUITE_P(
    RoundTrips, RelayReceiveWindow,
    ::testing::Values(WindowCase{"Unknown", std::nullopt, 4u << 20},  // a session on a channel or a pipe
                      WindowCase{"Loopback", 30us, 2u << 20},
                      WindowCase{"JustUnderFiveMs", 4999us, 2u << 20},
                      WindowCase{"FiveMs", 5ms, 4u << 20},
                      WindowCase{"JustUnderFifteenMs", 14999us, 4u << 20},
                      WindowCase{"FifteenMs", 15ms, 8u << 20},
                      WindowCase{"Continental", 150ms, 8u << 20}),
    [](const auto& info) { return info.param.name; });

// A connected loopback pair with a few bytes carried each way, so that TCP
// has timed more than its handshake.
struct LoopbackPair {
    UniqueFd client;
    UniqueFd server;
};

LoopbackPair connected_pair()
{
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    LoopbackPair pair;
    pair.client = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!pair.client || ::connect(pair.client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    pair.server = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    char byte = 'q';
    for (int i = 0; i < 3 && pair.server; ++i) {
        if (::send(pair.client.get(), &byte, 1, 0) != 1 || ::recv(pair.server.get(), &byte, 1, 0) != 1 ||
            ::send(pair.server.get(), &byte, 1, 0) != 1 || ::recv(pair.client.get(), &byte, 1, 0) != 1)
            return {};
    }
    return pair;
}

TEST(LowestRoundTrip, ALoopbackConnectionHasAShortOne)
{
    LoopbackPair pair = connected_pair();
    ASSERT_TRUE(pair.client && pair.server);
    const auto round_trip = platform::lowest_round_trip(pair.client.get());
    ASSERT_TRUE(round_trip) << "TCP reported no round trip for a connection that carried data";
    EXPECT_GT(*round_trip, 0us);
    EXPECT_LT(*round_trip, 5ms) << "loopback would get the long link's window";
    EXPECT_EQ(relay_receive_window(round_trip).size, 2u << 20);
}

TEST(LowestRoundTrip, NoneForWhatIsNotTcp)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd first(ends[0]);
    UniqueFd second(ends[1]);
    EXPECT_EQ(platform::lowest_round_trip(first.get()), std::nullopt);
    EXPECT_EQ(platform::lowest_round_trip(-1), std::nullopt);
}

}  // namespace
}  // namespace quorvex::ssh
