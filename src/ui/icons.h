#pragma once

// Icons compiled into the program, addressed by asset paths such as
// "icons/server.svg" or "icons/os/debian.svg". AppAssets joins three sources,
// in this order: the operating-system marks, the program's outline icons,
// and the kit's own icon set. Lookups hand out the constant bytes of the
// compiled-in files; nothing is read from disk.
//
// Every icon is a 24x24 SVG painted in `currentColor`; icon() tints it at
// render time. Main thread for rendering; the lookups are pure.

#include "core/result.h"

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

class QLabel;

namespace quorvex::ui {

class AppAssets {
public:
    // The file's bytes; nothing for the empty path; for an unknown path the
    // error "could not find asset at path \"<path>\"".
    static Result<std::optional<QByteArray>> load(std::string_view path);
    // Every path that starts with `prefix`, byte-wise sorted, without duplicates.
    static Result<std::vector<std::string>> list(std::string_view prefix);
};

// The program's 42 outline icons.
std::optional<QByteArray> embedded_icon_svg(std::string_view path);
std::vector<std::string> embedded_icon_paths(std::string_view prefix);  // table order
// The 20 operating-system marks, in table order.
const std::vector<std::string_view>& os_icon_paths();

// Renders an icon in `color` at `size` logical pixels (device pixel ratio of
// the primary screen). A null pixmap for an unknown path.
QPixmap icon_pixmap(std::string_view path, const QColor& color, int size = 16);
// An icon for buttons and menus: normal and disabled states in the given colours.
QIcon icon(std::string_view path, const QColor& color, const QColor& disabled_color = {}, int size = 16);

// The theme colours an icon can be drawn in.
enum class IconTone { Foreground, Muted };
// An icon in a colour of the current theme, looked up each time it is
// drawn, so buttons and menus follow a theme switch without being rebuilt.
// Disabled: the tone at reduced opacity.
QIcon themed_icon(std::string_view path, IconTone tone = IconTone::Foreground, int size = 16);
// Shows an icon on a label in a theme colour, redrawn at every theme switch
// for as long as the label lives.
void set_themed_pixmap(QLabel* label, std::string_view path, IconTone tone = IconTone::Foreground, int size = 16);

// The program's own mark, for the window and the task bar: the drawing made
// for the 16 px grid at 16 px, the full drawing at 24 to 256 px.
QIcon application_icon();

}  // namespace quorvex::ui
