/*
 * Reads the colour scheme from the desktop portal over the session bus and passes on its changes.
 * Direct reads and change signals go through the same two steps: the D-Bus variants are stripped
 * down to a number, and the number is mapped to a scheme. A read keeps nothing, while listening
 * lasts as long as the owner holds its Watch.
 */
#include "platform/desktop_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariant>

namespace quorvex::platform {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kTimeoutMs = 300;

// Portal replies nest the value in one or two variants depending on the method.
std::optional<unsigned> unwrap(QVariant value)
{
    // Each pass peels one layer and stops at the first value that is not a QDBusVariant: a variant
    // holding a variant holding 1 takes two passes and gives 1.
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const unsigned number = value.toUInt(&ok);
    // 0 is a real answer, so a failed conversion must differ from it: nullopt is what makes
    // read_color_scheme() try its second method.
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<unsigned> call(const char* method)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    // Blocks for up to 300 ms. A silent portal can cost read_color_scheme() this wait twice, about
    // 600 ms.
    const QDBusMessage reply = bus.call(message, QDBus::Block, kTimeoutMs);
    // An error or a time-out also arrives as a message, but not as a ReplyMessage; the empty check
    // protects first() below.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrap(reply.arguments().first());
}

}  // namespace

ColorScheme color_scheme_from_portal(std::optional<unsigned> value)
{
    if (!value)
        return ColorScheme::NoPreference;
    switch (*value) {
    case 1:
        return ColorScheme::Dark;
    case 2:
        return ColorScheme::Light;
    default:
        return ColorScheme::NoPreference;
    }
}

// Hears the portal's SettingChanged signal for its owner: the D-Bus slot
// stays out of the header, which Windows shares.
class DesktopAppearance::Watch : public QObject
{
    Q_OBJECT

public:
    explicit Watch(DesktopAppearance& owner) : m_owner(owner) {}

private Q_SLOTS:
    void on_setting_changed(const QString& ns, const QString& key, const QDBusVariant& value)
    {
        // The signal is shared by the portal's other settings, so both namespace and key must
        // match.
        if (ns != QLatin1String(kNamespace) || key != QLatin1String(kKey))
            return;
        // No last value is kept: a signal repeating the same scheme is emitted again.
        Q_EMIT m_owner.color_scheme_changed(color_scheme_from_portal(unwrap(value.variant())));
    }

private:
    DesktopAppearance& m_owner;
};

DesktopAppearance::DesktopAppearance(QObject* parent) : QObject(parent) {}

// Defaulted here, where Watch is complete, because unique_ptr needs the full type to delete it.
DesktopAppearance::~DesktopAppearance() = default;

ColorScheme DesktopAppearance::read_color_scheme()
{
    // ReadOne is the current method; older portals only have Read.
    std::optional<unsigned> value = call("ReadOne");
    if (!value)
        value = call("Read");
    return color_scheme_from_portal(value);
}

void DesktopAppearance::watch()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A second call must not replace the listener; without a bus, m_watch stays empty.
    if (m_watch || !bus.isConnected())
        return;
    m_watch = std::make_unique<Watch>(*this);
    // SLOT matches by the signature's text, so changing the slot's parameters still compiles but
    // no longer connects.
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                QStringLiteral("SettingChanged"), m_watch.get(),
                SLOT(on_setting_changed(QString, QString, QDBusVariant)));
}

}  // namespace quorvex::platform

#include "desktop_appearance.moc"
