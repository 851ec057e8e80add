#pragma once

// A window that changes size gets a new backing store, and its first paint
// then takes a page fault for every page of it: for a large window, more
// than the painting itself. Qt makes the new buffer only when it paints.

class QWidget;

namespace quorvex::ui {

// Makes `widget`'s window's backing store at the window's size now, if it
// is not that size yet, and maps its pages in. Takes a few milliseconds for
// a large window: for a resize whose own work (a terminal's rewrap) runs on
// another thread meanwhile.
void prepare_window_buffer(QWidget* widget);

} // namespace quorvex::ui
