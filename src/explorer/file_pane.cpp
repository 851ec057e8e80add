/*
 * Builds the widgets of one pane and keeps them in step with its PaneState. Clicks, drops and menu
 * choices don't act on the pane directly: the pane's own controls go through send(), which
 * dispatches a command tagged with the explorer id. Commands meant for the pane are executed by
 * run_command(), which changes the PaneState, and that object's signals lead back to
 * refresh_controls() and refresh_path_choices(). Buttons carry their icon path, source text and
 * shortcut as dynamic properties, so restyle() and retranslate() can redo them all by walking the
 * child widgets. Both toolbar rows must therefore exist before either of those runs.
 */
#include "explorer/file_pane.h"

#include "explorer/explorer_internal.h"
#include "explorer/formats.h"
#include "explorer/local_reader.h"
#include "explorer/pane_menus.h"
#include "explorer/path_label.h"
#include "explorer/text_case.h"
#include "host/store.h"
#include "shared/searchable_select.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/icons.h"
#include "ui/key_context.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/text.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorvex::explorer {
namespace {

using namespace command;


// Translates between two separate enums of the same name; a side that is not Remote counts as
// Local.
host::PaneSide store_side(PaneSide side)
{
    return side == PaneSide::Remote ? host::PaneSide::Remote : host::PaneSide::Local;
}

// Holds a button's icon path, which restyle() reads to draw the icon again in the colours of a new
// theme.
const char* kIconProperty = "pane-icon";
// A toolbar button's text in the source language and its shortcut, from
// which its tooltip is formed again when the language changes.
const char* kTextProperty = "pane-text";
// Filled once when the button is made; if it is unset or empty, the tooltip shows the text alone.
const char* kKeysProperty = "pane-keys";

int rem_px(qreal factor)
{
    return int(std::lround(ui::Kit::theme().rem(factor)));
}

} // namespace

// The state is created in the initializer list because the toolbar builders already ask it for the
// side. It is a child of the pane and is destroyed with it, while the host store is only
// referenced and has to outlive the pane.
FilePane::FilePane(PaneSide side, std::uint64_t explorer_id, host::HostId host_id, std::string initial_path,
                   std::vector<Place> places, const host::HostStore& hosts, QWidget* parent)
    : QWidget(parent), m_hosts(hosts), m_host_id(host_id),
      m_state(new PaneState(side, explorer_id, std::uint64_t(host_id), std::move(initial_path), std::move(places), this))
{
    setObjectName(QStringLiteral("%1-%2").arg(side == PaneSide::Remote ? "remote-pane" : "local-pane").arg(explorer_id));
    setMinimumWidth(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Row 1 has to be built first: each builder appends its bar to m_bars, and fit_toolbar() takes
    // the front one as the row with the path selector.
    layout->addWidget(build_toolbar_row_1());
    layout->addWidget(build_toolbar_row_2());
    m_path_label = new PathLabel(*m_state, this);
    layout->addWidget(m_path_label);

    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("file-list-%1").arg(int(side)));
    ui::set_key_context(m_list, side == PaneSide::Remote ? "RemoteFileList" : "LocalFileList");
    auto* list_layout = new QVBoxLayout(m_list);
    list_layout->setContentsMargins(0, 0, 0, 0);
    m_table = new FileTableView(*m_state, m_list);
    list_layout->addWidget(m_table);
    // Only the list has a stretch factor, so it takes the spare height while the bars, breadcrumb
    // and status line keep theirs.
    layout->addWidget(m_list, 1);

    m_status = new QLabel(this);
    m_status->setObjectName("pane-status");
    // Plain text keeps characters such as < and & literal; a label would otherwise guess whether
    // its text is rich text.
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    connect(m_state, &PaneState::changed, this, &FilePane::refresh_controls);
    connect(m_state, &PaneState::error_changed, this, &FilePane::error_changed);
    connect(m_state, &PaneState::path_choices_changed, this, &FilePane::refresh_path_choices);
    // Bookmarks belong to the store and not to the PaneState, so a change there has to trigger its
    // own refresh.
    connect(&hosts, &host::HostStore::changed, this, &FilePane::refresh_controls);
    // Opening a row goes out as a command like any button click, so it takes the same route as the
    // toolbar instead of calling run_command() here.
    connect(m_table, &FileTableView::open_requested, this, [this] { send(OpenCursorEntry{m_state->side()}); });
    connect(m_table, &FileTableView::context_menu_requested, this, &FilePane::show_file_menu);
    connect(m_table, &FileTableView::drop_requested, this, [this](const ExplorerCommand& command) { send(command); });
    connect(m_table, &FileTableView::drop_refused, this,
            [this](const QString& message) { ui::notify(this, ui::Notification::error(message)); });
    connect(m_path_label, &PathLabel::context_menu_requested, this, &FilePane::show_path_menu);
    connect(m_path_label, &PathLabel::open_dialog_requested, this,
            [this] { send(OpenDirectoryDialog{m_state->side()}); });
    connect(m_path_select, &shared::SearchableSelect::confirmed, this, [this](std::optional<QString> value) {
        // Choosing the directory already shown neither reloads nor records history.
        if (!value || value->toStdString() == m_state->current_path())
            return;
        send(OpenPath{m_state->side(), value->toStdString()});
    });
    // Gives the controls their first texts, icons and enabled states, since no signal of the state
    // has reached the pane yet. The order matters for the builders only: these calls touch widgets
    // from both rows, the table area and the status label, so they stay at the end.
    retranslate();
    restyle();
    shared::follow_theme(this, [this] { restyle(); });
    refresh_controls();
}

QWidget* FilePane::build_toolbar_row_1()
{
    auto* bar = new QWidget(this);
    bar->setObjectName("pane-bar");
    m_bars.push_back(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    const PaneSide side = m_state->side();
    m_path_select = new shared::SearchableSelect(bar);
    m_path_select->setObjectName("path-select");
    // Narrow panes (two side by side in the smallest window) take width from
    // the selector, never overlap the buttons beside it.
    m_path_select->setMinimumWidth(rem_px(3.5));
    m_path_select->setMaximumWidth(rem_px(10));
    m_path_select->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_path_select->set_popup_width(rem_px(18));
    // Labels match by full Unicode case folding, as PathChoice::matches does.
    m_path_select->set_matcher([](const QString& text, const QString& query) {
        return contains_ignoring_case(text.toStdString(), query.toStdString());
    });
    // Spare width goes to the selector first (up to its widest), the rest
    // to the end of the row.
    row->addWidget(m_path_select, 100);

    QWidget* bookmarks = nullptr;
    // Made without a parent because split_button() moves it into the wrapper widget that it
    // creates, and that wrapper is what the row receives.
    m_bookmarks = toolbar_button(nullptr, "bookmarks", "icons/bookmark.svg",
                                 QT_TRANSLATE_NOOP("Quorvex", "打开目录/书签…"), OpenDirectoryDialog{side});
    m_bookmarks_arrow = split_button(bar, "bookmarks-menu", m_bookmarks, build_bookmark_menu, bookmarks);
    row->addWidget(bookmarks);
    row->addWidget(divider(bar));
    m_up = toolbar_button(bar, "up", "icons/folder-up.svg", QT_TRANSLATE_NOOP("Quorvex", "上级目录"), GoUp{side});
    m_root = toolbar_button(bar, "root", "icons/folder-root.svg", QT_TRANSLATE_NOOP("Quorvex", "根目录"), GoRoot{side});
    m_home = toolbar_button(bar, "home", "icons/house.svg", QT_TRANSLATE_NOOP("Quorvex", "主目录"), GoHome{side});
    m_refresh =
        toolbar_button(bar, "refresh", "icons/refresh-cw.svg", QT_TRANSLATE_NOOP("Quorvex", "刷新"), Refresh{side});
    for (QToolButton* button : {m_up, m_root, m_home, m_refresh})
        row->addWidget(button);
    row->addWidget(divider(bar));
    m_back = toolbar_button(bar, "back", "icons/arrow-left.svg", QT_TRANSLATE_NOOP("Quorvex", "后退"), GoBack{side});
    m_forward =
        toolbar_button(bar, "forward", "icons/arrow-right.svg", QT_TRANSLATE_NOOP("Quorvex", "前进"), GoForward{side});
    row->addWidget(m_back);
    row->addWidget(m_forward);
    row->addStretch(1);
    return bar;
}

// The choice of visible buttons depends on the pane's width, so it is made again at each resize.
void FilePane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fit_toolbar();
}

// Adds up the width that everything except the selector wants and shows the root and home buttons
// only if at least 7 rem remain. With a 16-pixel rem that is 112 pixels: if the others need 300, a
// pane 400 wide hides the two buttons and one 412 wide shows them.
void FilePane::fit_toolbar()
{
    // Two panes side by side in the smallest window leave the first row too
    // little room to name the directory: the root and home buttons give way
    // to the path selector, whose list holds both places (their keys stay).
    QWidget* bar = m_bars.empty() ? nullptr : m_bars.front();
    if (!bar || !bar->layout())
        return;
    QLayout* row = bar->layout();
    int others = row->contentsMargins().left() + row->contentsMargins().right();
    for (int i = 0; i < row->count(); ++i) {
        // Root and home are counted even while hidden, so the result doesn't depend on the
        // previous one and the buttons can't flicker at the threshold. The trailing stretch has no
        // widget and is skipped.
        QWidget* item = row->itemAt(i)->widget();
        if (item && item != m_path_select)
            others += item->sizeHint().width() + row->spacing();
    }
    // The pane's own width can stand for the bar's because the outer layout has no margins.
    const bool roomy = width() - others >= rem_px(7);
    m_root->setVisible(roomy);
    m_home->setVisible(roomy);
}

// The side decides the transfer control: a plain download button on the remote pane, an upload
// button with a drop-down half on the local one. On the remote pane m_upload_arrow therefore stays
// null, and code that uses it has to check.
QWidget* FilePane::build_toolbar_row_2()
{
    auto* bar = new QWidget(this);
    bar->setObjectName("pane-bar");
    m_bars.push_back(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    const PaneSide side = m_state->side();
    if (side == PaneSide::Remote) {
        m_transfer = toolbar_button(bar, "download", "icons/download.svg", QT_TRANSLATE_NOOP("Quorvex", "下载所选项目"),
                                    TransferSelection{side}, true);
        row->addWidget(m_transfer);
    } else {
        QWidget* upload = nullptr;
        m_transfer = toolbar_button(nullptr, "upload", "icons/upload.svg", QT_TRANSLATE_NOOP("Quorvex", "上传所选项目"),
                                    TransferSelection{side}, true);
        m_upload_arrow = split_button(bar, "upload-menu", m_transfer, build_upload_menu, upload);
        row->addWidget(upload);
    }
    row->addWidget(divider(bar));
    m_delete =
        toolbar_button(bar, "delete", "icons/trash.svg", QT_TRANSLATE_NOOP("Quorvex", "删除"), DeleteSelection{side});
    m_rename =
        toolbar_button(bar, "rename", "icons/square-pen.svg", QT_TRANSLATE_NOOP("Quorvex", "重命名…"), Rename{side});
    m_properties = toolbar_button(bar, "properties", "icons/info.svg", QT_TRANSLATE_NOOP("Quorvex", "属性…"),
                                  ShowProperties{side});
    for (QToolButton* button : {m_delete, m_rename, m_properties})
        row->addWidget(button);
    row->addWidget(divider(bar));
    // Not made by toolbar_button(), because a click opens a menu and sends no command of its own.
    // It has no source-text property either, so the loop in retranslate() passes over it and its
    // label is set there separately.
    m_new = new QToolButton(bar);
    m_new->setObjectName("new");
    m_new->setAutoRaise(true);
    m_new->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_new->setProperty(kIconProperty, "icons/folder-plus.svg");
    m_new->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_new);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // The same menu object serves each opening, so the old entries must go or they would pile
        // up.
        menu->clear();
        build_new_entry_items(*menu, command_state(), this);
    });
    m_new->setMenu(menu);
    row->addWidget(m_new);
    row->addStretch(1);
    return bar;
}

// Makes a button that sends `command` when clicked. Its tooltip, and its label if `show_text` is
// set, are left to retranslate(), and its icon to restyle(), so a button added after the
// constructor's calls to those would stay blank until the next language or theme change.
QToolButton* FilePane::toolbar_button(QWidget* parent, const char* id, const char* icon, const char* text,
                                      ExplorerCommand command, bool show_text)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(id);
    button->setAutoRaise(true);
    button->setProperty(kIconProperty, icon);
    // Stored as bytes because retranslate() hands them to tr() again as the lookup key, which must
    // match the source text exactly.
    button->setProperty(kTextProperty, QByteArray(text));
    button->setToolButtonStyle(show_text ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    // Without a Kit instance the property stays unset and the button simply has no shortcut in its
    // tooltip.
    if (ui::Kit* kit = ui::Kit::instance())
        button->setProperty(kKeysProperty,
                            kit->keys().shortcut_text(ExplorerShortcut(command), QStringLiteral("DataTable")));
    // The command is captured by value, since the lambda runs long after this call has returned.
    connect(button, &QToolButton::clicked, this, [this, command] { send(command); });
    return button;
}

void FilePane::retranslate()
{
    // Buttons without a source text, such as the drop-down arrows, are skipped. The rest get the
    // text as accessible name and, if there is a shortcut, a tooltip of text, two spaces and keys.
    for (QToolButton* button : findChildren<QToolButton*>()) {
        const QVariant source = button->property(kTextProperty);
        if (!source.isValid())
            continue;
        const QString text = Quorvex::tr(source.toByteArray().constData());
        button->setAccessibleName(text);
        const QString keys = button->property(kKeysProperty).toString();
        button->setToolTip(keys.isEmpty() ? text : text + QStringLiteral("  ") + keys);
    }
    const bool remote = m_state->side() == PaneSide::Remote;
    m_path_select->set_placeholder(remote ? Quorvex::tr("远程目录") : Quorvex::tr("本地目录"));
    m_transfer->setText(remote ? Quorvex::tr("下载…") : Quorvex::tr("上传…"));
    m_new->setText(Quorvex::tr("新建"));
}

// Acts on a language change alone; other changes, such as of font or enabled state, end with the
// base class. The listing is translated before it is synced, and the path choices and status line
// are formed last, from the state as it is by then.
void FilePane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    retranslate();
    m_state->listing().retranslate();
    m_state->sync_file_listing();
    refresh_path_choices();
    refresh_controls();
}

// Builds a wrapper holding `main` and a narrow arrow button side by side. The wrapper comes back
// through `split` for the caller to place in its row, and `main` becomes its child, which settles
// the ownership of a button made without a parent. The caller keeps the returned arrow to enable
// it separately from `main`.
QToolButton* FilePane::split_button(QWidget* parent, const char* id, QToolButton* main, MenuBuilder build_menu,
                                    QWidget*& split)
{
    split = new QWidget(parent);
    split->setObjectName(id);
    auto* layout = new QHBoxLayout(split);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    main->setParent(split);
    auto* arrow = new QToolButton(split);
    arrow->setObjectName(QString::fromUtf8(id) + QStringLiteral("-arrow"));
    arrow->setAutoRaise(true);
    arrow->setProperty(kIconProperty, "icons/chevron-down.svg");
    arrow->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(arrow);
    // Built each time it opens, from the pane as it is then.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, build_menu] {
        menu->clear();
        build_menu(*menu, command_state(), this);
    });
    arrow->setMenu(menu);
    layout->addWidget(main);
    layout->addWidget(arrow);
    return arrow;
}

QWidget* FilePane::divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName("pane-divider");
    line->setFrameShape(QFrame::VLine);
    line->setFixedSize(1, rem_px(1.0));
    return line;
}

// Runs once at construction and again on each theme change. It finds buttons by their icon
// property and dividers by object name, so a new one is covered as soon as it carries the same
// mark.
void FilePane::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    for (QToolButton* button : findChildren<QToolButton*>()) {
        const QVariant icon = button->property(kIconProperty);
        if (icon.isValid())
            button->setIcon(ui::icon(icon.toByteArray().toStdString(), theme.foreground, theme.muted_foreground));
    }
    for (QWidget* bar : m_bars) {
        // A plain QWidget ignores the border and background of a style sheet unless this attribute
        // is set.
        bar->setAttribute(Qt::WA_StyledBackground);
        // Ignoring the horizontal size hint lets the pane become narrower than its row of buttons
        // would otherwise allow.
        bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The 8 pixels are the row's top and bottom margins of 4 each; with a 16-pixel rem the bar
        // is 24 + 8 = 32 pixels high.
        bar->setFixedHeight(rem_px(1.5) + 8);
        bar->setStyleSheet(QStringLiteral("#pane-bar { border-bottom: 1px solid %1; }").arg(shared::css_color(theme.border)));
    }
    // The drop-down halves carry their own chevron.
    for (QToolButton* arrow : {m_bookmarks_arrow, m_upload_arrow})
        if (arrow)
            arrow->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    for (QWidget* line : findChildren<QWidget*>("pane-divider"))
        line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(shared::css_color(theme.border)));
    m_status->setAttribute(Qt::WA_StyledBackground);
    QFont font = m_status->font();
    font.setPixelSize(rem_px(0.75));
    m_status->setFont(font);
    m_status->setStyleSheet(QStringLiteral("#pane-status { color: %1; border-top: 1px solid %2; padding: 4px 8px; }")
                                .arg(shared::css_color(theme.muted_foreground), shared::css_color(theme.border)));
}

void FilePane::set_local_reader(std::shared_ptr<LocalDirectoryReader> reader)
{
    m_state->set_local_reader(std::move(reader));
}

// Read from the store at each call rather than cached, so menus and buttons work with the current
// bookmarks.
std::vector<std::string> FilePane::bookmarks() const
{
    return m_hosts.bookmarks(m_host_id, store_side(m_state->side()));
}

// The one snapshot that both the buttons and the menus are built from, which keeps what they offer
// in agreement.
PaneCommandState FilePane::command_state() const
{
    return m_state->command_state(bookmarks());
}

// Derives each enabled state from a fresh snapshot, so it can be called at any time after
// construction and in any order with other updates. Navigation is blocked while connecting; the
// file operations follow the snapshot's own flags. With two entries selected and operations
// allowed, delete and properties are enabled but rename is not, as it needs exactly one.
void FilePane::refresh_controls()
{
    const PaneCommandState state = command_state();
    const bool connecting = m_state->connecting();
    const std::size_t count = state.selected_names.size();
    m_path_select->setEnabled(!connecting);
    m_bookmarks->setEnabled(!connecting);
    m_bookmarks_arrow->setEnabled(!connecting);
    m_up->setEnabled(!connecting && state.has_parent);
    m_root->setEnabled(!connecting && state.has_parent);
    m_home->setEnabled(!connecting && state.can_go_home);
    m_refresh->setEnabled(!connecting);
    m_back->setEnabled(!connecting && state.can_go_back);
    m_forward->setEnabled(!connecting && state.can_go_forward);
    // Transfer needs a selection and a ready SFTP connection; the upload arrow below needs only
    // the connection.
    m_transfer->setEnabled(count > 0 && state.sftp_ready);
    if (m_upload_arrow)
        m_upload_arrow->setEnabled(state.sftp_ready);
    m_delete->setEnabled(count > 0 && state.operations_allowed);
    m_rename->setEnabled(count == 1 && state.operations_allowed);
    m_properties->setEnabled(count > 0 && state.operations_allowed);
    m_new->setEnabled(state.operations_allowed);
    m_status->setText(qtext(m_state->status_line()));
}

// Rebuilds the whole list of the selector from the state's groups and marks the current choice.
void FilePane::refresh_path_choices()
{
    const ui::Theme& theme = ui::Kit::theme();
    const QIcon icon = ui::icon(m_state->is_remote() ? "icons/server.svg" : "icons/hard-drive.svg", theme.muted_foreground);
    std::vector<shared::SearchableSelect::Group> groups;
    for (const PathChoiceGroup& group : m_state->path_choices()) {
        shared::SearchableSelect::Group g{qtext(ModelText::tr(group.title)), {}};
        // The label goes through display_name() but the path doesn't, because a confirmed value is
        // sent on as the path to open.
        for (const PathChoice& item : group.items)
            g.items.push_back({qtext(display_name(item.label)), qtext(item.path), icon, qtext(item.path)});
        groups.push_back(std::move(g));
    }
    std::optional<QString> chosen;
    // The state names its choice by position, group first and then item, so the lookup is valid
    // only against the same path_choices() that were just listed. Without a choice, nothing is
    // marked.
    if (const auto at = m_state->chosen_path())
        chosen = qtext(m_state->path_choices()[at->first].items[at->second].path);
    m_path_select->set_groups(std::move(groups), chosen);
}

void FilePane::show_file_menu(QPoint global_position, const ContextTarget& target)
{
    auto* menu = new QMenu(this);
    menu->setObjectName("file-context-menu");
    // popup() returns at once, so the menu must outlive this function; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    build_file_context_menu(*menu, command_state(), target, m_state->listing().size_format(), this);
    // A menu that is never shown never closes, so the attribute above would not free it.
    if (menu->isEmpty()) {
        menu->deleteLater();
        return;
    }
    menu->popup(global_position);
}

void FilePane::show_path_menu(QPoint global_position)
{
    auto* menu = new QMenu(this);
    menu->setObjectName("path-context-menu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    build_path_context_menu(*menu, command_state(), this);
    menu->popup(global_position);
}

// Tags the command with the explorer id, so that its receiver can tell which explorer it came
// from.
void FilePane::send(ExplorerCommand command)
{
    dispatch_explorer_command(this, m_state->explorer_id(), std::move(command));
}

// True means that the command belongs to the pane, even if it had no effect; false leaves it to
// the caller. Navigation is tried first, then the commands that work on the path, cursor or
// selection.
bool FilePane::run_command(const ExplorerCommand& command)
{
    // Empty both for commands that don't navigate and for navigation that can't apply now; the
    // switch at the end tells the two apart.
    if (auto target = m_state->navigation_target(command)) {
        m_state->navigate(target->first, target->second);
        return true;
    }
    if (std::holds_alternative<CopyPath>(command)) {
        // With no path the clipboard keeps its content, yet the command still counts as handled.
        if (!m_state->current_path().empty())
            QApplication::clipboard()->setText(qtext(m_state->current_path()));
        return true;
    }
    if (const auto* move = std::get_if<MoveCursor>(&command)) {
        // The range is half-open, so the difference is the number of rows in view: rows 10 up to
        // 30 give 20.
        const auto [first, end] = m_table->visible_rows();
        m_state->move_cursor(move->move, move->extend, end - first);
        return true;
    }
    if (std::holds_alternative<ToggleSelection>(command)) {
        m_state->toggle_cursor_selection();
        return true;
    }
    if (std::holds_alternative<SelectAll>(command)) {
        m_state->select_all();
        return true;
    }
    // Navigation commands that cannot apply now (back with an empty
    // history, open on a file) are the pane's and do nothing.
    switch (command.index()) {
    // These are positions in the ExplorerCommand variant: its first eight alternatives must remain
    // the navigation commands. Reordering them would still compile but would claim or reject the
    // wrong commands.
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
        return true;
    default:
        return false;
    }
}

void FilePane::focus_list()
{
    m_table->setFocus(Qt::OtherFocusReason);
}

bool FilePane::has_list_focus() const
{
    const QWidget* focus = QApplication::focusWidget();
    // isAncestorOf() is false for the widget itself, hence the separate comparison; the second
    // half covers focus on a child of the table.
    return focus && (focus == m_table || m_table->isAncestorOf(focus));
}

void FilePane::set_file_size_format(settings::FileSizeFormat format)
{
    // The file context menu reads the format back from the listing, so both follow this one
    // setting.
    m_state->listing().set_size_format(format);
}

QString FilePane::status_text() const
{
    return m_status->text();
}

} // namespace quorvex::explorer
