#include "workspace/unfinished_transfers.h"

#include "core/text.h"
#include "core/thread_name.h"
#include "ui/notifications.h"
#include "ui/text.h"
#include "workspace/workspace_view.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <memory>

namespace quorvex::workspace {

namespace {

constexpr std::size_t kListedLines = 5;
// Long enough to read a few paths.
constexpr std::chrono::seconds kShownFor{30};

std::optional<QString> saved_host_of(const std::string& endpoint, const host::HostStore& hosts)
{
    for (const host::HostRecord& host : hosts.hosts()) {
        const host::ConnectionProfile profile = hosts.connection_profile(host);
        if (profile.user + "@" + profile.address + ":" + std::to_string(profile.port) == endpoint)
            return QString::fromStdString(host.name);
    }
    return std::nullopt;
}

struct Listed {
    const sftp::journal::UnfinishedTransfer* item;
    QString place;
};

// One line per file: two saved hosts that reach one server (its host key)
// each leave a record of the same transfer. The line names a saved host
// where one of the records has one.
std::vector<Listed> one_per_file(const std::vector<sftp::journal::UnfinishedTransfer>& found,
                                 const host::HostStore& hosts)
{
    std::vector<Listed> listed;
    for (const sftp::journal::UnfinishedTransfer& item : found) {
        const std::optional<QString> saved = saved_host_of(item.endpoint, hosts);
        const auto same_file = [&item](const Listed& line) {
            return line.item->upload == item.upload && line.item->host_key == item.host_key &&
                   line.item->source == item.source && line.item->target == item.target;
        };
        const auto earlier = std::ranges::find_if(listed, same_file);
        if (earlier == listed.end())
            listed.push_back({&item, saved.value_or(QString::fromStdString(item.endpoint))});
        else if (saved && !saved_host_of(earlier->item->endpoint, hosts))
            *earlier = {&item, *saved};
    }
    return listed;
}

} // namespace

std::optional<QString> unfinished_transfers_text(const std::vector<sftp::journal::UnfinishedTransfer>& found,
                                                 const host::HostStore& hosts)
{
    const std::vector<Listed> listed = one_per_file(found, hosts);
    if (listed.empty())
        return std::nullopt;
    QString text = Quorvex::tr(
        "上次退出时有 %n 个文件没有传完，进度已保留。在对应主机的 SFTP 标签页中把相同的来源再传到相同的位置，即可从中断处继续：",
        nullptr, static_cast<int>(listed.size()));
    for (std::size_t i = 0; i < listed.size() && i < kListedLines; ++i) {
        const sftp::journal::UnfinishedTransfer& item = *listed[i].item;
        text += Quorvex::tr("\n%1 %2 → %3（%4）")
                    .arg(item.upload ? Quorvex::tr("上传") : Quorvex::tr("下载"),
                         QString::fromStdString(item.source), QString::fromStdString(item.target), listed[i].place);
    }
    if (listed.size() > kListedLines)
        text += Quorvex::tr("\n……另有 %1 个").arg(listed.size() - kListedLines);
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
