#pragma once

// Start of the windowed program once it knows it is the first instance:
// the UI kit (theme, locale, key map, the Quit handler), the main window and
// its content in a fixed order (vault, host store, settings, workspace),
// with a fallback for each step that can fail. Main thread only.

#include "core/result.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace quorvex::ui {
class Kit;
class RootView;
}  // namespace quorvex::ui

namespace quorvex::app {

struct WindowOptions {
    QRect bounds;                  // 1280x800 centred on the primary display
    QSize minimum_size{960, 600};
};

// Centred on `primary` (the primary display's geometry); at (0, 0) without one.
WindowOptions window_options(std::optional<QRect> primary);

// The kit, its theme, the locale "zh-CN", the key map and the Quit handler.
ui::Kit& init_ui();

// Opens the main window with the options and builds its content.
ui::RootView* open_main_window(const WindowOptions& options);

// The window's content, built once: title, vault, host data, settings,
// workspace, then the start-up warnings as notifications after the build.
void build_window_content(ui::RootView& window);

// Brings the first open window to the front (the reopen handler).
void activate_first_window();

// The two start-up warning texts.
std::string database_warning_text(const Error& error);
std::string database_stderr_line(const Error& error);

// Runs the toolkit: application, kit, window, event loop. Returns when the
// loop has ended; then the caller launches a staged installer.
int run_application(int& argc, char** argv);

}  // namespace quorvex::app
