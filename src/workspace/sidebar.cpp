/*
 * Implements the side column, which shows one of three panels, and the window's title bar. The
 * sidebar keeps a slot per mode, and show_mode brings title, icon, list page and header in line
 * with m_mode after a change. The title bar decides nothing itself: its buttons dispatch actions
 * from m_origin, and set_state redraws it from the state it is given. Both tint their icons from
 * the theme in effect, so each registers a restyle for theme switches.
 */
#include "workspace/sidebar.h"

#include "core/text.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace quorvex::workspace {
namespace {

// The text is the untranslated source string; title_text translates it on each call.
struct ModeInfo {
    const char* icon;
    const char* text;
};

// Indexed by the numeric value of SidebarMode, so the entries must keep the enum's order.
// QT_TRANSLATE_NOOP only marks a string for the translation files, because a constexpr table is
// fixed before any language is loaded.
constexpr std::array<ModeInfo, 3> kModes = {{
    {"icons/server.svg", QT_TRANSLATE_NOOP("Quorvex", "主机")},
    {"icons/arrow-left-right.svg", QT_TRANSLATE_NOOP("Quorvex", "端口转发")},
    {"icons/key-round.svg", QT_TRANSLATE_NOOP("Quorvex", "凭据")},
}};

// There is no range check: the mode must be one of the three with an entry in kModes.
const ModeInfo& info(SidebarMode mode)
{
    return kModes[static_cast<std::size_t>(mode)];
}

} // namespace

Sidebar::Sidebar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar"));
    // Without this attribute a QWidget subclass does not paint the background its style sheet asks
    // for.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title_row = new QWidget(this);
    title_row->setObjectName(QStringLiteral("sidebar-title"));
    auto* title_layout = new QHBoxLayout(title_row);
    title_layout->setContentsMargins(10, 6, 6, 6);
    title_layout->setSpacing(qRound(ui::Kit::theme().rem(0.25)));
    m_title_icon = new QLabel(title_row);
    m_title = new QLabel(title_row);
    m_title->setObjectName(QStringLiteral("sidebar-title-text"));
    title_layout->addWidget(m_title_icon);
    title_layout->addWidget(m_title);
    title_layout->addStretch(1);
    // All panels' headers share this one slot; show_mode leaves at most the current mode's header
    // visible.
    m_header_slot = new QWidget(title_row);
    m_header_slot->setObjectName(QStringLiteral("sidebar-toolbar"));
    auto* header_layout = new QHBoxLayout(m_header_slot);
    header_layout->setContentsMargins(0, 0, 0, 0);
    title_layout->addWidget(m_header_slot);
    column->addWidget(title_row);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("sidebar-list"));
    // The host tree's place until the host panel is plugged in.
    auto* empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("sidebar-empty"));
    // Added first, so it is page 0, the page show_mode falls back to for a mode without a list.
    m_stack->addWidget(empty);
    column->addWidget(m_stack, 1);

    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("sidebar-bottom"));
    auto* bottom_layout = new QHBoxLayout(bottom);
    const int pad = qRound(ui::Kit::theme().rem(0.5));
    bottom_layout->setContentsMargins(pad, pad, pad, pad);
    auto* settings = new QPushButton(Quorvex::tr("设置"), bottom);
    settings->setObjectName(QStringLiteral("open-settings"));
    ui::set_button_style(settings, ui::ButtonStyle::Ghost);
    settings->setToolTip(Quorvex::tr("打开设置（Ctrl+,）"));
    connect(settings, &QPushButton::clicked, settings, [settings] { ui::dispatch(OpenSettings{}, settings); });
    bottom_layout->addWidget(settings);
    bottom_layout->addStretch(1);
    column->addWidget(bottom);

    // Captures the widgets by pointer value, so it can be run now and again on later theme
    // switches. It reads m_mode when it runs and therefore tints the icon of the mode shown at
    // that time.
    const auto restyle = [this, settings, bottom] {
        const ui::Theme& theme = ui::Kit::theme();
        setStyleSheet(QStringLiteral("#sidebar { background: %1; color: %2; }"
                                     "#sidebar-bottom { border-top: 1px solid %3; }"
                                     "#sidebar-title-text { font-weight: 600; }")
                          .arg(shared::css_color(theme.muted), shared::css_color(theme.foreground),
                               shared::css_color(theme.border)));
        settings->setIcon(ui::icon("icons/settings.svg", theme.foreground));
        m_title_icon->setPixmap(ui::icon_pixmap(info(m_mode).icon, theme.foreground, 16));
        (void)bottom;
    };
    restyle();
    shared::follow_theme(this, restyle);
    // The title label has had no text until now; this fills it for the initial mode.
    show_mode();
}

// Takes over the widgets of the panel: the list becomes a child of the stack and the header a
// child of the toolbar slot. Widgets of a panel set earlier for the mode are deleted once control
// returns to the event loop.
void Sidebar::set_panel(SidebarMode mode, SidebarPanel panel)
{
    Slot& slot = m_slots[static_cast<std::size_t>(mode)];
    if (slot.panel.list) {
        m_stack->removeWidget(slot.panel.list);
        // removeWidget only takes the page out of the stack and does not delete it.
        slot.panel.list->deleteLater();
    }
    if (slot.panel.header)
        slot.panel.header->deleteLater();
    slot.panel = panel;
    // A panel may come without a list; -1 then makes show_mode choose the empty page.
    slot.stack_index = panel.list ? m_stack->addWidget(panel.list) : -1;
    if (panel.header) {
        // setParent hides a widget, so the header appears only through the show_mode call below,
        // and only if its mode is the current one.
        panel.header->setParent(m_header_slot);
        m_header_slot->layout()->addWidget(panel.header);
    }
    show_mode();
    Q_EMIT panels_changed();
}

bool Sidebar::has_panel(SidebarMode mode) const
{
    return m_slots[static_cast<std::size_t>(mode)].panel.list;
}

QWidget* Sidebar::panel_list(SidebarMode mode) const
{
    return m_slots[static_cast<std::size_t>(mode)].panel.list;
}

void Sidebar::set_mode(SidebarMode mode)
{
    // Setting the current mode again emits nothing, so a listener that sets the mode in response
    // to mode_changed does not loop.
    if (mode == m_mode)
        return;
    m_mode = mode;
    // Runs before the signal, so listeners already find the new title and page in place.
    show_mode();
    Q_EMIT mode_changed(mode);
}

QString Sidebar::title_text() const
{
    return Quorvex::tr(info(m_mode).text);
}

// Null when the mode has neither a focus widget nor a list; callers have to check.
QWidget* Sidebar::focus_target() const
{
    const SidebarPanel& panel = m_slots[static_cast<std::size_t>(m_mode)].panel;
    return panel.focus ? panel.focus : panel.list;
}

// Prefers the panel's own search function, then its focus target, and does nothing if the mode has
// neither.
void Sidebar::focus_search()
{
    const SidebarPanel& panel = m_slots[static_cast<std::size_t>(m_mode)].panel;
    if (panel.focus_search) {
        panel.focus_search();
        return;
    }
    if (QWidget* target = focus_target())
        target->setFocus(Qt::OtherFocusReason);
}

void Sidebar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        show_mode(); // the title is composed
}

// Derives everything from m_mode and m_slots, so it can be called at any time and repeatedly. The
// constructor, set_panel, set_mode and a language change all rely on it.
void Sidebar::show_mode()
{
    m_title->setText(title_text());
    m_title_icon->setPixmap(ui::icon_pixmap(info(m_mode).icon, ui::Kit::theme().foreground, 16));
    const Slot& slot = m_slots[static_cast<std::size_t>(m_mode)];
    m_stack->setCurrentIndex(slot.stack_index >= 0 ? slot.stack_index : 0);
    // Compares slot addresses, so exactly the current mode's header is shown. Hiding the others
    // matters because they sit side by side in one layout.
    for (const Slot& other : m_slots) {
        if (other.panel.header)
            other.panel.header->setVisible(&other == &slot);
    }
}

// dispatch_origin is the widget the actions start from, in place of the bar itself. The final
// set_state needs every button to exist, so new ones belong above it.
TitleBar::TitleBar(QWidget* dispatch_origin, QWidget* parent) : QWidget(parent), m_origin(dispatch_origin)
{
    setObjectName(QStringLiteral("title-bar"));
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 4, 4);
    row->setSpacing(qRound(ui::Kit::theme().rem(0.75)));

    m_product = new QLabel(QStringLiteral("Quorvex"), this);
    m_product->setObjectName(QStringLiteral("product-name"));
    row->addWidget(m_product);

    auto* modes = new QWidget(this);
    modes->setObjectName(QStringLiteral("sidebar-mode"));
    auto* mode_row = new QHBoxLayout(modes);
    mode_row->setContentsMargins(0, 0, 0, 0);
    mode_row->setSpacing(0);
    m_show_hosts = add_button(mode_row, QStringLiteral("show-hosts"), "icons/server.svg", {});
    m_show_forwards = add_button(mode_row, QStringLiteral("show-forwards"), "icons/arrow-left-right.svg", {});
    m_show_credentials = add_button(mode_row, QStringLiteral("show-credentials"), "icons/key-round.svg", {});
    // This button alone of the three can carry text, the number of running forwards, which
    // set_state fills in.
    m_show_forwards->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (QToolButton* button : {m_show_hosts, m_show_forwards, m_show_credentials})
        button->setCheckable(true);
    m_show_hosts->setToolTip(Quorvex::tr("主机"));
    m_show_hosts->setAccessibleName(Quorvex::tr("主机"));
    m_show_forwards->setToolTip(Quorvex::tr("端口转发"));
    m_show_credentials->setToolTip(Quorvex::tr("凭据"));
    m_show_credentials->setAccessibleName(Quorvex::tr("凭据"));
    // The group reports the clicked position; the click itself never moves the
    // selection, the next state from the workspace does.
    const std::array<QToolButton*, 3> mode_buttons = {m_show_hosts, m_show_forwards, m_show_credentials};
    for (std::size_t i = 0; i < mode_buttons.size(); ++i) {
        // The index is cast back to a mode, so mode_buttons must keep the order of SidebarMode.
        connect(mode_buttons[i], &QToolButton::clicked, this, [this, i] {
            switch (static_cast<SidebarMode>(i)) {
            case SidebarMode::Hosts:
                ui::dispatch(ShowHosts{}, m_origin);
                break;
            case SidebarMode::Forwards:
                ui::dispatch(ShowForwards{}, m_origin);
                break;
            case SidebarMode::Credentials:
                ui::dispatch(ShowCredentials{}, m_origin);
                break;
            }
            // Qt has already toggled the checkable button by now. Applying the stored state undoes
            // that: if Hosts is shown and Forwards is clicked, Hosts stays checked until a new
            // state arrives. If the dispatch has already delivered one, m_state holds it and the
            // new selection stands.
            set_state(m_state);
        });
    }
    row->addWidget(modes);
    row->addStretch(1);

    auto* commands = new QWidget(this);
    commands->setObjectName(QStringLiteral("title-commands"));
    auto* command_row = new QHBoxLayout(commands);
    const int pad = qRound(ui::Kit::theme().rem(0.5));
    command_row->setContentsMargins(pad, 0, pad, 0);
    command_row->setSpacing(qRound(ui::Kit::theme().rem(0.25)));
    m_toggle_hosts = add_button(command_row, QStringLiteral("toggle-hosts"), "icons/panel-left.svg", {});
    m_new_host = add_button(command_row, QStringLiteral("new-host"), "icons/plus.svg", Quorvex::tr("新建主机…"));
    m_new_local_terminal =
        add_button(command_row, QStringLiteral("new-local-terminal"), "icons/terminal.svg", Quorvex::tr("本地终端"));
    m_new_local_terminal->setToolTip(Quorvex::tr("新建本地终端（Ctrl+T）"));
    m_update = add_button(command_row, QStringLiteral("update-available"), "icons/circle-arrow-up.svg", {});
    // A child of the update button, so it appears and disappears with it. No layout manages it;
    // its place is a fixed offset within the button.
    m_update_dot = new QWidget(m_update);
    m_update_dot->setObjectName(QStringLiteral("update-dot"));
    m_update_dot->setFixedSize(7, 7);
    m_update_dot->move(20, 2);
    m_theme = add_button(command_row, QStringLiteral("theme-toggle"), "icons/sun.svg", {});
    row->addWidget(commands);

    connect(m_toggle_hosts, &QToolButton::clicked, this, [this] { ui::dispatch(ToggleHostPanel{}, m_origin); });
    connect(m_new_host, &QToolButton::clicked, this, [this] { ui::dispatch(NewHost{}, m_origin); });
    connect(m_new_local_terminal, &QToolButton::clicked, this, [this] { ui::dispatch(NewLocalTerminal{}, m_origin); });
    connect(m_update, &QToolButton::clicked, this, [this] { ui::dispatch(ShowUpdate{}, m_origin); });
    connect(m_theme, &QToolButton::clicked, this, [this] { ui::dispatch(ToggleTheme{}, m_origin); });

    shared::follow_theme(this, [this] { restyle(); });
    set_state(m_state);
}

// An empty label leaves the button with its icon alone.
QToolButton* TitleBar::add_button(QHBoxLayout* row, const QString& id, const char* icon, const QString& label)
{
    auto* button = new QToolButton(this);
    button->setObjectName(id);
    button->setAutoRaise(true);
    // No icon is set here. The path is kept as a property, from which restyle draws the icon in
    // the current theme colour.
    button->setProperty("iconPath", QString::fromUtf8(icon));
    if (!label.isEmpty()) {
        button->setText(label);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    row->addWidget(button);
    return button;
}

void TitleBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        set_state(TitleBarState(m_state)); // the forwards button's name carries a count
}

// Applies the whole state without comparing it with the previous one, so passing the stored state
// again is a valid way to refresh texts and checks.
void TitleBar::set_state(const TitleBarState& state)
{
    m_state = state;
    // With no shown mode none of the three matches, so all are unchecked, and the toggle button
    // below offers to show the sidebar.
    const auto selected = [&](SidebarMode mode) { return state.shown_mode == mode; };
    m_show_hosts->setChecked(selected(SidebarMode::Hosts));
    m_show_forwards->setChecked(selected(SidebarMode::Forwards));
    m_show_credentials->setChecked(selected(SidebarMode::Credentials));
    m_show_forwards->setVisible(state.has_forwards);
    m_show_credentials->setVisible(state.has_credentials);
    // Three running forwards show "3" and are also named in the accessible text; at zero the
    // number is removed instead of showing 0.
    if (state.running_forwards > 0) {
        m_show_forwards->setText(QString::number(state.running_forwards));
        m_show_forwards->setAccessibleName(Quorvex::tr("端口转发，%1 条运行中").arg(state.running_forwards));
    } else {
        m_show_forwards->setText({});
        m_show_forwards->setAccessibleName(Quorvex::tr("端口转发"));
    }
    m_toggle_hosts->setToolTip(state.shown_mode ? Quorvex::tr("隐藏侧栏") : Quorvex::tr("显示侧栏"));
    m_update->setVisible(state.update_notice.has_value());
    if (state.update_notice) {
        m_update->setToolTip(state.update_notice->text);
        m_update->setAccessibleName(state.update_notice->text);
    }
    // The icon stands for the theme a click leads to: a sun while dark, a moon while light. The
    // property has to be set before restyle, which reads it to draw the icon.
    m_theme->setProperty("iconPath", state.dark ? QStringLiteral("icons/sun.svg") : QStringLiteral("icons/moon.svg"));
    m_theme->setToolTip(state.dark ? Quorvex::tr("切换为浅色") : Quorvex::tr("切换为深色"));
    restyle();
}

void TitleBar::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    // Finds buttons at any depth below the bar, so a tool button added without add_button also
    // needs an iconPath property.
    const QList<QToolButton*> buttons = findChildren<QToolButton*>();
    for (QToolButton* button : buttons)
        button->setIcon(ui::icon(button->property("iconPath").toString().toStdString(), theme.foreground));
    // Without a notice this picks the success colour, which goes unseen because the update button
    // is hidden.
    const QColor dot = m_state.update_notice && m_state.update_notice->failed ? theme.warning : theme.success;
    m_update_dot->setProperty("dotColor", dot);
    m_update_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(shared::css_color(dot)));
    // Each arg call fills the lowest numbers still open, so the calls must stay in the order of %1
    // to %5.
    setStyleSheet(QStringLiteral("#title-bar { background: %1; border-bottom: 1px solid %2; }"
                                 "#product-name { font-size: %3px; font-weight: 500; }"
                                 "#sidebar-mode QToolButton:checked { background: %4; border-radius: %5px; }")
                      .arg(shared::css_color(theme.title_bar), shared::css_color(theme.border))
                      .arg(qRound(theme.rem(0.875)))
                      .arg(shared::css_color(theme.accent))
                      .arg(theme.radius));
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    // Presses on the buttons stay with the buttons; the bar's free space drags the window.
    if (event->button() == Qt::LeftButton && window()->windowHandle()) {
        // The window system carries out the move from here on, so the bar needs no mouse-move or
        // release handling.
        window()->windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace quorvex::workspace
