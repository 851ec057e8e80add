#include "platform/desktop_files.h"

#include "platform/files.h"

#include <QFile>
#include <QStandardPaths>

#include <system_error>

namespace quorvex::platform {

Result<void> move_to_trash(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    if (file.moveToTrash())
        return {};
    QString text = file.errorString();
    if (text.isEmpty() || text == QLatin1String("Unknown error"))
        text = QString::fromStdString(std::make_error_code(std::errc::io_error).message());
    return fail(ErrorKind::Io, text.toStdString(), path.string());
}

std::optional<std::filesystem::path> known_folder(KnownFolder folder)
{
    std::filesystem::path path;
    switch (folder) {
    case KnownFolder::Home:
        path = home_directory();
        break;
    case KnownFolder::Desktop:
        path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
        break;
    case KnownFolder::Documents:
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
        break;
    case KnownFolder::Downloads:
        path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
        break;
    }
    std::error_code error;
    if (path.empty() || !std::filesystem::is_directory(path, error))
        return std::nullopt;
    return path;
}

} // namespace quorvex::platform
