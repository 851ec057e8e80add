/*
 * Keeps action handlers in a helper object parented to the widget or application they were
 * registered on, and walks up the widget tree to find and run them. Registering creates the helper
 * on first use; dispatch and has_handler only look for one, so asking leaves no helpers behind.
 * dispatch_later and make_qaction hold the action with a guarded origin and end in dispatch.
 * Handlers may destroy widgets or register more handlers while they run, hence the copies and
 * guards.
 */
#include "ui/dispatch.h"

#include "ui/actions.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace quorvex::ui {
namespace {

// The handlers registered on one object, kept as its child so that they die with it.
class ActionHandlers : public QObject
{
public:
    explicit ActionHandlers(QObject* owner) : QObject(owner) {}

    void add(std::type_index type, ActionHandler handler) { m_entries.push_back({type, std::move(handler)}); }

    bool has(std::type_index type) const
    {
        for (const Entry& entry : m_entries)
            if (entry.type == type)
                return true;
        return false;
    }

    bool run(const Action& action)
    {
        // Copy first: a handler may register further handlers on this object.
        std::vector<ActionHandler> matching;
        // With A registered before B, B runs first, and A runs only if B returns false. The copies
        // are what run, so changes a handler makes to values it captured by copy are gone by the
        // next dispatch.
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
            if (it->type == action.type())
                matching.push_back(it->handler);
        for (ActionHandler& handler : matching)
            if (handler(action))
                return true;
        return false;
    }

private:
    struct Entry {
        std::type_index type;
        ActionHandler handler;
    };
    std::vector<Entry> m_entries;
};

ActionHandlers* handlers_of(QObject* owner, bool create)
{
    if (!owner)
        return nullptr;
    // The class has no Q_OBJECT macro, so dynamic_cast is what tells the helper from the owner's
    // other children.
    for (QObject* child : owner->children())
        if (auto* found = dynamic_cast<ActionHandlers*>(child))
            return found;
    return create ? new ActionHandlers(owner) : nullptr;  // owned by `owner`
}

QWidget* starting_widget(QWidget* origin)
{
    if (origin)
        return origin;
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    return QApplication::activeWindow();
}

}  // namespace

void on_action(QObject* owner, std::type_index type, ActionHandler handler)
{
    // `owner` must not be null, as there would be no helper to add to.
    handlers_of(owner, true)->add(type, std::move(handler));
}

void on_global_action(std::type_index type, ActionHandler handler)
{
    on_action(QCoreApplication::instance(), type, std::move(handler));
}

bool dispatch(const Action& action, QWidget* origin)
{
    for (QWidget* widget = starting_widget(origin); widget; widget = widget->parentWidget()) {
        // The loop step reads the widget's parent, so the walk must know whether a handler that
        // returned false deleted the widget.
        QPointer<QWidget> guard(widget);
        if (ActionHandlers* handlers = handlers_of(widget, false); handlers && handlers->run(action))
            return true;
        if (!guard)
            return true;  // a handler destroyed the path: the action was taken
    }
    ActionHandlers* global = handlers_of(QCoreApplication::instance(), false);
    return global && global->run(action);
}

void dispatch_later(std::unique_ptr<Action> action, QWidget* origin)
{
    QPointer<QWidget> guard(origin);
    // A null guard alone cannot tell a destroyed origin from one never given: the first drops the
    // action, the second starts from the focus when the timer fires.
    const bool had_origin = origin != nullptr;
    std::shared_ptr<Action> kept(std::move(action));
    QTimer::singleShot(0, QCoreApplication::instance(), [kept, guard, had_origin] {
        if (had_origin && !guard)
            return;
        dispatch(*kept, guard.data());
    });
}

bool has_handler(std::type_index type, QWidget* origin)
{
    // Nothing is run here, so a handler that would return false still counts.
    for (QWidget* widget = starting_widget(origin); widget; widget = widget->parentWidget())
        if (ActionHandlers* handlers = handlers_of(widget, false); handlers && handlers->has(type))
            return true;
    ActionHandlers* global = handlers_of(QCoreApplication::instance(), false);
    return global && global->has(type);
}

QAction* make_qaction(const Action& action, const QString& text, QObject* parent, QWidget* origin)
{
    auto* qaction = new QAction(text, parent);  // owned by `parent`
    qaction->setObjectName(QString::fromUtf8(action.name().data(), qsizetype(action.name().size())));
    const std::string_view doc = action_doc(action);
    if (!doc.empty())
        qaction->setToolTip(QString::fromUtf8(doc.data(), qsizetype(doc.size())));
    // The entry can be triggered many times, so it keeps its own copy and does not depend on the
    // caller's action.
    std::shared_ptr<const Action> kept = action.clone();
    QPointer<QWidget> guard(origin);
    const bool had_origin = origin != nullptr;
    QObject::connect(qaction, &QAction::triggered, qaction, [kept, guard, had_origin] {
        if (had_origin && !guard)
            return;
        dispatch(*kept, guard.data());
    });
    return qaction;
}

}  // namespace quorvex::ui
