// The update dialog and the workspace's update actions, offscreen, with an
// updater on the local feed: the dialog follows a download to the restart
// button, the loop keeps turning while a download stalls, the download page
// only ever opens an https address, and the notices reach the window.

#include "update/update_dialog.h"

#include "settings/store.h"
#include "support/updater_fixture.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "workspace/update_actions.h"
#include "workspace/workspace_test_support.h"
#include "workspace/workspace_view.h"

#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace quorvex::update {
namespace {

using Kind = UpdateState::Kind;
using testing_support::Publication;
using testing_support::UpdaterFixture;
using testing_support::wait_until;

// Records the addresses the desktop was asked to open, by scheme.
class UrlSpy : public QObject
{
    Q_OBJECT

public:
    // Takes over the three schemes for the whole process, so QDesktopServices calls the open slot
    // here instead of starting a browser. http and file are caught as well, so that a wrongly
    // opened address shows up in the list.
    UrlSpy()
    {
        for (const char* scheme : {"https", "http", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // The handlers are registered process-wide, so they go with the spy and later tests find the
    // default behaviour again.
    ~UrlSpy() override
    {
        for (const char* scheme : {"https", "http", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QStringList opened;

public Q_SLOTS:
    // Found by its name through the meta-object: renaming it means changing the string given to
    // setUrlHandler too.
    void open(const QUrl& url) { opened << url.toString(); }
};

// Shows a real workspace whose update actions are tied to the fixture's updater. Tests act through
// dispatched actions and button clicks, then read the result from the widgets by object name, so
// those names are part of what is tested.
class UpdateDialogTest : public ::testing::Test
{
protected:
    // Automatic updating is off so that a check stops at Available and the tests press the
    // download button themselves. The settings are put in place before install_update_actions ties
    // them to the updater.
    void SetUp() override
    {
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        ASSERT_TRUE(m_settings.change([](settings::AppSettings& s) {
            s.update.automatic = false;
            s.update.channel = settings::UpdateChannel::Stable;
        }));
        m_workspace = new workspace::Workspace(*m_hosts, m_settings,
                                               workspace::WorkspaceOptions{{}, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        workspace::install_update_actions(*m_workspace, m_settings, *f.updater);
        f.updater->set_build_info(f.build_info());
        m_root.show();
    }

    // Looked up afresh at each call, so it gives the dialog now on top, or null when there is
    // none.
    ui::Dialog* dialog()
    {
        ui::DialogLayer* layer = ui::dialog_layer(m_workspace);
        return layer ? layer->top() : nullptr;
    }
    // Null means either that no dialog is open or that it has no such child. A test for a missing
    // widget therefore needs to know that the dialog is open.
    template <typename W = QWidget> W* find(const char* name)
    {
        return dialog() ? dialog()->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }
    // A missing label reads as empty text, which makes a comparison fail instead of crashing the
    // test.
    QString text_of(const char* name)
    {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    QStringList notifications()
    {
        QStringList texts;
        if (ui::NotificationLayer* layer = ui::notification_layer(m_workspace))
            for (QWidget* toast : layer->toasts())
                texts << toast->findChild<QLabel*>(QStringLiteral("notification-text"))->text();
        return texts;
    }
    // A failed ASSERT leaves this helper but not the test that called it.
    void find_update()
    {
        f.publish({});
        f.updater->check();
        ASSERT_TRUE(f.wait_for(Kind::Available));
    }

    // Members are destroyed in reverse order: the window goes before the settings and hosts its
    // workspace refers to, and the updater fixture goes last.
    UpdaterFixture f;
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    ui::RootView m_root;
    workspace::Workspace* m_workspace = nullptr;
};

TEST_F(UpdateDialogTest, FollowsTheDownloadToTheRestartButton)
{
    ui::dispatch(ShowUpdate{}, m_workspace);
    EXPECT_EQ(dialog(), nullptr);  // no version known yet: nothing opens

    find_update();
    // Set before connect_host, so that the terminal it opens is a TestTab and the cast below
    // holds.
    m_workspace->set_terminal_factory([this](ui::TabId id, host::HostId host) {
        return new workspace::test_support::TestTab(ui::CenterTab::terminal(id), host, *m_hosts);
    });
    m_workspace->connect_host(m_hosts->create_host(workspace::test_support::host_settings("web", "10.0.0.1")));
    ASSERT_EQ(m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal).size(), 1u);
    // The restart note further down counts this connected terminal: one tab, hence "1 个".
    static_cast<workspace::test_support::TestTab*>(m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal)[0])
        ->set_link(workspace::TabLink::Connected);
    ui::dispatch(ShowUpdate{}, m_workspace);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(find<QLabel>("dialog-title")->text(), "Quorvex 0.2.0");
    EXPECT_EQ(text_of("update-version"), "当前版本 0.1.0-beta.4 · 发布于 2026-12-01");
    ASSERT_NE(find<QTextBrowser>("update-notes-0.2.0"), nullptr);
    EXPECT_TRUE(find<QTextBrowser>("update-notes-0.2.0")->toPlainText().contains("更快的传输"));
    EXPECT_EQ(find<QPushButton>("close")->text(), "稍后");
    ASSERT_NE(find<QPushButton>("download-update"), nullptr);
    EXPECT_EQ(find<QPushButton>("download-update")->text(), "下载");

    find<QPushButton>("download-update")->click();
    ASSERT_TRUE(f.wait_for(Kind::Ready));
    // The updater can be Ready before the dialog has its new buttons, so the button is waited for
    // separately.
    ASSERT_TRUE(wait_until([&] { return find<QPushButton>("restart-to-update") != nullptr; }));
    EXPECT_EQ(find<QPushButton>("download-update"), nullptr);
    EXPECT_EQ(text_of("update-restart-note"), "重启会关闭 1 个远程终端。");
    EXPECT_EQ(find<QPushButton>("close")->text(), "稍后");
    // The title bar's badge says it is ready.
    auto* badge = m_workspace->findChild<QToolButton*>(QStringLiteral("update-available"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->toolTip(), "新版本 0.2.0 已就绪");

    // A channel change forgets the version: the dialog loses it too.
    ASSERT_TRUE(m_settings.change([](settings::AppSettings& s) { s.update.channel = settings::UpdateChannel::Beta; }));
    // Read right after the change with no turn of the event loop: the setting reaches the updater
    // and the dialog within the call. Automatic updating is off, so no check of the new channel
    // fills the dialog again.
    EXPECT_EQ(f.updater->channel(), settings::UpdateChannel::Beta);
    EXPECT_EQ(find<QLabel>("dialog-title")->text(), "Quorvex 更新");
    // The close button reads "稍后" while there is an update to put off and "关闭" once there is none.
    EXPECT_EQ(find<QPushButton>("close")->text(), "关闭");
    EXPECT_EQ(find<QPushButton>("restart-to-update"), nullptr);
}

TEST_F(UpdateDialogTest, TheLoopTurnsWhileADownloadStalls)
{
    f.publish({.asset = std::string(5000, 'x')});
    // Sends 100 of the 5000 bytes and then falls silent, so the download can end only through the
    // updater's own time-out. Must follow publish, which serves the whole asset at this address.
    f.server.serve_bytes("/files/Quorvex-0.2.0.AppImage", std::string(5000, 'x'), {{"stall_after", 100}});
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Available));
    ui::dispatch(ShowUpdate{}, m_workspace);
    find<QPushButton>("download-update")->click();
    ASSERT_TRUE(f.wait_for(Kind::Downloading));
    EXPECT_NE(find<QProgressBar>("update-progress-bar"), nullptr);
    EXPECT_TRUE(text_of("update-progress").startsWith("正在下载 · "));
    // One second at 20 ms a tick is about 50 ticks. Asking for more than 20 leaves room for a slow
    // machine, while a blocked loop would give next to none.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    ASSERT_TRUE(f.wait_for(Kind::Failed, std::chrono::seconds(10)));
    EXPECT_GT(ticks, 20);  // about a second of silence passed with the loop turning
    EXPECT_EQ(text_of("update-problem"), "下载失败：下载长时间没有进展，已中断");
    // The retry is the same download button under another label.
    EXPECT_EQ(find<QPushButton>("download-update")->text(), "重试");
}

// Each progress message moves the progress line and bar only: the notes box
// is the same widget all along, scrolled and selected as the user left it.
TEST_F(UpdateDialogTest, ProgressMovesOnlyTheProgressLine)
{
    std::string notes = "## 0.2.0\n";
    // Sixty items make the notes taller than their box, so that there is something to scroll.
    for (int i = 0; i < 60; ++i)
        notes += "- 第 " + std::to_string(i) + " 项改进\n";
    const std::string asset(40, 'x');
    f.publish({.asset = asset, .extra = {{"notes", notes}}});
    // Slow enough for several progress messages to arrive while the texts are sampled below.
    f.server.serve_bytes("/files/Quorvex-0.2.0.AppImage", asset, {{"trickle", 0.1}});
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Available));
    ui::dispatch(ShowUpdate{}, m_workspace);
    // A QPointer turns null when its widget is deleted, so a rebuilt box cannot pass for the old
    // one by landing at the same address.
    QPointer<QTextBrowser> view = find<QTextBrowser>("update-notes-0.2.0");
    ASSERT_NE(view, nullptr);
    // The scroll range is known only after layout. With a maximum of 0, half of it would be 0 too
    // and a view thrown back to the top would go unnoticed.
    ASSERT_TRUE(wait_until([&] { return view->verticalScrollBar()->maximum() > 0; }));
    // Selecting moves the view to the selection; the reader then scrolls away from it.
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(12);
    // The anchor stays at 12 while the position moves to 30, which selects 18 characters.
    cursor.setPosition(30, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    const QString selected = view->textCursor().selectedText();
    ASSERT_FALSE(selected.isEmpty());
    const int scrolled = view->verticalScrollBar()->maximum() / 2;
    view->verticalScrollBar()->setValue(scrolled);

    find<QPushButton>("download-update")->click();
    ASSERT_TRUE(wait_until([&] { return find<QLabel>("update-progress") != nullptr; }));
    QPointer<QLabel> line = find<QLabel>("update-progress");
    QPointer<QProgressBar> bar = find<QProgressBar>("update-progress-bar");
    QPointer<QPushButton> dismiss = find<QPushButton>("close");
    QStringList seen;
    // Collects each new text of the original label. It stops at four, or as soon as the download
    // is over, so that a download without enough progress is reported by the next check instead of
    // a time-out.
    ASSERT_TRUE(wait_until([&] {
        if (line && (seen.isEmpty() || seen.back() != line->text()))
            seen << line->text();
        return seen.size() >= 4 || !f.updater->status_view().state.is(Kind::Downloading);
    }));
    EXPECT_GE(seen.size(), 4) << seen.join(" | ").toStdString();
    // Compares addresses, not contents: the dialog must still hold the very label and bar it had
    // at the start.
    EXPECT_EQ(find<QLabel>("update-progress"), line.data());
    EXPECT_EQ(find<QProgressBar>("update-progress-bar"), bar.data());
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(find<QPushButton>("close"), dismiss.data()) << "the footer stays while its buttons do";
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(find<QTextBrowser>("update-notes-0.2.0"), view.data());
    EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(view->textCursor().selectedText(), selected);

    // Through verifying to its end, the notes are still the same box.
    ASSERT_TRUE(wait_until([&] { return !f.updater->status_view().state.is(Kind::Downloading) &&
                                        !f.updater->status_view().state.is(Kind::Verifying); },
                           std::chrono::seconds(20)));
    EXPECT_EQ(find<QTextBrowser>("update-notes-0.2.0"), view.data());
    EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);
    // The progress line is gone, so the dialog did change its content around the untouched notes
    // box.
    EXPECT_EQ(find<QLabel>("update-progress"), nullptr);
}

TEST_F(UpdateDialogTest, DownloadPageOpensOnlyHttpsAddresses)
{
    UrlSpy spy;
    const std::string builtin = builtin_download_page();
    // Both addresses come from a properly signed manifest and are still refused; the button falls
    // back to the built-in page.
    for (const std::string& installer : {std::string("file:///etc/passwd"), std::string("http://example.test/get")}) {
        f.publish({.extra = {{"installers", {{std::string(kPlatformKey), installer}}}}});
        BuildInfo blocked = f.build_info();
        // A target that cannot install makes the dialog offer the download page and give the
        // reason.
        blocked.target = std::make_shared<UnsupportedTarget>(Blocker{UpdateBlocker::NotAppImage, {}});
        f.updater->set_build_info(std::move(blocked));
        f.updater->check();
        ASSERT_TRUE(f.wait_for(Kind::Available));
        ui::dispatch(ShowUpdate{}, m_workspace);
        ASSERT_NE(find<QPushButton>("open-download-page"), nullptr);
        EXPECT_EQ(text_of("update-problem"), "这份 Quorvex 不是 AppImage，请用安装它的方式更新");
        // Cleared just before the click, so that the list holds what this click opened and nothing
        // from the round before.
        spy.opened.clear();
        find<QPushButton>("open-download-page")->click();
        EXPECT_EQ(spy.opened, QStringList{QString::fromStdString(builtin)}) << installer;
        // Closed so that the next round opens a dialog for its own manifest, and the last part
        // runs with none open.
        ui::close_top_dialog(m_workspace);
    }
    f.publish({});
    f.updater->check();
    ASSERT_TRUE(wait_until([&] {
        const auto s = f.updater->status_view();
        // The rounds above ended in Available too, so the wait also looks for the new address. The
        // state is tested first because available is dereferenced after it.
        return s.state.is(Kind::Available) && s.available->installer == "https://example.test/download/0.2.0";
    }));
    spy.opened.clear();
    // The action works without the dialog and, given an https address, opens the manifest's page
    // instead of the built-in one.
    ui::dispatch(OpenDownloadPage{}, m_workspace);
    EXPECT_EQ(spy.opened, QStringList{"https://example.test/download/0.2.0"});
}

TEST_F(UpdateDialogTest, NotesFollowNoLinkButAClickedHttpsOne)
{
    UrlSpy spy;
    // One file image, one https link and one http link, so that each kind of address is present in
    // the notes.
    f.publish({.extra = {{"notes", "![x](file:///etc/hostname) [page](https://example.test/n) [plain](http://example.test/p)"}}});
    f.updater->check();
    ASSERT_TRUE(f.wait_for(Kind::Available));
    ui::dispatch(ShowUpdate{}, m_workspace);
    auto* notes = find<QTextBrowser>("update-notes-0.2.0");
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(spy.opened.isEmpty());
    // Emitting the signal stands in for a click without needing the link's place on screen.
    Q_EMIT notes->anchorClicked(QUrl("http://example.test/p"));
    Q_EMIT notes->anchorClicked(QUrl("file:///etc/hostname"));
    EXPECT_TRUE(spy.opened.isEmpty());
    Q_EMIT notes->anchorClicked(QUrl("https://example.test/n"));
    EXPECT_EQ(spy.opened, QStringList{"https://example.test/n"});
    // Asks for the image directly: an invalid result shows that notes cannot pull a local file
    // into the dialog.
    EXPECT_FALSE(notes->loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isValid());
}

TEST_F(UpdateDialogTest, TheNextStartIsAnnounced)
{
    // The running version is 0.1.0-beta.4. A record whose "to" equals it means the update took;
    // the second record names 0.2.0 and is reported as not installed.
    testing_support::write_file(f.updates_dir / "applied.json", R"({"from":"0.1.0-beta.3","to":"0.1.0-beta.4"})");
    f.updater->show_applied_notice();
    ASSERT_TRUE(wait_until([&] { return !notifications().isEmpty(); }));
    EXPECT_EQ(notifications(), QStringList{"Quorvex 已更新到 0.1.0-beta.4。"});
    testing_support::write_file(f.updates_dir / "applied.json", R"({"from":"0.1.0-beta.4","to":"0.2.0"})");
    f.updater->show_applied_notice();
    // The first notice is still showing, so the new one makes two and stands last.
    ASSERT_TRUE(wait_until([&] { return notifications().size() == 2; }));
    EXPECT_EQ(notifications().back(), "没有装上 0.2.0，Quorvex 仍是 0.1.0-beta.4。可以到官网下载安装。");
}

}  // namespace
}  // namespace quorvex::update

#include "update_dialog_test.moc"
