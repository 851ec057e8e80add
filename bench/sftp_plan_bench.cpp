// Download planning against a server with an endless tree (every folder
// holds folders a and b, without end): how long the walk runs until its
// bound (the program's default memory budget) ends it and the process's
// peak resident memory before and after.
// Two servers: the fake SFTP server behind a real sshd (slow: a Python
// process), and the same tree from a scripted server in this process, fast
// enough to reach the real bound (the first only with --sshd). Reports
// figures only.

#include "core/runtime.h"
#include "sftp/client.h"
#include "sftp/download.h"
#include "sftp/local_files.h"
#include "sftp/wire.h"
#include "sftp_test_support.h"
#include "ssh/client_handler.h"
#include "core/channel.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"
#include "bench_support.h"

#include <asio/this_coro.hpp>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

using namespace quorvex;
using namespace quorvex::sftp;
using Clock = std::chrono::steady_clock;
using benchmarks::status_kib;

namespace {

void report(const char* name, const std::string& outcome, double seconds, long before)
{
    std::printf("%s: %s, %.1f s\n", name, outcome.c_str(), seconds);
    std::printf("  peak RSS before %ld KiB, after %ld KiB (now %ld KiB)\n", before, status_kib("VmHWM:"),
                status_kib("VmRSS:"));
}

// Heap bytes in use now.
std::size_t heap_in_use()
{
    return mallinfo2().uordblks;
}

std::string plan_outcome(const SftpResult<DownloadJob>& job)
{
    return job ? "planned " + std::to_string(job->entries.size()) + " entries" : job.error().own_text();
}

DownloadRequest endless_request()
{
    DownloadRequest request;
    request.sources = {"/x"};
    request.target = "/t";
    return request;
}

// The endless tree in this process: one listing at a time, as planning asks.
void plan_in_process()
{
    auto listed = std::make_shared<bool>(false);
    peers::ScriptedServer server(peers::version3_then([listed](const peers::ReceivedPacket& p) -> std::string {
        switch (p.type) {
        case wire::kLstat:
            return peers::attrs_packet(p.id, 040755, 0);
        case wire::kOpendir:
            return peers::handle_packet(p.id, "D");
        case wire::kReaddir:
            if (std::exchange(*listed, !*listed))
                return peers::status_packet(p.id, 1, "eof");
            return peers::name_packet(p.id, {{"a", "", 040755}, {"b", "", 040755}});
        case wire::kClose:
            return peers::status_packet(p.id, 0, "");
        default:
            return peers::status_packet(p.id, 8, "unsupported");
        }
    }));
    peers::ControlHarness harness;
    const long before = status_kib("VmHWM:");
    const auto started = Clock::now();
    std::string outcome;
    block_on([&]() -> Task<void> {
        auto client = co_await SftpClient::open(server.stream(co_await asio::this_coro::executor), "k", {});
        if (!client) {
            outcome = "open failed: " + client.error().own_text();
            co_return;
        }
        outcome = plan_outcome(co_await download::plan_download(**client, endless_request(), "u@h:22", "SHA256:k",
                                                                "/journal", harness.control, nullptr,
                                                                std::make_shared<MemoryBudget>()));
    }());
    report("endless tree, in process", outcome, std::chrono::duration<double>(Clock::now() - started).count(),
           before);
    // The plan is gone by now: what is still in use is the server's record
    // of the packets, so the peak less this is what planning held.
    std::printf("  heap still in use (the scripted server's record of every packet) %zu KiB\n",
                heap_in_use() >> 10);
}

} // namespace

int main(int argc, char** argv)
{
    plan_in_process();
    // Behind sshd the Python server lists about a hundred folders a second:
    // reaching the bound takes hours, so only on request.
    if (argc < 2 || std::string(argv[1]) != "--sshd")
        return 0;

    testing_support::TempDir dir("qv-plan-bench");
    peers::share_with_test_account(dir.path());
    auto sshd = peers::start_sshd(dir / "sshd", peers::fake_sftp_server(dir.path(), "tree a b"));
    peers::ControlHarness harness;
    const long before = status_kib("VmHWM:");
    const auto started = Clock::now();
    std::string outcome;
    block_on([&]() -> Task<void> {
        CancelToken cancel;
        auto handler = ssh::ClientHandler::create([](const ssh::PromptRequest&) { return false; }, std::move(cancel));
        auto client = co_await SftpClient::connect(peers::trusting(*sshd, dir.path()), peers::test_account(*sshd),
                                                   handler, {});
        if (!client) {
            outcome = "connect failed: " + client.error().own_text();
            co_return;
        }
        outcome = plan_outcome(co_await download::plan_download(**client, endless_request(), "u@h:22", "SHA256:k",
                                                                "/journal", harness.control, nullptr,
                                                                std::make_shared<MemoryBudget>()));
    }());
    report("endless tree, fake server behind sshd", outcome,
           std::chrono::duration<double>(Clock::now() - started).count(), before);
    return 0;
}
