// A fresh data directory holds the saved hosts, addresses and user names:
// the directory is created 0700 and the settings file and the host database
// with its -wal and -shm files 0600, whatever the umask lets through. An
// existing directory keeps its mode.

#include "host/database.h"
#include "main/data_dir.h"
#include "settings/store.h"

#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvex::app {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

mode_t mode_of(const std::filesystem::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The usual umask, so that only the program's own modes keep others out.
class OpenUmask
{
public:
    OpenUmask() : m_old(::umask(022)) {}
    ~OpenUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST(FileModes, FreshDataDirectoryIsTheUsersAlone)
{
    TempDir root("modes");
    ScopedEnv data("QUORVEX_DATA_DIR", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", (root / "share").string());
    OpenUmask umask;

    auto database = database_path();
    ASSERT_THAT(database, Succeeded());
    const std::filesystem::path dir = database->parent_path();
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(root / "share"), 0755u) << "parents keep the usual mode";

    auto db = host::open_database(*database);
    ASSERT_THAT(db, Succeeded());
    host::GroupRecord group{1, "Prod", std::nullopt, 0, true};
    ASSERT_THAT(host::insert_group_row(*db, group), Succeeded());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(mode_of(database->string() + suffix), 0600u);
    }

    auto settings = settings_path();
    ASSERT_THAT(settings, Succeeded());
    ASSERT_THAT(settings::SettingsStore::save(*settings, settings::AppSettings{}), Succeeded());
    EXPECT_EQ(mode_of(*settings), 0600u);
}

TEST(FileModes, ExistingDirectoryKeepsItsMode)
{
    for (const mode_t mode : {0700u, 0750u, 0755u}) {
        SCOPED_TRACE(mode);
        TempDir root("modes");
        const auto dir = root / "data";
        std::filesystem::create_directory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        ScopedEnv data("QUORVEX_DATA_DIR", dir.string());
        ASSERT_THAT(settings_path(), Succeeded());
        EXPECT_EQ(mode_of(dir), mode);
    }
}

} // namespace
} // namespace quorvex::app
