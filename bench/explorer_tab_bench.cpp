// Transfers through an SFTP tab, end to end: the panel's queue hands each
// batch to its worker on the "quorvex-sftp" thread, against sshd on loopback
// (chacha20-poly1305), and the panel applies every progress report on the
// main thread. A file put and got, and a tree of small files put; OpenSSH's
// sftp put, get and put -r beside each in the same interleaved run (its
// figures include its connection and login; the tab is connected before the
// clock starts). For our runs it also reports the main thread's busy share
// (every event the application delivers, timed in notify()), its longest
// single event and the worker's events the panel applied. The same batches
// sent straight to a worker of the same factory, its events only drained
// ("... worker"), show what the tab adds. Reports medians, asserts nothing.
//
//   QV_BENCH_MB    size of the file (default 1024)
//   QV_BENCH_RUNS  interleaved rounds (default 3)
//   QV_BENCH_TREE  files in the tree (default 10000; 0 skips it)
//   QV_BENCH_SETTLE seconds the tab idles after each of our cases (default
//                  8, untimed), for when its latency reading settles
//   QV_BENCH_ONLY  only the cases whose name contains this text
//   QV_BENCH_EXPAND 1: the tab's batches show their per-file results as they come

#include "bench_support.h"
#include "explorer/explorer_panel.h"
#include "explorer/local_disk.h"
#include "explorer/local_reader.h"
#include "explorer/transfer_rules.h"
#include "host/store.h"
#include "sftp/job_runner.h"
#include "sftp/worker.h"
#include "ssh/trust_file.h"
#include "ui/kit.h"
#include "ui/root_view.h"

#include "ssh/ssh_fixtures.h"
#include "support/memory_vault.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace quorvex;
using namespace quorvex::ssh::testing;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using quorvex::benchmarks::env_number;
using quorvex::benchmarks::write_random_file;
using quorvex::benchmarks::median;

namespace {

// Times every event the main thread delivers (the outermost delivery only).
class TimedApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const auto start = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        const auto spent = Clock::now() - start;
        --m_depth;
        busy += spent;
        if (spent > longest) {
            longest = spent;
            longest_event = std::string(receiver->metaObject()->className()) + " event " +
                            std::to_string(event->type()) + ", " +
                            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(start - since).count()) +
                            " ms in";
        }
        return handled;
    }
    void reset()
    {
        since = Clock::now();
        busy = {};
        longest = {};
        longest_event.clear();
    }

    Clock::time_point since = Clock::now(); // of the last reset
    Clock::duration busy{};
    Clock::duration longest{};
    std::string longest_event; // receiver class and event type of the longest

private:
    int m_depth = 0;
};

struct Case {
    std::string name;
    bool ours = false;
    std::function<void()> prepare; // untimed
    std::function<bool()> run;
    std::vector<double> seconds;
    std::vector<double> busy_share;
    std::vector<double> longest_ms;
    std::string longest_event; // of the longest round
    double latency_during_ms = 0; // the tab's highest latency reading while ours ran
    std::vector<double> settled_after_s; // from our end to the first reading under 50 ms
    std::vector<double> events; // the worker's events applied (or drained) per round
    bool tab = false;           // runs through the panel
};

// The tab's latency readings ("超时" as a negative value), for what the
// header shows while data flows and how long it keeps that after.
struct LatencyReading {
    Clock::time_point at;
    double ms = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    ui::Kit::init();
    const std::uint64_t megabytes = env_number("QV_BENCH_MB", 1024);
    const int runs = static_cast<int>(env_number("QV_BENCH_RUNS", 3));
    const std::uint64_t tree_files = env_number("QV_BENCH_TREE", 10000);
    const auto settle_seconds = static_cast<int>(env_number("QV_BENCH_SETTLE", 8));
    const bool expand = env_number("QV_BENCH_EXPAND", 0) != 0;

    testing_support::TempDir dir("explorer-tab-bench");
    fs::permissions(dir.path(), fs::perms(0755));
    ensure_test_user();
    auto sshd = start_sshd(dir / "sshd", {"Ciphers chacha20-poly1305@openssh.com"});
    ssh::SshEnvironment env;
    env.known_hosts_path = dir / "known_hosts";
    env.vault = std::make_shared<testing_support::MemoryVault>();
    {
        ssh::HostKey key;
        const std::string pub = testing_support::read_file(sshd->dir() / "host_ed25519.pub");
        const auto a = pub.find(' '), b = pub.find(' ', a + 1);
        ssh::decode_public_key(pub.substr(a + 1, b - a - 1), key);
        (void)ssh::append_trust_line("127.0.0.1", sshd->port(), key, env.known_hosts_path);
    }

    auto hosts = host::HostStore::in_memory();
    const host::CredentialId credential = hosts->create_credential(
        {"bench key", host::CredentialKind::Key, std::string(kTestUser), sshd->client_key().string()});
    host::HostSettings settings =
        host::HostSettings::make("loopback", "127.0.0.1", sshd->port(), std::string(kTestUser), false, std::nullopt);
    settings.credential_id = credential;
    const host::HostId host_id = hosts->create_host(settings);

    auto workers = std::make_shared<const sftp::SftpWorkerFactory>(env, dir / "upload-resume", dir / "download-resume",
                                                                   sftp::make_transfer_jobs());
    explorer::ExplorerSessionSetup session_setup;
    session_setup.explorer_id = 1;
    session_setup.host_id = host_id;
    session_setup.profile = *hosts->connection_profile(host_id);
    session_setup.worker_factory = explorer::thread_worker_factory(workers);
    explorer::ExplorerSession session(std::move(session_setup));
    explorer::ExplorerPanelSetup setup;
    setup.local_home = dir.path().string();
    setup.local_reader = std::make_shared<explorer::LocalDirectoryReader>(std::make_shared<explorer::LocalDisk>());
    ui::RootView root;
    auto* panel = new explorer::ExplorerPanel(session, std::move(setup), *hosts);
    session.start();
    root.set_content(panel);
    root.resize(1280, 800);
    root.show();

    // Runs the event loop until `done` holds after a change of the queue or the connection.
    const auto wait_for = [&](const std::function<bool()>& done) {
        if (done())
            return;
        QEventLoop loop;
        QObject::connect(panel, &explorer::ExplorerPanel::transfers_changed, &loop, [&] {
            if (done())
                loop.quit();
        });
        QObject::connect(panel, &explorer::ExplorerPanel::connection_changed, &loop, [&] {
            if (done())
                loop.quit();
        });
        loop.exec();
    };
    wait_for([&] { return panel->connection_state() == explorer::ConnectionState::Connected; });
    std::vector<LatencyReading> readings;
    QObject::connect(panel, &explorer::ExplorerPanel::latency_changed, panel, [&] {
        if (const auto& latency = panel->latency(); latency)
            readings.push_back({Clock::now(), *latency ? std::chrono::duration<double, std::milli>(**latency).count() : -1.0});
    });

    std::size_t applied = 0;
    QObject::connect(panel, &explorer::ExplorerPanel::events_applied, panel,
                     [&](std::size_t count) { applied += count; });

    // The same factory's worker without a tab: its events drained on this
    // thread as they come, nothing applied.
    auto [bare_events, bare_rx] = make_channel<sftp::SftpEvent>();
    sftp::SftpWorkerHandle bare = sftp::SftpWorkerHandle::start(workers->make(*hosts->connection_profile(host_id)),
                                                                std::move(bare_events), "bench-sftp");
    Receiver<sftp::SftpEvent> bare_receiver = std::move(bare_rx);
    const auto drain_until = [&](const auto& done) {
        for (;;) {
            std::optional<sftp::SftpEvent> event = bare_receiver.recv();
            if (!event)
                return false;
            ++applied;
            if (done(*event))
                return true;
        }
    };
    if (!drain_until([](const sftp::SftpEvent& e) { return std::holds_alternative<sftp::event::Connected>(e); })) {
        std::fprintf(stderr, "the bare worker did not connect\n");
        return 1;
    }
    // One batch through the bare worker; true when it failed no file.
    const auto through_worker = [&](explorer::TransferDirection direction, std::string source, std::string target) {
        Result<sftp::SftpCommand> job = explorer::build_transfer_job({direction, {std::move(source)}, std::move(target)});
        if (!job || !bare.send(std::move(*job)))
            return false;
        bool failed = false;
        const bool ended = drain_until([&](const sftp::SftpEvent& e) {
            if (const auto* p = std::get_if<sftp::event::Progress>(&e))
                failed = failed || p->snapshot.files_failed > 0;
            if (std::holds_alternative<sftp::event::Error>(e))
                failed = true;
            return std::holds_alternative<sftp::event::TransferFinished>(e);
        });
        return ended && !failed;
    };

    const fs::path remote = dir / "remote";
    const fs::path local = dir / "local";
    const fs::path got = dir / "got";
    for (const fs::path& d : {remote, local, got})
        fs::create_directories(d);
    fs::permissions(remote, fs::perms::all);
    fs::permissions(got, fs::perms::all);
    write_random_file(local / "big", megabytes << 20);
    if (tree_files > 0) {
        const std::string kilobyte(1024, 'x');
        for (std::uint64_t i = 0; i < tree_files; ++i) {
            const fs::path folder = local / "tree" / std::to_string(i / 100);
            fs::create_directories(folder);
            testing_support::write_file(folder / std::to_string(i), kilobyte);
        }
        fs::create_directories(remote / "up");
        fs::permissions(remote / "up", fs::perms::all);
    }

    // One batch through the tab's queue; true when it ended "已完成".
    const auto through_tab = [&](explorer::TransferDirection direction, std::string source, std::string target) {
        panel->run_command(explorer::command::EnqueueTransfer{{direction, {std::move(source)}, std::move(target)}});
        const auto& items = panel->queue().items();
        if (items.empty())
            return false;
        const std::uint64_t id = items.back().id;
        if (expand)
            panel->run_command(explorer::command::ToggleTransferDetails{id});
        const auto item = [&]() -> const explorer::TransferQueueItem* {
            for (const explorer::TransferQueueItem& i : panel->queue().items())
                if (i.id == id)
                    return &i;
            return nullptr;
        };
        wait_for([&] { return item() && item()->is_finished() && !panel->transfer_busy(); });
        const bool done = explorer::transfer_status_text(*item()) == "已完成";
        panel->run_command(explorer::command::ClearFinishedTransfers{});
        return done;
    };

    const std::string cfg = (dir / "ssh_config").string();
    testing_support::write_file(cfg, "Host *\n User " + std::string(kTestUser) + "\n IdentitiesOnly yes\n IdentityFile " +
                                         sshd->client_key().string() + "\n UserKnownHostsFile " +
                                         env.known_hosts_path.string() +
                                         "\n StrictHostKeyChecking yes\n BatchMode yes\n LogLevel ERROR\n"
                                         " Ciphers chacha20-poly1305@openssh.com\n");
    const auto sftp_cli = [&](const std::string& batch) {
        const fs::path batch_file = dir / "batch";
        testing_support::write_file(batch_file, batch + "\n");
        return testing_support::run_process({"sftp", "-F", cfg, "-q", "-b", batch_file.string(), "-P",
                                             std::to_string(sshd->port()), "127.0.0.1"},
                                            {}, std::chrono::minutes(30))
                   .exit_code == 0;
    };

    const std::string big = (local / "big").string();
    const auto clear_remote = [&] { fs::remove(remote / "big"); };
    const auto clear_got = [&] {
        std::error_code ignored;
        fs::remove_all(got / "big", ignored);
    };
    const auto clear_up = [&] {
        std::error_code ignored;
        fs::remove_all(remote / "up" / "tree", ignored);
    };
    using explorer::TransferDirection;
    std::vector<Case> cases;
    const auto add = [&](std::string name, bool tab, std::function<void()> prepare, std::function<bool()> run) {
        Case c;
        c.name = std::move(name);
        c.ours = true;
        c.tab = tab;
        c.prepare = std::move(prepare);
        c.run = std::move(run);
        cases.push_back(std::move(c));
    };
    const auto add_peer = [&](std::string name, std::function<void()> prepare, std::function<bool()> run) {
        Case c;
        c.name = std::move(name);
        c.prepare = std::move(prepare);
        c.run = std::move(run);
        cases.push_back(std::move(c));
    };
    add("put tab", true, clear_remote, [&] { return through_tab(TransferDirection::Upload, big, remote.string()); });
    add("put worker", false, clear_remote,
        [&] { return through_worker(TransferDirection::Upload, big, remote.string()); });
    add_peer("put sftp", clear_remote, [&] { return sftp_cli("put " + big + " " + (remote / "big").string()); });
    add("get tab", true, clear_got,
        [&] { return through_tab(TransferDirection::Download, (remote / "big").string(), got.string()); });
    add("get worker", false, clear_got,
        [&] { return through_worker(TransferDirection::Download, (remote / "big").string(), got.string()); });
    add_peer("get sftp", clear_got,
             [&] { return sftp_cli("get " + (remote / "big").string() + " " + (got / "big").string()); });
    if (tree_files > 0) {
        add("tree put tab", true, clear_up, [&] {
            return through_tab(TransferDirection::Upload, (local / "tree").string(), (remote / "up").string());
        });
        add("tree put worker", false, clear_up, [&] {
            return through_worker(TransferDirection::Upload, (local / "tree").string(), (remote / "up").string());
        });
        add_peer("tree put sftp -r", clear_up, [&] {
            return sftp_cli("put -r " + (local / "tree").string() + " " + (remote / "up" / "tree").string());
        });
        // OpenSSH flushing each file on the server, as our uploads do.
        add_peer("tree put sftp -f -r", clear_up, [&] {
            return sftp_cli("put -f -r " + (local / "tree").string() + " " + (remote / "up" / "tree").string());
        });
    }
    if (const char* only = std::getenv("QV_BENCH_ONLY"); only && *only)
        std::erase_if(cases, [&](const Case& c) { return c.name.find(only) == std::string::npos; });
    const auto load = quorvex::benchmarks::load_average;
    const std::string load_at_start = load();

    // The file must be on the server before the first get.
    const bool gets = std::ranges::any_of(cases, [](const Case& c) { return c.name.starts_with("get"); });
    if (gets && !through_tab(TransferDirection::Upload, big, remote.string())) {
        std::fprintf(stderr, "the first upload failed\n");
        return 1;
    }
    for (int round = 0; round < runs; ++round) {
        for (Case& c : cases) {
            if (c.name.starts_with("get")) {
                // get needs the file; put removes it first.
                if (!fs::exists(remote / "big") && !through_tab(TransferDirection::Upload, big, remote.string()))
                    return 1;
            }
            c.prepare();
            // What the case before left unwritten (1 GiB, or a tree that
            // plain sftp never flushes) is not this case's to write back.
            ::sync();
            app.reset();
            applied = 0;
            const auto t0 = Clock::now();
            if (!c.run()) {
                std::fprintf(stderr, "%s failed\n", c.name.c_str());
                return 1;
            }
            const auto t1 = Clock::now();
            const double seconds = std::chrono::duration<double>(t1 - t0).count();
            c.seconds.push_back(seconds);
            c.busy_share.push_back(std::chrono::duration<double>(app.busy).count() / seconds);
            const double longest_ms = std::chrono::duration<double, std::milli>(app.longest).count();
            if (c.longest_ms.empty() || longest_ms > *std::max_element(c.longest_ms.begin(), c.longest_ms.end()))
                c.longest_event = app.longest_event;
            c.longest_ms.push_back(longest_ms);
            c.events.push_back(static_cast<double>(applied));
            std::fprintf(stderr, "round %d  %-20s %8.2f s  longest event %6.2f ms (%s)\n", round + 1, c.name.c_str(),
                         seconds, longest_ms, app.longest_event.c_str());
            if (c.tab) {
                for (const LatencyReading& r : readings)
                    if (r.at >= t0 && r.at <= t1)
                        c.latency_during_ms = std::max(c.latency_during_ms, r.ms < 0 ? 1e9 : r.ms);
                // Untimed: the tab idles while its probe goes on.
                QEventLoop idle;
                QTimer::singleShot(std::chrono::seconds(settle_seconds), &idle, &QEventLoop::quit);
                idle.exec();
                for (const LatencyReading& r : readings)
                    if (r.at > t1 && r.ms >= 0 && r.ms < 50) {
                        c.settled_after_s.push_back(std::chrono::duration<double>(r.at - t1).count());
                        break;
                    }
            }
        }
    }
    std::printf("explorer_tab_bench: %llu MiB file, %llu-file tree, median of %d interleaved rounds, loopback sshd\n",
                static_cast<unsigned long long>(megabytes), static_cast<unsigned long long>(tree_files), runs);
    std::printf("  load average at start %s, at end %s\n", load_at_start.c_str(), load().c_str());
    for (const Case& c : cases) {
        const double s = median(c.seconds);
        if (c.name.starts_with("tree"))
            std::printf("  %-18s %8.2f s", c.name.c_str(), s);
        else
            std::printf("  %-18s %8.2f s  %7.1f MiB/s", c.name.c_str(), s, static_cast<double>(megabytes) / s);
        if (c.ours)
            std::printf("  %6.0f events", median(c.events));
        if (c.tab)
            std::printf("  main thread busy %4.1f%%, longest event %6.2f ms (%s)", 100.0 * median(c.busy_share),
                        *std::max_element(c.longest_ms.begin(), c.longest_ms.end()), c.longest_event.c_str());
        if (c.tab) {
            const std::string highest = c.latency_during_ms >= 1e9 ? std::string("超时")
                                                                   : std::to_string(std::lround(c.latency_during_ms)) + " ms";
            std::printf("\n  %-18s latency up to %s while it ran, back under 50 ms %.1f s after its end (median; %zu of "
                        "%zu rounds within %d s)",
                        "", highest.c_str(), median(c.settled_after_s), c.settled_after_s.size(), c.seconds.size(),
                        settle_seconds);
        }
        std::printf("\n");
    }
    delete panel;
    std::error_code ignored;
    fs::remove_all(local, ignored);
    fs::remove_all(remote, ignored);
    fs::remove_all(got, ignored);
    return 0;
}
