/*
 * Describes the tooltip card's motions and plays them. host_tooltip_motion() turns an anchor into
 * an id, keyframes, an easing and a duration. animate_host_tooltip() runs a linear animation from
 * 0 to 1 and sends each value through keyframe_value() and ease() to get a position and an
 * opacity. The id kept as a property on the card decides whether a call starts anything, and the
 * animation's object name lets a later call find and stop it.
 */
#include "shared/host_tooltip_motion.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace quorvex::shared {

TooltipMotion host_tooltip_motion(const HostTooltipAnchor& anchor)
{
    const QString key = QString::number(anchor.host_key);
    if (anchor.moving) {
        // Old middle minus new middle, as the card already sits at its new place: from y 100 to y
        // 160 with both rows 20 high, 110 - 170 = -60, so the card starts 60 px higher and glides
        // down to 0.
        const double delta = (anchor.previous.y() + anchor.previous.height() * 0.5) -
                             (anchor.current.y() + anchor.current.height() * 0.5);
        return {QStringLiteral("host-tooltip-move-") + key,
                {{MotionTarget::Top, static_cast<float>(delta), 0.0f}},
                Easing::CubicInOut,
                std::chrono::milliseconds(200)};
    }
    return {QStringLiteral("host-tooltip-enter-") + key,
            {{MotionTarget::Left, -4.0f, 0.0f}, {MotionTarget::Opacity, 0.0f, 1.0f}},
            Easing::CubicOut,
            std::chrono::milliseconds(150)};
}

float ease(Easing easing, float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    switch (easing) {
    // Two mirrored halves that meet at 0.5: t = 0.25 gives 4 * 0.015625 = 0.0625, and t = 0.75
    // gives u = 0.5 and 1 - 0.125 / 2 = 0.9375.
    case Easing::CubicInOut: {
        if (t < 0.5f)
            return 4.0f * t * t * t;
        const float u = 2.0f - 2.0f * t;
        return 1.0f - u * u * u * 0.5f;
    }
    // Fast at first, then slowing: t = 0.5 already gives 1 - 0.125 = 0.875.
    case Easing::CubicOut: {
        const float u = 1.0f - t;
        return 1.0f - u * u * u;
    }
    }
    return t;
}

float keyframe_value(const Keyframe& frame, Easing easing, float t)
{
    return frame.from + (frame.to - frame.from) * ease(easing, t);
}

void animate_host_tooltip(QWidget* card, const HostTooltipAnchor& anchor)
{
    const TooltipMotion motion = host_tooltip_motion(anchor);
    if (card->property("tooltipMotionId").toString() == motion.id)
        return;
    card->setProperty("tooltipMotionId", motion.id);
    // Two running animations would both write the card's position, so the old one stops first.
    if (auto* running = card->findChild<QVariantAnimation*>(QStringLiteral("host-tooltip-motion")))
        running->stop(), running->deleteLater();

    // The position at this moment is where the motion ends, so the caller has to place the card
    // before calling.
    const QPoint home = card->pos();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(card);
        card->setGraphicsEffect(effect);
    }
    // A move has no opacity keyframe; without this reset, one that interrupts an entrance would
    // leave the card half faded.
    effect->setOpacity(1.0);

    auto* animation = new QVariantAnimation(card);
    animation->setObjectName(QStringLiteral("host-tooltip-motion"));
    animation->setStartValue(0.0f);
    animation->setEndValue(1.0f);
    animation->setDuration(static_cast<int>(motion.duration.count()));
    QPointer<QWidget> target(card);
    // Each step computes the shift afresh from home, so rounding to whole pixels does not add up
    // over the motion.
    const auto apply = [target, effect, motion, home](float t) {
        if (!target)
            return;
        QPoint shift(0, 0);
        for (const Keyframe& frame : motion.keyframes) {
            const float value = keyframe_value(frame, motion.easing, t);
            switch (frame.target) {
            case MotionTarget::Top:
                shift.setY(qRound(value));
                break;
            case MotionTarget::Left:
                shift.setX(qRound(value));
                break;
            case MotionTarget::Opacity:
                effect->setOpacity(value);
                break;
            case MotionTarget::Width:
            case MotionTarget::Height:
                break;
            }
        }
        target->move(home + shift);
    };
    // Shows the starting frame at once; otherwise the card could appear at its end position before
    // the first tick.
    apply(0.0f);
    QObject::connect(animation, &QVariantAnimation::valueChanged, card,
                     [apply](const QVariant& value) { apply(value.toFloat()); });
    // The animation deletes itself at the end, so the search by name above does not keep finding
    // finished motions.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace quorvex::shared
