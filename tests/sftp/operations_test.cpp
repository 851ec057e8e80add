// Remote file operations through the worker, against sshd with a logged
// sftp-server: what reaches the server, in which order, and what stays.

#include "sftp/operations.h"

#include "ssh_fixtures.h"
#include "support/temp_dir.h"
#include "worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Gives each test its own sshd, log and connected worker. A test prepares files directly on disk,
// hands an operation to run(), then checks both the files and the logged requests. A count from
// requests_so_far() taken before run() lets requests_since() return only what the operation sent.
class RemoteOperations : public testing::Test
{
protected:
    void SetUp() override
    {
        share_with_test_account(dir.path());
        ssh::testing::ensure_test_user();
        sshd = start_sshd(dir / "sshd", logged_sftp_server(dir.path(), log_path));
        harness = std::make_unique<WorkerHarness>(make_worker(*sshd, dir.path(), std::make_shared<TestTransfers>()));
        ASSERT_TRUE(harness->next<event::Connected>());
    }

    Result<void> run(RemoteOperation operation)
    {
        const std::uint64_t number = ++m_number;
        harness->send(command::Operation{std::move(operation), number});
        auto finished = harness->next<event::OperationFinished>();
        if (!finished)
            return fail(ErrorKind::TimedOut, "no answer");
        EXPECT_EQ(finished->number, number);
        return finished->result;
    }
    // Requests logged from here on.
    std::vector<std::string> requests_since(std::size_t from) const
    {
        auto all = logged_path_requests(read_file(log_path));
        // The argument counts requests, not bytes of the log: with 12 logged before and 15 now,
        // the last 3 are returned. Clamping it to the size gives an empty list instead of an
        // iterator past the end.
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                                        all.end());
    }
    std::size_t requests_so_far() const { return logged_path_requests(read_file(log_path)).size(); }

    // Members are destroyed in reverse order, so the worker goes first, then sshd, and the folder
    // that holds the log last. log_path is built from dir and has to stay below it.
    TempDir dir{"qv-sftp-operations"};
    fs::path log_path = dir / "sftp.log";
    std::unique_ptr<testing_support::SshdFixture> sshd;
    std::unique_ptr<WorkerHarness> harness;
    std::uint64_t m_number = 0;
};

// The requests the delete walk must send for `path`, in the order of the
// local directory reads (the same readdir order sftp-server sees).
void expected_delete(const fs::path& path, std::vector<std::string>& out)
{
    out.push_back("lstat " + path.string());
    // symlink_status looks at the link itself, so a link to a directory is expected to get a plain
    // remove and no opendir.
    if (!fs::is_directory(fs::symlink_status(path))) {
        out.push_back("remove " + path.string());
        return;
    }
    out.push_back("opendir " + path.string());
    std::vector<fs::path> children;
    for (const auto& entry : fs::directory_iterator(path))
        children.push_back(entry.path());
    // Children are expected last read first, like entries taken off a stack: if the folder reads
    // b, x, to-outside, the walk does to-outside, then x, then all of b. The rmdir comes after
    // them because only an empty directory can be removed.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        expected_delete(*it, out);
    out.push_back("rmdir " + path.string());
}

TEST_F(RemoteOperations, DeleteRemovesATreeDepthFirstAndNeverFollowsALink)
{
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    write_file(outside / "keep.txt", "keep");
    const fs::path tree = dir / "a";
    fs::create_directories(tree / "b");
    write_file(tree / "x", "x");
    write_file(tree / "b" / "y", "y");
    fs::create_directory_symlink(outside, tree / "to-outside");
    give_to_test_account(tree);
    std::vector<std::string> expected;
    // Has to run before the delete, as it walks the tree on disk, and after the tree is complete,
    // since new entries could alter the read order.
    expected_delete(tree, expected);

    const std::size_t before = requests_so_far();
    EXPECT_TRUE(run(operation::Delete{{tree.string()}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
    EXPECT_EQ(requests_since(before), expected);

    // A path that is already gone: one LSTAT and success.
    const std::size_t again = requests_so_far();
    EXPECT_TRUE(run(operation::Delete{{tree.string()}}));
    EXPECT_THAT(requests_since(again), testing::ElementsAre("lstat " + tree.string()));
}

TEST_F(RemoteOperations, RecursivePermissionChangeSkipsLinks)
{
    const fs::path outside = dir / "outside.txt";
    write_file(outside, "o");
    fs::permissions(outside, fs::perms(0644));
    const fs::path tree = dir / "c";
    fs::create_directories(tree / "d");
    write_file(tree / "f", "f");
    write_file(tree / "d" / "g", "g");
    fs::create_symlink(outside, tree / "l");
    fs::permissions(tree, fs::perms(0755));
    fs::permissions(tree / "d", fs::perms(0755));
    fs::permissions(tree / "f", fs::perms(0664));
    fs::permissions(tree / "d" / "g", fs::perms(0600));
    give_to_test_account(tree);

    const std::size_t before = requests_so_far();
    // Group and others lose write; directories keep x wherever they keep r.
    EXPECT_TRUE(run(operation::ChangePermissions{{tree.string()}, 0, 0022, true, true}));
    EXPECT_EQ(mode_of(tree), 0755u) << "unchanged: no request";
    // 0664 without the 0022 bits is 0644. This is the only item in the tree whose mode changes:
    // 0755 and 0600 have no group or other write bit to lose.
    EXPECT_EQ(mode_of(tree / "f"), 0644u);
    EXPECT_EQ(mode_of(tree / "d"), 0755u);
    EXPECT_EQ(mode_of(tree / "d" / "g"), 0600u);
    EXPECT_EQ(mode_of(outside), 0644u);
    const auto requests = requests_since(before);
    EXPECT_THAT(requests, testing::Contains("setstat " + (tree / "f").string()));
    EXPECT_THAT(requests, Not(testing::Contains("setstat " + tree.string())));
    EXPECT_THAT(requests, Not(testing::Contains("setstat " + (tree / "l").string())));
    EXPECT_THAT(requests, Not(testing::Contains("opendir " + (tree / "l").string())));
    // Children in ascending byte order, each directory before its contents.
    std::vector<std::string> lstats;
    for (const auto& r : requests)
        if (r.starts_with("lstat "))
            lstats.push_back(r.substr(6));
    // The link gets an lstat of its own but is neither changed nor opened. d/g comes before f
    // because the walk finishes d before going on to its next sibling.
    EXPECT_THAT(lstats, testing::ElementsAre(tree.string(), (tree / "d").string(), (tree / "d" / "g").string(),
                                             (tree / "f").string(), (tree / "l").string()));
}

TEST_F(RemoteOperations, NamesThatExistAreRefusedBeforeAnythingChanges)
{
    const fs::path folder = dir / "names";
    fs::create_directories(folder);
    write_file(folder / "x", "x");
    write_file(folder / "y", "y");
    write_file(folder / "new", "n");
    give_to_test_account(folder);

    const std::size_t before = requests_so_far();
    auto renamed = run(operation::Rename{(folder / "x").string(), (folder / "y").string()});
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message, "已有名为「y」的项目");
    EXPECT_THAT(requests_since(before), Not(testing::Contains(testing::StartsWith("rename "))));
    EXPECT_EQ(read_file(folder / "y"), "y");

    auto made = run(operation::CreateDirectory{(folder / "new").string()});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "已有名为「new」的项目");
    auto file = run(operation::CreateFile{(folder / "new").string()});
    ASSERT_FALSE(file);
    // Creating a file over an existing name fails with different wording: the error starts with
    // Failure, the text sftp-server sends with its general failure status, instead of naming the
    // item.
    EXPECT_THAT(file.error().message, testing::StartsWith("Failure"));

    EXPECT_TRUE(run(operation::Rename{(folder / "x").string(), (folder / "z").string()}));
    EXPECT_TRUE(run(operation::CreateDirectory{(folder / "sub").string()}));
    EXPECT_TRUE(run(operation::CreateFile{(folder / "empty").string()}));
    EXPECT_EQ(read_file(folder / "z"), "x");
    EXPECT_TRUE(fs::is_directory(folder / "sub"));
    EXPECT_EQ(fs::file_size(folder / "empty"), 0u);
}

// One call of changed_mode and its result. Modes are octal and carry the file type: 0100000 marks
// a regular file, 040000 a directory. The expected values keep the old bits outside mask and take
// those inside it from bits: 0100664 with bits 0 and mask 0022 gives 0100644.
struct ModeCase {
    const char* name;
    std::uint32_t old_mode;
    std::uint32_t bits;
    std::uint32_t mask;
    bool directory;
    // For a directory, adds execute wherever read ends up set: 0640 becomes 0750, with nothing for
    // others, who have no read. For a file it changes nothing.
    bool directory_execute;
    std::uint32_t want;
};

const ModeCase kModeCases[] = {
    {"drop_group_other_write", 0100664, 0, 0022, false, false, 0100644},
    {"no_change", 0100644, 0, 0022, false, false, 0100644},
    {"set_exactly", 0100600, 0750, 0777, false, false, 0100750},
    {"directory_execute_follows_read", 040000, 0640, 0777, true, true, 040750},
    {"file_never_gets_execute", 0100000, 0640, 0777, false, true, 0100640},
    {"directory_without_flag", 040000, 0640, 0777, true, false, 040640},
    {"setuid_kept_outside_mask", 0104755, 0, 0022, false, false, 0104755},
};

class ChangedMode : public testing::TestWithParam<ModeCase> {};

TEST_P(ChangedMode, Cases)
{
    const ModeCase& c = GetParam();
    EXPECT_EQ(operations::changed_mode(c.old_mode, c.bits, c.mask, c.directory, c.directory_execute), c.want);
}

// gtest appends the returned name to the test's, as in All/ChangedMode.Cases/no_change, so each
// name must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, ChangedMode, testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvex::sftp
