#include "forward/diagram.h"

#include "shared/theme_follow.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

namespace quorvex::forward {
namespace {

const char* role_icon(NodeRole role)
{
    switch (role) {
    case NodeRole::LocalMachine:
        return "icons/laptop.svg";
    case NodeRole::SshServer:
        return "icons/server.svg";
    case NodeRole::Target:
        return "icons/target.svg";
    case NodeRole::AnyAddress:
        return "icons/globe.svg";
    }
    return "icons/target.svg";
}

QFont sized(QFont font, qreal px, int weight = QFont::Normal)
{
    font.setPixelSize(qRound(px));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

}  // namespace

std::array<DiagramNode, 3> route_nodes(host::ForwardKind kind, const QString& listen_text, const QString& target_text)
{
    const bool remote = kind == host::ForwardKind::Remote;
    const bool dynamic = kind == host::ForwardKind::Dynamic;
    const QString local_machine = Quorvex::tr("本机");
    const QString server = Quorvex::tr("SSH 服务器");
    std::array<DiagramNode, 3> nodes;
    nodes[0] = {Quorvex::tr("隧道入口"), remote ? server : local_machine,
                dynamic ? QStringLiteral("SOCKS ") + listen_text : Quorvex::tr("监听 %1").arg(listen_text),
                remote ? NodeRole::SshServer : NodeRole::LocalMachine};
    nodes[1] = {Quorvex::tr("隧道出口"), remote ? local_machine : server, Quorvex::tr("代为连接目标"),
                remote ? NodeRole::LocalMachine : NodeRole::SshServer};
    nodes[2] = {Quorvex::tr("目标"), dynamic ? Quorvex::tr("任意地址") : Quorvex::tr("目标服务"),
                dynamic ? Quorvex::tr("由应用指定") : target_text,
                dynamic ? NodeRole::AnyAddress : NodeRole::Target};
    return nodes;
}

QString route_accessible_name(const std::array<DiagramNode, 3>& nodes)
{
    return nodes[0].title + QStringLiteral(" → ") + nodes[1].title + QStringLiteral(" → ") + nodes[2].title;
}

ForwardDiagram::ForwardDiagram(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("forward-diagram"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_frame.setInterval(kFrameMs);
    connect(&m_frame, &QTimer::timeout, this, &ForwardDiagram::animate);
    m_clock.start();
    load_icons();
    shared::follow_theme(this, [this] {
        load_icons();
        update();
    });
    set_route(host::ForwardKind::Local, {}, {}, 0);
}

void ForwardDiagram::set_route(host::ForwardKind kind, const QString& listen_text, const QString& target_text,
                               std::uint64_t flow_key)
{
    if (flow_key != m_flow_key) {
        m_flow_key = flow_key;
        m_clock.restart();
    }
    m_kind = kind;
    const std::array<DiagramNode, 3> nodes = route_nodes(kind, listen_text, target_text);
    if (nodes == m_nodes)
        return;
    m_nodes = nodes;
    setAccessibleName(route_accessible_name(m_nodes));
    update();
}

double ForwardDiagram::progress() const
{
    return static_cast<double>(m_clock.elapsed() % kCycleMs) / kCycleMs;
}

QSize ForwardDiagram::sizeHint() const
{
    const ui::Theme& theme = ui::Kit::theme();
    return {qRound(theme.rem(36)), qRound(theme.rem(6.25))};
}

QSize ForwardDiagram::minimumSizeHint() const
{
    const ui::Theme& theme = ui::Kit::theme();
    return {qRound(theme.rem(11)), qRound(theme.rem(6.25))};
}

void ForwardDiagram::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_dots = flow_dots(progress());
    m_frame.start();
}

void ForwardDiagram::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_frame.stop();
}

void ForwardDiagram::load_icons()
{
    const ui::Theme& theme = ui::Kit::theme();
    const int icon = qRound(theme.rem(1));
    const int small_icon = qRound(theme.rem(0.75));
    for (NodeRole role : {NodeRole::LocalMachine, NodeRole::SshServer, NodeRole::Target, NodeRole::AnyAddress})
        m_role_icons[static_cast<int>(role)] = ui::icon_pixmap(role_icon(role), theme.foreground, icon);
    m_lock = ui::icon_pixmap("icons/lock.svg", theme.muted_foreground, small_icon);
    m_tunnel_arrow = ui::icon_pixmap("icons/arrow-right.svg", theme.primary, icon);
    m_plain_arrow = ui::icon_pixmap("icons/arrow-right.svg", theme.muted_foreground, icon);
}

const QPixmap& ForwardDiagram::role_pixmap(NodeRole role) const { return m_role_icons[static_cast<int>(role)]; }

ForwardDiagram::Layout ForwardDiagram::layout_boxes() const
{
    const ui::Theme& theme = ui::Kit::theme();
    const qreal gap = theme.rem(0.5);
    const qreal link_width = theme.rem(5);
    const qreal node_width = std::max(0.0, (width() - 2 * link_width - 4 * gap) / 3);
    const qreal h = height();
    Layout layout;
    qreal x = 0;
    for (int i = 0; i < 3; ++i) {
        layout.nodes[i] = QRectF(x, 0, node_width, h);
        x += node_width + gap;
        if (i < 2) {
            layout.links[i] = QRectF(x, 0, link_width, h);
            x += link_width + gap;
        }
    }
    return layout;
}

void ForwardDiagram::animate()
{
    // Only the dots move: each frame repaints the squares a dot left and
    // entered, and nothing when it moved by less than a quarter pixel and
    // kept its opacity to the 256th.
    const Layout layout = layout_boxes();
    const FlowDots next = flow_dots(progress());
    const auto same = [](const FlowDot& a, const FlowDot& b, qreal span) {
        if (a.visible != b.visible)
            return false;
        return !a.visible || (qRound(a.position * span * 4) == qRound(b.position * span * 4) &&
                              qRound(a.opacity * 255) == qRound(b.opacity * 255));
    };
    const std::pair<const FlowDot*, const FlowDot*> dots[2] = {{&m_dots.tunnel, &next.tunnel},
                                                                {&m_dots.plain, &next.plain}};
    for (int i = 0; i < 2; ++i) {
        const QRectF& box = layout.links[i];
        const auto [shown, coming] = dots[i];
        if (same(*shown, *coming, track_holder(box).width()))
            continue;
        QRect dirty;
        if (shown->visible)
            dirty = dot_spot(box, *shown).toAlignedRect();
        if (coming->visible)
            dirty = dirty.united(dot_spot(box, *coming).toAlignedRect());
        update(dirty.adjusted(-1, -1, 1, 1));
    }
    m_dots = next;
}

void ForwardDiagram::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Layout layout = layout_boxes();
    const QRect exposed = event->rect();
    for (int i = 0; i < 3; ++i)
        if (layout.nodes[i].intersects(exposed))
            paint_node(painter, layout.nodes[i], m_nodes[static_cast<std::size_t>(i)]);
    if (layout.links[0].intersects(exposed))
        paint_link(painter, layout.links[0], true, m_dots.tunnel, exposed);
    if (layout.links[1].intersects(exposed))
        paint_link(painter, layout.links[1], false, m_dots.plain, exposed);
}

QRectF ForwardDiagram::track_holder(const QRectF& box) const
{
    const ui::Theme& theme = ui::Kit::theme();
    const qreal caption_height = QFontMetricsF(sized(font(), theme.rem(0.75))).height();
    const qreal arrow = qRound(theme.rem(1));
    const qreal track_top = box.top() + caption_height + theme.rem(0.25);
    const qreal centre_y = track_top + (box.bottom() - track_top) / 2;
    const qreal holder_height = theme.rem(0.5);
    return {box.left(), centre_y - holder_height / 2, std::max(0.0, box.width() - arrow), holder_height};
}

QRectF ForwardDiagram::dot_spot(const QRectF& box, const FlowDot& dot) const
{
    const QRectF holder = track_holder(box);
    const qreal side = ui::Kit::theme().rem(0.5);
    return {holder.left() + 0.85 * dot.position * holder.width(), holder.top(), side, side};
}

void ForwardDiagram::paint_node(QPainter& painter, const QRectF& box, const DiagramNode& node) const
{
    if (box.width() <= 0)
        return;
    const ui::Theme& theme = ui::Kit::theme();
    const QFont caption_font = sized(font(), theme.rem(0.75));
    const QFont title_font = sized(font(), theme.rem(0.875), QFont::Medium);
    const QFont detail_font = sized(font(), theme.rem(0.75));
    const qreal caption_height = QFontMetricsF(caption_font).height();

    painter.setFont(caption_font);
    painter.setPen(theme.muted_foreground);
    painter.drawText(QRectF(box.left(), box.top(), box.width(), caption_height), Qt::AlignCenter,
                     QFontMetricsF(caption_font).elidedText(node.caption, Qt::ElideRight, box.width()));

    const qreal gap = theme.rem(0.25);
    const QRectF card(box.left() + 0.5, box.top() + caption_height + gap + 0.5, box.width() - 1,
                      box.height() - caption_height - gap - 1);
    painter.setPen(QPen(theme.border, 1));
    painter.setBrush(theme.background);
    painter.drawRoundedRect(card, theme.radius, theme.radius);

    const qreal padding = theme.rem(0.5);
    const QRectF inner = card.adjusted(padding, padding, -padding, -padding);
    const int icon_size = qRound(theme.rem(1));
    qreal y = inner.top();
    painter.drawPixmap(QRectF(inner.center().x() - icon_size / 2.0, y, icon_size, icon_size), role_pixmap(node.role),
                       QRectF());
    y += icon_size + gap;
    const QFontMetricsF title_metrics(title_font);
    painter.setFont(title_font);
    painter.setPen(theme.foreground);
    painter.drawText(QRectF(inner.left(), y, inner.width(), title_metrics.height()), Qt::AlignCenter,
                     title_metrics.elidedText(node.title, Qt::ElideRight, inner.width()));
    y += title_metrics.height() + gap;
    const QFontMetricsF detail_metrics(detail_font);
    painter.setFont(detail_font);
    painter.setPen(theme.muted_foreground);
    painter.drawText(QRectF(inner.left(), y, inner.width(), detail_metrics.height()), Qt::AlignCenter,
                     detail_metrics.elidedText(node.detail, Qt::ElideRight, inner.width()));
}

void ForwardDiagram::paint_link(QPainter& painter, const QRectF& box, bool tunnel, const FlowDot& dot,
                                const QRect& exposed) const
{
    const ui::Theme& theme = ui::Kit::theme();
    const QFont caption_font = sized(font(), theme.rem(0.75));
    const QFontMetricsF caption_metrics(caption_font);
    const qreal caption_height = caption_metrics.height();
    const int small_icon = qRound(theme.rem(0.75));
    const qreal gap = theme.rem(0.25);

    // Caption row, centred: for the tunnel a lock before the text.
    if (exposed.top() < box.top() + caption_height) {
        const QString caption = tunnel ? Quorvex::tr("SSH 隧道") : Quorvex::tr("普通连接");
        const qreal text_width = caption_metrics.horizontalAdvance(caption);
        const qreal row_width = text_width + (tunnel ? small_icon + gap : 0);
        qreal x = box.left() + std::max(0.0, (box.width() - row_width) / 2);
        if (tunnel) {
            painter.drawPixmap(QRectF(x, box.top() + (caption_height - small_icon) / 2, small_icon, small_icon),
                               m_lock, QRectF());
            x += small_icon + gap;
        }
        painter.setFont(caption_font);
        painter.setPen(theme.muted_foreground);
        painter.drawText(QRectF(x, box.top(), text_width + 1, caption_height), Qt::AlignLeft | Qt::AlignVCenter,
                         caption);
    }

    // Track: the line holder, then the arrow, centred in the rest of the height.
    const QColor line_colour = tunnel ? theme.primary : theme.muted_foreground;
    const int arrow = qRound(theme.rem(1));
    const QRectF holder = track_holder(box);
    const qreal centre_y = holder.center().y();
    const qreal thickness = tunnel ? theme.rem(0.125) : 1.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(line_colour);
    painter.drawRect(QRectF(holder.left(), centre_y - thickness / 2, holder.width(), thickness));
    if (exposed.right() >= holder.right())
        painter.drawPixmap(QRectF(holder.right(), centre_y - arrow / 2.0, arrow, arrow),
                           tunnel ? m_tunnel_arrow : m_plain_arrow, QRectF());
    if (!dot.visible)
        return;
    QColor fill = theme.primary;
    fill.setAlphaF(static_cast<float>(dot.opacity));
    painter.setBrush(fill);
    if (theme.radius > 0)
        painter.drawEllipse(dot_spot(box, dot));
    else
        painter.drawRect(dot_spot(box, dot));
}

}  // namespace quorvex::forward
