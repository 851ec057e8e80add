// The HTTPS feed against a local server with its own CA: what is fetched,
// what is refused before any connection, redirects, time-outs measured by
// the silence clock (1 s here), and resumable downloads.

#include "update/feed.h"

#include "core/text.h"

#include "support/feed_server.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace quorvex::update {
namespace {

namespace fs = std::filesystem;
using testing_support::FeedServer;
using testing_support::FeedServerOptions;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The tests with a silent server wait this long, so it is short. It must stay longer than the
// pauses of the slow bodies served below.
constexpr auto kTimeout = std::chrono::seconds(1);

// An empty template means the server's own HTTPS address with the channel placeholder; a test
// passes its own to try another address.
HttpFeed feed_for(const FeedServer& server, std::string url_template = {})
{
    HttpFeedOptions options;
    options.url_template = url_template.empty() ? server.url("/update/v1/{channel}.json") : url_template;
    options.timeout = kTimeout;
    // A proxy configured on the machine must not come between the test and the local server.
    options.use_proxy = false;
    options.extra_ca_file = server.ca_file();
    options.user_agent = feed_user_agent("0.1.0-beta.4");
    return HttpFeed(options);
}

// The i / 251 term shifts the 26-letter cycle every 251 bytes, so data joined at a wrong offset
// differs from the original. Byte 251 is 'a' + (1757 + 1) % 26 = 'q', where the plain cycle would
// give 'p'. The whole repeats after 26 * 251 = 6526 bytes; the resume offsets used below, such as
// 1000 and 100000, are not multiples of that.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

TEST(FeedAddress, ChannelPlaceholderAndUserAgent)
{
    HttpFeedOptions options;
    options.url_template = "https://h/{channel}/{channel}.json";
    // Each occurrence of the placeholder is replaced. A template without one, as below, is used
    // unchanged.
    EXPECT_EQ(HttpFeed(options).manifest_url(UpdateChannel::Beta), "https://h/beta/beta.json");
    options.url_template = "https://h/feed.json";
    EXPECT_EQ(HttpFeed(options).manifest_url(UpdateChannel::Stable), "https://h/feed.json");
    EXPECT_EQ(feed_user_agent("0.1.0-beta.4"), "Quorvex/0.1.0-beta.4 (linux; x86_64)");
    // The suffix is added to the full file name; the extension is not replaced.
    EXPECT_EQ(partial_path("/u/0.2.0/q.AppImage"), fs::path("/u/0.2.0/q.AppImage.part"));
}

// One server per suite (making its CAs and starting python takes a while);
// each test starts from no routes and an empty request log.
class Feed : public ::testing::Test
{
protected:
    // Runs before the first test object of the suite is built, which the reference member below
    // relies on. FeedDownload inherits it and, being a suite of its own, gets a new server. The
    // plain listener is there to show that nothing connects over http.
    static void SetUpTestSuite() { s_server = std::make_unique<FeedServer>(FeedServerOptions{.plain_listener = true}); }
    static void TearDownTestSuite() { s_server.reset(); }
    void SetUp() override { server.reset(); }

    static inline std::unique_ptr<FeedServer> s_server;
    // Bound anew for each test object. It must be declared before feed, whose initializer uses it.
    FeedServer& server = *s_server;
    HttpFeed feed = feed_for(server);
};

TEST_F(Feed, FetchesTheChannelsEnvelopeUpToTheSizeLimit)
{
    server.serve_bytes("/update/v1/stable.json", "stable-envelope");
    // The limit is inclusive: a body of exactly this size is accepted, and one byte more is
    // refused as a whole instead of being cut short.
    server.serve_bytes("/update/v1/beta.json", std::string(kManifestSizeLimit, 'x'));
    EXPECT_EQ(feed.fetch_manifest(UpdateChannel::Stable), std::string("stable-envelope"));
    auto exact = feed.fetch_manifest(UpdateChannel::Beta);
    ASSERT_TRUE(exact) << exact.error().display();
    EXPECT_EQ(exact->size(), kManifestSizeLimit);

    server.serve_bytes("/update/v1/beta.json", std::string(kManifestSizeLimit + 1, 'x'));
    auto too_large = feed.fetch_manifest(UpdateChannel::Beta);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().display(), "无法读取更新清单：文件过大");

    server.route("/update/v1/stable.json", {{"status", 404}});
    EXPECT_EQ(feed.fetch_manifest(UpdateChannel::Stable).error().display(), "更新服务器返回 HTTP 404");
    // 304 is an error like 404, although it is no failure in HTTP terms, whereas 204 below is a
    // success with an empty body.
    server.route("/update/v1/stable.json", {{"status", 304}});
    EXPECT_EQ(feed.fetch_manifest(UpdateChannel::Stable).error(), UpdateError::http_status(304));
    server.route("/update/v1/stable.json", {{"status", 204}});
    EXPECT_EQ(feed.fetch_manifest(UpdateChannel::Stable), std::string());
}

TEST_F(Feed, RedirectsAreFollowedOnlyToHttps)
{
    server.serve_bytes("/real.json", "envelope");
    server.route("/update/v1/stable.json", {{"redirect", server.url("/real.json")}});
    EXPECT_EQ(feed.fetch_manifest(UpdateChannel::Stable), std::string("envelope"));

    server.route("/update/v1/stable.json", {{"redirect", server.plain_url("/real.json")}});
    auto refused = feed.fetch_manifest(UpdateChannel::Stable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "无法连接更新服务器：只接受 HTTPS 地址");
    // A count of zero shows that the address was refused before connecting, not after a failed
    // attempt.
    EXPECT_EQ(server.plain_connections(), 0u);

    const HttpFeed plain = feed_for(server, server.plain_url("/update/v1/{channel}.json"));
    EXPECT_EQ(plain.fetch_manifest(UpdateChannel::Stable).error().display(), "无法连接更新服务器：只接受 HTTPS 地址");
    EXPECT_EQ(server.plain_connections(), 0u);
}

TEST(FeedTls, AServerOfAnotherAuthorityIsRefusedWithTheTlsCause)
{
    // Uses a server of its own, since the certificate is chosen when the server is made.
    FeedServer server{FeedServerOptions{.untrusted_certificate = true}};
    server.serve_bytes("/update/v1/stable.json", "envelope");
    auto refused = feed_for(server).fetch_manifest(UpdateChannel::Stable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, UpdateError::Kind::Network);
    // Only one word is matched, because the rest of the cause is not worded by this program.
    EXPECT_THAT(refused.error().text, HasSubstr("certificate"));
}

// A catalogue of one English text, as the windowed program's would answer.
class TimedOutInEnglish final : public core::TextCatalogue
{
public:
    // Knows a single source text and ignores context and count.
    std::string translate(std::string_view source, const char*, int) const override
    {
        return source == "连接超时" ? "Connection timed out" : std::string();
    }
};

// The reason is formed when the time-out happens, in the language then in
// effect, not once when the program started.
TEST_F(Feed, ATimeOutIsWordedInTheLanguageInEffectThen)
{
    server.route("/update/v1/stable.json", {{"silent", true}});
    const TimedOutInEnglish english;
    // The feed was already built with the fixture, so a reason worded at construction would still
    // be in Chinese.
    core::install_text_catalogue(&english);
    const auto failed = feed.fetch_manifest(UpdateChannel::Stable);
    // Must come before the assertion: a failed ASSERT returns at once and would leave the
    // installed pointer aimed at a destroyed local.
    core::install_text_catalogue(nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Connection timed out");
}

TEST_F(Feed, SilenceBeforeTheStatusIsATimeOutAndAfterItAStall)
{
    server.route("/update/v1/stable.json", {{"silent", true}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(feed.fetch_manifest(UpdateChannel::Stable).error().display(), "无法连接更新服务器：连接超时");
    // A loose bound, to allow for slow machines, that still shows the one-second limit ended the
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // Here the status arrives but no byte of the body does, so the same silence is reported as a
    // stall and not as a failed connection.
    server.serve_bytes("/update/v1/stable.json", "envelope", {{"stall_after", 0}});
    EXPECT_EQ(feed.fetch_manifest(UpdateChannel::Stable).error().display(), "下载长时间没有进展，已中断");

    // A slow body that never falls silent for the whole time-out completes.
    server.serve_bytes("/update/v1/beta.json", "abcd", {{"trickle", 0.5}});
    EXPECT_EQ(feed.fetch_manifest(UpdateChannel::Beta), std::string("abcd"));
}

// Gives each test an empty directory, so a partial file exists only if the test writes one or an
// earlier run in it left one. The members build on one another in order: dir, then target, then
// partial.
class FeedDownload : public Feed
{
protected:
    TempDir dir;
    fs::path target = dir / "Quorvex-0.2.0.AppImage";
    fs::path partial = partial_path(target);
    std::string body = pattern(300'000);
    std::vector<std::uint64_t> progress;
    std::atomic<bool> cancel{false};

    // A size of 0 stands for the length of body. Progress is cleared, so it describes the latest
    // run only; cancel is not, and stays set once a test has set it.
    UpdateResult<void> run(const std::vector<std::string>& urls, std::uint64_t size = 0)
    {
        progress.clear();
        return feed.download(urls, size ? size : body.size(), target,
                             [this](std::uint64_t n) { progress.push_back(n); }, cancel);
    }
};

TEST_F(FeedDownload, DownloadsThroughThePartialFile)
{
    server.serve_bytes("/a", body);
    ASSERT_TRUE(run({server.url("/a")}));
    EXPECT_EQ(read_file(target), body);
    EXPECT_FALSE(fs::exists(partial));
    // The first report is the starting position, before any data: 0 here, but 100000 for the
    // resumed download below.
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), body.size());
    EXPECT_THAT(server.requests(), ElementsAre("GET /a range=-"));
}

TEST_F(FeedDownload, ResumesACutDownloadFromThePartialLength)
{
    server.serve_bytes("/a", body, {{"cut_after", 100'000}});
    auto cut = run({server.url("/a")});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().display(), "无法连接更新服务器：连接在下载完成前断开");
    EXPECT_EQ(fs::file_size(partial), 100'000u);

    server.serve_bytes("/a", body);
    ASSERT_TRUE(run({server.url("/a")}));
    EXPECT_EQ(read_file(target), body);
    // The 100000 bytes on disk become the start of the requested range, and only the rest is
    // appended; the comparison with body above would fail if the two parts did not meet exactly.
    EXPECT_EQ(server.requests().back(), "GET /a range=bytes=100000-");
    EXPECT_EQ(progress.front(), 100'000u);
}

TEST_F(FeedDownload, AWrongResumePositionDropsThePartialAndMovesOn)
{
    write_file(partial, body.substr(0, 1000));
    // The client asks for byte 1000 but the answer starts at 5, so appending it would corrupt the
    // file. The partial is dropped and the address given up, which is why /b is then asked without
    // a range.
    server.serve_bytes("/a", body, {{"range_start", 5}});
    server.serve_bytes("/b", body);
    ASSERT_TRUE(run({server.url("/a"), server.url("/b")}));
    EXPECT_EQ(read_file(target), body);
    EXPECT_THAT(server.requests(), ElementsAre("GET /a range=bytes=1000-", "GET /b range=-"));

    // A server that ignores the range starts over.
    fs::remove(target);
    write_file(partial, body.substr(0, 1000));
    // The full body comes back, so the old 1000 bytes must be replaced: appending would give
    // 301000 bytes. Unlike the wrong position above, this address is still used.
    server.serve_bytes("/c", body, {{"ignore_range", true}});
    ASSERT_TRUE(run({server.url("/c")}));
    EXPECT_EQ(read_file(target), body);
    EXPECT_EQ(progress.front(), 0u);
}

TEST_F(FeedDownload, PartialFileOfTheFullSizeNeedsNoRequestAndALongerOneIsDropped)
{
    write_file(partial, body);
    // No route exists for this address, so success is possible only because the complete partial
    // is taken as it is.
    ASSERT_TRUE(run({server.url("/nowhere")}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(read_file(target), body);

    fs::remove(target);
    // At 300005 bytes the partial is longer than the expected 300000 and cannot be a beginning of
    // the file, so the download starts from zero.
    write_file(partial, body + "extra");
    server.serve_bytes("/a", body);
    ASSERT_TRUE(run({server.url("/a")}));
    EXPECT_EQ(server.requests().back(), "GET /a range=-");
}

TEST_F(FeedDownload, ABodyOverTheSizeIsAMismatchAndLeavesNoPartial)
{
    server.serve_bytes("/a", body);
    // The server sends 300000 bytes where 299990 are expected. Keeping the partial would give the
    // next run wrong data to resume from, so neither file may remain.
    auto over = run({server.url("/a")}, body.size() - 10);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), UpdateError::mismatch());
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(FeedDownload, EachAddressIsTriedAndTheLastErrorCounts)
{
    server.route("/missing", {{"status", 404}});
    server.route("/gone", {{"status", 410}});
    server.serve_bytes("/a", body);
    ASSERT_TRUE(run({server.url("/missing"), server.url("/a")}));
    fs::remove(target);
    // Both addresses fail, with 404 and then 410, and the later one is reported. An empty list,
    // below, has an error of its own.
    EXPECT_EQ(run({server.url("/missing"), server.url("/gone")}).error(), UpdateError::http_status(410));
    EXPECT_EQ(run({}).error().display(), "无法连接更新服务器：没有下载地址");

    // An http address is refused without a connection; the next one is used.
    const std::size_t before = server.requests().size();
    ASSERT_TRUE(run({server.plain_url("/a"), server.url("/a")}));
    EXPECT_EQ(server.plain_connections(), 0u);
    // One more request in the log, with none on the plain listener, means that only the second
    // address was contacted.
    EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(FeedDownload, StallsAndCancellationKeepThePartial)
{
    server.serve_bytes("/a", body, {{"stall_after", 50'000}});
    auto stalled = run({server.url("/a")});
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), UpdateError::stalled());
    EXPECT_EQ(fs::file_size(partial), 50'000u);

    // Continues from the 50000 bytes kept by the stalled run. The body is slowed down so that the
    // download is still going when the flag is set after 300 ms.
    server.serve_bytes("/a", body, {{"trickle", 0.05}});
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    // The address is given twice so that a cancellation treated like an ordinary failure would
    // show up as a further request.
    auto cancelled = run({server.url("/a"), server.url("/a")});
    // Joined before the assertions, because a failed ASSERT would return and destroy a thread that
    // is still joinable, which ends the program.
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), UpdateError::cancelled());
    EXPECT_GT(fs::file_size(partial), 50'000u);
    // One request belongs to the stalled run and one to the cancelled run.
    EXPECT_EQ(server.requests().size(), 2u);  // the second address was not tried
}

}  // namespace
}  // namespace quorvex::update
