/*
 * Finds icon drawings in the compiled-in Qt resources and renders them as square pixmaps in a
 * chosen colour. AppAssets::load looks a path up among the application's icons, then the kit's;
 * tinted_pixmap renders what it finds and caches it by path, colour and pixel size. Themed icons
 * and labels keep a tone and read the theme when they paint or when it changes, while icon() fixes
 * its colours at the call. The cache has no lock and pixmaps belong to the GUI thread, so
 * rendering must stay on that thread.
 */
#include "ui/icons.h"

#include "ui/kit.h"

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QResource>
#if !defined(_WIN32)
#include <QSvgRenderer>
#endif

#include <QtMath>

#include <algorithm>
#include <array>
#include <span>

// Stays outside any namespace: Q_INIT_RESOURCE declares the initialiser where it is used, so
// inside one it would name a function that does not exist.
static void init_icon_resources()
{
    // Referencing the resource initialiser keeps the static library's object linked.
    Q_INIT_RESOURCE(icons);
}

namespace quorvex::ui {
namespace {

// A path must be in this table to be loaded as an OS icon, so adding a drawing means adding both
// its resource and an entry here.
constexpr std::array<std::string_view, 20> kOsIcons = {
    "icons/os/ubuntu.svg",     "icons/os/debian.svg",     "icons/os/fedora.svg",      "icons/os/redhat.svg",
    "icons/os/centos.svg",     "icons/os/rockylinux.svg", "icons/os/almalinux.svg",   "icons/os/archlinux.svg",
    "icons/os/alpinelinux.svg", "icons/os/opensuse.svg",  "icons/os/gentoo.svg",      "icons/os/kalilinux.svg",
    "icons/os/manjaro.svg",    "icons/os/raspberrypi.svg", "icons/os/linux.svg",      "icons/os/apple.svg",
    "icons/os/windows.svg",    "icons/os/freebsd.svg",    "icons/os/openbsd.svg",     "icons/os/netbsd.svg",
};

// These names take precedence over kit icons of the same path. The table is also what
// embedded_icon_paths lists, in this order.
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

// Each root ends in a slash because icon paths are appended to it directly.
constexpr std::string_view kAppRoot = ":/quorvex/app/";
constexpr std::string_view kKitRoot = ":/quorvex/kit/";
constexpr std::string_view kLogoRoot = ":/quorvex/logo/";
#if defined(_WIN32)
// The build's PNG renderings of the drawings (assets/CMakeLists.txt): the
// Windows Qt has no SVG renderer.
constexpr std::string_view kResourceRoot = ":/quorvex/";
// Mirrors the layout below kResourceRoot, so the app and kit roots must both start with that
// prefix for rendered_icon to map them here.
constexpr std::string_view kRenderedRoot = ":/quorvex/png/";
#endif

void ensure_resources()
{
    // A function-local static is initialised once, on the first call, so later calls cost next to
    // nothing.
    static const bool done = (init_icon_resources(), true);
    (void)done;
}

// The resource's constant bytes, not copied.
std::optional<QByteArray> resource_bytes(std::string_view root, std::string_view path)
{
    ensure_resources();
    const QString name = QString::fromUtf8(root.data(), qsizetype(root.size())) +
                         QString::fromUtf8(path.data(), qsizetype(path.size()));
    // The result points straight into the resource, which works only for uncompressed data; a
    // compressed file counts as absent. Data compiled into the program stays in place after this
    // QResource is gone.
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
    // Refusing ".." keeps the lookup below the kit's icon folder. It also turns away a file name
    // that merely contains two dots in a row.
    if (!path.starts_with("icons/") || path.find("..") != std::string_view::npos)
        return std::nullopt;
    return resource_bytes(kKitRoot, path);
}

std::vector<std::string> kit_icon_paths(std::string_view prefix)
{
    ensure_resources();
    std::vector<std::string> paths;
    const QDir dir(QString::fromUtf8(kKitRoot.data(), qsizetype(kKitRoot.size())) + QStringLiteral("icons"));
    // Only files directly in the folder are listed, not those in subfolders. The prefix is
    // compared with the whole path, so "icons/f" matches "icons/folder.svg" while "folder" matches
    // nothing.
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
    // The table check comes first, so a resource that exists under the app root but is not listed
    // is not served from here.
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
    // Built once and kept for the program's lifetime, so callers may hold the reference.
    static const std::vector<std::string_view> paths(kOsIcons.begin(), kOsIcons.end());
    return paths;
}

Result<std::optional<QByteArray>> AppAssets::load(std::string_view path)
{
    // A listed OS icon ends the search here: if its resource is absent, the result is a success
    // holding nothing, not an error. An embedded icon without a resource goes on to the kit
    // instead.
    if (has_exact(kOsIcons, path))
        return resource_bytes(kAppRoot, path);
    if (std::optional<QByteArray> bytes = embedded_icon_svg(path))
        return bytes;
    // An empty path also succeeds with nothing, so callers must check both the Result and the
    // optional inside it, as tinted_pixmap does.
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
    // The kit and the application may both have a file of the same path. Sorting puts equal paths
    // side by side, which std::unique needs to drop the repeats.
    if (paths.size() > 1) {
        std::stable_sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    }
    return paths;
}

namespace {

#if defined(_WIN32)
// The rendering of an icon at `pixels` or more device pixels, else the
// largest there is: its drawn size and twice that, currentColor in black.
QImage rendered_icon(std::string_view path, int pixels)
{
    if (!path.ends_with(".svg") || path.find("..") != std::string_view::npos)
        return {};
    // Picks the root in the order load uses, so the rendering comes from the same set as the
    // drawing.
    const std::string_view root = has_exact(kOsIcons, path) || has_exact(kEmbeddedIcons, path) ? kAppRoot : kKitRoot;
    // For "icons/server.svg" the folder is "app/" and the stem "icons/server", giving
    // ":/quorvex/png/app/icons/server.png".
    const std::string_view folder = root.substr(kResourceRoot.size());
    const std::string_view stem = path.substr(0, path.size() - 4);
    const QString base = QString::fromUtf8(kRenderedRoot.data(), qsizetype(kRenderedRoot.size())) +
                         QString::fromUtf8(folder.data(), qsizetype(folder.size())) +
                         QString::fromUtf8(stem.data(), qsizetype(stem.size()));
    QImage image(base + QStringLiteral(".png"));
    // With a 16 pixel rendering, a request for 16 keeps it and one for 20 tries the "@2x" file. If
    // that is absent the smaller image stays and the caller scales it up.
    if (!image.isNull() && image.width() < pixels) {
        QImage larger(base + QStringLiteral("@2x.png"));
        if (!larger.isNull())
            image = std::move(larger);
    }
    image.setDevicePixelRatio(1.0);  // the reader gives "@2x" files a ratio of 2
    return image;
}

// Paints the rendering's alpha in `color`: the drawing at the colour's
// opacity, then the colour over what it covered, as the SVG would be drawn
// with currentColor replaced. The SVG's bytes are not needed here.
QPixmap render_tinted(std::string_view path, const QByteArray&, const QColor& color, int pixels)
{
    QImage drawing = rendered_icon(path, pixels);
    if (drawing.isNull())
        return {};
    if (drawing.width() != pixels)
        drawing = drawing.scaledToWidth(pixels, Qt::SmoothTransformation);  // the renderings are square
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setOpacity(color.alphaF());
        painter.drawImage(0, 0, drawing);
        painter.setOpacity(1.0);
        // SourceIn keeps the alpha already painted and replaces only the colour. At opacity 0.45 a
        // solid pixel gets alpha of about 115 of 255, then the tint at that alpha. The opacity is
        // back at 1 by now, or it would count twice.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), QColor(color.red(), color.green(), color.blue()));
    }
    return QPixmap::fromImage(std::move(image));
}
#else
QPixmap render_tinted(std::string_view, const QByteArray& bytes, const QColor& color, int pixels)
{
    QByteArray svg(bytes);  // a private copy to tint
    // HexRgb leaves out the alpha, which is applied through the painter's opacity below. Colours
    // written out in the drawing are not touched, so only the parts using currentColor take the
    // tint.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is returned; render() without bounds scales
        // the drawing to fill the whole pixmap.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    return pixmap;
}
#endif

// The icon tinted in `color`, `pixels` device pixels square, without a
// device pixel ratio of its own.
QPixmap tinted_pixmap(std::string_view path, const QColor& color, int pixels)
{
    // The key holds everything the result depends on, for example "icons/play.svg|#ff000000|32".
    // The alpha is part of it, so a dimmed disabled icon has its own entry.
    const QString key = QString::fromUtf8(path.data(), qsizetype(path.size())) + QLatin1Char('|') +
                        color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(pixels);
    static QHash<QString, QPixmap> cache;  // rendered pixmaps; icons are immutable
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    // The load also registers the resources, which the Windows rendering relies on although it
    // does not use the bytes.
    Result<std::optional<QByteArray>> bytes = AppAssets::load(path);
    if (!bytes || !*bytes || pixels <= 0)
        return {};
    QPixmap pixmap = render_tinted(path, **bytes, color, pixels);
    if (pixmap.isNull())
        return {};
    // Only successful renderings are stored, so a failed one is tried again at the next request.
    // Entries are not evicted: each new colour or size adds one. Callers that set a pixel ratio
    // change their own copy, and the cached pixmap keeps a ratio of 1.
    cache.insert(key, pixmap);
    return pixmap;
}

QColor tone_color(IconTone tone)
{
    const Theme& theme = Kit::theme();
    switch (tone) {
    case IconTone::Foreground:
        return theme.foreground;
    case IconTone::Muted:
        return theme.muted_foreground;
    }
    // Reached only by a value outside the enumerators.
    return theme.foreground;
}

// Renders at the size asked for, in device pixels, in the tone's colour of
// the theme current at that moment.
class ThemedIconEngine : public QIconEngine
{
public:
    ThemedIconEngine(std::string path, IconTone tone, int size) : m_path(std::move(path)), m_tone(tone), m_size(size)
    {
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = tone_color(m_tone);
        // Scales the colour's own alpha instead of setting a fixed one: an opaque tone goes to
        // 0.45, a half-transparent one to 0.225.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.45F);
        // The drawings are square, so the shorter side decides: a request for 24 by 16 gives 16 by
        // 16.
        return tinted_pixmap(m_path, color, std::min(size.width(), size.height()));
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The rect is in logical units: 16 by 16 at a ratio of 1.5 renders 24 pixels, and setting
        // the ratio makes them cover 16 units again. An icon that cannot be rendered gives a null
        // pixmap, and nothing is drawn.
        QPixmap pm = pixmap(rect.size() * ratio, mode, state);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, pm);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(m_size, m_size)}; }
    QIconEngine* clone() const override { return new ThemedIconEngine(m_path, m_tone, m_size); }
    QString key() const override { return QStringLiteral("quorvex-themed"); }

private:
    std::string m_path;
    // The tone is kept, not a colour, so an existing icon takes the new theme's colour at its next
    // paint.
    IconTone m_tone;
    // Only reported through availableSizes; it does not limit the size rendered.
    int m_size;
};

}  // namespace

QPixmap icon_pixmap(std::string_view path, const QColor& color, int size)
{
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Rounds up so that a fractional ratio does not lose detail: 15 at 1.5 is 22.5, rendered as 23
    // pixels.
    QPixmap pixmap = tinted_pixmap(path, color, qCeil(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon themed_icon(std::string_view path, IconTone tone, int size)
{
    return QIcon(new ThemedIconEngine(std::string(path), tone, size));  // the icon owns its engine
}

void set_themed_pixmap(QLabel* label, std::string_view path, IconTone tone, int size)
{
    // Holds the label as a bare pointer. That works because the follower is the label's child and
    // the connection ends with it, so no theme change reaches a label that is gone.
    auto apply = [label, path = std::string(path), tone, size] {
        label->setPixmap(icon_pixmap(path, tone_color(tone), size));
    };
    apply();
    // Without a Kit there are no theme changes to follow, and the pixmap just set stays as it is.
    Kit* kit = Kit::instance();
    if (!kit)
        return;
    // One follower per label: a label shown again with another icon drops
    // the follower of the earlier one.
    static const QString kFollower = QStringLiteral("quorvex-themed-pixmap");
    // Deleting the old follower also disconnects it; otherwise each theme change would put the
    // earlier icon back first. On the first call nothing is found, and deleting null does nothing.
    delete label->findChild<QObject*>(kFollower, Qt::FindDirectChildrenOnly);
    auto* follower = new QObject(label);
    follower->setObjectName(kFollower);
    // The signal's theme is ignored because apply reads Kit::theme(), which must therefore already
    // be the new theme when the signal is emitted.
    QObject::connect(&kit->themes(), &ThemeManager::theme_changed, follower, [apply](const Theme&) { apply(); });
}

QIcon icon(std::string_view path, const QColor& color, const QColor& disabled_color, int size)
{
    QIcon result;
    result.addPixmap(icon_pixmap(path, color, size), QIcon::Normal);
    // With an invalid disabled colour no such pixmap is added, and Qt derives the disabled look
    // from the normal one.
    if (disabled_color.isValid())
        result.addPixmap(icon_pixmap(path, disabled_color, size), QIcon::Disabled);
    return result;
}

}  // namespace quorvex::ui

namespace quorvex::ui {

QIcon application_icon()
{
    QIcon result;
#if defined(_WIN32)
    const QString root = QString::fromUtf8(kRenderedRoot.data(), qsizetype(kRenderedRoot.size())) + QStringLiteral("logo/");
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Sizes below 24 use the small drawing, so 16 loads "quorvex-small-16.png" and 24 loads
        // "quorvex-24.png".
        const QString drawing = size < 24 ? QStringLiteral("quorvex-small") : QStringLiteral("quorvex");
        const QPixmap pixmap(root + drawing + QLatin1Char('-') + QString::number(size) + QStringLiteral(".png"));
        if (!pixmap.isNull())
            result.addPixmap(pixmap);
    }
#else
    const std::optional<QByteArray> small = resource_bytes(kLogoRoot, "quorvex-small.svg");
    const std::optional<QByteArray> full = resource_bytes(kLogoRoot, "quorvex.svg");
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Only 16 falls below the limit and takes the small drawing. If one of the two is absent,
        // just its sizes are skipped.
        const std::optional<QByteArray>& drawing = size < 24 ? small : full;
        if (!drawing)
            continue;
        QSvgRenderer renderer(*drawing);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        // The painter must be finished before the image it paints on is converted.
        painter.end();
        result.addPixmap(QPixmap::fromImage(image));
    }
#endif
    return result;
}

}  // namespace quorvex::ui
