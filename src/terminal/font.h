#pragma once

// The application-wide terminal font (family, pixel size, line height),
// set by the workspace's appearance step and read by every terminal view
// and by the font preview. Main thread only.

#include "settings/app_settings.h"

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace quorvex::terminal {

settings::TerminalFontSettings terminal_font_settings();
void set_terminal_font_settings(const settings::TerminalFontSettings& font);

// The font for cells: the chosen family, else the system's fixed font, at
// the size in pixels.
QFont terminal_qfont(const settings::TerminalFontSettings& font);

// Sample lines in the terminal font laid out as the grid would: every
// character in a cell of the grid's width, wide ones over two cells, lines
// at the grid's line height. Reads the font settings on every paint.
class TerminalFontPreview : public QWidget
{
public:
    TerminalFontPreview(const QString& id, QStringList lines, QWidget* parent = nullptr);

    // "<family> <size> px，行高 <factor>"; not painted.
    QString caption() const;
    double line_height() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_lines;
};

} // namespace quorvex::terminal
