#include "workspace/unfinished_transfers.h"

#include "core/text.h"
#include "core/thread_name.h"
#include "ui/notifications.h"
#include "ui/text.h"
#include "workspace/workspace_view.h"

#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <memory>

namespace quorvex::workspace {

namespace {

constexpr std::size_t kListedLines = 5;
// Long enough to read a few paths.
constexpr std::chrono::seconds kShownFor{30};

QString place_of(const std::string& endpoint, const host::HostStore& hosts)
{
    for (const host::HostRecord& host : hosts.hosts()) {
        const host::ConnectionProfile profile = hosts.connection_profile(host);
        if (profile.user + "@" + profile.address + ":" + std::to_string(profile.port) == endpoint)
            return QString::fromStdString(host.name);
    }
    return QString::fromStdString(endpoint);
}

} // namespace

std::optional<QString> unfinished_transfers_text(const std::vector<sftp::journal::UnfinishedTransfer>& found,
                                                 const host::HostStore& hosts)
{
    if (found.empty())
        return std::nullopt;
    QString text = Quorvex::tr(
        "上次退出时有 %n 个文件没有传完，进度已保留。在对应主机的 SFTP 标签页中把相同的来源再传到相同的位置，即可从中断处继续：",
        nullptr, static_cast<int>(found.size()));
    for (std::size_t i = 0; i < found.size() && i < kListedLines; ++i) {
        const sftp::journal::UnfinishedTransfer& item = found[i];
        text += Quorvex::tr("\n%1 %2 → %3（%4）")
                    .arg(item.upload ? Quorvex::tr("上传") : Quorvex::tr("下载"),
                         QString::fromStdString(item.source), QString::fromStdString(item.target),
                         place_of(item.endpoint, hosts));
    }
    if (found.size() > kListedLines)
        text += Quorvex::tr("\n……另有 %1 个").arg(found.size() - kListedLines);
    return text;
}

void announce_unfinished_transfers(Workspace& workspace, const host::HostStore& hosts,
                                   std::filesystem::path upload_journal, std::filesystem::path download_journal)
{
    QPointer<Workspace> target(&workspace);
    const host::HostStore* store = &hosts; // owned by the window, as the workspace is
    // Nobody joins the scan: it ends when the folders are read, and the
    // window may close before that.
    NamedThread("quorvex-resume-scan", [target, store, upload = std::move(upload_journal),
                                        download = std::move(download_journal)](std::stop_token) {
        auto found = std::make_shared<std::vector<sftp::journal::UnfinishedTransfer>>(sftp::journal::list_unfinished(upload, download));
        // The application object outlives the window; the weak handle is
        // checked on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, store, found] {
                if (!target)
                    return;
                std::optional<QString> text = unfinished_transfers_text(*found, *store);
                if (!text)
                    return;
                ui::Notification notification = ui::Notification::info(*text);
                notification.title = Quorvex::tr("有未完成的传输");
                notification.lifetime = kShownFor;
                ui::notify(target, notification);
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace quorvex::workspace
