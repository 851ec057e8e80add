/*
 * Answers the actions on saved hosts, groups and credentials by opening a dialog, changing the
 * host store or both. The helpers at the top work out what a delete affects and translate tree
 * positions from the UI's types to the store's. The handlers hold the store as a plain pointer and
 * the host panel as a QPointer, so a tree change still reaches the store when the panel is gone. A
 * delete takes its counts for the dialog when it is asked for, and changes the store only in the
 * callback run on confirmation. Reading a public key is handed to a thread, and a timer brings the
 * result back to the main thread.
 */
#include "workspace/workspace_actions.h"

#include "core/text.h"
#include "core/thread_name.h"
#include "host/delete_confirmation.h"
#include "host/group_dialog.h"
#include "host/host_dialog.h"
#include "host/host_panel.h"
#include "host/store.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/notifications.h"
#include "workspace/public_key_copy.h"
#include "workspace/workspace_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <future>
#include <unordered_set>

namespace quorvex::workspace {

namespace {

// Delay between two looks at the key reader's result: at 20 ms a finished read shows up with no
// visible lag, and each look is only a non-blocking check.
constexpr auto kResultPoll = std::chrono::milliseconds(20);

// Takes a set so that one function serves both deletes: DeleteHost passes a set of one id,
// DeleteGroup all hosts of the subtree.
std::size_t count_forwards(const host::HostStore& store, const std::unordered_set<host::HostId>& hosts)
{
    return static_cast<std::size_t>(std::ranges::count_if(
        store.forwards(), [&](const host::ForwardRecord& forward) { return hosts.contains(forward.host_id); }));
}

// Hosts outside `hosts` whose jump route passes through one of them; each counts once.
std::size_t count_jump_users(const host::HostStore& store, const std::unordered_set<host::HostId>& hosts)
{
    std::size_t users = 0;
    for (const host::HostRecord& record : store.hosts()) {
        if (hosts.contains(record.id))
            continue;
        // Null for a host whose route is of another kind, which then cannot be a jump user.
        const auto* jump = std::get_if<host::JumpRoute>(&record.route);
        // An entry without a host id is passed over. With `hosts` = {B, C}, a host jumping through
        // B and then C adds 1, and B itself was skipped above. Only the host's own entries are
        // looked at: one that jumps through X, where X in turn jumps through B, is not counted.
        if (jump && std::ranges::any_of(jump->entries, [&](const std::optional<host::HostId>& entry) {
                return entry && hosts.contains(*entry);
            }))
            ++users;
    }
    return users;
}

// The groups a node sits in, innermost first: what must be open for its row to show.
std::vector<host::GroupId> groups_above(const host::HostStore& store, host::HostTreeNode node)
{
    // Starts at the parent, so a group node does not list itself. An unknown node or one at the
    // top level leaves this empty and the result is an empty list.
    std::optional<host::GroupId> next;
    if (node.kind == host::HostTreeNode::Kind::Host) {
        if (const host::HostRecord* record = store.find_host(node.id))
            next = record->group_id;
    } else if (const host::GroupRecord* group = store.find_group(node.id)) {
        next = group->parent_id;
    }
    std::vector<host::GroupId> ids;
    // The search in `ids` ends the walk if parent links ever form a ring: with A inside B and B
    // inside A, the list becomes A, B and stops instead of growing for ever.
    while (next && std::ranges::find(ids, *next) == ids.end()) {
        ids.push_back(*next);
        const host::GroupRecord* group = store.find_group(*next);
        // A parent id without a record stays in the list but ends the walk there.
        next = group ? group->parent_id : std::nullopt;
    }
    return ids;
}

host::HostTreeNode to_store(const ui::HostTreeNode& node)
{
    return node.kind == ui::HostTreeNode::Kind::Group ? host::HostTreeNode::group(node.id)
                                                      : host::HostTreeNode::host(node.id);
}

host::HostTreeTarget to_store(const ui::HostTreeTarget& target)
{
    // There is no default label, so a compiler that checks switches over enums can point at a
    // newly added kind. Root leaves the switch and shares the final return.
    switch (target.kind) {
    case ui::HostTreeTarget::Kind::Before:
        return host::HostTreeTarget::before(to_store(target.node));
    case ui::HostTreeTarget::Kind::After:
        return host::HostTreeTarget::after(to_store(target.node));
    case ui::HostTreeTarget::Kind::IntoGroup:
        return host::HostTreeTarget::into_group(target.group_id);
    case ui::HostTreeTarget::Kind::Root:
        break;
    }
    return host::HostTreeTarget::root();
}

// Gives the extra text of the delete dialog, or an empty string when no host uses the credential.
// The count is of hosts, and the text names the login method they fall back to, chosen by the
// credential's kind.
std::string credential_delete_detail(const host::HostStore& store, const host::CredentialRecord& credential)
{
    const auto users = std::ranges::count_if(
        store.hosts(), [&](const host::HostRecord& record) { return record.credential_id == credential.id; });
    if (users == 0)
        return {};
    const std::string fallback = credential.kind == host::CredentialKind::Password
                               ? ModelText::tr("改为「密码」，连接时询问密码")
                               : ModelText::tr("改为「无密码」，用 SSH Agent 和 ~/.ssh 中的私钥登录");
    return ModelText::tr("有 %n 台主机正在使用此凭据。删除后它们%1，用户名不变。", nullptr, users, {fallback});
}

// Reads the key away from the main thread; the result is picked up by a timer
// owned by the workspace, so nothing is shown once the window is gone.
void copy_public_key(Workspace& workspace, std::string key_path)
{
    // Both ends sit behind shared pointers because a promise and a future can only be moved, while
    // the lambdas holding them stay copyable this way.
    auto promise = std::make_shared<std::promise<PublicKeyCopy>>();
    auto result = std::make_shared<std::future<PublicKeyCopy>>(promise->get_future());
    // The detached thread touches only its own copy of the path and the shared promise, nothing of
    // the workspace, so it may finish after the window has closed.
    NamedThread("quorvex-public-key", [path = std::move(key_path), promise](std::stop_token) {
        promise->set_value(read_public_key_for_copy(path));
    }).detach();

    auto* timer = new QTimer(&workspace);
    timer->setInterval(kResultPoll);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, result, target = QPointer<Workspace>(&workspace)] {
        // A wait of zero only asks for the state, so the main thread never blocks on a slow disk.
        if (result->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        // Stopped before the result is taken, because a future's get() may be called once only.
        // deleteLater is used since this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        const PublicKeyCopy copy = result->get();
        if (!target)
            return;
        const QString text = QString::fromStdString(copy.notification);
        if (copy.succeeded()) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(*copy.clipboard_text));
            ui::notify(target, ui::Notification::success(text));
        } else {
            ui::notify(target, ui::Notification::error(text));
        }
    });
    timer->start();
}

} // namespace

void install_workspace_actions(Workspace& workspace, host::HostStore& store, host::HostPanel& host_panel,
                               std::shared_ptr<const ssh::ConnectionTester> tester)
{
    // The handlers below copy these pointers, not the references. The panel is guarded separately
    // since, as a child widget, it can be destroyed before the last action is handled.
    Workspace* ws = &workspace;
    host::HostStore* hosts = &store;
    QPointer<host::HostPanel> panel(&host_panel);

    // ---- Host and group dialogs.
    ui::on_action<NewHost>(ws, [ws, hosts, tester](const NewHost&) {
        // The two optional ids are the host to edit and the group to start in: both empty means a
        // new host, EditHost fills the first and NewHostInGroup the second.
        host::open_host_dialog(ws, *hosts, std::nullopt, std::nullopt, tester);
    });
    ui::on_action<NewHostInGroup>(ws, [ws, hosts, tester](const NewHostInGroup& action) {
        host::open_host_dialog(ws, *hosts, std::nullopt, action.group_id, tester);
    });
    ui::on_action<EditHost>(ws, [ws, hosts, tester](const EditHost& action) {
        if (hosts->find_host(action.host_id))
            host::open_host_dialog(ws, *hosts, action.host_id, std::nullopt, tester);
    });
    ui::on_action<NewGroup>(
        ws, [ws, hosts](const NewGroup&) { host::open_group_dialog(ws, *hosts, std::nullopt, std::nullopt); });
    ui::on_action<NewChildGroup>(ws, [ws, hosts](const NewChildGroup& action) {
        // The group dialog takes its ids in the same way: the group to rename first, the parent of
        // a new group second.
        if (hosts->find_group(action.group_id))
            host::open_group_dialog(ws, *hosts, std::nullopt, action.group_id);
    });
    ui::on_action<RenameGroup>(ws, [ws, hosts](const RenameGroup& action) {
        if (hosts->find_group(action.group_id))
            host::open_group_dialog(ws, *hosts, action.group_id, std::nullopt);
    });

    // ---- Tree changes.
    ui::on_action<DuplicateHost>(ws, [hosts, panel](const DuplicateHost& action) {
        if (!hosts->find_host(action.host_id))
            return;
        // Empty when no copy was made; the selection then stays where it is.
        const std::optional<host::HostId> copy = hosts->duplicate_host(action.host_id);
        if (copy && panel)
            panel->select_node(host::HostNodeKind::Host, *copy);
    });
    ui::on_action<MoveHostNode>(ws, [hosts, panel](const MoveHostNode& action) {
        const host::HostTreeNode node = to_store(action.node);
        if (!hosts->move_node(node, to_store(action.placement)) || !panel)
            return;
        // Worked out after the move, so these are the groups of the new place. They are opened
        // before the selection so that the selected row can be seen.
        panel->expand_groups(groups_above(*hosts, node));
        panel->select_node(node.kind, node.id);
    });
    ui::on_action<ExpandAllGroups>(ws, [hosts, panel](const ExpandAllGroups&) {
        (void)hosts->save_all_group_expansion(true);
        if (panel)
            panel->set_all_groups_expanded(true);
    });
    ui::on_action<CollapseAllGroups>(ws, [hosts, panel](const CollapseAllGroups&) {
        (void)hosts->save_all_group_expansion(false);
        if (panel)
            panel->set_all_groups_expanded(false);
    });

    // ---- Deletes, each behind its confirmation. The callbacks read the
    // workspace again when confirmed: a tab opened meanwhile goes too.
    ui::on_action<DeleteHost>(ws, [ws, hosts](const DeleteHost& action) {
        const host::HostRecord* found = hosts->find_host(action.host_id);
        if (!found)
            return;
        // Copied so that nothing below depends on the store's own record staying in place while
        // the dialog is open.
        const host::HostRecord record = *found;
        const std::unordered_set<host::HostId> self{record.id};
        QPointer<Workspace> guard(ws);
        const host::HostId id = record.id;
        host::confirm_delete_host(ws, record, ws->host_has_open_tabs(id), ws->host_transfer_batches(id),
                                  count_forwards(*hosts, self), count_jump_users(*hosts, self), [guard, hosts, id] {
                                      if (!guard)
                                          return;
                                      // Tabs close while the host is still in the store, because
                                      // remove_tab records the host's connection state there and
                                      // looks the host up before clearing the current host.
                                      guard->close_host_tabs(id);
                                      (void)hosts->delete_host(id);
                                  });
    });
    ui::on_action<DeleteGroup>(ws, [ws, hosts](const DeleteGroup& action) {
        const host::GroupRecord* group = hosts->find_group(action.group_id);
        if (!group)
            return;
        const std::string name = group->name;
        const std::vector<host::HostId> members = hosts->hosts_in_group_subtree(action.group_id);
        const std::unordered_set<host::HostId> subtree(members.begin(), members.end());
        const bool open_tabs =
            std::ranges::any_of(members, [ws](host::HostId id) { return ws->host_has_open_tabs(id); });
        // Adds up SFTP tabs with unfinished transfers, not single transfers: two hosts with one
        // such tab each give 2.
        std::size_t transfer_batches = 0;
        for (host::HostId member : members)
            transfer_batches += ws->host_transfer_batches(member);
        QPointer<Workspace> guard(ws);
        const host::GroupId id = action.group_id;
        host::confirm_delete_group(ws, name, members.size(), hosts->descendant_groups(id).size(), open_tabs,
                                   transfer_batches, count_forwards(*hosts, subtree), count_jump_users(*hosts, subtree),
                                   [guard, hosts, id] {
                                       if (!guard)
                                           return;
                                       // Here the store goes first and delete_group names the
                                       // hosts whose tabs must close. `members` is not reused,
                                       // since it only describes the group as it was when the
                                       // dialog opened.
                                       for (host::HostId host : hosts->delete_group(id))
                                           guard->close_host_tabs(host);
                                   });
    });

    // ---- Credentials (new, generate and edit open the credential dialog elsewhere).
    ui::on_action<DeleteCredential>(ws, [ws, hosts](const DeleteCredential& action) {
        const host::CredentialRecord* credential = hosts->find_credential(action.credential_id);
        if (!credential)
            return;
        // Only the id goes into the callback, so the credential's record need not outlive this
        // handler.
        const host::CredentialId id = credential->id;
        host::open_delete_confirmation(ws, credential->name, credential_delete_detail(*hosts, *credential),
                                       [hosts, id] { (void)hosts->delete_credential(id); });
    });
    ui::on_action<CopyCredentialPublicKey>(ws, [ws, hosts](const CopyCredentialPublicKey& action) {
        const host::CredentialRecord* credential = hosts->find_credential(action.credential_id);
        // A credential without a key path, such as a password, has no public key to copy, and the
        // action ends silently.
        if (!credential || !credential->key_path)
            return;
        copy_public_key(*ws, *credential->key_path);
    });
}

} // namespace quorvex::workspace
