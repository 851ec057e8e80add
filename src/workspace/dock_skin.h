#pragma once

// DockSkin: how the workspace's dock draws its own frame: the outer area
// ("dock-area"), a frame per split pane ("dock-split-frame-<index>") on the
// theme's tab-bar background, and the centre area ("dock-area-center"),
// which shows the recent-hosts page over the whole centre while no centre
// tab is open. Shared by the dock and the workspace. Main thread only.

#include <QObject>
#include <QPointer>

class QFrame;
class QStackedLayout;
class QWidget;

namespace quorvex::workspace {

// What the workspace asks of the page shown over the empty centre.
class RecentHostsPage
{
public:
    // The centre has just emptied: Enter must not reconnect an earlier choice.
    virtual void clear_selection() = 0;

protected:
    ~RecentHostsPage() = default;
};

class DockSkin : public QObject
{
    Q_OBJECT

public:
    // `center` becomes the centre area: it gets the id and a stacked layout
    // holding the recent-hosts layer and `tabs` (the tab groups).
    DockSkin(QWidget* center, QWidget* tabs, QWidget* recent_hosts_view, QObject* parent = nullptr);

    // A frame for split pane `index`, on the tab-bar background.
    static QFrame* make_split_frame(int index, QWidget* parent);
    static void set_split_index(QFrame* frame, int index);

    // Stores the flag; only a change redraws the centre.
    void set_center_empty(bool empty);
    bool center_empty() const { return m_center_empty; }

    // Replaces the page shown over the empty centre (ownership taken).
    void set_recent_hosts_view(QWidget* view);
    QWidget* recent_hosts_view() const { return m_recent_hosts; }
    QWidget* recent_hosts_layer() const { return m_layer; }

Q_SIGNALS:
    void center_empty_changed(bool empty);

private:
    void apply();

    QWidget* m_center;
    QWidget* m_tabs;
    QWidget* m_layer;
    QPointer<QWidget> m_recent_hosts;
    QStackedLayout* m_stack;
    // False until construction ends, as the dock starts.
    bool m_center_empty = false;
};

} // namespace quorvex::workspace
