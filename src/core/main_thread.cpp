#include "core/main_thread.h"

#include <QMetaObject>

#include <mutex>

namespace quorvex {

void post_to_main_thread(QObject* context, std::function<void()> fn)
{
    // A queued call is bound to its context: Qt discards it with the
    // context's pending events when the context is destroyed.
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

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
    post_to_main_thread(m_gate->context, std::move(fn));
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

} // namespace quorvex
