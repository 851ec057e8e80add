/*
 * Draws a checkable button as a rounded track with a knob, sized from the theme's rem and painted
 * from its current colours; QAbstractButton handles the clicks and the checked state.
 */
#include "shared/toggle_switch.h"

#include "ui/kit.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvex::shared {

ToggleSwitch::ToggleSwitch(const QString& id, QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(id);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    const qreal unit = ui::Kit::theme().rem(1.0);
    // Fractions are cut off: a rem of 16 gives 41 by 23.
    return {static_cast<int>(unit * 2.6), static_cast<int>(unit * 1.45)};
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    const ui::Theme& theme = ui::Kit::theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1 px margin leaves room for the outer half of the 1.5 px focus ring.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;

    QColor fill = isChecked() ? theme.primary : theme.input;
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(theme.ring, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track, radius, radius);
    }

    const qreal inset = 2.0;
    const qreal knob = track.height() - 2 * inset;
    // At 41 by 23 the track is 39 by 21 and the knob 17 wide, starting at x = 3 when off and 21
    // when on.
    const qreal x = isChecked() ? track.right() - inset - knob : track.left() + inset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? theme.primary_foreground : theme.background);
    painter.drawEllipse(QRectF(x, track.top() + inset, knob, knob));
}

} // namespace quorvex::shared
