/*
 * Wraps the settings panel in a centre tab and registers how to make one. install_settings_tab
 * only stores a factory; panel and tab are created when the workspace calls it. Afterwards a theme
 * switch emits title_changed, and update_title puts a newly tinted icon into the existing title.
 */
#include "workspace/settings_tab.h"

#include "shared/closable_tab.h"
#include "shared/tab_menus.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"
#include "workspace/center_tab.h"
#include "workspace/workspace_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace quorvex::workspace {

namespace {

// Tinted with the foreground colour of the moment, so a pixmap taken earlier does not follow a
// theme switch.
QPixmap gear() { return ui::icon_pixmap("icons/settings.svg", ui::Kit::theme().foreground, 14); }

class SettingsTab final : public CenterTabPanel
{
    Q_OBJECT

public:
    explicit SettingsTab(settings::SettingsPanel* panel)
        : CenterTabPanel(ui::CenterTab::settings(), std::nullopt), m_panel(panel)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // The panel arrives without a parent; adding it to this layout makes it a child of the
        // tab, which then deletes it.
        column->addWidget(m_panel);
        // The title's icon is tinted and its text sized for the theme in effect.
        shared::follow_theme(this, [this] { Q_EMIT title_changed(); });
    }

    QString panel_name() const override { return QStringLiteral("SettingsPanel"); }
    QWidget* build_title() override
    {
        auto* icon = new QLabel;
        icon->setPixmap(gear());
        auto* title = new shared::ClosableTabTitle(QStringLiteral("settings-tab"), Quorvex::tr("设置"), icon);
        title->with_close({QStringLiteral("close-settings"), std::make_unique<CloseSettings>()});
        title->with_menu([this](QMenu& menu) { fill_menu(menu); });
        return title;
    }
    void update_title(QWidget* title) override
    {
        // A title of another type, or one whose leading widget is no label, is left untouched.
        auto* closable = qobject_cast<shared::ClosableTabTitle*>(title);
        if (auto* icon = closable ? qobject_cast<QLabel*>(closable->leading()) : nullptr)
            icon->setPixmap(gear());
    }
    void fill_menu(QMenu& menu) override { shared::add_close_tab_items(menu, ui::CenterTab::settings(), place(), this); }
    QWidget* focus_target() override { return m_panel->focus_target(); }

private:
    settings::SettingsPanel* m_panel; // child
};

} // namespace

void install_settings_tab(Workspace& workspace, settings::SettingsStore& settings, update::Updater& updater,
                          settings::SettingsPanelOptions options)
{
    // The options are moved into the closure but copied into each panel, so the factory can run
    // more than once. The workspace, settings and updater are held by reference and must still
    // exist whenever it runs, and the CLI integration is fetched only then.
    workspace.set_settings_factory([&workspace, &settings, &updater, options = std::move(options)] {
        return new SettingsTab(new settings::SettingsPanel(settings, workspace.cli_integration(), updater, options));
    });
}

} // namespace quorvex::workspace

#include "settings_tab.moc"
