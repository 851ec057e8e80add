#pragma once

// SearchableSelect: a compact drop-down for picking one value out of a few
// groups of items. The button shows the chosen item's label (or a
// placeholder); its pop-up has a search field over a grouped list that
// narrows as the user types: a group stays when its title matches the
// query or one of its items does, and shows only its matching items. What
// "matches" means is the owner's (by default: contains, ignoring case; the
// query is trimmed of white space first). A group without a title is a
// plain run of items (a flat list is one such group); a list with no row
// to show shows the empty text instead. Choosing an item
// emits confirmed() with its value; the select never changes its own
// choice, the owner sets it. Main thread only.

#include "ui/text.h"

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QToolButton;

namespace quorvex::shared {

class SearchableSelect : public QWidget
{
    Q_OBJECT

public:
    struct Item {
        QString label;
        QString value;
        QIcon icon;
        QString tooltip; // empty: none
    };
    struct Group {
        QString title;
        std::vector<Item> items;
    };
    // Whether a label or group title matches a (trimmed) query.
    using Matcher = std::function<bool(const QString& text, const QString& query)>;

    explicit SearchableSelect(QWidget* parent = nullptr);

    void set_placeholder(const QString& text);
    void set_search_placeholder(const QString& text);
    // Shown in place of the list when it has no rows; empty: an empty list.
    void set_empty_text(const QString& text);
    // Replaces the items; `chosen` is the value shown on the button (none:
    // the placeholder). The search text empties.
    void set_groups(std::vector<Group> groups, std::optional<QString> chosen);
    // Shows another item (or the placeholder) on the button, items unchanged.
    void set_chosen(std::optional<QString> chosen);
    void set_matcher(Matcher matcher) { m_matcher = std::move(matcher); }
    // 0: as wide as the select.
    void set_popup_width(int width) { m_popup_width = width; }

    const std::vector<Group>& groups() const { return m_groups; }
    std::optional<QString> chosen() const { return m_chosen; }
    QString button_text() const;

    // The pop-up and its parts ("path-select-popup", "path-select-search",
    // "path-select-list"); built on first open.
    void open_popup();
    void close_popup();
    bool is_popup_open() const;
    void set_search_text(const QString& text);
    QString search_text() const;
    // The rows now shown: group titles as "[title]", items as their label.
    QStringList shown_rows() const;
    // The empty text, when it is what the pop-up shows.
    std::optional<QString> shown_empty_text() const;
    // Chooses the shown item with this label (as a click would).
    bool choose_shown(const QString& label);

Q_SIGNALS:
    void confirmed(std::optional<QString> value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_popup();
    // Shows the groups for the search text; unless forced, only when the
    // trimmed query changed.
    void refill(bool force);
    void choose(QListWidgetItem* item);
    void update_button();

    QToolButton* m_button;
    QString m_placeholder;
    QString m_search_placeholder = Quorvex::tr("搜索…");
    QString m_empty_text;
    std::vector<Group> m_groups;
    std::optional<QString> m_chosen;
    Matcher m_matcher;
    QString m_last_query;
    int m_popup_width = 252;
    QFrame* m_popup = nullptr;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
};

} // namespace quorvex::shared
