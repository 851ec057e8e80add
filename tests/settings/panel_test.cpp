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

#include <sys/stat.h>

#include <filesystem>
#include <functional>

using namespace quorvex;
using quorvex::testing_support::read_file;
using quorvex::testing_support::TempDir;
using quorvex::testing_support::wait_until;

namespace {

struct FileStamp {
    ino_t inode = 0;
    timespec mtime{};
};

FileStamp stamp(const std::filesystem::path& path)
{
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_mtim};
}

bool same_stamp(const FileStamp& a, const FileStamp& b)
{
    return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// A workspace in a window, with the real settings tab over a settings.json
// in a temporary data folder.
class SettingsPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const bool keys = [] {
            ui::Kit::init().keys().install(ui::key_bindings());
            return true;
        }();
        (void)keys;
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        open_store();
        m_workspace = new workspace::Workspace(*m_hosts, *m_store, workspace::WorkspaceOptions{{}, std::nullopt,
                                                                                                 nullptr, false});
        m_workspace->set_settings_factory([this] {
            return new settings::SettingsPanel(*m_store, m_workspace->cli_integration(), m_updater,
                                               settings::SettingsPanelOptions{m_fonts});
        });
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        m_root.show();
        m_root.activateWindow();
    }

    void open_store() { m_store = settings::SettingsStore::load(settings_path()).store; }

    std::filesystem::path settings_path() const { return m_dir / "settings.json"; }

    settings::SettingsPanel* open()
    {
        ui::dispatch(OpenSettings(), m_workspace);
        return panel();
    }
    settings::SettingsPanel* panel() const
    {
        return qobject_cast<settings::SettingsPanel*>(m_workspace->tab(ui::CenterTab::settings()));
    }
    template <typename T> T* find(const char* id) const
    {
        T* found = panel()->findChild<T*>(QString::fromUtf8(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }
    void settle()
    {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    // The file `SettingsStore::save` writes for `expected`.
    std::string expected_file(const settings::AppSettings& expected)
    {
        const auto path = m_dir / "expected" / "settings.json";
        EXPECT_TRUE(settings::SettingsStore::save(path, expected).has_value());
        return read_file(path);
    }

    void pick(const char* id, const QString& value)
    {
        auto* box = find<QComboBox>(id);
        const int index = box->findData(value);
        ASSERT_GE(index, 0) << id << " has no " << value.toStdString();
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    std::vector<QString> notification_texts() const
    {
        std::vector<QString> texts;
        for (QWidget* toast : ui::notification_layer(m_workspace)->toasts())
            for (QLabel* label : toast->findChildren<QLabel*>())
                texts.push_back(label->text());
        return texts;
    }

    TempDir m_dir{"settings-panel"};
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    std::unique_ptr<settings::SettingsStore> m_store;
    update::Updater m_updater;
    std::function<QFuture<QStringList>()> m_fonts = settings::monospace_font_names_async;
    ui::RootView m_root;
    workspace::Workspace* m_workspace = nullptr;
};

TEST_F(SettingsPanelTest, OpensAsOneTabWithFourCategories)
{
    settings::SettingsPanel* first = open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->panel_name(), "SettingsPanel");
    EXPECT_EQ(m_workspace->active_tab(), ui::CenterTab::settings());
    EXPECT_EQ(first->objectName(), "settings");
    ASSERT_NE(find<QWidget>("settings-categories"), nullptr);

    QListWidget* list = first->facility().category_list();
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
    EXPECT_EQ(m_workspace->tabs_of_kind(ui::CenterTab::Kind::Settings).size(), 1u);
    EXPECT_TRUE(wait_until([&] { return first->facility().category_list()->hasFocus(); }));

    // Closed, and built anew by the next OpenSettings.
    QPointer<settings::SettingsPanel> closed(first);
    ui::dispatch(CloseSettings(), m_workspace);
    settle();
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(m_workspace->active_tab(), std::nullopt);
    ui::dispatch(CloseSettings(), m_workspace); // none open: nothing happens
    ASSERT_NE(open(), nullptr);
}

TEST_F(SettingsPanelTest, CtrlWRightAfterOpeningClosesSettings)
{
    ASSERT_NE(open(), nullptr);
    QWidget* focus = panel()->focus_target();
    ASSERT_TRUE(wait_until([&] { return focus->hasFocus(); }));
    QTest::keyClick(focus, Qt::Key_W, Qt::ControlModifier);
    settle();
    EXPECT_EQ(panel(), nullptr);
    EXPECT_EQ(m_workspace->active_tab(), std::nullopt);
}

TEST_F(SettingsPanelTest, TitleClosesThroughCloseSettings)
{
    open();
    std::unique_ptr<QWidget> title(panel()->build_title());
    EXPECT_EQ(title->objectName(), "settings-tab");
    auto* close = title->findChild<QWidget*>("close-settings");
    ASSERT_NE(close, nullptr);
    int closes = 0;
    ui::on_action<CloseSettings>(m_workspace, [&](const CloseSettings&) { ++closes; });
    title->setParent(panel());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

TEST_F(SettingsPanelTest, SidebarStartsAt200AndStaysBetween160And360)
{
    open();
    settle();
    QSplitter* splitter = panel()->facility().splitter();
    QWidget* sidebar = splitter->widget(0);
    EXPECT_EQ(sidebar->width(), 200);
    const int total = splitter->width();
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
        for (QWidget* w = find<QWidget>(id); w && !w->objectName().startsWith("settings-page-"); w = w->parentWidget())
            if (w->isHidden())
                return false;
        return true;
    };
    auto listed = [&] {
        QStringList out;
        for (int i = 0; i < facility.category_list()->count(); ++i)
            if (!facility.category_list()->item(i)->isHidden())
                out << facility.category_list()->item(i)->text();
        return out;
    };

    facility.set_search_text(QStringLiteral("行高"));
    EXPECT_EQ(listed(), QStringList{"终端"});
    EXPECT_EQ(facility.current_page(), settings::SettingsPanel::TerminalPage);
    EXPECT_TRUE(shown("setting-line-height"));
    EXPECT_TRUE(shown("setting-font-preview")); // by its keyword
    EXPECT_FALSE(shown("setting-font-size"));

    facility.set_search_text(QStringLiteral("升级")); // a keyword of the About item, the title of 自动升级
    EXPECT_EQ(listed(), QStringList{"关于"});
    EXPECT_EQ(facility.current_page(), settings::SettingsPanel::AboutPage);
    EXPECT_TRUE(shown("setting-about"));
    EXPECT_TRUE(shown("setting-automatic-updates"));
    EXPECT_FALSE(shown("setting-update-channel"));

    facility.set_search_text(QStringLiteral("claude")); // case folded
    EXPECT_EQ(listed(), QStringList{"外部 CLI"});
    EXPECT_TRUE(shown("setting-agent-skills"));

    facility.set_search_text({});
    EXPECT_EQ(listed(), (QStringList{"外观", "终端", "外部 CLI", "关于"}));
    EXPECT_TRUE(shown("setting-font-size"));
}

// Each row: the control, the value picked, the record the file must hold.
struct ChoiceCase {
    const char* name;
    const char* control;
    const char* value;
    std::function<void(settings::AppSettings&)> expected;
};

TEST_F(SettingsPanelTest, EachChoiceWritesTheWholeFileAtOnce)
{
    using settings::AppSettings;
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
        EXPECT_EQ(m_store->settings(), settings::normalize(expected));
        EXPECT_EQ(read_file(settings_path()), expected_file(expected));
    }
}

TEST_F(SettingsPanelTest, SwitchesWriteTheirFlags)
{
    open();
    settings::AppSettings expected = m_store->settings();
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
    const FileStamp before = stamp(settings_path());
    QSignalSpy changed(m_store.get(), &settings::SettingsStore::settings_changed);
    pick("font-size", QStringLiteral("14"));
    EXPECT_EQ(changed.count(), 0);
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
    QTest::keyClicks(input, QStringLiteral("1.549"));
    EXPECT_EQ(changed.count(), 0);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FLOAT_EQ(m_store->settings().terminal_font.line_height, 1.55f);
    EXPECT_EQ(input->text(), "1.55");

    for (const auto& [typed, stored] : std::vector<std::pair<double, float>>{{2.5, 2.0f}, {0.5, 1.0f}}) {
        input->setValue(typed);
        EXPECT_FLOAT_EQ(m_store->settings().terminal_font.line_height, stored) << typed;
    }
    settings::AppSettings expected;
    expected.terminal_font.line_height = 1.0f;
    EXPECT_EQ(read_file(settings_path()), expected_file(expected));
}

TEST_F(SettingsPanelTest, AFailedSaveIsShownOnceAndTheValueStaysInEffect)
{
    open();
    std::filesystem::create_directories(m_dir / "settings.json.tmp");
    pick("appearance", QStringLiteral("dark"));
    EXPECT_EQ(m_store->settings().appearance, settings::Appearance::Dark);
    EXPECT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Dark);
    int shown = 0;
    for (const QString& text : notification_texts())
        shown += text.startsWith(QStringLiteral("无法保存设置：")) ? 1 : 0;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(find<QComboBox>("appearance")->currentData().toString(), "dark");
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
    ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
}

TEST_F(SettingsPanelTest, PageResetIsOneChange)
{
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

    facility.select_page(settings::SettingsPanel::TerminalPage);
    ASSERT_TRUE(terminal_reset->isVisibleTo(panel()));
    QSignalSpy changed(m_store.get(), &settings::SettingsStore::settings_changed);
    QTest::mouseClick(terminal_reset, Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1);
    settings::AppSettings expected = m_store->settings();
    EXPECT_EQ(expected.terminal_font, settings::TerminalFontSettings{});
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

} // namespace
