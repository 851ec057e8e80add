/*
 * Drives the settings tab as a user would and checks the controls, the store, settings.json and
 * the global theme and locale against each other. A fixture builds a workspace over a temporary
 * folder; tests open the tab by dispatching an action, operate a control, then compare the file
 * with one the store writes for an expected record. Theme and locale live in the process-wide Kit,
 * so tests that change them must leave a known state for the next. Font lists and integration
 * reports arrive later through the event loop, so those tests wait for them.
 */
#include "settings/settings_panel.h"

#include "cli/cli_integration.h"
#include "host/store.h"
#include "settings/about_item.h"
#include "settings/store.h"
#include "shared/settings_facility.h"
#include "shared/toggle_switch.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "update/updater.h"
#include "main/cli_service.h"
#include "main/data_dir.h"
#include "settings/agent_skills.h"
#include "shared/theme_follow.h"
#include "support/process.h"
#include "terminal/font.h"
#include "terminal/terminal_view.h"
#include "workspace/appearance.h"
#include "workspace/center_area.h"
#include "workspace/settings_tab.h"
#include "workspace/terminal_tabs.h"
#include "workspace/workspace_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPromise>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QWheelEvent>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace quorvex;
using quorvex::testing_support::read_file;
using quorvex::testing_support::run_shell;
using quorvex::testing_support::TempDir;
using quorvex::testing_support::wait_until;

namespace {

// Identifies one writing of a file. A save that replaces the file gives it another inode and one
// that rewrites it in place moves its time, so a rewrite with identical bytes can still be
// noticed.
struct FileStamp {
    ino_t inode = 0;
    timespec mtime{};
};

FileStamp stamp(const std::filesystem::path& path)
{
    struct stat info{};
    // A failed stat is recorded as a test failure, but the function goes on and returns the zeroed
    // fields.
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_mtim};
}

bool same_stamp(const FileStamp& a, const FileStamp& b)
{
    // The nanoseconds count too, because two saves within one second would otherwise look alike.
    return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// A workspace in a window, with the real settings tab over a settings.json
// in a temporary data folder.
class SettingsPanelTest : public ::testing::Test
{
protected:
    // Kit, keys and theme come first, then the store, then the workspace that takes the store by
    // reference. The terminal and settings tabs are installed on the finished workspace, and the
    // window is shown last.
    void SetUp() override
    {
        // The key bindings belong to the process-wide Kit while SetUp runs for each test. A static
        // initialiser runs once, so the bindings are not installed again for every test.
        static const bool keys = [] {
            ui::Kit::init().keys().install(ui::key_bindings());
            return true;
        }();
        (void)keys;
        // A theme left behind by an earlier test in the same process would otherwise carry over
        // into this one.
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        open_store();
        m_workspace = new workspace::Workspace(*m_hosts, *m_store, workspace::WorkspaceOptions{m_dir.path(), false});
        // The pipe name comes from this test's temporary folder, so a console program pointed at
        // that folder meets this service and not one that belongs to a running application.
        m_cli = new app::CliService(*m_workspace, *m_hosts, *m_store, {app::pipe_name(m_dir.path()), nullptr, nullptr});
        // Terminal tabs bring the workspace's terminal font record with them.
        workspace::install_terminal_tabs(*m_workspace, *m_hosts, {});
        // The lambda reads m_fonts when it is called, not now, so a derived fixture can supply
        // another font source.
        workspace::install_settings_tab(*m_workspace, *m_store, m_updater,
                                        settings::SettingsPanelOptions{[this] { return m_fonts(); }});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        m_root.show();
        m_root.activateWindow();
    }

    void open_store() { m_store = settings::SettingsStore::load(settings_path()).store; }

    std::filesystem::path settings_path() const { return m_dir / "settings.json"; }

    // Goes through the action instead of building a panel directly, so the tab's own
    // open-or-bring-forward logic is what runs. Returns null if no tab came of it.
    settings::SettingsPanel* open()
    {
        ui::dispatch(OpenSettings(), m_workspace);
        return panel();
    }
    workspace::CenterTabPanel* tab() const { return m_workspace->tab(ui::CenterTab::settings()); }
    // Looks the panel up afresh on each call. The tab is destroyed on closing and built anew on
    // opening, so a stored pointer would go stale.
    settings::SettingsPanel* panel() const
    {
        workspace::CenterTabPanel* open = tab();
        return open ? open->findChild<settings::SettingsPanel*>() : nullptr;
    }
    // Needs an open panel. A missing id is recorded as a failure with its name but does not end
    // the test, because a fatal assertion cannot be used in a function that returns a value;
    // callers that dereference the result rely on the id being there.
    template <typename T> T* find(const char* id) const
    {
        T* found = panel()->findChild<T*>(QString::fromUtf8(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }
    void settle()
    {
        // Widgets released with deleteLater are not destroyed by processEvents when no event loop
        // is running, as in a test body. Sending the DeferredDelete events explicitly destroys
        // them now.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    // The file `SettingsStore::save` writes for `expected`.
    std::string expected_file(const settings::AppSettings& expected)
    {
        // The separate subfolder keeps this file from overwriting the settings.json under test.
        const auto path = m_dir / "expected" / "settings.json";
        EXPECT_TRUE(settings::SettingsStore::save(path, expected).has_value());
        return read_file(path);
    }

    // Chooses an entry by its stored value, not by its translated label. Setting the index from
    // code does not emit activated, which Qt reserves for the user's choice, so it is emitted by
    // hand. That also happens when the index was already current, which lets a test pick the value
    // in effect.
    void pick(const char* id, const QString& value)
    {
        auto* box = find<QComboBox>(id);
        const int index = box->findData(value);
        // findData gives -1 for an unknown value. The fatal assertion leaves pick but not the
        // calling test, which goes on with its own checks.
        ASSERT_GE(index, 0) << id << " has no " << value.toStdString();
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    // Collects every label of every toast, so callers have to pick out the text they mean.
    std::vector<QString> notification_texts() const
    {
        std::vector<QString> texts;
        for (QWidget* toast : ui::notification_layer(m_workspace)->toasts())
            for (QLabel* label : toast->findChildren<QLabel*>())
                texts.push_back(label->text());
        return texts;
    }

    // Declared first and so destroyed last: the folder outlives the store that writes into it.
    TempDir m_dir{"settings-panel"};
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    std::unique_ptr<settings::SettingsStore> m_store;
    update::Updater m_updater;
    // By default the real font lookup; HeldFontList puts a promise it controls in its place.
    std::function<QFuture<QStringList>()> m_fonts = settings::monospace_font_names_async;
    // Declared after the hosts, the store and the updater, so it is destroyed before them, while
    // the workspace set as its content may still refer to them.
    ui::RootView m_root;
    workspace::Workspace* m_workspace = nullptr;
    app::CliService* m_cli = nullptr; // a child of the workspace
};

TEST_F(SettingsPanelTest, OpensAsOneTabWithFourCategories)
{
    // Opening looks again at what of the external CLI is installed (here:
    // no paths, so the look is an immediate report); bringing it forward does not.
    QSignalSpy looks(&m_workspace->cli_integration(), &cli::CliIntegration::report_changed);
    // The spy exists before the tab is opened, so the look made during opening is counted.
    settings::SettingsPanel* first = open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(looks.count(), 1);
    EXPECT_EQ(tab()->panel_name(), "SettingsPanel");
    EXPECT_EQ(m_workspace->active_tab(), ui::CenterTab::settings());
    EXPECT_EQ(first->objectName(), "settings");
    ASSERT_NE(find<QWidget>("settings-categories"), nullptr);

    QListWidget* list = first->facility().category_list();
    // Fatal on purpose: the loop below dereferences the item at each of these rows.
    ASSERT_EQ(list->count(), 4);
    const QStringList labels = {"外观", "终端", "外部 CLI", "关于"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list->item(i)->text(), labels[i]);
        EXPECT_FALSE(list->item(i)->icon().isNull()) << i;
    }
    // Each page holds its controls.
    for (const char* id : {"language", "appearance", "font-family", "font-size", "line-height",
                           "terminal-font-preview", "external-cli-enabled", "cli-binary-status", "check-cli-integration",
                           "copy-agent-skill", "skill-status-agents", "skill-status-opencode", "update-status",
                           "about-version", "update-channel", "automatic-updates"})
        EXPECT_NE(first->findChild<QWidget*>(QString::fromUtf8(id)), nullptr) << id;

    // A second OpenSettings brings the same tab forward.
    EXPECT_EQ(open(), first);
    EXPECT_EQ(looks.count(), 1);
    // The same pointer alone would not rule out a second settings tab beside the first, so the
    // tabs of this kind are counted as well.
    EXPECT_EQ(m_workspace->tabs_of_kind(ui::CenterTab::Kind::Settings).size(), 1u);
    // Bringing the tab forward also has to return the keyboard to the category list, and focus may
    // arrive later through the event loop.
    EXPECT_TRUE(wait_until([&] { return first->facility().category_list()->hasFocus(); }));

    // Closed, and built anew by the next OpenSettings.
    QPointer<settings::SettingsPanel> closed(first);
    ui::dispatch(CloseSettings(), m_workspace);
    // The closed tab's deletion may be deferred; settle carries it out, and only then can the
    // guarded pointer be expected to be null.
    settle();
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(m_workspace->active_tab(), std::nullopt);
    ui::dispatch(CloseSettings(), m_workspace); // none open: nothing happens
    ASSERT_NE(open(), nullptr);
}

TEST_F(SettingsPanelTest, CtrlWRightAfterOpeningClosesSettings)
{
    ASSERT_NE(open(), nullptr);
    QWidget* focus = tab()->focus_target();
    // The key is sent to the very widget the tab names as its focus target, once it really has the
    // focus. This covers the moment right after opening, before the user has clicked anywhere.
    ASSERT_TRUE(wait_until([&] { return focus->hasFocus(); }));
    QTest::keyClick(focus, Qt::Key_W, Qt::ControlModifier);
    settle();
    EXPECT_EQ(panel(), nullptr);
    EXPECT_EQ(m_workspace->active_tab(), std::nullopt);
}

TEST_F(SettingsPanelTest, TitleClosesThroughCloseSettings)
{
    open();
    // The title is built for the caller, so the test holds it and destroys it at the end of its
    // body, before the fixture goes.
    std::unique_ptr<QWidget> title(tab()->build_title());
    EXPECT_EQ(title->objectName(), "settings-tab");
    auto* close = title->findChild<QWidget*>("close-settings");
    ASSERT_NE(close, nullptr);
    int closes = 0;
    ui::on_action<CloseSettings>(m_workspace, [&](const CloseSettings&) { ++closes; });
    // A title standing alone has no workspace above it. Placed under the panel, its button's
    // action has a way up to the handler registered on the workspace.
    title->setParent(panel());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

TEST_F(SettingsPanelTest, SidebarStartsAt200AndStaysBetween160And360)
{
    open();
    // The splitter has to be laid out before its widths can be read.
    settle();
    QSplitter* splitter = panel()->facility().splitter();
    QWidget* sidebar = splitter->widget(0);
    EXPECT_EQ(sidebar->width(), 200);
    const int total = splitter->width();
    // Asks for 40 pixels and then for 700, both outside the limits. The other pane gets the rest
    // each time, so the requested sizes add up to the splitter's width and the clamping comes from
    // the sidebar's limits.
    splitter->setSizes({40, total - 40});
    EXPECT_EQ(sidebar->width(), 160);
    splitter->setSizes({700, total - 700});
    EXPECT_EQ(sidebar->width(), 360);
}

TEST_F(SettingsPanelTest, SearchFiltersItemsAndCategories)
{
    open();
    shared::SettingsFacility& facility = panel()->facility();
    // Not hidden by the search (the page itself may be behind another).
    auto shown = [&](const char* id) {
        // Climbs from the control to its page and stops there, because the page may be hidden
        // merely for not being current. isHidden tells whether a widget was itself hidden, whereas
        // isVisible would also fail for a hidden page or window.
        for (QWidget* w = find<QWidget>(id); w && !w->objectName().startsWith("settings-page-"); w = w->parentWidget())
            if (w->isHidden())
                return false;
        return true;
    };
    auto listed = [&] {
        QStringList out;
        // Filtered categories stay in the list as hidden rows, so indexes keep their meaning and
        // the count does not shrink.
        for (int i = 0; i < facility.category_list()->count(); ++i)
            if (!facility.category_list()->item(i)->isHidden())
                out << facility.category_list()->item(i)->text();
        return out;
    };

    facility.set_search_text(QStringLiteral("行高"));
    EXPECT_EQ(listed(), QStringList{"终端"});
    // When the current page drops out of the results, the selection moves to a category that is
    // still listed.
    EXPECT_EQ(facility.current_page(), settings::SettingsPanel::TerminalPage);
    EXPECT_TRUE(shown("setting-line-height"));
    EXPECT_TRUE(shown("setting-font-preview")); // by its keyword
    EXPECT_FALSE(shown("setting-font-size"));

    facility.set_search_text(QStringLiteral("升级")); // a keyword of the About item, the title of 自动升级
    EXPECT_EQ(listed(), QStringList{"关于"});
    EXPECT_EQ(facility.current_page(), settings::SettingsPanel::AboutPage);
    EXPECT_TRUE(shown("setting-about"));
    EXPECT_TRUE(shown("setting-automatic-updates"));
    // On the same page as the two matches but without a match of its own: the filter works on
    // single items, not on whole pages.
    EXPECT_FALSE(shown("setting-update-channel"));

    facility.set_search_text(QStringLiteral("claude")); // case folded
    EXPECT_EQ(listed(), QStringList{"外部 CLI"});
    EXPECT_TRUE(shown("setting-agent-skills"));

    // An empty search brings back all categories and items.
    facility.set_search_text({});
    EXPECT_EQ(listed(), (QStringList{"外观", "终端", "外部 CLI", "关于"}));
    EXPECT_TRUE(shown("setting-font-size"));
}

// Each row: the control, the value picked, the record the file must hold.
struct ChoiceCase {
    const char* name;
    const char* control;
    const char* value;
    // Applies the row's change to a record that already holds the changes of the rows before it.
    std::function<void(settings::AppSettings&)> expected;
};

TEST_F(SettingsPanelTest, EachChoiceWritesTheWholeFileAtOnce)
{
    using settings::AppSettings;
    // The rows run in order on one panel and build on each other. Language goes to English and
    // then to the system's, and later rows must keep that last value in the file.
    const std::vector<ChoiceCase> cases = {
        {"english", "language", "en", [](AppSettings& s) { s.language = settings::Language::En; }},
        {"system language", "language", "system", [](AppSettings& s) { s.language = settings::Language::System; }},
        {"dark", "appearance", "dark", [](AppSettings& s) { s.appearance = settings::Appearance::Dark; }},
        {"size 14", "font-size", "14", [](AppSettings& s) { s.terminal_font.size = 14; }},
        {"stable", "update-channel", "stable", [](AppSettings& s) { s.update.channel = settings::UpdateChannel::Stable; }},
    };
    open();
    AppSettings expected = m_store->settings();
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        pick(c.control, QString::fromUtf8(c.value));
        c.expected(expected);
        // The store holds settings in normalised form, so the expected record is normalised before
        // the two are compared.
        EXPECT_EQ(m_store->settings(), settings::normalize(expected));
        // Comparing whole files also shows that a choice leaves the other settings as they were.
        EXPECT_EQ(read_file(settings_path()), expected_file(expected));
    }
}

// A fresh settings file shows each choice's default option, marked.
TEST_F(SettingsPanelTest, TheDefaultOptionOfEachChoiceIsMarked)
{
    struct MarkCase {
        const char* control;
        const char* shown;
        QStringList items;
    };
    const MarkCase cases[] = {
        {"language", "简体中文（默认）", {"跟随系统", "简体中文（默认）", "English"}},
        {"appearance", "跟随系统（默认）", {"深色", "浅色", "跟随系统（默认）"}},
        {"update-channel", "Beta（默认）", {"稳定版", "Beta（默认）"}},
    };
    open();
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.control);
        auto* box = find<QComboBox>(c.control);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        // The complete list is compared, so a second marked entry, a missing mark or another order
        // fails here.
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(box->currentText(), QString::fromUtf8(c.shown));
    }
}

TEST_F(SettingsPanelTest, LanguageAndThemeTakeEffectAtOnce)
{
    // The source below captures this variable by reference, so assigning it changes the system
    // locale the application sees, without touching the machine's own.
    std::optional<QString> system_locale;
    m_workspace->appearance().set_system_locale_source([&] { return system_locale; });
    open();
    pick("language", "en");
    EXPECT_EQ(ui::Kit::init().locale(), "en");
    struct Case {
        std::optional<QString> system;
        const char* locale;
    };
    // Any Chinese variant and no locale at all both lead to zh-CN here, while en-US is reduced to
    // en.
    for (const Case& c : {Case{"zh-TW", "zh-CN"}, Case{"en-US", "en"}, Case{std::nullopt, "zh-CN"}}) {
        SCOPED_TRACE(c.system.value_or("none").toStdString());
        system_locale = c.system;
        // English is picked first so that "system" is a real change in every round. Picking the
        // value already in effect changes nothing, and the new system locale would not be looked
        // at.
        pick("language", "en");
        pick("language", "system");
        EXPECT_EQ(ui::Kit::init().locale(), c.locale);
    }
    // The labels compared below are Chinese, and the locale would otherwise stay as the last round
    // left it.
    pick("language", "zh-CN");

    pick("appearance", "dark");
    EXPECT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Dark);
    ui::dispatch(ToggleTheme(), m_workspace); // from elsewhere: the item follows, never 跟随系统
    EXPECT_EQ(find<QComboBox>("appearance")->currentText(), "浅色");
    EXPECT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Light);
}

TEST_F(SettingsPanelTest, AWheelOverAnUnfocusedControlLeavesItsValue)
{
    open();
    panel()->facility().select_page(settings::SettingsPanel::TerminalPage);
    auto* size = find<QComboBox>("font-size");
    ASSERT_TRUE(wait_until([&] { return size->isVisible(); }));
    // Moves the focus away from the drop-down, since the rule under test depends on which widget
    // has it.
    panel()->facility().category_list()->setFocus();
    auto wheel = [&](QWidget* target) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        // An angle delta of -120 is one wheel notch towards the user.
        QWheelEvent event(at, target->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Delivered synchronously, so the checks that follow need no waiting.
        QApplication::sendEvent(target, &event);
    };
    wheel(size);
    EXPECT_EQ(size->currentData().toString(), "13");
    // No settings file exists until a first change is saved, so its absence shows that not even an
    // identical value was written.
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
    // Focused, the wheel picks as usual.
    size->setFocus();
    ASSERT_TRUE(wait_until([&] { return size->hasFocus(); }));
    wheel(size);
    // One notch down moves from 13 to the next entry, 14.
    EXPECT_EQ(m_store->settings().terminal_font.size, 14.0f);
}

TEST_F(SettingsPanelTest, SwitchesWriteTheirFlags)
{
    open();
    settings::AppSettings expected = m_store->settings();
    // Both switches start from a fresh record: the external CLI is off and automatic updates are
    // on, so one click turns the first on and the second off.
    QTest::mouseClick(find<shared::ToggleSwitch>("external-cli-enabled"), Qt::LeftButton);
    expected.external_cli.enabled = true;
    EXPECT_EQ(read_file(settings_path()), expected_file(expected));
    QTest::mouseClick(find<shared::ToggleSwitch>("automatic-updates"), Qt::LeftButton);
    expected.update.automatic = false;
    EXPECT_EQ(read_file(settings_path()), expected_file(expected));
    EXPECT_FALSE(find<shared::ToggleSwitch>("automatic-updates")->isChecked());
}

TEST_F(SettingsPanelTest, PickingTheValueInEffectWritesNothing)
{
    open();
    pick("font-size", QStringLiteral("13"));
    EXPECT_FALSE(std::filesystem::exists(settings_path())); // 13 is already in effect
    pick("font-size", QStringLiteral("14"));
    // Taken after the first real change, since before it there is no file to stamp.
    const FileStamp before = stamp(settings_path());
    QSignalSpy changed(m_store.get(), &settings::SettingsStore::settings_changed);
    pick("font-size", QStringLiteral("14"));
    EXPECT_EQ(changed.count(), 0);
    // Comparing contents would miss a rewrite with the same bytes; the stamp does not.
    EXPECT_TRUE(same_stamp(before, stamp(settings_path())));
}

TEST_F(SettingsPanelTest, LineHeightIsCommittedAndShownNormalised)
{
    open();
    auto* input = find<QDoubleSpinBox>("line-height");
    EXPECT_EQ(input->text(), "1.54");
    QSignalSpy changed(m_store.get(), &settings::SettingsStore::settings_changed);

    // Typing commits once, at Enter, and the store's rounding shows.
    input->setFocus();
    input->selectAll();
    // The typed text replaces the selection. None of the intermediate values on the way to 1.549
    // may reach the store, hence the count of zero before Enter.
    QTest::keyClicks(input, QStringLiteral("1.549"));
    EXPECT_EQ(changed.count(), 0);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(changed.count(), 1);
    // The store rounds to two decimals, 1.549 to 1.55, and the field takes over the stored value
    // instead of keeping what was typed.
    EXPECT_FLOAT_EQ(m_store->settings().terminal_font.line_height, 1.55f);
    EXPECT_EQ(input->text(), "1.55");

    // Values outside the range are drawn to its ends: 2.5 becomes 2.0 and 0.5 becomes 1.0.
    for (const auto& [typed, stored] : std::vector<std::pair<double, float>>{{2.5, 2.0f}, {0.5, 1.0f}}) {
        input->setValue(typed);
        EXPECT_FLOAT_EQ(m_store->settings().terminal_font.line_height, stored) << typed;
    }
    // A default record with one field changed, so the intermediate heights must have left nothing
    // else behind in the file.
    settings::AppSettings expected;
    expected.terminal_font.line_height = 1.0f;
    EXPECT_EQ(read_file(settings_path()), expected_file(expected));
}

TEST_F(SettingsPanelTest, AFailedSaveIsShownOnceAndTheValueStaysInEffect)
{
    open();
    // A folder now stands where the save wants its temporary file, so the write fails while the
    // settings in memory can still change.
    std::filesystem::create_directories(m_dir / "settings.json.tmp");
    pick("appearance", QStringLiteral("dark"));
    EXPECT_EQ(m_store->settings().appearance, settings::Appearance::Dark);
    EXPECT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Dark);
    int shown = 0;
    // Other toasts may be present, so those that begin with the save error's text are counted.
    for (const QString& text : notification_texts())
        shown += text.startsWith(QStringLiteral("无法保存设置：")) ? 1 : 0;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(find<QComboBox>("appearance")->currentData().toString(), "dark");
    // Dark is in effect in the process-wide Kit even though it was not saved, so it is set back
    // for what runs next.
    ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
}

TEST_F(SettingsPanelTest, ChangesFromElsewhereShowInPlace)
{
    open();
    auto* appearance = find<QComboBox>("appearance");
    ui::dispatch(ToggleTheme(), m_workspace); // light in effect: writes dark
    EXPECT_EQ(appearance->currentText(), "深色");
    ui::dispatch(ToggleTheme(), m_workspace);
    EXPECT_EQ(appearance->currentText(), "浅色");
    // Leaves the process-wide theme light, whatever the toggles above ended with.
    ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
}

TEST_F(SettingsPanelTest, PageResetIsOneChange)
{
    // Every field of two pages, and the language on a third, is moved off its default before the
    // panel is built, so a reset has something to undo and something to leave alone.
    ASSERT_TRUE(m_store->change([](settings::AppSettings& s) {
        s.terminal_font = {"DejaVu Sans Mono", 20, 1.8f};
        s.update = {false, settings::UpdateChannel::Stable};
        s.language = settings::Language::En;
    }));
    open();
    shared::SettingsFacility& facility = panel()->facility();
    QPushButton* terminal_reset = facility.reset_button(settings::SettingsPanel::TerminalPage);
    QPushButton* about_reset = facility.reset_button(settings::SettingsPanel::AboutPage);
    EXPECT_FALSE(facility.reset_button(settings::SettingsPanel::ExternalCliPage)->isVisibleTo(panel()));

    // isVisibleTo also considers the widgets between the button and the panel, so the page has to
    // be current before its button is checked.
    facility.select_page(settings::SettingsPanel::TerminalPage);
    ASSERT_TRUE(terminal_reset->isVisibleTo(panel()));
    QSignalSpy changed(m_store.get(), &settings::SettingsStore::settings_changed);
    QTest::mouseClick(terminal_reset, Qt::LeftButton);
    // Family, size and line height go back together in a single change, so listeners are told once
    // and not three times.
    EXPECT_EQ(changed.count(), 1);
    // Read after the first reset, so it carries the default font together with the update and
    // language values that must still be there.
    settings::AppSettings expected = m_store->settings();
    EXPECT_EQ(expected.terminal_font, settings::TerminalFontSettings{});
    // With nothing left to undo, the page offers no reset.
    EXPECT_FALSE(terminal_reset->isVisibleTo(panel()));

    facility.select_page(settings::SettingsPanel::AboutPage);
    QTest::mouseClick(about_reset, Qt::LeftButton);
    EXPECT_EQ(changed.count(), 2);
    expected.update = settings::UpdateSettings{};
    EXPECT_EQ(read_file(settings_path()), expected_file(expected));
    EXPECT_EQ(find<QComboBox>("update-channel")->currentData().toString(), "beta");
    EXPECT_TRUE(find<shared::ToggleSwitch>("automatic-updates")->isChecked());
    EXPECT_EQ(m_store->settings().language, settings::Language::En); // other pages keep theirs
}

// The settings tests with a font list that arrives when the test says so. Until release is called,
// the panel is in the state it has while the lookup is still running.
class HeldFontList : public SettingsPanelTest
{
protected:
    void SetUp() override
    {
        // The promise is started and put in place before the base SetUp builds the tab, so the
        // panel cannot reach the real lookup.
        m_held.start();
        m_fonts = [this] { return m_held.future(); };
        SettingsPanelTest::SetUp();
    }
    // Delivers the list and completes the future. A promise finishes once, so a test can call this
    // a single time.
    void release(const QStringList& fonts)
    {
        m_held.addResult(fonts);
        m_held.finish();
    }
    // The entries as displayed, default mark included, in the order of the drop-down.
    QStringList family_labels()
    {
        auto* box = find<QComboBox>("font-family");
        QStringList labels;
        for (int i = 0; i < box->count(); ++i)
            labels << box->itemText(i);
        return labels;
    }

    QPromise<QStringList> m_held;
};

TEST_F(HeldFontList, FamilyListArrivesByItself)
{
    open();
    const QString mono = terminal::theme_monospace_family();
    // While the list is pending, the drop-down already offers the default family and is not empty.
    EXPECT_EQ(family_labels(), QStringList{mono + "（默认）"});
    QSignalSpy arrived(panel(), &settings::SettingsPanel::monospace_fonts_arrived);
    release(settings::monospace_font_names());
    // The result travels to the panel through the event loop, so the test waits for the panel's
    // own signal and not for the promise.
    ASSERT_TRUE(wait_until([&] { return arrived.count() == 1; }));
    const QStringList labels = family_labels();
    EXPECT_GT(labels.size(), 1);
    // The default family was shown before the list came and may also be in it; it must not appear
    // twice.
    EXPECT_EQ(labels.count(mono + "（默认）"), 1);
    // If the theme's family is itself DejaVu Sans Mono, its entry carries the default mark and the
    // plain name is not found, hence the second condition.
    EXPECT_TRUE(labels.contains("DejaVu Sans Mono") || mono == "DejaVu Sans Mono");
    // A proportional family has no place in the list.
    EXPECT_FALSE(labels.contains("DejaVu Sans"));
    EXPECT_EQ(find<QComboBox>("font-family")->currentText(), mono + "（默认）");
}

TEST_F(HeldFontList, FamilyPicksWriteTheNameOrNull)
{
    open();
    release({"Monospace", terminal::theme_monospace_family()});
    // Two names were delivered, one of them the default that was already shown, so the list
    // settles at two entries and not three.
    ASSERT_TRUE(wait_until([&] { return find<QComboBox>("font-family")->count() == 2; }));
    settings::AppSettings expected;
    pick("font-family", "Monospace");
    expected.terminal_font.family = "Monospace";
    EXPECT_EQ(read_file(settings_path()), expected_file(expected));
    pick("font-family", terminal::theme_monospace_family());
    // Choosing the default family stores no name at all instead of the name the theme has at
    // present.
    expected.terminal_font.family.reset();
    EXPECT_EQ(read_file(settings_path()), expected_file(expected));
    // The default is now in effect, so picking it again must leave the file untouched.
    const FileStamp before = stamp(settings_path());
    pick("font-family", terminal::theme_monospace_family());
    EXPECT_TRUE(same_stamp(before, stamp(settings_path())));
}

TEST_F(HeldFontList, StoredFamiliesOutsideTheListAreShownAndKept)
{
    struct Case {
        const char* stored;
        QString shown; // the drop-down's current entry
    };
    const QString mono = terminal::theme_monospace_family();
    // The two stored names are shown differently: the unknown family falls back to the default
    // entry, while DejaVu Sans is shown under its own name although it is not a monospace family.
    // The stored text has to survive in both cases.
    for (const Case& c : {Case{"No Such Font Family", mono + "（默认）"}, Case{"DejaVu Sans", "DejaVu Sans"}}) {
        SCOPED_TRACE(c.stored);
        // Stored while no settings tab is open, so the panel has to cope with the name as it is
        // being built.
        ASSERT_TRUE(m_store->change([&](settings::AppSettings& s) { s.terminal_font.family = c.stored; }));
        open();
        EXPECT_EQ(find<QComboBox>("font-family")->currentText(), c.shown);
        pick("font-size", "15"); // another change keeps the stored text
        EXPECT_EQ(m_store->settings().terminal_font.family, std::string(c.stored));
        EXPECT_NE(read_file(settings_path()).find(c.stored), std::string::npos);
        // Closes the tab so that the next round builds a new panel from the changed store.
        ui::dispatch(CloseSettings(), m_workspace);
        settle();
    }
}

TEST_F(SettingsPanelTest, PreviewAndTerminalsShareTheLinePitch)
{
    ui::dispatch(NewLocalTerminal(), m_workspace);
    auto* view = m_workspace->findChild<terminal::TerminalView*>();
    ASSERT_NE(view, nullptr);
    // The geometry has no value before the first painting, so the terminal must be drawn once
    // before the settings tab covers it.
    ASSERT_TRUE(wait_until([&] { return view->painted_geometry().has_value(); }));
    open();
    auto* preview = find<terminal::TerminalFontPreview>("terminal-font-preview");
    panel()->facility().select_page(settings::SettingsPanel::TerminalPage);
    // 140 pixels are seven lines at a pitch of 20.
    ASSERT_TRUE(wait_until([&] { return preview->isVisible() && preview->height() == 140; }));
    // The pitch is size times line height, rounded to whole pixels: 13 times 1.54 is 20.02, which
    // gives 20. The terminal below must arrive at the same number.
    EXPECT_EQ(preview->line_height(), 20.0);
    EXPECT_EQ(view->painted_geometry()->line_height, 20.0);
    EXPECT_EQ(preview->caption(), terminal::theme_monospace_family() + " 13 px，行高 1.54");

    pick("font-size", "14");
    // At size 14 the product is 21.56, which rounds to 22, and seven such lines make 154.
    EXPECT_TRUE(wait_until([&] { return preview->height() == 154; })) << preview->height();
    EXPECT_EQ(preview->line_height(), 22.0);
    // The terminal's tab is brought to the front again, because its painted geometry follows the
    // new pitch when it is next drawn.
    m_workspace->center().group_of(m_workspace->tab(ui::CenterTab::local_terminal(1)))
        ->setCurrentWidget(m_workspace->tab(ui::CenterTab::local_terminal(1)));
    EXPECT_TRUE(wait_until([&] { return view->painted_geometry() && view->painted_geometry()->line_height == 22.0; }));
}

TEST_F(SettingsPanelTest, AboutItemFollowsTheStatusInPlace)
{
    open();
    settings::AboutItem& about = panel()->about_item();
    // A development build: the blocker's text, no button.
    EXPECT_EQ(about.action().kind, settings::AboutAction::Kind::None);
    EXPECT_FALSE(about.findChild<QLabel*>("update-status")->text().isEmpty());
    // The version without a build's commit, which the tooltip names.
    const std::string own(update::package_version());
    // Cuts the version at the plus sign, so 1.2.3+abc is shown as v1.2.3. Without a plus sign find
    // returns npos and the whole text stays.
    EXPECT_EQ(about.findChild<QLabel*>("about-version")->text(), "v" + QString::fromStdString(own.substr(0, own.find('+'))));
    EXPECT_TRUE(about.findChild<QLabel*>("about-version")->toolTip().endsWith("（Linux · x64）"));

    update::UpdateStatus status;
    status.available = update::AvailableUpdate{*update::SemVer::parse("9.0.0"), {}, {}, {}, {}, {}, {}, 100};
    status.state = update::UpdateState::downloading(0, 100);
    // The widgets are remembered by address. A rebuilt row would have other addresses even if it
    // looked the same.
    const QList<QWidget*> before = about.findChildren<QWidget*>();
    for (std::uint64_t done = 0; done <= 1000; ++done) {
        // Integer division gives each value from 0 to 99 ten times and 100 once, so both repeated
        // and advancing progress pass through the item.
        status.state = update::UpdateState::downloading(done / 10, 100);
        about.set_status(status);
    }
    EXPECT_EQ(about.findChildren<QWidget*>(), before); // nothing rebuilt
    auto* button = about.findChild<QPushButton*>("check-for-updates");
    ASSERT_NE(button, nullptr);
    // While a download runs, a further check cannot be started.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(about.findChild<QLabel*>("update-status")->text(),
              QString::fromStdString(update::update_status_text(status).text));

    // The stage decides which step is offered again: a failure while downloading gives a button
    // that retries the download, with the status in the danger colour.
    status.state = update::UpdateState::failed({}, update::UpdateStage::Download);
    about.set_status(status);
    EXPECT_EQ(about.findChild<QPushButton*>("download-update")->text(), "重试下载");
    EXPECT_TRUE(about.findChild<QLabel*>("update-status")->styleSheet().contains(
        shared::css_color(ui::Kit::theme().danger)));
    int downloads = 0;
    ui::on_action<DownloadUpdate>(m_workspace, [&](const DownloadUpdate&) { ++downloads; });
    // The page is made current first, so the button is clicked where a user would find it.
    panel()->facility().select_page(settings::SettingsPanel::AboutPage);
    QTest::mouseClick(about.findChild<QPushButton*>("download-update"), Qt::LeftButton);
    EXPECT_EQ(downloads, 1);
}

TEST_F(SettingsPanelTest, SkillRowsFollowTheIntegrationAndDispatchTheirAgent)
{
    open();
    panel()->facility().select_page(settings::SettingsPanel::ExternalCliPage);
    // Without paths: nothing can be installed, the check is off, copying still works.
    auto* skills = find<settings::AgentSkillList>("agent-skills");
    // Every row gives the same reason, since none of them has a path to write to.
    for (const settings::SkillRow& row : skills->rows())
        EXPECT_EQ(row.text, "此系统暂不支持安装");
    EXPECT_FALSE(find<QPushButton>("check-cli-integration")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("copy-agent-skill")->isEnabled());

    cli::integration::IntegrationPaths paths;
    // All paths lie in the temporary folder, so the skill files of whoever runs the tests are
    // neither read nor changed.
    paths.home = m_dir / "home";
    paths.command_path = paths.home / ".local" / "bin" / "quorvex-cli";
    paths.source_path = m_dir / "app" / "quorvex-cli";
    paths.path_store.environment_file = paths.home / ".config" / "environment.d" / "60-quorvex-cli.conf";
    // Claude gets a skill file with a differing text and Codex gets none, so the two rows have to
    // offer different things: an update for one, a first install for the other.
    std::filesystem::create_directories(paths.home / ".claude" / "skills" / "quorvex");
    std::ofstream(paths.home / ".claude" / "skills" / "quorvex" / "SKILL.md") << "an older skill\n";
    m_workspace->cli_integration().set_paths(paths);
    // Looking at the files ends with a report that may come later; the rows are read once it is
    // there.
    ASSERT_TRUE(wait_until([&] { return m_workspace->cli_integration().report().has_value(); }));
    EXPECT_TRUE(find<QPushButton>("check-cli-integration")->isEnabled());
    const QString codex = QString::fromStdString(cli::integration::skill_path(paths, cli::integration::SkillAgent::Codex).string());
    EXPECT_EQ(find<QLabel>("skill-status-codex")->text(), "未安装（" + codex + "）");
    EXPECT_EQ(find<QPushButton>("skill-claude")->text(), "更新");

    std::vector<ui::SkillAgent> installs;
    int refreshes = 0;
    int copies = 0;
    // Records the agents in the order of the clicks, so two buttons carrying the same or swapped
    // agents would be noticed.
    ui::on_action<InstallAgentSkill>(m_workspace, [&](const InstallAgentSkill& a) { installs.push_back(a.agent); });
    ui::on_action<RefreshCliIntegration>(m_workspace, [&](const RefreshCliIntegration&) { ++refreshes; });
    ui::on_action<CopyAgentSkill>(m_workspace, [&](const CopyAgentSkill&) { ++copies; });
    QTest::mouseClick(find<QPushButton>("skill-codex"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("skill-claude"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("check-cli-integration"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("copy-agent-skill"), Qt::LeftButton);
    EXPECT_EQ(installs, (std::vector<ui::SkillAgent>{ui::SkillAgent::Codex, ui::SkillAgent::Claude}));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(copies, 1);
}

// Texts composed of a translated part and a value (the size's default
// marker, the paths of what is not installed, the preview's sample line) are
// formed again on a live switch, both ways.
TEST_F(SettingsPanelTest, ComposedTextsFollowALanguageSwitchBothWays)
{
    // The locale belongs to the process. A destructor also runs when a fatal assertion leaves the
    // test early, so later tests do not find the interface in English.
    struct Restore {
        ~Restore() { ui::Kit::init().set_locale(QStringLiteral("zh-CN")); }
    } restore;
    open();
    cli::integration::IntegrationPaths paths;
    paths.home = m_dir / "home";
    paths.command_path = paths.home / ".local" / "bin" / "quorvex-cli";
    paths.source_path = m_dir / "app" / "quorvex-cli";
    paths.path_store.environment_file = paths.home / ".config" / "environment.d" / "60-quorvex-cli.conf";
    // The program to install exists and nothing stands at the command path, so the row names that
    // path as not installed.
    std::filesystem::create_directories(paths.source_path.parent_path());
    std::ofstream(paths.source_path) << "#!/bin/sh\n";
    m_workspace->cli_integration().set_paths(paths);
    ASSERT_TRUE(wait_until([&] { return m_workspace->cli_integration().report().has_value(); }));
    const QString command = QString::fromStdString(paths.command_path.string());
    const QString codex =
        QString::fromStdString(cli::integration::skill_path(paths, cli::integration::SkillAgent::Codex).string());
    // Joins the five texts into one string, so a failure shows all of them side by side. The
    // size's entry is looked up by its value because its label changes with the language, and
    // value(4) gives an empty string if the preview has fewer than five lines.
    const auto shown = [&] {
        auto* sizes = find<QComboBox>("font-size");
        return QStringList{sizes->currentText(), sizes->itemText(sizes->findData(QStringLiteral("13"))),
                           find<QLabel>("cli-binary-status")->text(), find<QLabel>("skill-status-codex")->text(),
                           find<terminal::TerminalFontPreview>("terminal-font-preview")->lines().value(4)}
            .join(QStringLiteral(" | "))
            .toStdString();
    };
    // The paths and the sample words after the preview's prefix are the same in both languages;
    // the texts around them change.
    const std::string chinese = QStringList{"13（默认）", "13（默认）", "未安装（" + command + "）",
                                            "未安装（" + codex + "）", "中文预览：你好，世界！"}
                                    .join(QStringLiteral(" | "))
                                    .toStdString();
    const std::string english = QStringList{"13 (default)", "13 (default)", "Not installed (" + command + ")",
                                            "Not installed (" + codex + ")", "CJK preview: 你好，世界！"}
                                    .join(QStringLiteral(" | "))
                                    .toStdString();
    EXPECT_EQ(shown(), chinese);

    pick("language", "en");
    settle(); // the switch's LanguageChange is posted
    EXPECT_EQ(shown(), english);

    pick("language", "zh-CN");
    settle();
    // Going back must give exactly the first texts, with no remainder of the English forms.
    EXPECT_EQ(shown(), chinese);
}

TEST_F(SettingsPanelTest, TheSwitchLetsTheConsoleProgramIn)
{
    const std::string cli = std::string(QUORVEX_BINARY_DIR) + "/src/main/quorvex-cli";
    // The variable points the program at this fixture's folder, the one the service's pipe name
    // was made from. Error output is merged in, because the refusal is looked for in the captured
    // text.
    const std::string list = "QUORVEX_DATA_DIR='" + m_dir.path().string() + "' '" + cli + "' list 2>&1";
    // The service must be listening even while the switch is off. Otherwise the first call would
    // fail for want of a server and not because it was refused.
    ASSERT_NE(m_cli->server(), nullptr);
    const auto refused = run_shell(list);
    EXPECT_NE(refused.exit_code, 0);
    // The refusal has to name the switch, so the user learns where to turn the access on.
    EXPECT_NE(refused.out.find("启用外部 CLI"), std::string::npos) << refused.out;

    open();
    QTest::mouseClick(find<shared::ToggleSwitch>("external-cli-enabled"), Qt::LeftButton);
    // The same command succeeds right after the click, with neither the service nor the workspace
    // built again in between.
    const auto answered = run_shell(list);
    EXPECT_EQ(answered.exit_code, 0) << answered.out;
    EXPECT_EQ(answered.out.find("not_enabled"), std::string::npos) << answered.out;
}

} // namespace
