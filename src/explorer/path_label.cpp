/*
 * Draws a pane's current path as a row of clickable labels kept in step with PaneState. A change
 * of the state, the theme or the row's width ends in refresh, which rebuilds the labels only when
 * the path, width or interactivity differs from the last build, and then recolours them. The event
 * filter turns hovering into the state's breadcrumb focus and clicks into explorer commands.
 * m_shown and m_labels run in parallel: index i in one describes the label at i in the other.
 */
#include "explorer/path_label.h"

#include "explorer/explorer_internal.h"
#include "explorer/formats.h"
#include "explorer/pane_menus.h"
#include "explorer/pane_state.h"
#include "shared/theme_follow.h"
#include "ui/kit.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include <cmath>

namespace quorvex::explorer {
namespace {


constexpr const char* kPathProperty = "part-path";

} // namespace

PathLabel::PathLabel(PaneState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(state.is_remote() ? "remote-path" : "local-path");
    setAttribute(Qt::WA_StyledBackground);
    // Ignored width keeps a long path from forcing the pane wider; the text is fitted to the width
    // given.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    m_parts_row = new QWidget(this);
    m_parts_row->setObjectName("path-parts");
    m_parts_row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_parts_layout = new QHBoxLayout(m_parts_row);
    m_parts_layout->setContentsMargins(0, 0, 0, 0);
    m_parts_layout->setSpacing(0);
    m_parts_layout->addStretch(1);
    layout->addWidget(m_parts_row, 1);
    m_parts_row->installEventFilter(this); // its width decides the elision
    // The added 8 is the layout's 4 pixel margin above and below the row of parts.
    setFixedHeight(int(std::lround(ui::Kit::theme().rem(1.5))) + 8);
    connect(&state, &PaneState::changed, this, &PathLabel::refresh);
    auto restyle_row = [this] {
        const ui::Theme& theme = ui::Kit::theme();
        // The #name selector limits the background and border to this widget; without it the child
        // labels would take them too. The object name must therefore be set first.
        setStyleSheet(QStringLiteral("#%1 { background: %2; border-bottom: 1px solid %3; }")
                          .arg(objectName(), shared::css_color(theme.muted), shared::css_color(theme.border)));
        m_built_width = -1; // colours and font size may have changed
        refresh();
    };
    restyle_row();
    shared::follow_theme(this, restyle_row);
    refresh();
}

QLabel* PathLabel::part_label(const std::string& path) const
{
    return m_parts_row->findChild<QLabel*>("path:" + qtext(path), Qt::FindDirectChildrenOnly);
}

// Splits the path, then decorates it, puts the labels in display form, and elides last. Fewer than
// three parts have no middle to drop, and a row without a width yet has nothing to fit to, so both
// return the full list.
std::vector<PathPart> PathLabel::layout_parts() const
{
    const bool remote = m_state.is_remote();
    std::vector<PathPart> parts = decorate_path_parts(split_path_parts(m_state.current_path(), remote), remote);
    for (PathPart& part : parts)
        part.label = display_name(part.label);
    const int available = m_parts_row->width();
    if (parts.size() < 3 || available <= 0)
        return parts;
    // Must be the font rebuild gives the labels, or the measured widths would not match what is
    // drawn.
    QFont font = this->font();
    font.setPixelSize(int(std::lround(ui::Kit::theme().rem(0.875))));
    const QFontMetricsF metrics(font);
    std::vector<float> widths;
    widths.reserve(parts.size());
    for (const PathPart& part : parts)
        widths.push_back(float(metrics.horizontalAdvance(qtext(part.label))));
    const float ellipsis =
        float(metrics.horizontalAdvance(qtext(std::string(kEllipsis) + std::string(path_separator(remote)))));
    return elide_path_parts(parts, widths, ellipsis, float(available), remote);
}

void PathLabel::refresh()
{
    const bool interactive = !m_state.connecting();
    const int width = m_parts_row->width();
    // A hover change leaves these three alone, so the labels survive it and only their colours
    // change; deleting them would destroy the label under the mouse in the middle of its own
    // event.
    if (m_state.current_path() != m_built_for || width != m_built_width || interactive != m_built_interactive) {
        m_built_for = m_state.current_path();
        m_built_width = width;
        m_built_interactive = interactive;
        rebuild();
    }
    restyle();
}

void PathLabel::rebuild()
{
    for (QLabel* label : m_labels)
        delete label;
    m_labels.clear();
    m_shown = layout_parts();
    QFont font = this->font();
    font.setPixelSize(int(std::lround(ui::Kit::theme().rem(0.875))));
    for (std::size_t i = 0; i < m_shown.size(); ++i) {
        auto* label = new QLabel(qtext(m_shown[i].label), m_parts_row);
        label->setObjectName("path:" + qtext(m_shown[i].path));
        label->setProperty(kPathProperty, QByteArray::fromStdString(m_shown[i].path));
        label->setFont(font);
        label->setTextFormat(Qt::PlainText);
        if (i + 1 == m_shown.size())
            label->setMinimumWidth(1); // the last part may be cut
        if (m_built_interactive) {
            label->setCursor(Qt::PointingHandCursor);
            label->setAttribute(Qt::WA_Hover);
            label->installEventFilter(this);
        }
        // Inserting at i keeps the labels in order and ahead of the stretch added by the
        // constructor, which holds them to the left.
        m_parts_layout->insertWidget(int(i), label);
        m_labels.push_back(label);
    }
}

void PathLabel::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    std::optional<std::size_t> hovered;
    if (const std::optional<std::string>& focus = m_state.breadcrumb_focus())
        for (std::size_t i = 0; i < m_shown.size() && !hovered; ++i)
            if (m_shown[i].path == *focus)
                hovered = i;
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        const bool last = i + 1 == m_labels.size();
        // With four parts and the second hovered, indices 0, 1 and 3 are highlighted: the hovered
        // part, what leads to it, and the last, which is lit without hovering too unless the parts
        // are inert.
        const bool highlighted = m_built_interactive && (last || (hovered && *hovered >= i));
        const QColor color = highlighted ? theme.foreground : theme.muted_foreground;
        if (m_labels[i]->palette().color(QPalette::WindowText) == color)
            continue;
        QPalette palette = m_labels[i]->palette();
        palette.setColor(QPalette::WindowText, color);
        m_labels[i]->setPalette(palette);
    }
}

bool PathLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_parts_row && event->type() == QEvent::Resize) {
        refresh();
        return false;
    }
    auto* label = qobject_cast<QLabel*>(watched);
    if (!label || label->parent() != m_parts_row)
        return QWidget::eventFilter(watched, event);
    const std::string path = label->property(kPathProperty).toByteArray().toStdString();
    switch (event->type()) {
    case QEvent::Enter:
        m_state.set_breadcrumb_focus(path);
        return false;
    case QEvent::Leave:
        // Clears only its own focus, so a focus set for another part in the meantime is kept.
        if (m_state.breadcrumb_focus() == path)
            m_state.set_breadcrumb_focus(std::nullopt);
        return false;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Releasing outside the label cancels the click.
        if (mouse->button() != Qt::LeftButton || !label->rect().contains(mouse->position().toPoint()))
            return false;
        const bool last = !m_labels.empty() && label == m_labels.back();
        if (last)
            dispatch_explorer_command(this, m_state.explorer_id(), command::OpenDirectoryDialog{m_state.side()});
        else
            dispatch_explorer_command(this, m_state.explorer_id(), command::OpenPath{m_state.side(), path});
        return true; // the click stops here
    }
    case QEvent::MouseButtonDblClick:
        return true; // a fast second click on a part is not the row's double click
    default:
        return false;
    }
}

// Serves double clicks on the row's free space; on interactive parts the filter has already
// consumed the event.
void PathLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !m_state.connecting())
        Q_EMIT open_dialog_requested();
}

void PathLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_state.connecting())
        Q_EMIT context_menu_requested(event->globalPos());
}

} // namespace quorvex::explorer
