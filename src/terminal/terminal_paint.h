#pragma once

// Painting one terminal frame from an engine snapshot: cell metrics, colour
// resolution, background runs, one text pass per row, decorations, the
// cursor and the input-method composition. Used by the terminal view and
// the font preview. Reads only the snapshot; never the terminal lock.

#include "terminal/engine.h"
#include "terminal/terminal_input.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class QPainter;

namespace quorvex::ui {
struct Theme;
}

namespace quorvex::terminal {

struct TerminalThemeColors {
    QColor foreground;
    QColor background;
    QColor cursor;
    QColor selection;
    QColor match;
    QColor match_text;
    AnsiColors ansi = kDarkAnsiColors; // the appearance's sixteen base colours
};
TerminalThemeColors terminal_theme_colors(const ui::Theme& theme);

QColor palette_color(std::uint8_t index, const TerminalThemeColors& theme);

// A cell's colours after inverse video (dim and highlights not applied).
struct CellColors {
    QColor foreground;
    QColor background;
};
CellColors cell_colors(const SnapshotCell& cell, const TerminalThemeColors& theme, const ColorTable& overrides);
// The theme's cursor colour, or one that stands out on the cell under the cursor.
QColor contrasting_cursor_color(const QColor& cursor, const QColor& cell_background, const QColor& cell_foreground);
QColor resolve_terminal_color(Color color, const TerminalThemeColors& theme, const ColorTable& overrides);

// Terminal text at forced cell positions. Each distinct cell text (a
// character with its combining marks) is shaped once through Qt, which also
// finds fallback fonts for CJK and symbols, and kept as glyphs of raw fonts;
// a frame then only places those glyphs at the cell grid's columns and draws
// them as one glyph run per font. Main thread only (one per painting widget).
class TerminalGlyphs
{
public:
    // Forgets everything when `font` differs from the font in use.
    void use_font(const QFont& font);
    // Queues the glyphs of `text` with the cell's left edge at `x` on `baseline`.
    void add(std::string_view text, bool bold, bool italic, double x, double baseline);
    // Draws what was queued in the painter's pen colour and empties the queue.
    void draw(QPainter& painter);
    bool has_queued() const { return m_queued; }

    // Distinct fonts and cell texts resolved so far (for tests).
    std::size_t font_count() const { return m_fonts.size(); }

private:
    struct Glyph {
        std::uint16_t font = 0;
        quint32 index = 0;
        float dx = 0; // from the cell's left edge
        float dy = 0; // from the baseline
    };
    struct Span {
        std::uint32_t begin = 0;
        std::uint32_t count = 0;
    };
    struct Batch {
        std::vector<quint32> glyphs;
        std::vector<QPointF> positions;
    };

    Span resolve(std::string_view text, int style);
    Span shape(std::string_view text, int style);
    std::uint16_t font_index(const QRawFont& font);
    void clear();

    std::optional<QFont> m_font;
    std::array<QFont, 4> m_styled; // regular, bold, italic, bold italic
    std::vector<QRawFont> m_fonts;
    std::vector<Glyph> m_glyphs;
    std::array<std::array<std::optional<Span>, 128>, 4> m_ascii{};
    std::unordered_map<std::string, Span> m_other; // key: style digit + text
    std::vector<Batch> m_batches;                  // one per font
    bool m_queued = false;
};

// A span of screen rows, [first, end).
struct RowSpan {
    std::size_t first = 0;
    std::size_t end = 0;
    bool empty() const { return first >= end; }
};
inline constexpr RowSpan kAllRows{0, static_cast<std::size_t>(-1)};

// What a painted frame showed, kept to find what the next one changes: the
// grid, the view's place in the scrollback, the colours, the cursor and one
// hash per row of cells.
struct FrameDigest {
    std::size_t columns = 0;
    std::size_t lines = 0;
    std::size_t display_offset = 0;
    bool reverse_screen = false;
    bool cursor_visible = false;
    long cursor_row = 0;
    std::size_t cursor_column = 0;
    std::uint8_t cursor_shape = 0;
    ColorTable colours;
    std::vector<std::uint64_t> rows;
};
FrameDigest digest_frame(const TerminalSnapshot& snapshot);
// The rows to paint again to go from `before` to `after`: empty when
// nothing changed; every row when the grid, the scroll position (and with
// it the scroll bar) or the colours did; else the band from the first to
// the last row that differs, the cursor's old and new rows included.
RowSpan damaged_rows(const FrameDigest& before, const FrameDigest& after);

struct PaintInput {
    QFont font;
    float font_size = 13.0f;
    float line_height_factor = 1.54f;
    double scale = 1.0;
    QSizeF size;
    TerminalThemeColors theme;
    QString composition;
    // The composition's selected part in UTF-16 units; none: a caret at its end.
    std::optional<std::pair<int, int>> composition_selection;
    bool cursor_blink_visible = true;
    bool focused = false;
    // Only these rows are painted (with the cursor when it stands in them);
    // the composition and the scroll bar only in a frame of every row.
    RowSpan rows = kAllRows;
};

struct GridMetrics {
    double width = 0;
    double height = 0;
    double cell_width = 8;
    double line_height = 16;
    std::size_t columns = 2;
    std::size_t lines = 1;
};
GridMetrics measure_grid(const PaintInput& input);
TerminalSize grid_size(const GridMetrics& metrics);

struct PaintResult {
    GridGeometry geometry;
    QRect input_anchor; // where the input method's window belongs
    QRect cursor_cell;
    std::size_t background_rects = 0;
};
PaintResult paint_terminal(QPainter& painter, const TerminalSnapshot& snapshot, const PaintInput& input,
                           const GridMetrics& metrics, TerminalGlyphs& glyphs);

// The cell width of a font: the advance of "M", at least 1.
double cell_width_of(const QFont& font);
// The baseline inside a line of `line_height`: the font's box centred, then
// snapped to the device pixel grid.
double baseline_in_line(const QFont& font, double line_height, double scale);

} // namespace quorvex::terminal
