/*
 * Draws the route of a forward as three cards joined by two connectors, with dots moving along the
 * connectors. set_route turns the kind and endpoint texts into node records, and layout_boxes
 * derives the rectangles from those records, the font, the theme and the widget's size. The layout
 * is not cached: painting, the frame timer and shown_detail each compute it again from the same
 * inputs. The timer calls animate, which reads the clock, invalidates only the squares where a dot
 * changed and stores the new dots in m_dots. paintEvent draws from m_dots, not from the clock, so
 * the dots it paints are the ones animate invalidated for.
 */
#include "forward/diagram.h"

#include "shared/theme_follow.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numeric>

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

// QFont takes whole pixel sizes, so a fractional size is rounded here. The font comes in by value,
// which leaves the caller's base font unchanged.
QFont sized(QFont font, qreal px, int weight = QFont::Normal)
{
    font.setPixelSize(qRound(px));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

struct DiagramFonts {
    QFont caption;
    QFont title;
    QFont detail;
};

DiagramFonts diagram_fonts(const QFont& base, const ui::Theme& theme)
{
    return {sized(base, theme.rem(0.75)), sized(base, theme.rem(0.875), QFont::Medium), sized(base, theme.rem(0.75))};
}

// "监听 [2001:db8::1]:8080" breaks before the address, which stays whole; a
// detail without a space keeps its one line.
QStringList detail_lines(const QString& detail)
{
    const qsizetype space = detail.lastIndexOf(QLatin1Char(' '));
    // Covers both no space (-1) and a single space at the very start (0), which would otherwise
    // give an empty first line.
    if (space <= 0)
        return {detail};
    return {detail.left(space), detail.mid(space + 1)};
}

QString link_caption(bool tunnel) { return tunnel ? Quorvex::tr("SSH 隧道") : Quorvex::tr("普通连接"); }

// Widths such that each is at least its need and the narrow ones share what
// is left equally; `total` is at least the sum of the needs.
std::array<qreal, 3> fill_widths(const std::array<qreal, 3>& needs, qreal total)
{
    std::array<qreal, 3> widths{};
    std::array<bool, 3> fixed{};
    qreal left = total;
    int free = 3;
    // Each pass fixes the cards whose need exceeds an equal share, which lowers the share for the
    // others, so it repeats until nothing changes. Needs 50, 100, 200 with total 390: the share
    // 130 fixes 200; the share 190 / 2 = 95 fixes 100; the last card takes the remaining 90
    // instead of 50.
    for (bool changed = true; changed && free > 0;) {
        changed = false;
        const qreal share = left / free;
        for (std::size_t i = 0; i < 3; ++i)
            if (!fixed[i] && needs[i] > share) {
                widths[i] = needs[i];
                fixed[i] = true;
                left -= needs[i];
                --free;
                changed = true;
            }
    }
    // The division runs only for a card that is not fixed, so free is at least 1 whenever it is
    // used.
    for (std::size_t i = 0; i < 3; ++i)
        if (!fixed[i])
            widths[i] = left / free;
    return widths;
}

}  // namespace

// Only Remote swaps the two ends: its entry is on the server and its exit on the local machine.
// Dynamic shares the entry and exit of Local but ignores target_text, because the application
// names the address on each connection.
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
    // The fixed vertical policy makes sizeHint decide the height; only the width follows the
    // dialog.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_frame.setInterval(kFrameMs);
    connect(&m_frame, &QTimer::timeout, this, &ForwardDiagram::animate);
    m_clock.start();
    load_icons();
    shared::follow_theme(this, [this] {
        load_icons();
        update();
    });
    // Fills m_nodes so that the layout has texts before a caller sets a route. The key 0 equals
    // the initial m_flow_key, so the clock started above is not restarted.
    set_route(host::ForwardKind::Local, {}, {}, 0);
}

void ForwardDiagram::set_route(host::ForwardKind kind, const QString& listen_text, const QString& target_text,
                               std::uint64_t flow_key)
{
    // Checked before the nodes are compared, so a new key restarts the cycle even when the texts
    // stay the same, and an edited text under the same key leaves the dot's phase alone.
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
    // The remainder keeps the result below 1: 4500 ms elapsed gives 900 / 3600 = 0.25.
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
    // The clock runs on while the widget is hidden but the timer does not, so m_dots is stale by
    // now. Refreshing it here keeps the first paint from showing the dots where they were at
    // hiding.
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
    // The enumerator's value is the array index, here and in role_pixmap. A new role needs an
    // entry in this list, a case in role_icon and a larger m_role_icons. The theme's colours are
    // baked into the pixmaps, which is why a theme change has to run this again.
    for (NodeRole role : {NodeRole::LocalMachine, NodeRole::SshServer, NodeRole::Target, NodeRole::AnyAddress})
        m_role_icons[static_cast<int>(role)] = ui::icon_pixmap(role_icon(role), theme.foreground, icon);
    m_lock = ui::icon_pixmap("icons/lock.svg", theme.muted_foreground, small_icon);
    m_tunnel_arrow = ui::icon_pixmap("icons/arrow-right.svg", theme.primary, icon);
    m_plain_arrow = ui::icon_pixmap("icons/arrow-right.svg", theme.muted_foreground, icon);
}

const QPixmap& ForwardDiagram::role_pixmap(NodeRole role) const { return m_role_icons[static_cast<int>(role)]; }

// The width a card needs to show its texts without eliding, in one of its two arrangements. It has
// to agree with card_text and paint_node about padding, icon size and gap, or a card given exactly
// this width would still elide.
qreal ForwardDiagram::card_width(const DiagramNode& node, bool wrapped) const
{
    const ui::Theme& theme = ui::Kit::theme();
    const DiagramFonts fonts = diagram_fonts(font(), theme);
    const QFontMetricsF caption(fonts.caption);
    const QFontMetricsF title(fonts.title);
    const QFontMetricsF detail(fonts.detail);
    qreal text = std::max(caption.horizontalAdvance(node.caption), title.horizontalAdvance(node.title));
    // In the wrapped arrangement the icon stands beside the title, so the title row also needs the
    // icon's 1 rem and the gap of 0.25 rem.
    if (wrapped)
        text = std::max(text, title.horizontalAdvance(node.title) + theme.rem(1) + theme.rem(0.25));
    for (const QString& line : wrapped ? detail_lines(node.detail) : QStringList{node.detail})
        text = std::max(text, detail.horizontalAdvance(line));
    // Padding on both sides, the border and a pixel for rounding.
    return std::ceil(text) + 2 * theme.rem(0.5) + 2;
}

ForwardDiagram::Layout ForwardDiagram::layout_boxes() const
{
    const ui::Theme& theme = ui::Kit::theme();
    const qreal gap = theme.rem(0.5);
    // Five boxes in a row have four gaps between them. The clamp keeps a very narrow widget from
    // producing negative widths.
    const qreal available = std::max(0.0, width() - 4 * gap);
    const QFontMetricsF caption(diagram_fonts(font(), theme).caption);
    // The rounded lock size plus its gap, the same sum that paint_link puts before the tunnel's
    // caption.
    const qreal lock = qRound(theme.rem(0.75)) + theme.rem(0.25);
    std::array<qreal, 2> link_least{};
    std::array<qreal, 2> link_preferred{};
    for (std::size_t i = 0; i < 2; ++i) {
        const bool tunnel = i == 0;
        const qreal caption_width = std::ceil(caption.horizontalAdvance(link_caption(tunnel)) + (tunnel ? lock : 0));
        link_least[i] = std::max(theme.rem(2.5), caption_width);
        link_preferred[i] = std::max(theme.rem(5), caption_width);
    }
    std::array<qreal, 3> one_line{};
    std::array<qreal, 3> wrapped{};
    for (std::size_t i = 0; i < 3; ++i) {
        one_line[i] = card_width(m_nodes[i], false);
        // Wrapping can make a card wider, since the icon moves beside the title. Taking the
        // smaller width turns that case into a gain of zero, so the loop below never picks such a
        // card.
        wrapped[i] = std::min(one_line[i], card_width(m_nodes[i], true));
    }
    const auto sum = [](const auto& widths) { return std::accumulate(widths.begin(), widths.end(), 0.0); };
    const qreal least_links = sum(link_least);
    const qreal preferred_links = sum(link_preferred);
    // The connectors shrink from their preferred width towards their captions
    // before a card wraps, and then only the cards that gain most wrap; cards
    // that still do not fit share the rest in proportion and elide.
    std::array<qreal, 3> needs = one_line;
    // Each pass moves the card with the largest gain to its wrapped width, after which its gain is
    // zero. That bounds the loop to three passes, and the break ends it when no card can shrink
    // further.
    while (sum(needs) + least_links > available) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < 3; ++i)
            if (needs[i] - wrapped[i] > needs[best] - wrapped[best])
                best = i;
        if (needs[best] <= wrapped[best])
            break;
        needs[best] = wrapped[best];
    }
    // The connectors take what the cards leave, within their two limits. With 600 available, cards
    // needing 480 and limits of 80 and 160, they get 120; stretch is then 40 / 80 = 0.5 and each
    // connector sits halfway between its own limits.
    const qreal for_links = std::clamp(available - sum(needs), least_links, preferred_links);
    // When both captions are wider than the preferred minimum, the two sums are equal; the test
    // avoids dividing by zero.
    const qreal stretch = preferred_links > least_links ? (for_links - least_links) / (preferred_links - least_links) : 1;
    std::array<qreal, 2> links{};
    for (std::size_t i = 0; i < 2; ++i)
        links[i] = link_least[i] + stretch * (link_preferred[i] - link_least[i]);
    const qreal for_cards = std::max(0.0, available - for_links);
    if (sum(needs) > for_cards)
        for (qreal& need : needs)
            need *= for_cards / sum(needs);
    const std::array<qreal, 3> cards = fill_widths(needs, for_cards);

    const qreal h = height();
    Layout layout;
    qreal x = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        layout.nodes[i] = QRectF(x, 0, cards[i], h);
        x += cards[i] + gap;
        if (i < 2) {
            layout.links[i] = QRectF(x, 0, links[i], h);
            x += links[i] + gap;
        }
    }
    return layout;
}

ForwardDiagram::CardText ForwardDiagram::card_text(const QRectF& box, const DiagramNode& node) const
{
    const ui::Theme& theme = ui::Kit::theme();
    const QFontMetricsF detail(diagram_fonts(font(), theme).detail);
    // Must equal the width of `inner` in paint_node: the card is 1 pixel narrower than the box and
    // padded by 0.5 rem on each side.
    const qreal inner = box.width() - 2 * theme.rem(0.5) - 1;
    CardText text;
    QStringList lines{node.detail};
    // A detail is broken only when it is too wide and has a usable space; otherwise it stays on
    // one line and is elided if necessary.
    if (detail.horizontalAdvance(node.detail) > inner && detail_lines(node.detail).size() > 1) {
        lines = detail_lines(node.detail);
        text.icon_beside_title = true;
    }
    // An address keeps both ends when elided: its host's start and its port.
    for (const QString& line : lines)
        text.detail.append(detail.elidedText(line, Qt::ElideMiddle, inner));
    return text;
}

QStringList ForwardDiagram::shown_detail(std::size_t index) const
{
    if (index >= m_nodes.size())
        return {};
    return card_text(layout_boxes().nodes[index], m_nodes[index]).detail;
}

void ForwardDiagram::animate()
{
    // Only the dots move: each frame repaints the squares a dot left and
    // entered, and nothing when it moved by less than a quarter pixel and
    // kept its opacity to the 256th.
    const Layout layout = layout_boxes();
    const FlowDots next = flow_dots(progress());
    // Rounding to a fixed grid, instead of testing the difference, means slow drift is still
    // noticed when it crosses a step, although m_dots is replaced every frame. On a span of 80,
    // positions 0.500 and 0.501 both round to 160 and count as equal, while 0.502 gives 161. Two
    // hidden dots are equal whatever their other values.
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
        // A dot that was hidden leaves dirty null, and uniting a null rectangle with the new
        // square gives just that square.
        if (shown->visible)
            dirty = dot_spot(box, *shown).toAlignedRect();
        if (coming->visible)
            dirty = dirty.united(dot_spot(box, *coming).toAlignedRect());
        // One more pixel on each side covers the soft edge that antialiasing leaves around the
        // dot.
        update(dirty.adjusted(-1, -1, 1, 1));
    }
    // Has to follow the loop, because `dots` points into m_dots. update() only schedules a paint,
    // so paintEvent already sees the new values.
    m_dots = next;
}

void ForwardDiagram::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Layout layout = layout_boxes();
    // This is the bounding box of the exposed region. When the dots on both connectors change, it
    // spans the middle card too, which is then drawn again although Qt clips the output to the
    // region itself.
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
    // Centres the track in the space below the caption row, level with the middle of the cards,
    // which start at the same offset. For a box 100 high with a caption of 15 and a gap of 4,
    // track_top is 19 and the centre 59.5.
    const qreal centre_y = track_top + (box.bottom() - track_top) / 2;
    const qreal holder_height = theme.rem(0.5);
    return {box.left(), centre_y - holder_height / 2, std::max(0.0, box.width() - arrow), holder_height};
}

QRectF ForwardDiagram::dot_spot(const QRectF& box, const FlowDot& dot) const
{
    const QRectF holder = track_holder(box);
    const qreal side = ui::Kit::theme().rem(0.5);
    // The position sets the dot's left edge and covers 85% of the holder: on a holder 80 wide,
    // position 1 puts the edge at 68. The side equals the holder's height, so the dot is centred
    // on the line. animate invalidates this same square, so paint_link must not draw a dot outside
    // it.
    return {holder.left() + 0.85 * dot.position * holder.width(), holder.top(), side, side};
}

void ForwardDiagram::paint_node(QPainter& painter, const QRectF& box, const DiagramNode& node) const
{
    if (box.width() <= 0)
        return;
    const ui::Theme& theme = ui::Kit::theme();
    const DiagramFonts fonts = diagram_fonts(font(), theme);
    const qreal caption_height = QFontMetricsF(fonts.caption).height();

    painter.setFont(fonts.caption);
    painter.setPen(theme.muted_foreground);
    painter.drawText(QRectF(box.left(), box.top(), box.width(), caption_height), Qt::AlignCenter,
                     QFontMetricsF(fonts.caption).elidedText(node.caption, Qt::ElideRight, box.width()));

    const qreal gap = theme.rem(0.25);
    // The half-pixel inset puts the 1-pixel border on pixel centres when the box lies on whole
    // pixels, so antialiasing does not smear it over two rows.
    const QRectF card(box.left() + 0.5, box.top() + caption_height + gap + 0.5, box.width() - 1,
                      box.height() - caption_height - gap - 1);
    painter.setPen(QPen(theme.border, 1));
    painter.setBrush(theme.background);
    painter.drawRoundedRect(card, theme.radius, theme.radius);

    const qreal padding = theme.rem(0.5);
    const QRectF inner = card.adjusted(padding, padding, -padding, -padding);
    const int icon_size = qRound(theme.rem(1));
    const CardText text = card_text(box, node);
    const QFontMetricsF title_metrics(fonts.title);
    qreal y = inner.top();
    if (text.icon_beside_title) {
        const qreal row_height = std::max<qreal>(icon_size, title_metrics.height());
        const qreal title_room = std::max(0.0, inner.width() - icon_size - gap);
        const QString title = title_metrics.elidedText(node.title, Qt::ElideRight, title_room);
        // The extra pixel keeps fractional text widths from being clipped; the cap keeps the title
        // inside the room left by the icon.
        const qreal title_width = std::min(title_room, title_metrics.horizontalAdvance(title) + 1);
        // Icon, gap and title are centred as one group, starting at the left edge if they fill the
        // row.
        const qreal x = inner.left() + std::max(0.0, (inner.width() - icon_size - gap - title_width) / 2);
        // An empty source rectangle makes Qt draw the whole pixmap into the target rectangle.
        painter.drawPixmap(QRectF(x, y + (row_height - icon_size) / 2, icon_size, icon_size), role_pixmap(node.role),
                           QRectF());
        painter.setFont(fonts.title);
        painter.setPen(theme.foreground);
        painter.drawText(QRectF(x + icon_size + gap, y, title_width, row_height), Qt::AlignLeft | Qt::AlignVCenter,
                         title);
        y += row_height + gap;
    } else {
        painter.drawPixmap(QRectF(inner.center().x() - icon_size / 2.0, y, icon_size, icon_size),
                           role_pixmap(node.role), QRectF());
        y += icon_size + gap;
        painter.setFont(fonts.title);
        painter.setPen(theme.foreground);
        painter.drawText(QRectF(inner.left(), y, inner.width(), title_metrics.height()), Qt::AlignCenter,
                         title_metrics.elidedText(node.title, Qt::ElideRight, inner.width()));
        y += title_metrics.height() + gap;
    }
    const qreal line_height = QFontMetricsF(fonts.detail).height();
    painter.setFont(fonts.detail);
    painter.setPen(theme.muted_foreground);
    // The lines come already elided from card_text, so they are drawn as they are.
    for (const QString& line : text.detail) {
        painter.drawText(QRectF(inner.left(), y, inner.width(), line_height), Qt::AlignCenter, line);
        y += line_height;
    }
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
        // Most dot frames expose only the track, so this row is skipped for them. The caption is
        // not elided here: layout_boxes never makes a connector narrower than its caption, with
        // the lock included for the tunnel.
        const QString caption = link_caption(tunnel);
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
    // Redrawn on each call, since the exposed square has lost the piece of line under the old dot.
    // The dot goes on top afterwards.
    painter.drawRect(QRectF(holder.left(), centre_y - thickness / 2, holder.width(), thickness));
    // The arrow starts where the holder ends, so it is left out when the exposed area stops before
    // that point.
    if (exposed.right() >= holder.right())
        painter.drawPixmap(QRectF(holder.right(), centre_y - arrow / 2.0, arrow, arrow),
                           tunnel ? m_tunnel_arrow : m_plain_arrow, QRectF());
    if (!dot.visible)
        return;
    QColor fill = theme.primary;
    fill.setAlphaF(static_cast<float>(dot.opacity));
    painter.setBrush(fill);
    // A theme without rounded corners gets a square dot.
    if (theme.radius > 0)
        painter.drawEllipse(dot_spot(box, dot));
    else
        painter.drawRect(dot_spot(box, dot));
}

}  // namespace quorvex::forward
