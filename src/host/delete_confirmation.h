#pragma once

// The confirmations before a host or a group is deleted: a modal dialog
// titled "删除“<name>”？" whose body says what else goes with the node
// (open tabs, transfers, port forwards, hosts that jump through it). The
// workspace counts those and passes its own action to run on "删除".
// Main thread only.

#include <cstddef>
#include <functional>
#include <string>

class QWidget;

namespace quorvex::ui {
class Dialog;
}

namespace quorvex::host {

struct HostRecord;

// Opens the dialog on the window of `anywhere`: the title, the body under it
// when there is one, "删除" (runs `on_confirm`, then closes) and "取消".
// Null when that window has no dialog layer.
ui::Dialog* open_delete_confirmation(QWidget* anywhere, const std::string& name, const std::string& body,
                                     std::function<void()> on_confirm);

ui::Dialog* confirm_delete_host(QWidget* anywhere, const HostRecord& host, bool has_open_tabs, std::size_t transfers,
                                std::size_t forwards, std::size_t jump_users, std::function<void()> on_confirm);
ui::Dialog* confirm_delete_group(QWidget* anywhere, const std::string& name, std::size_t hosts, std::size_t subgroups,
                                 bool has_open_tabs, std::size_t transfers, std::size_t forwards,
                                 std::size_t jump_users, std::function<void()> on_confirm);

} // namespace quorvex::host
