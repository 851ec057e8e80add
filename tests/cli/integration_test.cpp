// Installing the console command and the agent skill files in a temporary
// HOME: the status each state of the files gives, what install and removal
// change and what they leave alone, and what a login shell and the systemd
// environment generator make of the result.

#include "cli/cli_integration.h"
#include "cli/integration.h"
#include "core/thread_name.h"
#include "support/process.h"
#include "support/qt_wait.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The running-copy test walks the array to hand its
// child the current environment.
extern char** environ;

namespace quorvex::cli::integration {
namespace {

using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::write_file;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// Holds no folder of the temporary home, so a test that searches only this path starts from a
// command folder that is not on the PATH.
constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin";

// A temporary home with a shipped "program" beside a fake executable.
class Installation : public ::testing::Test
{
protected:
    // Puts the shipped program under app and the command under home, so the two paths start out as
    // different files. Only home itself is created: .local/bin and .config are left for install to
    // make.
    void SetUp() override
    {
        fs::create_directories(m_root / "home");
        fs::create_directories(m_root / "app");
        // The marker line is what makes a script count as a Quorvex console command. The foreign
        // script in AFileThatIsNotOursIsNeverReplacedOrRemoved lacks it and is refused.
        write_source("#!/bin/sh\n# " + console_marker() + "\necho one\n");
        m_paths.home = m_root / "home";
        m_paths.command_path = m_paths.home / ".local" / "bin" / "quorvex-cli";
        m_paths.source_path = m_root / "app" / "quorvex-cli";
        // The PATH is handed over as data, so a test changes it by assigning this field and the
        // environment of the test process stays as it is.
        m_paths.path_store.search_path = kSystemPath;
        m_paths.path_store.environment_file = m_paths.home / ".config" / "environment.d" / "60-quorvex-cli.conf";
    }

    // Sets the mode again on each call, because tests delete the source and write it anew, and the
    // installed copy is expected to have mode 0755.
    void write_source(const std::string& text)
    {
        write_file(m_root / "app" / "quorvex-cli", text);
        ::chmod((m_root / "app" / "quorvex-cli").c_str(), 0755);
    }
    // Gives the source another last-write time, as a new build does.
    void touch_source(int seconds_later)
    {
        struct stat st {};
        ASSERT_EQ(::stat(m_paths.source_path.c_str(), &st), 0);
        // UTIME_OMIT leaves the access time alone. The new modification time counts from the
        // present one and drops the nanoseconds: with 10 seconds, a file stamped 100.7 becomes
        // 110.0.
        const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + seconds_later, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, m_paths.source_path.c_str(), times, 0), 0);
    }
    CliCommandState state() const { return cli_command_status(m_paths).state; }
    fs::path bin() const { return m_paths.command_path.parent_path(); }
    // Callers compare the whole set, so a temporary file left behind by an install fails the test
    // as surely as a missing name. The iterator throws if the folder does not exist.
    std::set<std::string> names_in(const fs::path& folder) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    TempDir m_root;
    IntegrationPaths m_paths;
};

// Walks one pair of files through the states, each step building on the files the previous one
// left: NotInstalled, Missing, Installed, Outdated, Installed again and at last NotOnPath.
TEST_F(Installation, StatusFollowsTheFilesAndThePath)
{
    EXPECT_EQ(state(), CliCommandState::NotInstalled);
    // With nothing at the command path, the shipped program decides the state: present means
    // NotInstalled, absent means Missing, since there is then nothing to copy.
    fs::remove(m_paths.source_path);
    EXPECT_EQ(state(), CliCommandState::Missing);
    write_source("#!/bin/sh\n# " + console_marker() + "\n");

    // The entry ends in a slash while bin() does not, so the folder must be recognised in spite of
    // the different spelling.
    m_paths.path_store.search_path = std::string(kSystemPath) + ":" + bin().string() + "/";
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    // The second member is the target of a link at the command path, empty here. The third is true
    // when the command is found only from the next login on.
    EXPECT_EQ(cli_command_status(m_paths), (CliCommandStatus{CliCommandState::Installed, {}, false}));
    EXPECT_FALSE(fs::exists(m_paths.path_store.environment_file)) << "already on the PATH: no file of ours";

    struct stat st {};
    ASSERT_EQ(::stat(m_paths.command_path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions alone
    // to compare.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(read_file(m_paths.command_path), read_file(m_paths.source_path));

    // The bytes of the two files are still equal, so a different last-write time is enough to make
    // the copy outdated.
    touch_source(10);
    EXPECT_EQ(state(), CliCommandState::Outdated);
    fs::remove(m_paths.source_path);
    EXPECT_EQ(state(), CliCommandState::Installed) << "without the shipped program the copy is never outdated";

    // The files stay as they were and only the PATH loses the folder. No environment file was
    // written at install, because the folder was on the PATH then, so nothing promises the command
    // for the next login either.
    m_paths.path_store.search_path = kSystemPath;
    EXPECT_EQ(state(), CliCommandState::NotOnPath);
}

TEST_F(Installation, AShippedProgramThatThePathFindsNeedsNoCopy)
{
    const fs::path app = m_paths.source_path.parent_path();
    // The relative entry in front must not end the search, and the slash after the folder must not
    // show up in the reported path, which is compared with the plain source path.
    m_paths.path_store.search_path = "relative:" + app.string() + "/:" + kSystemPath;
    EXPECT_EQ(cli_command_status(m_paths),
              (CliCommandStatus{CliCommandState::ShippedOnPath, {}, false, m_paths.source_path.string()}));

    // Through a link in another folder of the PATH, as /usr/local/bin may hold.
    fs::create_directories(m_root / "links");
    // The status is expected to name the link, the place where the PATH finds the command, and not
    // the file it points to.
    fs::create_symlink(m_paths.source_path, m_root / "links" / "quorvex-cli");
    m_paths.path_store.search_path = (m_root / "links").string() + ":" + kSystemPath;
    EXPECT_EQ(cli_command_status(m_paths), (CliCommandStatus{CliCommandState::ShippedOnPath, {}, false,
                                                             (m_root / "links" / "quorvex-cli").string()}));

    // Another quorvex-cli ahead of it on the PATH is what a shell would run.
    fs::create_directories(m_root / "other");
    // This script carries the marker as well, so the marker cannot be what tells it from the
    // shipped program: it has to be seen as a different file.
    write_file(m_root / "other" / "quorvex-cli", "#!/bin/sh\n# " + console_marker() + "\necho other\n");
    ::chmod((m_root / "other" / "quorvex-cli").c_str(), 0755);
    // Entries are searched in order. The app folder is still on the PATH, but the other program
    // comes first and hides the shipped one, so the state falls back to NotInstalled.
    m_paths.path_store.search_path = (m_root / "other").string() + ":" + app.string();
    EXPECT_EQ(state(), CliCommandState::NotInstalled);

    // A copy of ours in ~/.local/bin keeps its own states (it can be removed).
    m_paths.path_store.search_path = bin().string() + ":" + app.string();
    // Both folders are on the PATH now. The copy in bin() decides the state while it exists, and
    // once it is removed the shipped program in the app folder is found again.
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    EXPECT_EQ(state(), CliCommandState::Installed);
    ASSERT_THAT(uninstall_cli_command(m_paths), Succeeded());
    EXPECT_EQ(state(), CliCommandState::ShippedOnPath);
}

TEST_F(Installation, InstallingTwiceLeavesOneCopyAndOneEnvironmentFile)
{
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    // The folder goes after ${PATH}, so a system command of the same name keeps its precedence.
    // The variable stays literal in the file and is expanded when the environment generator reads
    // it.
    EXPECT_EQ(read_file(m_paths.path_store.environment_file), "PATH=${PATH}:" + bin().string() + "\n");
    EXPECT_EQ(cli_command_status(m_paths), (CliCommandStatus{CliCommandState::Installed, {}, true}))
        << "on the PATH only from the next login";
    // Makes the first copy outdated, so the second install has something to replace and does not
    // just meet an up-to-date file.
    touch_source(5);
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    EXPECT_EQ(names_in(bin()), std::set<std::string>{"quorvex-cli"});
    // The folder is listed whole, so a second install that added another file instead of rewriting
    // the first would show here.
    EXPECT_EQ(names_in(m_paths.path_store.environment_file.parent_path()),
              std::set<std::string>{"60-quorvex-cli.conf"});
    EXPECT_EQ(state(), CliCommandState::Installed);
}

TEST_F(Installation, StartUpCheckBringsAnOutdatedCopyUpToDate)
{
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    write_source("#!/bin/sh\n# " + console_marker() + "\necho two\n");
    // The rewrite could fall so close to the first write that the times hardly differ. Moving the
    // time 30 seconds on makes the difference certain.
    touch_source(30);
    // With false the check only reports; with true it also renews an outdated copy. The reporting
    // call comes first: had it changed anything, the state would no longer be Outdated.
    EXPECT_EQ(run_integration_check(m_paths, false).command.state, CliCommandState::Outdated);
    EXPECT_EQ(run_integration_check(m_paths, true).command.state, CliCommandState::Installed);
    EXPECT_THAT(read_file(m_paths.command_path), HasSubstr("echo two"));
}

TEST_F(Installation, AFileThatIsNotOursIsNeverReplacedOrRemoved)
{
    fs::create_directories(bin());
    // A script without the marker line, which is why it belongs to another program in the eyes of
    // install, removal and the start-up check.
    const std::string foreign = "#!/bin/sh\necho another program\n";
    write_file(m_paths.command_path, foreign);
    EXPECT_EQ(cli_command_status(m_paths), (CliCommandStatus{CliCommandState::HeldByOther, {}, false}));
    // The refusal must come before any change: the last line of the test expects that no
    // environment file was written either.
    EXPECT_THAT(install_cli_command(m_paths), FailsWith(ErrorKind::AlreadyExists, HasSubstr("已被其他程序占用")));
    EXPECT_THAT(uninstall_cli_command(m_paths), FailsWith(ErrorKind::AlreadyExists, HasSubstr("没有移除")));
    (void)run_integration_check(m_paths, true);
    // Checked after install, removal and the repairing start-up check have all been tried, so it
    // covers the three at once.
    EXPECT_EQ(read_file(m_paths.command_path), foreign);
    EXPECT_FALSE(fs::exists(m_paths.path_store.environment_file));
}

TEST_F(Installation, ABrokenOrForeignLinkAsksForAReinstallWhichReplacesIt)
{
    fs::create_directories(bin());
    // The target is never created. The status still reports it, because the text of a link can be
    // read without its target.
    fs::create_symlink(m_root / "gone" / "quorvex-cli", m_paths.command_path);
    EXPECT_EQ(cli_command_status(m_paths),
              (CliCommandStatus{CliCommandState::BrokenLink, (m_root / "gone" / "quorvex-cli").string(), false}));
    (void)run_integration_check(m_paths, true);
    EXPECT_TRUE(fs::is_symlink(m_paths.command_path)) << "the start-up check leaves it";
    // Install has to replace the link itself. Writing through it would aim at the target in the
    // missing folder and leave the link in place.
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    EXPECT_FALSE(fs::is_symlink(m_paths.command_path));
    EXPECT_EQ(state(), CliCommandState::Installed);

    // The copy has to go first, since create_symlink fails when the path already exists.
    fs::remove(m_paths.command_path);
    fs::create_symlink(m_paths.source_path, m_paths.command_path);
    EXPECT_EQ(state(), CliCommandState::Installed) << "a link to this Quorvex's program works";
}

TEST_F(Installation, RemovalTakesOnlyWhatInstallAdded)
{
    fs::create_directories(bin());
    // Stands for a file of the user in the same folder; it must outlive the removal.
    write_file(bin() / "other-tool", "x");
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    ASSERT_THAT(uninstall_cli_command(m_paths), Succeeded());
    EXPECT_EQ(names_in(bin()), std::set<std::string>{"other-tool"});
    EXPECT_FALSE(fs::exists(m_paths.path_store.environment_file));
    EXPECT_EQ(state(), CliCommandState::NotInstalled);

    // With the other file gone, the next removal leaves the folder empty, the case in which
    // deleting it would be tempting.
    fs::remove(bin() / "other-tool");
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    ASSERT_THAT(uninstall_cli_command(m_paths), Succeeded());
    EXPECT_TRUE(fs::is_directory(bin())) << "~/.local/bin stays even when empty";
    // Removal with nothing at the command path is a success, so it can be repeated without harm.
    EXPECT_THAT(uninstall_cli_command(m_paths), Succeeded()) << "nothing installed";
}

TEST_F(Installation, AFolderTheEnvironmentFileCannotNameIsRefusedBeforeAnythingIsCopied)
{
    // Each name holds a character with a meaning of its own in the PATH line: a colon separates
    // entries, a dollar sign starts a variable and a backslash escapes the next character.
    for (const char* name : {"a:b", "cost$HOME", "back\\slash"}) {
        // Works on a copy, so the command path of one round does not carry over into the next.
        IntegrationPaths paths = m_paths;
        paths.command_path = m_paths.home / name / "quorvex-cli";
        EXPECT_THAT(install_cli_command(paths),
                    FailsWith(ErrorKind::InvalidInput, HasSubstr("无法把 " + (m_paths.home / name).string())))
            << name;
        EXPECT_FALSE(fs::exists(paths.command_path)) << name;
    }
}

TEST_F(Installation, MissingSourceIsNamed)
{
    fs::remove(m_paths.source_path);
    // Eq compares the whole message, so it must end with the path and hold no further detail. The
    // job test below expects the same text from the job_failed signal.
    EXPECT_THAT(install_cli_command(m_paths),
                FailsWith(ErrorKind::NotFound, ::testing::Eq("找不到 " + m_paths.source_path.string())));
}

// This program installed into ~/.local/bin itself (cmake --install --prefix
// ~/.local): the command path is the shipped program, reached by the same
// path, through a HOME spelled by way of a link, or as a hard link.
struct ShippedCase {
    // Becomes the last part of the test name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    enum class Layout { SamePath, HomeThroughLink, HardLink } layout;
};

const ShippedCase kShippedCases[] = {
    {"same_path", ShippedCase::Layout::SamePath},
    {"home_through_link", ShippedCase::Layout::HomeThroughLink},
    {"hard_link", ShippedCase::Layout::HardLink},
};

// Runs each test once for each layout. In all three the source and the command are one file, so
// copying the one over the other or deleting the command would destroy the program itself.
class ShippedIntoLocalBin : public ::testing::TestWithParam<ShippedCase>
{
protected:
    void SetUp() override
    {
        const fs::path home = m_root / "home";
        const fs::path bin = home / ".local" / "bin";
        fs::create_directories(bin);
        write_file(bin / "quorvex", "the windowed program");
        write_file(bin / "quorvex-cli", m_program);
        ::chmod((bin / "quorvex-cli").c_str(), 0755);
        // These values already describe SamePath; the other two layouts change one side of the
        // pair below.
        m_paths.home = home;
        m_paths.command_path = bin / "quorvex-cli";
        m_paths.source_path = bin / "quorvex-cli";
        switch (GetParam().layout) {
        case ShippedCase::Layout::SamePath:
            break;
        case ShippedCase::Layout::HomeThroughLink:
            fs::create_directory_symlink(home, m_root / "home-link");
            // Home and the command path go through the link while the source keeps the real
            // spelling. The two strings differ although they name the same file, so comparing the
            // paths as text is not enough.
            m_paths.home = m_root / "home-link";
            m_paths.command_path = m_paths.home / ".local" / "bin" / "quorvex-cli";
            break;
        case ShippedCase::Layout::HardLink:
            fs::create_directories(m_root / "app");
            // A hard link is no link to follow: both names are equally real, and resolving either
            // path leads to itself. Only the device and inode numbers show that they are one file.
            fs::create_hard_link(bin / "quorvex-cli", m_root / "app" / "quorvex-cli");
            m_paths.source_path = m_root / "app" / "quorvex-cli";
            break;
        }
        m_paths.path_store.search_path = kSystemPath;
        m_paths.path_store.environment_file = home / ".config" / "environment.d" / "60-quorvex-cli.conf";
        // Taken once the layout has settled source_path, as the identity that
        // expect_program_untouched compares with later.
        ASSERT_EQ(::stat(m_paths.source_path.c_str(), &m_before), 0);
    }

    // Still the very file that was installed, with its bytes.
    void expect_program_untouched() const
    {
        struct stat now {};
        ASSERT_EQ(::stat(m_paths.source_path.c_str(), &now), 0) << "the program was removed";
        // A copy put in place of the program would have the same bytes, so comparing the contents
        // alone would miss it. The inode number tells them apart.
        EXPECT_EQ(now.st_ino, m_before.st_ino) << "the program was replaced";
        EXPECT_EQ(read_file(m_paths.source_path), m_program);
        // No half-finished copy may stay beside the command under its name with .new added.
        EXPECT_FALSE(fs::exists(m_paths.command_path.string() + ".new"));
    }

    TempDir m_root;
    IntegrationPaths m_paths;
    std::string m_program = "#!/bin/sh\n# " + console_marker() + "\necho installed\n";
    struct stat m_before {};
};

// The program already stands where install would put it, so the environment file is all there is
// to add and all there is to take away. The state goes from NotOnPath to Installed and back.
TEST_P(ShippedIntoLocalBin, InstallOnlyAddsThePathAndRemovalOnlyTakesItAway)
{
    EXPECT_EQ(cli_command_status(m_paths).state, CliCommandState::NotOnPath);
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    expect_program_untouched();
    // The folder is written as the command path spells it: in the layout with the linked home the
    // line names home-link and not the real folder.
    EXPECT_EQ(read_file(m_paths.path_store.environment_file),
              "PATH=${PATH}:" + m_paths.command_path.parent_path().string() + "\n");
    EXPECT_EQ(cli_command_status(m_paths), (CliCommandStatus{CliCommandState::Installed, {}, true}));

    ASSERT_THAT(uninstall_cli_command(m_paths), Succeeded());
    expect_program_untouched();
    EXPECT_FALSE(fs::exists(m_paths.path_store.environment_file));
    // NotOnPath rather than NotInstalled, because the program is still at the command path after
    // the removal.
    EXPECT_EQ(cli_command_status(m_paths).state, CliCommandState::NotOnPath);
    (void)run_integration_check(m_paths, true);
    expect_program_untouched();
}

TEST_P(ShippedIntoLocalBin, OnThePathItNeedsNothingAndRemovalKeepsIt)
{
    // The folder of the command is on the PATH from the start. The reported path is the command
    // path even for the hard link, where source_path lies in another folder.
    m_paths.path_store.search_path = m_paths.command_path.parent_path().string() + ":" + kSystemPath;
    EXPECT_EQ(cli_command_status(m_paths), (CliCommandStatus{CliCommandState::ShippedOnPath, {}, false,
                                                             m_paths.command_path.string()}));
    // Succeeds without doing anything: no copy is needed, and the check at the end finds no
    // environment file.
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    ASSERT_THAT(uninstall_cli_command(m_paths), Succeeded());
    expect_program_untouched();
    EXPECT_FALSE(fs::exists(m_paths.path_store.environment_file));
}

// The function supplies the name of each case, so a failure reads as same_path or hard_link
// instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Layouts, ShippedIntoLocalBin, ::testing::ValuesIn(kShippedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PathCase {
    const char* name;
    const char* path;
    bool contains;
};

// Each path is searched for /h/.local/bin. Only slashes at the end of an entry are overlooked;
// case, blanks and variables count as they are written. So " /h/.local/bin" with its leading blank
// is another folder and gives false.
const PathCase kPathCases[] = {
    {"exact", "/usr/bin:/h/.local/bin", true},
    {"trailing_slashes", "/h/.local/bin//:/usr/bin", true},
    {"case_matters", "/H/.local/bin", false},
    {"blanks_are_part_of_the_name", " /h/.local/bin", false},
    {"variable_not_expanded", "$HOME/.local/bin", false},
    {"empty_entries", "::", false},
    {"empty", "", false},
};

class PathContainsDir : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(PathContainsDir, SplitsAtColons)
{
    EXPECT_EQ(path_contains_dir(GetParam().path, "/h/.local/bin"), GetParam().contains);
}

INSTANTIATE_TEST_SUITE_P(All, PathContainsDir, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The real console program, installed and running (it waits on its standard
// input), is replaced by a new install and still runs to its own end.
TEST_F(Installation, ARunningCopySurvivesAReinstall)
{
    // Uses the built program because Linux refuses to open a running binary for writing, while a
    // shell script could be overwritten as it runs and would prove nothing.
    m_paths.source_path = QUORVEX_CLI_PATH;
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    ASSERT_EQ(state(), CliCommandState::Installed);

    int in[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child. If it inherited in[1], it would
    // hold its own standard input open and never see the end of it.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates at 0 and 2 do not inherit the close-on-exec flag, so these two stay open in
    // the program.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string program = m_paths.command_path.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("exec"),
                    const_cast<char*>("Xq7Lm2Pw9Rt4Vb8N"), const_cast<char*>("--stdin"), nullptr};
    // The folder is never created, so the program finds no server whatever runs on the machine.
    // The entry stands first in the list because getenv returns the first match, even if the
    // inherited environment sets the variable too.
    const std::string data_dir = "QUORVEX_DATA_DIR=" + (m_root / "no-server").string();
    std::vector<char*> envp{const_cast<char*>(data_dir.c_str())};
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    // posix_spawn takes no length and reads the array up to this null pointer.
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    // The parent then closes its copies of the child's ends. With err[1] still open here, the read
    // below could not end if the child wrote nothing.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(err[1]);

    // Installing over a running program must not fail with "text file busy".
    struct stat st {};
    ASSERT_EQ(::stat(m_paths.source_path.c_str(), &st), 0);
    // Has to come before the write: the child is to be still waiting for its input while the file
    // it runs from is replaced.
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    // Five bytes are the four letters and the line end. Closing the pipe after them gives the
    // child its end of input, so it can go on and finish.
    ASSERT_EQ(::write(in[1], "true\n", 5), 5);
    ::close(in[1]);
    std::string text(4096, '\0');
    ssize_t got = ::read(err[0], text.data(), text.size());
    // A failed read returns -1, which would turn into a huge size in the conversion. Clamping to 0
    // leaves an empty text, and the test then fails at its expectation.
    text.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only after a normal exit. A child killed by a signal, as a
    // damaged program file could cause, stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    // Together with the text below this is the program's own answer that no server runs, so it got
    // through its whole course after the replacement.
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_THAT(text, HasSubstr("[not_running]"));
}

// Debian's stock ~/.profile puts ~/.local/bin on a login shell's PATH once
// the folder exists; the systemd user manager's generator applies our
// environment.d file to the desktop session. Both must agree with the row.
TEST_F(Installation, LoginShellAndEnvironmentGeneratorFindTheCommand)
{
    // The login shell reads .profile from the HOME it is given, so the temporary home needs its
    // own. copy_file throws where the system has no such file.
    fs::copy_file("/etc/skel/.profile", m_paths.home / ".profile");
    ASSERT_THAT(install_cli_command(m_paths), Succeeded());
    ASSERT_EQ(cli_command_status(m_paths), (CliCommandStatus{CliCommandState::Installed, {}, true}));

    // env -i clears the inherited environment, so a PATH set for the test process cannot help the
    // shell find the command. Only the start-up files that -l makes bash read can add the folder.
    auto shell = run_process({"env", "-i", "HOME=" + m_paths.home.string(), std::string("PATH=") + kSystemPath,
                              "bash", "-lc", "command -v quorvex-cli"});
    EXPECT_EQ(shell.exit_code, 0) << shell.err;
    // command -v prints the path the shell would run, so this also rules out a quorvex-cli from
    // elsewhere on the machine.
    EXPECT_EQ(shell.out, m_paths.command_path.string() + "\n");

    // Runs the generator directly, without a session. XDG_CONFIG_HOME leads it to the
    // environment.d folder in the temporary home.
    auto session = run_process({"env", "-i", "HOME=" + m_paths.home.string(),
                                "XDG_CONFIG_HOME=" + (m_paths.home / ".config").string(),
                                std::string("PATH=") + kSystemPath,
                                "/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator"});
    EXPECT_EQ(session.exit_code, 0) << session.err;
    // The generator has expanded ${PATH} from the file to the value passed in, with the folder of
    // the command after it.
    EXPECT_THAT(session.out, HasSubstr("PATH=" + std::string(kSystemPath) + ":" + bin().string() + "\n"));
}

class SkillFiles : public Installation
{
};

TEST_F(SkillFiles, OpenCodeGetsItsWholeFolderChain)
{
    EXPECT_EQ(skill_path(m_paths, SkillAgent::OpenCode),
              m_paths.home / ".config" / "opencode" / "skills" / "quorvex" / "SKILL.md");
    EXPECT_EQ(skill_status(m_paths, SkillAgent::OpenCode), SkillStatus::Missing);
    // None of the folders in the chain exists yet, so the write has to create each of them on the
    // way to the file.
    ASSERT_THAT(write_skill_file(m_paths, SkillAgent::OpenCode), Succeeded());
    EXPECT_EQ(skill_status(m_paths, SkillAgent::OpenCode), SkillStatus::Current);
    EXPECT_EQ(read_file(skill_path(m_paths, SkillAgent::OpenCode)), skill_text());
    EXPECT_EQ(names_in(skill_path(m_paths, SkillAgent::OpenCode).parent_path()), std::set<std::string>{"SKILL.md"});
}

TEST_F(SkillFiles, AnyOtherBytesDifferAndOnlyThoseAreRewritten)
{
    ASSERT_THAT(write_skill_file(m_paths, SkillAgent::Claude), Succeeded());
    ASSERT_THAT(write_skill_file(m_paths, SkillAgent::Codex), Succeeded());
    // The same text with other line ends: "a\n" becomes "a\r\n". It reads the same, but the status
    // compares bytes and so reports Differs.
    std::string crlf;
    for (char c : skill_text()) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    write_file(skill_path(m_paths, SkillAgent::Claude), crlf);
    EXPECT_EQ(skill_status(m_paths, SkillAgent::Claude), SkillStatus::Differs);

    // Only reports, so the changed Claude file is still there for update_outdated_skills below.
    // The agents come in a fixed order, and these three show the three statuses side by side.
    const IntegrationReport report = run_integration_check(m_paths, false);
    EXPECT_EQ(report.skills[0], (std::pair{SkillAgent::General, SkillStatus::Missing}));
    EXPECT_EQ(report.skills[1], (std::pair{SkillAgent::Codex, SkillStatus::Current}));
    EXPECT_EQ(report.skills[2], (std::pair{SkillAgent::Claude, SkillStatus::Differs}));

    // The count is of files rewritten. Claude's is the one: Codex is already current, and General
    // has no file to update.
    EXPECT_THAT(update_outdated_skills(m_paths), HasValue(1u));
    EXPECT_EQ(skill_status(m_paths, SkillAgent::Claude), SkillStatus::Current);
    EXPECT_EQ(skill_status(m_paths, SkillAgent::General), SkillStatus::Missing) << "missing files are not created";
}

TEST_F(SkillFiles, RemovalKeepsTheSkillsFolderAndOtherFiles)
{
    EXPECT_THAT(remove_skill_file(m_paths, SkillAgent::Claude), Succeeded()) << "never installed";
    ASSERT_THAT(write_skill_file(m_paths, SkillAgent::Claude), Succeeded());
    ASSERT_THAT(remove_skill_file(m_paths, SkillAgent::Claude), Succeeded());
    // Removal takes the folder named quorvex when it is empty but stops at the skills folder
    // above, where other skills may live.
    EXPECT_TRUE(fs::is_directory(m_paths.home / ".claude" / "skills"));
    EXPECT_FALSE(fs::exists(m_paths.home / ".claude" / "skills" / "quorvex"));

    ASSERT_THAT(write_skill_file(m_paths, SkillAgent::General), Succeeded());
    // A file of the user inside the skill's own folder keeps that folder alive; only SKILL.md
    // goes.
    write_file(m_paths.home / ".agents" / "skills" / "quorvex" / "notes.md", "mine");
    ASSERT_THAT(remove_skill_file(m_paths, SkillAgent::General), Succeeded());
    EXPECT_EQ(names_in(m_paths.home / ".agents" / "skills" / "quorvex"), std::set<std::string>{"notes.md"});
}

TEST(SkillText, SpeaksOfTheInstalledCommandAndThisPlatform)
{
    const std::string text(skill_text());
    // The front matter has to begin at the very first byte, so this checks the start of the text
    // and does not search for it.
    EXPECT_TRUE(text.starts_with("---\nname: quorvex\ndescription: This skill should be used when the user asks to "
                                 "\"connect to a server\", "));
    EXPECT_THAT(text, HasSubstr("\n---\n\n# Quorvex CLI\n\n"));
    EXPECT_THAT(text, HasSubstr("quorvex-cli exec <host-id> --stdin <<'EOF'\n"));
    EXPECT_THAT(text, HasSubstr("\n## Linux\n"));
    EXPECT_THAT(text, HasSubstr("The exit code is in `$?`."));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("PowerShell"), std::string::npos);
    // The blank after the name matters: it finds a command written as quorvex alone, while
    // quorvex-cli goes on with a hyphen and does not match.
    EXPECT_EQ(text.find("`quorvex "), std::string::npos) << "every command is quorvex-cli";
    EXPECT_TRUE(text.ends_with("run the command outside the sandbox.\n"));
}

struct RowCase {
    const char* name;
    std::optional<CliCommandStatus> status; // none: no report yet
    const char* text;
    CommandRow::Tone tone;
    CommandRow::Button button;
};

// Each button follows from what install may do in that state. NotOnPath offers Install, because
// installing adds the folder to the PATH; HeldByOther offers nothing, because install and removal
// both refuse there. The fourth member of the status, set only for shipped_on_path, is the path
// shown in that row.
const RowCase kRows[] = {
    {"checking", std::nullopt, "正在检查…", CommandRow::Tone::Muted, CommandRow::Button::None},
    {"installed", CliCommandStatus{CliCommandState::Installed, {}, false}, "已安装于 /h/.local/bin/quorvex-cli",
     CommandRow::Tone::Success, CommandRow::Button::Remove},
    {"installed_from_next_login", CliCommandStatus{CliCommandState::Installed, {}, true},
     "已安装于 /h/.local/bin/quorvex-cli（重新登录后在新终端中可用）", CommandRow::Tone::Success,
     CommandRow::Button::Remove},
    {"not_installed", CliCommandStatus{CliCommandState::NotInstalled, {}, false},
     "未安装（/h/.local/bin/quorvex-cli）", CommandRow::Tone::Muted, CommandRow::Button::Install},
    {"broken_link", CliCommandStatus{CliCommandState::BrokenLink, "/old/quorvex-cli", false},
     "/h/.local/bin/quorvex-cli 指向 /old/quorvex-cli，已失效或不是这个 Quorvex", CommandRow::Tone::Warning,
     CommandRow::Button::Reinstall},
    {"held_by_other", CliCommandStatus{CliCommandState::HeldByOther, {}, false},
     "/h/.local/bin/quorvex-cli 已被其他程序占用", CommandRow::Tone::Warning, CommandRow::Button::None},
    {"held_by_other_link", CliCommandStatus{CliCommandState::HeldByOther, "/x", false},
     "/h/.local/bin/quorvex-cli 已被其他程序占用（指向 /x）", CommandRow::Tone::Warning, CommandRow::Button::None},
    {"outdated", CliCommandStatus{CliCommandState::Outdated, {}, false}, "已安装旧版本（/h/.local/bin/quorvex-cli）",
     CommandRow::Tone::Warning, CommandRow::Button::Update},
    {"shipped_on_path", CliCommandStatus{CliCommandState::ShippedOnPath, {}, false, "/usr/bin/quorvex-cli"},
     "已随 Quorvex 安装于 /usr/bin/quorvex-cli，已在 PATH 中，无需再复制", CommandRow::Tone::Success,
     CommandRow::Button::None},
    {"not_on_path", CliCommandStatus{CliCommandState::NotOnPath, {}, false},
     "/h/.local/bin/quorvex-cli 所在的文件夹不在 PATH 中", CommandRow::Tone::Warning, CommandRow::Button::Install},
};

class CommandRowContent : public ::testing::TestWithParam<RowCase>
{
};

TEST_P(CommandRowContent, FollowsTheReport)
{
    // Stays empty for the case without a status, which is how a check still under way looks to
    // command_row.
    std::optional<IntegrationReport> report;
    if (GetParam().status)
        report = IntegrationReport{*GetParam().status, {}};
    const CommandRow row = command_row(report, fs::path("/h/.local/bin/quorvex-cli"));
    EXPECT_EQ(row.text.toStdString(), GetParam().text);
    EXPECT_EQ(row.tone, GetParam().tone);
    EXPECT_EQ(row.button, GetParam().button);
}

INSTANTIATE_TEST_SUITE_P(All, CommandRowContent, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandRowContent, WithoutPathsInstallingIsNotOffered)
{
    // With neither a report nor a path, the row speaks of the system and not of a running check:
    // the missing path takes precedence.
    const CommandRow row = command_row(std::nullopt, std::nullopt);
    EXPECT_EQ(row.text.toStdString(), "此系统暂不支持安装 quorvex-cli 命令");
    EXPECT_EQ(row.button, CommandRow::Button::None);
}

class Entity : public Installation
{
protected:
    // Waits for the next report_changed.
    bool next_report(QSignalSpy& spy)
    {
        // Counts from the moment of the call, so a report that the spy already holds does not end
        // the wait.
        const int before = spy.count();
        return testing_support::wait_until([&] { return spy.count() > before; }, std::chrono::seconds(10));
    }
};

TEST_F(Entity, WithoutPathsNothingRuns)
{
    CliIntegration entity;
    QSignalSpy changed(&entity, &CliIntegration::report_changed);
    // Without paths the job is turned down at once with false, and the title is not used.
    EXPECT_FALSE(entity.run_job({IntegrationJob::Kind::InstallCommand}, QStringLiteral("无法安装 quorvex-cli 命令")));
    entity.check();
    // The signal still comes, and before check() returns, since nothing here waits for it; the
    // report stays empty.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(entity.report().has_value());
    // No worker thread may exist as long as there are no paths to work on.
    EXPECT_EQ(count_threads_named("quorvex-cli-integration"), 0u);
}

TEST_F(Entity, OnlyTheNewestCheckIsStored)
{
    CliIntegration entity;
    QSignalSpy changed(&entity, &CliIntegration::report_changed);
    // Starts a check by itself, so the explicit one below is the second and makes the first out of
    // date.
    entity.set_paths(m_paths);
    EXPECT_FALSE(entity.report().has_value()) << "the row shows that it is checking";
    entity.check();
    ASSERT_TRUE(next_report(changed));
    ASSERT_TRUE(entity.report().has_value());
    EXPECT_EQ(entity.report()->command.state, CliCommandState::NotInstalled);
    // The first check's report came back first and was dropped.
    (void)testing_support::wait_until([] { return false; }, std::chrono::milliseconds(100)); // let a stray report in
    // Two checks ran but only one signal may come. Without the short wait before it, a late report
    // from the first would go unnoticed.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(Entity, AJobIsFollowedByACheckAndAFailureByItsTitle)
{
    CliIntegration entity;
    entity.set_paths(m_paths);
    QSignalSpy changed(&entity, &CliIntegration::report_changed);
    QSignalSpy failed(&entity, &CliIntegration::job_failed);
    ASSERT_TRUE(entity.run_job({IntegrationJob::Kind::InstallCommand}, QStringLiteral("无法安装 quorvex-cli 命令")));
    // Waits for the state and not for the next signal, because the check started by set_paths may
    // report NotInstalled before the job is done.
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return entity.report() && entity.report()->command.state == CliCommandState::Installed; },
        std::chrono::seconds(10)));
    EXPECT_EQ(failed.count(), 0);

    // With the source gone the install job must fail, and with the copy gone as well the check
    // after it can only give Missing.
    fs::remove(m_paths.source_path);
    fs::remove(m_paths.command_path);
    entity.set_paths(m_paths);
    ASSERT_TRUE(entity.run_job({IntegrationJob::Kind::InstallCommand}, QStringLiteral("无法安装 quorvex-cli 命令")));
    ASSERT_TRUE(testing_support::wait_until([&] { return failed.count() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("无法安装 quorvex-cli 命令"));
    // The signal carries the caller's title first and the message of the error second.
    EXPECT_EQ(failed.at(0).at(1).toString().toStdString(), "找不到 " + m_paths.source_path.string());
    // A failed job is followed by a check too, so the report moves on from the earlier Installed.
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return entity.report() && entity.report()->command.state == CliCommandState::Missing; },
        std::chrono::seconds(10)));
}

} // namespace
} // namespace quorvex::cli::integration
