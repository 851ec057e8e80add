/*
 * Builds the pages of the settings tab and keeps their controls equal to the store. A user's
 * choice runs from a control's signal through a small edit function to change(), the store applies
 * and saves it, and its settings_changed signal leads back to show_settings(), which writes the
 * controls with their signals blocked so that the round ends there. Updater and CLI integration
 * notifications lead to show methods of their own. The page builders must run before any show
 * method, since those dereference the controls without a check. The monospace fonts are fetched
 * after the first paint.
 */
#include "settings/settings_panel.h"

#include "cli/cli_command_row.h"
#include "cli/cli_integration.h"
#include "core/text.h"
#include "settings/about_item.h"
#include "settings/agent_skills.h"
#include "settings/panel_internal.h"
#include "settings/panel_rules.h"
#include "settings/store.h"
#include "shared/settings_facility.h"
#include "shared/theme_follow.h"
#include "shared/toggle_switch.h"
#include "terminal/font.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/text.h"
#include "update/build_info.h"
#include "update/updater.h"

#include <QComboBox>
#include <QEvent>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace quorvex::settings {

namespace {

// Shows the value in its shortest form (1.54, 2) rather than with a fixed
// number of decimals; three decimals can be typed, the store rounds to two.
class LineHeightInput final : public QDoubleSpinBox
{
public:
    explicit LineHeightInput(QWidget* parent) : QDoubleSpinBox(parent)
    {
        setObjectName(QStringLiteral("line-height"));
        // The spin box holds typed and stepped values to these bounds, so valueChanged reports
        // nothing outside them.
        setRange(kMinLineHeight, kMaxLineHeight);
        setSingleStep(0.1);
        setDecimals(3);
        // Committed on Enter, focus loss or a step, not on every keystroke:
        // typing 1.55 must not save 1 and 1.5 first.
        setKeyboardTracking(false);
        setMinimumWidth(120);
    }

    // Affects only the text shown; value() still returns the number at up to three decimals.
    QString textFromValue(double value) const override { return short_decimal(value); }
};

// A wheel turned over a drop-down or the number input while the page
// scrolls past it must scroll the page, not change the setting: unless the
// control has the focus, the wheel goes to the scroll area.
class WheelToPage final : public QObject
{
public:
    using QObject::QObject;

protected:
    // Both halves are needed: returning true keeps the event from the control's own handler, and
    // ignore() leaves it unaccepted, so Qt offers it to the parent widgets until the scroll area
    // takes it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Wheel || !widget || widget->hasFocus())
            return false;
        event->ignore();
        return true;
    }
};

void guard_wheel(QWidget* control)
{
    // A combo box accepts focus from the wheel by default. It would then already have the focus
    // when the filter looks, and the filter would let the wheel through; StrongFocus leaves only
    // Tab and click.
    control->setFocusPolicy(Qt::StrongFocus);
    // The control owns its filter, so the two are destroyed together.
    control->installEventFilter(new WheelToPage(control));
}

// The box comes back without options; the caller fills it with set_options() and selects an entry
// with show_choice().
QComboBox* make_choice(const QString& id, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    guard_wheel(box);
    box->setObjectName(id);
    // The width follows the options when they are replaced, as after a language change or the
    // arrival of the font list.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setMinimumWidth(180);
    return box;
}

// Leaves the box alone when values and labels already match, so a refresh does not disturb it.
// After a rebuild the first entry is the current one, whatever was chosen before, so callers must
// follow with show_choice().
void set_options(QComboBox* box, const std::vector<ChoiceOption>& options)
{
    // Starting from the count comparison keeps the loop's index inside both lists: with 3 entries
    // in the box and 4 options the loop does not run at all.
    bool same = box->count() == static_cast<int>(options.size());
    for (int i = 0; same && i < box->count(); ++i)
        same = box->itemData(i).toString() == options[static_cast<std::size_t>(i)].value &&
               box->itemText(i) == options[static_cast<std::size_t>(i)].label;
    if (same)
        return;
    const QSignalBlocker blocker(box);
    box->clear();
    for (const ChoiceOption& option : options)
        box->addItem(option.label, option.value);
}

// Selects by stored value, not by label, so translated labels do not matter. A value that is not
// among the options gives index -1, which leaves the box with nothing selected.
void show_choice(QComboBox* box, const QString& value)
{
    const int index = box->findData(value);
    if (index == box->currentIndex())
        return;
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(index);
}

// Runs `pick` with the value of the option the user chose.
template <typename F> void on_pick(QComboBox* box, QObject* context, F pick)
{
    // activated is emitted only when the user chooses an entry, also when it is the current one
    // again; setting the index from code does not raise it. The value is looked up at that moment,
    // so replaced options are read correctly.
    QObject::connect(box, &QComboBox::activated, context,
                     [box, pick](int index) { pick(box->itemData(index).toString()); });
}

// The layout is reached through layout() on the result; callers that need more than QLayout offers
// may cast it to QHBoxLayout.
QWidget* row_widget(const QString& id, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(id);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(static_cast<int>(ui::Kit::theme().rem(0.5)));
    return widget;
}

// The stored family can be absent, so the drop-down and its default check work with the resolved
// name from here and not with the stored field.
QString family_in_effect(const TerminalFontSettings& font)
{
    return terminal::terminal_font_family(font);
}

} // namespace

// The store, the integration and the updater are held by reference and used by later handlers, so
// they must outlive the panel. The default family is read once, here, and then serves every
// comparison.
SettingsPanel::SettingsPanel(SettingsStore& settings, cli::CliIntegration& integration, update::Updater& updater,
                             SettingsPanelOptions options, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_integration(integration), m_updater(updater),
      m_default_family(terminal::theme_monospace_family())
{
    setObjectName(QStringLiteral("settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_facility = new shared::SettingsFacility(QStringLiteral("settings-categories"), this);
    layout->addWidget(m_facility);

    // The build order sets the page indices and must match the Page enumeration in the header:
    // appearance 0, terminal 1, external CLI 2, about 3.
    build_appearance_page();
    build_terminal_page();
    build_external_cli_page();
    build_about_page();
    // The first fill waits for all four pages, because show_settings() touches controls on each of
    // them.
    show_settings();
    show_update_status();
    show_integration();

    // The flag is raised before the refresh so that change(), which may be waiting for the store
    // call to return, knows the controls are already up to date.
    connect(&m_settings, &SettingsStore::settings_changed, this, [this] {
        m_store_notified = true;
        show_settings();
    });
    connect(&m_updater, &update::Updater::status_changed, this, [this] { show_update_status(); });
    connect(&m_integration, &cli::CliIntegration::report_changed, this, [this] { show_integration(); });

    // Only kept here; paintEvent() starts the fetch. With an empty function nothing is fetched and
    // the font list stays empty.
    m_fonts_source = std::move(options.monospace_fonts);
}

SettingsPanel::~SettingsPanel() = default;

// The fetch is started by the first paint alone: std::exchange takes the source out of the member,
// so later paints return at the check. The zero timer fires after this paint has returned, and not
// at all if the panel is destroyed first.
void SettingsPanel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_fonts_source)
        return;
    // Once the tab has been drawn: measuring the fonts takes Qt's font
    // database lock again and again, and a first layout of the tab's texts
    // would wait for it the whole time.
    QTimer::singleShot(0, this, [this, source = std::exchange(m_fonts_source, {})] { fetch_monospace_fonts(source); });
}

// The language, appearance, channel and size options are rebuilt here by hand; the family options
// follow through show_settings(), which rebuilds them on each call.
void SettingsPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The option labels carry the default marker, the preview a translated
    // line, and the update status is composed: all are made again in the new
    // language.
    set_options(m_language, language_options());
    set_options(m_appearance, appearance_options());
    set_options(m_channel, channel_options());
    set_options(m_size, size_options());
    m_preview->set_lines(preview_lines());
    // Must come after the set_options() calls: a rebuilt box stands on its first entry until the
    // stored value is selected again.
    show_settings();
    show_update_status();
    show_integration();
}

// The source is called on the panel's thread and must return its future at once; the result is
// taken over in the finished handler, on this thread too.
void SettingsPanel::fetch_monospace_fonts(const std::function<QFuture<QStringList>()>& source)
{
    auto* watcher = new QFutureWatcher<QStringList>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        // A cancelled future finishes without a result, and reading one would be invalid. The list
        // then stays as it was and monospace_fonts_arrived is not emitted.
        if (watcher->future().resultCount() > 0)
            set_monospace_fonts(watcher->result());
        watcher->deleteLater();
    });
    // Set after the connection, so that a future which is already finished still reaches the
    // handler.
    watcher->setFuture(source());
}

QWidget* SettingsPanel::focus_target()
{
    return m_facility->category_list();
}

// ---- Pages.

void SettingsPanel::build_appearance_page()
{
    m_language = make_choice(QStringLiteral("language"), this);
    set_options(m_language, language_options());
    // The option's text value is parsed back to the enumeration; a text that does not parse
    // changes nothing. The other enumeration and size boxes work the same way.
    on_pick(m_language, this, [this](const QString& value) {
        if (const auto language = parse_choice<Language>(value))
            change([language](AppSettings& s) { s.language = *language; });
    });
    m_appearance = make_choice(QStringLiteral("appearance"), this);
    set_options(m_appearance, appearance_options());
    on_pick(m_appearance, this, [this](const QString& value) {
        if (const auto appearance = parse_choice<Appearance>(value))
            change([appearance](AppSettings& s) { s.appearance = *appearance; });
    });

    // A default-built record is the reference for "changed" and for the reset. The functions below
    // outlive this method, so they capture it by value.
    const AppSettings defaults;
    shared::SettingsPage page{QStringLiteral("appearance"), Quorvex::tr("外观"), "icons/palette.svg", {}, {}};
    shared::SettingsGroup general{Quorvex::tr("常规"), {}, {}};
    // The last field of an item is its test for a value that differs from the default. It reads
    // the store at each call, so it needs no update when the setting changes.
    general.items.push_back({QStringLiteral("setting-language"),
                             Quorvex::tr("界面语言"),
                             Quorvex::tr("切换后立即生效。服务器发来的文字（如终端输出）和切换前已显示的错误与提示不随之切换。"),
                             {},
                             m_language,
                             shared::SettingsItem::Layout::Beside,
                             [this, defaults] { return m_settings.settings().language != defaults.language; }});
    general.items.push_back({QStringLiteral("setting-appearance"),
                             Quorvex::tr("应用外观"),
                             {},
                             {},
                             m_appearance,
                             shared::SettingsItem::Layout::Beside,
                             [this, defaults] { return m_settings.settings().appearance != defaults.appearance; }});
    page.groups.push_back(std::move(general));
    // Only the two fields shown on this page are put back; the other settings keep their values.
    // Both go into a single edit, which avoids saving a half-reset record.
    page.reset = [this, defaults] {
        change([defaults](AppSettings& s) {
            s.language = defaults.language;
            s.appearance = defaults.appearance;
        });
    };
    m_facility->add_page(std::move(page));
}

void SettingsPanel::build_terminal_page()
{
    // No options are set here, unlike for the other boxes: they depend on the stored family and
    // the fetched fonts, so show_family_options() supplies them.
    m_family = make_choice(QStringLiteral("font-family"), this);
    m_family->setMinimumWidth(240);
    // family_setting() also gets the default family, so the choice is turned into the form to
    // store before the edit runs.
    on_pick(m_family, this, [this](const QString& value) {
        change([family = family_setting(value, m_default_family)](AppSettings& s) { s.terminal_font.family = family; });
    });
    m_size = make_choice(QStringLiteral("font-size"), this);
    set_options(m_size, size_options());
    on_pick(m_size, this, [this](const QString& value) {
        if (const auto size = parse_size(value))
            change([size](AppSettings& s) { s.terminal_font.size = *size; });
    });
    m_line_height = new LineHeightInput(this);
    guard_wheel(m_line_height);
    // Unlike activated on a combo box, valueChanged is also emitted when code sets the value, so
    // show_settings() has to block it.
    connect(m_line_height, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        change([value](AppSettings& s) { s.terminal_font.line_height = static_cast<float>(value); });
    });

    const AppSettings defaults;
    shared::SettingsPage page{QStringLiteral("terminal"), Quorvex::tr("终端"), "icons/terminal.svg", {}, {}};
    shared::SettingsGroup font{Quorvex::tr("字体配置"), {}, {}};
    // Its default test compares the family in effect with the theme's family instead of using the
    // default record, so what counts is the font that is drawn, not how the setting is stored.
    font.items.push_back({QStringLiteral("setting-font-family"),
                          Quorvex::tr("字体"),
                          Quorvex::tr("只列出等宽字体。"),
                          {},
                          m_family,
                          shared::SettingsItem::Layout::Beside,
                          [this] { return family_in_effect(m_settings.settings().terminal_font) != m_default_family; }});
    font.items.push_back({QStringLiteral("setting-font-size"),
                          Quorvex::tr("字号"),
                          Quorvex::tr("以像素计。"),
                          {},
                          m_size,
                          shared::SettingsItem::Layout::Beside,
                          [this, defaults] {
                              return m_settings.settings().terminal_font.size != defaults.terminal_font.size;
                          }});
    font.items.push_back({QStringLiteral("setting-line-height"),
                          Quorvex::tr("行高"),
                          Quorvex::tr("字号的倍数。"),
                          {},
                          m_line_height,
                          shared::SettingsItem::Layout::Beside,
                          [this, defaults] {
                              return m_settings.settings().terminal_font.line_height !=
                                     defaults.terminal_font.line_height;
                          }});
    // Shows no setting of its own, hence the empty default test. build_font_preview() also sets
    // m_preview, which show_settings() needs.
    font.items.push_back({QStringLiteral("setting-font-preview"),
                          {},
                          {},
                          {Quorvex::tr("预览"), Quorvex::tr("字体"), Quorvex::tr("字号"), Quorvex::tr("行高")},
                          build_font_preview(),
                          shared::SettingsItem::Layout::Below,
                          {}});
    page.groups.push_back(std::move(font));
    // Replaces the whole font record, so a field added to it later is reset here as well, even if
    // the page has no control for it.
    page.reset = [this, defaults] { change([defaults](AppSettings& s) { s.terminal_font = defaults.terminal_font; }); };
    m_facility->add_page(std::move(page));
}

QWidget* SettingsPanel::build_font_preview()
{
    const ui::Theme& theme = ui::Kit::theme();
    auto* root = new QWidget(this);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(theme.rem(0.5)));
    auto* heading = new QLabel(Quorvex::tr("预览"), root);
    heading->setObjectName(QStringLiteral("font-preview-heading"));
    column->addWidget(heading);
    auto* frame = new QFrame(root);
    frame->setObjectName(QStringLiteral("font-preview-frame"));
    auto* inside = new QVBoxLayout(frame);
    const int padding = static_cast<int>(theme.rem(0.75));
    inside->setContentsMargins(padding, padding, padding, padding);
    m_preview = new terminal::TerminalFontPreview(QStringLiteral("terminal-font-preview"), preview_lines(), frame);
    inside->addWidget(m_preview);
    column->addWidget(frame);
    // Fetches the theme again on each call instead of capturing it, so a run after a theme switch
    // picks up the new sizes and colours.
    auto restyle = [heading, frame] {
        const ui::Theme& t = ui::Kit::theme();
        heading->setStyleSheet(QStringLiteral("font-size: %1;").arg(css_px(t.rem(0.875))));
        // The id selector confines border and background to the frame; without it the style would
        // pass down to the preview inside.
        frame->setStyleSheet(QStringLiteral("#font-preview-frame { border: 1px solid %1; border-radius: %2; "
                                            "background: %3; }")
                                 .arg(shared::css_color(t.border), css_px(t.radius), shared::css_color(t.background)));
    };
    restyle();
    shared::follow_theme(root, restyle);
    return root;
}

void SettingsPanel::build_external_cli_page()
{
    m_external_cli = new shared::ToggleSwitch(QStringLiteral("external-cli-enabled"), this);
    connect(m_external_cli, &shared::ToggleSwitch::clicked, this,
            [this](bool on) { change([on](AppSettings& s) { s.external_cli.enabled = on; }); });

    auto* actions = row_widget(QStringLiteral("skill-actions"), this);
    // Kept as a member because show_integration() enables and disables it; the copy button next to
    // it has no changing state and stays local.
    m_check_integration = new QPushButton(ui::themed_icon("icons/refresh-cw.svg"), Quorvex::tr("检查状态"), actions);
    m_check_integration->setObjectName(QStringLiteral("check-cli-integration"));
    auto* copy = new QPushButton(ui::themed_icon("icons/copy.svg"), Quorvex::tr("复制 skills"), actions);
    copy->setObjectName(QStringLiteral("copy-agent-skill"));
    actions->layout()->addWidget(m_check_integration);
    actions->layout()->addWidget(copy);
    // addStretch() is not part of QLayout. The cast is valid because row_widget() creates a
    // QHBoxLayout; the stretch takes the spare width and keeps the buttons together at the start
    // of the row.
    static_cast<QHBoxLayout*>(actions->layout())->addStretch(1);
    // Both buttons only send an action from this widget; the work is done by whatever handles it.
    connect(m_check_integration, &QPushButton::clicked, this, [this] { ui::dispatch(RefreshCliIntegration{}, this); });
    connect(copy, &QPushButton::clicked, this, [this] { ui::dispatch(CopyAgentSkill{}, this); });
    m_skills = new AgentSkillList(m_integration, this);

    const AppSettings defaults;
    shared::SettingsPage page{QStringLiteral("external-cli"), Quorvex::tr("外部 CLI"), "icons/square-terminal.svg",
                              {}, {}};
    shared::SettingsGroup access{Quorvex::tr("访问控制"), {}, {}};
    access.items.push_back(
        {QStringLiteral("setting-external-cli"),
         Quorvex::tr("启用外部 CLI"),
         Quorvex::tr("开启后，本机当前用户下的程序（如 AI Agent）可以通过 quorvex-cli 命令，在已保存的主机上执行命令、传输文件，无需知道密码。"),
         {},
         m_external_cli,
         shared::SettingsItem::Layout::Beside,
         [this, defaults] { return m_settings.settings().external_cli.enabled != defaults.external_cli.enabled; }});
    shared::SettingsGroup binary{
        Quorvex::tr("CLI 二进制"),
        Quorvex::tr("把 quorvex-cli 命令加入当前用户的 PATH，方便在终端和 Agent 中直接调用。重新打开的终端和 Agent 才能找到它。"),
        {}};
    binary.items.push_back({QStringLiteral("setting-cli-binary"),
                            {},
                            {},
                            {QStringLiteral("CLI"), QStringLiteral("PATH"), QStringLiteral("quorvex"),
                             Quorvex::tr("命令"), Quorvex::tr("安装")},
                            new cli::CliCommandRow(m_integration, this),
                            shared::SettingsItem::Layout::Below,
                            {}});
    shared::SettingsGroup skills{
        QStringLiteral("Agent Skills"),
        Quorvex::tr("安装 quorvex skill，让外部 Agent 在连接服务器、执行远程命令和传输文件时使用 quorvex CLI。可安装到通用目录或指定 Agent 的专用目录。"),
        {}};
    skills.items.push_back({QStringLiteral("setting-skill-actions"),
                            {},
                            {},
                            {QStringLiteral("skill"), QStringLiteral("Agent"), Quorvex::tr("检查"),
                             Quorvex::tr("复制")},
                            actions,
                            shared::SettingsItem::Layout::Below,
                            {}});
    skills.items.push_back({QStringLiteral("setting-agent-skills"),
                            {},
                            {},
                            {QStringLiteral("skill"), QStringLiteral("Agent"), QStringLiteral("Codex"),
                             QStringLiteral("Claude"), QStringLiteral("OpenCode")},
                            m_skills,
                            shared::SettingsItem::Layout::Below,
                            {}});
    // The groups are moved into the page, so all their items must have been added by now.
    page.groups.push_back(std::move(access));
    page.groups.push_back(std::move(binary));
    page.groups.push_back(std::move(skills));
    page.reset = [this, defaults] { change([defaults](AppSettings& s) { s.external_cli = defaults.external_cli; }); };
    m_facility->add_page(std::move(page));
}

void SettingsPanel::build_about_page()
{
    // Version and build texts are given once, at creation; the changing part of the item comes
    // later through show_update_status().
    m_about = new AboutItem(version_text(update::package_version()),
                            build_text(update::build_commit(), update::build_date(), platform_label()), this);
    m_channel = make_choice(QStringLiteral("update-channel"), this);
    set_options(m_channel, channel_options());
    on_pick(m_channel, this, [this](const QString& value) {
        if (const auto channel = parse_choice<UpdateChannel>(value))
            change([channel](AppSettings& s) { s.update.channel = *channel; });
    });
    m_automatic = new shared::ToggleSwitch(QStringLiteral("automatic-updates"), this);
    connect(m_automatic, &shared::ToggleSwitch::clicked, this,
            [this](bool on) { change([on](AppSettings& s) { s.update.automatic = on; }); });

    const AppSettings defaults;
    shared::SettingsPage page{QStringLiteral("about"), Quorvex::tr("关于"), "icons/info.svg", {}, {}};
    shared::SettingsGroup updates{Quorvex::tr("应用更新"), {}, {}};
    updates.items.push_back({QStringLiteral("setting-about"),
                             {},
                             {},
                             {Quorvex::tr("当前版本"), Quorvex::tr("检查更新"), Quorvex::tr("更新"),
                              Quorvex::tr("升级"), Quorvex::tr("版本"), Quorvex::tr("下载")},
                             m_about,
                             shared::SettingsItem::Layout::Below,
                             {}});
    updates.items.push_back(
        {QStringLiteral("setting-update-channel"),
         Quorvex::tr("更新渠道"),
         Quorvex::tr("稳定版适合日常使用，Beta 可提前接收测试版本。"),
         {},
         m_channel,
         shared::SettingsItem::Layout::Beside,
         [this, defaults] { return m_settings.settings().update.channel != defaults.update.channel; }});
    updates.items.push_back(
        {QStringLiteral("setting-automatic-updates"),
         Quorvex::tr("自动升级"),
         Quorvex::tr("检测到新版本后自动下载，下载完成后点击「重启并安装」完成更新。"),
         {},
         m_automatic,
         shared::SettingsItem::Layout::Beside,
         [this, defaults] { return m_settings.settings().update.automatic != defaults.update.automatic; }});
    page.groups.push_back(std::move(updates));
    // Resets channel and automatic updates together by replacing the whole update record.
    page.reset = [this, defaults] { change([defaults](AppSettings& s) { s.update = defaults.update; }); };
    m_facility->add_page(std::move(page));
}

// ---- Changes and updates in place.

void SettingsPanel::change(const std::function<void(AppSettings&)>& edit)
{
    // Cleared first, so that after the store call it tells whether this very edit raised
    // settings_changed. This relies on the signal being delivered directly, on the same thread,
    // before the call returns.
    m_store_notified = false;
    const Result<void> saved = m_settings.change(edit);
    // A failed save does not undo the edit: the store has already taken the new value, and the
    // controls go on showing it beside the notification.
    if (!saved)
        ui::notify(this, ui::Notification::error(QString::fromStdString(save_failed_text(saved.error()))));
    // A pick that changed nothing (or was normalised back to the stored
    // value) leaves the control showing the pick: show the store again.
    if (!m_store_notified)
        show_settings();
}

// Safe to call repeatedly and from any handler, since it only reads the store and raises no
// control signal that would start another change(). With 1.23 stored and 1.234 typed, rounding
// gives the stored value again, no settings_changed comes, and this call puts 1.23 back into the
// input.
void SettingsPanel::show_settings()
{
    const AppSettings& s = m_settings.settings();
    show_choice(m_language, choice_value(s.language));
    show_choice(m_appearance, choice_value(s.appearance));
    show_family_options();
    show_choice(m_size, size_value(s.terminal_font.size));
    {
        // Without the blocker setValue() would emit valueChanged and enter change() again from
        // within a refresh. The two switches below are guarded for the same reason.
        const QSignalBlocker blocker(m_line_height);
        m_line_height->setValue(line_height_value(s.terminal_font.line_height));
    }
    {
        const QSignalBlocker blocker(m_external_cli);
        m_external_cli->setChecked(s.external_cli.enabled);
    }
    show_choice(m_channel, choice_value(s.update.channel));
    {
        const QSignalBlocker blocker(m_automatic);
        m_automatic->setChecked(s.update.automatic);
    }
    // Runs the items' default tests again, now that the store holds the new values.
    m_facility->refresh_defaults();
    // The preview reads the terminal font when it lays out and paints.
    m_preview->updateGeometry();
    // updateGeometry() only makes the layout ask for the size again; a font change that leaves the
    // size equal still needs this repaint.
    m_preview->update();
}

// Options first, selection second: show_choice() can only find a family that is already in the
// list. Before the fonts arrive it works with an empty font list.
void SettingsPanel::show_family_options()
{
    const QString current = family_in_effect(m_settings.settings().terminal_font);
    set_options(m_family, family_options(m_monospace_fonts, m_default_family, current));
    show_choice(m_family, current);
}

// The view is asked for anew each time, so a call after a language change shows the status in the
// new language.
void SettingsPanel::show_update_status()
{
    m_about->set_status(m_updater.status_view());
}

// Without known paths there is nothing to check, so the button is disabled until a report brings
// them.
void SettingsPanel::show_integration()
{
    m_check_integration->setEnabled(m_integration.paths().has_value());
}

// The signal comes last, so its receivers find both the new list and the refilled drop-down.
void SettingsPanel::set_monospace_fonts(QStringList fonts)
{
    m_monospace_fonts = std::move(fonts);
    show_family_options();
    Q_EMIT monospace_fonts_arrived();
}

} // namespace quorvex::settings
