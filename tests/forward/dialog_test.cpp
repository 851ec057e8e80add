// The forward dialog offscreen: titles, placeholders and texts per kind,
// kind switches, the checks of a save in their order, what is saved, and
// hosts or forwards that disappear while the dialog is open.

#include "forward/diagram.h"
#include "forward/forward_dialog.h"

#include "forward_ui_fixture.h"
#include "ui/dialog_layer.h"
#include "ui/icons.h"
#include "ui/kit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvex::forward {
namespace {

using host::ForwardKind;
using testing::ForwardWindow;
using testing::wait_until;

// Each test gets its own window and store with one saved host, "web", and opens dialogs over
// window.root. Whether a forward is running is an argument of open_edit(), so the running note can
// be tested without starting one.
class DialogTest : public ::testing::Test
{
protected:
    DialogTest() { web = window.add_host("web"); }

    ForwardForm* open_new() { return open_forward_dialog(ForwardDialogMode::create(), false, *window.store, window.workspace); }
    ForwardForm* open_edit(host::ForwardId id, bool running = false)
    {
        return open_forward_dialog(ForwardDialogMode::edit(id), running, *window.store, window.workspace);
    }
    // Clicks the button whose object name is the kind, as a user would, so the form's own handlers
    // run. The ASSERT only returns from this helper; the calling test goes on after a missing
    // button.
    void choose(ForwardForm* form, const char* kind)
    {
        auto* item = form->findChild<QAbstractButton*>(kind);
        ASSERT_NE(item, nullptr) << kind;
        QTest::mouseClick(item, Qt::LeftButton);
    }
    ui::Dialog* dialog() { return ui::dialog_layer(&window.root)->top(); }
    // Call it only after a save: back() on an empty list is undefined.
    const host::ForwardRecord& last_forward() const { return window.store->forwards().back(); }

    ForwardWindow window;
    host::HostId web = 0;
};

TEST_F(DialogTest, NewDialogTitlesPlaceholdersAndKindSwitches)
{
    ForwardForm* form = open_new();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "新建端口转发");
    EXPECT_EQ(dialog()->findChild<QPushButton*>("commit")->text(), "创建");
    EXPECT_TRUE(form->bind_port_input()->hasFocus());
    EXPECT_EQ(form->name_input()->placeholderText(), "可选，留空显示转发摘要");
    EXPECT_EQ(form->host_select()->currentIndex(), 0) << "the only saved host is the choice";
    EXPECT_EQ(form->host_select()->placeholderText(), "请选择主机");
    EXPECT_EQ(form->host_select()->itemText(0), "web（deploy@10.0.0.1:22）");
    EXPECT_EQ(form->bind_host_input()->text(), "127.0.0.1");
    EXPECT_EQ(form->findChild<QLabel*>("forward-purpose-2")->text(), "把服务器当作 SOCKS 代理");
    EXPECT_EQ(form->explanation_text(), "在本机连接 127.0.0.1:…，就等于从 SSH 服务器连接 …:…。");
    EXPECT_TRUE(form->shown_notes().empty());
    EXPECT_EQ(form->diagram()->accessibleName(), "本机 → SSH 服务器 → 目标服务");
    EXPECT_TRUE(form->diagram()->is_animating());

    // `changes` is the kind_changes() value expected after the step. Clicking the kind already
    // chosen leaves it at 0 and each real switch adds one, so coming back to "local" gives 3, not
    // its old value.
    const struct {
        const char* kind;
        const char* bind_port;
        const char* target_host;
        const char* target_port;
        bool target;
        std::uint64_t changes;
    } steps[] = {
        {"local", "8080", "例如 db.internal 或 127.0.0.1", "3306", true, 0},  // the chosen kind counts nothing
        {"remote", "9000", "例如 localhost", "3000", true, 1},
        {"dynamic", "1080", "例如 db.internal 或 127.0.0.1", "3306", false, 2},
        {"local", "8080", "例如 db.internal 或 127.0.0.1", "3306", true, 3},
    };
    // Filled in before the loop so that the texts pass through "dynamic", where the target is not
    // shown, and must still be there afterwards.
    form->target_host_input()->setText("db.internal");
    form->target_port_input()->setText("5432");
    for (const auto& step : steps) {
        choose(form, step.kind);
        EXPECT_EQ(form->bind_port_input()->placeholderText(), step.bind_port) << step.kind;
        EXPECT_EQ(form->target_host_input()->placeholderText(), step.target_host) << step.kind;
        EXPECT_EQ(form->target_port_input()->placeholderText(), step.target_port) << step.kind;
        EXPECT_EQ(form->shows_target(), step.target) << step.kind;
        EXPECT_EQ(form->kind_changes(), step.changes) << step.kind;
        EXPECT_EQ(form->diagram()->flow_key(), step.changes) << step.kind;
        EXPECT_TRUE(form->findChild<QAbstractButton*>(step.kind)->isChecked()) << step.kind;
        EXPECT_EQ(form->target_host_input()->text(), "db.internal") << "texts stay across kinds";
    }
    choose(form, "dynamic");
    EXPECT_EQ(form->explanation_text(), "把应用的 SOCKS5 代理设为 127.0.0.1:…，它的连接都从 SSH 服务器发出。");
    form->bind_port_input()->setText("80");
    EXPECT_EQ(form->shown_notes(), std::vector<QString>{"1024 以下的端口通常需要管理员权限才能监听。"});
}

TEST_F(DialogTest, KindIconsFollowAThemeSwitchWhileOpen)
{
    ui::ThemeManager& themes = ui::Kit::instance()->themes();
    // Starts from a known mode, so that the change to Dark in the loop is a real switch with the
    // dialog already open, and the one back to Light is another.
    themes.set_mode(ui::ThemeMode::Light);
    ForwardForm* form = open_new();
    ASSERT_NE(form, nullptr);
    const std::pair<const char*, const char*> kinds[] = {
        {"local", "icons/arrow-right-to-line.svg"},
        {"remote", "icons/arrow-left-to-line.svg"},
        {"dynamic", "icons/globe.svg"},
    };
    for (ui::ThemeMode mode : {ui::ThemeMode::Dark, ui::ThemeMode::Light}) {
        themes.set_mode(mode);
        for (const auto& [kind, path] : kinds) {
            auto* icon = form->findChild<QAbstractButton*>(kind)->findChild<QLabel*>("forward-kind-icon");
            ASSERT_NE(icon, nullptr) << kind;
            // QPixmap has no equality operator, so the images are compared. The expected icon is
            // drawn in the current theme's foreground, which tells it from one still in the other
            // mode's colour.
            EXPECT_EQ(icon->pixmap().toImage(), ui::icon_pixmap(path, ui::Kit::theme().foreground, 16).toImage())
                << kind << (mode == ui::ThemeMode::Dark ? " dark" : " light");
        }
    }
}

TEST_F(DialogTest, ChecksInOrderAndSavesTrimmedSettings)
{
    window.add_host("db");  // two hosts: nothing is chosen for the user
    ForwardForm* form = open_new();
    EXPECT_EQ(form->host_select()->currentIndex(), -1);
    // A second fault is planted on purpose: the address is bad as well, yet the host message must
    // win.
    form->bind_host_input()->setText("my host");
    window.press_commit();
    EXPECT_EQ(window.form_error(), "请选择端口转发经由的主机") << "the host comes first";
    form->host_select()->setCurrentIndex(0);
    const struct {
        const char* bind_host;
        const char* bind_port;
        const char* target_host;
        const char* target_port;
        const char* error;
    } refusals[] = {
        {"my host", "0", "", "", "请输入监听地址，地址中不能有空格"},
        {" 192.168.1.10 ", "65536", "", "", "监听端口应为 1–65535 的数字"},
        {"127.0.0.1", "abc", "", "", "监听端口应为 1–65535 的数字"},
        {"127.0.0.1", " 443 ", "my db", "", "请输入目标地址，地址中不能有空格"},
        {"127.0.0.1", " 443 ", "db", "", "目标端口应为 1–65535 的数字"},
    };
    for (const auto& r : refusals) {
        form->bind_host_input()->setText(r.bind_host);
        form->bind_port_input()->setText(r.bind_port);
        form->target_host_input()->setText(r.target_host);
        form->target_port_input()->setText(r.target_port);
        window.press_commit();
        EXPECT_EQ(window.form_error(), QString::fromUtf8(r.error)) << r.error;
        EXPECT_TRUE(window.dialog_open());
    }
    EXPECT_TRUE(window.store->forwards().empty());

    // The target host "db" and the listen port " 443 " are left from the last refused row. A name
    // of blanks is saved as empty, and "+05432" is read as the number 5432.
    form->name_input()->setText("   ");
    form->bind_host_input()->setText(" 192.168.1.10 ");
    form->target_port_input()->setText("+05432");
    form->findChild<QCheckBox*>("forward-auto-start")->click();
    window.press_commit();
    // Closing need not be done when the click returns, so wait for it before looking at the store.
    ASSERT_TRUE(wait_until([&] { return !window.dialog_open(); }));
    EXPECT_EQ(window.form_error(), QString()) << "closing takes the message away";
    ASSERT_EQ(window.store->forwards().size(), 1u);
    const host::ForwardRecord& saved = last_forward();
    EXPECT_EQ(saved.name, "");
    EXPECT_EQ(saved.host_id, web);
    EXPECT_EQ(saved.bind_host, "192.168.1.10");
    EXPECT_EQ(saved.bind_port, 443);
    EXPECT_EQ(saved.target, (host::ForwardTarget{"db", 5432}));
    EXPECT_TRUE(saved.auto_start);
}

TEST_F(DialogTest, ADynamicForwardIgnoresItsTargetInputs)
{
    ForwardForm* form = open_new();
    form->host_select()->setCurrentIndex(0);
    // The space would get this address refused for a local forward. Switching to dynamic must skip
    // that check and save no target at all, rather than an unchecked one.
    form->target_host_input()->setText("bad host");
    choose(form, "dynamic");
    form->bind_port_input()->setText("1080");
    window.press_commit();
    ASSERT_TRUE(wait_until([&] { return !window.dialog_open(); }));
    EXPECT_EQ(last_forward().kind, ForwardKind::Dynamic);
    EXPECT_FALSE(last_forward().target.has_value());
}

TEST_F(DialogTest, TypingADynamicForwardMovesNeitherTheBoxNorTheButtons)
{
    for (const char* language : {"zh-CN", "en"}) {
        ui::Kit::init().set_locale(QString::fromLatin1(language));
        // Lets events posted by the language switch arrive before the dialog is built.
        QCoreApplication::sendPostedEvents();
        ForwardForm* form = open_new();
        ASSERT_NE(form, nullptr);
        choose(form, "dynamic");
        auto* auto_start = form->findChild<QCheckBox*>("forward-auto-start");
        auto* commit = dialog()->findChild<QPushButton*>("commit");
        // Layout changes are carried out through posted events that can post more, hence several
        // rounds. The position is taken relative to the window's root, so a shift of any widget in
        // between shows as well.
        const auto settled_at = [&](QWidget* widget) {
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            return widget->mapTo(&window.root, QPoint());
        };
        // Measured while the port is empty, before any note; the check box must hold this place
        // even when a note appears. The commit button is measured only after the first digit,
        // since it is allowed that one move.
        const QPoint box = settled_at(auto_start);
        // The first note takes its room once; from then on nothing moves.
        form->bind_port_input()->clear();
        QTest::keyClicks(form->bind_port_input(), "1");
        const QPoint button = settled_at(commit);
        // The port reads 10, 108 and 1080 in turn. The first two are below 1024 and call for the
        // privileged port note, the last does not, so the loop covers the note staying and then
        // going.
        for (const char* typed : {"0", "8", "0"}) {
            QTest::keyClicks(form->bind_port_input(), typed);
            EXPECT_EQ(settled_at(auto_start), box) << language << " after " << typed;
            EXPECT_EQ(settled_at(commit), button) << language << " after " << typed;
        }
        EXPECT_TRUE(form->shown_notes().empty()) << "1080 is no privileged port";
        QTest::keyClicks(form->bind_host_input(), "0");  // 127.0.0.10
        EXPECT_EQ(settled_at(auto_start), box) << language;
        ui::close_top_dialog(&window.root);
    }
    // The kit is shared by the whole process and other tests compare Chinese texts, so the
    // language must be put back.
    ui::Kit::init().set_locale(QStringLiteral("zh-CN"));
    QCoreApplication::sendPostedEvents();
}

// The listen address is the card's point: at the small window's width, with
// the form's scroll bar shown, it stays whole in either language.
TEST_F(DialogTest, TheDiagramShowsALongListenAddressWhole)
{
    for (const QSize size : {QSize(960, 600), QSize(1280, 800)})
        for (const char* language : {"zh-CN", "en"}) {
            ui::Kit::init().set_locale(QString::fromLatin1(language));
            QCoreApplication::sendPostedEvents();
            window.root.resize(size);
            ForwardForm* form = open_new();
            ASSERT_NE(form, nullptr);
            // Typed without brackets; the diagram has to add them, since the colons of the address
            // would otherwise run into the one before the port.
            form->bind_host_input()->setText(QStringLiteral("2001:db8::1"));
            form->bind_port_input()->setText(QStringLiteral("8080"));
            form->target_host_input()->setText(QStringLiteral("db.internal"));
            form->target_port_input()->setText(QStringLiteral("5432"));
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            const QString where = QStringLiteral("%1 %2x%3").arg(language).arg(size.width()).arg(size.height());
            const QStringList entrance = form->diagram()->shown_detail(0);
            // The address may stand on a line of its own or follow a label after a space. Either
            // way it must come out in one piece.
            EXPECT_TRUE(entrance.contains(QStringLiteral("[2001:db8::1]:8080")) ||
                        entrance.join(QLatin1Char(' ')).endsWith(QStringLiteral(" [2001:db8::1]:8080")))
                << where.toStdString() << ": " << entrance.join(QLatin1Char('|')).toStdString();
            // U+2026 is the ellipsis that marks shortened text. All address and port inputs are
            // filled, so it cannot stand for an empty field here.
            EXPECT_FALSE(entrance.join(QString()).contains(QChar(0x2026))) << where.toStdString();
            EXPECT_EQ(form->diagram()->shown_detail(2), QStringList{QStringLiteral("db.internal:5432")})
                << where.toStdString();
            ui::close_top_dialog(&window.root);
        }
    ui::Kit::init().set_locale(QStringLiteral("zh-CN"));
    QCoreApplication::sendPostedEvents();
}

TEST_F(DialogTest, EditingShowsTheForwardAndTheRunningNote)
{
    const auto id = window.add_forward(web, ForwardKind::Remote, 9000, "hook");
    ForwardForm* form = open_edit(id, true);
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "编辑端口转发");
    EXPECT_EQ(dialog()->findChild<QPushButton*>("commit")->text(), "保存");
    EXPECT_EQ(form->kind(), ForwardKind::Remote);
    EXPECT_EQ(form->host_select()->currentIndex(), 0);
    EXPECT_EQ(form->name_input()->text(), "hook");
    EXPECT_EQ(form->bind_port_input()->text(), "9000");
    EXPECT_EQ(form->target_port_input()->text(), "5432");
    EXPECT_EQ(form->shown_notes(), std::vector<QString>{"这条转发正在运行，改动监听或目标后会按新设置重新启动。"});
    // Both edits bring a note of their own, so the count goes from one to three. In a remote
    // forward the port opens on the server, which is why the low port note asks for a root login
    // there instead of local administrator rights.
    form->bind_host_input()->setText("0.0.0.0");
    form->bind_port_input()->setText("22");
    const std::vector<QString> notes = form->shown_notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_TRUE(notes[0].startsWith("服务器的 sshd_config"));
    EXPECT_EQ(notes[1], "服务器上 1024 以下的端口需要以 root 登录才能监听。");
    EXPECT_EQ(form->diagram()->accessibleName(), "SSH 服务器 → 本机 → 目标服务");
    EXPECT_EQ(form->explanation_text(), "在 SSH 服务器上连接 0.0.0.0:22，就等于从本机连接 10.0.0.5:5432。");
}

TEST_F(DialogTest, AHostOrForwardDeletedWhileOpenKeepsTheDialogOpen)
{
    ForwardForm* form = open_new();
    form->host_select()->setCurrentIndex(0);
    form->bind_port_input()->setText("8080");
    form->target_host_input()->setText("db");
    form->target_port_input()->setText("5432");
    // The inputs are valid and the host was chosen, so the deletion behind the dialog's back is
    // the only reason left for a refusal.
    window.store->delete_host(web);
    window.press_commit();
    EXPECT_EQ(window.form_error(), "所选主机已不存在，请重新选择");
    EXPECT_TRUE(window.dialog_open());
    ui::close_top_dialog(&window.root);

    const auto host = window.add_host("db");
    const auto id = window.add_forward(host, ForwardKind::Local, 8081);
    ASSERT_NE(open_edit(id), nullptr);
    // Now both the host and the forward are gone, so two messages would be true. The one about the
    // forward must win, as choosing another host could not bring it back.
    window.store->delete_host(host);  // its forwards go with it
    window.press_commit();
    EXPECT_EQ(window.form_error(), "这条端口转发已被删除") << "not the host's fault";
    EXPECT_TRUE(window.dialog_open());
}

}  // namespace
}  // namespace quorvex::forward
