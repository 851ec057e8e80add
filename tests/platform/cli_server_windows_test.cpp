// The CLI server's loop on Windows, where each connection has a thread of
// its own from the accept on: a request is answered over the pipe, a client
// that sends nothing is closed at the request deadline, a full set of
// answering threads leaves the next client waiting rather than refused, and
// the server stops at once while a client is connected.

#include "cli/connection.h"
#include "cli/server.h"

#include "core/random.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvex::cli {
namespace {

using namespace std::chrono_literals;
using protocol::BufferedReader;
using protocol::Frame;

std::string frame_bytes(char kind, std::string_view payload)
{
    std::string out(1, kind);
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((n >> shift) & 0xff);
    return out + std::string(payload);
}

const std::string kActivate = frame_bytes('J', R"({"version":2,"request":{"type":"activate"}})");

struct Started {
    std::string pipe = "quorvex-cli-test-" + random_alphanumeric_id();
    std::optional<CliServer> server;
};

std::unique_ptr<Started> start(CliServerLimits limits = {})
{
    auto started = std::make_unique<Started>();
    auto server = start_cli_server(started->pipe, nullptr, std::move(limits));
    EXPECT_THAT(server, Succeeded());
    if (server)
        started->server.emplace(std::move(*server));
    return started;
}

// The frames of the answer until the server closes.
std::vector<Frame> frames_after(Connection& connection, const std::string& wire)
{
    EXPECT_THAT(connection.write_all(std::as_bytes(std::span(wire.data(), wire.size()))), Succeeded());
    BufferedReader reader(connection);
    std::vector<Frame> frames;
    for (;;) {
        auto frame = protocol::read_frame(reader);
        if (!frame || !*frame)
            return frames;
        frames.push_back(std::move(**frame));
    }
}

std::string final_reply(const std::string& pipe)
{
    auto connection = connect_to_server(pipe);
    if (!connection)
        return "<no connection>";
    auto frames = frames_after(*connection, kActivate);
    return frames.empty() ? "<nothing>" : frames.back().payload;
}

TEST(WindowsCliServer, ARequestIsAnsweredOverThePipe)
{
    auto started = start();
    ASSERT_TRUE(started->server);
    auto activations = started->server->state()->take_activations();
    EXPECT_EQ(final_reply(started->pipe), R"({"type":"activated"})");
    EXPECT_TRUE(activations.recv_for(5s).has_value());
    EXPECT_EQ(final_reply(started->pipe), R"({"type":"activated"})") << "the next client is served too";
}

TEST(WindowsCliServer, ASilentClientIsClosedAtTheDeadlineAndTheNextOneWaitsForItsThread)
{
    CliServerLimits limits;
    limits.request_deadline = 300ms;
    limits.max_answering = 1;
    auto started = start(limits);
    ASSERT_TRUE(started->server);
    auto silent = connect_to_server(started->pipe);
    ASSERT_TRUE(silent.has_value());

    const auto begun = std::chrono::steady_clock::now();
    // The one thread is the silent client's until its deadline.
    EXPECT_EQ(final_reply(started->pipe), R"({"type":"activated"})");
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 250ms) << "it waited for the silent client's thread";

    std::byte buffer[16];
    auto got = silent->read_some(buffer);
    ASSERT_THAT(got, Succeeded());
    EXPECT_EQ(*got, 0u) << "closed without an answer";
}

TEST(WindowsCliServer, StopsAtOnceWithAClientConnected)
{
    auto started = start();
    ASSERT_TRUE(started->server);
    auto idle = connect_to_server(started->pipe);
    ASSERT_TRUE(idle.has_value());
    const auto begun = std::chrono::steady_clock::now();
    started->server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
    EXPECT_EQ(final_reply(started->pipe), "<no connection>") << "the pipe is gone with the server";
}

} // namespace
} // namespace quorvex::cli
