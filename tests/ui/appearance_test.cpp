// The desktop's colour scheme through the portal, against a stand-in portal
// that this test serves on its private session bus.

#include "platform/desktop_appearance.h"
#include "ui/kit.h"

#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

namespace quorvex::ui {
namespace {

// Answers Settings.ReadOne / Read for the appearance namespace like a desktop portal.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Both read methods look at this value at the moment of the call, so a test may change it
    // between two reads. It is unsigned because the portal sends the scheme as a D-Bus uint32.
    unsigned scheme = 0;
    // When false, ReadOne answers with an unknown method error, as a portal that offers just the
    // older Read would, so a reader has to fall back on Read.
    bool has_read_one = true;

public Q_SLOTS:
    QDBusVariant ReadOne(const QString& ns, const QString& key)
    {
        if (!has_read_one || ns != "org.freedesktop.appearance" || key != "color-scheme") {
            // Through the context, so that the error is the call's only reply.
            sendErrorReply(QDBusError::UnknownMethod, "no");
            // This value is not sent: sendErrorReply has marked the call as answered, and Qt then
            // leaves out its automatic reply.
            return {};
        }
        return QDBusVariant(QVariant::fromValue(scheme));
    }
    // Unlike ReadOne, this answers with the scheme for whatever namespace and key it is given.
    QDBusVariant Read(const QString& ns, const QString& key)
    {
        (void)ns;
        (void)key;
        // The old method nests the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }
};

class DesktopAppearanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
        // The bus keeps a bare pointer to the portal, so TearDown has to take the object off the
        // bus before the fixture is destroyed.
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    }
    void TearDown() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject("/org/freedesktop/portal/desktop");
        bus.unregisterService("org.freedesktop.portal.Desktop");
    }
    FakePortal portal;
};

TEST_F(DesktopAppearanceTest, ReadsTheSchemeWithReadOneOrTheOlderRead)
{
    using platform::ColorScheme;
    portal.scheme = 1;
    EXPECT_EQ(platform::DesktopAppearance::read_color_scheme(), ColorScheme::Dark);
    portal.scheme = 2;
    EXPECT_EQ(platform::DesktopAppearance::read_color_scheme(), ColorScheme::Light);
    portal.scheme = 0;
    EXPECT_EQ(platform::DesktopAppearance::read_color_scheme(), ColorScheme::NoPreference);
    portal.has_read_one = false;
    portal.scheme = 1;
    EXPECT_EQ(platform::DesktopAppearance::read_color_scheme(), ColorScheme::Dark);

    Kit& kit = Kit::init();
    EXPECT_EQ(kit.system_mode(), ThemeMode::Dark);
    // The same kit answered Dark a moment ago, so system_mode has to ask the portal again and not
    // keep its first answer.
    portal.scheme = 7;  // unknown values mean no preference: light
    EXPECT_EQ(kit.system_mode(), ThemeMode::Light);
}

TEST_F(DesktopAppearanceTest, FollowsTheSettingChangedSignal)
{
    Kit& kit = Kit::init();
    kit.watch_system_mode();
    // The spy has to listen before the signal goes out, or the change could pass unseen.
    QSignalSpy spy(&kit, &Kit::system_mode_changed);
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "SettingChanged");
    // The value is wrapped in one variant, as ReadOne does it; 1 stands for dark, as in the reads
    // above.
    signal << QString("org.freedesktop.appearance") << QString("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)));
    QDBusConnection::sessionBus().send(signal);
    ASSERT_TRUE(spy.wait(3000));
    EXPECT_EQ(spy.front().front().value<ThemeMode>(), ThemeMode::Dark);
}

TEST(DesktopAppearanceWithoutPortal, IsNoPreference)
{
    // The conversion needs no bus, hence a plain test without the fixture. No answer at all counts
    // as no preference.
    EXPECT_EQ(platform::color_scheme_from_portal(std::nullopt), platform::ColorScheme::NoPreference);
    EXPECT_EQ(platform::color_scheme_from_portal(2), platform::ColorScheme::Light);
}

}  // namespace
}  // namespace quorvex::ui

#include "appearance_test.moc"
