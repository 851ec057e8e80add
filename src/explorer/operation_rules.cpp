/*
 * Makes the decisions around a pane's file operation, from the wording of its dialogs to the form
 * in which it is carried out. A typed name passes name_problem, and the finished operation then
 * goes one of two ways: remote_operation turns it into a message with full paths, while
 * run_local_operation carries it out at once. Afterwards failure_label words a failure and
 * name_to_select picks the entry to show. Several functions depend on the order or the set of
 * variant alternatives, so a change to those types has to be followed here.
 */
#include "explorer/operation_rules.h"

#include "core/text.h"
#include "core/utf8.h"
#include "explorer/local_disk.h"
#include "explorer/pane_paths.h"
#include "sftp/paths.h"

namespace quorvex::explorer {
namespace {

using namespace command;

bool is_remote_side(PaneSide side)
{
    return side == PaneSide::Remote;
}

bool is_blank(std::string_view text)
{
    return trim_white_space(text).empty();
}

// All or nothing: the first name that cannot be joined ends the function with its error, so no
// partial list is returned.
Result<std::vector<std::string>> join_remote_names(std::string_view directory, const std::vector<std::string>& names)
{
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names)
        paths.push_back(QV_TRY(sftp::join_remote_path(directory, name)));
    return paths;
}

std::vector<std::string> join_local_names(const std::string& directory, const std::vector<std::string>& names)
{
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names)
        paths.push_back(child_path(directory, name, false));
    return paths;
}

} // namespace

// The numbers are positions in the ExplorerCommand variant, so inserting or reordering an
// alternative silently changes the answers. Tags 17 to 19, 25 and 26 need the session whatever
// their side. Tags 0 to 8 and 20 to 24 depend on the side, and the rest do not need it. Tag 12,
// for example, is above 8 and below 20 and gives false, while tag 22 goes on to the visit.
bool needs_sftp_session(const ExplorerCommand& command)
{
    const std::size_t tag = command.index();
    if (tag == 17 || tag == 18 || tag == 19 || tag == 25 || tag == 26)
        return true;
    if (tag > 8 && (tag < 20 || tag > 24))
        return false;
    return std::visit(
        [](const auto& c) {
            // Decided at compile time for each alternative, as c.side would not compile for a
            // command without that member. Such a command counts as needing no session.
            if constexpr (requires { c.side; })
                return is_remote_side(c.side);
            else
                return false;
        },
        command);
}

ConnectionLostNotice connection_lost_notice(const std::optional<std::string>& host_name,
                                            const std::optional<std::string>& pane_error,
                                            bool first_open_transfer_stopped, bool worker_busy)
{
    ConnectionLostNotice notice;
    notice.title = host_name ? ModelText::tr("与 %1 的 SFTP 连接已断开", {*host_name})
                             : ModelText::tr("与 服务器 的 SFTP 连接已断开");
    const std::string reason = pane_error ? *pane_error : ModelText::tr("SFTP 已断开");
    // The order sets the priority: a stopped transfer outranks a busy worker when both are true.
    // Reconnecting is offered only when neither holds, as the other two messages already name a
    // way back.
    if (first_open_transfer_stopped) {
        notice.message = ModelText::tr("%1。传输队列里有停止的批次，点它的「继续」会重新连接并接着传输。", {reason});
    } else if (worker_busy) {
        notice.message = ModelText::tr("%1。正在自动重新连接，请稍候。", {reason});
    } else {
        notice.message = ModelText::tr("%1。重新连接后再操作远程文件。", {reason});
        notice.offers_reconnect = true;
    }
    return notice;
}

std::string delete_title(const std::vector<std::string>& names)
{
    // An empty list takes the counted form, so front() is called only when there is a name.
    if (names.size() == 1)
        return ModelText::tr("删除「%1」？", {names.front()});
    return ModelText::tr("删除 %n 个项目？", nullptr, names.size());
}

std::string delete_description(PaneSide side)
{
    return is_remote_side(side) ? ModelText::tr("远程文件无法恢复，目录会连同其中全部内容一起删除。")
                                : ModelText::tr("项目会移到废纸篓。");
}

NameDialogTexts name_dialog_texts(const NameDialogKind& kind)
{
    // A rename takes precedence, and new_kind is then ignored. The old name is the initial text,
    // which name_problem refuses until it is edited.
    if (kind.rename_of)
        return {ModelText::tr("重命名「%1」", {*kind.rename_of}), ModelText::tr("新名称"), *kind.rename_of,
                ModelText::tr("重命名")};
    if (kind.new_kind == NewEntryKind::File)
        return {ModelText::tr("新建文件"), ModelText::tr("名称"), ModelText::tr("新建文件.txt"), ModelText::tr("创建")};
    return {ModelText::tr("新建文件夹"), ModelText::tr("名称"), ModelText::tr("新建文件夹"), ModelText::tr("创建")};
}

// Only the blank check ignores white space; the others compare the text byte for byte, so " a" and
// "a" are different names, as are "A" and "a".
std::optional<std::string> name_problem(std::string_view text, const std::vector<std::string>& taken,
                                        const NameDialogKind& kind)
{
    if (is_blank(text))
        return ModelText::tr("名称不能为空");
    if (text == "." || text == "..")
        return ModelText::tr("名称不能是「.」或「..」");
    if (text.find('/') != std::string_view::npos || text.find('\0') != std::string_view::npos)
        return ModelText::tr("名称不能包含「/」");
    // Comes before the search in taken. If that list holds the entry's own name, an unedited
    // rename would otherwise be reported as a clash with itself.
    if (kind.rename_of && text == *kind.rename_of)
        return ModelText::tr("名称未改变");
    for (const std::string& name : taken)
        if (name == text)
            return ModelText::tr("已有名为「%1」的项目", {text});
    return std::nullopt;
}

std::string_view failure_label(const PaneOperation& operation)
{
    // Relies on the order of the PaneOperation alternatives: delete, rename, create. Whatever else
    // the variant holds gets the permissions label.
    switch (operation.index()) {
    case 0:
        return QT_TRANSLATE_NOOP("ModelText", "删除失败");
    case 1:
        return QT_TRANSLATE_NOOP("ModelText", "重命名失败");
    case 2:
        return QT_TRANSLATE_NOOP("ModelText", "新建失败");
    default:
        return QT_TRANSLATE_NOOP("ModelText", "修改权限失败");
    }
}

std::optional<std::string> name_to_select(const PaneOperation& operation)
{
    if (const auto* rename = std::get_if<RenameEntry>(&operation))
        return rename->new_name;
    if (const auto* create = std::get_if<CreateEntry>(&operation))
        return create->name;
    return std::nullopt;
}

Result<sftp::RemoteOperation> remote_operation(std::string_view directory, const PaneOperation& operation)
{
    // Checked up front, so a bad directory fails even when the list of names is empty and no join
    // would notice it.
    QV_TRY(sftp::validate_remote_path(directory));
    if (const auto* remove = std::get_if<DeleteEntries>(&operation))
        return sftp::operation::Delete{QV_TRY(join_remote_names(directory, remove->names))};
    if (const auto* rename = std::get_if<RenameEntry>(&operation)) {
        std::string from = QV_TRY(sftp::join_remote_path(directory, rename->old_name));
        std::string to = QV_TRY(sftp::join_remote_path(directory, rename->new_name));
        return sftp::operation::Rename{std::move(from), std::move(to)};
    }
    if (const auto* create = std::get_if<CreateEntry>(&operation)) {
        std::string path = QV_TRY(sftp::join_remote_path(directory, create->name));
        if (create->kind == NewEntryKind::Folder)
            return sftp::operation::CreateDirectory{std::move(path)};
        return sftp::operation::CreateFile{std::move(path)};
    }
    // The last alternative is taken without a test. If PaneOperation gained another one, std::get
    // would throw here.
    const auto& change = std::get<ChangeEntryPermissions>(operation);
    // The second value is the union of the bits to set and to clear, so a bit to clear appears
    // there but not in the first. Setting 0100 and clearing 0022 passes 0100 and 0122, and bits in
    // neither set stay out of both.
    return sftp::operation::ChangePermissions{QV_TRY(join_remote_names(directory, change.names)), change.bits_to_set,
                                              change.bits_to_set | change.bits_to_clear, change.recursive,
                                              change.add_execute_to_directories};
}

// Unlike the remote way, names are joined without a check that can fail, so an error can come only
// from the file system call itself.
Result<void> run_local_operation(const LocalFileSystem& files, const std::string& directory,
                                 const PaneOperation& operation)
{
    if (const auto* remove = std::get_if<DeleteEntries>(&operation))
        return files.move_to_recycle_bin(join_local_names(directory, remove->names));
    if (const auto* rename = std::get_if<RenameEntry>(&operation))
        return files.rename(child_path(directory, rename->old_name, false), child_path(directory, rename->new_name, false));
    if (const auto* create = std::get_if<CreateEntry>(&operation)) {
        const std::string path = child_path(directory, create->name, false);
        if (create->kind == NewEntryKind::Folder)
            return files.create_directory(path);
        return files.create_file(path);
    }
    const auto& change = std::get<ChangeEntryPermissions>(operation);
    // Passes the same pair of bits and union as remote_operation; the two must stay in step for
    // both panes to treat a permission change alike.
    return files.set_permissions(join_local_names(directory, change.names),
                                 {change.bits_to_set, change.bits_to_set | change.bits_to_clear, change.recursive,
                                  change.add_execute_to_directories});
}

} // namespace quorvex::explorer
