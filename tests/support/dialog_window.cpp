/*
 * Shows a root view with an empty workspace in it and lets a test ask what is open above it. The
 * constructor readies the kit, then fills, sizes and shows the root. The other methods keep
 * nothing of their own: at each call they look up the current toast, dialog or button.
 */
#include "support/dialog_window.h"

#include "shared/form_error.h"
#include "ui/dialog_layer.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quorvex::testing_support {
namespace {

void install_kit()
{
    // Key bindings go in once per process, however many windows the tests build.
    static bool installed = false;
    ui::Kit& kit = ui::Kit::init();
    if (!installed) {
        kit.keys().install(ui::key_bindings());
        installed = true;
    }
}

}  // namespace

DialogWindow::DialogWindow()
{
    install_kit();
    workspace = new QWidget;
    workspace->setObjectName("workspace");
    new QVBoxLayout(workspace);
    root.set_content(workspace);
    root.resize(1100, 900);
    root.show();
    (void)QTest::qWaitForWindowExposed(&root);
}

QString DialogWindow::form_error() const
{
    ui::NotificationLayer* layer = ui::notification_layer(const_cast<ui::RootView*>(&root));
    if (!layer)
        return {};
    // A matching toast without a text label is passed over and the search goes on.
    for (QWidget* toast : layer->toasts()) {
        if (toast->objectName() == QString::fromUtf8(shared::kFormErrorIdentity))
            if (auto* text = toast->findChild<QLabel*>("notification-text"))
                return text->text();
    }
    return {};
}

bool DialogWindow::dialog_open() const { return ui::has_open_dialog(const_cast<ui::RootView*>(&root)); }

void DialogWindow::press_commit()
{
    ui::Dialog* dialog = ui::dialog_layer(&root)->top();
    // A failed assertion returns from this method only, so the calling test carries on.
    ASSERT_NE(dialog, nullptr);
    auto* commit = dialog->findChild<QPushButton*>("commit");
    ASSERT_NE(commit, nullptr);
    QTest::mouseClick(commit, Qt::LeftButton);
}

}  // namespace quorvex::testing_support
