#pragma once

// The application-wide terminal font (family, pixel size, line height),
// set by the workspace's appearance step and read by every terminal view
// and by the font preview. Main thread only.

#include "settings/app_settings.h"

#include <QFont>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace quorvex::terminal {

class TerminalGlyphs;

settings::TerminalFontSettings terminal_font_settings();
void set_terminal_font_settings(const settings::TerminalFontSettings& font);

// The theme's monospace family: the first installed of the families the
// terminal is drawn with by default, else the system's fixed-pitch family.
QString theme_monospace_family();
// The family a terminal draws with: the chosen one when it is installed,
// else the theme's.
QString terminal_font_family(const settings::TerminalFontSettings& font);

// The font for cells: terminal_font_family at the size in pixels, with
// monospace CJK families after it so that Chinese text takes its
// Simplified forms before any other fallback is tried.
QFont terminal_qfont(const settings::TerminalFontSettings& font);

// Sample lines in the terminal font laid out as the grid would: every
// character in a cell of the grid's width, wide ones over two cells, lines
// at the grid's line height. Reads the font settings on every paint.
class TerminalFontPreview : public QWidget
{
public:
    TerminalFontPreview(const QString& id, QStringList lines, QWidget* parent = nullptr);
    ~TerminalFontPreview() override;

    // "<family> <size> px，行高 <factor>"; not painted.
    QString caption() const;
    double line_height() const;
    QSize sizeHint() const override;
    // New sample lines (their translated ones, after a language switch).
    void set_lines(QStringList lines);
    const QStringList& lines() const { return m_lines; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_lines;
    std::unique_ptr<TerminalGlyphs> m_glyphs;
};

} // namespace quorvex::terminal
