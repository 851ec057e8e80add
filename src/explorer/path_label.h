#pragma once

// PathLabel: the path row of a pane ("local-path" or "remote-path"): the
// current directory as a breadcrumb ("path-parts") from the root down, one
// clickable part per level ("path:" + the part's path). A click on a part
// opens it, a click on the last part opens the open-directory dialog, and
// hovering a part highlights it and the parts before it. When the row is
// too narrow the middle parts give way to "…" (it opens the deepest hidden
// directory); the row is elided again whenever its width changes. While
// the pane is connecting the parts are inert. Main thread only.

#include "explorer/pane_paths.h"

#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace quorvex::explorer {

class PaneState;

class PathLabel : public QWidget
{
    Q_OBJECT

public:
    explicit PathLabel(PaneState& state, QWidget* parent = nullptr);

    // The parts now shown (decorated and elided).
    const std::vector<PathPart>& shown_parts() const { return m_shown; }
    QLabel* part_label(const std::string& path) const;
    // Re-reads the pane (path, connection, hover) and redraws the parts.
    void refresh();

Q_SIGNALS:
    void context_menu_requested(QPoint global_position);
    void open_dialog_requested();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void restyle();
    std::vector<PathPart> layout_parts() const;

    PaneState& m_state;
    QWidget* m_parts_row;
    QHBoxLayout* m_parts_layout;
    std::vector<PathPart> m_shown;
    std::vector<QLabel*> m_labels;
    std::string m_built_for; // the path, width and state the parts were built for
    int m_built_width = -1;
    bool m_built_interactive = false;
};

} // namespace quorvex::explorer
