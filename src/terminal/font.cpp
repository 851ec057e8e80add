/*
 * Keeps one process-wide terminal font setting and turns it into the QFont that cells are drawn
 * with. The family is the chosen one if installed, else a default that is looked up once, and CJK
 * families follow as fallbacks. The preview widget stores no font of its own: its caption, height
 * and painting each read the setting afresh, so a changed setting shows at the next repaint or
 * layout query.
 */
#include "terminal/font.h"

#include "core/utf8.h"
#include "terminal/terminal.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_paint.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quorvex::terminal {

namespace {
// Built on the first call, so it is ready even for callers that run during static initialisation.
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

namespace {

// The family list is read once per process, so a font installed later is not found until a
// restart.
bool is_installed(const QString& family)
{
    static const QStringList installed = QFontDatabase::families();
    return installed.contains(family, Qt::CaseInsensitive);
}

} // namespace

QString theme_monospace_family()
{
    static const QString family = [] {
        for (const char* name :
             {"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", "Cascadia Mono", "Consolas"}) {
            const QString candidate = QString::fromLatin1(name);
            if (is_installed(candidate))
                return candidate;
        }
        // QFontInfo gives the family actually matched, where the system font may carry only an
        // alias.
        return QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    }();
    return family;
}

QString terminal_font_family(const settings::TerminalFontSettings& font)
{
    // A family this system lacks would leave Latin text to the CJK fallback.
    if (font.family && !font.family->empty() && is_installed(QString::fromStdString(*font.family)))
        return QString::fromStdString(*font.family);
    return theme_monospace_family();
}

QFont terminal_qfont(const settings::TerminalFontSettings& font)
{
    static const QStringList cjk_fallbacks = [] {
        QStringList found;
        for (const char* name : {"Noto Sans Mono CJK SC", "Noto Sans CJK SC", "WenQuanYi Zen Hei Mono"}) {
            if (is_installed(QString::fromLatin1(name)))
                found << QString::fromLatin1(name);
        }
        return found;
    }();
    QFont result;
    // Qt tries families in order for each character, so the CJK ones serve only what the first
    // family lacks.
    result.setFamilies(QStringList{terminal_font_family(font)} + cjk_fallbacks);
    result.setStyleHint(QFont::Monospace, QFont::PreferAntialias);
    result.setFixedPitch(true);
    // Rounded to whole pixels, 13.5 becoming 14; the minimum of 1 is there because Qt rejects a
    // pixel size of zero or less.
    result.setPixelSize(std::max(1, int(std::lround(font.size))));
    result.setKerning(false);
    return result;
}

TerminalFontPreview::TerminalFontPreview(const QString& id, QStringList lines, QWidget* parent)
    : QWidget(parent), m_lines(std::move(lines)), m_glyphs(std::make_unique<TerminalGlyphs>())
{
    setObjectName(id);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Defined here because the unique_ptr needs the complete TerminalGlyphs type to delete it.
TerminalFontPreview::~TerminalFontPreview() = default;

void TerminalFontPreview::set_lines(QStringList lines)
{
    m_lines = std::move(lines);
    // The height hint depends on the number of lines, so the layout must ask again.
    updateGeometry();
    update();
}

QString TerminalFontPreview::caption() const
{
    const auto font = terminal_font_settings();
    return Quorvex::tr("%1 %2 px，行高 %3")
        .arg(terminal_font_family(font), QString::number(font.size), QString::number(font.line_height));
}

double TerminalFontPreview::line_height() const
{
    const auto font = terminal_font_settings();
    // Uses the unrounded size: 14 px at a factor of 1.2 is 16.8 before snapping.
    return std::max(snap_to_device(double(font.size) * font.line_height, devicePixelRatioF()), 1.0);
}

QSize TerminalFontPreview::sizeHint() const
{
    return {QWidget::sizeHint().width(), int(std::ceil(line_height() * double(m_lines.size())))};
}

void TerminalFontPreview::paintEvent(QPaintEvent*)
{
    const QFont font = terminal_qfont(terminal_font_settings());
    const double cell = cell_width_of(font);
    const double scale = devicePixelRatioF();
    const double lh = line_height();
    const double baseline = baseline_in_line(font, lh, scale);
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setPen(ui::Kit::theme().foreground);
    m_glyphs->use_font(font);
    // Each character in its own cell, a wide one and the blank after it in two.
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        std::size_t column = 0;
        for (char32_t ch : m_lines[i].toStdU32String()) {
            std::string text;
            append_utf8(text, ch);
            // Computed from the column each time so that rounding errors do not add up: column 3
            // of 8.4 px cells at scale 1.5 is 37.8, drawn at device pixel 38.
            m_glyphs->add(text, false, false, std::round(double(column) * cell * scale) / scale,
                          double(i) * lh + baseline);
            column += (ch >= 0xA0 && char_width(ch) == 2) ? 2 : 1;
        }
        m_glyphs->draw(painter);
    }
}

} // namespace quorvex::terminal
