/*
 * Paints a terminal snapshot with QPainter and works out the grid it is painted on. `measure_grid`
 * derives rows and columns from the size and font, and `damaged_rows` compares two frame digests
 * to find the rows that need painting again. `paint_terminal` then draws the requested rows as
 * backgrounds, text and decorations, followed by the input method's text, the cursor and the
 * scroll bar. Text goes through TerminalGlyphs, which shapes a cell's text once, caches the
 * glyphs, queues them with `add` and paints them with `draw`. A queue takes the pen that is set
 * when it is drawn, so it must be flushed before the colour changes.
 */
#include "terminal/terminal_paint.h"

#include "core/utf8.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace quorvex::terminal {

namespace {

constexpr double kDimAlpha = 0.66;

// Multiplies the alpha already there, so dimming stacks: a dim named colour in a cell with the Dim
// flag ends at 0.66 * 0.66, about 0.44.
QColor with_alpha_factor(QColor color, double factor)
{
    color.setAlphaF(float(color.alphaF() * factor));
    return color;
}

QColor from_rgb(Rgb c)
{
    return QColor(c.r, c.g, c.b);
}

// Neighbouring cells whose styles compare equal are drawn as one stretch, so any field added here
// can split runs.
struct TextStyle {
    QColor color;
    // The cell's own foreground, kept apart because selected and matched text changes colour while
    // its underline does not.
    QColor decoration;
    std::uint16_t flags = 0;
    bool operator==(const TextStyle&) const = default;
};

// The flags that change glyph shapes or lines. Others, such as Dim and Inverse, already show in
// the colours and must not split a run by themselves.
constexpr std::uint16_t kStyleFlags = CellFlag::Bold | CellFlag::Italic | CellFlag::AllUnderlines | CellFlag::Strikeout;

// Underline and strike-through of one stretch, `width` wide from `x`.
void draw_decorations(QPainter& painter, const TextStyle& style, double x, double width, double baseline,
                      double line_top, double line_height, const QFontMetricsF& metrics)
{
    painter.setPen(QPen(style.decoration, 1.0));
    if (style.flags & CellFlag::AllUnderlines) {
        // At least one unit below the baseline, but held to the line's last unit. Lower down it
        // would fall into the next row, whose background is painted later.
        const double y =
            std::min(std::round(baseline + std::max(metrics.underlinePos(), 1.0)), line_top + line_height - 1.0);
        if (style.flags & CellFlag::Undercurl) {
            QPainterPath path(QPointF(x, y));
            // The wave is a zigzag that moves 2 units at a time between 1 above and 1 below y. The
            // last point is cut at the stretch's end so that it does not run into the next one.
            const double step = 2.0;
            bool up = true;
            for (double px = x; px < x + width; px += step, up = !up)
                path.lineTo(std::min(px + step, x + width), y + (up ? -1.0 : 1.0));
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.drawPath(path);
            // Switched back off because `paint_terminal` draws its rectangles and straight lines
            // without antialiasing.
            painter.setRenderHint(QPainter::Antialiasing, false);
        } else {
            // The half unit puts the centre of the 1-unit pen in the middle of its row.
            painter.drawLine(QPointF(x, y + 0.5), QPointF(x + width, y + 0.5));
        }
    }
    if (style.flags & CellFlag::Strikeout) {
        const double y = std::round(baseline - metrics.strikeOutPos());
        painter.drawLine(QPointF(x, y + 0.5), QPointF(x + width, y + 0.5));
    }
}

// Blank means that there is no glyph to draw; the caller still paints the cell's background and
// any underline.
bool is_blank_cell(const SnapshotCell& cell)
{
    return (cell.flags & (CellFlag::WideCharSpacer | CellFlag::LeadingWideCharSpacer | CellFlag::Hidden)) != 0 ||
           cell.text.empty() || cell.text == " ";
}

// The bits must agree with the ones `use_font` tests when it builds the four fonts: 1 is bold, 2
// italic, 3 both.
int style_index(bool bold, bool italic)
{
    return (bold ? 1 : 0) | (italic ? 2 : 0);
}

// Fonts and cell texts beyond these are forgotten and resolved again.
constexpr std::size_t kMaxFonts = 64;
constexpr std::size_t kMaxCellTexts = 16384;

// Perceived lightness of a colour, 0..1 (the sRGB luma weights).
double luma(const QColor& c)
{
    return 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF();
}

} // namespace

// Tries the cursor colour, then the cell's text colour, then black or white. A cursor of lightness
// 0.9 on a white cell differs by just 0.1, so black text there would lend the cursor its colour.
QColor contrasting_cursor_color(const QColor& cursor, const QColor& cell_background, const QColor& cell_foreground)
{
    // Below this difference in lightness a block or bar is hard to find.
    constexpr double kMinContrast = 0.3;
    if (std::abs(luma(cursor) - luma(cell_background)) >= kMinContrast)
        return cursor;
    // Going through `rgb()` drops the alpha, so a dimmed text colour still gives an opaque cursor.
    if (std::abs(luma(cell_foreground) - luma(cell_background)) >= kMinContrast)
        return QColor(cell_foreground.rgb());
    // The lightness is split at 0.5, so the colour chosen here differs from the background by at
    // least 0.5.
    return luma(cell_background) < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

// Covers the application's colours and Inverse only. Dim, selection and matches are added in
// `paint_terminal`, and the cursor code relies on getting the colours without them.
CellColors cell_colors(const SnapshotCell& cell, const TerminalThemeColors& theme, const ColorTable& overrides)
{
    CellColors colors{resolve_terminal_color(cell.foreground, theme, overrides),
                      resolve_terminal_color(cell.background, theme, overrides)};
    if (cell.flags & CellFlag::Inverse)
        std::swap(colors.foreground, colors.background);
    return colors;
}

TerminalThemeColors terminal_theme_colors(const ui::Theme& theme)
{
    TerminalThemeColors colors;
    colors.foreground = theme.foreground;
    colors.background = theme.background;
    colors.cursor = theme.foreground;
    colors.selection = theme.selection;
    colors.match = theme.warning;
    // Fixed for both appearances, because this text stands on the solid match colour and not on
    // the theme's background.
    colors.match_text = QColor(0x0a, 0x0a, 0x0a);
    colors.ansi = theme.mode == ui::ThemeMode::Dark ? kDarkAnsiColors : kLightAnsiColors;
    return colors;
}

QColor palette_color(std::uint8_t i, const TerminalThemeColors& theme)
{
    return from_rgb(default_palette_color(i, theme.ansi));
}

// A colour the application has set wins over the palette and the theme. Named colours past the
// palette come from the theme, and the dim ones are the normal colour with reduced alpha.
QColor resolve_terminal_color(Color color, const TerminalThemeColors& theme, const ColorTable& overrides)
{
    switch (color.kind()) {
    case Color::Kind::Rgb:
        return from_rgb(color.rgb_value());
    case Color::Kind::Indexed: {
        const std::uint16_t i = color.index();
        if (overrides[i])
            return from_rgb(*overrides[i]);
        return palette_color(std::uint8_t(i), theme);
    }
    case Color::Kind::Named: {
        const std::uint16_t n = color.index();
        // Named indexes can lie beyond the override table, so the bound is tested before the
        // lookup.
        if (n < kColorCount && overrides[n])
            return from_rgb(*overrides[n]);
        if (n < 256)
            return palette_color(std::uint8_t(n), theme);
        if (n == NamedColor::Foreground || n == NamedColor::BrightForeground)
            return theme.foreground;
        if (n == NamedColor::Background)
            return theme.background;
        if (n == NamedColor::Cursor)
            return theme.cursor;
        if (n >= NamedColor::DimBlack && n < NamedColor::DimBlack + 8)
            return with_alpha_factor(palette_color(std::uint8_t(n - NamedColor::DimBlack), theme), kDimAlpha);
        // Named colours that matched nothing above end as a dimmed foreground.
        return with_alpha_factor(theme.foreground, kDimAlpha);
    }
    }
    return theme.foreground;
}

// ---- glyphs

void TerminalGlyphs::use_font(const QFont& font)
{
    // Runs on every paint; without this early return the caches would be emptied for each frame.
    if (m_font && *m_font == font)
        return;
    m_font = font;
    for (int style = 0; style < 4; ++style) {
        QFont styled = font;
        if (style & 1)
            styled.setWeight(QFont::Bold);
        if (style & 2)
            styled.setItalic(true);
        m_styled[std::size_t(style)] = styled;
    }
    // The cached glyphs were shaped with the previous font and no longer fit.
    clear();
}

// The tables refer to each other by position: spans point into `m_glyphs`, and glyphs into
// `m_fonts` and `m_batches`. They have to be emptied together, and anything still queued is lost.
void TerminalGlyphs::clear()
{
    m_fonts.clear();
    m_glyphs.clear();
    for (auto& table : m_ascii)
        table.fill(std::nullopt);
    m_other.clear();
    m_batches.clear();
    m_queued = false;
}

std::uint16_t TerminalGlyphs::font_index(const QRawFont& font)
{
    for (std::size_t i = 0; i < m_fonts.size(); ++i) {
        if (m_fonts[i] == font)
            return std::uint16_t(i);
    }
    m_fonts.push_back(font);
    // `m_batches` runs parallel to `m_fonts`; one index serves both, so they must grow together.
    m_batches.emplace_back();
    return std::uint16_t(m_fonts.size() - 1);
}

// Appends the glyphs to `m_glyphs` and returns where they lie. Text without a drawable glyph gives
// a span of count 0, which the caller caches too, so it is not shaped again.
TerminalGlyphs::Span TerminalGlyphs::shape(std::string_view text, int style)
{
    // Qt shapes the text as it would any label, fallback fonts included; only
    // the glyphs and their offsets inside the cell are kept.
    QTextLayout layout(QString::fromUtf8(text.data(), qsizetype(text.size())), m_styled[std::size_t(style)]);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    Span span{std::uint32_t(m_glyphs.size()), 0};
    if (!line.isValid())
        return span;
    const double ascent = line.ascent();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        if (!raw.isValid())
            continue;
        const std::uint16_t font = font_index(raw);
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            if (indexes[i] == 0)
                continue; // no font has it: draw nothing rather than a box
            // Positions count from the top of the line. Less the ascent they count from the
            // baseline: with an ascent of 12, a glyph at y 12 is stored as 0.
            m_glyphs.push_back(Glyph{font, indexes[i], float(positions[i].x()), float(positions[i].y() - ascent)});
            ++span.count;
        }
    }
    return span;
}

// Single ASCII characters use a direct table per style and skip building a key. Other text is
// found in a map and shaped on the first miss.
TerminalGlyphs::Span TerminalGlyphs::resolve(std::string_view text, int style)
{
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
        std::optional<Span>& slot = m_ascii[std::size_t(style)][static_cast<unsigned char>(text[0])];
        if (!slot)
            slot = shape(text, style);
        return *slot;
    }
    std::string key;
    key.reserve(text.size() + 1);
    // The style digit leads the key, so bold and regular forms of the same text get separate
    // entries.
    key.push_back(char('0' + style));
    key.append(text);
    if (auto it = m_other.find(key); it != m_other.end())
        return it->second;
    // The limits are soft. While glyphs are queued the caches keep growing, and a later miss that
    // finds the queue empty clears them.
    if (m_other.size() >= kMaxCellTexts || m_fonts.size() >= kMaxFonts) {
        // Nothing is queued across this point: `add` is called between draws only for glyphs resolved here.
        if (!m_queued)
            clear();
    }
    // Must come after the possible clear, since the span holds a position in the current
    // `m_glyphs`.
    const Span span = shape(text, style);
    m_other.emplace(std::move(key), span);
    return span;
}

void TerminalGlyphs::add(std::string_view text, bool bold, bool italic, double x, double baseline)
{
    if (!m_font || text.empty())
        return;
    const Span span = resolve(text, style_index(bold, italic));
    for (std::uint32_t i = span.begin; i < span.begin + span.count; ++i) {
        const Glyph& g = m_glyphs[i];
        // Glyphs are sorted by font here because a glyph run can hold one font only; text using a
        // fallback font fills a second batch.
        Batch& batch = m_batches[g.font];
        batch.glyphs.push_back(g.index);
        batch.positions.emplace_back(x + double(g.dx), baseline + double(g.dy));
        // Set per glyph, so text that resolves to no glyphs leaves nothing to draw.
        m_queued = true;
    }
}

// Paints with the painter's current pen, in font order rather than the order of the `add` calls,
// and leaves the batches empty for the next stretch.
void TerminalGlyphs::draw(QPainter& painter)
{
    if (!m_queued)
        return;
    for (std::size_t f = 0; f < m_batches.size(); ++f) {
        Batch& batch = m_batches[f];
        if (batch.glyphs.empty())
            continue;
        QGlyphRun run;
        run.setRawFont(m_fonts[f]);
        // The run refers to the batch's arrays without copying them, so they may be cleared only
        // after `drawGlyphRun`.
        run.setRawData(batch.glyphs.data(), batch.positions.data(), int(batch.glyphs.size()));
        painter.drawGlyphRun(QPointF(0, 0), run);
        batch.glyphs.clear();
        batch.positions.clear();
    }
    m_queued = false;
}

// ---- metrics

double cell_width_of(const QFont& font)
{
    const double width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("M"));
    // The lower limit keeps divisions by the cell width meaningful for a font that reports no
    // width.
    return width > 1.0 ? width : 1.0;
}

double baseline_in_line(const QFont& font, double line_height, double scale)
{
    const QFontMetricsF metrics(font);
    // Centres the font's ascent and descent in the line. A line height of 20 with ascent 12 and
    // descent 4 leaves 2 above, which puts the baseline at 14 before rounding to the device grid.
    const double top = (line_height - (metrics.ascent() + metrics.descent())) / 2.0;
    return std::round((top + metrics.ascent()) * scale) / scale;
}

GridMetrics measure_grid(const PaintInput& input)
{
    GridMetrics m;
    m.width = snap_to_device(input.size.width(), input.scale);
    m.height = snap_to_device(input.size.height(), input.scale);
    // Left unrounded on purpose of the column maths: `paint_terminal` rounds each column edge
    // instead, so the error does not add up. A width of 8.4 at scale 1 puts edges at 0, 8, 17 and
    // 25.
    m.cell_width = cell_width_of(input.font);
    // Rounded here because rows are placed at multiples of it. A size of 13 with factor 1.5 gives
    // 19.5, which snaps to 19 at scale 1.
    m.line_height = std::max(snap_to_device(double(input.font_size) * input.line_height_factor, input.scale), 1.0);
    // The minimums of 2 and 1 keep `columns - 1` and `lines - 1` from wrapping below zero later
    // on.
    m.columns = fit_count(m.width, m.cell_width, 2);
    m.lines = fit_count(m.height, m.line_height, 1);
    return m;
}

TerminalSize grid_size(const GridMetrics& m)
{
    return {m.columns, m.lines, whole_cell_pixels(m.cell_width), whole_cell_pixels(m.line_height)};
}

namespace {

// Stands for the row's content when frames are compared. Anything new that a cell paints from must
// be mixed in here, or a change to it will not cause a repaint.
std::uint64_t hash_row(const TerminalSnapshot& snapshot, std::size_t row)
{
    // FNV-1a over everything a cell paints from.
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    for (std::size_t c = 0; c < snapshot.columns; ++c) {
        const SnapshotCell& cell = snapshot.at(row, c);
        for (unsigned char byte : cell.text) {
            h ^= byte;
            h *= 1099511628211ull;
        }
        mix(std::uint64_t(cell.foreground.bits()) | (std::uint64_t(cell.background.bits()) << 32));
        // Each value has its own bits: flags from 0, selected from 16, match from 24, text length
        // from 32. The length also marks where one cell's text ends.
        mix(std::uint64_t(cell.flags) | (std::uint64_t(cell.selected) << 16) | (std::uint64_t(cell.match) << 24) |
            (std::uint64_t(cell.text.size()) << 32));
    }
    return h;
}

} // namespace

// The offset, reverse screen and colours affect the whole view, and the cursor has its own rows,
// so they are kept beside the row hashes.
FrameDigest digest_frame(const TerminalSnapshot& snapshot)
{
    FrameDigest d;
    d.columns = snapshot.columns;
    d.lines = snapshot.lines;
    d.display_offset = snapshot.display_offset;
    d.reverse_screen = snapshot.reverse_screen;
    d.cursor_visible = snapshot.cursor_visible;
    d.cursor_row = snapshot.cursor_row;
    d.cursor_column = snapshot.cursor_column;
    d.cursor_shape = snapshot.cursor_shape;
    d.colours = snapshot.colours;
    d.rows.reserve(snapshot.lines);
    for (std::size_t r = 0; r < snapshot.lines; ++r)
        d.rows.push_back(hash_row(snapshot, r));
    return d;
}

RowSpan damaged_rows(const FrameDigest& before, const FrameDigest& after)
{
    const RowSpan all{0, after.lines};
    // Differing sizes must return here, because the loop below indexes both row lists with one
    // count. A scrolled-back view also repaints in full, as its scroll bar is drawn only when
    // every row is.
    if (before.columns != after.columns || before.lines != after.lines ||
        before.display_offset != after.display_offset || after.display_offset > 0 ||
        before.reverse_screen != after.reverse_screen || before.colours != after.colours)
        return all;
    // Starts inverted so that the first `include` sets both ends. The result is one unbroken span:
    // changes in rows 3 and 20 give 3 up to 21, rows between included.
    RowSpan span{after.lines, 0};
    auto include = [&](std::size_t row) {
        span.first = std::min(span.first, row);
        span.end = std::max(span.end, row + 1);
    };
    for (std::size_t r = 0; r < after.lines; ++r) {
        if (before.rows[r] != after.rows[r])
            include(r);
    }
    const bool cursor_moved = before.cursor_visible != after.cursor_visible || before.cursor_row != after.cursor_row ||
                              before.cursor_column != after.cursor_column || before.cursor_shape != after.cursor_shape;
    if (cursor_moved) {
        // The old row needs painting to remove the cursor and the new one to show it; a row
        // outside the screen is left out.
        for (const FrameDigest* d : {&before, &after}) {
            if (d->cursor_visible && d->cursor_row >= 0 && std::size_t(d->cursor_row) < after.lines)
                include(std::size_t(d->cursor_row));
        }
    }
    return span.empty() ? RowSpan{} : span;
}

namespace {

// The input method's text at the cursor, one cell per character (two for
// wide ones), wrapping at the right edge; returns the caret's cell.
template <typename ColumnX>
QRect paint_composition(QPainter& painter, const PaintInput& input, const GridMetrics& m, std::size_t cursor_column,
                        std::size_t cursor_line, TerminalGlyphs& glyphs, double baseline_offset, ColumnX column_x)
{
    const TerminalThemeColors& theme = input.theme;
    const double cw = m.cell_width;
    const double lh = m.line_height;
    const QString& text = input.composition;
    const int text_length = int(text.size());
    int sel_start = text_length; // no range given: a caret at the end
    int sel_end = text_length;
    if (input.composition_selection) {
        sel_start = std::clamp(input.composition_selection->first, 0, text_length);
        sel_end = std::clamp(input.composition_selection->second, 0, text_length);
        if (sel_start > sel_end)
            std::swap(sel_start, sel_end);
    }
    // The caret belongs to the later end of the range, whichever way round it was given.
    const int caret = sel_end;

    // The UTF-16 offsets let each cell be compared with the selection and caret, which count in
    // the same units.
    struct CompositionCell {
        std::string text;
        std::size_t width = 1;
        int begin = 0; // UTF-16 offsets
        int end = 0;
    };
    std::vector<CompositionCell> cells;
    for (int i = 0; i < text_length;) {
        const char32_t ch = text.at(i).isHighSurrogate() && i + 1 < text_length
                                ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                : char32_t(text.at(i).unicode());
        const int units = ch >= 0x10000 ? 2 : 1;
        // Characters below 0xA0 count as one column without a lookup, control characters included.
        const int width = ch < 0xA0 ? 1 : char_width(ch);
        // A combining mark joins the cell before it. With no cell before it, it gets one of its
        // own, widened to 1 below.
        if (width == 0 && !cells.empty()) {
            append_utf8(cells.back().text, ch);
            cells.back().end = i + units;
        } else {
            CompositionCell cell;
            append_utf8(cell.text, ch);
            cell.width =
                std::clamp<std::size_t>(std::size_t(std::max(width, 1)), 1, std::max<std::size_t>(m.columns, 1));
            cell.begin = i;
            cell.end = i + units;
            cells.push_back(std::move(cell));
        }
        i += units;
    }

    std::size_t col = cursor_column;
    std::size_t line = cursor_line;
    QRect anchor = QRectF(QPointF(column_x(col), double(line) * lh), QSizeF(cw, lh)).toAlignedRect();
    bool anchor_done = caret == 0;
    for (const CompositionCell& cell : cells) {
        // A wide character that would start in the last column moves whole to the next line.
        if (col + cell.width > m.columns) {
            col = 0;
            ++line;
        }
        if (!anchor_done && cell.begin >= caret)
            anchor_done = true;
        // Text below the last line is cut off; the screen does not scroll for it.
        if (line >= m.lines)
            break;
        const double x = column_x(col);
        const double y = double(line) * lh;
        const double width = column_x(col + cell.width) - x;
        // An overlap test on half-open ranges: the range 1 to 2 marks the cell covering 1 to 2 but
        // not the one from 2 to 3.
        const bool highlighted = sel_start != sel_end && cell.begin < sel_end && cell.end > sel_start;
        if (highlighted)
            painter.fillRect(QRectF(x, y, width, lh), theme.selection);
        glyphs.add(cell.text, false, false, x, y + baseline_offset);
        painter.setPen(theme.foreground);
        // Drawn cell by cell, because the pen changes for the underline right after.
        glyphs.draw(painter);
        painter.setPen(QPen(theme.cursor, 1.0));
        painter.drawLine(QPointF(x, y + lh - 0.5), QPointF(x + width, y + lh - 0.5));
        col += cell.width;
        if (col >= m.columns) {
            col = 0;
            ++line;
        }
        // The anchor follows the end of each cell until the caret is reached. For "abc" from
        // column 5 with the caret at 2, it moves to 6, then to 7, and stays.
        if (!anchor_done) {
            const std::size_t anchor_col = std::min(col, m.columns - 1);
            const std::size_t anchor_line = std::min(line, m.lines - 1);
            anchor = QRectF(QPointF(column_x(anchor_col), double(anchor_line) * lh), QSizeF(cw, lh)).toAlignedRect();
            if (cell.end >= caret)
                anchor_done = true;
        }
    }
    return anchor;
}

// While the view is scrolled back, a thin bar at the right edge shows which
// part of the scrollback and screen is in view.
void paint_scroll_indicator(QPainter& painter, const TerminalSnapshot& snap, const GridMetrics& m,
                            const TerminalThemeColors& theme)
{
    constexpr double kWidth = 3.0;
    const double total = double(snap.history_size + snap.lines);
    // The offset is limited to the history first, since the unsigned subtraction would wrap
    // otherwise.
    const double top_line = double(snap.history_size - std::min(snap.display_offset, snap.history_size));
    const double height = std::max(m.height * double(snap.lines) / total, 8.0);
    // With 80 lines of history, 20 on screen, a height of 400 and an offset of 20, the bar is 80
    // high and starts at 240. The limit keeps a bar raised to the minimum height from passing the
    // bottom.
    const double y = std::min(m.height * top_line / total, m.height - height);
    painter.fillRect(QRectF(m.width - kWidth, y, kWidth, height), with_alpha_factor(theme.foreground, 0.45));
}

} // namespace

PaintResult paint_terminal(QPainter& painter, const TerminalSnapshot& snap, const PaintInput& input,
                           const GridMetrics& m, TerminalGlyphs& glyphs)
{
    PaintResult result;
    result.geometry = {0, 0, m.cell_width, m.line_height, m.columns, m.lines, snap.display_offset};
    const double cw = m.cell_width;
    const double lh = m.line_height;
    // The scale is a divisor below, so zero or a negative value falls back to 1.
    const double scale = input.scale > 0 ? input.scale : 1.0;
    // Column edges on the device pixel grid, so that glyphs, backgrounds and
    // decorations of one column line up exactly.
    auto column_x = [&](std::size_t c) { return std::round(double(c) * cw * scale) / scale; };
    const QFontMetricsF metrics(input.font);
    const double baseline_offset = baseline_in_line(input.font, lh, scale);
    TerminalThemeColors theme = input.theme;
    // Swaps the default colours in a local copy. Cells with colours of their own keep them, and so
    // does the cursor, which is checked for contrast later.
    if (snap.reverse_screen)
        std::swap(theme.foreground, theme.background);
    // Has to come before the first `add`, which ignores text while no font is set.
    glyphs.use_font(input.font);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Cuts off what reaches past the area, such as the minimum grid in a very small view.
    painter.setClipRect(QRectF(0, 0, m.width, m.height));

    const std::size_t columns = snap.columns;
    // Shared by all rows; each row overwrites every entry before reading it.
    std::vector<QColor> backgrounds(columns);
    std::vector<TextStyle> styles(columns);
    // The composition can wrap over several rows and the scroll bar spans the height, so both are
    // left to full paints.
    const bool every_row = input.rows.first == 0 && input.rows.end >= snap.lines;
    for (std::size_t r = input.rows.first; r < std::min(snap.lines, input.rows.end); ++r) {
        const double y = double(r) * lh;
        if (y >= m.height)
            break;
        // Colours of every cell of the row.
        for (std::size_t c = 0; c < columns; ++c) {
            const SnapshotCell& cell = snap.at(r, c);
            auto [fg, bg] = cell_colors(cell, theme, snap.colours);
            if (cell.flags & CellFlag::Dim)
                fg = with_alpha_factor(fg, kDimAlpha);
            // The order decides: selection hides a match, and match 2 gets the solid colour where
            // match 1 gets a 35% tint.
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
        // A wide character's right half is drawn and decorated with its left half.
        for (std::size_t c = 1; c < columns; ++c) {
            // With the same style on both halves the run is not split, and an underline passes
            // under both columns.
            if ((snap.at(r, c).flags & CellFlag::WideCharSpacer) && (snap.at(r, c - 1).flags & CellFlag::WideChar))
                styles[c] = styles[c - 1];
        }
        // Background runs of equal colour.
        for (std::size_t c = 0; c < columns;) {
            std::size_t end = c + 1;
            // Equal neighbours share one rectangle, so a row in a single background colour takes
            // one fill.
            while (end < columns && backgrounds[end] == backgrounds[c])
                ++end;
            const double x0 = column_x(c);
            painter.fillRect(QRectF(x0, y, column_x(end) - x0, lh), backgrounds[c]);
            ++result.background_rects;
            c = end;
        }
        // Text: one glyph run per stretch of equal style (per font, when
        // fallback fonts take part), every glyph at its own column.
        const double baseline = y + baseline_offset;
        for (std::size_t c = 0; c < columns;) {
            const TextStyle& style = styles[c];
            std::size_t end = c;
            const bool bold = style.flags & CellFlag::Bold;
            const bool italic = style.flags & CellFlag::Italic;
            // Blank cells stay in the run without adding glyphs, which lets an underline continue
            // beneath spaces. The first cell equals its own style, so `end` moves forward each
            // time.
            while (end < columns && styles[end] == style) {
                const SnapshotCell& cell = snap.at(r, end);
                if (!is_blank_cell(cell))
                    glyphs.add(cell.text, bold, italic, column_x(end), baseline);
                ++end;
            }
            // Flushed per stretch, because the next one may need another pen colour.
            if (glyphs.has_queued()) {
                painter.setPen(style.color);
                glyphs.draw(painter);
            }
            if (style.flags & (CellFlag::AllUnderlines | CellFlag::Strikeout)) {
                const double x0 = column_x(c);
                draw_decorations(painter, style, x0, column_x(end) - x0, baseline, y, lh, metrics);
            }
            c = end;
        }
    }

    // Cursor and composition.
    const std::size_t cursor_column = std::min(snap.cursor_column, std::max<std::size_t>(m.columns, 1) - 1);
    const std::size_t cursor_line =
        snap.cursor_visible ? std::min<std::size_t>(std::size_t(std::max(0L, snap.cursor_row)), m.lines - 1) : 0;
    const QPointF cursor_origin(column_x(cursor_column), double(cursor_line) * lh);
    result.cursor_cell = QRectF(cursor_origin, QSizeF(cw, lh)).toAlignedRect();
    result.input_anchor = result.cursor_cell;

    if (snap.cursor_visible && !input.composition.isEmpty() && every_row)
        result.input_anchor =
            paint_composition(painter, input, m, cursor_column, cursor_line, glyphs, baseline_offset, column_x);

    // A composition takes the cursor's place. Blinking counts only with focus; without it the
    // outline stays steady.
    const bool cursor_shown = snap.cursor_visible && input.composition.isEmpty() &&
                              CursorShape(snap.cursor_shape) != CursorShape::Hidden &&
                              (!input.focused || input.cursor_blink_visible);
    const bool cursor_row_painted = cursor_line >= input.rows.first && cursor_line < input.rows.end;
    // The position was limited to the measured grid, but the snapshot can be smaller than that, so
    // it is tested again before the cell is read.
    if (cursor_shown && cursor_row_painted && cursor_line < snap.lines && cursor_column < snap.columns) {
        const SnapshotCell& cell = snap.at(cursor_line, cursor_column);
        const CellColors under = cell_colors(cell, theme, snap.colours);
        const QColor cursor = contrasting_cursor_color(theme.cursor, under.background, under.foreground);
        // On a wide character the cursor covers both columns, unless the second would lie outside
        // the snapshot.
        const bool wide = (cell.flags & CellFlag::WideChar) && cursor_column + 1 < snap.columns;
        const double width = column_x(cursor_column + (wide ? 2 : 1)) - cursor_origin.x();
        // An unfocused terminal shows where its cursor is as an outline.
        const CursorShape shape = input.focused ? CursorShape(snap.cursor_shape) : CursorShape::HollowBlock;
        switch (shape) {
        case CursorShape::Block:
            painter.fillRect(QRectF(cursor_origin, QSizeF(width, lh)), cursor);
            // The character stays readable: drawn again in the colour of the cell's background.
            if (!is_blank_cell(cell)) {
                glyphs.add(cell.text, cell.flags & CellFlag::Bold, cell.flags & CellFlag::Italic, cursor_origin.x(),
                           cursor_origin.y() + baseline_offset);
                painter.setPen(under.background);
                glyphs.draw(painter);
            }
            break;
        case CursorShape::Underline:
            painter.fillRect(QRectF(cursor_origin.x(), cursor_origin.y() + lh - 2.0, width, 2.0), cursor);
            break;
        case CursorShape::Beam:
            painter.fillRect(QRectF(cursor_origin, QSizeF(2.0, lh)), cursor);
            break;
        case CursorShape::HollowBlock:
            painter.setPen(QPen(cursor, 1.0));
            painter.setBrush(Qt::NoBrush);
            // Inset by half the pen width on each side, so the outline stays within the cell.
            painter.drawRect(QRectF(cursor_origin + QPointF(0.5, 0.5), QSizeF(width - 1.0, lh - 1.0)));
            break;
        // Ruled out by `cursor_shown` above; the case completes the switch.
        case CursorShape::Hidden:
            break;
        }
    }
    // Painted last so that it lies on top of the text at the right edge.
    if (snap.display_offset > 0 && every_row)
        paint_scroll_indicator(painter, snap, m, theme);
    painter.restore();
    return result;
}

} // namespace quorvex::terminal
