// The CLI link's named pipe on Windows: exchange, the owner check, the
// access list, and what a client meets when nobody serves the name.

#include "platform/local_socket.h"

#include "core/random.h"
#include "support/result_matchers.h"
#include "windows_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <aclapi.h>
#include <windows.h>

namespace quorvex::platform {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// A random name for each call keeps tests, and runs side by side, from meeting each other's pipes.
std::filesystem::path fresh_pipe()
{
    auto path = local_socket_path("quorvex-cli-test-" + random_alphanumeric_id(), false);
    EXPECT_TRUE(path.has_value());
    return *path;
}

// A view, not a copy: the text must outlive its use. A temporary string passed within the same
// call does, as it lives to the end of the full expression.
std::span<const std::byte> bytes_of(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Reads until the other side closes. An error ends it the same way, so callers must compare the
// whole text to notice a cut.
std::string read_all(LocalStream& stream)
{
    std::string text;
    std::byte buffer[256];
    for (;;) {
        auto got = stream.read_some(buffer);
        if (!got || *got == 0)
            return text;
        text.append(reinterpret_cast<const char*>(buffer), *got);
    }
}

TEST(NamedPipe, PathIsThePipeNamespace)
{
    EXPECT_EQ(local_socket_path("quorvex-cli-0123456789abcdef", true)->wstring(),
              L"\\\\.\\pipe\\quorvex-cli-0123456789abcdef");
    // Windows has a single place to look, so the only candidate is the path itself.
    EXPECT_EQ(local_socket_candidates("quorvex-cli-0123456789abcdef"),
              std::vector<std::filesystem::path>{*local_socket_path("quorvex-cli-0123456789abcdef", false)});
}

TEST(NamedPipe, ClientAndServerExchangeBytesBothWaysAndSeeTheClose)
{
    const auto path = fresh_pipe();
    // Listening starts before the thread does, so the client finds the pipe even if it connects
    // before accept is called.
    auto listener = LocalListener::listen(path);
    ASSERT_TRUE(listener.has_value()) << listener.error().error.message;
    std::string server_got;
    // An ASSERT in here leaves only the lambda. `server_got` is written by this thread and read by
    // the test after join, so it needs no lock.
    std::thread server([&] {
        auto stream = listener->accept(std::chrono::seconds(10));
        ASSERT_THAT(stream, Succeeded());
        ASSERT_TRUE(stream->is_open());
        // Exactly the length of "hello". One read may bring fewer bytes, hence the loop over what
        // is left of the buffer.
        std::byte buffer[5];
        std::size_t have = 0;
        while (have < sizeof buffer) {
            auto got = stream->read_some(std::span(buffer).subspan(have));
            ASSERT_THAT(got, Succeeded());
            // Zero means the client has closed; without this check the loop would never fill the
            // buffer nor end.
            ASSERT_GT(*got, 0u);
            have += *got;
        }
        server_got.assign(reinterpret_cast<const char*>(buffer), have);
        // 200 KiB: more than the pipe's buffers hold, so writes must wait for the reader.
        EXPECT_THAT(stream->write_all(bytes_of(std::string(200 * 1024, 'r'))), Succeeded());
    });
    auto client = connect_local_socket(path);
    ASSERT_TRUE(client.has_value()) << client.error().error.message;
    ASSERT_THAT(client->write_all(bytes_of("hello")), Succeeded());
    // Must come before join: the server stays in write_all until its 204800 bytes are read, so
    // joining first would block both sides. The server's stream is local to its lambda, and its
    // end is what finishes this read.
    EXPECT_EQ(read_all(*client), std::string(200 * 1024, 'r')) << "ends with the server's close";
    server.join();
    EXPECT_EQ(server_got, "hello");
    EXPECT_TRUE(client->peer_has_closed());
}

TEST(NamedPipe, ClientFindsThePipeOwnedByTheCurrentUser)
{
    // The descriptor names the user as owner, so the check passes under wine
    // too, where a pipe without an owner belongs to the user's primary group.
    const auto path = fresh_pipe();
    auto listener = LocalListener::listen(path);
    ASSERT_TRUE(listener.has_value()) << listener.error().error.message;
    // The accepted stream is dropped at once, so the identity asked for below must not depend on
    // the server keeping its end open.
    std::thread server([&] { (void)listener->accept(std::chrono::seconds(10)); });
    auto client = connect_local_socket(path);
    ASSERT_TRUE(client.has_value()) << client.error().error.message;
    auto peer = client->peer();
    ASSERT_THAT(peer, Succeeded());
    EXPECT_EQ(peer->kind, PeerIdentity::Kind::CurrentUser) << peer->text;
    // The text form of a Windows security identifier begins with "S-1-"; the rest differs from
    // user to user.
    EXPECT_THAT(peer->text, StartsWith("owner S-1-"));
    EXPECT_TRUE(is_trusted_server(*peer));
    client->close();
    server.join();
}

TEST(NamedPipe, AccessListAdmitsOnlyTheUserWithFullAccess)
{
    // What the descriptor says; that the system enforces it for another user
    // can only be seen on a real Windows.
    const auto path = fresh_pipe();
    // No client is needed: the descriptor is read from the listener's own handle.
    auto listener = LocalListener::listen(path);
    ASSERT_TRUE(listener.has_value()) << listener.error().error.message;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `dacl` points into `descriptor`, so only the descriptor is freed, after the last use of the
    // list and its entry.
    ASSERT_EQ(::GetSecurityInfo(listener->native_handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // On Windows a missing list grants everyone full access, while a list admits only those it
    // names.
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    // The cast fits an allowing entry only, so its type is checked next. The identifier begins at
    // SidStart and runs on past the struct.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    // Windows puts the identifier in the same buffer, behind the TOKEN_USER that points to it.
    // That is why the buffer is larger than the struct, aligned for a pointer, and must live until
    // EqualSid is done.
    alignas(8) unsigned char user[256];
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    ::CloseHandle(token);
    EXPECT_TRUE(::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    ::LocalFree(descriptor);
}

TEST(NamedPipe, NobodyServingTheNameIsNotRunning)
{
    auto client = connect_local_socket(fresh_pipe());
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().failure, ConnectFailure::NotRunning);
    // 2 is ERROR_FILE_NOT_FOUND, what Windows says when no pipe has the name.
    EXPECT_THAT(client.error().error.message, HasSubstr("(os error 2)"));
}

TEST(NamedPipe, AcceptWithoutAClientTimesOutEmpty)
{
    const auto path = fresh_pipe();
    auto listener = LocalListener::listen(path);
    ASSERT_TRUE(listener.has_value()) << listener.error().error.message;
    // Running out of time is not an error: the call succeeds with a stream that is not open, so
    // callers must ask is_open.
    auto stream = listener->accept(std::chrono::milliseconds(50));
    ASSERT_THAT(stream, Succeeded());
    EXPECT_FALSE(stream->is_open());
    // The instance still serves the next client after the cancelled wait.
    std::thread server([&] {
        auto next = listener->accept(std::chrono::seconds(10));
        ASSERT_THAT(next, Succeeded());
        EXPECT_TRUE(next->is_open());
    });
    auto client = connect_local_socket(path);
    // EXPECT, not ASSERT: returning here would destroy a thread not yet joined, which ends the
    // program.
    EXPECT_TRUE(client.has_value()) << client.error().error.message;
    server.join();
}

TEST(NamedPipe, SecondServerOfTheNameIsAlreadyServed)
{
    QUORVEX_REQUIRE_REAL_WINDOWS("wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE");
    const auto path = fresh_pipe();
    auto first = LocalListener::listen(path);
    ASSERT_TRUE(first.has_value()) << first.error().error.message;
    // `first` must still be alive here, since its pipe instance is what holds the name.
    auto second = LocalListener::listen(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().failure, ListenFailure::AlreadyServed);
    EXPECT_EQ(second.error().error.message, "另一个 Quorvex 已在提供外部 CLI");
}

TEST(NamedPipe, PipeWithoutAnOwnerInItsDescriptorIsTheUsers)
{
    // Why naming the owner changes nothing on Windows: its default owner
    // for an unelevated user is the user. Under wine it is the primary group.
    QUORVEX_REQUIRE_REAL_WINDOWS("wine gives new objects its own default owner");
    // Made with the plain system call and no security attributes (the last nullptr), so that the
    // system picks the owner.
    HANDLE pipe = ::CreateNamedPipeW((L"\\\\.\\pipe\\quorvex-owner-" + fresh_pipe().filename().wstring()).c_str(),
                                     PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `owner` points into `descriptor` and is valid only until LocalFree.
    ASSERT_EQ(::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    alignas(8) unsigned char user[256];
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    ::CloseHandle(token);
    // For an elevated process the default owner may be the Administrators group instead of the
    // user, so either is accepted.
    EXPECT_TRUE(::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) ||
                ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    ::LocalFree(descriptor);
    ::CloseHandle(pipe);
}

} // namespace
} // namespace quorvex::platform
