/*
 * Switches the dock's centre between two stacked pages, the tab groups and a layer holding the
 * recent-hosts view, and paints the frames of split panes. The empty flag alone decides which page
 * is current. Split frames are styled by object name, so name and style sheet have to change
 * together.
 */
#include "workspace/dock_skin.h"

#include "shared/theme_follow.h"
#include "ui/kit.h"

#include <QFrame>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quorvex::workspace {
namespace {

void paint_split_frame(QFrame* frame)
{
    // The id selector keeps the background from spreading to frames nested inside this one.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: none; }")
                             .arg(frame->objectName(), shared::css_color(ui::Kit::theme().muted)));
}

} // namespace

DockSkin::DockSkin(QWidget* center, QWidget* tabs, QWidget* recent_hosts_view, QObject* parent)
    : QObject(parent), m_center(center), m_tabs(tabs)
{
    m_center->setObjectName(QStringLiteral("dock-area-center"));
    m_stack = new QStackedLayout(m_center);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_layer = new QWidget(m_center);
    m_layer->setObjectName(QStringLiteral("recent-hosts-layer"));
    auto* fill = new QVBoxLayout(m_layer);
    fill->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_layer);
    m_stack->addWidget(m_tabs);
    // Needs the layer and its layout, both made above.
    set_recent_hosts_view(recent_hosts_view);
    apply();
}

QFrame* DockSkin::make_split_frame(int index, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    set_split_index(frame, index);
    shared::follow_theme(frame, [frame] { paint_split_frame(frame); });
    return frame;
}

void DockSkin::set_split_index(QFrame* frame, int index)
{
    frame->setObjectName(QStringLiteral("dock-split-frame-%1").arg(index));
    // The old style sheet selects the old name, so renumbering a frame from 1 to 2 must paint
    // again to keep its background.
    paint_split_frame(frame);
}

void DockSkin::set_center_empty(bool empty)
{
    if (empty == m_center_empty)
        return;
    m_center_empty = empty;
    // The page is switched before the signal, so listeners already see the new one.
    apply();
    Q_EMIT center_empty_changed(empty);
}

void DockSkin::set_recent_hosts_view(QWidget* view)
{
    // Deferred deletion lets a page be replaced from within one of its own event handlers.
    if (m_recent_hosts)
        m_recent_hosts->deleteLater();
    m_recent_hosts = view;
    if (view) {
        view->setParent(m_layer);
        m_layer->layout()->addWidget(view);
    }
}

void DockSkin::apply()
{
    m_stack->setCurrentWidget(m_center_empty ? m_layer : m_tabs);
}

} // namespace quorvex::workspace
