#pragma once

// The user's QT_SCALE_FACTOR, checked before the application object reads it.
// Qt 6.4's widgets leave most of the window chrome unpainted at a factor
// below 1, and the Windows build never runs below 100 %, so such a value is
// dropped and the program starts at the screen's own scale.

#include <string_view>

namespace quorvex::app {

// Whether start-up drops this value of QT_SCALE_FACTOR: a number below 1,
// zero and negative values included, or one that is not finite. Text that
// is no number is left alone: Qt ignores it itself.
[[nodiscard]] bool drops_scale_factor(std::string_view value);

}  // namespace quorvex::app
