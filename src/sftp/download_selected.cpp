// What a download takes a selected item to be: a selected link stands for
// what it leads to, as `sftp get` takes it.

#include "sftp/download.h"

#include "core/text.h"
#include "core/utf8.h"
#include "sftp/client.h"
#include "sftp/control.h"

namespace quorvex::sftp::download {

namespace {

constexpr const char* kLeadsNowhere = QT_TRANSLATE_NOOP("ModelText", "符号链接指向的项目不存在：%1");

} // namespace

asio::awaitable<SftpResult<std::optional<FileMetadata>>> selected_metadata(SftpClient& session, std::string path,
                                                                           const TransferControl& control)
{
    auto item = co_await cancellable(control, session.lstat(path));
    if (!item || !*item || (*item)->kind != FileKind::Symlink)
        co_return item;
    auto followed = co_await cancellable(control, session.stat(path));
    if (!followed || *followed)
        co_return followed;
    // Nothing at the end of it: say where it points.
    auto text = co_await cancellable(control, session.readlink(std::move(path)));
    if (!text)
        co_return std::unexpected(std::move(text).error());
    co_return fail_connect(ConnectError::message(ModelText::tr(kLeadsNowhere, {escape_control_characters(escape_invalid_utf8(*text))})));
}

} // namespace quorvex::sftp::download
