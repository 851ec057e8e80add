#include "ui/icons.h"

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QResource>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <span>

static void init_icon_resources()
{
    // Referencing the resource initialiser keeps the static library's object linked.
    Q_INIT_RESOURCE(icons);
}

namespace quorvex::ui {
namespace {

constexpr std::array<std::string_view, 20> kOsIcons = {
    "icons/os/ubuntu.svg",     "icons/os/debian.svg",     "icons/os/fedora.svg",      "icons/os/redhat.svg",
    "icons/os/centos.svg",     "icons/os/rockylinux.svg", "icons/os/almalinux.svg",   "icons/os/archlinux.svg",
    "icons/os/alpinelinux.svg", "icons/os/opensuse.svg",  "icons/os/gentoo.svg",      "icons/os/kalilinux.svg",
    "icons/os/manjaro.svg",    "icons/os/raspberrypi.svg", "icons/os/linux.svg",      "icons/os/apple.svg",
    "icons/os/windows.svg",    "icons/os/freebsd.svg",    "icons/os/openbsd.svg",     "icons/os/netbsd.svg",
};

constexpr std::array<std::string_view, 42> kEmbeddedIcons = {
    "icons/server.svg",           "icons/terminal.svg",          "icons/upload.svg",
    "icons/download.svg",         "icons/trash.svg",             "icons/pencil.svg",
    "icons/refresh-cw.svg",       "icons/plug.svg",              "icons/unplug.svg",
    "icons/folder-tree.svg",      "icons/folder-plus.svg",       "icons/eraser.svg",
    "icons/clipboard-paste.svg",  "icons/clipboard-copy.svg",    "icons/house.svg",
    "icons/folder-up.svg",        "icons/folder-root.svg",       "icons/folder-symlink.svg",
    "icons/file-symlink.svg",     "icons/file-plus.svg",         "icons/bookmark.svg",
    "icons/square-pen.svg",       "icons/settings.svg",          "icons/palette.svg",
    "icons/square-terminal.svg",  "icons/circle-minus.svg",      "icons/play.svg",
    "icons/square.svg",           "icons/arrow-left-right.svg",  "icons/arrow-right-to-line.svg",
    "icons/arrow-left-to-line.svg", "icons/laptop.svg",          "icons/lock.svg",
    "icons/circle-alert.svg",     "icons/target.svg",            "icons/key-round.svg",
    "icons/rectangle-ellipsis.svg", "icons/file-key.svg",        "icons/user-round-key.svg",
    "icons/circle-arrow-up.svg",  "icons/globe.svg",             "icons/loader.svg",
};

constexpr std::string_view kAppRoot = ":/quorvex/app/";
constexpr std::string_view kKitRoot = ":/quorvex/kit/";

void ensure_resources()
{
    static const bool done = (init_icon_resources(), true);
    (void)done;
}

// The resource's constant bytes, not copied.
std::optional<QByteArray> resource_bytes(std::string_view root, std::string_view path)
{
    ensure_resources();
    const QString name = QString::fromUtf8(root.data(), qsizetype(root.size())) +
                         QString::fromUtf8(path.data(), qsizetype(path.size()));
    QResource resource(name);
    if (!resource.isValid() || !resource.data() || resource.compressionAlgorithm() != QResource::NoCompression)
        return std::nullopt;
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size()));
}

bool has_exact(std::span<const std::string_view> table, std::string_view path)
{
    return std::find(table.begin(), table.end(), path) != table.end();
}

// The kit's icon set: its files under "icons/".
std::optional<QByteArray> kit_icon(std::string_view path)
{
    if (!path.starts_with("icons/") || path.find("..") != std::string_view::npos)
        return std::nullopt;
    return resource_bytes(kKitRoot, path);
}

std::vector<std::string> kit_icon_paths(std::string_view prefix)
{
    ensure_resources();
    std::vector<std::string> paths;
    const QDir dir(QString::fromUtf8(kKitRoot.data(), qsizetype(kKitRoot.size())) + QStringLiteral("icons"));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        std::string path = "icons/" + name.toStdString();
        if (std::string_view(path).starts_with(prefix))
            paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace

std::optional<QByteArray> embedded_icon_svg(std::string_view path)
{
    if (!has_exact(kEmbeddedIcons, path))
        return std::nullopt;
    return resource_bytes(kAppRoot, path);
}

std::vector<std::string> embedded_icon_paths(std::string_view prefix)
{
    std::vector<std::string> paths;
    for (std::string_view path : kEmbeddedIcons)
        if (path.starts_with(prefix))
            paths.emplace_back(path);
    return paths;
}

const std::vector<std::string_view>& os_icon_paths()
{
    static const std::vector<std::string_view> paths(kOsIcons.begin(), kOsIcons.end());
    return paths;
}

Result<std::optional<QByteArray>> AppAssets::load(std::string_view path)
{
    if (has_exact(kOsIcons, path))
        return resource_bytes(kAppRoot, path);
    if (std::optional<QByteArray> bytes = embedded_icon_svg(path))
        return bytes;
    if (path.empty())
        return std::optional<QByteArray>();
    if (std::optional<QByteArray> bytes = kit_icon(path))
        return bytes;
    return fail(ErrorKind::NotFound, "could not find asset at path \"" + std::string(path) + "\"");
}

Result<std::vector<std::string>> AppAssets::list(std::string_view prefix)
{
    std::vector<std::string> paths = kit_icon_paths(prefix);
    for (std::string& path : embedded_icon_paths(prefix))
        paths.push_back(std::move(path));
    for (std::string_view path : kOsIcons)
        if (path.starts_with(prefix))
            paths.emplace_back(path);
    if (paths.size() > 1) {
        std::stable_sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    }
    return paths;
}

QPixmap icon_pixmap(std::string_view path, const QColor& color, int size)
{
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const QString key = QString::fromUtf8(path.data(), qsizetype(path.size())) + QLatin1Char('|') +
                        color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(size) +
                        QLatin1Char('|') + QString::number(ratio);
    static QHash<QString, QPixmap> cache;  // rendered pixmaps; icons are immutable
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    Result<std::optional<QByteArray>> bytes = AppAssets::load(path);
    if (!bytes || !*bytes)
        return {};
    QByteArray svg(**bytes);  // a private copy to tint
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(ratio);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon icon(std::string_view path, const QColor& color, const QColor& disabled_color, int size)
{
    QIcon result;
    result.addPixmap(icon_pixmap(path, color, size), QIcon::Normal);
    if (disabled_color.isValid())
        result.addPixmap(icon_pixmap(path, disabled_color, size), QIcon::Disabled);
    return result;
}

}  // namespace quorvex::ui
