/*
 * Puts a button over a pop-up built on first need, and hands picks to the owner instead of storing
 * them. The setters store groups and choice, then call update_button() for the button text and
 * refill() for the list. Typing also ends in refill(), which skips the work when the trimmed query
 * is unchanged. A click, Enter in the search field and choose_shown() meet in choose(), which
 * closes the pop-up before it emits confirmed(). The pop-up's widgets are null until build_popup()
 * has run, so methods that can run earlier test for that.
 */
#include "shared/searchable_select.h"

#include "shared/theme_follow.h"
#include "ui/icons.h"
#include "ui/kit.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::shared {
namespace {

constexpr int kValueRole = Qt::UserRole + 1;
// Set on title rows only. An item row has no such data, and an invalid QVariant reads as false, so
// items need no flag of their own.
constexpr int kIsGroupRole = Qt::UserRole + 2;

// The default matcher. An empty query is contained in every text, so an empty search field shows
// all the groups.
bool contains_ignoring_case(const QString& text, const QString& query)
{
    return text.contains(query, Qt::CaseInsensitive);
}

} // namespace

SearchableSelect::SearchableSelect(QWidget* parent) : QWidget(parent), m_matcher(contains_ignoring_case)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton(this);
    m_button->setObjectName("select-button");
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_button->setArrowType(Qt::NoArrow);
    layout->addWidget(m_button);
    connect(m_button, &QToolButton::clicked, this, &SearchableSelect::open_popup);
    auto restyle = [this] {
        const ui::Theme& theme = ui::Kit::theme();
        m_button->setIcon(ui::icon("icons/chevron-down.svg", theme.muted_foreground));
        m_button->setLayoutDirection(Qt::RightToLeft); // the chevron at the right end
        m_button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: %2px; padding: 1px 6px;"
                                               " text-align: left; }")
                                    .arg(css_color(theme.input))
                                    .arg(theme.radius));
    };
    restyle();
    follow_theme(this, restyle);
}

void SearchableSelect::set_placeholder(const QString& text)
{
    m_placeholder = text;
    update_button();
}

void SearchableSelect::set_search_placeholder(const QString& text)
{
    m_search_placeholder = text;
    if (m_search)
        m_search->setPlaceholderText(text);
}

void SearchableSelect::set_empty_text(const QString& text)
{
    m_empty_text = text;
    if (m_empty)
        m_empty->setText(text);
    // Forced, because the query is the same as before: with no rows, a new text can decide whether
    // the list or the label shows.
    refill(true);
}

void SearchableSelect::set_chosen(std::optional<QString> chosen)
{
    m_chosen = std::move(chosen);
    update_button();
    // Forced as well: the query did not change, but the current row has to move to the new choice.
    refill(true);
}

void SearchableSelect::set_groups(std::vector<Group> groups, std::optional<QString> chosen)
{
    m_groups = std::move(groups);
    m_chosen = std::move(chosen);
    update_button();
    // The new groups are stored by now, so the refill that clear() sets off reads them. That
    // refill does nothing if the field held only spaces, since the trimmed query stays empty; the
    // forced one below covers this case and the untouched field.
    if (m_search && !m_search->text().isEmpty())
        m_search->clear(); // refills for the empty query
    refill(true);
}

QString SearchableSelect::button_text() const
{
    return m_button->text();
}

// The first item with the chosen value and a label that is not empty gives the text. A value found
// in no group shows the placeholder and leaves the tooltip empty.
void SearchableSelect::update_button()
{
    QString label;
    if (m_chosen)
        for (const Group& group : m_groups)
            for (const Item& item : group.items)
                if (label.isEmpty() && item.value == *m_chosen)
                    label = item.label;
    m_button->setText(label.isEmpty() ? m_placeholder : label);
    m_button->setToolTip(label);
}

void SearchableSelect::build_popup()
{
    // A Qt::Popup frame is a window of its own although the select owns it, so open_popup() places
    // it in screen coordinates and a click outside closes it.
    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setObjectName("path-select-popup");
    m_popup->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(m_popup);
    layout->setContentsMargins(4, 4, 4, 4);
    m_search = new QLineEdit(m_popup);
    m_search->setObjectName("path-select-search");
    m_search->setPlaceholderText(m_search_placeholder);
    m_search->setClearButtonEnabled(true);
    // The focus stays in the search field while the user walks the list, so the keys are caught
    // here and handled in eventFilter().
    m_search->installEventFilter(this);
    m_list = new QListWidget(m_popup);
    m_list->setObjectName("path-select-list");
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setUniformItemSizes(true);
    m_empty = new QLabel(m_empty_text, m_popup);
    m_empty->setObjectName("select-empty");
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    auto restyle_empty = [this] {
        const ui::Theme& theme = ui::Kit::theme();
        QFont font = m_empty->font();
        font.setPixelSize(static_cast<int>(theme.rem(0.875)));
        m_empty->setFont(font);
        m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(css_color(theme.muted_foreground)));
    };
    restyle_empty();
    follow_theme(m_empty, restyle_empty);
    layout->addWidget(m_search);
    // refill() hides either the list or the label, so the one left takes all the height below the
    // search field.
    layout->addWidget(m_list, 1);
    layout->addWidget(m_empty, 1);
    connect(m_search, &QLineEdit::textChanged, this, [this] { refill(false); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(item); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { choose(item); });
    // Must be forced: m_last_query starts empty like the field, and an unforced call would return
    // with the list unfilled.
    refill(true);
}

void SearchableSelect::open_popup()
{
    if (!m_popup)
        build_popup();
    m_popup->resize(m_popup_width > 0 ? m_popup_width : width(), 320);
    // The point (0, height()) is the select's lower left corner, so the pop-up hangs directly
    // below it.
    m_popup->move(mapToGlobal(QPoint(0, height())));
    m_popup->show();
    m_search->setFocus(Qt::PopupFocusReason);
}

void SearchableSelect::close_popup()
{
    if (!m_popup || m_popup->isHidden())
        return;
    // The focus goes back to the button, as a combo box's does, rather than
    // staying on a list nobody sees.
    const bool had_focus = m_popup->isAncestorOf(QApplication::focusWidget());
    // had_focus is read before this call, because hiding the pop-up can itself move the focus.
    m_popup->hide();
    if (!had_focus)
        return;
    // Where no window manager activates the window below (offscreen), the
    // hidden list would keep the application's focus.
    if (QWidget* stale = QApplication::focusWidget(); stale && m_popup->isAncestorOf(stale))
        stale->clearFocus();
    m_button->setFocus(Qt::PopupFocusReason);
}

bool SearchableSelect::is_popup_open() const
{
    return m_popup && m_popup->isVisible();
}

void SearchableSelect::set_search_text(const QString& text)
{
    // Builds the pop-up without showing it, so the list can be filtered while closed; setText()
    // then refills through textChanged.
    if (!m_popup)
        build_popup();
    m_search->setText(text);
}

QString SearchableSelect::search_text() const
{
    return m_search ? m_search->text() : QString();
}

void SearchableSelect::refill(bool force)
{
    if (!m_list)
        return;
    const QString query = search_text().trimmed();
    // Going from "ab" to "ab " leaves the trimmed query alone, so the rows and the current row
    // survive.
    if (!force && query == m_last_query)
        return;
    m_last_query = query;
    // Deletes the old rows; a QListWidgetItem pointer taken before this call must not be used
    // after it.
    m_list->clear();
    for (const Group& group : m_groups) {
        std::vector<const Item*> shown;
        for (const Item& item : group.items)
            if (m_matcher(item.label, query))
                shown.push_back(&item);
        if (group.title.isEmpty() && shown.empty())
            continue;
        // For a group "Servers" with "alpha" and "beta", the default matcher gives the title and
        // "alpha" for "alp", the title alone for "serv", and nothing for "xyz".
        if (shown.empty() && !m_matcher(group.title, query))
            continue;
        if (!group.title.isEmpty()) {
            auto* title = new QListWidgetItem(group.title, m_list);
            title->setFlags(Qt::NoItemFlags);
            title->setData(kIsGroupRole, true);
            QFont font = title->font();
            font.setBold(true);
            title->setFont(font);
        }
        for (const Item* item : shown) {
            auto* row = new QListWidgetItem(item->icon, item->label, m_list);
            row->setData(kValueRole, item->value);
            row->setToolTip(item->tooltip);
            // The chosen row becomes the current one, so the arrow keys start from it. When two
            // shown items share the value, the later one ends up current.
            if (m_chosen && item->value == *m_chosen)
                m_list->setCurrentItem(row);
        }
    }
    const bool empty = m_list->count() == 0 && !m_empty_text.isEmpty();
    m_list->setHidden(empty);
    m_empty->setHidden(!empty);
}

std::optional<QString> SearchableSelect::shown_empty_text() const
{
    // isHidden() reads the label's own state as refill() set it, so the answer also holds while
    // the pop-up is closed.
    if (!m_empty || m_empty->isHidden())
        return std::nullopt;
    return m_empty->text();
}

QStringList SearchableSelect::shown_rows() const
{
    QStringList rows;
    if (!m_list)
        return rows;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem* item = m_list->item(i);
        rows << (item->data(kIsGroupRole).toBool() ? "[" + item->text() + "]" : item->text());
    }
    return rows;
}

// Titles are skipped, so an item named like its group is still found. The first match wins; false
// means no such row is shown or the list is not built yet.
bool SearchableSelect::choose_shown(const QString& label)
{
    if (!m_list)
        return false;
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (!item->data(kIsGroupRole).toBool() && item->text() == label) {
            choose(item);
            return true;
        }
    }
    return false;
}

void SearchableSelect::choose(QListWidgetItem* item)
{
    if (!item || item->data(kIsGroupRole).toBool())
        return;
    close_popup();
    // Read before the signal: a slot may call set_groups() or set_chosen(), whose refill deletes
    // this row.
    const QVariant value = item->data(kValueRole);
    Q_EMIT confirmed(value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt);
}

bool SearchableSelect::eventFilter(QObject* watched, QEvent* event)
{
    // Up and down in the search field walk the list; enter chooses.
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
            const int step = key->key() == Qt::Key_Down ? 1 : -1;
            int row = m_list->currentRow();
            for (int i = 0; i < m_list->count(); ++i) {
                // Adding count() keeps the sum from going negative when stepping up. With a title
                // at row 0 and items at 1 to 3, down from 3 gives 0, a title, then stops at 1; up
                // from 1 passes 0 and stops at 3. The loop bound ends the walk when there are only
                // titles, and an empty list never reaches the division.
                row = (row + step + m_list->count()) % m_list->count();
                if (!m_list->item(row)->data(kIsGroupRole).toBool())
                    break;
            }
            m_list->setCurrentRow(row);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Without a current row this passes null, which choose() ignores; the key is consumed
            // either way.
            choose(m_list->currentItem());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvex::shared
