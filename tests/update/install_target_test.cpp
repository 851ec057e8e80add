// Install detection, the restart commands, the rollout file and the
// clean-up of old downloads, on real files and a real /bin/sh.

#include "update/build_info.h"
#include "update/install_target.h"
#include "update/updater.h"

#include "support/feed_server.h"
#include "support/stand_in_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::update {
namespace {

namespace fs = std::filesystem;
using testing_support::fake_appimage;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Builds a probe that answers from two sets instead of the disk. Paths are compared as exact
// strings and nothing is implied: with "/opt/apps" listed as writable, "/opt" is still not
// writable, and a path in neither set is both read-only and absent. The path fields stay unset
// until a case fills them in.
InstallProbe probe(std::string system, std::set<std::string> writable, std::set<std::string> existing = {})
{
    InstallProbe p;
    p.system = std::move(system);
    // Each lambda owns a copy of its set, so the probe stays usable after the arguments of this
    // call are gone.
    p.writable = [writable](const fs::path& path) { return writable.contains(path.string()); };
    p.exists = [existing](const fs::path& path) { return existing.contains(path.string()); };
    return p;
}

TEST(InstallDetection, FollowsTheRuleOfEachSystem)
{
    using K = Installation::Kind;
    struct Case {
        const char* name;
        InstallProbe probe;
        Installation expected;
    };
    // Takes the probe by value, edits that copy and returns it, so a table row can set one path
    // field within a single expression.
    auto with = [](InstallProbe p, auto edit) {
        edit(p);
        return p;
    };
    // Each expected value reads as kind, program path, blocker. Several rows set a trap. The bare
    // file name has only "/" writable, so its empty parent must not be looked up as it stands. The
    // missing program path comes with an existing "unins000.exe", which a careless join with an
    // empty folder would find. The translocated bundle is fully writable, so its path alone must
    // block it. The disk image is not writable, yet DiskImage has to win over NotWritable.
    const Case cases[] = {
        {"AppImage in a writable folder",
         with(probe("linux", {"/opt/apps"}), [](InstallProbe& p) { p.appimage_path = "/opt/apps/Quorvex.AppImage"; }),
         {K::AppImage, "/opt/apps/Quorvex.AppImage", {}}},
        {"AppImage in a read-only folder",
         with(probe("linux", {}), [](InstallProbe& p) { p.appimage_path = "/opt/apps/Quorvex.AppImage"; }),
         {K::NotUpdatable, {}, {UpdateBlocker::NotWritable, "/opt/apps"}}},
        {"AppImage without a folder",
         with(probe("linux", {"/"}), [](InstallProbe& p) { p.appimage_path = "Quorvex.AppImage"; }),
         {K::AppImage, "Quorvex.AppImage", {}}},
        {"no AppImage", probe("linux", {"/usr/bin"}), {K::NotUpdatable, {}, {UpdateBlocker::NotAppImage, {}}}},
        {"windows installer",
         with(probe("windows", {}, {"C:/Q/unins000.exe"}), [](InstallProbe& p) { p.program_path = "C:/Q/quorvex.exe"; }),
         {K::Installer, "C:/Q/quorvex.exe", {}}},
        {"windows copy", with(probe("windows", {}), [](InstallProbe& p) { p.program_path = "C:/Q/quorvex.exe"; }),
         {K::NotUpdatable, {}, {UpdateBlocker::NotInstalled, {}}}},
        {"windows without a program path", probe("windows", {}, {"unins000.exe"}), {K::NotUpdatable, {}, {UpdateBlocker::NotInstalled, {}}}},
        {"bundle", with(probe("macos", {"/Applications", "/Applications/Quorvex.app"}),
                        [](InstallProbe& p) { p.application_path = "/Applications/Quorvex.app"; }),
         {K::AppBundle, "/Applications/Quorvex.app", {}}},
        {"translocated bundle",
         with(probe("macos", {"/private/AppTranslocation/X", "/private/AppTranslocation/X/Quorvex.app"}),
              [](InstallProbe& p) { p.application_path = "/private/AppTranslocation/X/Quorvex.app"; }),
         {K::NotUpdatable, {}, {UpdateBlocker::NotInApplications, {}}}},
        {"disk image", with(probe("macos", {}), [](InstallProbe& p) { p.application_path = "/Volumes/Q/Quorvex.app"; }),
         {K::NotUpdatable, {}, {UpdateBlocker::DiskImage, {}}}},
        {"read-only bundle folder",
         with(probe("macos", {}), [](InstallProbe& p) { p.application_path = "/Applications/Quorvex.app"; }),
         {K::NotUpdatable, {}, {UpdateBlocker::NotWritable, "/Applications"}}},
        {"not a bundle", with(probe("macos", {}), [](InstallProbe& p) { p.application_path = "/Applications/.app"; }),
         {K::NotUpdatable, {}, {UpdateBlocker::NotAppBundle, {}}}},
        {"another system", probe("haiku", {}), {K::NotUpdatable, {}, {UpdateBlocker::UnsupportedPlatform, {}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detect_installation(c.probe), c.expected) << c.name;
}

TEST(InstallDetection, ThisProcessFollowsAppImage)
{
    TempDir dir;
    {
        // The file named here is never created: detection goes by the variable and the folder
        // around it. The inner block ends this setting before the next one starts.
        testing_support::ScopedEnv appimage("APPIMAGE", (dir / "Quorvex.AppImage").string());
        auto target = InstallTarget::detect(std::nullopt);
        EXPECT_FALSE(target->blocker());
        EXPECT_EQ(target->installation().kind, Installation::Kind::AppImage);
    }
    testing_support::ScopedEnv none("APPIMAGE", std::nullopt);
    auto target = InstallTarget::detect(std::nullopt);
    ASSERT_TRUE(target->blocker());
    // The first text depends on the kind alone, while the NotWritable text also carries the
    // blocker's path.
    EXPECT_EQ(blocker_text(*target->blocker()), "这份 Quorvex 不是 AppImage，请用安装它的方式更新");
    EXPECT_EQ(blocker_text({UpdateBlocker::NotWritable, "/opt/q"}), "没有权限写入 /opt/q，无法自动更新");
    // A blocked target refuses to stage whatever it is given, and its error is a general sentence
    // rather than the text of the blocker.
    auto staged = target->stage("/x", AvailableUpdate{});
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().display(), "无法安装新版本：这份 Quorvex 无法自动更新");
}

// The real probe as an account without root's bypass of mode bits: a
// folder it may not write is NotWritable, one it may is an AppImage.
TEST(InstallDetection, FolderPermissionsDecideForAnOrdinaryAccount)
{
    // Only root can switch to another account, and root itself passes write checks whatever the
    // mode bits say, so the question has to be asked from a child that has given root up.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to the scratch account";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path read_only = dir / "ro";
    const fs::path writable = dir / "rw";
    fs::create_directories(read_only);
    fs::create_directories(writable);
    ::chmod(read_only.c_str(), 0555);
    ::chmod(writable.c_str(), 0777);
    // Runs the detection in a forked child and brings the answer back as its exit status: 0 for no
    // blocker, 1 for NotWritable naming exactly this folder, 2 for another blocker, 100 if the
    // switch of account failed, 101 if the folder is out of reach. The parent gets -1 if the child
    // did not exit normally. Each path through the child ends in _exit, so it never returns into
    // the test runner or flushes output buffers copied from the parent.
    auto kind_as_nobody = [](const fs::path& folder) {
        const pid_t child = ::fork();
        if (child == 0) {
            // The group has to change first: once the user id is no longer root, the process may
            // not change its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(100);
            // Search permission on the folder also needs search permission on each parent. Without
            // this check a closed parent would look like a folder that is not writable.
            if (::access(folder.c_str(), X_OK) != 0)
                ::_exit(101);  // the test folder's parents are closed to that account
            ::setenv("APPIMAGE", (folder / "Quorvex.AppImage").c_str(), 1);
            const auto target = InstallTarget::detect(std::nullopt);
            const auto blocker = target->blocker();
            ::_exit(!blocker ? 0 : blocker->kind == UpdateBlocker::NotWritable && blocker->path == folder ? 1 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The writable folder goes first because it shows whether the account can reach the test
    // folder at all. If it can't, a result for the read-only folder would prove nothing.
    const int writable_kind = kind_as_nobody(writable);
    if (writable_kind == 101)
        GTEST_SKIP() << "the scratch account cannot reach " << writable;
    EXPECT_EQ(writable_kind, 0);
    EXPECT_EQ(kind_as_nobody(read_only), 1);
}

TEST(RestartCommands, WindowsLaunchIsTheFixedPowerShellText)
{
    // The nullopt at the end leaves the Windows folder at its default, C:\Windows; the calls
    // further down pass D:\Win and get a program path below it.
    const InstallerLaunch launch = build_installer_launch(4242, "C:\\U\\setup.exe", "C:\\Q\\quorvex.exe", true, std::nullopt);
    EXPECT_EQ(launch.program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    // Fatal on a mismatch, because the lines below take the first seven arguments as a range and
    // index the eighth.
    ASSERT_EQ(launch.arguments.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(launch.arguments.begin(), launch.arguments.begin() + 7),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle",
                                        "Hidden", "-Command"}));
    // The script contains no path and no process id. It reads them from the environment, so no
    // value has to be quoted for PowerShell.
    const std::string& script = launch.arguments[7];
    EXPECT_EQ(script.size(), 369u);
    EXPECT_EQ(script,
              "$ErrorActionPreference = 'SilentlyContinue'\n"
              "$waitFor = [int]$env:QUORVEX_UPDATE_PID\n"
              "while (Get-Process -Id $waitFor) { Start-Sleep -Milliseconds 100 }\n"
              "Start-Process -FilePath $env:QUORVEX_UPDATE_SETUP -ArgumentList "
              "'/VERYSILENT','/SUPPRESSMSGBOXES','/NORESTART','/SP-' -Wait\n"
              "if ($env:QUORVEX_UPDATE_RELAUNCH -eq '1') { Start-Process -FilePath $env:QUORVEX_UPDATE_APP }\n");
    // The order matters as well as the content, since other checks read the relaunch flag as
    // environment[3].
    EXPECT_EQ(launch.environment,
              (std::vector<std::pair<std::string, std::string>>{{"QUORVEX_UPDATE_PID", "4242"},
                                                                {"QUORVEX_UPDATE_SETUP", "C:\\U\\setup.exe"},
                                                                {"QUORVEX_UPDATE_APP", "C:\\Q\\quorvex.exe"},
                                                                {"QUORVEX_UPDATE_RELAUNCH", "1"}}));
    EXPECT_EQ(build_installer_launch(1, "a", "b", false, "D:\\Win").program,
              "D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    EXPECT_EQ(build_installer_launch(1, "a", "b", false, "D:\\Win").environment[3].second, "0");
}

TEST(InstallerRestart, LaunchesThePowerShellScriptForARegularInstallerOnly)
{
    TempDir dir;
    const fs::path installer = dir / "Quorvex-0.2.0-setup.exe";
    write_file(installer, "MZ");
    const fs::path program = dir / "Quorvex" / "quorvex.exe";
    InstallerTarget target(Installation{Installation::Kind::Installer, program, {}}, program, 4242);
    EXPECT_EQ(target.installation().kind, Installation::Kind::Installer);
    // The size field, 2, is the length of the "MZ" written above.
    const StagedUpdate staged{installer, {}, 2, {}};

    auto restart = target.prepare_restart(staged, true);
    ASSERT_TRUE(restart);
    const auto* launch = std::get_if<InstallerLaunch>(&*restart);
    ASSERT_NE(launch, nullptr);
    // Only the tail is compared, which keeps the test independent of the Windows folder in use.
    EXPECT_TRUE(launch->program.ends_with("\\System32\\WindowsPowerShell\\v1.0\\powershell.exe")) << launch->program;
    EXPECT_EQ(launch->environment,
              (std::vector<std::pair<std::string, std::string>>{{"QUORVEX_UPDATE_PID", "4242"},
                                                                {"QUORVEX_UPDATE_SETUP", installer.string()},
                                                                {"QUORVEX_UPDATE_APP", program.string()},
                                                                {"QUORVEX_UPDATE_RELAUNCH", "1"}}));
    EXPECT_EQ(std::get<InstallerLaunch>(*target.prepare_restart(staged, false)).environment[3].second, "0");

    // The same path now becomes a directory and then a link, so the refusals come from the type of
    // the file and not from a changed name. Each remove is needed because neither a directory nor
    // a link can be created over an existing entry.
    fs::remove(installer);
    fs::create_directory(installer);
    auto directory = target.prepare_restart(staged, true);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().display(), "无法安装新版本：找不到下载的安装程序");
    fs::remove(installer);
    fs::create_symlink(program, installer);
    EXPECT_FALSE(target.prepare_restart(staged, true)) << "a link is no installer";
}

TEST(RestartCommands, AppImageScriptIsAConstantThatNamesNoPath)
{
    // The signal 0 in kill -0 delivers nothing and only asks whether the process exists, so the
    // loop ends when the process is gone. If mv fails, the copy is deleted and the old AppImage
    // stays in place; the relaunch line still runs and then starts the old one. The quotes keep
    // each value one word, and -- stops a path from being read as an option.
    EXPECT_EQ(kAppImageRestartScript,
              "while kill -0 \"$QUORVEX_UPDATE_PID\" 2>/dev/null; do sleep 0.1; done\n"
              "mv -f -- \"$QUORVEX_UPDATE_SETUP\" \"$QUORVEX_UPDATE_APP\" || rm -f -- \"$QUORVEX_UPDATE_SETUP\"\n"
              "if [ \"$QUORVEX_UPDATE_RELAUNCH\" = 1 ]; then exec \"$QUORVEX_UPDATE_APP\"; fi\n");
}

// The file must exist and be readable, since the result is dereferenced without a check.
std::string sha256_of(const fs::path& file) { return *sha256_file(file); }

// An installed AppImage of 0.1.0-beta.4 and a downloaded one of 0.2.0, both tied to one log. A
// started fake leaves its version there, so the log tells which program ran and whether one ran at
// all.
struct AppImageFixture {
    TempDir dir;
    fs::path folder;
    fs::path appimage;
    fs::path staged;
    fs::path log;

    // The folder name is a parameter so that a test can put shell characters into the installed
    // path.
    explicit AppImageFixture(std::string_view folder_name = "apps")
    {
        folder = dir / std::string(folder_name);
        fs::create_directories(folder);
        appimage = folder / "Quorvex.AppImage";
        log = dir / "runs.log";
        write_file(appimage, fake_appimage("0.1.0-beta.4", log));
        ::chmod(appimage.c_str(), 0755);
        // The download lies outside the application folder, so the restart has to copy it across.
        // It gets no chmod here, unlike the installed file, which means the 0755 checked later on
        // the copy is not the fixture's doing.
        staged = dir / "download" / "Quorvex-0.2.0.AppImage";
        fs::create_directories(staged.parent_path());
        write_file(staged, fake_appimage("0.2.0", log));
    }
    // Size and digest are taken from the file at the moment of the call. A test that wants a
    // mismatch calls this first and changes the file afterwards.
    StagedUpdate staged_update() const
    {
        return StagedUpdate{staged, *SemVer::parse("0.2.0"), fs::file_size(staged), sha256_of(staged)};
    }
};

TEST(AppImageRestart, CopiesVerifiesAndSwapsAfterTheProcessEnds)
{
    for (bool relaunch : {true, false}) {
        AppImageFixture f;
        // Its process id goes into the target below, so the test decides through end() when the
        // script may go on.
        testing_support::StandInProcess running;  // the process the script waits for
        AppImageTarget target(f.appimage, running.pid());
        auto action = target.prepare_restart(f.staged_update(), relaunch);
        ASSERT_TRUE(action) << action.error().display();
        const auto& launch = std::get<InstallerLaunch>(*action);
        EXPECT_EQ(launch.program, "/bin/sh");
        EXPECT_EQ(launch.arguments, (std::vector<std::string>{"-c", std::string(kAppImageRestartScript)}));
        // The copy sits beside the installed file under a hidden name. In the same folder, mv is a
        // plain rename, so the AppImage path holds either the old file or the complete new one.
        const fs::path setup = f.folder / ".Quorvex.AppImage.update";
        EXPECT_EQ(launch.environment[1], (std::pair<std::string, std::string>{"QUORVEX_UPDATE_SETUP", setup.string()}));
        EXPECT_EQ(launch.environment[3].second, relaunch ? "1" : "0");
        EXPECT_EQ(read_file(setup), read_file(f.staged));
        // The mask leaves only the permission bits for owner, group and others.
        EXPECT_EQ(fs::status(setup).permissions() & fs::perms::all, static_cast<fs::perms>(0755));

        ASSERT_TRUE(start_staged_launch(launch));
        // The script polls every 0.1 s, so 300 ms gives it several rounds in which it could
        // wrongly go ahead.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Still waiting: nothing replaced while the old process runs.
        EXPECT_NE(read_file(f.appimage).find("0.1.0-beta.4"), std::string::npos);
        running.end();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const std::string expected_log = relaunch ? "0.2.0\n" : "";
        // The script runs on its own, so the test polls for its effects: the copy has gone and,
        // with relaunch, the log has its line. Without relaunch there is no log to wait for. After
        // ten seconds the loop gives up and the checks below report what is missing.
        while (std::chrono::steady_clock::now() < deadline &&
               (fs::exists(setup) || (relaunch && read_file(f.log) != expected_log)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(fs::exists(setup));
        EXPECT_NE(read_file(f.appimage).find("0.2.0"), std::string::npos);
        // Leaves time for an unwanted start or a second one to reach the log before it is
        // compared. A log that was never created counts as empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(fs::exists(f.log) ? read_file(f.log) : "", expected_log) << relaunch;
    }
}

TEST(AppImageRestart, PathsWithShellCharactersRunNothing)
{
    // Quotes, both forms of command substitution and a semicolon: if the shell evaluated the path
    // as code, touch would leave a file behind.
    AppImageFixture f("it's $(touch pwned) `touch pwned2` \"q\"; ls");
    // A child that exits at once and is reaped by waitpid yields an id with no process behind it.
    // Without the waitpid it would remain a zombie, which kill -0 still finds, and the script
    // would wait on.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    AppImageTarget target(f.appimage, gone);
    auto action = target.prepare_restart(f.staged_update(), true);
    ASSERT_TRUE(action) << action.error().display();
    const auto& launch = std::get<InstallerLaunch>(*action);
    std::vector<std::string> argv = {launch.program};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    // Runs the launch in the foreground as env NAME=value ... /bin/sh -c script. env takes
    // arguments with an equals sign as variables up to the first one without, so the assignments
    // must come before the program.
    std::vector<std::string> env_argv = {"env"};
    for (const auto& [name, value] : launch.environment)
        env_argv.push_back(name + "=" + value);
    env_argv.insert(env_argv.end(), argv.begin(), argv.end());
    auto run = testing_support::run_process(env_argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(f.log), "0.2.0\n");
    // The names given to touch are relative, so the current folder is the likeliest place for the
    // files; the fixture's own folders are checked too.
    for (const fs::path& place : {f.dir.path(), f.folder, fs::current_path()}) {
        EXPECT_FALSE(fs::exists(place / "pwned")) << place;
        EXPECT_FALSE(fs::exists(place / "pwned2")) << place;
    }
}

TEST(AppImageRestart, RefusesAFileThatChangedOrWentAway)
{
    AppImageFixture f;
    AppImageTarget target(f.appimage);
    // Recorded before the file is rewritten, so it still describes the 0.2.0 bytes. As the size
    // stays equal, only the digest can reveal the change.
    StagedUpdate staged = f.staged_update();
    write_file(f.staged, fake_appimage("0.2.1", f.log));  // same size, other bytes
    auto changed = target.prepare_restart(staged, true);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().display(), "下载的文件与更新清单不符");
    // A failed check must leave no copy beside the installed file.
    EXPECT_FALSE(fs::exists(target.setup_path()));

    fs::remove(f.staged);
    fs::create_directory(f.staged);
    auto directory = target.prepare_restart(staged, true);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().display(), "无法安装新版本：找不到下载的安装程序");
    fs::remove(f.staged);
    // The link leads to a real AppImage, and it is refused all the same.
    fs::create_symlink(f.appimage, f.staged);
    EXPECT_FALSE(target.prepare_restart(staged, true));
}

TEST(RolloutPosition, KeepsAValidStoredValueAndReplacesTheRest)
{
    TempDir dir;
    const fs::path updates = dir / "updates";
    fs::create_directories(updates);
    // Spaces before and a newline after the number are accepted.
    write_file(updates / "rollout", "  0.25\n");
    EXPECT_EQ(rollout_position(updates), 0.25);
    EXPECT_EQ(read_file(updates / "rollout"), "  0.25\n");  // not rewritten
    // Negative zero compares equal to 0.0, so it lies within the range from 0 up to but not
    // including 1.
    write_file(updates / "rollout", "-0");
    EXPECT_EQ(rollout_position(updates), 0.0);
    // One value for each way to be invalid: the excluded upper end, below the range, no number,
    // NaN, empty, and a number with text after it.
    for (std::string_view bad : {"1", "-0.5", "word", "NaN", "", "0.5x"}) {
        write_file(updates / "rollout", bad);
        const double fresh = rollout_position(updates);
        EXPECT_GE(fresh, 0.0) << bad;
        EXPECT_LT(fresh, 1.0) << bad;
        // The new value must reach the file, and parsing it back must give exactly the same
        // double; otherwise the position would shift between two calls.
        EXPECT_EQ(read_file(updates / "rollout"), rollout_text(fresh)) << bad;
        EXPECT_EQ(std::stod(read_file(updates / "rollout")), fresh) << bad;
    }
    EXPECT_EQ(rollout_text(0.4375), "0.4375");
    // Small values are written as plain decimals, without an exponent.
    EXPECT_EQ(rollout_text(1e-7), "0.0000001");

    const fs::path fresh_folder = dir / "new" / "updates";
    const double first = rollout_position(fresh_folder);
    EXPECT_EQ(rollout_position(fresh_folder), first);  // created and kept
    // No folder can be created below a regular file, so the value can't be stored here. The caller
    // still gets one within range.
    write_file(dir / "blocker", "a file where the folder would be");
    const double a = rollout_position(dir / "blocker" / "updates");
    EXPECT_GE(a, 0.0);
    EXPECT_LT(a, 1.0);
}

TEST(PruneOldUpdates, KeepsFilesLinksAndNewerVersionsOnly)
{
    TempDir dir;
    const fs::path updates = dir / "updates";
    // Against the current 0.1.0-beta.4 these are an older version, the current one, a newer one
    // and a name that is no version. Only 0.2.0 stays: the equal version goes too, and so does
    // misc.
    for (std::string_view name : {"0.1.0-beta.3", "0.1.0-beta.4", "0.2.0", "misc"})
        fs::create_directories(updates / std::string(name) / "inner");
    write_file(updates / "rollout", "0.5");
    write_file(updates / "0.1.0-beta.3" / "inner" / "f", "x");
    fs::create_directories(dir / "outside" / "0.0.1");
    write_file(dir / "outside" / "keep", "x");
    // The link carries the name of an old version but is kept, and the clean-up must not follow it
    // to 0.0.1 outside.
    fs::create_directory_symlink(dir / "outside", updates / "0.0.2");
    // This link disappears together with misc, while the file it points to has to survive.
    fs::create_symlink(dir / "outside" / "keep", updates / "misc" / "inner" / "link");

    const UnsupportedTarget target({UpdateBlocker::NotAppImage, {}});
    prune_old_updates(updates, target, *SemVer::parse("0.1.0-beta.4"));
    // A set, because a directory iterator returns entries in no fixed order.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(updates))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"0.2.0", "rollout", "0.0.2"}));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep"));
    EXPECT_TRUE(fs::exists(dir / "outside" / "0.0.1"));
    prune_old_updates(dir / "missing", target, *SemVer::parse("0.1.0"));  // nothing to list: nothing happens
}

}  // namespace
}  // namespace quorvex::update
