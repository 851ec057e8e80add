// The SSH agent's pipe as the agent step's client sees it: a missing or
// busy pipe, the exchange, a relay transfer that gives up when stopped, and
// transfers that keep off the completion port an asio stream bound.

#include "platform/agent_streams.h"

#include "core/random.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <windows.h>

namespace quorvex::platform {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr auto kSlice = 20ms;

std::filesystem::path fresh_pipe_name()
{
    return std::filesystem::path(L"\\\\.\\pipe\\quorvex-agent-test-") += random_alphanumeric_id();
}

// One server instance of `path`, as the agent service makes them.
UniqueHandle serve_pipe(const std::filesystem::path& path, DWORD instances = PIPE_UNLIMITED_INSTANCES)
{
    HANDLE pipe = ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                     instances, 4096, 4096, 0, nullptr);
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
    return UniqueHandle(pipe == INVALID_HANDLE_VALUE ? nullptr : pipe);
}

bool never()
{
    return false;
}

TEST(AgentPipe, MissingPipeIsNotFound)
{
    auto opened = open_pipe_client(fresh_pipe_name());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().failure, PipeOpenFailure::NotFound);
    EXPECT_THAT(opened.error().text, HasSubstr("(os error 2)"));
}

TEST(AgentPipe, PipeWhoseOnlyInstanceIsTakenIsBusy)
{
    const auto path = fresh_pipe_name();
    UniqueHandle server = serve_pipe(path, 1);
    ASSERT_TRUE(server);
    auto first = open_pipe_client(path);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    auto second = open_pipe_client(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().failure, PipeOpenFailure::Busy);
    EXPECT_EQ(second.error().code, static_cast<unsigned long>(ERROR_PIPE_BUSY));
}

TEST(AgentPipe, ExchangesMessagesBothWaysAndSeesTheServerClose)
{
    const auto path = fresh_pipe_name();
    UniqueHandle server = serve_pipe(path);
    ASSERT_TRUE(server);
    auto client = open_pipe_client(path);
    ASSERT_TRUE(client.has_value()) << client.error().text;

    // More than the pipe's buffer, so the write has to wait for the reader.
    const std::string request(20000, 'q');
    std::string server_got(request.size(), '\0');
    std::thread agent([&] {
        DWORD done = 0;
        std::size_t have = 0;
        while (have < server_got.size() && ::ReadFile(server.get(), server_got.data() + have,
                                                      static_cast<DWORD>(server_got.size() - have), &done, nullptr))
            have += done;
        const char answer[] = "\0\0\0\1\14";
        (void)::WriteFile(server.get(), answer, 5, &done, nullptr);
        (void)::FlushFileBuffers(server.get());
        server.reset();
    });
    EXPECT_TRUE(write_pipe_all(client->get(), request, kSlice, never));
    char head[5] = {};
    EXPECT_TRUE(read_pipe_exactly(client->get(), head, kSlice, never));
    agent.join();
    EXPECT_EQ(server_got, request);
    EXPECT_EQ(std::string(head, 5), std::string("\0\0\0\1\14", 5));
    char more = 0;
    EXPECT_FALSE(read_pipe_exactly(client->get(), std::span(&more, 1), kSlice, never)) << "the agent closed its end";
}

TEST(AgentPipe, PendingReadEndsSoonAfterTheStop)
{
    const auto path = fresh_pipe_name();
    UniqueHandle server = serve_pipe(path);
    ASSERT_TRUE(server);
    auto client = open_pipe_client(path);
    ASSERT_TRUE(client.has_value()) << client.error().text;
    // Asked before the read starts and after each slice: the stop comes
    // while the read is pending.
    int asked = 0;
    char byte = 0;
    EXPECT_FALSE(read_pipe_exactly(client->get(), std::span(&byte, 1), kSlice, [&] { return ++asked >= 2; }));
    EXPECT_EQ(asked, 2);
    // The cancelled read took nothing: what the agent sends next is there whole.
    DWORD done = 0;
    ASSERT_TRUE(::WriteFile(server.get(), "ab", 2, &done, nullptr));
    char two[2] = {};
    EXPECT_TRUE(read_pipe_exactly(client->get(), two, kSlice, never));
    EXPECT_EQ(std::string(two, 2), "ab");
}

TEST(AgentPipe, TransfersOnAHandleBoundToACompletionPortPostNothingThere)
{
    // The step's asio stream binds the pipe to the runtime's completion port;
    // a packet of the relay's transfers there would name an OVERLAPPED that
    // asio does not own.
    const auto path = fresh_pipe_name();
    UniqueHandle server = serve_pipe(path);
    ASSERT_TRUE(server);
    auto client = open_pipe_client(path);
    ASSERT_TRUE(client.has_value()) << client.error().text;
    UniqueHandle port(::CreateIoCompletionPort(client->get(), nullptr, 7, 1));
    ASSERT_TRUE(port);
    DWORD done = 0;
    ASSERT_TRUE(::WriteFile(server.get(), "xyz", 3, &done, nullptr));
    char three[3] = {};
    ASSERT_TRUE(read_pipe_exactly(client->get(), three, kSlice, never));
    ASSERT_TRUE(write_pipe_all(client->get(), std::string_view("ok"), kSlice, never));
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    EXPECT_FALSE(::GetQueuedCompletionStatus(port.get(), &done, &key, &overlapped, 0));
    EXPECT_EQ(overlapped, nullptr);
}

TEST(AgentPipe, DuplicateStaysUsableAfterTheOriginalCloses)
{
    const auto path = fresh_pipe_name();
    UniqueHandle server = serve_pipe(path);
    ASSERT_TRUE(server);
    auto client = open_pipe_client(path);
    ASSERT_TRUE(client.has_value()) << client.error().text;
    UniqueHandle copy = duplicate_handle(client->get());
    ASSERT_TRUE(copy);
    client->reset();
    DWORD done = 0;
    ASSERT_TRUE(::WriteFile(server.get(), "z", 1, &done, nullptr));
    char byte = 0;
    EXPECT_TRUE(read_pipe_exactly(copy.get(), std::span(&byte, 1), kSlice, never));
    EXPECT_EQ(byte, 'z');
}

} // namespace
} // namespace quorvex::platform
