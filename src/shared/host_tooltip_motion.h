#pragma once

// The motion of the host panel's tooltip card: a card that appears slides in
// from 4 px to the left while fading in (150 ms, cubic out); a card that moves
// from one host row to another glides vertically from the old row's middle to
// the new one's (200 ms, cubic in-out). The host panel owns the card and its
// placement; this file owns only the motion. Main thread only for the widget
// part; the keyframe rules are pure.

#include <QRectF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

class QWidget;

namespace quorvex::shared {

struct HostTooltipAnchor {
    bool moving = false;
    std::uint64_t host_key = 0;
    QRectF previous; // window pixels; read only when moving
    QRectF current;
};

enum class MotionTarget { Top = 0, Left = 1, Opacity = 2, Width = 3, Height = 4 };
enum class Easing { CubicInOut, CubicOut };

struct Keyframe {
    MotionTarget target;
    float from;
    float to;
};

struct TooltipMotion {
    QString id; // "host-tooltip-move-<key>" or "host-tooltip-enter-<key>"
    std::vector<Keyframe> keyframes;
    Easing easing;
    std::chrono::milliseconds duration;
};

TooltipMotion host_tooltip_motion(const HostTooltipAnchor& anchor);
// Progress t is clamped to [0, 1].
float ease(Easing easing, float t);
// start + (end - start) * eased progress, for one keyframe at raw progress t.
float keyframe_value(const Keyframe& frame, Easing easing, float t);

// Plays the anchor's motion once on `card` (offsets as a shift from its
// layout position, opacity through an effect). Starting the same id again on
// the same card keeps the running motion; another id replaces it.
void animate_host_tooltip(QWidget* card, const HostTooltipAnchor& anchor);

} // namespace quorvex::shared
