// The remote pane on the SFTP worker's real channels, with the worker's
// part scripted on its own thread: navigation requests go out as
// command::Navigate and the answers come back as event::DirectoryListed
// through the main-thread delivery the SFTP tab uses.

#include "pane_harness.h"

#include "core/main_thread.h"
#include "core/thread_name.h"
#include "explorer/remote_listing.h"
#include "sftp/paths.h"
#include "support/qt_wait.h"

#include <gtest/gtest.h>

#include <QTest>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace quorvex::explorer::testing {
namespace {

using testing_support::wait_until;
using Names = std::vector<std::string>;

// The mode carries the type bits of a directory or a regular file. Links and other kinds get the
// regular-file value too, so kind, not permissions, tells them apart. A link's target kind is left
// at its default.
sftp::ListingEntry listed(std::string name, sftp::FileKind kind, std::uint64_t size = 0)
{
    sftp::ListingEntry entry;
    entry.name = std::move(name);
    entry.kind = kind;
    entry.size = size;
    entry.owner = "1000";
    entry.permissions = kind == sftp::FileKind::Directory ? 040755u : 0100644u;
    entry.modified = 1700000000;
    return entry;
}

// Answers Navigate from a script of listings; a held path is answered only
// once the test releases it.
class ScriptedWorker
{
public:
    // The thread is the last member, so it starts only after the mutex, script and channels exist.
    // It ignores its stop token; the loop ends on Shutdown or when the command channel closes.
    ScriptedWorker(Receiver<sftp::SftpCommand> commands, Sender<sftp::SftpEvent> events)
        : m_commands(std::move(commands)), m_events(std::move(events)),
          m_thread("quorvex-test-sftp", [this](std::stop_token) { run(m_commands, m_events); })
    {
    }
    // Wakes every held answer first, because the worker's thread joins its answer threads before
    // it ends. The loop itself must be told to stop by then, which the fixture does with Shutdown.
    ~ScriptedWorker()
    {
        release_all();
    }

    void script(const std::string& path, Result<sftp::DirectoryListing> answer)
    {
        std::lock_guard lock(m_mutex);
        m_script.insert_or_assign(path, std::move(answer));
    }
    // Has to come before the navigation is sent; otherwise the answer may already be out.
    void hold(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        m_held.insert(path);
    }
    void release(const std::string& path)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held.erase(path);
        }
        m_changed.notify_all();
    }
    // Counts answers taken from the script, not answers delivered: the count rises before the
    // event is sent.
    int answered() const
    {
        std::lock_guard lock(m_mutex);
        return m_answered;
    }

private:
    void release_all()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held.clear();
            m_done = true;
        }
        m_changed.notify_all();
    }
    void run(Receiver<sftp::SftpCommand>& commands, Sender<sftp::SftpEvent>& events)
    {
        // Each navigation is answered on a thread of its own, so a held one
        // does not keep the next from being answered.
        std::vector<std::jthread> answers;
        // An empty result means the channel is closed. When the loop ends, the vector's jthreads
        // are joined, so run does not return while an answer is still waiting.
        while (std::optional<sftp::SftpCommand> command = commands.recv()) {
            if (std::holds_alternative<sftp::command::Shutdown>(*command))
                break;
            auto* navigate = std::get_if<sftp::command::Navigate>(&*command);
            if (!navigate)
                continue;
            // The command is copied in, since the loop's own variable is gone by the time a held
            // answer runs. Each thread also has its own copy of the sender.
            answers.emplace_back([this, events, navigate = *navigate] {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_done || !m_held.contains(navigate.path); });
                auto at = m_script.find(navigate.path);
                Result<sftp::DirectoryListing> answer =
                    at != m_script.end() ? at->second : fail(ErrorKind::NotFound, "No such file");
                ++m_answered;
                // The lock is let go before sending, so the channel cannot hold up the other
                // answers or the test. The value of navigate.request goes back unchanged, which
                // lets the pane tell an old answer from a new one.
                lock.unlock();
                (void)events.send(sftp::event::DirectoryListed{navigate.request, std::move(answer)});
            });
        }
    }

    // Guards the script, the held paths, the count and the done flag, which the test and the
    // answer threads share.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Result<sftp::DirectoryListing>> m_script;
    std::set<std::string> m_held;
    int m_answered = 0;
    bool m_done = false;
    Receiver<sftp::SftpCommand> m_commands;
    Sender<sftp::SftpEvent> m_events;
    NamedThread m_thread;
};

class RemotePane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto [command_tx, command_rx] = make_channel<sftp::SftpCommand>();
        auto [event_tx, event_rx] = make_channel<sftp::SftpEvent>();
        worker = std::make_unique<ScriptedWorker>(std::move(command_rx), std::move(event_tx));
        commands = command_tx;
        window = std::make_unique<PaneWindow>("/");
        PaneState& pane = window->remote().state();
        pane.set_remote_list_request(remote_list_request(command_tx));
        // Created with the window's root as parent and not kept here, so it goes with the window.
        // Its handler refers to the pane, which belongs to the same window.
        new MainThreadPump<sftp::SftpEvent>(
            std::move(event_rx), {},
            [&pane](sftp::SftpEvent event) {
                if (auto* listed = std::get_if<sftp::event::DirectoryListed>(&event))
                    apply_remote_listing(pane, std::move(*listed));
            },
            {}, {}, &window->root());
        worker->script("/srv", sftp::DirectoryListing{"/srv", {listed("a", sftp::FileKind::File)}});
        worker->script("/srv/slow", sftp::DirectoryListing{"/srv/slow", {listed("late", sftp::FileKind::File)}});
        worker->script("/srv/fast", sftp::DirectoryListing{"/srv/fast", {listed("early", sftp::FileKind::File)}});
        worker->script("/srv/denied", fail(ErrorKind::Io, "Permission denied"));
        worker->script("/srv/bad", fail(ErrorKind::Protocol, std::string(sftp::kUnrepresentableName)));
    }
    // The fixture's own sender keeps the command channel open, so Shutdown is what ends the
    // worker's loop. The window goes before the worker, whose destructor then releases held
    // answers that have no pane left to reach.
    void TearDown() override
    {
        (void)commands.send(sftp::command::Shutdown{});
        window.reset();
        worker.reset();
    }

    void connect_at(const std::string& home)
    {
        // Connected and ready come first, because navigate asks for nothing before that. The
        // Refresh kind shows the home directory without adding a step to the history.
        PaneState& pane = window->remote().state();
        pane.set_connection(ConnectionState::Connected);
        pane.set_sftp_ready(true);
        pane.set_home_path(home);
        pane.set_current_path(home);
        pane.sync_file_listing();
        pane.navigate(home, NavigationKind::Refresh);
    }

    std::unique_ptr<ScriptedWorker> worker;
    Sender<sftp::SftpCommand> commands;
    std::unique_ptr<PaneWindow> window;
};

TEST_F(RemotePane, AListingArrivesOverTheChannelsWithLinksAndSpecialFiles)
{
    // The worker resolves each link's target kind; "www" is a link to a directory.
    sftp::DirectoryListing home{"/home/u",
                                {listed("notes.txt", sftp::FileKind::File, 10), listed("www", sftp::FileKind::Symlink),
                                 listed("pipe", sftp::FileKind::Other), listed("src", sftp::FileKind::Directory),
                                 listed("dangling", sftp::FileKind::Symlink)}};
    // Index 1 is www in the list above. The link named dangling gets no target kind, which is what
    // later stops it from opening.
    home.entries[1].link_target_kind = sftp::FileKind::Directory;
    worker->script("/home/u", home);
    worker->script("/home/u/www", sftp::DirectoryListing{"/home/u/www", {listed("index.html", sftp::FileKind::File)}});
    connect_at("/home/u");
    FilePane& pane = window->remote();
    ASSERT_TRUE(window->wait_shown(pane, "/home/u"));
    // Directories come first and a link to one counts among them; the rest follow by name, the
    // unresolved link and the pipe included.
    EXPECT_EQ(PaneWindow::row_names(pane), (Names{"..", "src", "www", "dangling", "notes.txt", "pipe"}));
    EXPECT_EQ(pane.state().listing().find("pipe")->kind, EntryKind::File);
    EXPECT_EQ(pane.state().listing().find("notes.txt")->owner, "1000");

    pane.state().click_row("www", SelectMode::Plain);
    ASSERT_TRUE(pane.run_command(command::OpenCursorEntry{PaneSide::Remote}));
    EXPECT_TRUE(window->wait_shown(pane, "/home/u/www")) << "a link to a directory opens";
    pane.run_command(command::GoBack{PaneSide::Remote});
    ASSERT_TRUE(window->wait_shown(pane, "/home/u"));
    pane.state().click_row("dangling", SelectMode::Plain);
    pane.run_command(command::OpenCursorEntry{PaneSide::Remote});
    EXPECT_FALSE(pane.state().loading()) << "a link of unknown target does not open";
}

TEST_F(RemotePane, AnAnswerToAnOlderNavigationIsDropped)
{
    connect_at("/srv");
    FilePane& pane = window->remote();
    ASSERT_TRUE(window->wait_shown(pane, "/srv"));
    worker->hold("/srv/slow");
    pane.run_command(command::OpenPath{PaneSide::Remote, "slow"});
    // Relative to the path still shown: the first request has not been answered, so this asks for
    // /srv/fast and not /srv/slow/fast.
    pane.run_command(command::OpenPath{PaneSide::Remote, "fast"});
    ASSERT_TRUE(window->wait_shown(pane, "/srv/fast"));
    const int before = worker->answered();
    worker->release("/srv/slow");
    ASSERT_TRUE(wait_until([&] { return worker->answered() == before + 1; }));
    QTest::qWait(50); // the late answer's delivery
    EXPECT_EQ(pane.state().current_path(), "/srv/fast");
    EXPECT_EQ(PaneWindow::row_names(pane), (Names{"..", "early"}));
    EXPECT_EQ(pane.state().history().back(), (Names{"/srv"}));
}

TEST_F(RemotePane, FailuresKeepTheRowsAndShowTheWorkersText)
{
    connect_at("/srv");
    FilePane& pane = window->remote();
    ASSERT_TRUE(window->wait_shown(pane, "/srv"));
    pane.run_command(command::OpenPath{PaneSide::Remote, "/srv/denied"});
    ASSERT_TRUE(wait_until([&] { return !pane.state().loading(); }));
    EXPECT_EQ(pane.state().error(), "Permission denied");
    pane.run_command(command::OpenPath{PaneSide::Remote, "/srv/bad"});
    ASSERT_TRUE(wait_until([&] { return !pane.state().loading(); }));
    EXPECT_EQ(pane.state().error(), std::string(sftp::kUnrepresentableName));
    EXPECT_EQ(PaneWindow::row_names(pane), (Names{"..", "a"}));
    EXPECT_EQ(pane.state().current_path(), "/srv");

    // A typed path with NUL is refused before anything is sent.
    const int answered = worker->answered();
    // The length is given because the text has a NUL inside: six characters, the NUL and b make 8.
    // Without it the string would end at /srv/a.
    pane.state().navigate(std::string("/srv/a\0b", 8), NavigationKind::New);
    EXPECT_EQ(pane.state().error(), "远程路径不能为空或包含空字符");
    QTest::qWait(20);
    // Even an unscripted path would be answered and counted, so an unchanged count shows that
    // nothing was sent.
    EXPECT_EQ(worker->answered(), answered);
}

TEST_F(RemotePane, NavigationWaitsForTheConnection)
{
    FilePane& pane = window->remote();
    pane.state().navigate("/srv", NavigationKind::New);
    EXPECT_FALSE(pane.state().loading()) << "while connecting nothing is asked";
    connect_at("/srv");
    // The listing comes from the request connect_at makes itself, not from the early call.
    EXPECT_TRUE(window->wait_shown(pane, "/srv"));
}

} // namespace
} // namespace quorvex::explorer::testing
