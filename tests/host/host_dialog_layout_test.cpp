// The host dialog's card as a new user meets it, offscreen: in every login
// and route mode, in a roomy and in the smallest window, every field can be
// reached and none lies under the footer; typing starts in the name field.

#include "host/host_dialog.h"

#include "host/store.h"
#include "host_test_support.h"
#include "support/dialog_checks.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"
#include "ui/kit.h"
#include "ui/root_view.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace quorvex::host {
namespace {

using testing_support::dialog_layout_problems;
using testing_support::TempDir;

struct LayoutCase {
    const char* name;
    QSize window;
    LoginMode login;
    RouteMode route;
};
constexpr QSize kRoomy{1280, 800};
constexpr QSize kSmallest{960, 600};
const LayoutCase kLayoutCases[] = {
    {"password_direct_roomy", kRoomy, LoginMode::SavedPassword, RouteMode::Direct},
    {"credential_direct_roomy", kRoomy, LoginMode::Credential, RouteMode::Direct},
    {"no_password_jump_roomy", kRoomy, LoginMode::NoPassword, RouteMode::Jump},
    {"password_proxy_roomy", kRoomy, LoginMode::SavedPassword, RouteMode::Proxy},
    {"password_direct_smallest", kSmallest, LoginMode::SavedPassword, RouteMode::Direct},
    {"password_jump_smallest", kSmallest, LoginMode::SavedPassword, RouteMode::Jump},
    {"password_proxy_smallest", kSmallest, LoginMode::SavedPassword, RouteMode::Proxy},
    {"credential_proxy_smallest", kSmallest, LoginMode::Credential, RouteMode::Proxy},
};

class HostDialogLayout : public ::testing::TestWithParam<LayoutCase>
{
protected:
    void SetUp() override
    {
        ui::Kit::init();
        m_store = testing::load_store(m_dir.path() / "quorvex.db");
        m_store->set_vault(std::make_shared<testing::FakeVault>());
        m_store->create_credential({"deploy key", CredentialKind::Key, "deploy", "/home/me/.ssh/id_ed25519"});
        m_jump = m_store->create_host(HostSettings::make("bastion", "10.0.0.2", 22, "root", false, {}));
        m_root.resize(GetParam().window);
        m_root.show();
    }
    void TearDown() override { testing::wait_for_vault(*m_store); }

    TempDir m_dir;
    std::unique_ptr<HostStore> m_store;
    HostId m_jump = 0;
    ui::RootView m_root;
};

TEST_P(HostDialogLayout, EveryFieldReachableNothingUnderTheFooter)
{
    const LayoutCase& c = GetParam();
    ui::Dialog* dialog = open_host_dialog(&m_root, *m_store, std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(dialog);
    auto* form = dialog->findChild<HostForm*>();
    ASSERT_TRUE(form);
    EXPECT_EQ(m_root.focusWidget(), form->findChild<QWidget*>(QStringLiteral("host-name")))
        << "typing must start in the name field";

    form->on_login_mode_selected(static_cast<std::size_t>(c.login));
    form->on_route_selected(static_cast<std::size_t>(c.route));
    if (c.route == RouteMode::Jump) {
        form->add_jump_hop(m_jump);
        form->add_jump_hop(m_jump + 100);  // an emptied hop shows a row of its own
    }
    const QStringList problems = dialog_layout_problems(dialog, &m_root);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();

    // The card uses the room it is given: 0.05 of the window above it, at most 0.9 of it tall.
    EXPECT_EQ(dialog->y(), static_cast<int>(c.window.height() * 0.05));
    EXPECT_LE(dialog->height(), static_cast<int>(c.window.height() * 0.9));
}

INSTANTIATE_TEST_SUITE_P(Modes, HostDialogLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Switching to a longer mode grows the card instead of pushing the footer over the fields.
TEST(HostDialogGrowth, LongerModeGrowsTheCardUntilItMustScroll)
{
    ui::Kit::init();
    TempDir dir;
    auto store = testing::load_store(dir.path() / "quorvex.db");
    store->set_vault(std::make_shared<testing::FakeVault>());
    ui::RootView root;
    root.resize(kRoomy);
    root.show();
    ui::Dialog* dialog = open_host_dialog(&root, *store, std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(dialog);
    auto* form = dialog->findChild<HostForm*>();
    QApplication::processEvents();
    const int direct = dialog->height();
    form->on_route_selected(static_cast<std::size_t>(RouteMode::Proxy));
    EXPECT_TRUE(testing::wait_until([&] { return dialog->height() > direct; }));
    form->on_route_selected(static_cast<std::size_t>(RouteMode::Direct));
    EXPECT_TRUE(testing::wait_until([&] { return dialog->height() == direct; }));

    root.resize(kRoomy.width(), 420);  // shorter than the card: the body scrolls instead
    QApplication::processEvents();
    auto* body = dialog->findChild<QScrollArea*>(QStringLiteral("dialog-body"));
    ASSERT_TRUE(body);
    EXPECT_LE(dialog->geometry().bottom(), root.height());
    EXPECT_GT(body->verticalScrollBar()->maximum(), 0);
    testing::wait_for_vault(*store);
}

} // namespace
} // namespace quorvex::host
