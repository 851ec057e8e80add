// Uploads to rclone serve sftp with its defaults, which takes a file's
// writes only in order (one at the end of the one before): through the
// real worker and job runner (the headless transfer driver), with the
// extra sessions of a large file on loopback too. rclone serves both on
// its own SSH side, which names it, and behind OpenSSH's sshd, which says
// nothing of it; a large upload arrives whole either way, and so does one
// that was interrupted and run again.

#include "killed_transfer_fixture.h"

#include "sftp_test_support.h"
#include "ssh_fixtures.h"
#include "support/process.h"
#include "support/rclone_fixture.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing_support::BackgroundProcess;
using testing_support::RcloneFixture;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

enum class Front { Rclone, Sshd };

struct ServerCase {
    const char* name;
    Front front;
};

// A server that writes into `root()`, reached by the driver.
class InOrderServer : public testing::TestWithParam<ServerCase>
{
protected:
    void SetUp() override
    {
        ssh::testing::ensure_test_user();
        share_with_test_account(dir.path());
        if (GetParam().front == Front::Rclone) {
            auto started = RcloneFixture::start(dir / "rclone");
            ASSERT_TRUE(started) << started.error();
            m_rclone = std::move(*started);
            write_file(known_hosts(), m_rclone->known_hosts_line());
        } else {
            fs::create_directories(root());
            share_with_test_account(root());
            fs::create_directories(dir / "state");
            share_with_test_account(dir / "state");
            m_sshd = start_sshd(dir / "sshd", RcloneFixture::subsystem_command(root(), dir / "state"));
            ASSERT_TRUE(m_sshd);
            (void)trusting(*m_sshd, dir.path()); // writes the known_hosts file
        }
        ::setenv("QUORVEX_DRIVER_LANES", "1", 1); // a large file spreads over more sessions on loopback too
    }
    void TearDown() override { ::unsetenv("QUORVEX_DRIVER_LANES"); }

    fs::path root() const { return m_rclone ? m_rclone->root() : dir / "served"; }
    fs::path known_hosts() const { return dir / "known_hosts"; }

    // The driver uploading `source` to `name` at the top of the served folder.
    BackgroundProcess upload(const fs::path& source, const std::string& name)
    {
        const bool own = m_rclone != nullptr;
        std::vector<std::string> argv{QUORVEX_TRANSFER_DRIVER,
                                      "up",
                                      std::to_string(own ? m_rclone->port() : m_sshd->port()),
                                      own ? "anyone" : ssh::testing::kTestUser,
                                      (own ? m_rclone->client_key() : m_sshd->client_key()).string(),
                                      known_hosts().string(),
                                      (dir / "journals").string(),
                                      source.string(),
                                      "/" + name};
        return BackgroundProcess(argv);
    }

    std::string served_log() const { return m_rclone ? m_rclone->log() : std::string(); }

    testing_support::TempDir dir{"qv-sftp-in-order"};
    std::unique_ptr<RcloneFixture> m_rclone;
    std::unique_ptr<testing_support::SshdFixture> m_sshd;
};

const ServerCase kServers[] = {
    {"rclone_named_by_its_ssh_version", Front::Rclone},
    {"rclone_behind_openssh", Front::Sshd},
};

INSTANTIATE_TEST_SUITE_P(Servers, InOrderServer, testing::ValuesIn(kServers),
                         [](const testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

TEST_P(InOrderServer, ALargeUploadArrivesWholeOnOneLane)
{
    const fs::path source = dir / "large";
    write_file(source, random_bytes(24u << 20, 7));
    BackgroundProcess run = upload(source, "large");
    ASSERT_EQ(run.read_line(30s), "connected");
    ASSERT_EQ(run.wait(120s), 0) << served_log();
    EXPECT_TRUE(read_file(root() / "large") == read_file(source)) << "the target holds the source";
    EXPECT_EQ(leftovers_in(root()), std::vector<std::string>{});
    EXPECT_TRUE(holds_no_file(dir / "journals" / "upload-resume"));
}

// Killed while its data goes out, the upload leaves a temporary and a
// record; run again, it continues the temporary (answering "continue"),
// which the server cannot continue at that offset: it starts the file
// again on one lane and publishes it whole.
TEST_P(InOrderServer, AnInterruptedUploadRunAgainArrivesWhole)
{
    const fs::path source = dir / "large";
    constexpr std::uint64_t kSize = 64u << 20;
    write_file(source, random_bytes(kSize, 8));
    const fs::path temporary = root() / "large.filepart";
    {
        BackgroundProcess first = upload(source, "large");
        ASSERT_EQ(first.read_line(30s), "connected");
        ASSERT_TRUE(wait_for([&] { return size_or_zero(temporary) >= (4u << 20); }, 60s)) << served_log();
        first.kill();
    }
    ASSERT_FALSE(fs::exists(root() / "large")) << "killed too late to show the resume";
    EXPECT_FALSE(holds_no_file(dir / "journals" / "upload-resume")) << "no record to resume from";
    BackgroundProcess again = upload(source, "large");
    ASSERT_EQ(again.read_line(30s), "connected");
    ASSERT_EQ(again.wait(120s), 0) << served_log();
    EXPECT_TRUE(read_file(root() / "large") == read_file(source)) << "the target holds the source";
    EXPECT_EQ(leftovers_in(root()), std::vector<std::string>{});
    EXPECT_TRUE(holds_no_file(dir / "journals" / "upload-resume"));
}

} // namespace
} // namespace quorvex::sftp
