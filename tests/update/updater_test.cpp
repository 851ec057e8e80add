// The Updater against a local HTTPS feed and a fake AppImage: checks,
// downloads, the settings inputs, the restart and the next start.

#include "update/updater.h"

#include "update/pending_installer.h"
#include "support/qt_wait.h"
#include "support/stand_in_process.h"
#include "support/updater_fixture.h"
#include "update/build_info.h"

#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::update {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateState::Kind;
using testing_support::Publication;
using testing_support::read_file;
using testing_support::UpdaterFixture;
using testing_support::wait_until;
using testing_support::write_file;
using ::testing::ElementsAre;

// The sentence the user would read. Tests also print it when a wait fails, which tells where the
// updater came to rest.
std::string status_line(const Updater& updater) { return update_status_text(updater.status_view()).text; }

// Runs most tests on one fixture with automatic updating off. The slot for a pending installer is
// shared by the whole process, so it is emptied before and after each test; a launch left there
// would be taken for the next test's own.
class UpdaterTest : public ::testing::Test
{
protected:
    // Taking the states at the end drops those announced during set-up, so that a test reads its
    // own sequence from the first entry.
    void SetUp() override
    {
        (void)take_pending_installer();  // a slot left by another test
        f.updater->set_automatic(false);
        f.updater->set_build_info(f.build_info());
        f.take_states();
    }
    void TearDown() override { (void)take_pending_installer(); }

    // Check, then download by hand, to Ready.
    static void reach_ready(UpdaterFixture& fixture)
    {
        // The default publication is 0.2.0 on stable, newer than the running 0.1.0-beta.4. Works
        // only with automatic updating off, as otherwise the updater would pass Available by.
        fixture.publish({});
        fixture.updater->check();
        ASSERT_TRUE(fixture.wait_for(Kind::Available)) << status_line(*fixture.updater);
        fixture.updater->download();
        ASSERT_TRUE(fixture.wait_for(Kind::Ready)) << status_line(*fixture.updater);
    }
    void reach_ready() { reach_ready(f); }

    // A fixture whose AppImage target waits for a stand-in process, at Ready.
    static std::unique_ptr<UpdaterFixture> ready_for_restart(const testing_support::StandInProcess& waited_for)
    {
        auto g = std::make_unique<UpdaterFixture>(UpdaterFixture::fast_timings(), waited_for.pid());
        g->updater->set_automatic(false);
        g->updater->set_build_info(g->build_info());
        // A failed ASSERT in there returns only from reach_ready, so the fixture comes back in
        // whatever state it got to. Callers check HasFatalFailure before they use it.
        reach_ready(*g);
        return g;
    }

    UpdaterFixture f;
};

TEST_F(UpdaterTest, FindsDownloadsAndVerifiesAnUpdate)
{
    f.publish({});
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Available)) << status_line(*f.updater);
    EXPECT_EQ(status_line(*f.updater), "发现新版本 0.2.0。");
    f.updater->download();
    ASSERT_TRUE(f.wait_for(Kind::Ready)) << status_line(*f.updater);
    // ElementsAre wants exactly these states in this order, so a skipped or an extra one fails.
    EXPECT_THAT(f.take_states(), ElementsAre(Kind::Checking, Kind::Available, Kind::Downloading, Kind::Verifying,
                                             Kind::Ready));
    // A download is kept under its version's own folder; while incomplete it carries the suffix
    // .part.
    const fs::path installer = f.updates_dir / "0.2.0" / "Quorvex-0.2.0.AppImage";
    EXPECT_EQ(read_file(installer), read_file(f.dir / "published-0.2.0"));
    EXPECT_FALSE(fs::exists(installer.string() + ".part"));
    EXPECT_EQ(status_line(*f.updater), "新版本 0.2.0 已下载，重启 Quorvex 即可完成更新。");
    const UpdateStatus status = f.updater->status_view();
    EXPECT_EQ(status.available->notes, "## 0.2.0\n- 更快的传输");
    EXPECT_EQ(*status.available->installer, "https://example.test/download/0.2.0");
}

TEST_F(UpdaterTest, AutomaticUpdatingDownloadsWhatTheCheckFound)
{
    f.updater->set_automatic(true);
    // Drops whatever switching automatic on announced, so that the list below starts with this
    // check.
    f.take_states();
    f.publish({});
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Ready)) << status_line(*f.updater);
    // The found update goes straight to the download in the same pass.
    EXPECT_THAT(f.take_states(), ElementsAre(Kind::Checking, Kind::Downloading, Kind::Verifying, Kind::Ready));
    // A valid download already on disk is reused without a request.
    const std::size_t requests = f.asset_requests();
    f.updater->set_build_info(f.build_info());
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Ready));
    EXPECT_EQ(f.asset_requests(), requests);
}

TEST_F(UpdaterTest, ManifestsThatDoNotVerifyFailTheCheck)
{
    // Each case is sound but for one thing about its signature. All must end in the same message,
    // whatever the cause.
    std::vector<std::pair<std::string, Publication>> cases;
    cases.push_back({"untrusted key", Publication{.signer = &f.stranger}});
    cases.push_back({"legacy signature", Publication{.legacy_signature = true}});
    cases.push_back({"beta comment on stable", Publication{.signed_channel = "beta"}});
    // The two texts differ only in build metadata, which Semantic Versioning ignores when ordering
    // versions. The signed version must match the manifest's exactly, so this is refused.
    cases.push_back({"build metadata", Publication{.version = "0.2.0+7", .signed_version = "0.2.0"}});
    for (const auto& [name, publication] : cases) {
        f.publish(publication);
        f.updater->check();
        // Waits for the end of the check, not for a failure, so that a manifest accepted by
        // mistake fails on the text below instead of running out the wait.
        ASSERT_TRUE(wait_until([&] { return !f.updater->status_view().state.is(Kind::Checking); })) << name;
        EXPECT_EQ(status_line(*f.updater), "检查更新失败：更新清单的签名无效") << name;
    }
    // One byte of the signed manifest changed on the way.
    f.publish({});
    const fs::path envelope_file = f.last_envelope;
    std::string envelope = read_file(envelope_file);
    // Turns the first 0.2.0 into 1.2.0. The length stays the same, so the envelope keeps its shape
    // and the signature is what gives the change away.
    envelope[envelope.find("0.2.0")] = '1';
    write_file(envelope_file, envelope);
    f.updater->check();
    ASSERT_TRUE(wait_until([&] { return !f.updater->status_view().state.is(Kind::Checking); }));
    EXPECT_EQ(status_line(*f.updater), "检查更新失败：更新清单的签名无效");
    EXPECT_EQ(f.asset_requests(), 0u);
}

TEST_F(UpdaterTest, OlderOrHeldBackVersionsAreUpToDate)
{
    // With automatic updating on, a version wrongly accepted would be downloaded at once and show
    // in the request count at the end.
    f.updater->set_automatic(true);
    // 0.0.9 is older than the running version. In the second case 0.2.0 is newer, but a rollout of
    // 0 leaves out even the fixture's position 0, the first to be reached.
    for (const Publication& p : {Publication{.version = "0.0.9"}, Publication{.extra = {{"rollout", 0}}}}) {
        f.publish(p);
        f.updater->check();
        ASSERT_TRUE(f.wait_for(Kind::UpToDate)) << status_line(*f.updater);
        EXPECT_EQ(status_line(*f.updater), "当前已是最新版本。");
    }
    EXPECT_EQ(f.asset_requests(), 0u);
}

TEST_F(UpdaterTest, NewerFormatOrMinimumVersionAsksForAManualInstall)
{
    f.updater->set_automatic(true);
    // Apart from its schema number this manifest holds nothing the updater knows.
    const std::string schema2 = R"({"schema":2,"anything":["goes"]})";
    // The version the status line names can come only from the signed envelope, as the manifest
    // itself has no version field.
    f.server.serve_bytes("/update/v1/stable.json",
                         testing_support::signed_envelope(f.key, schema2, "stable", "0.2.0"));
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Available));
    EXPECT_EQ(status_line(*f.updater), "发现新版本 0.2.0，需要从官网下载安装。");
    // No address was read from the unknown format, so there is none to offer.
    EXPECT_FALSE(f.updater->status_view().manual->installer);

    // The running 0.1.0-beta.4 is below the minimum of 0.2.0, so 0.3.0 is announced but not
    // installed from here. This format is readable, so its download address is used.
    f.publish({.version = "0.3.0", .extra = {{"minimum_version", "0.2.0"}}});
    f.updater->check();
    // The schema 2 update already left a manual entry, so the wait looks for the new version.
    // Testing manual first guards the dereference.
    ASSERT_TRUE(wait_until([&] { return f.updater->status_view().manual &&
                                        f.updater->status_view().manual->version.text() == "0.3.0"; }));
    EXPECT_EQ(download_page_url(f.updater->status_view()), "https://example.test/download/0.3.0");
    EXPECT_EQ(f.asset_requests(), 0u);
}

TEST_F(UpdaterTest, AWrongAssetFailsTheDownloadAndIsRemoved)
{
    std::string asset = testing_support::fake_appimage("0.2.0", f.runs_log);
    // The served asset is intact; the digest the manifest declares for it is what cannot match.
    f.publish({.declared_sha256 = std::string(64, '0')});
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Available));
    f.updater->download();
    ASSERT_TRUE(f.wait_for(Kind::Failed));
    EXPECT_EQ(status_line(*f.updater), "下载新版本 0.2.0 失败：下载的文件与更新清单不符");
    // The rejected file must not stay under its final name, where a later check looks for a
    // download to reuse.
    EXPECT_FALSE(fs::exists(f.updates_dir / "0.2.0" / "Quorvex-0.2.0.AppImage"));
    EXPECT_EQ(f.updater->status_view().failed_downloads, 1u);

    // Retry counts a second failure; a check offering the same version keeps the count.
    f.updater->download();
    ASSERT_TRUE(wait_until([&] { return f.updater->status_view().failed_downloads == 2; }));
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Available));
    EXPECT_EQ(f.updater->status_view().failed_downloads, 2u);
    f.publish({.version = "0.2.1"});
    f.updater->check();
    ASSERT_TRUE(wait_until([&] { return f.updater->status_view().available->version.text() == "0.2.1"; }));
    // The count belongs to one version: it went to 1 and 2 for 0.2.0 and starts again at 0 with
    // 0.2.1.
    EXPECT_EQ(f.updater->status_view().failed_downloads, 0u);
}

TEST_F(UpdaterTest, ASecondCheckCancelsTheFirst)
{
    // The first check gets no answer and would stay in Checking until its time-out.
    f.server.route("/update/v1/stable.json", {{"silent", true}});
    f.updater->check();
    EXPECT_TRUE(f.updater->status_view().state.is(Kind::Checking));
    // Replaces the silent route, so that the second request is answered while the first still
    // hangs.
    f.publish({});
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Available));
    // The first check's time-out (1 s) would land here if it were still listened to.
    (void)wait_until([] { return false; }, std::chrono::milliseconds(1500));  // the loop turns meanwhile
    EXPECT_TRUE(f.updater->status_view().state.is(Kind::Available)) << status_line(*f.updater);
}

TEST_F(UpdaterTest, SettingsChangesFollowTheirRules)
{
    // SetUp already turned automatic off and the channel is stable, so both calls below repeat
    // values in force.
    QSignalSpy changes(f.updater.get(), &Updater::status_changed);
    f.updater->set_automatic(false);
    f.updater->set_channel(UpdateChannel::Stable);
    EXPECT_EQ(changes.count(), 0);  // unchanged settings: no event

    // A slow asset, so that the download is still running when automatic goes off.
    Publication slow;
    f.publish(slow);
    // The same bytes served slowly: the digest still matches, and the download is still running
    // when the setting changes.
    f.server.serve_bytes("/files/Quorvex-0.2.0.AppImage", read_file(f.dir / "published-0.2.0"), {{"trickle", 0.05}});
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Available));
    // Turning automatic on while an update is waiting starts its download without another check.
    f.updater->set_automatic(true);
    ASSERT_TRUE(f.wait_for(Kind::Downloading));
    f.updater->set_automatic(false);
    // Read with no turn of the loop between: switching off cancels the download but keeps the
    // found update, so switching on can start again at once.
    EXPECT_TRUE(f.updater->status_view().state.is(Kind::Available));
    f.updater->set_automatic(true);
    EXPECT_TRUE(f.updater->status_view().state.is(Kind::Downloading));

    // A channel change cancels the download, forgets the update and, with
    // automatic updating on, checks the new channel at once.
    f.publish({.version = "0.2.0-beta.1", .channel = "beta"});
    // The beta manifest is published first because the check starts inside this call.
    f.updater->set_channel(UpdateChannel::Beta);
    EXPECT_TRUE(f.updater->status_view().state.is(Kind::Checking));
    EXPECT_FALSE(f.updater->status_view().available);
    ASSERT_TRUE(wait_until([&] { return f.updater->status_view().available.has_value(); }));
    // 0.2.0-beta.1 sorts below the 0.2.0 found before but above the running 0.1.0-beta.4. It is
    // offered because the earlier find was forgotten.
    EXPECT_EQ(f.updater->status_view().available->version.text(), "0.2.0-beta.1");
}

TEST_F(UpdaterTest, ChannelChangeWhileInstallingIsOnlyStored)
{
    // Declared before the fixture, so that it outlives it. The staged launch is never started in
    // this test; TearDown takes it out of the slot.
    testing_support::StandInProcess running;
    std::unique_ptr<UpdaterFixture> fixture = ready_for_restart(running);
    ASSERT_FALSE(HasFatalFailure());
    UpdaterFixture& g = *fixture;
    g.updater->restart_to_update();
    ASSERT_TRUE(g.updater->status_view().state.is(Kind::Installing));
    QSignalSpy changes(g.updater.get(), &Updater::status_changed);
    g.updater->set_channel(UpdateChannel::Beta);
    EXPECT_EQ(g.updater->channel(), UpdateChannel::Beta);
    EXPECT_TRUE(g.updater->status_view().state.is(Kind::Installing));
    // The channel is stored without a status change, so an install under way is neither cancelled
    // nor announced anew.
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(UpdaterTest, DevelopmentBuildNeverChecks)
{
    BuildInfo build = f.build_info();
    build.updates_enabled = false;
    f.updater->set_build_info(std::move(build));
    f.updater->check();
    EXPECT_EQ(status_line(*f.updater), "开发构建，不检查更新。");
    // Not even the manifest was asked for.
    EXPECT_TRUE(f.server.requests().empty());
    // An updater that was given no build information behaves like a development build.
    Updater bare;
    EXPECT_EQ(update_status_text(bare.status_view()).text, "开发构建，不检查更新。");
    // Without build information it reports this build's own version.
    EXPECT_EQ(bare.status_view().running_version.text(), package_version());
}

// The restart: applied.json, the launch staged for after the event loop,
// the swap once this (stand-in) process has ended, and the next start.
TEST_F(UpdaterTest, RestartSwapsTheAppImageAfterTheLoopAndTheNextStartReports)
{
    testing_support::StandInProcess running;
    std::unique_ptr<UpdaterFixture> fixture = ready_for_restart(running);
    ASSERT_FALSE(HasFatalFailure());
    UpdaterFixture& g = *fixture;

    g.updater->restart_to_update();
    // The updater only asks for the quit; here the fixture counts the request and the program goes
    // on.
    EXPECT_EQ(g.quit_requests, 1);
    EXPECT_TRUE(g.updater->status_view().state.is(Kind::Installing));
    // Written before the program ends, because the next start has nothing else to tell it which
    // update was tried.
    EXPECT_EQ(read_file(g.updates_dir / "applied.json"), R"({"from":"0.1.0-beta.4","to":"0.2.0"})");
    // Quitting after the restart was asked for stages nothing more.
    g.updater->install_on_quit();
    // Taking empties the slot, so the second take finds nothing.
    std::optional<StagedLaunch> launch = take_pending_installer();
    ASSERT_TRUE(launch);
    EXPECT_FALSE(take_pending_installer());
    // "1" asks for the program to be opened again. It also shows that the launch in the slot is
    // the restart's own, as install_on_quit stages one with "0".
    EXPECT_EQ(launch->environment[3], (std::pair<std::string, std::string>{"QUORVEX_UPDATE_RELAUNCH", "1"}));
    // Nothing runs before the program's entry starts the launch.
    EXPECT_NE(read_file(g.appimage).find("0.1.0-beta.4"), std::string::npos);

    // Put back because the take above emptied the slot and launch_pending_installer starts what it
    // finds there.
    stage_pending_installer(*launch);
    launch_pending_installer();
    // Ended after the launch, so that the installer is already started when the process it waits
    // for goes away.
    running.end();
    // The fake AppImage logs its version at each run, so this exact text means one run, of the new
    // version. The existence test comes first because the log appears with that run.
    ASSERT_TRUE(wait_until([&] { return fs::exists(g.runs_log) && read_file(g.runs_log) == "0.2.0\n"; }));
    EXPECT_NE(read_file(g.appimage).find("echo 0.2.0"), std::string::npos);

    // The next start, now running 0.2.0.
    Updater next(UpdaterFixture::fast_timings(), [] {});
    // Same updates folder, newer running version: this is how the next start finds the record left
    // by the last one.
    next.set_build_info(g.build_info("0.2.0"));
    QSignalSpy applied(&next, &Updater::applied);
    next.show_applied_notice();
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied[0][0].toString(), "0.1.0-beta.4");
    EXPECT_EQ(applied[0][1].toString(), "0.2.0");
    EXPECT_TRUE(applied[0][2].toBool());
    EXPECT_FALSE(fs::exists(g.updates_dir / "applied.json"));
    // The record was removed by the first call, so the notice is given once.
    next.show_applied_notice();
    EXPECT_EQ(applied.count(), 1);
}

TEST_F(UpdaterTest, NextStartOnTheOldVersionOrABrokenRecord)
{
    // Expected result against the running 0.1.0-beta.4: true or false is the outcome announced,
    // nullopt means no notice. The two-element array is read as from and to. "0.1.0-beta.4+1"
    // counts as a failure because build metadata is compared too. A bad version, trailing text or
    // an empty file announces nothing.
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {R"({"from":"0.1.0-beta.4","to":"0.2.0"})", false},
        {R"({"from":"0.1.0-beta.3","to":"0.1.0-beta.4"})", true},
        {R"(["0.1.0-beta.3","0.1.0-beta.4"])", true},
        {R"({"from":"0.1.0-beta.3","to":"0.1.0-beta.4+1"})", false},
        {R"({"from":"0.1.0","to":"x"})", std::nullopt},
        {R"({"from":"0.1.0","to":"0.2.0"} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [record, succeeded] : cases) {
        write_file(f.updates_dir / "applied.json", record);
        QSignalSpy applied(f.updater.get(), &Updater::applied);
        f.updater->show_applied_notice();
        // Tests whether the optional holds a value, not the value itself: an expected false still
        // means one notice.
        ASSERT_EQ(applied.count(), succeeded ? 1 : 0) << record;
        if (succeeded) {
            EXPECT_EQ(applied[0][2].toBool(), *succeeded) << record;
        }
        // Removed even when unreadable, so that a broken record does not come up again at every
        // start.
        EXPECT_FALSE(fs::exists(f.updates_dir / "applied.json")) << record;
    }
}

TEST_F(UpdaterTest, AStagedFileChangedAfterReadyIsNeverRun)
{
    reach_ready();
    const fs::path installer = f.updates_dir / "0.2.0" / "Quorvex-0.2.0.AppImage";
    std::string bytes = read_file(installer);
    // Whatever the last byte was, it changes, and the size does not. A check of size alone would
    // miss this.
    bytes.back() = bytes.back() == 'x' ? 'y' : 'x';
    write_file(installer, bytes);
    // The file is verified again here, after Ready, because it can change on disk between the
    // download and the restart.
    f.updater->restart_to_update();
    EXPECT_EQ(status_line(*f.updater), "安装新版本 0.2.0 失败：下载的文件与更新清单不符");
    // A refused install leaves nothing behind: no quit request, no staged launch, no record for
    // the next start and no copy beside the AppImage.
    EXPECT_EQ(f.quit_requests, 0);
    EXPECT_FALSE(take_pending_installer());
    EXPECT_FALSE(fs::exists(f.updates_dir / "applied.json"));
    EXPECT_FALSE(fs::exists(f.appimage.parent_path() / ".Quorvex.AppImage.update"));
    // The staged update is forgotten: the retry downloads again.
    f.updater->download();
    ASSERT_TRUE(f.wait_for(Kind::Ready));
}

TEST_F(UpdaterTest, QuittingWithAStagedUpdateInstallsWithoutReopening)
{
    reach_ready();
    f.updater->install_on_quit();
    std::optional<StagedLaunch> launch = take_pending_installer();
    ASSERT_TRUE(launch);
    // Entry 3 is QUORVEX_UPDATE_RELAUNCH, found by position, so the order of the environment list
    // matters here. "0" installs without opening the program again, since the user is quitting.
    EXPECT_EQ(launch->environment[3].second, "0");
    EXPECT_EQ(f.quit_requests, 0);
    f.updater->restart_to_update();  // no longer Ready
    EXPECT_FALSE(take_pending_installer());
}

TEST_F(UpdaterTest, TheScheduleCleansUpAndChecksWhileAutomatic)
{
    UpdaterTimings timings = UpdaterFixture::fast_timings();
    // Shortened so that the scheduled check comes within the test; nothing below calls check
    // itself.
    timings.first_check_delay = std::chrono::milliseconds(50);
    UpdaterFixture g(timings);
    // An older version, the running one, a newer one and a folder that is no version.
    for (std::string_view name : {"0.1.0-beta.3", "0.1.0-beta.4", "0.2.0", "misc"})
        fs::create_directories(g.updates_dir / std::string(name));
    // An older version ends the check in UpToDate, so no download touches the 0.2.0 folder whose
    // survival is tested.
    g.publish({.version = "0.0.9"});
    g.updater->set_build_info(g.build_info());
    g.updater->show_applied_notice();
    ASSERT_TRUE(g.wait_for(Kind::UpToDate));
    ASSERT_TRUE(wait_until([&] { return !fs::exists(g.updates_dir / "misc"); }));
    // A newer version's folder may hold a download still to be installed, so it is kept, while the
    // running version's folder has served its purpose.
    EXPECT_TRUE(fs::exists(g.updates_dir / "0.2.0"));
    EXPECT_TRUE(fs::exists(g.updates_dir / "rollout"));
    EXPECT_FALSE(fs::exists(g.updates_dir / "0.1.0-beta.4"));

    // With automatic updating off the schedule makes no check.
    UpdaterFixture h(timings);
    h.updater->set_automatic(false);
    h.updater->set_build_info(h.build_info());
    h.updater->show_applied_notice();
    // 400 ms is eight times the first delay of 50 ms, so a scheduled check would have begun by
    // then.
    EXPECT_FALSE(h.wait_for(Kind::Checking, std::chrono::milliseconds(400)));
    // Catches a check too short for the wait to see: the status would no longer say that none was
    // made.
    EXPECT_EQ(status_line(*h.updater), "尚未检查更新。");
}

}  // namespace
}  // namespace quorvex::update
