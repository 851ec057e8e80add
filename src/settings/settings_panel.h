#pragma once

// SettingsPanel: what the settings tab ("设置") shows; the workspace's tab
// around it gives it its title and menu. Four categories in a settings
// facility: 外观 (language, theme), 终端 (font family, size, line height and
// a live preview), 外部 CLI (the switch, the command row, the agent skills)
// and 关于 (version, update status and action, channel, automatic updates).
//
// The pages are built once. Every control writes through
// SettingsStore::change at once (a failed save is shown as a notification;
// the value stays in effect), and the controls are set in place from the
// store, the updater and the CLI integration whenever they notify, so focus
// and half-typed text survive. A page's reset is one change. The monospace
// font list arrives from a background task; until then the family
// drop-down holds the default family only. Main thread only.

#include "settings/font_list.h"

#include <QFuture>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QPushButton;

namespace quorvex::cli {
class CliIntegration;
}
namespace quorvex::shared {
class SettingsFacility;
class ToggleSwitch;
} // namespace quorvex::shared
namespace quorvex::terminal {
class TerminalFontPreview;
}
namespace quorvex::update {
class Updater;
}

namespace quorvex::settings {

class AboutItem;
class AgentSkillList;
class SettingsStore;
struct AppSettings;

struct SettingsPanelOptions {
    // The monospace families for the font drop-down (tests hold them back).
    std::function<QFuture<QStringList>()> monospace_fonts = monospace_font_names_async;
};

class SettingsPanel final : public QWidget
{
    Q_OBJECT

public:
    // Category order: the pages' indices in the facility.
    enum Page : int { AppearancePage = 0, TerminalPage = 1, ExternalCliPage = 2, AboutPage = 3 };

    SettingsPanel(SettingsStore& settings, cli::CliIntegration& integration, update::Updater& updater,
                  SettingsPanelOptions options = {}, QWidget* parent = nullptr);
    ~SettingsPanel() override;

    // Where the keyboard focus goes when the tab is shown: the category list.
    QWidget* focus_target();

    shared::SettingsFacility& facility() const { return *m_facility; }
    AboutItem& about_item() const { return *m_about; }
    // Empty until the background list has arrived.
    const QStringList& monospace_fonts() const { return m_monospace_fonts; }

Q_SIGNALS:
    void monospace_fonts_arrived();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fetch_monospace_fonts(const std::function<QFuture<QStringList>()>& source);
    void build_appearance_page();
    void build_terminal_page();
    void build_external_cli_page();
    void build_about_page();
    QWidget* build_font_preview();

    // The one way the pages change a setting.
    void change(const std::function<void(AppSettings&)>& edit);
    // Every control from the store, in place and without signals.
    void show_settings();
    void show_family_options();
    void show_update_status();
    void show_integration();
    void set_monospace_fonts(QStringList fonts);

    SettingsStore& m_settings;
    cli::CliIntegration& m_integration;
    update::Updater& m_updater;
    QString m_default_family;
    bool m_store_notified = false; // settings_changed arrived during change()
    QStringList m_monospace_fonts;
    std::function<QFuture<QStringList>()> m_fonts_source; // until the first paint

    shared::SettingsFacility* m_facility = nullptr;
    QComboBox* m_language = nullptr;
    QComboBox* m_appearance = nullptr;
    QComboBox* m_family = nullptr;
    QComboBox* m_size = nullptr;
    QDoubleSpinBox* m_line_height = nullptr;
    terminal::TerminalFontPreview* m_preview = nullptr;
    shared::ToggleSwitch* m_external_cli = nullptr;
    QPushButton* m_check_integration = nullptr;
    AgentSkillList* m_skills = nullptr;
    AboutItem* m_about = nullptr;
    QComboBox* m_channel = nullptr;
    shared::ToggleSwitch* m_automatic = nullptr;
};

} // namespace quorvex::settings
