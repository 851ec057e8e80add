/*
 * Fills menus that the caller owns with items worked out from one PaneCommandState snapshot. Each
 * builder picks text, icon and enabled state, then hands a command to add_command, which wraps it
 * with the snapshot's explorer id and passes it to add_item, where the click is wired up. Choosing
 * an item changes no pane directly: it queues an action through ui::dispatch_later. Ticks and
 * disabled items therefore show the pane as it was at the snapshot, and whoever runs the command
 * has to check the conditions again.
 */
#include "explorer/pane_menus.h"

#include "explorer/explorer_internal.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <algorithm>

namespace quorvex::explorer {
namespace {

using namespace command;

QIcon menu_icon(const char* path)
{
    // The colours are taken from the theme in force while the menu is being built.
    const ui::Theme& theme = ui::Kit::theme();
    return ui::icon(path, theme.foreground, theme.muted_foreground);
}

// One item that sends `action` from `origin`.
QAction* add_item(QMenu& menu, const QString& text, const char* icon, std::unique_ptr<ui::Action> action,
                  QWidget* origin, bool disabled = false)
{
    auto* item = menu.addAction(text);
    if (icon)
        item->setIcon(menu_icon(icon));
    item->setEnabled(!disabled);
    // The click handler shares ownership of the action and sends a clone, so the stored one stays
    // intact and the item can fire more than once.
    std::shared_ptr<const ui::Action> kept(std::move(action));
    // `origin` may be destroyed while the menu still exists. The QPointer then turns null and a
    // click sends nothing.
    QPointer<QWidget> guard(origin);
    // With `item` as the context object, the connection and what it captured go away together with
    // the item.
    QObject::connect(item, &QAction::triggered, item, [kept, guard] {
        if (guard)
            ui::dispatch_later(kept->clone(), guard.data());
    });
    return item;
}

QAction* add_command(QMenu& menu, const QString& text, const char* icon, const PaneCommandState& state,
                     ExplorerCommand command, QWidget* origin, bool disabled = false)
{
    return add_item(menu, text, icon, std::make_unique<ExplorerAction>(state.explorer_id, std::move(command)), origin,
                    disabled);
}


// An inert line of text.
void add_label(QMenu& menu, const QString& text)
{
    menu.addAction(text)->setEnabled(false);
}

bool is_bookmarked(const PaneCommandState& state)
{
    // An exact text comparison: with "/srv/data" bookmarked, a current path of "/srv/data/" does
    // not count as bookmarked.
    return std::find(state.bookmarks.begin(), state.bookmarks.end(), state.current_path) != state.bookmarks.end();
}

// The items act on the pane's selection, not on a particular row. With three names selected,
// transfer and delete can be enabled while rename is disabled, because it needs exactly one.
void build_row_menu(QMenu& menu, const PaneCommandState& state, QWidget* origin)
{
    const PaneSide side = state.side;
    const std::size_t count = state.selected_names.size();
    if (state.one_directory_selected) {
        add_command(menu, Quorvex::tr("打开"), "icons/folder-open.svg", state, OpenCursorEntry{side}, origin);
        add_separator(menu);
    }
    const bool local = side == PaneSide::Local;
    // The side decides the direction: the local pane uploads, the remote one downloads. This item
    // depends on sftp_ready, while the ones below depend on operations_allowed.
    add_command(menu, local ? Quorvex::tr("上传…") : Quorvex::tr("下载…"),
                local ? "icons/upload.svg" : "icons/download.svg", state, TransferSelection{side}, origin,
                count == 0 || !state.sftp_ready);
    add_separator(menu);
    add_command(menu, Quorvex::tr("删除"), "icons/trash.svg", state, DeleteSelection{side}, origin,
                count == 0 || !state.operations_allowed);
    add_command(menu, Quorvex::tr("重命名…"), "icons/square-pen.svg", state, Rename{side}, origin,
                count != 1 || !state.operations_allowed);
    add_separator(menu);
    add_command(menu, Quorvex::tr("属性…"), "icons/info.svg", state, ShowProperties{side}, origin,
                count == 0 || !state.operations_allowed);
}

void build_size_menu(QMenu& menu, settings::FileSizeFormat current, QWidget* origin)
{
    add_label(menu, Quorvex::tr("文件大小显示为"));
    struct Choice {
        const char* text;
        settings::FileSizeFormat format;
    };
    // QT_TRANSLATE_NOOP only marks the literals for the translation tools; the lookup happens in
    // tr(choice.text) below. A plain literal here would not be collected, since the tools cannot
    // see through the variable.
    const Choice choices[] = {
        {QT_TRANSLATE_NOOP("Quorvex", "字节"), settings::FileSizeFormat::Bytes},
        {QT_TRANSLATE_NOOP("Quorvex", "千字节（KB）"), settings::FileSizeFormat::Kilobytes},
        {QT_TRANSLATE_NOOP("Quorvex", "简短格式（B、KB、MB、GB）"), settings::FileSizeFormat::Short},
    };
    for (const Choice& choice : choices) {
        // These items send a settings action instead of an ExplorerAction, so no explorer id is
        // involved and add_command is bypassed.
        QAction* item = add_item(menu, Quorvex::tr(choice.text), nullptr,
                                 std::make_unique<SetFileSizeFormat>(ui::FileSizeFormat(choice.format)), origin);
        // Made checkable first, because a tick belongs to a checkable action. With Kilobytes as
        // the current format, the second item is the ticked one.
        item->setCheckable(true);
        item->setChecked(choice.format == current);
    }
}

} // namespace

// Takes the same route as a menu click, for callers that have a command but no menu item.
void dispatch_explorer_command(QWidget* origin, std::uint64_t explorer_id, ExplorerCommand command)
{
    ui::dispatch_later(std::make_unique<ExplorerAction>(explorer_id, std::move(command)), origin);
}

void add_separator(QMenu& menu)
{
    // Only the items before the separator are looked at. One added last stays at the end if
    // nothing follows, so call this when more items are sure to come.
    const QList<QAction*> items = menu.actions();
    if (items.isEmpty() || items.back()->isSeparator())
        return;
    menu.addSeparator();
}

void build_file_context_menu(QMenu& menu, const PaneCommandState& state, const ContextTarget& target,
                             settings::FileSizeFormat size_format, QWidget* origin)
{
    // The target only selects the form of the menu; the row it names is not read. The snapshot
    // must therefore be taken after the click has updated the selection.
    if (std::holds_alternative<RowTarget>(target)) {
        build_row_menu(menu, state, origin);
        return;
    }
    if (const auto* column = std::get_if<ColumnTarget>(&target)) {
        // For a column other than "size" the menu stays as it was passed in, possibly empty.
        if (column->key == "size")
            build_size_menu(menu, size_format, origin);
        return;
    }
    // Neither a row nor a column was hit, so this is the form for the pane as a whole.
    build_navigation_items(menu, state, origin);
    add_bookmark_menu_item(menu, state, origin);
    add_separator(menu);
    QMenu* create = menu.addMenu(Quorvex::tr("新建"));
    build_new_entry_items(*create, state, origin);
}

void build_navigation_items(QMenu& menu, const PaneCommandState& state, QWidget* origin)
{
    const PaneSide side = state.side;
    QMenu* go = menu.addMenu(Quorvex::tr("前往"));
    // Up and root share the has_parent test: in a directory without a parent both are disabled.
    add_command(*go, Quorvex::tr("上级目录"), "icons/folder-up.svg", state, GoUp{side}, origin, !state.has_parent);
    add_command(*go, Quorvex::tr("根目录"), "icons/folder-root.svg", state, GoRoot{side}, origin, !state.has_parent);
    add_command(*go, Quorvex::tr("主目录"), "icons/house.svg", state, GoHome{side}, origin, !state.can_go_home);
    add_separator(*go);
    add_command(*go, Quorvex::tr("后退"), "icons/arrow-left.svg", state, GoBack{side}, origin, !state.can_go_back);
    add_command(*go, Quorvex::tr("前进"), "icons/arrow-right.svg", state, GoForward{side}, origin,
                !state.can_go_forward);
    // Refresh goes into the outer menu, not the submenu, and is not disabled by any state.
    add_command(menu, Quorvex::tr("刷新"), "icons/refresh-cw.svg", state, Refresh{side}, origin);
}

void add_bookmark_menu_item(QMenu& menu, const PaneCommandState& state, QWidget* origin)
{
    // The path is left as nullopt and filled in by PaneOperations::run_bookmark_command, so the
    // bookmark is the pane's path when the command runs. The disabled state still comes from the
    // snapshot.
    add_command(menu, Quorvex::tr("添加路径到书签"), "icons/bookmark.svg", state, AddBookmark{state.side, std::nullopt},
                origin, is_bookmarked(state));
}

void build_new_entry_items(QMenu& menu, const PaneCommandState& state, QWidget* origin)
{
    add_command(menu, Quorvex::tr("文件夹…"), "icons/folder-plus.svg", state,
                NewEntry{state.side, NewEntryKind::Folder}, origin, !state.operations_allowed);
    add_command(menu, Quorvex::tr("文件…"), "icons/file-plus.svg", state, NewEntry{state.side, NewEntryKind::File},
                origin, !state.operations_allowed);
}

void build_bookmark_menu(QMenu& menu, const PaneCommandState& state, QWidget* origin)
{
    if (state.bookmarks.empty()) {
        add_label(menu, Quorvex::tr("暂无书签"));
    } else {
        for (const std::string& path : state.bookmarks) {
            // The item carries its own copy of the path, so later changes to the bookmark list do
            // not alter where it leads.
            QAction* item = add_command(menu, qtext(path), nullptr, state, OpenPath{state.side, path}, origin);
            item->setCheckable(true);
            item->setChecked(path == state.current_path);
        }
    }
    // The plain Qt call is enough here: the branches above have added at least one item, a
    // bookmark or the placeholder label.
    menu.addSeparator();
    // Removal names the snapshot's path explicitly, while adding leaves it to be resolved later.
    // Adding is disabled when there is no current path to store.
    if (is_bookmarked(state))
        add_command(menu, Quorvex::tr("从书签中移除路径"), nullptr, state,
                    RemoveBookmark{state.side, state.current_path}, origin);
    else
        add_command(menu, Quorvex::tr("添加路径到书签"), nullptr, state, AddBookmark{state.side, std::nullopt}, origin,
                    state.current_path.empty());
}

void build_upload_menu(QMenu& menu, const PaneCommandState& state, QWidget* origin)
{
    // Stays enabled whatever the connection state; PaneOperations::dispatch tests the connection
    // before it opens the picker.
    add_command(menu, Quorvex::tr("选择文件上传…"), nullptr, state, ChooseUploadFiles{}, origin);
}

void build_path_context_menu(QMenu& menu, const PaneCommandState& state, QWidget* origin)
{
    build_navigation_items(menu, state, origin);
    add_bookmark_menu_item(menu, state, origin);
    add_command(menu, Quorvex::tr("复制路径"), "icons/copy.svg", state, CopyPath{state.side}, origin);
    add_separator(menu);
    add_command(menu, Quorvex::tr("打开目录/书签…"), "icons/folder-open.svg", state, OpenDirectoryDialog{state.side},
                origin);
}

} // namespace quorvex::explorer
