#pragma once

// Reading colours back from rendered icons and widgets in tests.

#include <QColor>
#include <QImage>

namespace quorvex::testing_support {

// The colour of the most opaque pixel: the ink of an icon on a transparent
// ground.
inline QColor ink_of(const QImage& image)
{
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    return best;
}

} // namespace quorvex::testing_support
