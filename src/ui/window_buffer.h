#pragma once

// A window that changes size gets a new backing store, and its first paint
// then takes a page fault for every page of it: for a large window, more
// than the painting itself. Qt makes the new buffer only when it paints.

#include <thread>
#include <vector>

class QWidget;

namespace quorvex::ui {

// Makes a window's new backing store ahead of its paint, for a widget whose
// resize runs work of its own beside it (a terminal's rewrap).
class WindowBuffer
{
public:
    WindowBuffer() = default;
    WindowBuffer(const WindowBuffer&) = delete;
    WindowBuffer& operator=(const WindowBuffer&) = delete;
    ~WindowBuffer() = default; // waits for the pages

    // Makes `widget`'s window's backing store at the window's size now, if
    // it is not that size yet (a few milliseconds for a large window), and
    // starts mapping its pages in on other threads. Painting may start
    // meanwhile: mapping a page in does not change it.
    void prepare(QWidget* widget);
    // Waits until the pages are in. Before the window's buffer may be made
    // again, or the widget goes.
    void wait() { m_mapping.clear(); }

private:
    std::vector<std::jthread> m_mapping;
};

} // namespace quorvex::ui
