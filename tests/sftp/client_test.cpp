// SftpClient against OpenSSH's sftp-server over pipes, with its request log.

#include "sftp/client.h"

#include "core/runtime.h"
#include "sftp_test_support.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace quorvex::sftp {
namespace {

using namespace peers;

using testing::HasSubstr;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// The error's outermost text, or "ok".
template <typename T> std::string text_of(const SftpResult<T>& r)
{
    return r ? std::string("ok") : r.error().own_text();
}

// Each test gets its own temporary directory, which holds both the files it works on and the
// server's request log. with_client runs the whole conversation and destroys the server before it
// returns, so the tests look at log() only after that call.
class SftpServerTest : public testing::Test
{
protected:
    // Runs `body` with a client open on a fresh sftp-server.
    template <typename F> void with_client(F body)
    {
        SftpServerProcess server(dir / "sftp.log");
        block_on([&]() -> Task<void> {
            auto client = co_await SftpClient::open(server.stream(co_await asio::this_coro::executor), "test-key", {});
            // gtest's fatal ASSERT macros contain a plain return, which a coroutine may not have,
            // so a failed open is recorded and left with co_return. Without that exit the line
            // below would dereference an empty result.
            if (!client) {
                ADD_FAILURE() << client.error().own_text();
                co_return;
            }
            // The first star takes the value out of the result, the second reaches the client
            // behind it. `body` is a parameter of with_client and so outlives block_on; a
            // coroutine lambda reads its captures through the closure, which must still exist at
            // every resumption.
            co_await body(**client);
        }());
    }
    std::string log() const { return read_file(dir / "sftp.log"); }

    TempDir dir{"qv-sftp-client"};
};

TEST_F(SftpServerTest, FirstRequestAfterInitHasIdOneAndExtensionsAreSeen)
{
    with_client([&](SftpClient& client) -> Task<void> {
        EXPECT_TRUE(client.has_posix_rename());
        EXPECT_TRUE(client.has_fsync());
        auto home = co_await client.canonicalize(".");
        EXPECT_EQ(home.value_or(""), fs::current_path().string());
        auto again = co_await client.canonicalize(dir.path().string());
        EXPECT_EQ(again.value_or(""), dir.path().string());
    });
    // The server offers its limits: asking for them is the first request.
    EXPECT_THAT(log(), HasSubstr("received client version 3\r\ndebug1: request 1: limits\r\n"));
    // Ids go up by one for each request: the limits took 1, so the two canonicalize calls are 2
    // and 3.
    EXPECT_THAT(log(), HasSubstr("debug3: request 2: realpath\r\nrealpath \".\""));
    EXPECT_THAT(log(), HasSubstr("debug3: request 3: realpath"));
}

TEST_F(SftpServerTest, StatFollowsLinksLstatDoesNotMissingIsNone)
{
    fs::create_directory(dir / "d");
    write_file(dir / "f", "12345");
    fs::create_directory_symlink(dir / "d", dir / "to-d");
    with_client([&](SftpClient& client) -> Task<void> {
        auto missing = co_await client.stat((dir / "nothing").string());
        // The result has two layers: the outer one tells whether the request worked, the inner
        // optional whether the path exists. A missing file is a success holding nothing.
        EXPECT_TRUE(missing && !*missing);
        auto file = co_await client.stat((dir / "f").string());
        QV_CO_ASSERT(file && *file);
        EXPECT_EQ((*file)->kind, FileKind::File);
        EXPECT_EQ((*file)->size, 5u);
        // The permissions keep the file type along with the access bits: masking with 0170000
        // leaves 0100000, the POSIX code of a regular file.
        EXPECT_EQ(*(*file)->permissions & 0170000, 0100000u);
        auto link = co_await client.lstat((dir / "to-d").string());
        QV_CO_ASSERT(link && *link);
        EXPECT_EQ((*link)->kind, FileKind::Symlink);
        auto target = co_await client.stat((dir / "to-d").string());
        QV_CO_ASSERT(target && *target);
        EXPECT_EQ((*target)->kind, FileKind::Directory);
    });
}

TEST_F(SftpServerTest, OpenWriteWithoutCreateKeepsContentsAndNeverCreates)
{
    write_file(dir / "f", "hello world");
    with_client([&](SftpClient& client) -> Task<void> {
        // `false` opens an existing file for WRITE alone; `true` adds CREATE and EXCL, which makes
        // an existing file an error. The log checks at the end pin both sets of flags.
        auto handle = co_await client.open_write((dir / "f").string(), false);
        QV_CO_ASSERT(handle, text_of(handle));
        EXPECT_EQ(client.open_handles(), 1u);
        // Two bytes at offset 0 replace "he" and leave the other nine as they were, which could
        // not hold if the open had truncated the file.
        EXPECT_EQ(text_of(co_await client.write(*handle, 0, "HE")), "ok");
        EXPECT_EQ(text_of(co_await client.close(*handle)), "ok");
        EXPECT_EQ(client.open_handles(), 0u);

        auto missing = co_await client.open_write((dir / "new").string(), false);
        EXPECT_EQ(text_of(missing), "No such file");
        auto exclusive = co_await client.open_write((dir / "f").string(), true);
        // SFTP version 3 has no status code for a name that already exists, so the server answers
        // with its general failure.
        EXPECT_THAT(text_of(exclusive), testing::StartsWith("Failure"));
        auto created = co_await client.open_write((dir / "new").string(), true);
        QV_CO_ASSERT(created);
        EXPECT_EQ(text_of(co_await client.close(*created)), "ok");
    });
    EXPECT_EQ(read_file(dir / "f"), "HEllo world");
    EXPECT_TRUE(fs::exists(dir / "new"));
    EXPECT_THAT(log(), HasSubstr("flags WRITE mode"));
    EXPECT_THAT(log(), HasSubstr("flags WRITE,CREATE,EXCL mode"));
    EXPECT_THAT(log(), testing::Not(HasSubstr("TRUNCATE")));
}

TEST_F(SftpServerTest, ReadsPipelinedInAnyOrderAndNoneAtEnd)
{
    std::string content;
    // The running numbers make the blocks differ, so a swapped or repeated block shows in the
    // comparison. The size passes 2 MiB by a little over 100 bytes, which leaves a short block at
    // the end.
    for (int i = 0; content.size() < 2 * 1024 * 1024 + 100; ++i)
        content += std::to_string(i) + ",";
    write_file(dir / "big", content);
    with_client([&](SftpClient& client) -> Task<void> {
        auto handle = co_await client.open_read((dir / "big").string());
        QV_CO_ASSERT(handle);
        constexpr std::uint32_t kBlock = 32768;
        // Rounds up: 64 full blocks are 2,097,152 bytes, and the hundred-odd bytes beyond them
        // need a 65th.
        const std::size_t blocks = (content.size() + kBlock - 1) / kBlock;
        std::vector<PendingReply> pending;
        for (std::size_t i = 0; i < blocks; ++i)
            pending.push_back(client.submit_read(*handle, i * kBlock, kBlock));
        std::vector<std::string> parts(blocks);
        // Replies are collected from block 64 down to 0, the reverse of the order they were asked
        // for, so they must be matched to their requests by id. Testing before decrementing keeps
        // the unsigned index from wrapping below zero.
        for (std::size_t i = blocks; i-- > 0;) {
            auto data = co_await client.finish_read(std::move(pending[i]), kBlock);
            QV_CO_ASSERT(data && *data, text_of(data));
            parts[i] = std::move(**data);
        }
        std::string joined;
        for (auto& part : parts)
            joined += part;
        EXPECT_TRUE(joined == content);
        auto end = co_await client.read(*handle, content.size() + 10, kBlock);
        EXPECT_TRUE(end && !*end);
        (void)co_await client.close(*handle); // the test is over either way
    });
}

TEST_F(SftpServerTest, RemoveOfMissingSucceedsRmdirOfMissingFails)
{
    with_client([&](SftpClient& client) -> Task<void> {
        EXPECT_EQ(text_of(co_await client.remove((dir / "gone").string())), "ok");
        EXPECT_EQ(text_of(co_await client.rmdir((dir / "gone").string())), "No such file");
        EXPECT_EQ(text_of(co_await client.mkdir((dir / "d").string())), "ok");
        EXPECT_EQ(text_of(co_await client.rmdir((dir / "d").string())), "ok");
    });
    EXPECT_FALSE(fs::exists(dir / "d"));
}

TEST_F(SftpServerTest, SymlinkTakesTargetFirstAndReadlinkReturnsIt)
{
    with_client([&](SftpClient& client) -> Task<void> {
        EXPECT_EQ(text_of(co_await client.symlink("../data", (dir / "tmp-link").string())), "ok");
        auto target = co_await client.readlink((dir / "tmp-link").string());
        EXPECT_EQ(target.value_or("?"), "../data");
    });
    EXPECT_EQ(fs::read_symlink(dir / "tmp-link"), "../data");
    // The log shows which argument the server took as the target. OpenSSH reads the target first,
    // the reverse of the protocol draft, and swapped arguments would show here.
    EXPECT_THAT(log(), HasSubstr("symlink old \"../data\" new \"" + (dir / "tmp-link").string() + "\""));
}

TEST_F(SftpServerTest, RenameSendsTheFormAsked)
{
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    with_client([&](SftpClient& client) -> Task<void> {
        // Plain RENAME does not replace an existing name on OpenSSH's server.
        auto plain = co_await client.rename((dir / "a").string(), (dir / "b").string(), false);
        EXPECT_THAT(text_of(plain), HasSubstr("Failure"));
        auto posix = co_await client.rename((dir / "a").string(), (dir / "b").string(), true);
        EXPECT_EQ(text_of(posix), "ok");
    });
    EXPECT_EQ(read_file(dir / "b"), "a");
    EXPECT_THAT(log(), HasSubstr("request 2: rename\r\n")); // 1 asked for the limits
    EXPECT_THAT(log(), HasSubstr("request 3: posix-rename\r\n"));
}

TEST_F(SftpServerTest, FsetstatCarriesModeBitsAndBothTimes)
{
    write_file(dir / "f", "x");
    with_client([&](SftpClient& client) -> Task<void> {
        auto handle = co_await client.open_write((dir / "f").string(), false);
        QV_CO_ASSERT(handle);
        // The mode carries the regular-file type and the setuid bit besides 0755. The log check
        // expects 0755 alone, so neither of the other two may reach the server.
        FileMetadata m{.kind = FileKind::File, .size = 1, .modified = 1700000000, .permissions = 0104755};
        EXPECT_EQ(text_of(co_await client.fsetstat(*handle, m)), "ok");
        EXPECT_EQ(text_of(co_await client.fsync(*handle)), "ok");
        (void)co_await client.close(*handle); // checked on disk below
        // Sent last, so 0600 is the mode found on disk, while the times set through the handle
        // must survive it.
        EXPECT_EQ(text_of(co_await client.setstat((dir / "f").string(), 0600)), "ok");
    });
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtime, 1700000000);
    // Only `modified` was given, and the access time takes the same value: the protocol sends the
    // two times together or not at all.
    EXPECT_EQ(st.st_atime, 1700000000);
    EXPECT_THAT(log(), HasSubstr("set \"" + (dir / "f").string() + "\" mode 0755"));
    EXPECT_THAT(log(), HasSubstr("fsync"));
}

TEST_F(SftpServerTest, ListsWithoutDotsAndResolvesLinkTargets)
{
    fs::create_directory(dir / "list");
    fs::create_directory(dir / "list" / "sub");
    // Three dots are an ordinary name; a filter on more than exactly "." and ".." would lose this
    // entry.
    write_file(dir / "list" / "...", "");
    write_file(dir / "list" / ".profile", "p");
    fs::create_directory_symlink(dir / "list" / "sub", dir / "list" / "to-sub");
    fs::create_symlink(dir / "list" / "missing", dir / "list" / "dangling");
    fs::create_symlink(dir / "list" / ".profile", dir / "list" / "to-profile");
    fs::create_directory(dir / "empty");
    with_client([&](SftpClient& client) -> Task<void> {
        auto empty = co_await client.read_dir((dir / "empty").string());
        QV_CO_ASSERT(empty, text_of(empty));
        EXPECT_TRUE(empty->empty());

        auto listing = co_await client.list_directory((dir / "list" / "." / "sub" / "..").string());
        QV_CO_ASSERT(listing, text_of(listing));
        EXPECT_EQ(listing->path, (dir / "list").string());
        std::map<std::string, ListingEntry> by_name;
        for (const auto& entry : listing->entries)
            by_name[entry.name] = entry;
        // Six names: "...", .profile, sub, to-sub, dangling and to-profile. The check comes first
        // since operator[] below would quietly add a default entry for an absent name.
        QV_CO_ASSERT(by_name.size() == 6u, by_name.size());
        EXPECT_EQ(by_name["sub"].kind, FileKind::Directory);
        EXPECT_EQ(by_name["sub"].link_target_kind, std::nullopt);
        EXPECT_EQ(by_name[".profile"].size, 1u);
        // The file belongs to the user running the test, so this holds for a run as root.
        EXPECT_EQ(by_name[".profile"].owner, "root");
        EXPECT_EQ(by_name["to-sub"].kind, FileKind::Symlink);
        EXPECT_EQ(by_name["to-sub"].link_target_kind, FileKind::Directory);
        EXPECT_EQ(by_name["dangling"].kind, FileKind::Symlink);
        EXPECT_EQ(by_name["dangling"].link_target_kind, std::nullopt);
        EXPECT_EQ(by_name["dangling"].link_target_size, std::nullopt);
        EXPECT_EQ(by_name["to-profile"].link_target_kind, FileKind::File);
        EXPECT_EQ(by_name["to-profile"].link_target_size, 1u) << "the target's size, beside the link's own";
        EXPECT_EQ(client.open_handles(), 0u);

        auto refused = co_await client.read_dir((dir / "nothing").string());
        EXPECT_EQ(text_of(refused), "No such file");
    });
}

} // namespace
} // namespace quorvex::sftp
