// Key files in the keys folder: rights, names, in-place replacement, a
// failed rename, removal rules, and reading a key file's public half.

#include "ssh/key_files.h"

#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

namespace quorvex::ssh {
namespace {

using testing::Eq;
using testing::Optional;
using namespace quorvex::testing_support;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class KeyFilesTest : public testing::Test {
protected:
    TempDir m_dir{"qv-keyfiles"};
    fs::path m_keys = m_dir / "data" / "keys";
};

TEST_F(KeyFilesTest, NewFilesArePrivateAndRandomlyNamed)
{
    auto first = write_private_key_file(m_keys, "key one\n");
    auto second = write_private_key_file(m_keys, "key two\n");
    ASSERT_THAT(first, Succeeded());
    ASSERT_THAT(second, Succeeded());
    EXPECT_NE(*first, *second);
    for (const auto& path : {fs::path(*first), fs::path(*second)}) {
        EXPECT_EQ(path.parent_path(), m_keys);
        EXPECT_EQ(path.filename().string().size(), 16u);
        EXPECT_FALSE(path.has_extension());
        EXPECT_EQ(mode_of(path), 0600u);
    }
    EXPECT_EQ(mode_of(m_keys), 0700u);
    EXPECT_EQ(read_file(*first), "key one\n");
}

TEST_F(KeyFilesTest, WithoutKeysFolderTheWriteFails)
{
    EXPECT_THAT(write_private_key_file(std::nullopt, "k"), FailsWith(ErrorKind::NotFound, Eq("没有可以保存私钥的目录")));
}

TEST_F(KeyFilesTest, ReplacesInPlaceOnlyInsideTheKeysFolder)
{
    auto saved = write_private_key_file(m_keys, "old\n");
    ASSERT_THAT(saved, Succeeded());
    KeyFileWriteOptions in_place;
    in_place.replace_path = *saved;
    EXPECT_THAT(write_private_key_file(m_keys, "new\n", in_place), HasValue(*saved));
    EXPECT_EQ(read_file(*saved), "new\n");
    EXPECT_EQ(mode_of(*saved), 0600u);

    const fs::path outside = m_dir / "elsewhere";
    write_file(outside, "outside\n");
    KeyFileWriteOptions foreign;
    foreign.replace_path = outside.string();
    auto made = write_private_key_file(m_keys, "copy\n", foreign);
    ASSERT_THAT(made, Succeeded());
    EXPECT_NE(*made, outside.string());
    EXPECT_EQ(read_file(outside), "outside\n");
}

TEST_F(KeyFilesTest, FailedRenameKeepsTheOldFileAndLeavesNoTemporary)
{
    auto saved = write_private_key_file(m_keys, "old key\n");
    ASSERT_THAT(saved, Succeeded());
    KeyFileWriteOptions failing;
    failing.replace_path = *saved;
    failing.rename_step = [](const fs::path& from, const fs::path&) {
        EXPECT_EQ(mode_of(from), 0600u);  // the temporary is private too
        EXPECT_EQ(from.filename().string().size(), 1u + 16u + 4u);
        return EIO;
    };
    EXPECT_FALSE(write_private_key_file(m_keys, "new key\n", failing).has_value());
    EXPECT_EQ(read_file(*saved), "old key\n");
    EXPECT_EQ(names_in(m_keys), std::vector<std::string>{fs::path(*saved).filename().string()});
}

TEST_F(KeyFilesTest, SavedFileIsComparedByComponents)
{
    EXPECT_TRUE(is_saved_key_file(m_keys, (m_keys / "ABC").string()));
    EXPECT_TRUE(is_saved_key_file(m_keys.string() + "/", m_keys.string() + "//ABC"));
    EXPECT_TRUE(is_saved_key_file(m_keys, m_keys.string() + "/./ABC"));
    EXPECT_FALSE(is_saved_key_file(m_keys, (m_keys / "sub" / "ABC").string()));
    EXPECT_FALSE(is_saved_key_file(m_keys, (m_dir / "ABC").string()));
    EXPECT_FALSE(is_saved_key_file(m_keys, m_keys.string()));
}

struct CleanupCase {
    const char* name;
    bool inside_keys;
    bool still_used;
    bool file_exists;
    bool want_passphrase_deleted;
    bool want_file_left;
};

const CleanupCase kCleanupCases[] = {
    {"unused_saved_file_removed", true, false, true, true, false},
    {"still_used_is_kept", true, true, true, false, true},
    {"already_gone_is_no_failure", true, false, false, true, false},
    // The file is never removed, but its passphrase entry must go: no
    // credential can ask for it any more.
    {"outside_file_kept_passphrase_deleted", false, false, true, true, true},
    {"outside_still_used_untouched", false, true, true, false, true},
};

class KeyFileCleanupTest : public KeyFilesTest, public testing::WithParamInterface<CleanupCase> {};

TEST_P(KeyFileCleanupTest, Cases)
{
    const CleanupCase& c = GetParam();
    fs::create_directories(m_keys);
    const fs::path file = c.inside_keys ? m_keys / "AbCdEfGhIjKlMnOp" : m_dir / "id_ed25519";
    if (c.file_exists)
        write_file(file, "key\n");
    const KeyFileCleanup cleanup = remove_unused_key_file(m_keys, file.string(), c.still_used);
    EXPECT_EQ(cleanup.delete_passphrase, c.want_passphrase_deleted);
    EXPECT_EQ(cleanup.error, std::nullopt);
    EXPECT_EQ(fs::exists(file), c.want_file_left && c.file_exists);
}

INSTANTIATE_TEST_SUITE_P(All, KeyFileCleanupTest, testing::ValuesIn(kCleanupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyFilesTest, FailedRemovalIsReported)
{
    fs::create_directories(m_keys / "AbCdEfGhIjKlMnOp" / "child");  // a non-empty folder cannot be removed
    const auto cleanup = remove_unused_key_file(m_keys, (m_keys / "AbCdEfGhIjKlMnOp").string(), false);
    EXPECT_TRUE(cleanup.delete_passphrase);
    ASSERT_TRUE(cleanup.error.has_value());
    EXPECT_TRUE(cleanup.error->starts_with("Quorvex 保存的私钥未能删除："));
}

class PublicHalfTest : public KeyFilesTest {
protected:
    fs::path keygen(const std::string& name, const std::vector<std::string>& extra)
    {
        const fs::path path = m_dir / name;
        std::vector<std::string> argv = {"ssh-keygen", "-q", "-C", "cm", "-f", path.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto made = run_process(argv);
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return path;
    }
    std::string pub_line(const fs::path& key)
    {
        std::string line = read_file(key.string() + ".pub");
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }
};

TEST_F(PublicHalfTest, EncryptedOpenSshKeyGivesItsPublicHalfWithoutPassphrase)
{
    const auto key = keygen("enc", {"-t", "ed25519", "-N", "secret-pass"});
    const std::string expected = pub_line(key);
    fs::remove(key.string() + ".pub");
    auto line = public_key_of_key_file(key);
    ASSERT_TRUE(line.has_value());
    // An encrypted key keeps its comment inside the encrypted part.
    EXPECT_EQ(*line + " cm", expected);
}

TEST_F(PublicHalfTest, EncryptedPemFallsBackToTheSibling)
{
    const auto key = keygen("pem", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "secret-pass"});
    EXPECT_THAT(public_key_of_key_file(key), Optional(pub_line(key)));
    write_file(key.string() + ".pub", "\n   \nnot a key\n" + pub_line(key) + "\n");
    EXPECT_EQ(public_key_of_key_file(key), std::nullopt);  // only the first non-blank line counts
    fs::remove(key.string() + ".pub");
    EXPECT_EQ(public_key_of_key_file(key), std::nullopt);
}

TEST_F(PublicHalfTest, OversizedOrNonUtf8FilesAreNotRead)
{
    const auto key = keygen("plain", {"-t", "ed25519", "-N", ""});
    const std::string expected = pub_line(key);
    const std::string text = read_file(key);
    write_file(key, text + std::string(kMaxKeyFileBytes + 1 - text.size(), '\n'));
    EXPECT_EQ(read_key_file_text(key), std::nullopt);
    EXPECT_THAT(public_key_of_key_file(key), Optional(expected));  // the sibling still answers
    write_file(key, text + "\xff");
    EXPECT_EQ(read_key_file_text(key), std::nullopt);

    fs::remove(key.string() + ".pub");
    EXPECT_EQ(public_key_of_key_file(key), std::nullopt);
    write_file(key, text + std::string(kMaxKeyFileBytes - text.size(), '\n'));
    EXPECT_TRUE(read_key_file_text(key).has_value());
    EXPECT_THAT(public_key_of_key_file(key), Optional(expected));  // 64 KiB exactly is still read
}

}  // namespace
}  // namespace quorvex::ssh
