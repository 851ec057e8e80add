// quorvex-cli upload and download as a script runs them: the real binary,
// the real pipe server and the application's SFTP worker factory (the real
// job runner and resume folders) against OpenSSH sshd on loopback, with the
// copies compared by sha256sum on both sides.

#include "cli/backend_exec.h"
#include "cli/server.h"
#include "console_runner.h"
#include "main/data_dir.h"
#include "main/sftp_workers.h"
#include "ssh/ssh_fixtures.h"
#include "support/process.h"
#include "support/result_matchers.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

namespace quorvex::console {
namespace {

using testing::CliRun;
using testing_support::SshdFixture;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kHost = "ShHost0000000001";

void write_random(const fs::path& path, std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string sha256_of(const fs::path& path)
{
    const auto run = testing_support::run_process({"sha256sum", path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out.substr(0, 64);
}

// Every file below `root`, relative, with its digest.
std::map<std::string, std::string> digests_below(const fs::path& root)
{
    std::map<std::string, std::string> digests;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            digests[fs::relative(entry.path(), root).string()] = sha256_of(entry.path());
    return digests;
}

bool holds_no_file(const fs::path& folder)
{
    return !fs::exists(folder) || fs::is_empty(folder);
}

class ConsoleTransfer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ssh::testing::ensure_test_user();
        s_dir = new TempDir;
        fs::permissions(s_dir->path(), fs::perms(0755)); // sshd reads keys as that user
        s_sshd = ssh::testing::start_sshd(s_dir->path() / "sshd").release();
    }
    static void TearDownTestSuite()
    {
        delete s_sshd;
        s_sshd = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        fs::create_directories(m_data);
        auto environment = ssh::testing::trusting_environment(*s_sshd, m_data);
        auto backend =
            std::make_shared<cli::SshCliBackend>(environment, app::make_sftp_workers(environment, m_data), m_data);
        auto server = cli::start_cli_server(app::pipe_name(m_data), std::move(backend));
        ASSERT_THAT(server, Succeeded());
        m_server.emplace(std::move(*server));
        m_server->state()->enabled = true;
        const host::ConnectionProfile trusted =
            ssh::testing::scratch_account_profile(*s_sshd, host::LoginMethod::Key);
        m_server->state()->replace_hosts({cli::CliHostEntry{
            cli::protocol::HostInfo{kHost, "sh", std::nullopt, trusted.user, trusted.address, trusted.port, std::nullopt},
            nullptr, std::make_shared<const host::ConnectionProfile>(trusted)}});
        // The scratch account writes here.
        fs::create_directories(m_remote);
        fs::permissions(m_files.path(), fs::perms::all);
        fs::permissions(m_remote, fs::perms::all);
    }

    CliRun cli(std::vector<std::string> args)
    {
        return testing::run_cli(args, {.env = {"QUORVEX_DATA_DIR=" + m_data.string()},
                                       .timeout = std::chrono::seconds(120)});
    }

    void expect_no_leftovers()
    {
        EXPECT_TRUE(holds_no_file(m_data / app::kUploadResumeDirName));
        EXPECT_TRUE(holds_no_file(m_data / app::kDownloadResumeDirName));
        for (const auto& entry : fs::recursive_directory_iterator(m_files.path()))
            EXPECT_EQ(entry.path().string().find(".filepart"), std::string::npos) << entry.path();
    }

    static inline TempDir* s_dir = nullptr;
    static inline SshdFixture* s_sshd = nullptr;
    TempDir m_files;
    fs::path m_remote = m_files / "remote";
    // Inside a home folder, as it is for a user, so that a transfer of that
    // home meets it on the way.
    fs::path m_data = m_files / "home" / ".local" / "share" / "quorvex";
    std::optional<cli::CliServer> m_server;
};

TEST_F(ConsoleTransfer, AFileGoesUpAndComesBackWhole)
{
    const fs::path local = m_files / "a.bin";
    write_random(local, 5 * 1024 * 1024 + 7, 1);

    // Into an existing folder under its own name, then back to a new name.
    CliRun up = cli({"upload", kHost, local.string(), m_remote.string()});
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(sha256_of(m_remote / "a.bin"), sha256_of(local));

    const fs::path back = m_files / "back.bin";
    CliRun down = cli({"download", kHost, (m_remote / "a.bin").string(), back.string()});
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(sha256_of(back), sha256_of(local));

    // A second upload to the file's own path replaces it.
    write_random(local, 300 * 1024, 2);
    CliRun again = cli({"upload", kHost, local.string(), (m_remote / "a.bin").string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(sha256_of(m_remote / "a.bin"), sha256_of(local));
    expect_no_leftovers();
}

TEST_F(ConsoleTransfer, AFolderTreeGoesUpAndComesBackWhole)
{
    const fs::path tree = m_files / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    write_random(tree / "one.bin", 70 * 1024, 3);
    write_random(tree / "sub" / "two.bin", 1024 * 1024 + 1, 4);
    write_random(tree / "sub" / "deeper" / "three.bin", 1, 5);
    write_random(tree / "sub" / "empty.bin", 0, 6);

    CliRun up = cli({"upload", kHost, tree.string(), m_remote.string()});
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(digests_below(m_remote / "tree"), digests_below(tree));

    const fs::path back = m_files / "back";
    CliRun down = cli({"download", kHost, (m_remote / "tree").string(), back.string()});
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(digests_below(back), digests_below(tree));
    expect_no_leftovers();
}

// A selected link downloads what it leads to under its own name, as `sftp
// get` does; one that leads nowhere fails, says why, and exits non-zero.
TEST_F(ConsoleTransfer, ASelectedLinkBringsWhatItLeadsToAndADanglingOneFailsSayingWhy)
{
    write_random(m_remote / "a.bin", 200 * 1024, 7);
    fs::create_directories(m_remote / "folder");
    fs::permissions(m_remote / "folder", fs::perms::all);
    write_random(m_remote / "folder" / "b.bin", 1024, 8);
    fs::create_symlink("a.bin", m_remote / "to-a");
    fs::create_directory_symlink("folder", m_remote / "to-folder");
    fs::create_symlink("nowhere", m_remote / "dangling");

    const fs::path file = m_files / "file.bin";
    CliRun linked_file = cli({"download", kHost, (m_remote / "to-a").string(), file.string()});
    ASSERT_EQ(linked_file.status, 0) << linked_file.err;
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
    EXPECT_EQ(sha256_of(file), sha256_of(m_remote / "a.bin"));

    const fs::path folder = m_files / "copied";
    CliRun linked_folder = cli({"download", kHost, (m_remote / "to-folder").string(), folder.string()});
    ASSERT_EQ(linked_folder.status, 0) << linked_folder.err;
    EXPECT_EQ(digests_below(folder), digests_below(m_remote / "folder"));

    CliRun dangling = cli({"download", kHost, (m_remote / "dangling").string(), (m_files / "d").string()});
    EXPECT_NE(dangling.status, 0);
    EXPECT_NE((dangling.out + dangling.err).find("符号链接指向的项目不存在：nowhere"), std::string::npos)
        << dangling.out << dangling.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_files / "d")));
    expect_no_leftovers();
}

// A file of the user's named like the temporary is left as it is, both
// ways, and the transfer still completes.
TEST_F(ConsoleTransfer, TheUsersOwnFilepartSurvivesByteForByteBothWays)
{
    const fs::path local = m_files / "a.bin";
    write_random(local, 5 * 1024 * 1024 + 3, 9);
    write_random(m_remote / "a.bin.filepart", 64 * 1024, 10);
    const std::string remote_before = sha256_of(m_remote / "a.bin.filepart");
    CliRun up = cli({"upload", kHost, local.string(), m_remote.string()});
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(sha256_of(m_remote / "a.bin"), sha256_of(local));
    EXPECT_EQ(sha256_of(m_remote / "a.bin.filepart"), remote_before);

    const fs::path in = m_files / "in";
    fs::create_directories(in);
    write_random(in / "a.bin.filepart", 1024 * 1024, 11);
    const std::string local_before = sha256_of(in / "a.bin.filepart");
    CliRun down = cli({"download", kHost, (m_remote / "a.bin").string(), in.string()});
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(sha256_of(in / "a.bin"), sha256_of(local));
    EXPECT_EQ(sha256_of(in / "a.bin.filepart"), local_before);

    fs::remove(m_remote / "a.bin.filepart");
    fs::remove(in / "a.bin.filepart");
    expect_no_leftovers(); // and no temporary of the transfers' own
}

TEST_F(ConsoleTransfer, NoItemOfTheDataDirectoryInATreeIsSentOrOverwritten)
{
    const fs::path home = m_files / "home";
    write_random(home / "notes.txt", 1000, 7);
    write_random(home / ".local" / "share" / "other.bin", 70 * 1024, 8);
    fs::create_directories(m_data / "keys");
    testing_support::write_file(m_data / "keys" / "id", "secret");
    const std::string refusal = "不能通过外部 CLI 传输 Quorvex 数据目录中的文件";

    // The home goes up without the data directory; the rest of it arrives.
    CliRun up = cli({"upload", kHost, home.string(), m_remote.string()});
    EXPECT_EQ(up.status, 1) << up.err;
    EXPECT_NE((up.out + up.err).find(refusal), std::string::npos) << up.out << up.err;
    EXPECT_EQ(sha256_of(m_remote / "home" / "notes.txt"), sha256_of(home / "notes.txt"));
    EXPECT_EQ(sha256_of(m_remote / "home" / ".local" / "share" / "other.bin"),
              sha256_of(home / ".local" / "share" / "other.bin"));
    EXPECT_FALSE(fs::exists(m_remote / "home" / ".local" / "share" / "quorvex"));

    // A remote tree of the same shape offers a trust file, a key and a new
    // file for the data directory: none of them lands, the rest does.
    const fs::path offer = m_files / "offer" / "home";
    const fs::path offered_data = offer / ".local" / "share" / "quorvex";
    fs::create_directories(offered_data / "keys");
    write_random(offer / "notes.txt", 1500, 9);
    testing_support::write_file(offered_data / "known_hosts", "* ssh-ed25519 AAAA\n");
    testing_support::write_file(offered_data / "keys" / "id", "planted");
    testing_support::write_file(offered_data / "fresh.txt", "new");
    const auto before = digests_below(m_data);
    CliRun down = cli({"download", kHost, offer.string(), m_files.path().string()});
    EXPECT_EQ(down.status, 1) << down.err;
    EXPECT_NE((down.out + down.err).find(refusal), std::string::npos) << down.out << down.err;
    EXPECT_EQ(sha256_of(home / "notes.txt"), sha256_of(offer / "notes.txt"));
    EXPECT_EQ(digests_below(m_data), before);
    EXPECT_FALSE(fs::exists(m_data / "fresh.txt"));
    expect_no_leftovers();
}

} // namespace
} // namespace quorvex::console
