#include "core/main_thread.h"

#include <QMetaObject>

#include <mutex>

namespace quorvex {

struct MainThreadInbox::Gate {
    std::mutex mutex;
    QObject* context = nullptr; // null once the context began its destruction
};

MainThreadInbox::MainThreadInbox(QObject* context) : m_gate(std::make_shared<Gate>())
{
    m_gate->context = context;
    // destroyed() is emitted on the context's thread at the start of its
    // destructor; posts made before it are discarded by Qt, later ones here.
    QObject::connect(context, &QObject::destroyed, [gate = m_gate] {
        std::lock_guard lock(gate->mutex);
        gate->context = nullptr;
    });
}

bool MainThreadInbox::post(std::function<void()> fn) const
{
    std::lock_guard lock(m_gate->mutex);
    if (!m_gate->context)
        return false;
    // A queued call is bound to its context: Qt discards it with the
    // context's pending events when the context is destroyed.
    QMetaObject::invokeMethod(m_gate->context, std::move(fn), Qt::QueuedConnection);
    return true;
}

bool MainThreadInbox::is_alive() const
{
    std::lock_guard lock(m_gate->mutex);
    return m_gate->context != nullptr;
}

void MainThreadInbox::close() const
{
    std::lock_guard lock(m_gate->mutex);
    m_gate->context = nullptr;
}

PumpBase::PumpBase(PumpPace pace, std::function<void(std::size_t)> on_turn, std::function<void()> on_end,
                   QObject* parent)
    : QObject(parent), m_inbox(this), m_pace(pace), m_on_turn(std::move(on_turn)), m_on_end(std::move(on_end))
{
    m_timer.setSingleShot(true);
    // A cadence of a few milliseconds is a frame rate: a coarse timer's
    // slack would show.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_pace.cadence);
    connect(&m_timer, &QTimer::timeout, this, &PumpBase::turn);
    // The first turn runs from the event loop, once the derived part exists.
    m_inbox.post([this] { turn(); });
}

void PumpBase::retire()
{
    stop();
    deleteLater();
}

std::function<void()> PumpBase::wake_callback()
{
    return [inbox = m_inbox, self = this] { inbox.post([self] { self->wake(); }); };
}

void PumpBase::turn()
{
    if (m_stopped)
        return;
    std::size_t taken = 0;
    Taken last = Taken::Message;
    while (taken < m_pace.batch) {
        last = take(taken == 0);
        if (last != Taken::Message)
            break;
        ++taken;
        if (m_stopped)
            return; // the owner went away while a message was applied
    }
    if (taken > 0 && m_on_turn)
        m_on_turn(taken);
    if (last == Taken::Ended) {
        m_stopped = true;
        if (m_on_end)
            m_on_end();
        return;
    }
    if (taken > 0)
        m_timer.start(); // keep the cadence while messages flow
}

void PumpBase::wake()
{
    if (!m_timer.isActive())
        turn();
}

} // namespace quorvex
