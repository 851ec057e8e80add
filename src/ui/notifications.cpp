/*
 * Shows short messages as a stack of toasts near the top right corner of a parent widget. notify()
 * finds the layer of the window that a widget belongs to, and push() builds a toast and adds it or
 * swaps it for the one with the same identity. A toast leaves through remove(), called by its
 * close button, its timer or remove_notification(). The layout is the only record of the live
 * toasts, and the identity property on each ties timers, buttons and callers to it. Every change
 * to the stack ends in place(), which fits and aligns the layer again.
 */
#include "ui/notifications.h"

#include "ui/icons.h"
#include "ui/kit.h"

#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::ui {
namespace {

constexpr int kWidth = 360;
constexpr int kMargin = 16;
// Clear of the title bar and of the centre's tab strip under it, whose
// buttons sit at the right edge where the toasts are: a tab opened while
// a toast shows must not slide its buttons under it.
constexpr int kTop = 42 + 36 + 6;
constexpr std::chrono::milliseconds kHoverGrace{1500};
constexpr const char* kPointerAtShow = "pointerAtShow";

// The pointer is on the toast now (its own position, not a hover flag that
// a missed leave event can keep set) and was brought there after the toast
// appeared: only then does the toast wait.
bool is_being_read(const QWidget& toast)
{
    // Both positions are global, so they stay comparable when the toast moves within the stack.
    const QPoint pointer = QCursor::pos();
    if (!toast.isVisible() || !toast.rect().contains(toast.mapFromGlobal(pointer)))
        return false;
    return pointer != toast.property(kPointerAtShow).toPoint();
}

const char* kind_name(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::Info:
        return "info";
    case NotificationKind::Success:
        return "success";
    case NotificationKind::Warning:
        return "warning";
    case NotificationKind::Error:
        return "error";
    }
    // Reached only by a value outside the enumerators; it falls back to info, as do the icon and
    // the colour below.
    return "info";
}

std::string_view kind_icon(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::Info:
        return "icons/info.svg";
    case NotificationKind::Success:
        return "icons/circle-check.svg";
    case NotificationKind::Warning:
        return "icons/triangle-alert.svg";
    case NotificationKind::Error:
        return "icons/circle-x.svg";
    }
    return "icons/info.svg";
}

QColor kind_colour(NotificationKind kind, const Theme& theme)
{
    switch (kind) {
    case NotificationKind::Info:
        return theme.info;
    case NotificationKind::Success:
        return theme.success;
    case NotificationKind::Warning:
        return theme.warning;
    case NotificationKind::Error:
        return theme.danger;
    }
    return theme.info;
}


Notification make(NotificationKind kind, QString text, QString identity)
{
    Notification n;
    n.kind = kind;
    n.text = std::move(text);
    n.identity = std::move(identity);
    return n;
}

}  // namespace

Notification Notification::error(QString text, QString identity)
{
    return make(NotificationKind::Error, std::move(text), std::move(identity));
}
Notification Notification::warning(QString text, QString identity)
{
    return make(NotificationKind::Warning, std::move(text), std::move(identity));
}
Notification Notification::info(QString text, QString identity)
{
    return make(NotificationKind::Info, std::move(text), std::move(identity));
}
Notification Notification::success(QString text, QString identity)
{
    return make(NotificationKind::Success, std::move(text), std::move(identity));
}

NotificationLayer::NotificationLayer(QWidget* parent) : QWidget(parent), m_stack(new QVBoxLayout(this))
{
    // notification_layer() finds the layer by this name.
    setObjectName(QStringLiteral("notification-layer"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(8);
    // Holds the layer at exactly the size of its toasts, so it does not cover the rest of the
    // parent and take its clicks.
    m_stack->setSizeConstraint(QLayout::SetFixedSize);
    hide();
}

QWidget* NotificationLayer::find(const QString& identity) const
{
    for (QWidget* toast : toasts())
        if (toast->property("identity").toString() == identity)
            return toast;
    return nullptr;
}

// Read from the layout on each call, so a toast taken out of it no longer counts, even while its
// deletion is pending.
QList<QWidget*> NotificationLayer::toasts() const
{
    QList<QWidget*> list;
    for (int i = 0; i < m_stack->count(); ++i)
        if (QWidget* w = m_stack->itemAt(i)->widget())
            list.push_back(w);
    return list;
}

int NotificationLayer::count() const { return int(toasts().size()); }

// Returns a toast owned by the layer but not yet in the stack; push() chooses its place. Its timer
// is already running by then.
QWidget* NotificationLayer::build(const Notification& n, const QString& identity)
{
    const Theme& theme = Kit::theme();
    auto* toast = new QFrame(this);
    toast->setObjectName(identity);
    toast->setProperty("quorvexRole", QStringLiteral("notification"));
    toast->setProperty("identity", identity);
    toast->setProperty("kind", QString::fromLatin1(kind_name(n.kind)));
    toast->setFixedWidth(kWidth);
    // Where the pointer was when the toast came: a pointer left resting
    // there is not someone reading it.
    toast->setProperty(kPointerAtShow, QCursor::pos());

    auto* row = new QHBoxLayout(toast);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(10);
    auto* mark = new QLabel(toast);
    mark->setObjectName(QStringLiteral("notification-icon"));
    // Tinted once with the theme of this moment, whereas the close button's themed icon follows
    // later switches.
    mark->setPixmap(icon_pixmap(kind_icon(n.kind), kind_colour(n.kind, theme), 18));
    row->addWidget(mark, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    if (!n.title.isEmpty()) {
        auto* title = new QLabel(n.title, toast);
        title->setObjectName(QStringLiteral("notification-title"));
        title->setWordWrap(true);
        texts->addWidget(title);
    }
    auto* text = new QLabel(n.text, toast);
    text->setObjectName(QStringLiteral("notification-text"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!n.title.isEmpty())
        text->setProperty("textStyle", QStringLiteral("muted"));  // the title carries the message
    texts->addWidget(text);
    row->addLayout(texts, 1);

    auto* close = new QToolButton(toast);
    close->setObjectName(QStringLiteral("notification-close"));
    close->setIcon(themed_icon("icons/x.svg", IconTone::Muted));
    close->setToolTip(Kit::text(KitText::Close));
    close->setAutoRaise(true);
    row->addWidget(close, 0, Qt::AlignTop);
    QPointer<QWidget> guard(toast);
    connect(close, &QToolButton::clicked, this, [this, guard] {
        if (guard)
            remove(guard->property("identity").toString());
    });

    // Without a lifetime no timer starts, and the toast stays until it is closed, removed or
    // replaced.
    if (const auto lifetime = lifetime_of(n))
        expire_later(toast, *lifetime);
    return toast;
}

// The notification's own lifetime comes first, then the default for its kind. build() asks once
// per toast, so new defaults leave the toasts already shown alone.
std::optional<std::chrono::milliseconds> NotificationLayer::lifetime_of(const Notification& n) const
{
    if (n.lifetime)
        return n.lifetime;
    if (n.kind == NotificationKind::Info || n.kind == NotificationKind::Success)
        return m_transient_lifetime;
    return m_problem_lifetime;
}

void NotificationLayer::set_default_lifetimes(std::chrono::milliseconds transient, std::chrono::milliseconds problem)
{
    m_transient_lifetime = transient;
    m_problem_lifetime = problem;
}

void NotificationLayer::expire_later(QWidget* toast, std::chrono::milliseconds after)
{
    QPointer<QWidget> guard(toast);
    // The toast is the timer's context object, so deleting it cancels the timer. That matters
    // because remove() goes by identity: the timer of a replaced toast could otherwise take down
    // its successor.
    QTimer::singleShot(after, toast, [this, guard] {
        if (!guard)
            return;
        // Someone reading it with the pointer on it keeps it a little longer.
        if (is_being_read(*guard)) {
            // Checks again after each grace period for as long as the pointer stays. A toast due
            // at 5 s that is being read then is looked at again at 6.5 s, then at 8 s.
            expire_later(guard, kHoverGrace);
            return;
        }
        remove(guard->property("identity").toString());
    });
}

void NotificationLayer::push(const Notification& notification)
{
    const QString identity = notification.identity.isEmpty()
                                 ? QStringLiteral("notification-%1").arg(m_next_identity++)
                                 : notification.identity;
    // Still outside the stack, so the find() below can only return an older toast.
    QWidget* toast = build(notification, identity);
    if (QWidget* old = find(identity)) {
        // Taken before the removal, which would lose it. With A, B and C showing, a new B gets
        // index 1 and stands between A and C again.
        const int at = m_stack->indexOf(old);
        m_stack->removeWidget(old);
        old->deleteLater();
        old->hide();
        m_stack->insertWidget(at, toast);
    } else {
        m_stack->addWidget(toast);
    }
    show();
    raise();
    place();
}

void NotificationLayer::remove(const QString& identity)
{
    QWidget* toast = find(identity);
    if (!toast)
        return;
    // Must come before count(), which would otherwise still include this toast. The layout only
    // lets go of the widget, so hiding and deleting it are separate steps.
    m_stack->removeWidget(toast);
    toast->hide();
    // Deferred because the close button's click ends up here: deleting at once would destroy the
    // button while its signal is still being handled.
    toast->deleteLater();
    if (count() == 0)
        hide();
    place();
}

void NotificationLayer::place()
{
    if (!parentWidget())
        return;
    // The new width must be in place before the right edge is computed from it. In a parent 1200
    // wide, a layer 360 wide goes to x = 1200 - 360 - 16 = 824 and y = 84.
    adjustSize();
    move(parentWidget()->width() - width() - kMargin, kTop);
    raise();
}

NotificationLayer* notification_layer(QWidget* anywhere)
{
    if (!anywhere)
        return nullptr;
    // Searches only the widget's own window, at any depth. From a dialog, which is a window
    // itself, the main window's layer is not found.
    return anywhere->window()->findChild<NotificationLayer*>(QStringLiteral("notification-layer"));
}

// False means that the window has no layer and nothing was shown, so the caller can report the
// message another way.
bool notify(QWidget* anywhere, const Notification& notification)
{
    NotificationLayer* layer = notification_layer(anywhere);
    if (!layer)
        return false;
    layer->push(notification);
    return true;
}

void remove_notification(QWidget* anywhere, const QString& identity)
{
    if (NotificationLayer* layer = notification_layer(anywhere))
        layer->remove(identity);
}

}  // namespace quorvex::ui
