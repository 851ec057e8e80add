#pragma once

// The application-wide terminal font (family, pixel size, line height),
// set by the workspace's appearance step and read by every terminal view
// and by the font preview. Main thread only.

#include "settings/app_settings.h"

#include <QFont>

namespace quorvex::terminal {

settings::TerminalFontSettings terminal_font_settings();
void set_terminal_font_settings(const settings::TerminalFontSettings& font);

// The font for cells: the chosen family, else the system's fixed font, at
// the size in pixels.
QFont terminal_qfont(const settings::TerminalFontSettings& font);

} // namespace quorvex::terminal
