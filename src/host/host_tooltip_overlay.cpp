/*
 * Runs a single tooltip card from two single-shot timers and one reused animation. A first request
 * is parked as pending until the show timer fires; while the card is up, requests skip the wait
 * and refill and move it. m_showing decides between these paths and changes only when a timer
 * fires. In both paths the text is filled in before the motion starts, because the resting
 * position depends on the card's size.
 */
#include "host/host_tooltip_overlay.h"

#include "ui/kit.h"

#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>

namespace quorvex::host {

namespace {

constexpr int kShowDelayMs = 500;
constexpr int kHideDelayMs = 300;
constexpr int kEnterMs = 150;
constexpr int kMoveMs = 200;
constexpr int kEnterShiftPx = 4;
constexpr int kNotesMaxLines = 6;

// Wrappers with the plain qreal(qreal) signature that QEasingCurve::setCustomType takes.
qreal eased_out(qreal t)
{
    return cubic_out(t);
}
qreal eased_in_out(qreal t)
{
    return cubic_in_out(t);
}

QColor faded(QColor color, qreal factor)
{
    // Multiplies the alpha instead of replacing it, so a colour that is half transparent stays
    // proportionally fainter.
    color.setAlphaF(color.alphaF() * factor);
    return color;
}

} // namespace

HostTooltipOverlay::HostTooltipOverlay(QWidget* owner) : QObject(owner), m_owner(owner)
{
    m_show_timer.setSingleShot(true);
    m_show_timer.setInterval(kShowDelayMs);
    m_hide_timer.setSingleShot(true);
    m_hide_timer.setInterval(kHideDelayMs);
    connect(&m_show_timer, &QTimer::timeout, this, &HostTooltipOverlay::show_pending);
    connect(&m_hide_timer, &QTimer::timeout, this, &HostTooltipOverlay::hide_now);
}

HostTooltipOverlay::~HostTooltipOverlay()
{
    // The card belongs to the window, which may outlive the panel.
    delete m_card.data();
}

void HostTooltipOverlay::request_show(const HostTooltip& tooltip, QRect anchor)
{
    if (!m_showing) {
        // Each request replaces the pending one and restarts the wait. With requests at 0 and 300
        // ms, only the second is shown, at 800 ms.
        m_pending = tooltip;
        m_pending_anchor = anchor;
        m_show_timer.start();
        return;
    }
    // A hide may be running from leaving the previous row; left alone, it would take away the card
    // just refilled.
    m_hide_timer.stop();
    // Kept before m_anchor is overwritten, since animate needs the old row to know where the glide
    // starts.
    QRect previous = m_anchor;
    m_anchor = anchor;
    ++m_counter;
    fill(tooltip);
    animate(true, previous);
}

// Before the card is up this only cancels the pending show. Afterwards it starts the 300 ms grace
// time, and a repeated call starts that again.
void HostTooltipOverlay::request_hide()
{
    if (!m_showing) {
        m_show_timer.stop();
        return;
    }
    m_hide_timer.start();
}

void HostTooltipOverlay::ensure_card()
{
    // Built at the first fill and then reused. The QPointer turns null if the window deletes the
    // card, in which case the next fill builds another.
    if (m_card || !m_owner)
        return;
    QWidget* window = m_owner->window();
    const ui::Theme& theme = ui::Kit::theme();
    // As a direct child of the window, the card is moved in window coordinates, the same ones the
    // anchors use.
    m_card = new QFrame(window); // owned by the window, deleted with the overlay
    m_card->setObjectName(QStringLiteral("host-tooltip"));
    // Otherwise a card under the pointer would take the mouse events meant for the widgets below
    // it.
    m_card->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_card->setStyleSheet(QStringLiteral("#host-tooltip { background: %1; border: 1px solid %2; border-radius: %3px; }")
                              .arg(theme.popover.name(), theme.border.name())
                              .arg(theme.radius));
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(static_cast<int>(theme.rem(0.25)));
    m_address = new QLabel(m_card);
    m_address->setObjectName(QStringLiteral("host-tooltip-address"));
    m_address->setStyleSheet(QStringLiteral("color: %1;").arg(theme.foreground.name(QColor::HexArgb)));
    m_notes = new QLabel(m_card);
    m_notes->setObjectName(QStringLiteral("host-tooltip-notes"));
    m_notes->setWordWrap(true);
    m_notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont small = m_notes->font();
    small.setPixelSize(static_cast<int>(theme.rem(0.75)));
    m_notes->setFont(small);
    m_notes->setMaximumWidth(static_cast<int>(theme.rem(20)));
    // Six lines at most; what does not fit is clipped.
    m_notes->setMaximumHeight(QFontMetrics(small).lineSpacing() * kNotesMaxLines);
    // HexArgb is needed to carry the reduced alpha into the style sheet; the default name() drops
    // it.
    m_notes->setStyleSheet(QStringLiteral("color: %1;").arg(faded(theme.foreground, 0.75).name(QColor::HexArgb)));
    layout->addWidget(m_address);
    layout->addWidget(m_notes);
    m_card->hide();

    m_animation = new QVariantAnimation(this);
    // The value is plain progress from 0 to 1; each motion maps it to its own offset, so only
    // duration, curve and handler change between runs.
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
}

void HostTooltipOverlay::fill(const HostTooltip& tooltip)
{
    ensure_card();
    if (!m_card)
        return;
    m_address->setText(QString::fromStdString(tooltip.address_line));
    m_notes->setText(QString::fromStdString(tooltip.notes));
    // A hidden label takes no room in the layout, so this has to come before adjustSize for a card
    // without notes to shrink.
    m_notes->setVisible(!tooltip.notes.empty());
    m_card->adjustSize();
}

void HostTooltipOverlay::show_pending()
{
    fill(m_pending);
    // Without an owner there is no card, and returning here leaves m_showing false, so later
    // requests go through the wait again.
    if (!m_card)
        return;
    m_anchor = m_pending_anchor;
    m_showing = true;
    ++m_counter;
    m_card->show();
    // Siblings created or raised since the last show would otherwise cover the card.
    m_card->raise();
    animate(false, {});
}

void HostTooltipOverlay::hide_now()
{
    // The next request_show is treated as a first one and waits the full 500 ms. The card itself
    // is kept, only hidden.
    m_showing = false;
    if (m_animation)
        m_animation->stop();
    if (m_card)
        m_card->hide();
}

// Needs an existing card of final size; animate checks for the card before calling.
QPoint HostTooltipOverlay::resting_position() const
{
    QWidget* window = m_card->parentWidget();
    QPointF at = place_tooltip(QSizeF(m_card->size()), QRectF(m_anchor), QRectF(window->rect()));
    return at.toPoint();
}

void HostTooltipOverlay::animate(bool moving, QRect previous)
{
    if (!m_card)
        return;
    m_animation->stop();
    // Drops the previous run's handler. Left connected, it would keep moving the card towards its
    // old resting place alongside the new one.
    m_animation->disconnect(this);
    const QPoint rest = resting_position();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_card->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_card);
        m_card->setGraphicsEffect(effect);
    }
    QEasingCurve curve;
    if (moving) {
        m_last_motion = QStringLiteral("host-tooltip-move");
        // Distance from the new row's middle to the old one's. With middles at 114 and 142 it is
        // -28: the card starts 28 px above its rest, is 14 px above at value 0.5 and ends at rest.
        const double delta = (previous.top() + previous.height() / 2.0) - (m_anchor.top() + m_anchor.height() / 2.0);
        curve.setCustomType(eased_in_out);
        m_animation->setDuration(kMoveMs);
        // An entrance cut short by this move may have left the card partly transparent.
        effect->setOpacity(1.0);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this, rest, delta](const QVariant& value) {
            if (m_card)
                m_card->move(rest + QPoint(0, static_cast<int>(delta * (1.0 - value.toDouble()))));
        });
    } else {
        m_last_motion = QStringLiteral("host-tooltip-enter");
        curve.setCustomType(eased_out);
        m_animation->setDuration(kEnterMs);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this, rest, effect](const QVariant& value) {
            const double v = value.toDouble();
            // The effect belongs to the card, so this check also guards the captured effect
            // pointer below.
            if (!m_card)
                return;
            // Slides from 4 px left of the rest to the rest itself; at value 0.5 the offset is -2
            // px and the opacity 0.5.
            m_card->move(rest + QPoint(static_cast<int>(-kEnterShiftPx * (1.0 - v)), 0));
            effect->setOpacity(v);
        });
    }
    m_animation->setEasingCurve(curve);
    m_animation->start();
}

} // namespace quorvex::host
