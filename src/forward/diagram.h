#pragma once

// ForwardDiagram: the route of one forward in the forward dialog, drawn as
// three cards (where traffic enters the SSH tunnel, where it leaves it, and
// where it finally goes) joined by the tunnel and a plain connection. A dot
// runs along the route once every 3.6 s to show the direction. The dialog
// sets the route whenever its kind or endpoints change; the dot keeps its
// phase until the flow key changes. The repaint timer runs only while the
// diagram is visible. Main thread only.

#include "forward/forward_rules.h"
#include "host/records.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>

namespace quorvex::forward {

enum class NodeRole : std::uint8_t { LocalMachine = 0, SshServer = 1, Target = 2, AnyAddress = 3 };

struct DiagramNode {
    QString caption;
    QString title;
    QString detail;
    NodeRole role = NodeRole::LocalMachine;
    bool operator==(const DiagramNode&) const = default;
};

// The three cards of a route, left to right.
std::array<DiagramNode, 3> route_nodes(host::ForwardKind kind, const QString& listen_text,
                                       const QString& target_text);
// "本机 → SSH 服务器 → 目标服务" and the like.
QString route_accessible_name(const std::array<DiagramNode, 3>& nodes);

class ForwardDiagram : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCycleMs = 3600;
    static constexpr int kFrameMs = 16;

    explicit ForwardDiagram(QWidget* parent = nullptr);

    void set_route(host::ForwardKind kind, const QString& listen_text, const QString& target_text,
                   std::uint64_t flow_key);
    const std::array<DiagramNode, 3>& nodes() const { return m_nodes; }
    std::uint64_t flow_key() const { return m_flow_key; }
    // Progress through the current cycle, 0..1.
    double progress() const;
    bool is_animating() const { return m_frame.isActive(); }

    // The detail lines of card `index` as painted, after any wrap or elision.
    QStringList shown_detail(std::size_t index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Layout {
        QRectF nodes[3];
        QRectF links[2];
    };
    // How a card's texts sit in its box: the detail on one line under the
    // title and its icon, or, when the box is too narrow for it, broken after
    // its last space with the icon moved beside the title to keep the height.
    struct CardText {
        QStringList detail;
        bool icon_beside_title = false;
    };
    // Each card is as wide as its texts (the spare width shared so that the
    // narrow ones grow first); the connectors give way before a detail wraps.
    Layout layout_boxes() const;
    qreal card_width(const DiagramNode& node, bool wrapped) const;
    CardText card_text(const QRectF& box, const DiagramNode& node) const;
    void paint_node(class QPainter& painter, const QRectF& box, const DiagramNode& node) const;
    void paint_link(class QPainter& painter, const QRectF& box, bool tunnel, const FlowDot& dot,
                    const QRect& exposed) const;
    // The connector's line holder, and the dot's square on it.
    QRectF track_holder(const QRectF& box) const;
    QRectF dot_spot(const QRectF& box, const FlowDot& dot) const;
    // Renders the icons once per theme: a frame only draws pixmaps.
    void load_icons();
    void animate();
    const QPixmap& role_pixmap(NodeRole role) const;

    host::ForwardKind m_kind = host::ForwardKind::Local;
    std::array<DiagramNode, 3> m_nodes;
    std::uint64_t m_flow_key = 0;
    QElapsedTimer m_clock;
    QTimer m_frame;
    // The dots as last painted; a frame repaints a dot only where it moved or faded.
    FlowDots m_dots;
    QPixmap m_role_icons[4];
    QPixmap m_lock;
    QPixmap m_tunnel_arrow;
    QPixmap m_plain_arrow;
};

}  // namespace quorvex::forward
