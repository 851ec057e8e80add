// The host trust file and the saved key files on Windows: lines appended
// in a folder whose name is not ASCII are found again, a file that does not
// end its last line gets a line break first, and a saved key's path text
// (UTF-8) names its file again.

#include "ssh/key_files.h"
#include "ssh/trust_file.h"

#include "core/path_text.h"
#include "core/random.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorvex::ssh {
namespace {

// Public halves of two ed25519 keys made by ssh-keygen (no ssh-keygen under wine).
constexpr const char* kKeyA = "AAAAC3NzaC1lZDI1NTE5AAAAIFoYn48VqyOvUCQ5YHYoNZf/oXjgrQGc3yvApzEckndB";
constexpr const char* kKeyB = "AAAAC3NzaC1lZDI1NTE5AAAAIMhaUEbMugK45EyB24TRzEAlt+e+F1/V2/VTAnDc7qHs";

HostKey host_key(const char* base64)
{
    HostKey key;
    EXPECT_TRUE(decode_public_key(base64, key));
    return key;
}

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class WindowsTrustFile : public ::testing::Test
{
protected:
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    const std::filesystem::path m_dir =
        std::filesystem::temp_directory_path() / *path_from_utf8("quorvex-信任-" + random_alphanumeric_id());
    const std::filesystem::path m_file = m_dir / "数据" / "known_hosts";
};

TEST_F(WindowsTrustFile, MissingFileTrustsNothing)
{
    auto stored = read_trust_file("h", 22, m_file);
    ASSERT_TRUE(stored.has_value()) << stored.error().chain_text();
    EXPECT_TRUE(stored->keys.empty());
}

TEST_F(WindowsTrustFile, AppendedKeysAreFoundForTheirOwnHostOnly)
{
    ASSERT_TRUE(append_trust_line("h", 22, host_key(kKeyA), m_file).has_value());
    ASSERT_TRUE(append_trust_line("h2", 2222, host_key(kKeyB), m_file).has_value());
    auto first = read_trust_file("h", 22, m_file);
    ASSERT_TRUE(first.has_value()) << first.error().chain_text();
    EXPECT_EQ(first->keys, std::vector<HostKey>{host_key(kKeyA)});
    auto second = read_trust_file("h2", 2222, m_file);
    ASSERT_TRUE(second.has_value()) << second.error().chain_text();
    EXPECT_EQ(second->keys, std::vector<HostKey>{host_key(kKeyB)});
    // Binary lines: no CR from a text-mode write. A new file starts with an
    // empty line, as on Linux.
    EXPECT_EQ(read_bytes(m_file), "\n" + trust_host_pattern("h", 22) + " ssh-ed25519 " + kKeyA + "\n" +
                                      trust_host_pattern("h2", 2222) + " ssh-ed25519 " + kKeyB + "\n");
}

TEST_F(WindowsTrustFile, UnfinishedLastLineIsEndedBeforeTheNewOne)
{
    std::filesystem::create_directories(m_file.parent_path());
    {
        std::ofstream out(m_file, std::ios::binary);
        out << "# copied by hand";
    }
    ASSERT_TRUE(append_trust_line("h", 22, host_key(kKeyA), m_file).has_value());
    EXPECT_EQ(read_bytes(m_file), "# copied by hand\n" + trust_host_pattern("h", 22) + " ssh-ed25519 " + kKeyA + "\n");
}

TEST_F(WindowsTrustFile, SavedKeyPathTextNamesTheFileInAChineseFolder)
{
    const std::filesystem::path keys = m_dir / "密钥";
    auto saved = write_private_key_file(keys, "not really a key\n");
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(path_from_utf8(*saved)->parent_path(), keys);
    EXPECT_TRUE(is_saved_key_file(keys, *saved));
    auto text = read_key_file_text(*path_from_utf8(*saved));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->reveal(), "not really a key\n");
    const KeyFileCleanup cleanup = remove_unused_key_file(keys, *saved, false);
    EXPECT_FALSE(cleanup.error.has_value()) << *cleanup.error;
    EXPECT_FALSE(std::filesystem::exists(*path_from_utf8(*saved)));
}

} // namespace
} // namespace quorvex::ssh
