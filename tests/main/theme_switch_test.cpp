// A live theme switch with a view of each kind open in the real window (an
// SSH terminal and an SFTP tab against sshd on loopback, a local shell, the
// settings tab, the host, forward and credential lists with a selected
// row, the host dialog and the key generation over it): afterwards no widget carries a colour that only the theme left
// behind has, neither in its own style sheet nor in the icon it shows.

#include "host/store.h"
#include "main/application.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/root_view.h"
#include "workspace/center_tab.h"
#include "workspace/sidebar.h"
#include "workspace/workspace_view.h"

#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <filesystem>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::SshdFixture;
using testing_support::TempDir;

std::vector<QColor> token_colors(const ui::Theme& t)
{
    return {
        t.background, t.foreground,         t.muted,     t.muted_foreground, t.border, t.input,     t.ring,
        t.primary,    t.primary_foreground, t.secondary, t.secondary_hover,  t.accent, t.popover,   t.title_bar,
        t.danger,     t.danger_foreground,  t.warning,   t.success,          t.info,   t.selection, t.list_hover_fill,
        t.list_active};
}

// The colours icons are drawn in on the window's surfaces (the text colours
// of filled buttons would hide a dark icon on a dark strip).
std::vector<QColor> ink_colors(const ui::Theme& t)
{
    return {t.foreground, t.muted_foreground, t.danger, t.warning, t.success, t.info};
}

bool same_rgb(const QColor& a, const QColor& b, int slack = 0)
{
    return std::abs(a.red() - b.red()) <= slack && std::abs(a.green() - b.green()) <= slack &&
           std::abs(a.blue() - b.blue()) <= slack;
}

// The colours of `old_colors` that `now` has nowhere: what a view that did
// not follow the switch still shows.
std::vector<QColor> left_behind(const std::vector<QColor>& old_colors, const std::vector<QColor>& now, int slack)
{
    std::vector<QColor> colors;
    for (const QColor& c : old_colors) {
        if (c.alpha() == 0)
            continue;
        if (std::none_of(now.begin(), now.end(), [&](const QColor& n) { return same_rgb(c, n, slack); }))
            colors.push_back(c);
    }
    return colors;
}

QStringList spellings(const QColor& c)
{
    return {c.name(QColor::HexRgb), c.name(QColor::HexArgb),
            QStringLiteral("rgba(%1,%2,%3,").arg(c.red()).arg(c.green()).arg(c.blue())};
}

// The colour of an icon: its most opaque pixel.
std::optional<QColor> ink(const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return std::nullopt;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > best.alpha())
                best = c;
        }
    if (best.alpha() < 128)
        return std::nullopt;
    return best;
}

// Nothing drawn at all: an icon whose file does not exist.
bool blank(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

QString describe(const QWidget* w)
{
    QString path;
    for (const QWidget* p = w; p && path.count(QLatin1Char('/')) < 4; p = p->parentWidget())
        path = (p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className()) : p->objectName()) +
               QLatin1Char('/') + path;
    return path;
}

// Every widget of the window that still shows a colour of the old theme
// only: in its style sheet any token's, in its icon an ink's (a dark icon is
// stale on a dark theme even though the dark theme's background is dark).
QStringList stale_widgets(QWidget* window, const ui::Theme& before, const ui::Theme& now)
{
    // A style sheet spells its colours exactly; a drawn icon's pixels are rounded.
    const std::vector<QColor> stale = left_behind(token_colors(before), token_colors(now), 0);
    const std::vector<QColor> stale_ink = left_behind(ink_colors(before), ink_colors(now), 8);
    QStringList found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const QString sheet = w->styleSheet().toLower();
        for (const QColor& c : stale)
            for (const QString& spelling : spellings(c))
                if (!sheet.isEmpty() && sheet.contains(spelling))
                    found << describe(w) + QStringLiteral(" style sheet has ") + spelling;
        std::optional<QColor> shown;
        if (auto* label = qobject_cast<QLabel*>(w))
            shown = ink(label->pixmap());
        else if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->icon().isNull()) {
            if (blank(button->icon().pixmap(button->iconSize())))
                found << describe(w) + QStringLiteral(" draws no icon (a missing file?)");
            shown =
                ink(button->icon().pixmap(button->iconSize(), button->isEnabled() ? QIcon::Normal : QIcon::Disabled));
        }
        if (!shown)
            continue;
        for (const QColor& c : stale_ink)
            if (same_rgb(*shown, c, 3))
                found << describe(w) + QStringLiteral(" shows an icon in ") + c.name();
    }
    return found;
}

class ThemeSwitch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const bool ui_ready = (init_ui(), true);
        (void)ui_ready;
        auto started = SshdFixture::start(m_dir / "sshd");
        ASSERT_TRUE(started) << started.error();
        m_sshd = std::move(*started);
        fs::create_directories(m_dir / "data");
        const std::string host_key = testing_support::read_file(m_sshd->host_key().string() + ".pub");
        testing_support::write_file(m_dir / "data" / "known_hosts",
                                    "[127.0.0.1]:" + std::to_string(m_sshd->port()) + " " + host_key);
    }

    TempDir m_dir{"theme-switch"};
    std::unique_ptr<SshdFixture> m_sshd;
};

TEST_F(ThemeSwitch, EveryOpenViewFollowsALiveSwitchBothWays)
{
    ScopedEnv data("QUORVEX_DATA_DIR", (m_dir / "data").string());
    ScopedEnv home("HOME", (m_dir / "home").string());
    ScopedEnv shell("SHELL", "/bin/sh");
    ui::Kit::instance()->themes().set_mode(ui::ThemeMode::Light);
    QPointer<ui::RootView> window = open_main_window(window_options(std::nullopt));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* hosts = window->findChild<host::HostStore*>();
    auto* view = window->findChild<workspace::Workspace*>("workspace");
    ASSERT_NE(hosts, nullptr);
    ASSERT_NE(view, nullptr);
    const host::CredentialId key = hosts->create_credential(
        {"loop key", host::CredentialKind::Key, SshdFixture::user(), m_sshd->client_key().string()});
    host::HostSettings settings =
        host::HostSettings::make("loop", "127.0.0.1", m_sshd->port(), SshdFixture::user(), false, std::nullopt);
    settings.credential_id = key;
    const host::HostId host = hosts->create_host(settings);

    view->connect_host(host);
    view->open_explorer(host);
    view->new_local_terminal();
    view->open_settings();
    for (const ui::CenterTab tab : {ui::CenterTab::terminal(1), ui::CenterTab::explorer(1)})
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                workspace::CenterTabPanel* panel = view->tab(tab);
                return panel && panel->link() == workspace::TabLink::Connected;
            },
            20000));
    // The lists of the dock, each shown once; the credential list ends up
    // shown with its row selected.
    view->show_sidebar_mode(workspace::SidebarMode::Forwards);
    QTest::qWait(50);
    view->show_sidebar_mode(workspace::SidebarMode::Credentials);
    auto* row = window->findChild<QWidget*>(QStringLiteral("credential-row-%1").arg(key));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* selected = window->findChild<QWidget*>(QStringLiteral("credential-row-%1").arg(key));
        return selected && selected->property("selected").toBool();
    }));

    // Dialogs open as well (the system's scheme can change under them):
    // the host dialog, and the key generation above it.
    ui::dispatch(NewHost{}, view);
    ui::dispatch(GenerateCredentialKey{}, view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<QWidget*>("credential-public-key") != nullptr; }));

    for (const ui::ThemeMode mode : {ui::ThemeMode::Dark, ui::ThemeMode::Light}) {
        SCOPED_TRACE(mode == ui::ThemeMode::Dark ? "to dark" : "to light");
        const ui::Theme before = ui::Kit::theme();
        ui::Kit::instance()->themes().set_mode(mode);
        QTest::qWait(100); // queued restyles and re-renders
        const QStringList stale = stale_widgets(window, before, ui::Kit::theme());
        EXPECT_TRUE(stale.isEmpty()) << stale.join(QLatin1Char('\n')).toStdString();
    }
    delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace quorvex::app
