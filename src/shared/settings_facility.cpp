/*
 * Builds settings pages from descriptions and shows them beside a searchable list of categories.
 * add_page() creates the widgets through build_group() and build_item(), and keeps in m_pages the
 * pointers and callbacks that apply_search() and refresh_defaults() work on later. The page index
 * ties everything together: m_pages, m_stack, m_categories and m_icons each gain one entry per
 * page, in the same order. The current row of the category list decides the page, and its signal
 * moves the stack and then tells listeners.
 */
#include "shared/settings_facility.h"

#include "shared/theme_follow.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvex::shared {

namespace {

// The body of a page stops growing at this width; in a wider window the rest stays blank.
constexpr int kPageMaxWidth = 880;

QString px(qreal value)
{
    // The number keeps its fraction when it has one: 14 gives "14px" and 17.5 gives "17.5px".
    return QString::number(value) + QStringLiteral("px");
}

// A null label never matches, so a group's title can be passed unchecked. The text is read from
// the label itself, so a search follows what is on screen.
bool contains(const QLabel* label, const QString& needle)
{
    return label && label->text().contains(needle, Qt::CaseInsensitive);
}

QLabel* make_label(const QString& text, const QString& id, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(id);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without this, Qt would guess the format, and a text that looks like HTML would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

SettingsFacility::SettingsFacility(const QString& id, QWidget* parent) : QWidget(parent)
{
    setObjectName(id);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("settings-splitter"));
    // Keeps the user from dragging either side down to nothing.
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter);

    auto* sidebar = new QWidget(m_splitter);
    sidebar->setObjectName(QStringLiteral("settings-sidebar"));
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setMinimumWidth(kSidebarMinWidth);
    sidebar->setMaximumWidth(kSidebarMaxWidth);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(8, 10, 8, 10);
    side->setSpacing(8);
    m_search = new QLineEdit(sidebar);
    m_search->setObjectName(QStringLiteral("settings-search"));
    m_search->setPlaceholderText(Quorvex::tr("搜索设置"));
    m_search->setClearButtonEnabled(true);
    side->addWidget(m_search);
    m_categories = new QListWidget(sidebar);
    m_categories->setObjectName(QStringLiteral("settings-category-list"));
    m_categories->setFrameShape(QFrame::NoFrame);
    m_categories->setIconSize(QSize(16, 16));
    side->addWidget(m_categories, 1);
    m_splitter->addWidget(sidebar);

    m_stack = new QStackedWidget(m_splitter);
    m_stack->setObjectName(QStringLiteral("settings-pages"));
    m_splitter->addWidget(m_stack);
    // With stretch 0 against 1, extra window width goes to the pages while the sidebar keeps its
    // width.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kSidebarWidth, 1000});

    connect(m_search, &QLineEdit::textChanged, this, [this] { apply_search(); });
    connect(m_categories, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when the list has no current entry; the stack then stays on its page and
        // no signal goes out.
        if (row < 0)
            return;
        // The stack moves first, so a listener that asks current_page() already gets the new
        // index.
        m_stack->setCurrentIndex(row);
        Q_EMIT current_page_changed(row);
    });
    follow_theme(this, [this] { restyle(); });
    restyle();
}

SettingsFacility::~SettingsFacility() = default;

void SettingsFacility::add_page(SettingsPage source)
{
    // The record is appended first and filled in place, so what the builders store lands directly
    // in m_pages.
    Page& page = m_pages.emplace_back();
    page.reset = std::move(source.reset);

    auto* scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("settings-page-") + source.id);
    // The content takes the width of the view, which lets the word-wrapped labels break to fit it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("settings-page-content"));
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 18, 24, 24);
    auto* body = new QWidget(content);
    body->setMaximumWidth(kPageMaxWidth);
    outer->addWidget(body, 1);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->addWidget(make_label(source.label, QStringLiteral("settings-page-title"), body), 1);
    page.reset_button = new QPushButton(Quorvex::tr("恢复默认"), body);
    page.reset_button->setObjectName(QStringLiteral("reset-") + source.id);
    page.reset_button->setVisible(false);
    header->addWidget(page.reset_button, 0, Qt::AlignVCenter);
    column->addLayout(header);

    for (SettingsGroup& group : source.groups)
        column->addWidget(build_group(page.groups.emplace_back(), std::move(group), body));
    column->addStretch(1);
    scroll->setWidget(content);
    page.scroll = scroll;
    m_stack->addWidget(scroll);

    const int index = static_cast<int>(m_pages.size()) - 1;
    // The index is captured rather than the record; it stays right because pages are only ever
    // appended. The click just runs the callback, and the button's visibility is settled by
    // refresh_defaults().
    connect(page.reset_button, &QPushButton::clicked, this, [this, index] {
        if (m_pages[static_cast<std::size_t>(index)].reset)
            m_pages[static_cast<std::size_t>(index)].reset();
    });
    // The name is kept because the icon is drawn in the theme's foreground colour, so restyle()
    // has to make it again.
    m_icons.push_back(source.icon);
    auto* entry = new QListWidgetItem(source.label, m_categories);
    entry->setData(Qt::UserRole, source.id);
    entry->setIcon(ui::icon(source.icon, ui::Kit::theme().foreground));
    // A QListWidget picks no current row by itself, so the first page is selected here. This emits
    // current_page_changed(0) from inside add_page(), and it needs the page to be in the stack
    // already.
    if (m_categories->currentRow() < 0)
        m_categories->setCurrentRow(0);
    refresh_defaults();
}

// Fills the given record while it builds the widgets. The title label is kept there because a
// match on it shows the whole group; the description is shown but not searched.
QWidget* SettingsFacility::build_group(Group& group, SettingsGroup source, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("settings-group"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!source.title.isEmpty()) {
        group.title = make_label(source.title, QStringLiteral("settings-group-title"), box);
        column->addWidget(group.title);
    }
    if (!source.description.isEmpty())
        column->addWidget(make_label(source.description, QStringLiteral("settings-group-description"), box));

    auto* card = new QFrame(box);
    card->setObjectName(QStringLiteral("settings-group-card"));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(16, 4, 16, 4);
    rows->setSpacing(0);
    for (std::size_t i = 0; i < source.items.size(); ++i) {
        // This reference is used only within the current pass, since the next emplace_back() may
        // move the items.
        Item& item = group.items.emplace_back();
        // Three rows get two separators, held by the second and third row. The first row has none,
        // so apply_search() tests the pointer.
        if (i > 0) {
            // A separator belongs to the row below it and hides with it.
            item.separator = new QFrame(card);
            item.separator->setObjectName(QStringLiteral("settings-separator"));
            item.separator->setFixedHeight(1);
            rows->addWidget(item.separator);
        }
        rows->addWidget(build_item(item, std::move(source.items[i]), card));
    }
    column->addWidget(card);
    // Hiding this one box hides the title, the description and the card together.
    group.box = box;
    return box;
}

// Turns one description into a row and records what is needed later: the labels and keywords for
// the search, and the callback for the reset button. The keywords are matched but not shown.
QWidget* SettingsFacility::build_item(Item& item, SettingsItem source, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(source.id);
    item.row = row;
    item.keywords = source.keywords;
    item.differs_from_default = std::move(source.differs_from_default);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    if (!source.title.isEmpty()) {
        item.labels.push_back(make_label(source.title, QStringLiteral("settings-item-title"), row));
        texts->addWidget(item.labels.back());
    }
    if (!source.description.isEmpty()) {
        item.labels.push_back(make_label(source.description, QStringLiteral("settings-item-description"), row));
        texts->addWidget(item.labels.back());
    }

    QBoxLayout* layout = nullptr;
    if (source.layout == SettingsItem::Layout::Beside) {
        layout = new QHBoxLayout(row);
        layout->setSpacing(16);
        layout->addLayout(texts, 1);
        // The control is optional; without one the row holds only its texts. A control given here
        // belongs to the row from now on and is destroyed with it.
        if (source.control) {
            source.control->setParent(row);
            layout->addWidget(source.control, 0, Qt::AlignVCenter);
        }
    } else {
        layout = new QVBoxLayout(row);
        layout->setSpacing(8);
        // A layout that was never added to a parent has no owner, so the unused one has to be
        // deleted here.
        if (texts->count() > 0)
            layout->addLayout(texts);
        else
            delete texts;
        if (source.control) {
            source.control->setParent(row);
            layout->addWidget(source.control);
        }
    }
    layout->setContentsMargins(0, 12, 0, 12);
    return row;
}

int SettingsFacility::page_count() const
{
    return static_cast<int>(m_pages.size());
}

int SettingsFacility::current_page() const
{
    // Gives -1 while there are no pages.
    return m_stack->currentIndex();
}

void SettingsFacility::select_page(int index)
{
    // Goes through the category list and not the stack, so the highlight, the page and the signal
    // stay together. An index out of range is ignored.
    if (index >= 0 && index < page_count())
        m_categories->setCurrentRow(index);
}

void SettingsFacility::set_search_text(const QString& text)
{
    // Setting the field triggers apply_search() through textChanged; the text it already holds
    // triggers nothing.
    m_search->setText(text);
}

QPushButton* SettingsFacility::reset_button(int page) const
{
    // Null for an index out of range.
    return page >= 0 && page < page_count() ? m_pages[static_cast<std::size_t>(page)].reset_button : nullptr;
}

QWidget* SettingsFacility::page_widget(int page) const
{
    return page >= 0 && page < page_count() ? m_pages[static_cast<std::size_t>(page)].scroll : nullptr;
}

void SettingsFacility::refresh_defaults()
{
    // Asks the callbacks anew on each call, so it has to run after a value changes. Once one item
    // of a page differs, the rest of that page is not asked. An item without a callback counts as
    // unchanged, and a page without a reset function keeps its button hidden.
    for (Page& page : m_pages) {
        bool differs = false;
        for (const Group& group : page.groups) {
            for (const Item& item : group.items)
                differs = differs || (item.differs_from_default && item.differs_from_default());
        }
        page.reset_button->setVisible(differs && page.reset);
    }
}

// Decides visibility from the inside out: a row by its labels, keywords or group title, a group by
// its rows, a page's category by its groups.
void SettingsFacility::apply_search()
{
    const QString needle = m_search->text().trimmed();
    int first_shown = -1;
    for (std::size_t p = 0; p < m_pages.size(); ++p) {
        bool page_shown = false;
        for (Group& group : m_pages[p].groups) {
            // The empty needle is excluded because contains() would accept it; the row test below
            // handles it by showing everything.
            const bool whole_group = !needle.isEmpty() && contains(group.title, needle);
            bool group_shown = false;
            bool first_row = true;
            for (Item& item : group.items) {
                const bool shown = needle.isEmpty() || whole_group ||
                                   std::any_of(item.labels.begin(), item.labels.end(),
                                               [&](const QLabel* label) { return contains(label, needle); }) ||
                                   item.keywords.filter(needle, Qt::CaseInsensitive).size() > 0;
                item.row->setVisible(shown);
                // The top visible row must not start with a line. If only the third of three rows
                // matches, its separator hides; if the first and third match, the third keeps it.
                if (item.separator)
                    item.separator->setVisible(shown && !first_row);
                if (shown)
                    first_row = false;
                group_shown = group_shown || shown;
            }
            group.box->setVisible(group_shown);
            page_shown = page_shown || group_shown;
        }
        m_categories->item(static_cast<int>(p))->setHidden(!page_shown);
        if (page_shown && first_shown < 0)
            first_shown = static_cast<int>(p);
    }
    const int current = m_categories->currentRow();
    // Leaves the current page alone while it still has a match. With page 0 open and matches on 1
    // and 2, it moves to 1. When nothing matches, first_shown is still -1 and the page stays.
    if (first_shown >= 0 && (current < 0 || m_categories->item(current)->isHidden()))
        m_categories->setCurrentRow(first_shown);
}

void SettingsFacility::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The labels now read in the other language: a search in progress is
    // matched against them again.
    if (event->type() == QEvent::LanguageChange)
        apply_search();
}

// One style sheet on the facility styles every page, also those added later.
void SettingsFacility::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    for (int i = 0; i < m_categories->count() && i < static_cast<int>(m_icons.size()); ++i)
        m_categories->item(i)->setIcon(ui::icon(m_icons[static_cast<std::size_t>(i)], theme.foreground));
    // The first arg() call fills %1 to %9 and the second %10 and %11, so a new value must be added
    // in the order of its number. Repeated numbers, such as %2 for the border colour, are all
    // replaced at once.
    const QString sheet =
        QStringLiteral(
            "#settings-sidebar { background: %1; border-right: 1px solid %2; }"
            "#settings-category-list { background: transparent; }"
            "#settings-category-list::item { padding: 6px 8px; border-radius: %3; }"
            "#settings-category-list::item:selected { background: %4; color: %5; }"
            "#settings-category-list::item:hover:!selected { background: %6; }"
            "#settings-page-content { background: %7; }"
            "#settings-page-title { font-size: %8; font-weight: 600; }"
            "#settings-group-title { font-size: %9; font-weight: 600; }"
            "#settings-group-description, #settings-item-description { color: %10; font-size: %11; }"
            "#settings-group-card { border: 1px solid %2; border-radius: %3; background: %7; }"
            "#settings-separator { background: %2; }")
            .arg(css_color(theme.muted), css_color(theme.border), px(theme.radius), css_color(theme.list_active),
                 css_color(theme.foreground), css_color(theme.list_hover), css_color(theme.background),
                 px(theme.rem(1.25)), px(theme.rem(1.0)))
            .arg(css_color(theme.muted_foreground), px(theme.rem(0.875)));
    setStyleSheet(sheet);
}

} // namespace quorvex::shared
