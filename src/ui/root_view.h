#pragma once

// The root view of a window: the window's content (the workspace) filling
// it, with the notification layer and the dialog layer above. Notifications
// and dialogs pushed on the window appear here. Main thread only.

#include <QPointer>
#include <QWidget>

namespace quorvex::ui {

class DialogLayer;
class NotificationLayer;

class RootView : public QWidget
{
    Q_OBJECT

public:
    explicit RootView(QWidget* parent = nullptr);
    // The content goes first, while the window's other children (the stores
    // the content reports to) are still there.
    ~RootView() override;

    // Takes ownership; replaces any earlier content.
    void set_content(QWidget* content);
    QWidget* content() const { return m_content.data(); }
    NotificationLayer* notifications() const { return m_notifications; }
    DialogLayer* dialogs() const { return m_dialogs; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place_layers();

    QPointer<QWidget> m_content;
    NotificationLayer* m_notifications;
    DialogLayer* m_dialogs;
};

}  // namespace quorvex::ui
