#pragma once

// HostMark: the small tile that shows a host's operating system, in the host
// tree, the recent hosts and the tab headers. A known kind shows its icon on
// its brand colour (AlmaLinux and macOS invert the window's text on
// background); no kind shows the host's initial on a muted tile. The tile is
// round unless the theme's corners are square. Main thread only.

#include "host/os_kind.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace quorvex::shared {

// Extra small and small share the small look; the rest share the regular look.
enum class MarkSize { ExtraSmall, Small, Medium, Large, Explicit };

class HostMark : public QWidget
{
    Q_OBJECT

public:
    HostMark(const QString& id, MarkSize size, const QString& name, std::optional<host::OsKind> os, bool tooltip,
             QWidget* parent = nullptr);

    void set_host(const QString& name, std::optional<host::OsKind> os);

    bool is_small() const { return m_small; }
    QColor tile_color() const;
    QColor foreground_color() const;
    // The letter shown when no kind is known (empty otherwise).
    QString letter() const;
    bool is_round() const;
    int tile_size() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void update_label();

    bool m_small;
    bool m_tooltip;
    QString m_name;
    std::optional<host::OsKind> m_os;
};

} // namespace quorvex::shared
