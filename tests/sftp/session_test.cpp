// SftpClient on real SSH connections to sshd on loopback.

#include "sftp/client.h"

#include "core/runtime.h"
#include "sftp_test_support.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

// A success becomes "ok", so a comparison with an expected error text fails with a readable
// message when the call unexpectedly worked.
template <typename T> std::string text_of(const SftpResult<T>& r)
{
    return r ? std::string("ok") : r.error().own_text();
}

// Connects and logs in with the key of the test account. The prompt handler answers false to every
// request, so a login that has to ask something cannot go through by accident. The parameters are
// references into the caller's frame, which is why callers await the result at once.
asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>> connect_to(const testing_support::SshdFixture& sshd,
                                                                   const fs::path& dir, ClientOptions options)
{
    CancelToken cancel;
    auto handler = ssh::ClientHandler::create([](const ssh::PromptRequest&) { return false; }, std::move(cancel));
    co_return co_await SftpClient::connect(trusting(sshd, dir), test_account(sshd), handler, options);
}

// The whole path runs over one logged connection: handshake, extensions, realpath, then both
// listing calls on the same folder. The log is read only after block_on has returned, and its
// numbering shows that nothing else was sent before the first two requests.
TEST(SftpSession, OpensOverSshAndNumbersRequestsFromOne)
{
    TempDir dir("qv-sftp-session");
    share_with_test_account(dir.path());
    const fs::path log = dir / "sftp.log";
    auto sshd = start_sshd(dir / "sshd", logged_sftp_server(dir.path(), log));
    // Even numbers point to an existing directory and odd ones to nothing: link6 leads to /tmp,
    // link7 to /nowhere.
    for (int i = 0; i < 40; ++i)
        fs::create_symlink(i % 2 ? "/nowhere" : "/tmp", dir / ("link" + std::to_string(i)));
    block_on([&]() -> Task<void> {
        auto client = co_await connect_to(*sshd, dir.path(), {});
        QV_CO_ASSERT(client, text_of(client));
        EXPECT_EQ((*client)->host_key(), sshd->host_fingerprint());
        EXPECT_TRUE((*client)->has_posix_rename());
        EXPECT_TRUE((*client)->has_fsync());
        auto home = co_await (*client)->canonicalize(".");
        EXPECT_EQ(home.value_or(""), "/tmp");

        auto plain = co_await (*client)->read_dir(dir.path().string());
        auto listed = co_await (*client)->list_directory(dir.path().string());
        QV_CO_ASSERT(plain && listed, text_of(listed));
        // The loop below indexes both lists with one counter, so unequal sizes have to end the
        // test here.
        QV_CO_ASSERT(plain->size() == listed->entries.size());
        int links = 0;
        for (std::size_t i = 0; i < plain->size(); ++i) {
            EXPECT_EQ((*plain)[i].name, listed->entries[i].name) << "server order kept";
            const auto& entry = listed->entries[i];
            // The folder also holds the subsystem script and sshd's own folder, which are not
            // links.
            if (entry.kind != FileKind::Symlink)
                continue;
            ++links;
            // Cuts off the four letters of "link": link7 gives 7, which is odd, so no target kind
            // is expected, while link6 must report a directory.
            const bool dangling = std::stoi(entry.name.substr(4)) % 2 == 1;
            EXPECT_EQ(entry.link_target_kind, dangling ? std::nullopt : std::optional(FileKind::Directory)) << entry.name;
        }
        EXPECT_EQ(links, 40);
    }());
    // Request 1 asks for the server's limits, sent without waiting for VERSION's successor.
    EXPECT_THAT(read_file(log), HasSubstr("debug1: request 1: limits\r\ndebug3: request 2: realpath\r\nrealpath \".\""));
}

// Both time limits end in an error, but with different texts, so each connect makes one limit far
// shorter than the other to fix which one fires.
TEST(SftpSession, StartFailuresHaveTheirTexts)
{
    TempDir dir("qv-sftp-session");
    share_with_test_account(dir.path());
    // A subsystem that never answers: the start budget or the reply limit, whichever is shorter.
    auto silent = start_sshd(dir / "silent", "/bin/sleep 30");
    // A subsystem that ends at once.
    auto ending = start_sshd(dir / "ending", "/bin/true");
    block_on([&]() -> Task<void> {
        // 600 ms of budget run out long before the 10 s reply limit.
        auto budget = co_await connect_to(*silent, dir.path(), {.reply_timeout = 10s, .start_budget = 600ms});
        EXPECT_EQ(text_of(budget), "启动 SFTP 超时");
        // The reverse: the reply limit of 400 ms fires while most of the 10 s budget is left.
        auto reply = co_await connect_to(*silent, dir.path(), {.reply_timeout = 400ms, .start_budget = 10s});
        EXPECT_EQ(text_of(reply), "Timeout");
        auto ended = co_await connect_to(*ending, dir.path(), {});
        EXPECT_THAT(text_of(ended), HasSubstr("I/O: "));
        // error() may be read only when there is no value, so an unexpected success leaves here.
        QV_CO_ASSERT(!ended);
        EXPECT_TRUE(ssh::is_connection_lost(ended.error()));
    }());
}

// A server that caps the sessions of a connection refuses the channel of a
// second one; that refusal must leave the first untouched (its close would
// otherwise name the server's first channel, the one that works).
TEST(SftpSession, ARefusedSecondSessionLeavesTheFirstWorking)
{
    TempDir dir("qv-sftp-session");
    share_with_test_account(dir.path());
    auto sshd = testing_support::SshdFixture::start(dir / "sshd", {.extra_lines = {"MaxSessions 1"}});
    ASSERT_TRUE(sshd) << sshd.error();
    block_on([&]() -> Task<void> {
        auto first = co_await connect_to(**sshd, dir.path(), {});
        QV_CO_ASSERT(first, text_of(first));
        // Wraps the SSH session the first client already uses, so open_on asks for a second
        // channel on the same connection instead of logging in again.
        ssh::ConnectedSession same{(*first)->ssh_session(), (*first)->host_key()};
        const ClientOptions options;
        auto second = co_await SftpClient::open_on(std::move(same), options);
        EXPECT_FALSE(second);
        // Several round trips, so that damage done to the first channel shortly after the refusal
        // would still show. On failure the error text takes the place of the path in the message.
        for (int i = 0; i < 3; ++i) {
            auto home = co_await (*first)->canonicalize(".");
            EXPECT_EQ(home.value_or(text_of(home)), "/tmp");
        }
        EXPECT_FALSE((*first)->is_closed());
    }());
    EXPECT_THAT((*sshd)->log(), testing::Not(HasSubstr("nonexistent channel")));
}

TEST(SftpSession, KilledSessionFailsWaitingRequestsAsLost)
{
    TempDir dir("qv-sftp-session");
    share_with_test_account(dir.path());
    auto sshd = start_sshd(dir / "sshd");
    block_on([&]() -> Task<void> {
        auto client = co_await connect_to(*sshd, dir.path(), {});
        QV_CO_ASSERT(client, text_of(client));
        // One answered request proves the session was working, so the later failure comes from the
        // kill.
        QV_CO_ASSERT(co_await (*client)->canonicalize("."));
        kill_sessions(*sshd);
        // Requests keep failing the same way once the stream has ended.
        // The connection goes down soon after its processes are gone.
        SftpResult<std::vector<ListingEntry>> listing = std::vector<ListingEntry>{};
        // The loss is noticed only some time after the kill, so the loop retries every 20 ms for
        // up to 20 s. The listing starts as an empty success, which makes the loop run at least
        // once.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (listing && std::chrono::steady_clock::now() < deadline) {
            listing = co_await (*client)->read_dir("/");
            co_await sleep_for(20ms);
        }
        // Reached with a success only if the deadline passed; error() below needs a failure.
        QV_CO_ASSERT(!listing);
        EXPECT_TRUE(ssh::is_connection_lost(listing.error())) << listing.error().chain_text();
        EXPECT_TRUE((*client)->closed_signal().is_cancelled());
    }());
}

} // namespace
} // namespace quorvex::sftp
