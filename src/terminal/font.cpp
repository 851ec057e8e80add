#include "terminal/font.h"

#include "terminal/terminal.h"
#include "terminal/terminal_input.h"
#include "ui/kit.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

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

TerminalFontPreview::TerminalFontPreview(const QString& id, QStringList lines, QWidget* parent)
    : QWidget(parent), m_lines(std::move(lines))
{
    setObjectName(id);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString TerminalFontPreview::caption() const
{
    const auto font = terminal_font_settings();
    const QString family = QFontInfo(terminal_qfont(font)).family();
    return family + QStringLiteral(" ") + QString::number(font.size) + QStringLiteral(" px，行高 ") +
           QString::number(font.line_height);
}

double TerminalFontPreview::line_height() const
{
    const auto font = terminal_font_settings();
    return std::max(snap_to_device(double(font.size) * font.line_height, devicePixelRatioF()), 1.0);
}

QSize TerminalFontPreview::sizeHint() const
{
    return {QWidget::sizeHint().width(), int(std::ceil(line_height() * double(m_lines.size())))};
}

void TerminalFontPreview::paintEvent(QPaintEvent*)
{
    const QFont font = terminal_qfont(terminal_font_settings());
    const QFontMetricsF metrics(font);
    const double cell = std::max(metrics.horizontalAdvance(QStringLiteral("M")), 1.0);
    const double lh = line_height();
    const double top = (lh - (metrics.ascent() + metrics.descent())) / 2.0 + metrics.ascent();
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setFont(font);
    painter.setPen(ui::Kit::theme().foreground);
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        double x = 0;
        for (char32_t ch : m_lines[i].toStdU32String()) {
            const int width = ch < 0xA0 ? 1 : std::max(char_width(ch), 1);
            painter.drawText(QPointF(x, double(i) * lh + top), QString::fromStdU32String(std::u32string(1, ch)));
            x += cell * width;
        }
    }
}

} // namespace quorvex::terminal
