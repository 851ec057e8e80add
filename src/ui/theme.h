#pragma once

// The kit's theme: a light and a dark set of colour tokens, a base font size
// (interface zoom), and how they reach the widgets: a palette and one style
// sheet generated from the tokens, set on the application. Views read tokens
// (danger, warning, success, muted foreground, list hover...) for their own
// painting and listen to theme_changed. Main thread only.

#include <QColor>
#include <QObject>
#include <QString>

namespace quorvex::ui {

enum class ThemeMode { Light, Dark };

struct Theme {
    ThemeMode mode = ThemeMode::Light;
    QColor background;
    QColor foreground;
    QColor muted;             // quiet surfaces (sidebar, headers)
    QColor muted_foreground;  // secondary text
    QColor border;
    QColor input;             // input borders
    QColor ring;              // focus ring
    QColor primary;
    QColor primary_foreground;
    QColor secondary;         // plain buttons
    QColor secondary_hover;
    QColor accent;            // hover of menu rows and ghost buttons
    QColor popover;
    QColor title_bar;
    QColor overlay;           // the dim behind a modal dialog
    QColor danger;
    QColor danger_foreground;
    QColor warning;
    QColor success;
    QColor info;
    QColor selection;         // selected text
    // The list hover colour and the two copies the kit derives from it for
    // its own rows: a solid fill and the plain colour.
    QColor list_hover;
    QColor list_hover_fill;
    QColor list_hover_plain;
    QColor list_active;
    qreal font_size = 14.0;   // px, the base of rem sizes
    qreal radius = 6.0;

    qreal rem(qreal factor) const { return font_size * factor; }
};

Theme light_theme();
Theme dark_theme();

// Strengthens the list hover colour: with a its alpha, the new alpha is
// min(1, max(0, min((a + 0.2) * 1.2, 1))) in 32-bit floating point; hue,
// saturation and lightness stay. Both derived copies take the result.
void adjust_theme(Theme& theme);
float adjusted_hover_alpha(float alpha);

// The application style sheet for a theme.
QString style_sheet(const Theme& theme);

class ThemeManager : public QObject
{
    Q_OBJECT

public:
    static constexpr qreal kDefaultFontSize = 14.0;

    explicit ThemeManager(QObject* parent = nullptr);

    const Theme& theme() const { return m_theme; }
    ThemeMode mode() const { return m_theme.mode; }

    // Switches to the mode's token set (adjusted), then refreshes. Nothing
    // happens when the mode is already current.
    void set_mode(ThemeMode mode);
    // Interface zoom: the base font size in px (clamped to 10..24).
    void set_font_size(qreal px);
    qreal font_size() const { return m_theme.font_size; }
    // Re-applies palette, font and style sheet from the current tokens.
    void refresh();

Q_SIGNALS:
    void theme_changed(const quorvex::ui::Theme& theme);

private:
    Theme m_theme;
};

}  // namespace quorvex::ui
