/*
 * Builds the confirmation shown before a host or a group is removed. Both wrappers turn their
 * counts into a body text and pass it with the node's name to open_delete_confirmation, which
 * fills one DialogSpec and hands it to the dialog layer. The caller's action travels inside the
 * confirm handler, so nothing is deleted by this code itself.
 */
#include "host/delete_confirmation.h"

#include "host/host_tree.h"
#include "host/records.h"
#include "ui/dialog_layer.h"
#include "ui/text.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvex::host {

ui::Dialog* open_delete_confirmation(QWidget* anywhere, const std::string& name, const std::string& body,
                                     std::function<void()> on_confirm)
{
    ui::DialogSpec dialog_spec;
    dialog_spec.id = QStringLiteral("delete-confirmation");
    dialog_spec.title = QString::fromStdString(delete_title(name));
    // An empty body adds no content widget, so the dialog shows just its title and buttons.
    if (!body.empty()) {
        auto* content = new QWidget; // the dialog takes ownership
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(QString::fromStdString(body), content);
        text->setObjectName(QStringLiteral("delete-confirmation-body"));
        text->setWordWrap(true);
        layout->addWidget(text);
        dialog_spec.content = content;
    }
    dialog_spec.confirm_label = Quorvex::tr("删除");
    dialog_spec.cancel_label = Quorvex::tr("取消");
    dialog_spec.confirm_style = ui::ButtonStyle::Danger;
    dialog_spec.on_confirm = [on_confirm = std::move(on_confirm)] {
        // Calling an empty std::function throws std::bad_function_call, so a caller that passes
        // none gets a dialog that simply closes.
        if (on_confirm)
            on_confirm();
        return true;
    };
    // Read before the spec is moved from. It is null when there was no body, and deleting null
    // does nothing.
    QWidget* content = dialog_spec.content;
    ui::Dialog* dialog = ui::open_dialog(anywhere, std::move(dialog_spec));
    if (!dialog)
        delete content; // nobody took it
    return dialog;
}

ui::Dialog* confirm_delete_host(QWidget* anywhere, const HostRecord& host, bool has_open_tabs, std::size_t transfers,
                                std::size_t forwards, std::size_t jump_users, std::function<void()> on_confirm)
{
    return open_delete_confirmation(
        anywhere, host.name, delete_host_body(has_open_tabs, transfers, forwards, jump_users), std::move(on_confirm));
}

ui::Dialog* confirm_delete_group(QWidget* anywhere, const std::string& name, std::size_t hosts, std::size_t subgroups,
                                 bool has_open_tabs, std::size_t transfers, std::size_t forwards,
                                 std::size_t jump_users, std::function<void()> on_confirm)
{
    return open_delete_confirmation(anywhere, name,
                                    delete_group_body(hosts, subgroups, has_open_tabs, transfers, forwards, jump_users),
                                    std::move(on_confirm));
}

} // namespace quorvex::host
