// The SSH agent step on Windows, up to the point where it would need a
// server: the OpenSSH Authentication Agent's pipe missing, busy past the
// open limit, and answering with no keys. The test serves the agent's pipe
// name itself; where the real agent service holds it, the cases are skipped.

#include "ssh/connection_internal.h"

#include "core/channel.h"
#include "platform/agent_streams.h"
#include "test_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <windows.h>

namespace quorvex::ssh {
namespace {

using namespace std::chrono_literals;
using testing::run_coroutine;

const std::filesystem::path kAgentPipe(L"\\\\.\\pipe\\openssh-ssh-agent");

AgentOutcome run_agent_step(std::chrono::milliseconds open_limit)
{
    auto outcome = run_coroutine(agent_authenticate(nullptr, "alice", CancelToken(), open_limit, nullptr));
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : AgentOutcome{};
}

// The agent's pipe served by the test; empty when someone else serves it.
platform::UniqueHandle serve_agent_pipe(DWORD instances)
{
    HANDLE pipe =
        ::CreateNamedPipeW(kAgentPipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, instances, 4096, 4096, 0, nullptr);
    return platform::UniqueHandle(pipe == INVALID_HANDLE_VALUE ? nullptr : pipe);
}

bool agent_service_runs()
{
    auto pipe = platform::open_pipe_client(kAgentPipe);
    return pipe.has_value() || pipe.error().failure != platform::PipeOpenFailure::NotFound;
}

TEST(WindowsAgentStep, StoppedAgentServiceIsNamed)
{
    if (agent_service_runs())
        GTEST_SKIP() << "the OpenSSH Authentication Agent service runs on this machine";
    const AgentOutcome outcome = run_agent_step(5000ms);
    EXPECT_EQ(outcome.kind, AgentOutcome::Kind::Unavailable);
    EXPECT_EQ(outcome.problem.kind, AgentProblemKind::Unreachable);
    EXPECT_EQ(outcome.problem.reason, "OpenSSH Authentication Agent 服务没有运行");
}

TEST(WindowsAgentStep, PipeBusyPastTheLimitDoesNotRespond)
{
    platform::UniqueHandle server = serve_agent_pipe(1);
    if (!server)
        GTEST_SKIP() << "the OpenSSH Authentication Agent service holds its pipe on this machine";
    auto taken = platform::open_pipe_client(kAgentPipe); // the only instance
    ASSERT_TRUE(taken.has_value()) << taken.error().text;
    const AgentOutcome outcome = run_agent_step(200ms);
    EXPECT_EQ(outcome.kind, AgentOutcome::Kind::Unavailable);
    EXPECT_EQ(outcome.problem.reason, "没有响应");
    EXPECT_TRUE(outcome.problem.silent);
}

TEST(WindowsAgentStep, AgentWithoutKeysIsAskedOnceAndHasNone)
{
    platform::UniqueHandle server = serve_agent_pipe(1);
    if (!server)
        GTEST_SKIP() << "the OpenSSH Authentication Agent service holds its pipe on this machine";
    std::string request(5, '\0');
    std::thread agent([&] {
        if (!::ConnectNamedPipe(server.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED)
            return;
        DWORD done = 0;
        std::size_t have = 0;
        while (have < request.size() && ::ReadFile(server.get(), request.data() + have,
                                                   static_cast<DWORD>(request.size() - have), &done, nullptr))
            have += done;
        // SSH_AGENT_IDENTITIES_ANSWER with a count of 0.
        const char answer[9] = {0, 0, 0, 5, 12, 0, 0, 0, 0};
        (void)::WriteFile(server.get(), answer, sizeof answer, &done, nullptr);
        (void)::FlushFileBuffers(server.get());
    });
    const AgentOutcome outcome = run_agent_step(5000ms);
    agent.join();
    EXPECT_EQ(request, std::string("\0\0\0\1\13", 5)) << "SSH_AGENTC_REQUEST_IDENTITIES";
    EXPECT_EQ(outcome.kind, AgentOutcome::Kind::Unavailable);
    EXPECT_EQ(outcome.problem.kind, AgentProblemKind::NoKeys);
}

} // namespace
} // namespace quorvex::ssh
