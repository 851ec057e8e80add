#include "cli/connection.h"
#include "cli/protocol.h"
#include "main/cli_service.h"
#include "main/data_dir.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "ui/kit.h"
#include "workspace/cli_host_directory.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <gtest/gtest.h>

using namespace quorvex;
using quorvex::testing_support::TempDir;
using quorvex::workspace::test_support::host_settings;
using testing::HasSubstr;
using testing::Not;

namespace {

// One request over the real socket, as quorvex-cli sends it; the final reply's JSON.
std::string reply_to(const std::string& pipe, const std::string& json)
{
    auto connection = cli::connect_to_server(pipe);
    if (!connection)
        return "<no connection: " + connection.error().error.message + ">";
    std::string wire(1, 'J');
    const auto n = static_cast<std::uint32_t>(json.size());
    for (int shift : {24, 16, 8, 0})
        wire += static_cast<char>((n >> shift) & 0xff);
    wire += json;
    if (!connection->write_all(std::as_bytes(std::span(wire.data(), wire.size()))))
        return "<write failed>";
    cli::protocol::BufferedReader reader(*connection);
    std::string last = "<nothing>";
    for (;;) {
        auto frame = cli::protocol::read_frame(reader);
        if (!frame || !*frame)
            return last;
        last = (*frame)->payload;
    }
}

std::string list_reply(const std::string& pipe)
{
    return reply_to(pipe, R"({"version":2,"request":{"type":"list"}})");
}

class CliHostDirectory : public testing::Test
{
protected:
    void SetUp() override
    {
        ui::Kit::init();
        m_pipe = app::pipe_name(m_data.path());
        m_workspace = std::make_unique<workspace::Workspace>(*m_hosts, m_settings,
                                                             workspace::WorkspaceOptions{m_data.path(), false});
        m_service = new app::CliService(*m_workspace, *m_hosts, m_settings, {m_pipe, nullptr, nullptr});
        ASSERT_NE(m_service->server(), nullptr);
    }

    TempDir m_data;
    std::string m_pipe;
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    std::unique_ptr<workspace::Workspace> m_workspace;
    app::CliService* m_service = nullptr; // a child of the workspace
};

TEST_F(CliHostDirectory, ListFollowsTheSettingAndTheStoreWithoutRestart)
{
    const auto outer = m_hosts->create_group("Outer", std::nullopt);
    ASSERT_TRUE(outer);
    const auto inner = m_hosts->create_group("Inner", *outer);
    ASSERT_TRUE(inner);
    const host::HostId web = m_hosts->create_host(host_settings("web-01", "192.0.2.10", *inner));
    m_hosts->set_host_os(web, host::OsKind::Ubuntu);
    m_hosts->create_host(host_settings("router", "198.51.100.1"));

    EXPECT_THAT(list_reply(m_pipe), HasSubstr(R"("code":"not_enabled")"));

    ASSERT_THAT(m_settings.change([](settings::AppSettings& s) { s.external_cli.enabled = true; }), Succeeded());
    const std::string listed = list_reply(m_pipe);
    EXPECT_THAT(listed, HasSubstr(R"("group":"Outer/Inner")"));
    EXPECT_THAT(listed, HasSubstr(R"("os":"ubuntu")"));
    EXPECT_THAT(listed, HasSubstr(R"("name":"router")"));
    EXPECT_THAT(listed, Not(HasSubstr(R"("os":"Ubuntu")")));
    EXPECT_THAT(listed, Not(HasSubstr(R"("os":0)")));

    ASSERT_TRUE(m_hosts->update_group(*outer, "Prod", std::nullopt));
    EXPECT_THAT(list_reply(m_pipe), HasSubstr(R"("group":"Prod/Inner")"));

    ASSERT_THAT(m_settings.change([](settings::AppSettings& s) { s.external_cli.enabled = false; }), Succeeded());
    EXPECT_THAT(list_reply(m_pipe), HasSubstr(R"("code":"not_enabled")"));
}

TEST_F(CliHostDirectory, EntriesCarryKeyTextsAndGroupPaths)
{
    const auto outer = m_hosts->create_group("Outer", std::nullopt);
    const auto inner = m_hosts->create_group("Inner", *outer);
    const host::HostId deep = m_hosts->create_host(host_settings("deep", "10.0.0.2", *inner));
    m_hosts->set_host_os(deep, host::OsKind::Openbsd);
    m_hosts->create_host(host_settings("root", "10.0.0.3"));
    const auto entries = workspace::cli_host_directory(*m_hosts);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].info.group, "Outer/Inner");
    EXPECT_EQ(entries[0].info.os, "openbsd");
    EXPECT_EQ(entries[0].info.user, "deploy");
    EXPECT_EQ(entries[0].info.id, m_hosts->find_host(deep)->public_id);
    ASSERT_NE(entries[0].profile, nullptr);
    EXPECT_FALSE(entries[1].info.group.has_value());
    EXPECT_FALSE(entries[1].info.os.has_value());
    EXPECT_EQ(workspace::group_path(*m_hosts, 999), std::vector<std::string>{});
}

TEST_F(CliHostDirectory, ASecondWorkspaceOnTheSamePipeRunsWithoutTheCli)
{
    auto second =
        std::make_unique<workspace::Workspace>(*m_hosts, m_settings, workspace::WorkspaceOptions{m_data.path(), false});
    auto* service = new app::CliService(*second, *m_hosts, m_settings, {m_pipe, nullptr, nullptr});
    EXPECT_EQ(service->server(), nullptr);
    service->refresh_hosts(); // nothing to publish to, nothing fails
}

// A second start's "activate" shows a hidden window and restores a minimised one.
TEST_F(CliHostDirectory, AnActivationRequestBringsTheWindowBack)
{
    const std::string activate = R"({"version":2,"request":{"type":"activate"}})";
    ASSERT_FALSE(m_workspace->isVisible());
    EXPECT_EQ(reply_to(m_pipe, activate), R"({"type":"activated"})");
    EXPECT_TRUE(workspace::test_support::wait_until([&] { return m_workspace->isVisible(); }));

    m_workspace->showMinimized();
    ASSERT_TRUE(m_workspace->isMinimized());
    EXPECT_EQ(reply_to(m_pipe, activate), R"({"type":"activated"})");
    EXPECT_EQ(reply_to(m_pipe, activate), R"({"type":"activated"})");
    EXPECT_TRUE(workspace::test_support::wait_until([&] { return !m_workspace->isMinimized(); }));
    EXPECT_TRUE(m_workspace->isVisible());
}

} // namespace
