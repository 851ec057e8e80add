#pragma once

// Painting one terminal frame from an engine snapshot: cell metrics, colour
// resolution, background runs, one text pass per row, decorations, the
// cursor and the input-method composition. Used by the terminal view and
// the font preview. Reads only the snapshot; never the terminal lock.

#include "terminal/engine.h"
#include "terminal/terminal_input.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSizeF>
#include <QString>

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
};
TerminalThemeColors terminal_theme_colors(const ui::Theme& theme);

QColor palette_color(std::uint8_t index);
QColor resolve_terminal_color(Color color, const TerminalThemeColors& theme, const ColorTable& overrides);

struct PaintInput {
    QFont font;
    float font_size = 13.0f;
    float line_height_factor = 1.54f;
    double scale = 1.0;
    QSizeF size;
    TerminalThemeColors theme;
    QString composition;
    bool cursor_blink_visible = true;
    bool focused = false;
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
    std::size_t background_rects = 0;
};
PaintResult paint_terminal(QPainter& painter, const TerminalSnapshot& snapshot, const PaintInput& input,
                           const GridMetrics& metrics);

} // namespace quorvex::terminal
