#pragma once

// Toasts on a window: a stack in the top-right corner of the root view.
// A notification has a kind (info, success, warning, error), an optional
// title, a text and an optional identity; pushing one whose identity is
// already shown replaces that one in place. Without an identity every push
// is a fresh toast. Every toast leaves after a while (problems stay longer,
// and a toast the pointer was moved onto waits until the pointer leaves; a
// pointer that was already resting where it appeared holds nothing) or when
// it is closed. Main thread only.

#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class QVBoxLayout;

namespace quorvex::ui {

enum class NotificationKind { Info, Success, Warning, Error };

struct Notification {
    NotificationKind kind = NotificationKind::Info;
    QString title;
    QString text;
    QString identity;  // empty: a fresh identity
    // Absent: the kind's default (info and success leave after 6 s, warnings
    // and errors after 12 s).
    std::optional<std::chrono::milliseconds> lifetime;

    static Notification error(QString text, QString identity = {});
    static Notification warning(QString text, QString identity = {});
    static Notification info(QString text, QString identity = {});
    static Notification success(QString text, QString identity = {});
};

class NotificationLayer : public QWidget
{
    Q_OBJECT

public:
    explicit NotificationLayer(QWidget* parent);

    void push(const Notification& notification);
    // Removes the toast with that identity, if shown.
    void remove(const QString& identity);
    int count() const;
    // The toasts, oldest first (objectName and property "identity": the identity).
    QList<QWidget*> toasts() const;

    // Keeps the layer in the top-right corner of its parent.
    void place();
    // The default lifetimes of info and success toasts and of warnings and
    // errors (a seam for tests that cannot wait them out).
    void set_default_lifetimes(std::chrono::milliseconds transient, std::chrono::milliseconds problem);

private:
    QWidget* find(const QString& identity) const;
    void expire_later(QWidget* toast, std::chrono::milliseconds after);
    QWidget* build(const Notification& notification, const QString& identity);

    std::optional<std::chrono::milliseconds> lifetime_of(const Notification& notification) const;

    QVBoxLayout* m_stack;
    quint64 m_next_identity = 1;
    std::chrono::milliseconds m_transient_lifetime{6000};
    std::chrono::milliseconds m_problem_lifetime{12000};
};

// Pushes on the window of `anywhere` (its root view's notification layer).
// False when that window has no notification layer.
bool notify(QWidget* anywhere, const Notification& notification);
void remove_notification(QWidget* anywhere, const QString& identity);
NotificationLayer* notification_layer(QWidget* anywhere);

}  // namespace quorvex::ui
