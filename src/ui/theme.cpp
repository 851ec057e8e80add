/*
 * Turns a set of colour tokens into what the application's widgets are drawn with: a palette and
 * one style sheet. The manager holds the current theme, and its setters change the tokens and then
 * call refresh, which rebuilds palette, font and sheet from them and emits the signal last, so
 * that listeners find the new look already set. The token functions give the list hover colour
 * unstrengthened, so a fresh set passes through adjust_theme exactly once before it is used.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

#include <algorithm>

namespace quorvex::ui {
namespace {

QColor rgba(int r, int g, int b, float a = 1.0f)
{
    QColor c(r, g, b);
    c.setAlphaF(a);
    return c;
}

// Writes alpha on the 0 to 255 scale that Qt style sheets take, so the light theme's selection,
// with its alpha of 0.3, becomes rgba(59,130,246,76). An opaque colour takes the short #rrggbb
// form, which loses nothing because its alpha is 255.
QString css(const QColor& c)
{
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The drop-down chevron of the mode. The Windows Qt draws no SVG, so there
// it is the build's PNG rendering of the same drawing.
QString combo_arrow_url(ThemeMode mode)
{
    const QString name = mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light");
#if defined(_WIN32)
    return QStringLiteral(":/quorvex/png/style/combo-arrow-%1.png").arg(name);
#else
    return QStringLiteral(":/quorvex/style/combo-arrow-%1.svg").arg(name);
#endif
}

QPalette palette_for(const Theme& t)
{
    QPalette p;
    p.setColor(QPalette::Window, t.background);
    p.setColor(QPalette::WindowText, t.foreground);
    p.setColor(QPalette::Base, t.background);
    p.setColor(QPalette::AlternateBase, t.muted);
    p.setColor(QPalette::Text, t.foreground);
    p.setColor(QPalette::PlaceholderText, t.muted_foreground);
    p.setColor(QPalette::Button, t.secondary);
    p.setColor(QPalette::ButtonText, t.foreground);
    p.setColor(QPalette::BrightText, t.danger);
    // A translucent list_active would blend with whatever lies under the highlight, so the focus
    // ring colour stands in for it. Both token sets here have an opaque one and use it directly.
    p.setColor(QPalette::Highlight, t.list_active.alpha() == 255 ? t.list_active : t.ring);
    p.setColor(QPalette::HighlightedText, t.foreground);
    p.setColor(QPalette::ToolTipBase, t.popover);
    p.setColor(QPalette::ToolTipText, t.foreground);
    p.setColor(QPalette::Link, t.info);
    p.setColor(QPalette::Mid, t.border);
    p.setColor(QPalette::Dark, t.border);
    p.setColor(QPalette::Light, t.background);
    // A colour set without a group goes to every group, so these disabled overrides have to come
    // after the general ones.
    p.setColor(QPalette::Disabled, QPalette::Text, t.muted_foreground);
    p.setColor(QPalette::Disabled, QPalette::WindowText, t.muted_foreground);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, t.muted_foreground);
    return p;
}

// Fusion frames a check box in the window colour darkened, which vanishes on
// the dark theme's surfaces: the frame takes the inputs' border colour.
QPalette check_box_palette(const Theme& t)
{
    QPalette p = palette_for(t);
    // Lightening first offsets the darkening to come. The dark input colour's brightest channel,
    // 70, becomes 98; the light one's 214 would pass 255 and ends as white.
    p.setColor(QPalette::Window, t.input.lighter(140));
    return p;
}

}  // namespace

// Leaves font_size and radius at the defaults of the struct, which is why set_mode has to carry
// the font size over.
Theme light_theme()
{
    Theme t;
    t.mode = ThemeMode::Light;
    t.background = rgba(255, 255, 255);
    t.foreground = rgba(23, 23, 23);
    t.muted = rgba(245, 245, 245);
    t.muted_foreground = rgba(115, 115, 115);
    t.border = rgba(229, 229, 229);
    t.input = rgba(214, 214, 214);
    t.ring = rgba(59, 130, 246);
    t.primary = rgba(23, 23, 23);
    t.primary_foreground = rgba(250, 250, 250);
    t.secondary = rgba(244, 244, 245);
    t.secondary_hover = rgba(232, 232, 234);
    t.accent = rgba(240, 240, 240);
    t.popover = rgba(255, 255, 255);
    t.title_bar = rgba(250, 250, 250);
    t.overlay = rgba(0, 0, 0, 0.35f);
    t.danger = rgba(220, 38, 38);
    t.danger_foreground = rgba(255, 255, 255);
    t.warning = rgba(217, 119, 6);
    t.success = rgba(22, 163, 74);
    t.info = rgba(37, 99, 235);
    t.selection = rgba(59, 130, 246, 0.3f);
    t.list_hover = rgba(229, 229, 229, 0.5f);
    t.list_hover_fill = t.list_hover;
    t.list_hover_plain = t.list_hover;
    t.list_active = rgba(219, 234, 254);
    return t;
}

// Fills the same tokens as the light set; one left out here would be an invalid QColor, which css
// writes as opaque black.
Theme dark_theme()
{
    Theme t;
    t.mode = ThemeMode::Dark;
    t.background = rgba(24, 24, 27);
    t.foreground = rgba(244, 244, 245);
    t.muted = rgba(39, 39, 42);
    t.muted_foreground = rgba(161, 161, 170);
    t.border = rgba(52, 52, 58);
    t.input = rgba(63, 63, 70);
    t.ring = rgba(96, 165, 250);
    t.primary = rgba(244, 244, 245);
    t.primary_foreground = rgba(24, 24, 27);
    t.secondary = rgba(39, 39, 42);
    t.secondary_hover = rgba(52, 52, 58);
    t.accent = rgba(45, 45, 50);
    t.popover = rgba(30, 30, 34);
    t.title_bar = rgba(20, 20, 23);
    t.overlay = rgba(0, 0, 0, 0.55f);
    t.danger = rgba(239, 68, 68);
    t.danger_foreground = rgba(255, 255, 255);
    t.warning = rgba(245, 158, 11);
    t.success = rgba(34, 197, 94);
    t.info = rgba(96, 165, 250);
    t.selection = rgba(96, 165, 250, 0.35f);
    t.list_hover = rgba(63, 63, 70, 0.5f);
    t.list_hover_fill = t.list_hover;
    t.list_hover_plain = t.list_hover;
    t.list_active = rgba(30, 58, 138);
    return t;
}

// An alpha of 0.5 gives (0.5 + 0.2) * 1.2 = 0.84, and 0 gives 0.24, so even a fully transparent
// hover becomes visible. From about 0.633 up the result is capped at 1.
float adjusted_hover_alpha(float alpha)
{
    return std::min(1.0f, std::max(0.0f, std::min((alpha + 0.2f) * 1.2f, 1.0f)));
}

void adjust_theme(Theme& theme)
{
    QColor hover = theme.list_hover;
    hover.setAlphaF(adjusted_hover_alpha(hover.alphaF()));
    theme.list_hover = hover;
    theme.list_hover_fill = hover;
    theme.list_hover_plain = hover;
}

// Each rule group has its own numbering: %1 is the first argument of the arg call that follows it,
// a marker may occur several times, and reordering the arguments means renumbering that group. The
// order of the rules matters as well, because between rules of equal weight the later one wins.
QString style_sheet(const Theme& t)
{
    const QString r = QString::number(t.radius);
    QString s;
    s += QStringLiteral("QToolTip { color: %1; background: %2; border: 1px solid %3; padding: 4px 6px; }\n")
             .arg(css(t.foreground), css(t.popover), css(t.border));
    s += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
                        " background: %1; color: %2; border: 1px solid %3; border-radius: %4px; padding: 4px 8px;"
                        " selection-background-color: %5; }\n"
                        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus"
                        " { border-color: %6; }\n")
             .arg(css(t.background), css(t.foreground), css(t.input), r, css(t.selection), css(t.ring));
    // The drop-down part stays inside the rounded border: no box of its
    // own, only a chevron in the muted text colour.
    s += QStringLiteral("QComboBox { padding-right: 24px; }\n"
                        "QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: center right;"
                        " width: 24px; border: none; background: transparent; }\n"
                        "QComboBox::down-arrow { image: url(%5); width: 14px;"
                        " height: 14px; }\n"
                        "QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
                        " selection-background-color: %4; selection-color: %2; outline: none; }\n")
             .arg(css(t.popover), css(t.foreground), css(t.border), css(t.accent), combo_arrow_url(t.mode));
    s += QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                        " padding: 5px 14px; outline: none; }\n"
                        "QPushButton:hover { background: %5; }\n"
                        "QPushButton:focus { border-color: %6; }\n"
                        "QPushButton:disabled { color: %7; }\n"
                        // A button that opens a menu says so by its label; the
                        // style's indicator would sit on its bottom border.
                        "QPushButton::menu-indicator { image: none; width: 0; }\n")
             .arg(css(t.secondary), css(t.foreground), css(t.border), r, css(t.secondary_hover), css(t.ring),
                  css(t.muted_foreground));
    // The buttonStyle property is matched when a widget is polished, so changing it on a shown
    // button takes effect only after a repolish. The primary and danger rules weigh the same as
    // QPushButton:hover and come later, so those buttons keep their own background under the
    // pointer.
    s += QStringLiteral("QPushButton[buttonStyle=\"primary\"] { background: %1; color: %2; border-color: %1; }\n"
                        "QPushButton[buttonStyle=\"danger\"] { background: %3; color: %4; border-color: %3; }\n"
                        "QPushButton[buttonStyle=\"ghost\"], QToolButton { background: transparent;"
                        " border: 1px solid transparent; border-radius: %5px; padding: 4px; outline: none; }\n"
                        "QPushButton[buttonStyle=\"ghost\"]:hover, QToolButton:hover { background: %6; }\n")
             .arg(css(t.primary), css(t.primary_foreground), css(t.danger), css(t.danger_foreground), r,
                  css(t.accent));
    // Hover and selected weigh the same, so selected has to stay after hover: a selected row under
    // the pointer then keeps the list_active background.
    s += QStringLiteral("QTreeView, QListView, QTableView { background: %1; color: %2; border: none;"
                        " outline: none; alternate-background-color: %3; }\n"
                        "QTreeView::item, QListView::item { padding: 3px 2px; border-radius: 4px; }\n"
                        "QTreeView::item:hover, QListView::item:hover, QTableView::item:hover { background: %4; }\n"
                        "QTreeView::item:selected, QListView::item:selected, QTableView::item:selected"
                        " { background: %5; color: %2; }\n"
                        "QHeaderView::section { background: %3; color: %6; border: none;"
                        " border-bottom: 1px solid %7; padding: 4px 6px; }\n")
             .arg(css(t.background), css(t.foreground), css(t.muted), css(t.list_hover_fill), css(t.list_active),
                  css(t.muted_foreground), css(t.border));
    s += QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; }\n"
                        "QMenu::item { padding: 5px 20px 5px 10px; border-radius: 4px; }\n"
                        "QMenu::item:selected { background: %4; }\n"
                        "QMenu::item:disabled { color: %5; }\n"
                        "QMenu::separator { height: 1px; background: %3; margin: 4px 2px; }\n")
             .arg(css(t.popover), css(t.foreground), css(t.border), css(t.accent), css(t.muted_foreground));
    // Each tab reserves its 2px underline in transparent; selecting one only recolours it, so the
    // tabs do not shift.
    s += QStringLiteral("QTabBar::tab { background: transparent; color: %1; padding: 6px 12px;"
                        " border: none; border-bottom: 2px solid transparent; }\n"
                        "QTabBar::tab:selected { color: %2; border-bottom-color: %3; }\n"
                        "QTabBar::tab:hover { background: %4; }\n")
             .arg(css(t.muted_foreground), css(t.foreground), css(t.primary), css(t.accent));
    // The zero-sized line parts drop the arrow buttons. With a 2px margin on both sides the handle
    // is 6px thick inside the 10px bar, and the 24px minimum keeps it large enough to grab in long
    // documents.
    s += QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }\n"
                        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }\n"
                        "QScrollBar::handle { background: %1; border-radius: 4px; min-height: 24px;"
                        " min-width: 24px; margin: 2px; }\n"
                        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
                        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
             .arg(css(t.input));
    // The kit's own surfaces.
    s += QStringLiteral("QFrame[quorvexRole=\"notification\"] { background: %1; border: 1px solid %2; border-radius: %3px; }\n"
                        "QFrame[quorvexRole=\"notification\"] QLabel#notification-title { font-weight: 600; }\n")
             .arg(css(t.popover), css(t.border), r);
    s += QStringLiteral("QFrame[quorvexRole=\"dialog\"] { background: %1; border: 1px solid %2; border-radius: 10px; }\n"
                        "QFrame[quorvexRole=\"dialog\"] QLabel#dialog-title { font-weight: 600; }\n")
             .arg(css(t.popover), css(t.border));
    s += QStringLiteral("QLabel[textStyle=\"muted\"] { color: %1; }\n"
                        "QLabel[textStyle=\"danger\"] { color: %2; }\n"
                        "QLabel[textStyle=\"warning\"] { color: %3; }\n"
                        "QLabel[textStyle=\"success\"] { color: %4; }\n")
             .arg(css(t.muted_foreground), css(t.danger), css(t.warning), css(t.success));
    // A disabled field reads as one: the fields' rule above gives every state the text colour.
    s += QStringLiteral("QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QSpinBox:disabled,"
                        " QComboBox:disabled { color: %1; background: %2; }\n")
             .arg(css(t.muted_foreground), css(t.muted));
    return s;
}

// Only prepares the tokens; nothing reaches the application before the first refresh. As the mode
// is already Light, set_mode(Light) returns early and does not cause one.
ThemeManager::ThemeManager(QObject* parent) : QObject(parent), m_theme(light_theme())
{
    adjust_theme(m_theme);
}

void ThemeManager::set_mode(ThemeMode mode)
{
    if (mode == m_theme.mode)
        return;
    // The new token set arrives with the default 14px, so without this a zoom of 18 would be lost
    // on every mode change.
    const qreal font_size = m_theme.font_size;
    // The variant's colours come first, so the strengthening never accumulates.
    m_theme = mode == ThemeMode::Dark ? dark_theme() : light_theme();
    m_theme.font_size = font_size;
    adjust_theme(m_theme);
    refresh();
}

void ThemeManager::set_font_size(qreal px)
{
    // Comparing after the clamp means that zooming on past a limit costs no restyling: at 24, a
    // request for 30 becomes 24 and returns.
    const qreal clamped = std::clamp(px, 10.0, 24.0);
    if (clamped == m_theme.font_size)
        return;
    m_theme.font_size = clamped;
    refresh();
}

void ThemeManager::refresh()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app) {
        QApplication::setPalette(palette_for(m_theme));
        // Has to follow the general palette, since setting that one overrides palettes set for
        // single classes.
        QApplication::setPalette(check_box_palette(m_theme), "QCheckBox");
        QFont font = QApplication::font();
        // Pixel sizes are whole, so 14.5 sets a 14px font, while rem sizes still use 14.5.
        // Starting from the current font keeps its family.
        font.setPixelSize(int(m_theme.font_size));
        QApplication::setFont(font);
        app->setStyleSheet(style_sheet(m_theme));
    }
    Q_EMIT theme_changed(m_theme);
}

}  // namespace quorvex::ui
