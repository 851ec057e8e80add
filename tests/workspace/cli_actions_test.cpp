// The external-CLI actions on a real workspace, with the command and skill
// files going to a temporary home.

#include "workspace/cli_integration_actions.h"

#include "cli/cli_command_row.h"
#include "cli/integration.h"
#include "core/thread_name.h"
#include "host/database.h"
#include "support/temp_dir.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace quorvex;
using namespace quorvex::workspace;
using quorvex::testing_support::read_file;
using quorvex::testing_support::TempDir;
using quorvex::testing_support::write_file;
using quorvex::workspace::test_support::wait_until;
namespace integration = quorvex::cli::integration;

namespace {

class CliActions : public ::testing::Test
{
protected:
    void start(std::optional<integration::IntegrationPaths> paths)
    {
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        auto database = host::open_database(m_dir / "hosts.db");
        ASSERT_TRUE(database.has_value());
        auto store = host::HostStore::load(std::move(*database));
        ASSERT_TRUE(store.has_value());
        m_hosts = std::move(*store);
        WorkspaceOptions options{{}, false};
        options.cli_paths = std::move(paths);
        m_workspace = new Workspace(*m_hosts, m_settings, std::move(options));
        m_root.set_content(m_workspace);
        install_cli_integration_actions(*m_workspace);
        m_root.show();
    }

    integration::IntegrationPaths paths_in_temp_home() const
    {
        integration::IntegrationPaths paths;
        paths.home = m_dir / "home";
        paths.command_path = paths.home / ".local" / "bin" / "quorvex-cli";
        paths.source_path = m_dir / "app" / "quorvex-cli"; // not shipped
        paths.path_store.search_path = "/usr/bin:/bin";
        paths.path_store.environment_file = paths.home / ".config" / "environment.d" / "60-quorvex-cli.conf";
        return paths;
    }

    bool send(const ui::Action& action) { return ui::dispatch(action, m_workspace); }

    // (title, text) of every notification on screen.
    std::vector<std::pair<QString, QString>> notifications()
    {
        std::vector<std::pair<QString, QString>> shown;
        if (ui::NotificationLayer* layer = ui::notification_layer(m_workspace))
            for (QWidget* toast : layer->toasts()) {
                auto* title = toast->findChild<QLabel*>(QStringLiteral("notification-title"));
                shown.emplace_back(title ? title->text() : QString(),
                                   toast->findChild<QLabel*>(QStringLiteral("notification-text"))->text());
            }
        return shown;
    }

    TempDir m_dir;
    std::unique_ptr<host::HostStore> m_hosts;
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    ui::RootView m_root;
    Workspace* m_workspace = nullptr;
};

TEST_F(CliActions, WithoutPathsTheJobsDoNothingButTheCopyWorks)
{
    start(std::nullopt);
    auto* row = new cli::CliCommandRow(m_workspace->cli_integration(), m_workspace);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("cli-binary-status"))->text(),
              QStringLiteral("此系统暂不支持安装 quorvex-cli 命令"));
    EXPECT_TRUE(row->findChild<QPushButton*>(QStringLiteral("cli-binary"))->isHidden());

    EXPECT_TRUE(send(InstallCliCommand{}));
    EXPECT_TRUE(send(InstallAgentSkill{ui::SkillAgent::Claude}));
    QTest::qWait(50);
    EXPECT_EQ(count_threads_named("quorvex-cli-integration"), 0u) << "no job ran";
    EXPECT_TRUE(notifications().empty());
    EXPECT_FALSE(m_workspace->cli_integration().report().has_value());

    EXPECT_TRUE(send(CopyAgentSkill{}));
    const std::string_view text = integration::skill_text();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), std::string(text));
    EXPECT_EQ(notifications(), (std::vector<std::pair<QString, QString>>{{QString(), QStringLiteral("已复制 quorvex skill")}}));
}

TEST_F(CliActions, SkillJobsChangeTheFilesAndTheReport)
{
    const auto paths = paths_in_temp_home();
    start(paths);
    auto& entity = m_workspace->cli_integration();
    ASSERT_TRUE(wait_until([&] { return entity.report().has_value(); }));
    EXPECT_EQ(entity.report()->command.state, integration::CliCommandState::Missing);

    EXPECT_TRUE(send(InstallAgentSkill{ui::SkillAgent::OpenCode}));
    ASSERT_TRUE(wait_until([&] { return entity.report()->skills[3].second == integration::SkillStatus::Current; }));
    const auto file = integration::skill_path(paths, integration::SkillAgent::OpenCode);
    EXPECT_TRUE(send(CopyAgentSkill{}));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), read_file(file)) << "the clipboard gets the file's bytes";

    EXPECT_TRUE(send(RemoveAgentSkill{ui::SkillAgent::OpenCode}));
    ASSERT_TRUE(wait_until([&] { return entity.report()->skills[3].second == integration::SkillStatus::Missing; }));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(CliActions, FailedInstallIsShownUnderItsTitleAndTheRowFollowsTheCheck)
{
    const auto paths = paths_in_temp_home();
    start(paths);
    // The settings page holds the row inside the workspace, where its button's actions bubble to.
    auto* row = new cli::CliCommandRow(m_workspace->cli_integration(), m_workspace);
    row->show();
    auto* status = row->findChild<QLabel*>(QStringLiteral("cli-binary-status"));
    ASSERT_TRUE(wait_until([&] { return m_workspace->cli_integration().report().has_value(); }));
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("找不到 quorvex-cli：它应在 Quorvex 程序旁边")));

    EXPECT_TRUE(send(InstallCliCommand{}));
    ASSERT_TRUE(wait_until([&] { return !notifications().empty(); }));
    EXPECT_EQ(notifications(), (std::vector<std::pair<QString, QString>>{
                                   {QStringLiteral("无法安装 quorvex-cli 命令"),
                                    QString::fromStdString("找不到 " + paths.source_path.string())}}));

    // The shipped program appears: the next check offers the install, and
    // the button installs it.
    std::filesystem::create_directories(paths.source_path.parent_path());
    write_file(paths.source_path, "#!/bin/sh\n# " + integration::console_marker() + "\n");
    EXPECT_TRUE(send(RefreshCliIntegration{}));
    ASSERT_TRUE(wait_until([&] { return status->text().startsWith(QStringLiteral("未安装（")); }));
    auto* button = row->findChild<QPushButton*>(QStringLiteral("cli-binary"));
    EXPECT_EQ(button->text(), QStringLiteral("安装"));
    button->click();
    ASSERT_TRUE(wait_until([&] { return status->text().startsWith(QStringLiteral("已安装于 ")); }));
    EXPECT_EQ(button->text(), QStringLiteral("移除"));
    EXPECT_TRUE(std::filesystem::exists(paths.command_path));
}

// Each install and remove action shows its own failure under its title; the
// check after it still runs.
TEST_F(CliActions, EachFailedJobIsShownUnderItsOwnTitle)
{
    const auto paths = paths_in_temp_home();
    std::filesystem::create_directories(paths.command_path.parent_path());
    write_file(paths.command_path, "#!/bin/sh\necho another program\n"); // not ours: never removed
    write_file(paths.home / ".codex", "a file where the skill folder would go");
    const auto claude_skill = integration::skill_path(paths, integration::SkillAgent::Claude);
    std::filesystem::create_directories(claude_skill / "kept"); // a folder in the file's place
    start(paths);
    auto& entity = m_workspace->cli_integration();
    ASSERT_TRUE(wait_until([&] { return entity.report().has_value(); }));

    struct Case {
        std::unique_ptr<ui::Action> action;
        QString title;
        std::string text;
    };
    const Case cases[] = {
        {RemoveCliCommand{}.clone(), QStringLiteral("无法移除 quorvex-cli 命令"), "没有移除"},
        {InstallAgentSkill{ui::SkillAgent::Codex}.clone(), QStringLiteral("无法安装 skill"), (paths.home / ".codex").string()},
        {RemoveAgentSkill{ui::SkillAgent::Claude}.clone(), QStringLiteral("无法移除 skill"),
         "无法删除 " + claude_skill.string()},
    };
    std::size_t shown = 0;
    for (const Case& c : cases) {
        EXPECT_TRUE(send(*c.action));
        ASSERT_TRUE(wait_until([&] { return notifications().size() > shown; })) << c.title.toStdString();
        const auto [title, text] = notifications().back();
        EXPECT_EQ(title, c.title);
        EXPECT_NE(text.toStdString().find(c.text), std::string::npos) << text.toStdString();
        shown = notifications().size();
    }
    EXPECT_EQ(shown, std::size(cases)) << "each failure keeps its own notification";
    EXPECT_EQ(read_file(paths.command_path), "#!/bin/sh\necho another program\n");
    EXPECT_TRUE(std::filesystem::is_directory(claude_skill / "kept"));
}

// A status that wraps keeps its check mark on its first line.
TEST_F(CliActions, CheckMarkStaysOnTheFirstLineOfAWrappedStatus)
{
    const auto paths = paths_in_temp_home();
    std::filesystem::create_directories(paths.source_path.parent_path());
    write_file(paths.source_path, "#!/bin/sh\n# " + integration::console_marker() + "\n");
    ASSERT_TRUE(integration::install_cli_command(paths).has_value()); // from the next login: the long text
    start(paths);
    auto* row = new cli::CliCommandRow(m_workspace->cli_integration(), m_workspace);
    row->show();
    auto* status = row->findChild<QLabel*>(QStringLiteral("cli-binary-status"));
    ASSERT_TRUE(wait_until([&] { return status->text().contains(QStringLiteral("重新登录后")); }));
    QLabel* icon = nullptr;
    for (QLabel* label : row->findChildren<QLabel*>())
        if (!label->pixmap().isNull())
            icon = label;
    ASSERT_NE(icon, nullptr);
    row->resize(360, row->layout()->totalHeightForWidth(360)); // as a layout holding the row would
    row->layout()->activate();
    const int line = status->fontMetrics().height();
    ASSERT_GE(status->height(), 2 * line) << "the status wraps at this width";
    const int centre = icon->mapTo(row, icon->rect().center()).y();
    const int top = status->mapTo(row, QPoint(0, 0)).y();
    EXPECT_GE(centre, top);
    EXPECT_LE(centre, top + line) << "the check mark sits between the lines";
}

} // namespace
