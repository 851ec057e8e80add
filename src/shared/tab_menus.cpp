/*
 * Fills a menu supplied by the caller with the items for one centre tab. Each builder adds the
 * items of its tab kind, then a separator, then hands over to add_close_tab_items for the closing
 * group. Every item goes through add_item, which ties a ui action to the origin widget. Texts and
 * enabled states are worked out while the menu is built from the values passed in, so a later
 * change of place or reconnect state needs a newly built menu.
 */
#include "shared/tab_menus.h"

#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QAction>
#include <QMenu>

namespace quorvex::shared {
namespace {

// An empty icon path leaves the item without an icon, as the close items are.
QAction* add_item(QMenu& menu, const ui::Action& action, const QString& text, std::string_view icon_path,
                  QWidget* origin, bool disabled = false)
{
    QAction* item = ui::make_qaction(action, text, &menu, origin);
    if (!icon_path.empty()) {
        item->setIcon(ui::themed_icon(icon_path));
    }
    item->setEnabled(!disabled);
    menu.addAction(item);
    return item;
}

// The component library's rule: never two separators in a row, none at the top.
void add_separator(QMenu& menu)
{
    // Only the last action is looked at, so call this just before the group it introduces; a
    // separator with nothing after it would stay at the end.
    const auto actions = menu.actions();
    if (actions.isEmpty() || actions.back()->isSeparator())
        return;
    menu.addSeparator();
}

QString copy_address_text(bool is_ip)
{
    return is_ip ? Quorvex::tr("复制 IP 地址") : Quorvex::tr("复制主机名");
}

// An unknown place counts as empty, which disables the item. For the first of 3 tabs Left is empty
// while Right holds 1 and 2; for a single tab Left, Right and Others are all empty.
bool selection_empty(CloseTabsMode mode, const std::optional<TabPlace>& place)
{
    return !place || close_tabs_selection(mode, place->count, place->position).empty();
}

} // namespace

bool host_address_is_ip(const host::HostRecord* host)
{
    return host && address_is_ip(host->address);
}

void terminal_tab_menu(QMenu& menu, const TerminalTabInfo& info, QWidget* origin)
{
    // Rename, reconnect and close go by the tab's id; connect, SFTP, copy and edit go by the
    // host's.
    add_item(menu, RenameTerminal(info.tab_id), Quorvex::tr("重命名标签…"), "icons/pencil.svg", origin);
    add_item(menu, ConnectHost(info.host_id), Quorvex::tr("在新标签页中连接"), "icons/plug.svg", origin);
    add_item(menu, OpenExplorer(info.host_id), Quorvex::tr("打开 SFTP"), "icons/folder-tree.svg", origin);
    add_item(menu, CopyHostAddress(info.host_id), copy_address_text(info.address_is_ip), "icons/copy.svg", origin);
    add_item(menu, ReconnectTerminal(info.tab_id), Quorvex::tr("重新连接"), "icons/refresh-cw.svg", origin);
    add_item(menu, EditHost(info.host_id), Quorvex::tr("编辑主机…"), "icons/pencil.svg", origin);
    add_separator(menu);
    add_close_tab_items(menu, ui::CenterTab::terminal(info.tab_id), info.place, origin);
}

void explorer_tab_menu(QMenu& menu, const ExplorerTabSnapshot& snapshot, QWidget* origin)
{
    add_item(menu, RenameExplorer(snapshot.explorer_id), Quorvex::tr("重命名标签…"), "icons/pencil.svg", origin);
    add_item(menu, OpenExplorer(snapshot.host_id), Quorvex::tr("打开 SFTP"), "icons/folder-tree.svg", origin);
    add_item(menu, CopyHostAddress(snapshot.host_id), copy_address_text(snapshot.address_is_ip), "icons/copy.svg",
             origin);
    // Reconnecting travels as an explorer command wrapped in an action, and is greyed out when the
    // snapshot does not allow it; the terminal's counterpart stays enabled.
    add_item(menu, ExplorerAction(snapshot.explorer_id, explorer::command::Reconnect{}), Quorvex::tr("重新连接"),
             "icons/refresh-cw.svg", origin, !snapshot.reconnect_allowed);
    add_separator(menu);
    add_close_tab_items(menu, ui::CenterTab::explorer(snapshot.explorer_id), snapshot.place, origin);
}

void local_terminal_tab_menu(QMenu& menu, ui::TabId local_terminal_id, std::optional<TabPlace> place, QWidget* origin)
{
    // A local shell has no host, so the host items are left out.
    add_item(menu, RestartLocalTerminal(local_terminal_id), Quorvex::tr("重新启动"), "icons/refresh-cw.svg", origin);
    add_separator(menu);
    add_close_tab_items(menu, ui::CenterTab::local_terminal(local_terminal_id), place, origin);
}

void add_close_tab_items(QMenu& menu, ui::CenterTab tab, std::optional<TabPlace> place, QWidget* origin)
{
    // Each kind has its own close action, and Settings needs no id. There is no default case: a
    // new kind without one here would get the four group items below but no plain close item.
    switch (tab.kind) {
    case ui::CenterTab::Kind::Terminal:
        add_item(menu, CloseTerminal(tab.id), Quorvex::tr("关闭"), {}, origin);
        break;
    case ui::CenterTab::Kind::Explorer:
        add_item(menu, CloseExplorer(tab.id), Quorvex::tr("关闭"), {}, origin);
        break;
    case ui::CenterTab::Kind::LocalTerminal:
        add_item(menu, CloseLocalTerminal(tab.id), Quorvex::tr("关闭"), {}, origin);
        break;
    case ui::CenterTab::Kind::Settings:
        add_item(menu, CloseSettings{}, Quorvex::tr("关闭"), {}, origin);
        break;
    }
    // The action carries the tab and the scope, not a list of positions; the place serves only to
    // grey the item out.
    add_item(menu, CloseTabs(tab, ui::CloseScope::Left), Quorvex::tr("关闭左侧"), {}, origin,
             selection_empty(CloseTabsMode::Left, place));
    add_item(menu, CloseTabs(tab, ui::CloseScope::Right), Quorvex::tr("关闭右侧"), {}, origin,
             selection_empty(CloseTabsMode::Right, place));
    add_item(menu, CloseTabs(tab, ui::CloseScope::Others), Quorvex::tr("关闭其他"), {}, origin,
             selection_empty(CloseTabsMode::Others, place));
    // Never disabled, even when the place is unknown: the tab itself is always among those meant.
    add_item(menu, CloseTabs(tab, ui::CloseScope::All), Quorvex::tr("关闭全部"), {}, origin);
}

} // namespace quorvex::shared
