#pragma once

// HostTooltipOverlay: the host panel's one tooltip card. A show request waits
// 500 ms before the card appears (sliding 4 px in from the left while fading
// in, 150 ms, cubic out); a show request while the card is up (or about to
// hide) replaces it at once and glides it from the old row's middle to the
// new one's (200 ms, cubic in-out); a hide request takes the card away after
// 300 ms unless a show comes first. The card lives on the panel's window,
// above everything else. Main thread only.

#include "host/host_tree.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

class QFrame;
class QLabel;
class QVariantAnimation;
class QWidget;

namespace quorvex::host {

class HostTooltipOverlay : public QObject
{
    Q_OBJECT

public:
    // `owner`: a widget on the window the card is drawn on.
    explicit HostTooltipOverlay(QWidget* owner);
    ~HostTooltipOverlay() override;

    // `anchor` in window coordinates.
    void request_show(const HostTooltip& tooltip, QRect anchor);
    void request_hide();

    bool is_showing() const { return m_showing; }
    bool has_pending_show() const { return m_show_timer.isActive(); }
    bool has_pending_hide() const { return m_hide_timer.isActive(); }
    std::uint64_t show_counter() const { return m_counter; }
    // "host-tooltip-enter" or "host-tooltip-move": the motion last started.
    QString last_motion() const { return m_last_motion; }
    QFrame* card() const { return m_card; }

private:
    void ensure_card();
    void fill(const HostTooltip& tooltip);
    void show_pending();
    void hide_now();
    // Where the card rests for the current anchor.
    QPoint resting_position() const;
    void animate(bool moving, QRect previous);

    QPointer<QWidget> m_owner;
    QPointer<QFrame> m_card;
    QLabel* m_address = nullptr;
    QLabel* m_notes = nullptr;
    QVariantAnimation* m_animation = nullptr;
    QTimer m_show_timer;
    QTimer m_hide_timer;
    bool m_showing = false;
    HostTooltip m_pending;
    QRect m_pending_anchor;
    QRect m_anchor;
    std::uint64_t m_counter = 0;
    QString m_last_motion;
};

} // namespace quorvex::host
