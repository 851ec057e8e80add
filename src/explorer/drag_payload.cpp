/*
 * Carries file paths between the two panes as drag data and decides what a drop does.
 * fill_drag_mime() writes the paths as JSON under a format that names the source pane;
 * drop_command() reads them back and returns a download for a drop on the local pane or an upload
 * for one on the other side. Files dragged in as a URI list are taken only by the upload side.
 */
#include "explorer/drag_payload.h"

#include "core/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QStringConverter>

namespace quorvex::explorer {
namespace {

bool is_utf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // input.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes); // decoding sets the error state
    return !decoder.hasError() && !text.isNull();
}

} // namespace

QByteArray encode_dragged_paths(const DraggedPaths& paths)
{
    QJsonArray list;
    for (const std::string& path : paths.paths)
        list.append(QString::fromUtf8(path.data(), qsizetype(path.size())));
    QJsonObject object;
    // Written as text because a JSON number read as a double is exact only up to 2^53, while the
    // id has 64 bits.
    object.insert("explorer", QString::number(paths.explorer_id));
    object.insert("paths", list);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DraggedPaths> decode_dragged_paths(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    bool ok = false;
    // A missing or non-string id reads as empty text, which fails the conversion and rejects the
    // payload.
    const std::uint64_t id = object.value("explorer").toString().toULongLong(&ok);
    if (!ok || !object.value("paths").isArray())
        return std::nullopt;
    DraggedPaths paths{id, {}};
    for (const QJsonValue& value : object.value("paths").toArray()) {
        if (!value.isString())
            return std::nullopt;
        paths.paths.push_back(value.toString().toStdString());
    }
    return paths;
}

void fill_drag_mime(QMimeData& mime, PaneSide side, const DraggedPaths& paths)
{
    mime.setData(side == PaneSide::Local ? kLocalPathsMime : kRemotePathsMime, encode_dragged_paths(paths));
}

QMimeData* make_drag_mime(PaneSide side, const DraggedPaths& paths)
{
    auto* mime = new QMimeData;
    fill_drag_mime(*mime, side, paths);
    return mime;
}

Result<std::vector<std::string>> local_paths_from_uri_list(const QByteArray& uri_list)
{
    std::vector<std::string> paths;
    for (QByteArray line : uri_list.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || !line.toLower().startsWith("file:"))
            continue;
        QByteArray rest = line.mid(5);
        if (rest.startsWith("//")) {
            // file://host/path: only this machine.
            const qsizetype slash = rest.indexOf('/', 2);
            const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
            if (!host.isEmpty() && host.toLower() != "localhost")
                continue;
            rest = slash < 0 ? QByteArray() : rest.mid(slash);
        }
        const QByteArray bytes = QByteArray::fromPercentEncoding(rest);
        if (!bytes.startsWith('/'))
            continue;
        // Lines that name no local file are skipped, but a local path that is not UTF-8 fails the
        // whole list, so no upload starts with that file silently left out.
        if (!is_utf8(bytes))
            return fail(ErrorKind::InvalidInput, ModelText::tr("路径不是有效的 UTF-8"));
        paths.emplace_back(bytes.constData(), std::size_t(bytes.size()));
    }
    return paths;
}

Result<std::optional<ExplorerCommand>> drop_command(PaneSide side, std::uint64_t explorer_id, bool drop_enabled,
                                                    const QMimeData& mime, const std::string& target_directory)
{
    if (!drop_enabled)
        return std::nullopt;
    if (side == PaneSide::Local) {
        if (!mime.hasFormat(kRemotePathsMime))
            return std::nullopt;
        std::optional<DraggedPaths> dragged = decode_dragged_paths(mime.data(kRemotePathsMime));
        // A download needs the payload's id to match this explorer's; the upload below takes local
        // paths whatever their explorer id.
        if (!dragged || dragged->explorer_id != explorer_id || dragged->paths.empty())
            return std::nullopt;
        return ExplorerCommand(command::Download{std::move(dragged->paths), target_directory});
    }
    // The program's own format goes first; if it is present but unreadable, the drop is refused
    // and the URI list is not tried.
    if (mime.hasFormat(kLocalPathsMime)) {
        std::optional<DraggedPaths> dragged = decode_dragged_paths(mime.data(kLocalPathsMime));
        if (!dragged || dragged->paths.empty())
            return std::nullopt;
        return ExplorerCommand(command::Upload{std::move(dragged->paths), target_directory});
    }
    if (!mime.hasFormat("text/uri-list"))
        return std::nullopt;
    Result<std::vector<std::string>> paths = local_paths_from_uri_list(mime.data("text/uri-list"));
    if (!paths)
        return fail(paths.error());
    if (paths->empty())
        return std::nullopt;
    return ExplorerCommand(command::Upload{std::move(*paths), target_directory});
}

} // namespace quorvex::explorer
