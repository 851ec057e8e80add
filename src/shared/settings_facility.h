#pragma once

// SettingsFacility: the frame of a settings screen. A sidebar lists the
// categories (icon and label) above nothing else but a search field; beside
// it, in a splitter (sidebar 200 px at first, 160 to 360 px), the selected
// category's page scrolls: its title, its reset button and its groups of
// items. An item is a title, a description, search keywords and a control
// the caller built and binds (a choice, a switch, a number, or any widget).
//
// The facility holds no values: the caller tells it when values may have
// changed (refresh_defaults), and each page's reset runs the caller's
// function, which puts the whole page back as one change. The search field
// filters items by title, description and keywords (case folded), groups by
// their items or their own title, and the sidebar by the pages that still
// show something. Main thread only.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace quorvex::shared {

struct SettingsItem {
    enum class Layout : std::uint8_t {
        Beside, // texts on the left, the control at the right end
        Below,  // the control below the texts, over the full width
    };
    QString id; // objectName of the item's row
    QString title;
    QString description;
    QStringList keywords;
    QWidget* control = nullptr; // ownership taken
    Layout layout = Layout::Beside;
    // Whether the shown value differs from the item's declared default;
    // empty: the item declares none.
    std::function<bool()> differs_from_default;
};

struct SettingsGroup {
    QString title;
    QString description;
    std::vector<SettingsItem> items;
};

struct SettingsPage {
    QString id; // "reset-<id>" names the page's reset button
    QString label;
    std::string icon; // asset path
    std::vector<SettingsGroup> groups;
    // Puts every item of the page back to its default, as one change.
    std::function<void()> reset;
};

class SettingsFacility : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSidebarWidth = 200;
    static constexpr int kSidebarMinWidth = 160;
    static constexpr int kSidebarMaxWidth = 360;

    explicit SettingsFacility(const QString& id, QWidget* parent = nullptr);
    ~SettingsFacility() override;

    void add_page(SettingsPage page);
    int page_count() const;
    int current_page() const;
    void select_page(int index);

    // The search field's text; an empty text shows everything.
    void set_search_text(const QString& text);
    // Shows each page's reset button while one of its items differs from
    // its default. Call after the values may have changed.
    void refresh_defaults();

    QListWidget* category_list() const { return m_categories; }
    QSplitter* splitter() const { return m_splitter; }
    QLineEdit* search_field() const { return m_search; }
    QPushButton* reset_button(int page) const;
    // The page's scroll area (its objectName is "settings-page-<id>").
    QWidget* page_widget(int page) const;

Q_SIGNALS:
    void current_page_changed(int index);

private:
    struct Item {
        QWidget* row = nullptr;
        QWidget* separator = nullptr; // above the row; none for a group's first item
        // What the search looks at: the title and description labels as they
        // read now (in the language in effect), and the keywords.
        QList<QLabel*> labels;
        QStringList keywords;
        std::function<bool()> differs_from_default;
    };
    struct Group {
        QWidget* box = nullptr;
        QLabel* title = nullptr; // none for a group without a title
        std::vector<Item> items;
    };
    struct Page {
        QWidget* scroll = nullptr;
        QPushButton* reset_button = nullptr;
        std::function<void()> reset;
        std::vector<Group> groups;
    };

    QWidget* build_group(Group& group, SettingsGroup source, QWidget* parent);
    QWidget* build_item(Item& item, SettingsItem source, QWidget* parent);
    void apply_search();
    void changeEvent(QEvent* event) override;
    void restyle();

    QSplitter* m_splitter = nullptr;
    QLineEdit* m_search = nullptr;
    QListWidget* m_categories = nullptr;
    QStackedWidget* m_stack = nullptr;
    std::vector<Page> m_pages;
    std::vector<std::string> m_icons;
};

} // namespace quorvex::shared
