// One file put and got through the transfer pipelines (data, publish,
// download of one entry) over a real SSH connection to sshd on loopback
// (chacha20-poly1305), direct and through one jump host (the put through two
// as well: "jump2"), and a tree of small files got and put through the batch;
// OpenSSH's sftp beside each in the same
// interleaved run: with -f (it flushes each file on the server, as we do),
// plain, and with -B 32768 (our request size). Each figure includes the
// connection and login. Reports medians, asserts nothing.
//
//   QV_BENCH_MB    size of the file (default 1024)
//   QV_BENCH_RUNS  interleaved rounds (default 3)
//   QV_BENCH_TREE  files in the tree (default 10000; 0 skips it)
//   QV_BENCH_ONLY  only the cases whose name contains this text ("=a,b":
//                  only the cases named a and b)
//   QV_BENCH_OTHER_JOURNAL  a folder on another file system (e.g. /dev/shm):
//                  the tree got and put once more with its resume records
//                  there ("… elsewhere")

#include "bench_support.h"
#include "core/runtime.h"
#include "sftp/batch.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/download.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/upload.h"
#include "ssh/connection.h"
#include "ssh/trust_file.h"

#include "ssh/connection_support.h"
#include "ssh/ssh_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

struct Connection {
    ssh::SshEnvironment environment;
    host::ConnectionProfile profile;
};

// Takes every event of a transfer; a question (none is expected) is
// printed and answered with a stop, so that the case fails instead of waiting.
Task<void> refuse_questions(Receiver<sftp::SftpEvent> events, Sender<sftp::command::Answer> answers)
{
    for (;;) {
        auto next = co_await async_recv(events);
        if (!next)
            co_return;
        if (const auto* q = std::get_if<sftp::event::Question>(&*next)) {
            std::fprintf(stderr, "question: %s: %s\n", q->title.c_str(), q->message.c_str());
            (void)answers.send(sftp::command::Answer{q->id, 2, false});
        }
    }
}

Task<sftp::TransferControl> quiet_control()
{
    auto [events, events_rx] = make_channel<sftp::SftpEvent>();
    auto [answers, answers_rx] = make_channel<sftp::command::Answer>();
    asio::co_spawn(co_await asio::this_coro::executor, refuse_questions(std::move(events_rx), std::move(answers)),
                   asio::detached);
    co_return sftp::TransferControl{std::move(events), Watch<bool>(false), std::move(answers_rx)};
}

Task<sftp::SftpResult<std::shared_ptr<sftp::SftpClient>>> open(const Connection& c)
{
    CancelToken rx;
    auto handler = ssh::ClientHandler::create([](const ssh::PromptRequest&) { return false; }, rx);
    co_return co_await sftp::SftpClient::connect(c.environment, c.profile, handler, {});
}

Task<bool> login(const Connection& c)
{
    auto client = co_await open(c);
    co_return client.has_value();
}

Task<bool> put(const Connection& c, fs::path source, std::string target, fs::path journal)
{
    auto client = co_await open(c);
    if (!client)
        co_return false;
    auto control = co_await quiet_control();
    sftp::UploadJob job;
    job.endpoint = "bench";
    job.host_key = (*client)->host_key();
    job.journal_folder = std::move(journal);
    job.files = std::make_shared<sftp::LocalFiles>();
    auto record = sftp::ResumeRecord::create(job.endpoint, job.host_key, source, target, std::nullopt);
    record->source_metadata = *sftp::journal::read_source_metadata(source);
    const sftp::UploadEntry entry{source, target, std::nullopt, {}};
    auto sent = co_await sftp::upload::upload_file_data(job, **client, entry, *record, control);
    if (!sent)
        co_return false;
    record->phase = sftp::ResumePhase::Ready;
    auto published = co_await sftp::upload::publish_temporary(job, **client, *record, control);
    co_return published && *published;
}

// A batch that ended and failed no entry; otherwise says why on stderr.
bool succeeded(const sftp::SftpResult<void>& ran, const sftp::TransferSnapshot& shown)
{
    if (!ran) {
        std::fprintf(stderr, "batch ended: %s\n", sftp::to_error(ran.error()).detail.c_str());
        return false;
    }
    for (const sftp::TransferItem& item : shown.items) {
        if (item.outcome == sftp::TransferOutcome::Failed) {
            std::fprintf(stderr, "%s: %s\n", item.path.c_str(), item.message.value_or("").c_str());
            return false;
        }
    }
    return shown.files_failed == 0;
}

Task<bool> get(const Connection& c, std::vector<std::string> sources, fs::path target, fs::path journal)
{
    auto client = co_await open(c);
    if (!client)
        co_return false;
    auto control = co_await quiet_control();
    sftp::DownloadRequest request;
    request.sources = std::move(sources);
    request.target = std::move(target);
    auto job = co_await sftp::download::plan_download(**client, request, "bench", (*client)->host_key(), journal,
                                                      control, nullptr, nullptr);
    if (!job)
        co_return false;
    auto ran = co_await sftp::transfer_batch(*job, *client, control, sftp::download::fetch_entry);
    co_return succeeded(ran, job->progress.shown);
}

// A local folder uploaded as one request, entry by entry, as the explorer does.
Task<bool> put_tree(const Connection& c, fs::path source, std::string target_folder, fs::path journal)
{
    auto client = co_await open(c);
    if (!client)
        co_return false;
    auto control = co_await quiet_control();
    sftp::UploadRequest request;
    request.sources = {std::move(source)};
    request.remote_directory = std::move(target_folder);
    auto job = co_await sftp::upload::plan_upload(std::move(journal), request, "bench", (*client)->host_key(),
                                                  control, nullptr, nullptr);
    if (!job)
        co_return false;
    auto ran = co_await sftp::transfer_batch(*job, *client, control, sftp::upload::upload_entry);
    co_return succeeded(ran, job->progress.shown);
}

struct Case {
    std::string name;
    std::function<void()> prepare; // untimed
    std::function<bool()> run;
    std::vector<double> seconds;
};

} // namespace

int main()
{
    const std::uint64_t megabytes = env_number("QV_BENCH_MB", 1024);
    const int runs = static_cast<int>(env_number("QV_BENCH_RUNS", 3));
    const std::uint64_t tree_files = env_number("QV_BENCH_TREE", 10000);

    testing_support::TempDir dir("sftp-transfer-bench");
    fs::permissions(dir.path(), fs::perms(0755));
    ensure_test_user();
    auto target = start_sshd(dir / "target", {"Ciphers chacha20-poly1305@openssh.com"});
    // The second jump host of a two-hop route reaches the target; the first reaches both.
    auto jump2 = start_sshd(dir / "jump2", {"Ciphers chacha20-poly1305@openssh.com",
                                            "PermitOpen 127.0.0.1:" + std::to_string(target->port())});
    auto jump = start_sshd(dir / "jump", {"Ciphers chacha20-poly1305@openssh.com",
                                          "PermitOpen 127.0.0.1:" + std::to_string(target->port()) + " 127.0.0.1:" +
                                              std::to_string(jump2->port())});
    ssh::SshEnvironment env;
    env.known_hosts_path = dir / "known_hosts";
    for (const testing_support::SshdFixture* s : {target.get(), jump.get(), jump2.get()}) {
        ssh::HostKey key;
        const std::string pub = testing_support::read_file(s->dir() / "host_ed25519.pub");
        const auto a = pub.find(' '), b = pub.find(' ', a + 1);
        ssh::decode_public_key(pub.substr(a + 1, b - a - 1), key);
        (void)ssh::append_trust_line("127.0.0.1", s->port(), key, env.known_hosts_path);
    }
    auto direct_profile = make_profile(target->port(), kTestUser, host::LoginMethod::Key);
    direct_profile.key_path = target->client_key();
    auto jump_profile = make_profile(jump->port(), kTestUser, host::LoginMethod::Key);
    jump_profile.key_path = jump->client_key();
    auto via_jump_profile = direct_profile;
    via_jump_profile.route = host::JumpProfileRoute{{host::JumpHop{"jump", jump_profile}}};
    const Connection direct{env, direct_profile};
    const Connection via_jump{env, via_jump_profile};
    auto jump2_profile = make_profile(jump2->port(), kTestUser, host::LoginMethod::Key);
    jump2_profile.key_path = jump2->client_key();
    auto via_two_profile = direct_profile;
    via_two_profile.route =
        host::JumpProfileRoute{{host::JumpHop{"jump", jump_profile}, host::JumpHop{"jump2", jump2_profile}}};
    const Connection via_two{env, via_two_profile};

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
        for (const fs::path& root : {remote / "tree", local / "tree"}) {
            for (std::uint64_t i = 0; i < tree_files; ++i) {
                const fs::path folder = root / std::to_string(i / 100);
                fs::create_directories(folder);
                testing_support::write_file(folder / std::to_string(i), kilobyte);
            }
        }
        fs::create_directories(remote / "up");
        fs::permissions(remote / "up", fs::perms::all);
    }

    const std::string cfg = (dir / "ssh_config").string();
    testing_support::write_file(cfg, "Host *\n User " + std::string(kTestUser) + "\n IdentitiesOnly yes\n IdentityFile " +
                                         target->client_key().string() + "\n IdentityFile " +
                                         jump->client_key().string() + "\n IdentityFile " +
                                         jump2->client_key().string() + "\n UserKnownHostsFile " +
                                         env.known_hosts_path.string() +
                                         "\n StrictHostKeyChecking yes\n BatchMode yes\n LogLevel ERROR\n"
                                         " Ciphers chacha20-poly1305@openssh.com\n");
    const auto sftp_cli = [&](std::vector<std::string> options, const std::string& batch) {
        const fs::path batch_file = dir / "batch";
        testing_support::write_file(batch_file, batch + "\n");
        std::vector<std::string> argv = {"sftp", "-F", cfg, "-q", "-b", batch_file.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-P", std::to_string(target->port()), "127.0.0.1"});
        return testing_support::run_process(argv, {}, std::chrono::minutes(30)).exit_code == 0;
    };
    const std::string jump_option = "127.0.0.1:" + std::to_string(jump->port());
    const std::string big = (local / "big").string();
    const std::string remote_big = (remote / "big").string();
    const std::string got_big = (got / "big").string();
    const auto clear_remote = [&] { fs::remove(remote / "big"); };
    const auto clear_got = [&] {
        std::error_code ignored;
        fs::remove_all(got / "big", ignored);
    };
    const auto ours = [&](auto task) { return block_on(std::move(task)); };

    fs::path other_journal;
    if (const char* elsewhere = std::getenv("QV_BENCH_OTHER_JOURNAL"); elsewhere && *elsewhere)
        other_journal = fs::path(elsewhere) / ("sftp-transfer-bench-" + std::to_string(::getpid()));
    struct RemovedAtEnd {
        const fs::path& folder;
        ~RemovedAtEnd()
        {
            std::error_code ignored;
            if (!folder.empty())
                fs::remove_all(folder, ignored);
        }
    } other_journal_removed{other_journal};

    std::vector<Case> cases;
    // The login alone, which every figure below includes.
    cases.push_back({"login ours", [] {}, [&] { return ours(login(direct)); }, {}});
    cases.push_back({"login sftp", [] {}, [&] { return sftp_cli({}, "pwd"); }, {}});
    const std::pair<const char*, std::vector<std::string>> peers[] = {
        {"sftp -f", {"-f"}}, {"sftp", {}}, {"sftp -B 32768", {"-B", "32768"}}};
    cases.push_back({"put ours", clear_remote, [&] { return ours(put(direct, big, remote_big, dir / "journal")); }, {}});
    for (const auto& [name, options] : peers)
        cases.push_back({std::string("put ") + name, clear_remote,
                         [&, options] { return sftp_cli(options, "put " + big + " " + remote_big); }, {}});
    cases.push_back({"get ours", clear_got, [&] { return ours(get(direct, {remote_big}, got, dir / "journal")); }, {}});
    for (const auto& [name, options] : peers)
        cases.push_back({std::string("get ") + name, clear_got,
                         [&, options] { return sftp_cli(options, "get " + remote_big + " " + got_big); }, {}});
    cases.push_back(
        {"jump put ours", clear_remote, [&] { return ours(put(via_jump, big, remote_big, dir / "journal")); }, {}});
    cases.push_back({"jump put sftp -f", clear_remote,
                     [&] { return sftp_cli({"-f", "-J", jump_option}, "put " + big + " " + remote_big); }, {}});
    const std::string two_jumps_option = jump_option + ",127.0.0.1:" + std::to_string(jump2->port());
    cases.push_back(
        {"jump2 put ours", clear_remote, [&] { return ours(put(via_two, big, remote_big, dir / "journal")); }, {}});
    cases.push_back({"jump2 put sftp -f", clear_remote,
                     [&] { return sftp_cli({"-f", "-J", two_jumps_option}, "put " + big + " " + remote_big); }, {}});
    cases.push_back(
        {"jump get ours", clear_got, [&] { return ours(get(via_jump, {remote_big}, got, dir / "journal")); }, {}});
    cases.push_back({"jump get sftp -f", clear_got,
                     [&] { return sftp_cli({"-f", "-J", jump_option}, "get " + remote_big + " " + got_big); }, {}});
    if (tree_files > 0) {
        // Every tree case lands in a folder of its own, removed only when the
        // bench ends: on ext4 without a journal (this machine's root file
        // system) the inode allocator steps over every inode freed in the
        // last minute (the last minutes, while their inode table is not
        // written back), so a tree removed just before a case would make each
        // file that case creates cost up to a millisecond more, whoever runs
        // it. For the same reason, start the bench on a file system that
        // nothing was removed from in the last few minutes.
        // The cases run after this block has ended: what they share is
        // captured by value.
        const std::string tree = (remote / "tree").string();
        const std::string local_tree = (local / "tree").string();
        auto landing = std::make_shared<fs::path>();
        int landings = 0;
        const auto fresh_landing = [&, landing](const fs::path& parent) {
            return [&, landing, parent] {
                *landing = parent / ("tree-" + std::to_string(++landings));
                fs::create_directories(*landing);
                fs::permissions(*landing, fs::perms::all);
            };
        };
        const auto landed_tree = [landing] { return (*landing / "tree").string(); };
        cases.push_back({"tree get ours", fresh_landing(got),
                         [&, tree, landing] { return ours(get(direct, {tree}, *landing, dir / "journal")); }, {}});
        if (!other_journal.empty()) {
            cases.push_back({"tree get ours elsewhere", fresh_landing(got),
                             [&, tree, landing] { return ours(get(direct, {tree}, *landing, other_journal)); }, {}});
        }
        cases.push_back({"tree get sftp -f -r", fresh_landing(got),
                         [&, tree, landed_tree] { return sftp_cli({"-f"}, "get -r " + tree + " " + landed_tree()); }, {}});
        cases.push_back({"tree get sftp -r", fresh_landing(got),
                         [&, tree, landed_tree] { return sftp_cli({}, "get -r " + tree + " " + landed_tree()); }, {}});
        const fs::path up = remote / "up";
        cases.push_back({"tree put ours", fresh_landing(up),
                         [&, landing] { return ours(put_tree(direct, local / "tree", landing->string(), dir / "journal")); },
                         {}});
        if (!other_journal.empty()) {
            // The records on another file system than the server's files,
            // as they are when the server is another machine.
            cases.push_back({"tree put ours elsewhere", fresh_landing(up),
                             [&, landing] {
                                 return ours(put_tree(direct, local / "tree", landing->string(), other_journal));
                             },
                             {}});
        }
        cases.push_back({"tree put sftp -f -r", fresh_landing(up),
                         [&, local_tree, landed_tree] { return sftp_cli({"-f"}, "put -r " + local_tree + " " + landed_tree()); },
                         {}});
        cases.push_back({"tree put sftp -r", fresh_landing(up),
                         [&, local_tree, landed_tree] { return sftp_cli({}, "put -r " + local_tree + " " + landed_tree()); },
                         {}});
    }

    // QV_BENCH_ONLY keeps the cases whose name contains it (for profiling one).
    if (const char* only = std::getenv("QV_BENCH_ONLY"); only && *only) {
        const std::string wanted(only);
        const auto named = [&](const std::string& name) {
            return ("," + wanted.substr(1) + ",").find("," + name + ",") != std::string::npos;
        };
        std::erase_if(cases, [&](const Case& c) {
            return wanted.starts_with('=') ? !named(c.name) : c.name.find(wanted) == std::string::npos;
        });
    }
    // The gets read what the puts left; without a put, a copy takes its place.
    if (std::none_of(cases.begin(), cases.end(), [](const Case& c) { return c.name.find("put") != std::string::npos; }))
        fs::copy_file(local / "big", remote / "big");
    const auto load = quorvex::benchmarks::load_average;
    const std::string load_at_start = load();
    // Every case once per round, in turn, so that a change in the machine's
    // load moves ours and OpenSSH's figures alike.
    for (int round = 0; round < runs; ++round) {
        for (Case& c : cases) {
            c.prepare();
            // What the case before left unwritten (a plain sftp put leaves
            // every file for the write-back) would otherwise be flushed by
            // the next tree's per-file fsync on the server.
            if (c.name.starts_with("tree"))
                ::sync();
            const auto t0 = Clock::now();
            if (!c.run()) {
                std::fprintf(stderr, "%s failed\n", c.name.c_str());
                return 1;
            }
            c.seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            std::fprintf(stderr, "round %d  %-22s %8.2f s\n", round + 1, c.name.c_str(), c.seconds.back());
        }
    }
    std::printf("sftp_transfer_bench: %llu MiB file, %llu-file tree, median of %d interleaved rounds, loopback sshd\n",
                static_cast<unsigned long long>(megabytes), static_cast<unsigned long long>(tree_files), runs);
    std::printf("  load average at start %s, at end %s\n", load_at_start.c_str(), load().c_str());
    for (const Case& c : cases) {
        const double s = median(c.seconds);
        const bool tree = c.name.starts_with("tree") || c.name.starts_with("login");
        if (tree)
            std::printf("  %-22s %8.2f s\n", c.name.c_str(), s);
        else
            std::printf("  %-22s %8.2f s  %7.1f MiB/s\n", c.name.c_str(), s, static_cast<double>(megabytes) / s);
    }
    return 0;
}
