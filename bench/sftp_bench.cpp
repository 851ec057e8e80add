// SFTP against OpenSSH's sftp client, both on one sshd on loopback
// (internal-sftp), interleaved, median of 5 rounds, whole runs (connection
// included) and, for ours, the part after the session is open:
//   - listing a 10,000-entry folder holding 1,000 links (the navigation's
//     list: realpath, the directory, the link targets) against `ls -l`;
//   - a raw pipelined READ of a 1 GiB file in 32 KiB blocks with 16, 32 and
//     64 requests in flight (data discarded) against `get FILE /dev/null`.
// Reports figures only.

#include "bench_support.h"
#include "core/runtime.h"
#include "sftp/client.h"
#include "ssh/client_handler.h"
#include "ssh/ssh_fixtures.h"
#include "core/channel.h"
#include "support/process.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace quorvex;
using namespace quorvex::sftp;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using quorvex::benchmarks::median;

namespace {

constexpr int kRounds = 5;
// Shared by the writer in main, the read loop and its final check. It has to stay a multiple of
// the 1 MiB chunk main writes, or the file on disk would be larger than this.
constexpr std::uint64_t kFileSize = 1ull << 30;
constexpr std::uint32_t kBlock = 32768;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both clients' view of the same server. The openssh_options end with the destination, so they
// must come last on the command line.
struct Setup {
    ssh::SshEnvironment environment;
    host::ConnectionProfile profile;
    std::vector<std::string> openssh_options;
};

// One session; `body` runs on it. Returns (whole seconds, seconds after the open).
template <typename F> std::pair<double, double> with_session(const Setup& setup, F body)
{
    const auto start = Clock::now();
    double after_open = 0;
    // The lambda's captures live in a temporary that lasts until block_on returns, so the
    // coroutine can use them across its suspensions.
    block_on([&]() -> Task<void> {
        CancelToken cancel;
        // Answers false to every prompt, so the run relies on the key and known hosts that main
        // prepared.
        auto handler = ssh::ClientHandler::create([](const ssh::PromptRequest&) { return false; }, std::move(cancel));
        auto client = co_await SftpClient::connect(setup.environment, setup.profile, handler, {});
        if (!client) {
            std::fprintf(stderr, "connect failed: %s\n", client.error().chain_text().c_str());
            // Failures here and in the helpers below end the process, so a failed round never
            // enters a median.
            std::exit(1);
        }
        const auto opened = Clock::now();
        co_await body(**client);
        // Taken before the client goes out of scope: letting go of it counts in the whole time but
        // not in this one.
        after_open = seconds_since(opened);
    }());
    return {seconds_since(start), after_open};
}

// The path is taken by value because the callers pass a temporary string that is gone before the
// coroutine finishes. The entry count must match what main creates, 9,000 files and 1,000 links,
// so a partial listing is not timed as a full one.
Task<void> list(SftpClient& client, std::string path)
{
    auto listing = co_await client.list_directory(std::move(path));
    if (!listing || listing->entries.size() != 10000) {
        std::fprintf(stderr, "listing failed\n");
        std::exit(1);
    }
}

// Keeps up to `window` requests outstanding and awaits them oldest first. With window 16 and 32
// KiB blocks, the first pass submits offsets 0 to 491520; after that each finished reply frees one
// slot for one new request. The last request starts at 1073709056, one block before the end of the
// file.
Task<void> raw_read(SftpClient& client, std::string path, std::size_t window, std::uint32_t block)
{
    auto handle = co_await client.open_read(path);
    if (!handle) {
        std::fprintf(stderr, "open failed: %s\n", handle.error().own_text().c_str());
        std::exit(1);
    }
    std::deque<std::pair<std::uint64_t, PendingReply>> in_flight;
    std::uint64_t next = 0;
    std::uint64_t received = 0;
    bool at_end = false;
    // Reaching the end only stops new requests; the loop goes on until the replies still in flight
    // have been collected.
    while (!at_end || !in_flight.empty()) {
        while (!at_end && in_flight.size() < window && next < kFileSize) {
            in_flight.emplace_back(next, client.submit_read(*handle, next, block));
            next += block;
        }
        // Reached with a window of 0, where nothing is ever submitted; front() below must not run
        // on an empty queue. The size check after the loop then reports 0 bytes.
        if (in_flight.empty())
            break;
        auto data = co_await client.finish_read(std::move(in_flight.front().second), block);
        in_flight.pop_front();
        if (!data) {
            std::fprintf(stderr, "read failed: %s\n", data.error().own_text().c_str());
            std::exit(1);
        }
        // An empty value without an error means the server reported end of file.
        if (!*data) {
            at_end = true;
            continue;
        }
        // Short reads do not happen on a regular file from OpenSSH's server.
        received += (*data)->size();
        if (next >= kFileSize)
            at_end = true;
    }
    (void)co_await client.close(*handle); // the figure is taken either way
    // Guards the figure: a read that ended early would otherwise look fast.
    if (received != kFileSize) {
        std::fprintf(stderr, "read %llu bytes\n", static_cast<unsigned long long>(received));
        std::exit(1);
    }
}

// Times the sftp process from launch to exit, login included, which makes it comparable to the
// whole time from with_session. In batch mode sftp stops at a failed command with a non-zero exit
// code, so a failed `ls` or `get` is caught here.
double openssh(const Setup& setup, const fs::path& batch)
{
    std::vector<std::string> argv = {"sftp", "-q", "-b", batch.string()};
    argv.insert(argv.end(), setup.openssh_options.begin(), setup.openssh_options.end());
    const auto start = Clock::now();
    auto r = testing_support::run_process(argv, {}, std::chrono::minutes(5));
    if (r.exit_code != 0) {
        std::fprintf(stderr, "sftp failed: %s\n", r.err.c_str());
        std::exit(1);
    }
    return seconds_since(start);
}

// The ratio is their time over ours, so above 1 means ours is faster: 2 s against 3 s prints
// 1.50x. Throughput also uses the whole times, so 1 GiB in 2 s prints 512 MiB/s.
void report(const char* what, const std::vector<double>& ours, const std::vector<double>& ours_open,
            const std::vector<double>& theirs, double bytes)
{
    const double a = median(ours);
    const double b = median(theirs);
    std::printf("%-28s ours %8.3f s (open %7.3f s)  openssh %8.3f s  speed ours/openssh %.2fx", what, a,
                median(ours_open), b, b / a);
    // Callers pass 0 bytes where throughput has no meaning, as for the listing.
    if (bytes > 0)
        std::printf("  (%.0f vs %.0f MiB/s)", bytes / a / 1048576, bytes / b / 1048576);
    std::printf("\n");
}

} // namespace

// With arguments "read N [BLOCK]", only our read at window N, once (for a profiler).
int main(int argc, char** argv)
{
    // The window is required, since argv[2] is read later; "read" alone runs the full comparison.
    const bool profile_read = argc >= 3 && std::string(argv[1]) == "read";
    testing_support::TempDir dir("sftp-bench");
    fs::permissions(dir.path(), fs::perms(0755));
    auto started = testing_support::SshdFixture::start(dir / "sshd");
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    auto& sshd = **started;

    const fs::path folder = dir / "ten-thousand";
    fs::create_directory(folder);
    for (int i = 0; i < 9000; ++i)
        std::ofstream(folder / ("file-" + std::to_string(i) + ".txt")) << i;
    // Odd links point to a directory outside the folder, even ones to a file beside them: link-3
    // leads to /tmp, link-2 to file-2.txt. Every target exists, because the link numbers stay
    // below 9,000.
    for (int i = 0; i < 1000; ++i)
        fs::create_symlink(i % 2 ? "/tmp" : "file-" + std::to_string(i) + ".txt", folder / ("link-" + std::to_string(i)));
    const fs::path big = dir / "one-gib.bin";
    {
        // The enclosing block closes the stream, so the file is fully written before any client
        // reads it.
        std::ofstream out(big, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        // Fills the chunk with varying bytes instead of zeros; the cast keeps the low eight bits
        // after the shift, so i = 1 gives 158. The same chunk is then written 1,024 times.
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 2654435761u >> 24);
        for (std::uint64_t written = 0; written < kFileSize; written += chunk.size())
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }

    Setup setup;
    setup.environment = ssh::testing::trusting_environment(sshd, dir.path());
    setup.profile.address = "127.0.0.1";
    setup.profile.port = sshd.port();
    setup.profile.user = testing_support::SshdFixture::user();
    setup.profile.login = host::LoginMethod::Key;
    setup.profile.key_path = sshd.client_key();
    // Same key, port and known hosts file as our profile. With strict checking and batch mode,
    // sftp fails on an unknown host key or a needed password instead of waiting for an answer.
    setup.openssh_options = {"-P", std::to_string(sshd.port()), "-i", sshd.client_key().string(),
                             "-o", "UserKnownHostsFile=" + setup.environment.known_hosts_path.string(),
                             "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
                             setup.profile.user + "@127.0.0.1"};
    const fs::path ls_batch = dir / "ls.batch";
    // The temporary stream is closed at the end of this statement, so the batch file is complete
    // before sftp opens it.
    std::ofstream(ls_batch) << "ls -l " << folder.string() << "\n";
    const fs::path get_batch = dir / "get.batch";
    std::ofstream(get_batch) << "get " << big.string() << " /dev/null\n";

    if (profile_read) {
        const std::size_t window = std::stoul(argv[2]);
        const std::uint32_t block = argc >= 4 ? static_cast<std::uint32_t>(std::stoul(argv[3])) : kBlock;
        // RUSAGE_SELF covers all threads of this process but not its children, so the server's CPU
        // time is left out. Connecting is included, as the samples enclose the whole session.
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        auto [whole, open] = with_session(setup, [&](SftpClient& c) { return raw_read(c, big.string(), window, block); });
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // The microsecond difference may be negative and still adds up: from 1.9 s to 3.1 s is 2 -
        // 0.8 = 1.2 s.
        const auto cpu = [](const timeval& a, const timeval& b) {
            return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_usec - a.tv_usec) / 1e6;
        };
        std::printf("read 1 GiB, window %zu: %.3f s (open %.3f s), cpu user %.3f s system %.3f s\n", window, whole,
                    open, cpu(before.ru_utime, after.ru_utime), cpu(before.ru_stime, after.ru_stime));
        return 0;
    }
    {
        std::vector<double> ours, ours_open, theirs;
        // One run of each client per round, so a change in machine load tends to affect both.
        for (int round = 0; round < kRounds; ++round) {
            auto [whole, open] = with_session(setup, [&](SftpClient& c) { return list(c, folder.string()); });
            ours.push_back(whole);
            ours_open.push_back(open);
            theirs.push_back(openssh(setup, ls_batch));
        }
        report("list 10000 (1000 links)", ours, ours_open, theirs, 0);
    }
    std::vector<double> get_times;
    for (std::size_t window : {16u, 32u, 64u}) {
        // OpenSSH is measured afresh for each window, so each ratio compares runs from the same
        // rounds.
        std::vector<double> ours, ours_open, theirs;
        for (int round = 0; round < kRounds; ++round) {
            auto [whole, open] =
                with_session(setup, [&](SftpClient& c) { return raw_read(c, big.string(), window, kBlock); });
            ours.push_back(whole);
            ours_open.push_back(open);
            theirs.push_back(openssh(setup, get_batch));
        }
        const std::string what = "read 1 GiB, window " + std::to_string(window);
        report(what.c_str(), ours, ours_open, theirs, static_cast<double>(kFileSize));
    }
    return 0;
}
