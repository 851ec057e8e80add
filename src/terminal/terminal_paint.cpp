#include "terminal/terminal_paint.h"

#include "ui/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorvex::terminal {

namespace {

constexpr double kDimAlpha = 0.66;

QColor with_alpha_factor(QColor color, double factor)
{
    color.setAlphaF(float(color.alphaF() * factor));
    return color;
}

QColor from_rgb(Rgb c)
{
    return QColor(c.r, c.g, c.b);
}

struct TextStyle {
    QColor color;
    QColor decoration;
    std::uint16_t flags = 0;
    bool operator==(const TextStyle&) const = default;
};

constexpr std::uint16_t kStyleFlags = CellFlag::Bold | CellFlag::Italic | CellFlag::AllUnderlines | CellFlag::Strikeout;

void draw_decorations(QPainter& painter, const TextStyle& style, double x, double width, double baseline,
                      double line_top, double line_height, const QFontMetricsF& metrics)
{
    if (style.flags & CellFlag::AllUnderlines) {
        const double y = std::min(baseline + metrics.underlinePos(), line_top + line_height - 1.0);
        QPen pen(style.decoration, 1.0);
        painter.setPen(pen);
        if (style.flags & CellFlag::Undercurl) {
            QPainterPath path(QPointF(x, y));
            const double step = 2.0;
            bool up = true;
            for (double px = x; px < x + width; px += step, up = !up)
                path.lineTo(px + step, y + (up ? -1.0 : 1.0));
            painter.drawPath(path);
        } else {
            painter.drawLine(QPointF(x, y), QPointF(x + width, y));
        }
    }
    if (style.flags & CellFlag::Strikeout) {
        const double y = baseline - metrics.strikeOutPos();
        painter.setPen(QPen(style.decoration, 1.0));
        painter.drawLine(QPointF(x, y), QPointF(x + width, y));
    }
}

QFont styled_font(const QFont& base, std::uint16_t flags)
{
    QFont font = base;
    if (flags & CellFlag::Bold)
        font.setWeight(QFont::Bold);
    if (flags & CellFlag::Italic)
        font.setItalic(true);
    return font;
}

} // namespace

TerminalThemeColors terminal_theme_colors(const ui::Theme& theme)
{
    TerminalThemeColors colors;
    colors.foreground = theme.foreground;
    colors.background = theme.background;
    colors.cursor = theme.foreground;
    colors.selection = theme.selection;
    colors.match = theme.warning;
    colors.match_text = QColor(0x0a, 0x0a, 0x0a);
    return colors;
}

QColor palette_color(std::uint8_t i)
{
    static constexpr std::uint32_t kBase[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                                0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                                0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
    if (i < 16)
        return QColor::fromRgb(kBase[i]);
    if (i < 232) {
        const int k = i - 16;
        auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
        return QColor(level(k / 36), level((k % 36) / 6), level(k % 6));
    }
    const int grey = 8 + 10 * (i - 232);
    return QColor(grey, grey, grey);
}

QColor resolve_terminal_color(Color color, const TerminalThemeColors& theme, const ColorTable& overrides)
{
    switch (color.kind()) {
    case Color::Kind::Rgb:
        return from_rgb(color.rgb_value());
    case Color::Kind::Indexed: {
        const std::uint16_t i = color.index();
        if (overrides[i])
            return from_rgb(*overrides[i]);
        return palette_color(std::uint8_t(i));
    }
    case Color::Kind::Named: {
        const std::uint16_t n = color.index();
        if (n < kColorCount && overrides[n])
            return from_rgb(*overrides[n]);
        if (n < 256)
            return palette_color(std::uint8_t(n));
        if (n == NamedColor::Foreground || n == NamedColor::BrightForeground)
            return theme.foreground;
        if (n == NamedColor::Background)
            return theme.background;
        if (n == NamedColor::Cursor)
            return theme.cursor;
        if (n >= NamedColor::DimBlack && n < NamedColor::DimBlack + 8)
            return with_alpha_factor(palette_color(std::uint8_t(n - NamedColor::DimBlack)), kDimAlpha);
        return with_alpha_factor(theme.foreground, kDimAlpha);
    }
    }
    return theme.foreground;
}

GridMetrics measure_grid(const PaintInput& input)
{
    GridMetrics m;
    m.width = snap_to_device(input.size.width(), input.scale);
    m.height = snap_to_device(input.size.height(), input.scale);
    const QFontMetricsF metrics(input.font);
    m.cell_width = std::max(metrics.horizontalAdvance(QStringLiteral("M")), 1.0);
    m.line_height = std::max(snap_to_device(double(input.font_size) * input.line_height_factor, input.scale), 1.0);
    m.columns = fit_count(m.width, m.cell_width, 2);
    m.lines = fit_count(m.height, m.line_height, 1);
    return m;
}

TerminalSize grid_size(const GridMetrics& m)
{
    return {m.columns, m.lines, whole_cell_pixels(m.cell_width), whole_cell_pixels(m.line_height)};
}

PaintResult paint_terminal(QPainter& painter, const TerminalSnapshot& snap, const PaintInput& input,
                           const GridMetrics& m)
{
    PaintResult result;
    result.geometry = {0, 0, m.cell_width, m.line_height, m.columns, m.lines, snap.display_offset};
    const double cw = m.cell_width;
    const double lh = m.line_height;
    const QFontMetricsF metrics(input.font);
    const double ascent = metrics.ascent();
    const double text_top = (lh - (metrics.ascent() + metrics.descent())) / 2.0;
    const TerminalThemeColors& theme = input.theme;

    painter.save();
    painter.setClipRect(QRectF(0, 0, m.width, m.height));

    const std::size_t columns = std::max<std::size_t>(snap.columns, 1);
    std::vector<QColor> backgrounds(columns);
    std::vector<TextStyle> styles(columns);
    for (std::size_t r = 0; r < snap.lines; ++r) {
        const double y = double(r) * lh;
        if (y >= m.height)
            break;
        // Colours of every cell of the row.
        for (std::size_t c = 0; c < snap.columns; ++c) {
            const SnapshotCell& cell = snap.at(r, c);
            QColor fg = resolve_terminal_color(cell.foreground, theme, snap.colours);
            QColor bg = resolve_terminal_color(cell.background, theme, snap.colours);
            if (cell.flags & CellFlag::Inverse)
                std::swap(fg, bg);
            if (cell.flags & CellFlag::Dim)
                fg = with_alpha_factor(fg, kDimAlpha);
            if (cell.selected)
                bg = theme.selection;
            else if (cell.match == 1)
                bg = with_alpha_factor(theme.match, 0.35);
            else if (cell.match == 2)
                bg = theme.match;
            backgrounds[c] = bg;
            TextStyle style;
            style.decoration = fg;
            style.color = cell.selected ? theme.foreground : cell.match == 2 ? theme.match_text : fg;
            style.flags = cell.flags & kStyleFlags;
            styles[c] = style;
        }
        // Background runs of equal colour.
        for (std::size_t c = 0; c < snap.columns;) {
            std::size_t end = c + 1;
            while (end < snap.columns && backgrounds[end] == backgrounds[c])
                ++end;
            painter.fillRect(QRectF(double(c) * cw, y, double(end - c) * cw, lh), backgrounds[c]);
            ++result.background_rects;
            c = end;
        }
        // Text: runs of one style; ASCII runs in one call, other cells at their own column.
        const double baseline = y + text_top + ascent;
        std::size_t c = 0;
        while (c < snap.columns) {
            const TextStyle style = styles[c];
            std::size_t end = c;
            QString run;
            bool simple = true;
            while (end < snap.columns && styles[end] == style) {
                const SnapshotCell& cell = snap.at(r, end);
                const bool blank =
                    (cell.flags & (CellFlag::WideCharSpacer | CellFlag::LeadingWideCharSpacer | CellFlag::Hidden)) !=
                        0 ||
                    cell.text.empty();
                const bool ascii = blank || (cell.text.size() == 1 && static_cast<unsigned char>(cell.text[0]) < 0x80);
                if (!ascii) {
                    if (end == c)
                        simple = false, ++end;
                    break;
                }
                run += blank ? QChar(u' ') : QChar(cell.text[0]);
                ++end;
            }
            painter.setFont(styled_font(input.font, style.flags));
            painter.setPen(style.color);
            const double x = double(c) * cw;
            if (simple) {
                if (!run.trimmed().isEmpty())
                    painter.drawText(QPointF(x, baseline), run);
            } else {
                const SnapshotCell& cell = snap.at(r, c);
                painter.drawText(QPointF(x, baseline), QString::fromStdString(cell.text));
            }
            if (style.flags & (CellFlag::AllUnderlines | CellFlag::Strikeout))
                draw_decorations(painter, style, x, double(end - c) * cw, baseline, y, lh, metrics);
            c = end;
        }
    }

    // Cursor and composition.
    const std::size_t cursor_column = std::min(snap.cursor_column, std::max<std::size_t>(m.columns, 1) - 1);
    const std::size_t cursor_line =
        snap.cursor_visible ? std::min<std::size_t>(std::size_t(std::max(0L, snap.cursor_row)), m.lines - 1) : 0;
    const QPointF cursor_origin(double(cursor_column) * cw, double(cursor_line) * lh);
    result.input_anchor = QRectF(cursor_origin, QSizeF(cw, lh)).toAlignedRect();

    if (snap.cursor_visible && !input.composition.isEmpty()) {
        std::size_t col = cursor_column;
        std::size_t line = cursor_line;
        painter.setFont(input.font);
        const std::u32string chars = input.composition.toStdU32String();
        for (char32_t ch : chars) {
            const std::size_t w = std::clamp<std::size_t>(std::size_t(std::max(char_width(ch), 1)), 1, m.columns);
            if (col + w > m.columns) {
                col = 0;
                ++line;
            }
            if (line >= m.lines)
                break;
            const QPointF origin(double(col) * cw, double(line) * lh);
            painter.setPen(theme.foreground);
            painter.drawText(QPointF(origin.x(), origin.y() + text_top + ascent),
                             QString::fromStdU32String(std::u32string(1, ch)));
            painter.setPen(QPen(theme.cursor, 1.0));
            const double uy = origin.y() + lh - 1.0;
            painter.drawLine(QPointF(origin.x(), uy), QPointF(origin.x() + double(w) * cw, uy));
            col += w;
            result.input_anchor =
                QRectF(QPointF(double(std::min(col, m.columns - 1)) * cw, origin.y()), QSizeF(cw, lh)).toAlignedRect();
            if (col >= m.columns) {
                col = 0;
                ++line;
            }
        }
    }

    if (snap.cursor_visible && input.composition.isEmpty() && input.cursor_blink_visible && input.focused) {
        const QColor fill = with_alpha_factor(theme.cursor, 0.75);
        switch (CursorShape(snap.cursor_shape)) {
        case CursorShape::Block:
            painter.fillRect(QRectF(cursor_origin, QSizeF(cw, lh)), fill);
            break;
        case CursorShape::Underline:
            painter.fillRect(QRectF(cursor_origin.x(), cursor_origin.y() + lh - 2.0, cw, 2.0), fill);
            break;
        case CursorShape::Beam:
            painter.fillRect(QRectF(cursor_origin, QSizeF(2.0, lh)), fill);
            break;
        case CursorShape::HollowBlock:
            painter.setPen(QPen(theme.cursor, 1.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(cursor_origin + QPointF(0.5, 0.5), QSizeF(cw - 1.0, lh - 1.0)));
            break;
        case CursorShape::Hidden:
            break;
        }
    }
    painter.restore();
    return result;
}

} // namespace quorvex::terminal
