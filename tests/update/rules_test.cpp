// The updater's pure rules: what a manifest offers, the status line, the
// title-bar notice, the download page, the restart warning, file names and
// progress reporting.

#include "update/build_info.h"
#include "update/download.h"
#include "update/updater.h"

#include <gtest/gtest.h>

namespace quorvex::update {
namespace {

using Kind = UpdateState::Kind;

// Dereferences the parse result without a check, so it may only be given texts that are valid
// versions.
SemVer v(std::string_view text) { return *SemVer::parse(text); }

// The baseline the cases edit: a version plus one asset and one installer, both filed under this
// build's platform key. Rollout and minimum version keep their defaults, which let a newer version
// through at position 0.5.
Manifest manifest_with_asset(std::string_view version)
{
    Manifest m;
    m.schema = 1;
    m.version = v(version);
    m.notes = "notes";
    m.assets[std::string(kPlatformKey)] = Asset{{"https://h/q.AppImage"}, 10, "ab"};
    m.installers[std::string(kPlatformKey)] = "https://h/download";
    return m;
}

// Each case changes one aspect of a valid 0.3.0 manifest, or two where their precedence matters,
// and checks the decision for a running 0.1.0-beta.4.
TEST(EvaluateManifest, OffersOnlyANewerVersionInsideTheRolloutWithAnAsset)
{
    const SemVer running = v("0.1.0-beta.4");
    struct Case {
        const char* name;
        std::function<void(Manifest&)> edit;
        // Where this installation stands in the rollout. It must be strictly below the manifest's
        // rollout to get the offer: 0.2499 passes a rollout of 0.25 while 0.25 itself does not, so
        // a rollout of 0 shuts out even position 0.
        double position;
        ManifestDecision::Kind expected;
    };
    // Beyond the version and rollout rules, the table fixes a precedence: a missing asset for this
    // platform gives NoUpdate even where the minimum version alone would give Manual.
    const Case cases[] = {
        {"newer, rollout 1", [](Manifest&) {}, 0.5, ManifestDecision::Kind::Available},
        {"rollout 0", [](Manifest& m) { m.rollout = 0; }, 0.0, ManifestDecision::Kind::NoUpdate},
        {"position at the rollout", [](Manifest& m) { m.rollout = 0.25; }, 0.25, ManifestDecision::Kind::NoUpdate},
        {"position below the rollout", [](Manifest& m) { m.rollout = 0.25; }, 0.2499, ManifestDecision::Kind::Available},
        {"same version", [&](Manifest& m) { m.version = running; }, 0.0, ManifestDecision::Kind::NoUpdate},
        {"older version", [](Manifest& m) { m.version = v("0.0.9"); }, 0.0, ManifestDecision::Kind::NoUpdate},
        {"no asset for us", [](Manifest& m) { m.assets.clear(); }, 0.0, ManifestDecision::Kind::NoUpdate},
        {"asset key differs in case",
         [](Manifest& m) {
             // The right side of the assignment is evaluated first, so begin() still finds the
             // original entry and not the one operator[] is about to insert. The copy has to come
             // before the erase, which removes the source.
             m.assets["Linux-x86_64"] = m.assets.begin()->second;
             m.assets.erase(std::string(kPlatformKey));
         },
         0.0, ManifestDecision::Kind::NoUpdate},
        {"below the minimum", [](Manifest& m) { m.minimum_version = v("0.2.0"); }, 0.0, ManifestDecision::Kind::Manual},
        {"below the minimum, no asset",
         [](Manifest& m) {
             // 0.2.0 lies above the running 0.1.0-beta.4, which by itself means Manual; clearing
             // the assets as well turns the answer into NoUpdate.
             m.minimum_version = v("0.2.0");
             m.assets.clear();
         },
         0.0, ManifestDecision::Kind::NoUpdate},
        {"at the minimum", [](Manifest& m) { m.minimum_version = v("0.1.0-beta.4"); }, 0.0,
         ManifestDecision::Kind::Available},
    };
    for (const Case& c : cases) {
        // A fresh manifest for every case, so that one edit cannot leak into the next.
        Manifest m = manifest_with_asset("0.3.0");
        c.edit(m);
        EXPECT_EQ(evaluate_manifest(m, running, kPlatformKey, c.position).kind, c.expected) << c.name;
    }
    // The loop compares only the kind. From here on the payload is checked too: a Manual decision
    // hands over the installer address, an Available one the asset's URLs and size together with
    // the notes.
    Manifest m = manifest_with_asset("0.3.0");
    m.minimum_version = v("0.2.0");
    const ManifestDecision manual = evaluate_manifest(m, running, kPlatformKey, 0);
    EXPECT_EQ(*manual.manual->installer, "https://h/download");
    const ManifestDecision available = evaluate_manifest(manifest_with_asset("0.3.0"), running, kPlatformKey, 0);
    EXPECT_EQ(available.available->urls, std::vector<std::string>{"https://h/q.AppImage"});
    EXPECT_EQ(available.available->size, 10u);
    EXPECT_EQ(available.available->notes, "notes");
}

// A build between releases carries its commit as build metadata: newer than
// the release it was built after, so that release is not offered again,
// and older than the next one, which is.
TEST(EvaluateManifest, ABuildBetweenReleasesIsOfferedOnlyALaterRelease)
{
    // Build identifiers are compared from left to right, so the date decides first, then the time,
    // and the hash only if both are equal.
    const SemVer running = v("0.1.0-beta.4+git20261227.093000.5da4812");
    struct Case {
        const char* version;
        ManifestDecision::Kind expected;
    };
    // Against the running 20261227.093000, the build of 20261226.235959 is older although its time
    // is larger, because the date comes first. 093001 is one second later and wins although its
    // hash 0123abc sorts before 5da4812.
    const Case cases[] = {
        {"0.1.0-beta.4", ManifestDecision::Kind::NoUpdate},
        {"0.1.0-beta.4+git20261226.235959.0123abc", ManifestDecision::Kind::NoUpdate},
        {"0.1.0-beta.4+git20261227.093001.0123abc", ManifestDecision::Kind::Available},
        {"0.1.0-beta.5", ManifestDecision::Kind::Available},
        {"0.1.0", ManifestDecision::Kind::Available},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate_manifest(manifest_with_asset(c.version), running, kPlatformKey, 0).kind, c.expected)
            << c.version;
    // The running build counts as newer than plain 0.1.0-beta.4, so it meets that minimum and is
    // offered a normal update, not a manual one.
    Manifest at_minimum = manifest_with_asset("0.1.0-beta.5");
    at_minimum.minimum_version = v("0.1.0-beta.4");
    EXPECT_EQ(evaluate_manifest(at_minimum, running, kPlatformKey, 0).kind, ManifestDecision::Kind::Available);
}

TEST(EvaluateManifest, ThisBuildsOwnVersionIsASemanticVersion)
{
    // The updater compares against it; a text it cannot read leaves no running version.
    const Result<SemVer> own = SemVer::parse(package_version());
    // ASSERT rather than EXPECT: the next line dereferences the result, which holds no version
    // after a failed parse.
    ASSERT_TRUE(own) << package_version() << ": " << own.error().message;
    EXPECT_EQ(own->text(), package_version());
}

// Builds a status around one state, with 0.2.0 on offer unless with_available is false. Blocker,
// manual update and failure count keep their defaults; tests that need them set them on the
// returned copy.
UpdateStatus status_in(UpdateState state, bool with_available = true)
{
    UpdateStatus s;
    s.state = std::move(state);
    s.running_version = v("0.1.0-beta.4");
    if (with_available) {
        s.available = AvailableUpdate{};
        s.available->version = v("0.2.0");
    }
    return s;
}

// Compares text and tone together. In these cases the Found tone belongs to Available states,
// Error to failures, and the others are Plain. A failed check names no version, while a failed
// download or install names the one on offer.
TEST(StatusText, EachStateHasItsLine)
{
    const Blocker not_appimage{UpdateBlocker::NotAppImage, {}};
    struct Case {
        UpdateStatus status;
        StatusText expected;
    };
    // Takes the status by value and returns the changed copy, so it can wrap status_in() inside
    // the table.
    auto with_blocker = [](UpdateStatus s, Blocker b) {
        s.blocker = b;
        return s;
    };
    // Removes the 0.2.0 offer, so the 0.3.0 in the expected line can only come from the manual
    // update.
    auto with_manual = [](UpdateStatus s) {
        s.available.reset();
        s.manual = ManualUpdate{v("0.3.0"), std::nullopt};
        return s;
    };
    const Case cases[] = {
        {with_blocker(status_in(UpdateState::of(Kind::Disabled), false), {UpdateBlocker::DevelopmentBuild, {}}),
         {"开发构建，不检查更新。", StatusTone::Plain}},
        {status_in(UpdateState::of(Kind::Disabled), false), {"不检查更新。", StatusTone::Plain}},
        {status_in(UpdateState::of(Kind::NotChecked), false), {"尚未检查更新。", StatusTone::Plain}},
        {status_in(UpdateState::of(Kind::Checking), false), {"正在检查更新…", StatusTone::Plain}},
        {status_in(UpdateState::of(Kind::UpToDate), false), {"当前已是最新版本。", StatusTone::Plain}},
        {with_manual(status_in(UpdateState::of(Kind::Available))),
         {"发现新版本 0.3.0，需要从官网下载安装。", StatusTone::Found}},
        {with_blocker(status_in(UpdateState::of(Kind::Available)), not_appimage),
         {"发现新版本 0.2.0。这份 Quorvex 不是 AppImage，请用安装它的方式更新。", StatusTone::Found}},
        {status_in(UpdateState::of(Kind::Available)), {"发现新版本 0.2.0。", StatusTone::Found}},
        {status_in(UpdateState::downloading(1, 3)), {"正在下载新版本 0.2.0… 33%", StatusTone::Plain}},
        {status_in(UpdateState::of(Kind::Verifying)), {"正在校验新版本 0.2.0…", StatusTone::Plain}},
        {status_in(UpdateState::of(Kind::Ready)), {"新版本 0.2.0 已下载，重启 Quorvex 即可完成更新。", StatusTone::Plain}},
        {status_in(UpdateState::of(Kind::Installing)), {"正在安装新版本 0.2.0…", StatusTone::Plain}},
        {status_in(UpdateState::failed(UpdateError::bad_signature(), UpdateStage::Check)),
         {"检查更新失败：更新清单的签名无效", StatusTone::Error}},
        {status_in(UpdateState::failed(UpdateError::mismatch(), UpdateStage::Download)),
         {"下载新版本 0.2.0 失败：下载的文件与更新清单不符", StatusTone::Error}},
        {status_in(UpdateState::failed(UpdateError::install("找不到下载的安装程序"), UpdateStage::Install)),
         {"安装新版本 0.2.0 失败：无法安装新版本：找不到下载的安装程序", StatusTone::Error}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update_status_text(c.status), c.expected) << c.expected.text;
}

// Covers the edges of done * 100 / total in whole numbers: 2 of 3 gives 66, 150 of 100 is capped
// at 100, and a total of 0 counts as complete instead of dividing by zero.
TEST(StatusText, PercentageSaturatesAndRoundsDown)
{
    // UINT64_MAX / 100 is the largest count whose product with 100 still fits, so it gives a true
    // 100. With UINT64_MAX the product sticks at UINT64_MAX, and dividing that by the total leaves
    // 1.
    const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> cases[] = {
        {0, 0, 100}, {150, 100, 100}, {1, 3, 33}, {2, 3, 66}, {0, 10, 0},
        {UINT64_MAX, UINT64_MAX, 1},  // the product saturates before the division
        {UINT64_MAX / 100, UINT64_MAX / 100, 100},
    };
    for (const auto& [done, total, percent] : cases)
        EXPECT_EQ(download_percentage(done, total), percent) << done << "/" << total;
}

// Kinds created with a detail append it after a full-width colon, the HTTP status goes into the
// sentence itself, and the rest have a fixed text.
TEST(UpdateErrors, DisplayTexts)
{
    const std::pair<UpdateError, std::string> cases[] = {
        {UpdateError::network("连接超时"), "无法连接更新服务器：连接超时"},
        {UpdateError::http_status(404), "更新服务器返回 HTTP 404"},
        {UpdateError::stalled(), "下载长时间没有进展，已中断"},
        {UpdateError::bad_signature(), "更新清单的签名无效"},
        {UpdateError::bad_manifest("文件过大"), "无法读取更新清单：文件过大"},
        {UpdateError::mismatch(), "下载的文件与更新清单不符"},
        {UpdateError::disk_full(), "磁盘空间不足"},
        {UpdateError::io("x"), "无法写入更新文件：x"},
        {UpdateError::install("y"), "无法安装新版本：y"},
        {UpdateError::cancelled(), "已取消"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.display(), text);
    // A full disk gets a kind of its own, and so its own message; EIO stays a general write error.
    EXPECT_EQ(write_error(ENOSPC).kind, UpdateError::Kind::DiskFull);
    EXPECT_EQ(write_error(EIO).kind, UpdateError::Kind::Io);
}

// The flag in the expected notice is true for failures and false for versions that wait for the
// user.
TEST(TitleBarNotice, OnlyStatesThatNeedTheUser)
{
    auto notice = [](UpdateStatus s) { return update_notice(s); };
    // An available update with nothing in its way needs no action, so it stays silent. The same
    // state with a blocker, or with only a manual update, does give a notice.
    EXPECT_FALSE(notice(status_in(UpdateState::of(Kind::Available))));
    UpdateStatus blocked = status_in(UpdateState::of(Kind::Available));
    blocked.blocker = Blocker{UpdateBlocker::NotAppImage, {}};
    EXPECT_EQ(notice(blocked), (UpdateNoticeText{"新版本 0.2.0 可用", false}));
    UpdateStatus manual = status_in(UpdateState::of(Kind::Available), false);
    manual.manual = ManualUpdate{v("0.3.0"), {}};
    EXPECT_EQ(notice(manual), (UpdateNoticeText{"新版本 0.3.0 可用", false}));
    EXPECT_EQ(notice(status_in(UpdateState::of(Kind::Ready))), (UpdateNoticeText{"新版本 0.2.0 已就绪", false}));
    UpdateStatus failed = status_in(UpdateState::failed(UpdateError::stalled(), UpdateStage::Download));
    // A single failed download stays silent; the notice appears from the second failure on.
    failed.failed_downloads = 1;
    EXPECT_FALSE(notice(failed));
    failed.failed_downloads = 2;
    EXPECT_EQ(notice(failed), (UpdateNoticeText{"新版本 0.2.0 下载失败", true}));
    // A failed install is reported at once, with the count of failed downloads left at its
    // default.
    EXPECT_EQ(notice(status_in(UpdateState::failed(UpdateError::mismatch(), UpdateStage::Install))),
              (UpdateNoticeText{"新版本 0.2.0 安装失败", true}));
    EXPECT_FALSE(notice(status_in(UpdateState::failed(UpdateError::stalled(), UpdateStage::Check))));
    EXPECT_FALSE(notice(status_in(UpdateState::downloading(1, 2))));
    // Ready without an available update has no version to name, so there is no notice.
    EXPECT_FALSE(notice(status_in(UpdateState::of(Kind::Ready), false)));
}

// An installer address is passed on unchanged when it is accepted; otherwise the built-in page
// takes its place, so there is always a page to open.
TEST(DownloadPage, OnlyHttpsAddressesFromTheManifestReachTheDesktop)
{
    const std::string builtin = builtin_download_page();
    EXPECT_TRUE(builtin.starts_with("https://"));
    EXPECT_TRUE(builtin.ends_with("/download"));
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"https://example.test/get", "https://example.test/get"},
        {"HTTPS://example.test/get", "HTTPS://example.test/get"},
        {"http://example.test/get", builtin},
        {"file:///etc/passwd", builtin},
        {"javascript:alert(1)", builtin},
        {"https://", builtin},
        {"https:///path", builtin},
        {"https://a b", builtin},
        {std::nullopt, builtin},
    };
    for (const auto& [installer, expected] : cases) {
        UpdateStatus s = status_in(UpdateState::of(Kind::Available));
        s.available->installer = installer;
        EXPECT_EQ(download_page_url(s), expected) << installer.value_or("(none)");
    }
    // With no available update the address comes from the manual one; with neither, the built-in
    // page is used.
    UpdateStatus manual = status_in(UpdateState::of(Kind::Available), false);
    manual.manual = ManualUpdate{v("0.3.0"), "https://example.test/manual"};
    EXPECT_EQ(download_page_url(manual), "https://example.test/manual");
    EXPECT_EQ(download_page_url(status_in(UpdateState::of(Kind::NotChecked), false)), builtin);
}

TEST(RestartWarning, NamesWhatARestartClosesAndStops)
{
    // The counts stand for remote terminals, SFTP tabs, local terminals, transfers and port
    // forwards, in that order. Zero counts are left out of the sentence, the last item of a list
    // is joined with 和, and an impact of all zeros gives no warning at all.
    const std::pair<RestartImpact, std::optional<std::string>> cases[] = {
        {{}, std::nullopt},
        {{2, 1, 0, 3, 0}, "重启会关闭 2 个远程终端和 1 个 SFTP 标签，停止 3 个传输（保留续传进度）。"},
        {{0, 0, 1, 0, 2}, "重启会关闭 1 个本地终端，停止 2 条端口转发。"},
        {{1, 2, 3, 0, 0}, "重启会关闭 1 个远程终端、2 个 SFTP 标签和 3 个本地终端。"},
        {{0, 0, 0, 4, 1}, "重启会停止 4 个传输（保留续传进度）和 1 条端口转发。"},
    };
    for (const auto& [impact, text] : cases)
        EXPECT_EQ(restart_warning(impact), text);
}

TEST(DownloadFileName, TakesTheLastSegmentMadeSafe)
{
    // Only the first URL counts, and of it the part after the last slash. Unsafe characters become
    // underscores, then dots and underscores are trimmed from both ends, but hyphens stay:
    // "get?x=1" becomes "get_x_1" and "_setup_.exe." becomes "setup_.exe". If nothing is left, the
    // name is "package".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"https://h/a/Quorvex-0.2.0.AppImage"}, "Quorvex-0.2.0.AppImage"},
        {{"https://h/a/"}, "package"},
        {{}, "package"},
        {{"https://h/_setup_.exe."}, "setup_.exe"},
        {{"https://h/get?x=1"}, "get_x_1"},
        {{"https://h/新版.AppImage"}, "AppImage"},
        {{"https://h/x新版"}, "x"},
        {{"https://h/-a-"}, "-a-"},
        {{"https://h/..."}, "package"},
        {{"plain"}, "plain"},
        {{"https://h/first", "https://h/second"}, "first"},
    };
    for (const auto& [urls, name] : cases)
        EXPECT_EQ(download_file_name(urls), name);
}

// Feeds the calls to a reporter and returns the byte counts that really went out, in order.
std::vector<std::uint64_t> reported(std::uint64_t total, std::initializer_list<std::uint64_t> calls)
{
    auto [sender, receiver] = make_channel<WorkerMessage>();
    ProgressReporter reporter(total, sender);
    for (std::uint64_t n : calls)
        reporter.report(n);
    std::vector<std::uint64_t> sent;
    // The reports were made on this thread, so they are already queued and try_recv() can drain
    // them without waiting. std::get throws on any other message type, which fails the test.
    while (auto m = receiver.try_recv())
        sent.push_back(std::get<message::Progress>(*m).bytes);
    return sent;
}

TEST(ProgressReporting, AboutOneMessagePerHundredth)
{
    // One hundredth of 1000 is 10, so 5 and 15 are held back. 1000 is sent although it is only 1
    // past 999, because it is the total.
    EXPECT_EQ(reported(1000, {0, 5, 10, 15, 20, 999, 1000}), (std::vector<std::uint64_t>{10, 20, 999, 1000}));
    // A restart from 0 stays quiet until it passes the last count by 1 %.
    EXPECT_EQ(reported(1000, {500, 0, 100, 510}), (std::vector<std::uint64_t>{500, 510}));
    // With a total of 50 a hundredth rounds down to 0, so every count that is not below the last
    // one sent goes out: 0, 1, 1 and 50 pass, the second 0 does not.
    EXPECT_EQ(reported(50, {0, 1, 1, 0, 50}), (std::vector<std::uint64_t>{0, 1, 1, 50}));
}

}  // namespace
}  // namespace quorvex::update
