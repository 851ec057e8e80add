// A local forward's listener on Windows: it accepts on loopback and names
// the peer, its wait ends when the forward stops, a second forward on its
// port is told the port is taken, and no other program can bind the port
// beside it (SO_REUSEADDR there would let it).

#include "forward/engine_internal.h"

#include "core/channel.h"
#include "test_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace quorvex::forward {
namespace {

using ssh::testing::run_coroutine;

std::uint16_t bound_port(platform::NativeSocket socket)
{
    sockaddr_in address{};
    int length = sizeof address;
    EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listener on 127.0.0.1 with a port the system chose.
platform::UniqueSocket listen_on_loopback()
{
    auto bound = run_coroutine(listen_step(ForwardEndpoint{"127.0.0.1", 0}));
    EXPECT_TRUE(bound.has_value()) << (bound ? "" : bound.error());
    if (!bound || bound->size() != 1)
        return {};
    return std::move(bound->front());
}

TEST(WindowsForwardListener, AcceptsOnLoopbackAndNamesThePeer)
{
    platform::UniqueSocket listener = listen_on_loopback();
    ASSERT_TRUE(listener);
    const std::uint16_t port = bound_port(listener.get());
    asio::io_context io;
    auto [sender, receiver] = make_channel<AcceptedConnection>();
    asio::co_spawn(io, accept_loop(listener.get(), std::move(sender)), asio::detached);
    (void)io.poll(); // the loop now waits for a connection

    platform::UniqueSocket client(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_TRUE(client);
    const sockaddr_in target = loopback(port);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0)
        << ::WSAGetLastError();
    const std::uint16_t client_port = bound_port(client.get());
    auto accepted = run_coroutine(io, next_accepted(&receiver));
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->peer_address, "127.0.0.1");
    EXPECT_EQ(accepted->peer_port, client_port);

    // The accepted socket is the connection, and does not block.
    char got[2] = {};
    EXPECT_EQ(::recv(accepted->socket.get(), got, sizeof got, 0), SOCKET_ERROR);
    EXPECT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
    // The wait is under way before the bytes come: under wine a zero-byte
    // receive issued after they arrived may never complete.
    auto readable = asio::co_spawn(io, wait_readable(accepted->socket.get()), asio::use_future);
    (void)io.poll();
    ASSERT_EQ(::send(client.get(), "hi", 2, 0), 2);
    while (readable.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        io.run_one();
    ASSERT_TRUE(readable.get());
    EXPECT_EQ(::recv(accepted->socket.get(), got, sizeof got, 0), 2);
    EXPECT_EQ(std::string(got, 2), "hi");
}

TEST(WindowsForwardListener, WaitingAcceptLoopEndsWhenAborted)
{
    platform::UniqueSocket listener = listen_on_loopback();
    ASSERT_TRUE(listener);
    asio::io_context io;
    auto [sender, receiver] = make_channel<AcceptedConnection>();
    TaskSet tasks(io.get_executor());
    tasks.spawn(accept_loop(listener.get(), std::move(sender)));
    (void)io.poll();
    ASSERT_EQ(tasks.size(), 1u);
    tasks.abort_all();
    run_coroutine(io, tasks.wait_all_ended());
    EXPECT_EQ(tasks.size(), 0u);
}

TEST(WindowsForwardListener, SecondForwardOnTheSamePortIsToldItIsTaken)
{
    platform::UniqueSocket listener = listen_on_loopback();
    ASSERT_TRUE(listener);
    const std::uint16_t port = bound_port(listener.get());
    auto second = run_coroutine(listen_step(ForwardEndpoint{"127.0.0.1", port}));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "本机端口 " + std::to_string(port) + " 已被占用");
}

TEST(WindowsForwardListener, AnotherProgramCannotBindThePortBesideIt)
{
    platform::UniqueSocket listener = listen_on_loopback();
    ASSERT_TRUE(listener);
    platform::UniqueSocket intruder(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_TRUE(intruder);
    const BOOL one = TRUE;
    ASSERT_EQ(::setsockopt(intruder.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one),
              0);
    const sockaddr_in same = loopback(bound_port(listener.get()));
    EXPECT_NE(::bind(intruder.get(), reinterpret_cast<const sockaddr*>(&same), sizeof same), 0);
}

} // namespace
} // namespace quorvex::forward
