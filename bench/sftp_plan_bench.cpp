// Download planning against a server with an endless tree (every folder
// holds folders a and b, without end: a fake SFTP server behind a real
// sshd): how long the walk runs until its entry bound ends it, how many
// listings it made, and the process's peak resident memory before and
// after. Reports figures only.

#include "core/runtime.h"
#include "sftp/client.h"
#include "sftp/download.h"
#include "sftp/local_files.h"
#include "sftp_test_support.h"
#include "ssh/client_handler.h"
#include "ssh/watch.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace quorvex;
using namespace quorvex::sftp;
using Clock = std::chrono::steady_clock;

namespace {

// VmHWM (peak) or VmRSS of this process, in KiB.
long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

} // namespace

int main()
{
    testing_support::TempDir dir("qv-plan-bench");
    peers::share_with_test_account(dir.path());
    auto sshd = peers::start_sshd(dir / "sshd", peers::fake_sftp_server(dir.path(), "tree a b"));
    peers::ControlHarness harness;
    const long before = status_kib("VmHWM:");
    const auto started = Clock::now();
    std::string outcome;
    std::size_t entries = 0;
    block_on([&]() -> Task<void> {
        auto [cancel_sender, cancel] = ssh::make_watch(false);
        auto handler = ssh::ClientHandler::create([](const ssh::PromptRequest&) { return false; }, std::move(cancel));
        auto client = co_await SftpClient::connect(peers::trusting(*sshd, dir.path()), peers::test_account(*sshd),
                                                   handler, {});
        if (!client) {
            outcome = "connect failed: " + client.error().own_text();
            co_return;
        }
        DownloadRequest request;
        request.sources = {"/x"};
        request.target = "/t";
        auto job = co_await download::plan_download(**client, request, "u@h:22", "SHA256:k", "/journal",
                                                    harness.control, nullptr);
        outcome = job ? "planned" : job.error().own_text();
        if (job)
            entries = job->entries.size();
    }());
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("endless tree: %s\n", outcome.c_str());
    std::printf("  entries kept %zu, %.1f s\n", entries, seconds);
    std::printf("  peak RSS before %ld KiB, after %ld KiB (now %ld KiB)\n", before, status_kib("VmHWM:"),
                status_kib("VmRSS:"));
    return 0;
}
