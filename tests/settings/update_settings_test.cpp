// The About page's two update settings against a real Updater on a local
// HTTPS feed: each pick writes settings.json, and the workspace hands the
// stored values to the updater.

#include "settings/about_item.h"
#include "settings/settings_panel.h"
#include "settings/store.h"
#include "shared/busy_icon.h"
#include "shared/settings_facility.h"
#include "shared/toggle_switch.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "support/updater_fixture.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/root_view.h"
#include "workspace/settings_tab.h"
#include "workspace/update_actions.h"
#include "workspace/workspace_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <set>

using namespace quorvex;
using Kind = update::UpdateState::Kind;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Builds a real workspace over a settings file in a temporary directory and opens the settings tab
// on the About page. The tests act through the page's widgets, then compare three places: the file
// on disk, the updater's state and the text the page shows. SetUp runs before each test, so no
// test sees another's picks.
class UpdateSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        m_store = settings::SettingsStore::load(m_dir / "settings.json").store;
        m_workspace = new workspace::Workspace(*m_hosts, *m_store,
                                               workspace::WorkspaceOptions{{}, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        f.updater->set_build_info(f.build_info());
        // The tab is looked up right after OpenSettings is dispatched, with no wait between, so
        // everything that answers the action has to be installed by then.
        workspace::install_update_actions(*m_workspace, *m_store, *f.updater);
        workspace::install_settings_tab(*m_workspace, *m_store, *f.updater);
        m_root.show();
        ui::dispatch(OpenSettings(), m_workspace);
        workspace::CenterTabPanel* tab = m_workspace->tab(ui::CenterTab::settings());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the helpers below can
        // use m_panel without a null check.
        ASSERT_NE(tab, nullptr);
        m_panel = tab->findChild<settings::SettingsPanel*>();
        ASSERT_NE(m_panel, nullptr);
        m_panel->facility().select_page(settings::SettingsPanel::AboutPage);
    }

    void pick_channel(const QString& value)
    {
        auto* box = m_panel->findChild<QComboBox*>("update-channel");
        // Looks for the value stored with the item, not its visible text; findData gives -1 when
        // no item carries it.
        const int index = box->findData(value);
        box->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so it
        // is emitted by hand, after the index has changed.
        Q_EMIT box->activated(index);
    }
    // This flips the switch instead of setting it, so a test has to know the present state: the
    // first click turns it off, the second on.
    void click_automatic() { QTest::mouseClick(m_panel->findChild<shared::ToggleSwitch*>("automatic-updates"), Qt::LeftButton); }
    // Parses the file anew on each call, so a value that reached only the store's memory would not
    // pass.
    settings::UpdateSettings stored() { return settings::read_settings_file(m_dir / "settings.json").settings.update; }
    QString status_line() { return m_panel->findChild<QLabel*>("update-status")->text(); }

    // Members are destroyed in reverse order: the root view goes first, then the store, the hosts,
    // the directory and last the updater fixture. The workspace was built on references to these.
    testing_support::UpdaterFixture f;
    TempDir m_dir{"update-settings"};
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    std::unique_ptr<settings::SettingsStore> m_store;
    ui::RootView m_root;
    workspace::Workspace* m_workspace = nullptr;
    settings::SettingsPanel* m_panel = nullptr;
};

TEST_F(UpdateSettings, ANewChannelReturnsTheUpdaterToNotChecked)
{
    click_automatic(); // off
    EXPECT_FALSE(stored().automatic);
    pick_channel("stable");
    EXPECT_EQ(stored().channel, settings::UpdateChannel::Stable);
    EXPECT_EQ(f.updater->channel(), settings::UpdateChannel::Stable);
    EXPECT_TRUE(f.updater->status_view().state.is(Kind::NotChecked));
    EXPECT_EQ(status_line(), "尚未检查更新。");
    EXPECT_NE(m_panel->findChild<QPushButton*>("check-for-updates"), nullptr);

    // With automatic updating on, the new channel is checked at once.
    click_automatic();
    // Published before the pick, because the pick itself starts the check.
    f.publish({.version = "0.2.0-beta.1", .channel = "beta"});
    pick_channel("beta");
    // Read without waiting: the state must already be Checking when the pick returns.
    EXPECT_TRUE(f.updater->status_view().state.is(Kind::Checking));
    EXPECT_EQ(status_line(), "正在检查更新…");
    EXPECT_FALSE(m_panel->findChild<QPushButton*>("check-for-updates")->isEnabled());
}

TEST_F(UpdateSettings, SwitchingAutomaticOffStopsTheDownload)
{
    pick_channel("stable");
    f.publish({});
    // Replaces the quick answer for the file with a slow one, so the download is still running
    // when the switch is clicked.
    f.server.serve_bytes("/files/Quorvex-0.2.0.AppImage", read_file(f.dir / "published-0.2.0"), {{"trickle", 0.05}});
    f.updater->check();
    // The switch is still on here, so the check runs on into the download without a click.
    ASSERT_TRUE(f.wait_for(Kind::Downloading));
    click_automatic();
    EXPECT_FALSE(stored().automatic);
    // The update found stays known; only the download is given up, and the button offers it by
    // hand.
    EXPECT_TRUE(f.updater->status_view().state.is(Kind::Available));
    EXPECT_EQ(m_panel->findChild<QPushButton*>("download-update")->text(), "下载更新");
}

// While it checks, the check button is disabled and its loader turns; the
// check over, the loader stops and the refresh icon is back.
TEST_F(UpdateSettings, TheCheckButtonsLoaderTurnsWhileItChecks)
{
    click_automatic(); // off: only the button checks
    pick_channel("stable");
    f.publish({});
    // The feed answers slowly, so the check lasts more than a second.
    const std::string envelope = read_file(f.last_envelope);
    // The delay is 1.5 divided by the length, so the total stays near 1.5 seconds for any
    // envelope: 600 bytes would get 0.0025 each.
    f.server.serve_bytes("/update/v1/stable.json", envelope, {{"trickle", 1.5 / double(envelope.size())}});
    auto* about = m_panel->findChild<settings::AboutItem*>();
    ASSERT_NE(about, nullptr);
    EXPECT_FALSE(about->busy_icon().is_running());
    m_panel->findChild<QPushButton*>("check-for-updates")->click();
    ASSERT_TRUE(f.updater->status_view().state.is(Kind::Checking));
    auto* button = m_panel->findChild<QPushButton*>("check-for-updates");
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(about->busy_icon().is_running());
    const int first = about->busy_icon().angle();
    std::set<int> angles{first};
    ASSERT_TRUE(testing_support::wait_until([&] {
        angles.insert(about->busy_icon().angle());
        // The starting angle counts as one, so two more steps are enough. The second condition
        // ends the wait when the check is over, so a loader that stands still fails the count
        // below.
        return angles.size() >= 3 || !f.updater->status_view().state.is(Kind::Checking);
    }));
    EXPECT_GE(angles.size(), 3u) << "the loader turns, step by step";
    // With automatic updating off the state rests at Available and does not move on to a download.
    ASSERT_TRUE(f.wait_for(Kind::Available));
    EXPECT_FALSE(about->busy_icon().is_running());
}

} // namespace
