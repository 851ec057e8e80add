#include "terminal/font.h"

#include <QFontDatabase>

namespace quorvex::terminal {

namespace {
settings::TerminalFontSettings& current_font()
{
    static settings::TerminalFontSettings font;
    return font;
}
} // namespace

settings::TerminalFontSettings terminal_font_settings()
{
    return current_font();
}

void set_terminal_font_settings(const settings::TerminalFontSettings& font)
{
    current_font() = font;
}

QFont terminal_qfont(const settings::TerminalFontSettings& font)
{
    QFont result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (font.family && !font.family->empty())
        result.setFamily(QString::fromStdString(*font.family));
    result.setStyleHint(QFont::Monospace);
    result.setPixelSize(std::max(1, int(std::lround(font.size))));
    result.setKerning(false);
    result.setStyleStrategy(QFont::PreferAntialias);
    return result;
}

} // namespace quorvex::terminal
