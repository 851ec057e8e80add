// The Windows side of the kit: icons drawn from the build's PNG renderings
// and tinted, and the desktop's light or dark preference from the registry,
// in a key of the test's own under HKEY_CURRENT_USER\Software\QuorvexTest.

#include "platform/desktop_appearance.h"
#include "platform/windows_internal.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>

#include <memory>
#include <string>

namespace quorvex {
namespace {

// Checks how icons are drawn and how the light or dark preference is read and followed. Icon tests
// render a pixmap and count its pixels with coverage, which gives painted area, wrong colours and
// strongest alpha; one compares alpha with the PNG itself. Appearance tests write a registry value
// under a key named after the process id, then read it directly or wait for the watcher's signal.
// The watcher has its own thread, so those tests let QSignalSpy run the event loop.
struct Coverage {
    int painted = 0;  // pixels with any alpha
    int off_tone = 0; // well-covered pixels whose colour is not the one asked
    int max_alpha = 0;
};

Coverage coverage(const QPixmap& pixmap, const QColor& color)
{
    // One format for whatever the pixmap uses, with colours not premultiplied, so they compare
    // directly with the colour asked for.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    Coverage result;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A fully transparent pixel has no colour to judge.
            if (pixel.alpha() == 0)
                continue;
            ++result.painted;
            result.max_alpha = std::max(result.max_alpha, pixel.alpha());
            // Edge pixels carry the rounding of premultiplied alpha.
            const bool off = std::abs(pixel.red() - color.red()) > 2 || std::abs(pixel.green() - color.green()) > 2 ||
                             std::abs(pixel.blue() - color.blue()) > 2;
            // Rounding a premultiplied channel can shift it by half of 255 / alpha: about 1.3 at
            // alpha 96, within the tolerance of 2, but about 6 at alpha 20. Fainter pixels are
            // therefore not judged.
            if (pixel.alpha() >= 96 && off)
                ++result.off_tone;
        }
    return result;
}

TEST(WindowsIcons, ATintedIconIsDrawnInTheColourAskedAt16PixelsAndAtRatio2)
{
    const QColor red(200, 30, 40);
    const QIcon icon = ui::icon("icons/server.svg", red);
    const QPixmap small = icon.pixmap(QSize(16, 16), 1.0);
    ASSERT_EQ(small.size(), QSize(16, 16));
    const Coverage at_16 = coverage(small, red);
    // Of 256 pixels more than 40 must be painted, none in another colour and at least one fully
    // opaque.
    EXPECT_GT(at_16.painted, 40);
    EXPECT_EQ(at_16.off_tone, 0);
    EXPECT_EQ(at_16.max_alpha, 255);

    const QIcon themed = ui::themed_icon("icons/folder-up.svg");
    const QPixmap sharp = themed.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(sharp.size(), QSize(32, 32));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    const Coverage at_32 = coverage(sharp, ui::Kit::theme().foreground);
    // Ratio 2 doubles both sides, so the same shape covers about four times as many pixels.
    EXPECT_GT(at_32.painted, 4 * 40);
    EXPECT_EQ(at_32.off_tone, 0);
    EXPECT_FALSE(themed.pixmap(QSize(16, 16), QIcon::Disabled).isNull());
}

TEST(WindowsIcons, AColourWithAlphaDrawsAtThatOpacityAndTheDrawnSizesAreTheRenderingsThemselves)
{
    QColor half(0, 0, 0);
    half.setAlphaF(0.5F);
    const Coverage faint = coverage(ui::icon_pixmap("icons/terminal.svg", half, 24), half);
    EXPECT_GT(faint.painted, 0);
    // Half of 255 is about 128. The strongest pixel shows the opacity asked for, with 2 to spare
    // for rounding.
    EXPECT_NEAR(faint.max_alpha, 128, 2);

    // Black at full opacity and at a rendering's own size is that rendering.
    for (const auto& [size, file] : {std::pair{24, ":/quorvex/png/app/icons/terminal.png"},
                                     std::pair{48, ":/quorvex/png/app/icons/terminal@2x.png"}}) {
        const QImage drawn =
            ui::icon_pixmap("icons/terminal.svg", Qt::black, size).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage rendered = QImage(QString::fromLatin1(file)).convertToFormat(QImage::Format_ARGB32);
        // Also catches a missing resource, whose null image has size 0 by 0.
        ASSERT_EQ(rendered.size(), QSize(size, size)) << file;
        // The shape lies in the alpha channel, so only that is compared. Each pixel that is off by
        // more than 1 adds one.
        int differing = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                differing += std::abs(qAlpha(drawn.pixel(x, y)) - qAlpha(rendered.pixel(x, y))) > 1;
        EXPECT_EQ(differing, 0) << file;
    }
}

TEST(WindowsIcons, EveryIconAndTheLogoHaveRenderings)
{
    Result<std::vector<std::string>> paths = ui::AppAssets::list("icons/");
    ASSERT_TRUE(paths);
    // Guards the loop below, which would pass on an empty list without checking anything.
    EXPECT_GT(paths->size(), 80U);
    for (const std::string& path : *paths) {
        // The SVG stays what the lookup hands out.
        Result<std::optional<QByteArray>> bytes = ui::AppAssets::load(path);
        // The outer result says whether the load worked, the optional whether the path is known.
        ASSERT_TRUE(bytes && *bytes) << path;
        EXPECT_TRUE((*bytes)->contains("<svg")) << path;
        for (const int size : {16, 48})
            EXPECT_GT(coverage(ui::icon_pixmap(path, Qt::blue, size), Qt::blue).painted, 0) << path << " at " << size;
    }
    // An unknown name gives a null pixmap, not a blank one, so a caller can tell.
    EXPECT_TRUE(ui::icon_pixmap("icons/no-such-icon.svg", Qt::blue).isNull());

    const QIcon logo = ui::application_icon();
    const QList<QSize> sizes = logo.availableSizes();
    EXPECT_EQ(sizes.size(), 7);
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
    // Every image the style sheets name is there to draw.
    for (const ui::Theme& theme : {ui::light_theme(), ui::dark_theme()}) {
        const QString sheet = ui::style_sheet(theme);
        for (qsizetype at = sheet.indexOf(QStringLiteral("url(")); at >= 0;
             at = sheet.indexOf(QStringLiteral("url("), at + 1)) {
            // Skips the 4 characters of "url(" and stops before the bracket. In "url(:/a.png)" at
            // 0 the bracket is at 11, so 11 - 0 - 4 = 7 characters remain. The name is used as it
            // stands, so the sheets must write it without quotes.
            const QString file = sheet.mid(at + 4, sheet.indexOf(QLatin1Char(')'), at) - at - 4);
            EXPECT_FALSE(QImage(file).isNull()) << file.toStdString();
        }
    }
}

using platform::ColorScheme;
using platform::DesktopAppearance;

// A Personalize key of the test's own, removed with everything under it.
class WindowsDesktopAppearance : public testing::Test
{
protected:
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, platform::windows::to_utf16(m_root).c_str()); }

    // The first write also creates the key, which takes a test from a missing key to a present
    // one. The type is left open so that a wrong one can be stored.
    void set_value(DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, platform::windows::to_utf16(m_key).c_str(), L"AppsUseLightTheme",
                                  type, data, size),
                  ERROR_SUCCESS);
    }
    void set_dword(DWORD value) { set_value(REG_DWORD, &value, sizeof(value)); }

    // Has to be declared before m_key, which is built from it: members are initialised in the
    // order of declaration.
    const std::string m_root = "Software\\QuorvexTest\\appearance-" + std::to_string(GetCurrentProcessId());
    const std::string m_key = m_root + "\\Personalize";
};

TEST_F(WindowsDesktopAppearance, ReadsAppsUseLightTheme)
{
    // Nothing was written yet, so the key itself is missing.
    EXPECT_EQ(DesktopAppearance::read_color_scheme(m_key), ColorScheme::NoPreference);
    set_dword(0);
    EXPECT_EQ(DesktopAppearance::read_color_scheme(m_key), ColorScheme::Dark);
    set_dword(1);
    EXPECT_EQ(DesktopAppearance::read_color_scheme(m_key), ColorScheme::Light);
    // Only 0 and 1 have a meaning; another number counts as no preference.
    set_dword(7);
    EXPECT_EQ(DesktopAppearance::read_color_scheme(m_key), ColorScheme::NoPreference);
    // With its terminating zero this is 4 bytes, as long as a DWORD, so only the type tells the
    // two apart.
    const wchar_t text[] = L"0";
    set_value(REG_SZ, text, sizeof(text));
    EXPECT_EQ(DesktopAppearance::read_color_scheme(m_key), ColorScheme::NoPreference);
}

TEST_F(WindowsDesktopAppearance, FollowsChangesOfTheValue)
{
    set_dword(1);
    DesktopAppearance appearance(m_key, nullptr);
    // Connected before watch starts, so that no signal can be missed.
    QSignalSpy spy(&appearance, &DesktopAppearance::color_scheme_changed);
    appearance.watch();
    set_dword(0);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.takeFirst().front().value<ColorScheme>(), ColorScheme::Dark);
    set_dword(1);
    // The signal may have arrived already, and wait only returns true for a new one, so the count
    // is checked first.
    ASSERT_TRUE(spy.count() > 0 || spy.wait(5000));
    EXPECT_EQ(spy.takeFirst().front().value<ColorScheme>(), ColorScheme::Light);
}

TEST_F(WindowsDesktopAppearance, SeesTheKeyAppearAndStopsWithItsOwner)
{
    auto appearance = std::make_unique<DesktopAppearance>(m_key, nullptr);
    QSignalSpy spy(appearance.get(), &DesktopAppearance::color_scheme_changed);
    // The key does not exist yet, so the watcher has to notice its creation as well as the value.
    appearance->watch();
    set_dword(0);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.takeFirst().front().value<ColorScheme>(), ColorScheme::Dark);
    appearance.reset(); // joins the watch thread
    // With the owner gone this change must reach nobody. The event loop runs once so that anything
    // still queued would be delivered here, inside the test.
    set_dword(1);
    QCoreApplication::processEvents();
}

} // namespace
} // namespace quorvex
