#include "ui/window_buffer.h"

#include "platform/system.h"

#include <QBackingStore>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstddef>
#include <system_error>

namespace quorvex::ui {

namespace {
constexpr std::size_t kMostMappingThreads = 4;
}

void WindowBuffer::prepare(QWidget* widget)
{
    wait(); // the old buffer goes now
    QWidget* window = widget->window();
    QBackingStore* store = window->backingStore();
    if (!widget->isVisible() || !store || store->size() == window->size())
        return;
    // Qt paints a resized window whole, whatever size it finds the buffer
    // at: the buffer made early here is filled as its own would be.
    store->resize(window->size());
    // The buffer as an image only where it is one and already at the new
    // size (with scaling, Qt's image over it is made when painting starts).
    const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
    if (!image || image->size() != window->size() * window->devicePixelRatio())
        return;
    // Split over threads side by side: a page fault costs more than the
    // memory bandwidth it uses.
    auto* bits = const_cast<uchar*>(image->constBits());
    const auto size = std::size_t(image->sizeInBytes());
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostMappingThreads);
    const std::size_t share = (size + threads - 1) / threads;
    try {
        for (std::size_t from = 0; from < size; from += share)
            m_mapping.emplace_back([=] { platform::populate_for_writing(bits + from, std::min(share, size - from)); });
    } catch (const std::system_error&) {
        wait();
        platform::populate_for_writing(bits, size); // no threads to be had: here, at once
    }
}

} // namespace quorvex::ui
