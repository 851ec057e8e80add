// The credential panel offscreen: rows, search, keyboard moves in the
// "CredentialPanel" context, the selection across store changes, the
// context menu, the empty states and what deleting does to hosts.

#include "credential/credential_panel.h"

#include "credential_test_support.h"
#include "host/store.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/kit.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::credential {
namespace {

using host::CredentialKind;
using ::testing::ElementsAre;
using testing::TestVault;
using testing::Window;

// Log of the actions that reach the workspace, in order of arrival. The tests compare the whole
// list with ElementsAre, so an action sent twice or one too many fails as surely as a missing one.
struct Seen {
    std::vector<std::string> actions; // "Name" or "Name:id"
};

// Subscribes to the panel's five actions on the workspace and only logs them: nothing here edits,
// copies or deletes. The handlers hold the log by shared_ptr, so it stays valid for as long as
// either they or the fixture need it.
std::shared_ptr<Seen> record_actions(QWidget* workspace)
{
    auto seen = std::make_shared<Seen>();
    ui::on_action<NewCredential>(workspace, [seen](const NewCredential&) { seen->actions.push_back("New"); });
    ui::on_action<GenerateCredentialKey>(workspace,
                                         [seen](const GenerateCredentialKey&) { seen->actions.push_back("Generate"); });
    ui::on_action<EditCredential>(workspace, [seen](const EditCredential& a) {
        seen->actions.push_back("Edit:" + std::to_string(a.credential_id));
    });
    ui::on_action<DeleteCredential>(workspace, [seen](const DeleteCredential& a) {
        seen->actions.push_back("Delete:" + std::to_string(a.credential_id));
    });
    ui::on_action<CopyCredentialPublicKey>(workspace, [seen](const CopyCredentialPublicKey& a) {
        seen->actions.push_back("Copy:" + std::to_string(a.credential_id));
    });
    return seen;
}

// Gives each test its own vault, window and store with three credentials of different kinds.
// Without a search the rows come in the order a, b, c, which the index and order checks below rely
// on.
class Panel : public ::testing::Test
{
protected:
    // The credentials are created before the panel exists. A credential created later would be
    // selected by the panel, and the keyboard test needs to start with nothing selected.
    Panel() : vault(std::make_shared<TestVault>()), window(vault)
    {
        a = store().create_credential({"alpha", CredentialKind::Password, "root", std::nullopt});
        b = store().create_credential({"beta", CredentialKind::Key, "deploy", std::string("/srv/keys/id_beta")});
        c = store().create_credential({"gamma", CredentialKind::Agent, "ops", std::nullopt});
        seen = record_actions(window.workspace);
        panel = new CredentialPanel(store(), window.workspace, window.workspace);
        // Adding the panel to the layout makes the workspace its Qt parent, so the window deletes
        // it and the fixture must not.
        window.workspace->layout()->addWidget(panel);
        panel->show();
    }

    host::HostStore& store() { return *window.store; }
    // The ids come in row order, so a comparison with an expected list checks the filter and the
    // order together.
    std::vector<host::CredentialId> shown_ids() const
    {
        std::vector<host::CredentialId> ids;
        for (const auto& row : panel->visible_rows())
            ids.push_back(row.id);
        return ids;
    }
    // Sends one key to the list, with the focus on it first. Focus may arrive later than
    // setFocus(), hence the wait. A failed ASSERT leaves only this helper: the failure is
    // recorded, but the calling test goes on without the key press.
    void key(Qt::Key k)
    {
        panel->list_area()->setFocus();
        ASSERT_TRUE(testing::wait_until([&] { return panel->list_area()->hasFocus(); }));
        QTest::keyClick(panel->list_area(), k);
    }

    // Declared before `window`, which is built from it. Members are built in the order of their
    // declaration, so swapping the two would hand the window an empty pointer.
    std::shared_ptr<TestVault> vault;
    Window window;
    host::CredentialId a = 0, b = 0, c = 0;
    std::shared_ptr<Seen> seen;
    CredentialPanel* panel = nullptr;
};

// The queries reach different fields: "ALPHA" the name, "deploy" the user, "ssh agent" and "密码"
// the kind as displayed, "ID_BETA" the key path. Letter case does not count, and a query of blanks
// lists everything.
TEST_F(Panel, SearchCoversNameUserKindAndKeyPath)
{
    const struct {
        const char* query;
        std::vector<host::CredentialId> want;
    } cases[] = {
        {"ALPHA", {a}}, {"deploy", {b}}, {"ssh agent", {c}}, {"ID_BETA", {b}}, {"密码", {a}}, {"  ", {a, b, c}},
    };
    for (const auto& q : cases) {
        panel->search_input()->setText(QString::fromUtf8(q.query));
        EXPECT_EQ(shown_ids(), q.want) << q.query;
        // The widgets are checked as well as the row data: row_widget() has to give null for a row
        // that the search leaves out.
        for (auto id : {a, b, c}) {
            const bool listed = std::find(q.want.begin(), q.want.end(), id) != q.want.end();
            EXPECT_EQ(panel->row_widget(id) != nullptr, listed) << q.query;
        }
    }
}

TEST_F(Panel, UpDownAndEnterWorkInTheCredentialPanelContext)
{
    key(Qt::Key_Down);
    EXPECT_EQ(panel->selected(), a); // nothing selected: first row
    // Three presses with two rows left below a: the first goes to b, the second to c, and the
    // third has nowhere to go.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(panel->selected(), c); // stops at the end
    key(Qt::Key_Up);
    EXPECT_EQ(panel->selected(), b);
    // Return asks to edit the selected row. As the log holds this one entry, the arrow keys before
    // it sent none of the recorded actions.
    key(Qt::Key_Return);
    EXPECT_THAT(seen->actions, ElementsAre("Edit:" + std::to_string(b)));

    panel->search_input()->setText("gamma"); // hides the selected row
    // Even Up lands on gamma, the one visible row: a hidden selection gives no place to move from,
    // so the move starts afresh among the rows shown.
    key(Qt::Key_Up);
    EXPECT_EQ(panel->selected(), c);
    panel->search_input()->setText("nothing matches");
    key(Qt::Key_Down);
    EXPECT_EQ(panel->selected(), c); // no visible row: nothing changes
}

// The selection is kept as an id and does not depend on a visible row. The search for "alpha"
// stays in place throughout, so the new credential is selected without ever having a row.
TEST_F(Panel, NewestCredentialIsSelectedAndDeletedSelectionIsCleared)
{
    panel->search_input()->setText("alpha");
    const auto created = store().create_credential({"delta", CredentialKind::Password, "root", std::nullopt});
    EXPECT_EQ(panel->selected(), created); // selected though the search hides it
    EXPECT_EQ(panel->row_widget(created), nullptr);
    store().create_host(host::HostSettings::make("h", "10.0.0.2", 22, "root", false, std::nullopt));
    EXPECT_EQ(panel->selected(), created); // other changes keep it
    // a was the one row that matched the search, so the list is now empty, and the selection still
    // has to stay.
    store().delete_credential(a);
    EXPECT_EQ(panel->selected(), created);
    store().delete_credential(created);
    EXPECT_EQ(panel->selected(), std::nullopt);
}

// Deleting a credential keeps the hosts that used it and returns their ids. What those hosts fall
// back to depends on the kind of the credential.
TEST_F(Panel, DeletingRePointsHostsByKindAndKeepsTheirUserNames)
{
    // Creates a host tied to a credential. The user name "ignored" must not come through: the host
    // shows the user of its credential instead.
    auto on = [&](host::CredentialId id, const char* name) {
        auto settings = host::HostSettings::make(name, "10.0.0.9", 22, "ignored", false, std::nullopt);
        settings.credential_id = id;
        return store().create_host(settings);
    };
    const auto with_password = on(a, "p");
    const auto with_key = on(b, "k");
    EXPECT_EQ(store().find_host(with_key)->username, "deploy");
    // Index 1 is b, the second row in a, b, c order. Its description ends with the number of hosts
    // that use it.
    EXPECT_THAT(panel->visible_rows()[1].description.toStdString(), ::testing::EndsWith(" · 1 台主机"));

    EXPECT_THAT(store().delete_credential(a), ElementsAre(with_password));
    EXPECT_THAT(store().delete_credential(b), ElementsAre(with_key));
    // Both records are looked up after the second deletion, so the checks see the state that the
    // two deletions left.
    const host::HostRecord* p = store().find_host(with_password);
    const host::HostRecord* k = store().find_host(with_key);
    EXPECT_EQ(p->credential_id, std::nullopt);
    EXPECT_FALSE(p->no_password); // a password credential falls back to the host's own password
    EXPECT_EQ(p->username, "root");
    EXPECT_EQ(k->credential_id, std::nullopt);
    EXPECT_TRUE(k->no_password); // key and agent fall back to logging in without a password
    EXPECT_EQ(k->username, "deploy");
    EXPECT_EQ(shown_ids(), std::vector<host::CredentialId>{c});
}

// The rows' descriptions are composed (user, kind and a count of hosts), so
// the panel forms them again when the language changes, in the number each
// count asks for, and exactly as before when it changes back.
TEST_F(Panel, DescriptionsAreFormedAgainWhenTheLanguageChanges)
{
    // Gives a one host and b two, so that English needs both "1 host" and "2 hosts". c gets none,
    // and its description has no count at all.
    for (const char* name : {"p", "k1", "k2"}) {
        auto settings = host::HostSettings::make(name, "10.0.0.9", 22, "ignored", false, std::nullopt);
        settings.credential_id = name[0] == 'p' ? a : b;
        store().create_host(settings);
    }
    // Finds the row and its label anew on each call, so no widget pointer is kept across a
    // language change. A missing row gives "(no row)", which fails as a readable mismatch instead
    // of a crash.
    const auto description = [&](host::CredentialId id) {
        QWidget* row = panel->row_widget(id);
        auto* label = row ? row->findChild<QLabel*>("credential-row-description") : nullptr;
        return label ? label->text().toStdString() : std::string("(no row)");
    };
    // The starting point for the comparison after switching back. For b the name of the key file
    // stands where the others have their kind.
    ASSERT_EQ(description(a), "root · 密码 · 1 台主机");
    ASSERT_EQ(description(b), "deploy · id_beta · 2 台主机");

    ui::Kit::init().set_locale(QStringLiteral("en"));
    QCoreApplication::sendPostedEvents(); // the LanguageChange that Qt posts
    EXPECT_EQ(description(a), "root · Password · 1 host");
    EXPECT_EQ(description(b), "deploy · id_beta · 2 hosts");
    EXPECT_EQ(description(c), "ops · SSH Agent");

    // The other tests here compare Chinese texts, so this one must not end with English set.
    ui::Kit::init().set_locale(QStringLiteral("zh-CN"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(description(a), "root · 密码 · 1 台主机");
    EXPECT_EQ(description(b), "deploy · id_beta · 2 台主机");
}

// Lists the texts of a menu with "---" for a separator, so one comparison covers wording, order
// and grouping. Separators take up an index in actions() too.
std::vector<std::string> entries(QMenu* menu)
{
    std::vector<std::string> texts;
    for (QAction* action : menu->actions())
        texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    return texts;
}

// build_context_menu() is not told which row it is for: it goes by the last mouse press on the
// panel. Each step therefore presses first and builds a new menu afterwards.
TEST_F(Panel, ContextMenuFollowsTheLastPress)
{
    QTest::mousePress(panel->row_widget(a), Qt::RightButton);
    std::unique_ptr<QMenu> menu(panel->build_context_menu(nullptr));
    EXPECT_THAT(entries(menu.get()), ElementsAre("编辑凭据…", "---", "删除"));
    // The right press also selects the row, so the menu and the selection agree on their target.
    EXPECT_EQ(panel->selected(), a);

    QTest::mousePress(panel->row_widget(b), Qt::RightButton);
    menu.reset(panel->build_context_menu(nullptr));
    // b is a key credential, so its menu offers the public key. The menu of a, a password
    // credential, had no such entry.
    EXPECT_THAT(entries(menu.get()), ElementsAre("编辑凭据…", "复制公钥", "---", "删除"));
    // The separator counts: index 1 is copying the public key, 2 the separator and 3 deleting. The
    // handlers only log, so b is still in the store afterwards.
    menu->actions()[1]->trigger();
    menu->actions()[3]->trigger();
    EXPECT_THAT(seen->actions, ElementsAre("Copy:" + std::to_string(b), "Delete:" + std::to_string(b)));

    // A right press on empty space below the rows.
    QWidget* viewport = panel->findChild<QWidget*>("credential-rows")->findChild<QWidget*>("qt_scrollarea_viewport");
    ASSERT_NE(viewport, nullptr);
    // Five pixels in and three above the lower edge, which is clear of the rows as long as the
    // three of them do not fill the viewport.
    QTest::mousePress(viewport, Qt::RightButton, {}, QPoint(5, viewport->height() - 3));
    menu.reset(panel->build_context_menu(nullptr));
    EXPECT_THAT(entries(menu.get()), ElementsAre("新建凭据…", "生成密钥…"));

    // A target that left the store meanwhile.
    QTest::mousePress(panel->row_widget(c), Qt::RightButton);
    // The deletion falls between the press and the building of the menu. The remembered target has
    // to be checked against the store again, and the menu becomes the one for empty space.
    store().delete_credential(c);
    menu.reset(panel->build_context_menu(nullptr));
    EXPECT_THAT(entries(menu.get()), ElementsAre("新建凭据…", "生成密钥…"));
}

TEST_F(Panel, DoubleClickOpensTheEditorOnceAndAClickOnlySelects)
{
    // A single click selects the row and moves the focus to the list, so that the arrow keys work
    // next, but it sends no action.
    QTest::mouseClick(panel->row_widget(c), Qt::LeftButton);
    EXPECT_EQ(panel->selected(), c);
    EXPECT_TRUE(seen->actions.empty());
    EXPECT_TRUE(panel->list_area()->hasFocus());
    QTest::mouseDClick(panel->row_widget(a), Qt::LeftButton);
    EXPECT_THAT(seen->actions, ElementsAre("Edit:" + std::to_string(a)));
}

// Two different states share the object name "credential-empty": a search without a match, which
// offers no button for a new credential, and a store without credentials, which offers to create
// one or generate a key.
TEST_F(Panel, EmptyStatesAndHeaderButton)
{
    panel->search_input()->setText("zzz");
    auto* empty = panel->findChild<QWidget*>("credential-empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->findChild<QLabel*>("credential-empty-title")->text(), QStringLiteral("没有匹配的凭据"));
    EXPECT_EQ(empty->findChild<QPushButton*>("credential-empty-new"), nullptr);

    // The query goes first, so that an empty store is the one reason left for an empty list.
    panel->search_input()->clear();
    for (auto id : {a, b, c})
        store().delete_credential(id);
    // Looked up again, because the rows were back in between and the earlier pointer may belong to
    // a widget that is gone.
    empty = panel->findChild<QWidget*>("credential-empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->findChild<QLabel*>("credential-empty-title")->text(), QStringLiteral("还没有凭据"));
    EXPECT_EQ(empty->findChild<QLabel*>("credential-empty-text")->text(),
              QStringLiteral("保存一套用户名和密码、私钥或 SSH Agent，让多台主机共用。"));
    QTest::mouseClick(empty->findChild<QPushButton*>("credential-empty-new"), Qt::LeftButton);
    QTest::mouseClick(empty->findChild<QPushButton*>("credential-empty-generate"), Qt::LeftButton);
    // The header button is handed to the caller, and the unique_ptr deletes it at the end of the
    // test.
    std::unique_ptr<QToolButton> header(panel->render_header());
    EXPECT_EQ(header->objectName(), QStringLiteral("new-credential"));
    EXPECT_EQ(header->toolTip(), QStringLiteral("新建凭据…"));
    header->click();
    // In click order: the two buttons of the empty state, then the header button, which sends the
    // same action as the first.
    EXPECT_THAT(seen->actions, ElementsAre("New", "Generate", "New"));
}

} // namespace
} // namespace quorvex::credential
