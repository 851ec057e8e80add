// The updater's network paths beside the command-line tools, on a local
// HTTPS server with its own CA, interleaved run by run:
//   check:    HttpFeed::fetch_manifest + verify_manifest
//             vs `curl --cacert` of the manifest and its signature, then `minisign -V`
//   download: HttpFeed::download + verify_download of 200 MiB
//             vs `curl -o` then `sha256sum`
// Our side runs in this process; the tools' side includes their process
// starts (a few milliseconds each), which the report names. Reports medians.

#include "bench_support.h"
#include "update/feed.h"
#include "update/verify.h"

#include "support/feed_server.h"
#include "support/process.h"
#include "support/signer.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

using namespace quorvex;
using namespace quorvex::testing_support;
using Clock = std::chrono::steady_clock;

using quorvex::benchmarks::median;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv)
{
    // The first argument sets the number of check runs, the second the download size in MiB.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::size_t download_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    FeedServer server;
    TempDir dir{"update-bench"};

    // A manifest of a realistic size, signed by minisign itself.
    std::string manifest = R"({"schema":1,"channel":"stable","version":"0.2.0","notes":")" +
                           std::string(4000, 'n') + R"(","assets":{"linux-x86_64":{"urls":["https://h/q"],"size":1,"sha256":"00"}}})";
    write_file(dir / "manifest.json", manifest);
    // -W makes a key without a password; otherwise minisign would stop to ask for one.
    run_process({"minisign", "-G", "-W", "-p", (dir / "pub").string(), "-s", (dir / "sec").string()});
    // Signs the file just written and puts the result beside it as manifest.json.minisig. The -t
    // comment names the same channel and version as the manifest itself.
    run_process({"minisign", "-S", "-s", (dir / "sec").string(), "-m", (dir / "manifest.json").string(), "-t",
                 "quorvex-manifest stable 0.2.0"});
    const std::string signature = read_file(dir / "manifest.json.minisig");
    std::ifstream pub(dir / "pub");
    std::string comment, key_line;
    // A minisign public key file has a comment on its first line and the key on its second; only
    // the second is decoded.
    std::getline(pub, comment);
    std::getline(pub, key_line);
    const auto keys = update::decode_public_keys({key_line});
    // The same manifest and signature are served in two shapes: one envelope for our feed, and two
    // plain files for curl and minisign.
    server.serve_bytes("/update/v1/stable.json", envelope_json(manifest, signature));
    server.serve_file("/manifest.json", dir / "manifest.json");
    server.serve_file("/manifest.json.minisig", dir / "manifest.json.minisig");

    update::HttpFeedOptions options;
    // With the stable channel this has to resolve to the path served above,
    // /update/v1/stable.json.
    options.url_template = server.url("/update/v1/{channel}.json");
    // A proxy from the environment must not come between the client and the local server.
    options.use_proxy = false;
    options.extra_ca_file = server.ca_file();
    options.user_agent = update::feed_user_agent("0.1.0-beta.4");
    const update::HttpFeed feed(options);

    std::vector<double> ours, theirs, ratios;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto fetched = feed.fetch_manifest(update::UpdateChannel::Stable);
        // Verification is skipped when the fetch failed. It runs before the time is taken, so our
        // figure covers both steps.
        if (!fetched || !update::verify_manifest(*fetched, keys, update::UpdateChannel::Stable)) {
            std::fprintf(stderr, "our check failed\n");
            return 1;
        }
        ours.push_back(seconds_since(start));
        start = Clock::now();
        // -f turns an HTTP error into a non-zero exit code. Both files come from one curl process,
        // so its start is paid once.
        auto got = run_process({"curl", "-sf", "--cacert", server.ca_file().string(), "-o",
                                (dir / "m.json").string(), server.url("/manifest.json"), "-o",
                                (dir / "m.json.minisig").string(), server.url("/manifest.json.minisig")});
        // No signature file is named, so minisign looks for m.json.minisig next to m.json; that is
        // why curl saves it under that name.
        auto checked = run_process({"minisign", "-Vq", "-p", (dir / "pub").string(), "-m", (dir / "m.json").string()});
        if (got.exit_code != 0 || checked.exit_code != 0) {
            std::fprintf(stderr, "curl/minisign failed: %s %s\n", got.err.c_str(), checked.err.c_str());
            return 1;
        }
        theirs.push_back(seconds_since(start));
        // Each ratio compares two neighbouring runs, so a slow spell of the machine tends to hit
        // both sides. Ours at 2 ms against 10 ms gives 0.2.
        ratios.push_back(ours.back() / theirs.back());
    }
    std::printf("check (fetch + verify), %d runs: ours %.2f ms, curl+minisign %.2f ms, ratio ours/theirs %.3f (goal <= 1)\n",
                runs, median(ours) * 1e3, median(theirs) * 1e3, median(ratios));

    // 200 MiB of incompressible bytes.
    const std::uint64_t size = download_mib << 20;
    {
        // The enclosing block closes the stream, which flushes the file before it is hashed and
        // served.
        std::ofstream out(dir / "asset", std::ios::binary);
        std::vector<char> block(1 << 20);
        // A xorshift generator with a fixed seed: the bytes are the same in every run of the
        // benchmark. The state must not be zero, or it would stay zero, and it carries on from
        // block to block so that the blocks differ.
        std::uint64_t x = 88172645463325252ull;
        for (std::uint64_t m = 0; m < download_mib; ++m) {
            for (char& c : block) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                c = static_cast<char>(x);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    server.serve_file("/asset", dir / "asset");
    // Taken from the source file once and used as the expected value for both sides.
    const std::string digest = *update::sha256_file(dir / "asset");
    // Downloads are slow, so a quarter of the runs is used but at least three: 20 gives 5, while 8
    // gives 3.
    const int download_runs = std::max(3, runs / 4);
    ours.clear(), theirs.clear(), ratios.clear();
    std::atomic<bool> cancel{false};
    for (int i = 0; i < download_runs; ++i) {
        // Done before the clock starts, so that each of our downloads begins without a file from
        // the previous run. On the first run there is nothing to remove, which is no error.
        std::filesystem::remove(dir / "ours");
        auto start = Clock::now();
        auto done = feed.download({server.url("/asset")}, size, dir / "ours", {}, cancel);
        if (!done || !update::verify_download(dir / "ours", update::Asset{{}, size, digest})) {
            std::fprintf(stderr, "our download failed\n");
            return 1;
        }
        ours.push_back(seconds_since(start));
        start = Clock::now();
        auto got = run_process({"curl", "-sf", "--cacert", server.ca_file().string(), "-o", (dir / "theirs").string(),
                                server.url("/asset")},
                               {}, std::chrono::minutes(5));
        auto summed = run_process({"sha256sum", (dir / "theirs").string()}, {}, std::chrono::minutes(5));
        // sha256sum prints 64 hex digits and then the file name, so only the first 64 characters
        // are compared.
        if (got.exit_code != 0 || summed.out.substr(0, 64) != digest) {
            std::fprintf(stderr, "curl/sha256sum failed\n");
            return 1;
        }
        theirs.push_back(seconds_since(start));
        // Turned round from the check's ratio: with equal sizes, their time over ours is our rate
        // over theirs. Ours at 0.50 s and theirs at 0.45 s gives 0.9.
        ratios.push_back(theirs.back() / ours.back());
    }
    const double mib = static_cast<double>(download_mib);
    std::printf("download + verify %zu MiB, %d runs: ours %.0f MiB/s, curl+sha256sum %.0f MiB/s, rate ratio %.3f (goal >= 0.9)\n",
                download_mib, download_runs, mib / median(ours), mib / median(theirs), median(ratios));
    return 0;
}
