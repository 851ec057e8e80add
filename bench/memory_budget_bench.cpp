// The program's one memory budget under the loads that used to take
// gigabytes: many CLI downloads of a folder of 1,000,500 entries from a
// scripted server behind sshd (each listing is read whole before planning
// goes on), and a hundred 16 MiB request frames queued behind 32 answers
// that take their time. Each case runs in a child process of its own, once
// with a budget too large to matter (as before there was one) and once with
// the program's default, and reports the child's peak resident memory and
// how the requests ended. Figures only; nothing is asserted.
//
//   memory_budget_bench listings [DOWNLOADS]   (default 8)
//   memory_budget_bench frames [FRAMES]        (default 100)

#include "cli/backend_exec.h"
#include "cli/connection.h"
#include "cli/protocol.h"
#include "cli/reply.h"
#include "cli/server.h"
#include "main/data_dir.h"
#include "sftp/job_runner.h"
#include "sftp/worker.h"
#include "sftp_test_support.h"
#include "support/temp_dir.h"
#include "bench_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace quorvex;
using Clock = std::chrono::steady_clock;
using benchmarks::status_kib;

namespace {

std::shared_ptr<MemoryBudget> budget_for(bool limited)
{
    return std::make_shared<MemoryBudget>(limited ? MemoryBudget::kDefaultLimit : UINT64_MAX / 2);
}

void print_outcomes(const std::map<std::string, int>& outcomes)
{
    for (const auto& [text, count] : outcomes)
        std::printf("    %d x %s\n", count, text.substr(0, 160).c_str());
}

// ---------------------------------------------------------------- listings

void run_listings(int downloads, bool limited)
{
    testing_support::TempDir dir("qv-budget-bench");
    sftp::peers::share_with_test_account(dir.path());
    auto sshd = sftp::peers::start_sshd(dir / "sshd", sftp::peers::fake_sftp_server(dir.path(), "refusals 1000500"));
    ssh::SshEnvironment environment = sftp::peers::trusting(*sshd, dir.path());
    environment.memory_budget = budget_for(limited);
    auto factory = std::make_shared<const sftp::SftpWorkerFactory>(environment, dir / "upload-resume",
                                                                   dir / "download-resume", sftp::make_transfer_jobs());
    cli::SshCliBackend backend(environment, factory, dir / "data");
    const cli::CliHostEntry entry{{}, nullptr,
                                  std::make_shared<const host::ConnectionProfile>(sftp::peers::test_account(*sshd))};
    std::mutex mutex;
    std::map<std::string, int> outcomes;
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < downloads; ++i) {
        threads.emplace_back([&, i] {
            const auto target = dir / ("in" + std::to_string(i));
            auto summary = backend.download(
                entry, "/", target, [](const cli::protocol::TransferCounters&) -> Result<void> { return {}; },
                [] { return true; });
            std::lock_guard lock(mutex);
            std::string outcome = summary ? "summary, " + std::to_string(summary->failed) + " failed" : summary.error().message;
            if (summary && !summary->failures.empty())
                outcome += ": " + summary->failures.front();
            ++outcomes[outcome];
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::printf("  %d downloads of a folder of 1,000,500 entries, budget %s: %.1f s, peak RSS %ld MiB\n", downloads,
                limited ? "768 MiB" : "unlimited", std::chrono::duration<double>(Clock::now() - started).count(),
                status_kib("VmHWM:") >> 10);
    print_outcomes(outcomes);
}

// ---------------------------------------------------------------- frames

// Every exec waits until released: the answering threads stay busy and the
// later requests queue.
class HeldBackend final : public cli::CliBackend
{
public:
    std::expected<std::int32_t, cli::CliError> exec(const cli::CliHostEntry&, const std::string&,
                                                    const cli::OutputSink&) override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_released; });
        return 0;
    }
    std::expected<cli::protocol::TransferSummary, cli::CliError>
    upload(const cli::CliHostEntry&, const std::filesystem::path&, const std::string&, const cli::ProgressSink&,
           const cli::PresenceCheck&) override
    {
        return cli::protocol::TransferSummary{};
    }
    std::expected<cli::protocol::TransferSummary, cli::CliError>
    download(const cli::CliHostEntry&, const std::string&, const std::filesystem::path&, const cli::ProgressSink&,
             const cli::PresenceCheck&) override
    {
        return cli::protocol::TransferSummary{};
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

void run_frames(int frames, bool limited)
{
    testing_support::TempDir dir("qv-budget-frames");
    auto backend = std::make_shared<HeldBackend>();
    const std::string pipe = app::pipe_name(dir.path());
    auto server = cli::start_cli_server(pipe, backend, {.memory_budget = budget_for(limited)});
    if (!server) {
        std::printf("  server failed: %s\n", server.error().message.c_str());
        return;
    }
    const std::string id = "Xq7Lm2Pw9Rt4Vb8N";
    cli::CliHostEntry host;
    host.info.id = id;
    (*server).state()->replace_hosts({host});
    (*server).state()->enabled = true;
    // An exec request padded to just under 16 MiB.
    const std::string head = R"({"version":2,"pad":")";
    const std::string tail = R"(","request":{"type":"exec","host":")" + id + R"(","command":"true"}})";
    const std::string payload = head + std::string(cli::protocol::kMaxFramePayload - head.size() - tail.size(), 'x') + tail;
    std::string wire = "J";
    for (int shift = 24; shift >= 0; shift -= 8)
        wire += static_cast<char>((payload.size() >> shift) & 0xFF);
    wire += payload;

    std::mutex mutex;
    std::map<std::string, int> outcomes;
    std::atomic<int> sent{0};
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < frames; ++i) {
        threads.emplace_back([&] {
            auto connection = cli::connect_to_server(pipe);
            std::string outcome = "no connection";
            if (connection && connection->write_all(std::as_bytes(std::span(wire.data(), wire.size())))) {
                ++sent;
                cli::protocol::BufferedReader reader(*connection);
                auto frame = cli::protocol::read_frame(reader);
                outcome = frame && *frame ? (**frame).payload.substr(0, 120) : "closed unanswered";
            }
            std::lock_guard lock(mutex);
            ++outcomes[outcome];
        });
    }
    // Every frame is out (or refused) before the held answers go on.
    while (sent.load() < frames && Clock::now() - started < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long queued_rss = status_kib("VmRSS:") >> 10;
    backend->release();
    for (std::thread& thread : threads)
        thread.join();
    std::printf("  %d request frames of 16 MiB, 32 answering, budget %s: RSS while queued %ld MiB, peak %ld MiB "
                "(the client side's one frame: 16 MiB)\n",
                frames, limited ? "768 MiB" : "unlimited", queued_rss, status_kib("VmHWM:") >> 10);
    print_outcomes(outcomes);
}

// Runs one case in a child, so that each reports its own peak.
void in_child(const std::function<void()>& body)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string which = argc > 1 ? argv[1] : "frames";
    const int count = argc > 2 ? std::stoi(argv[2]) : (which == "listings" ? 8 : 100);
    for (bool limited : {false, true}) {
        if (which == "listings")
            in_child([&] { run_listings(count, limited); });
        else
            in_child([&] { run_frames(count, limited); });
    }
    return 0;
}
