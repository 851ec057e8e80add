/*
 * Sets up an updater against a local feed for each test. The fixture creates a fake installed
 * AppImage and an updates directory, and records each change of state. publish() puts an asset and
 * its signed manifest on the server, and build_info() describes a build that trusts the fixture's
 * key and reads that feed. The server is shared between fixtures, so each one resets it before
 * use.
 */
#include "updater_fixture.h"

#include "support/qt_wait.h"

#include <sys/stat.h>

namespace quorvex::testing_support {

namespace fs = std::filesystem;

update::UpdaterTimings UpdaterFixture::fast_timings()
{
    update::UpdaterTimings timings;
    timings.first_check_delay = std::chrono::hours(1);  // tests start the schedule only when they mean to
    timings.message_cadence = std::chrono::milliseconds(20);
    timings.relaunch_watchdog = std::chrono::milliseconds(200);
    return timings;
}

namespace {

// Built on first use and kept until the program ends, which spares each test new certificates and
// a new process.
FeedServer& shared_server()
{
    static FeedServer server(FeedServerOptions{.plain_listener = true});
    return server;
}

}  // namespace

UpdaterFixture::UpdaterFixture(update::UpdaterTimings timings, std::optional<int> wait_pid)
    : server(shared_server()), m_wait_pid(wait_pid), m_context(std::make_unique<QObject>())
{
    server.reset();
    updates_dir = dir / "updates";
    fs::create_directories(updates_dir);
    write_file(updates_dir / "rollout", "0");
    const fs::path apps = dir / "apps";
    fs::create_directories(apps);
    appimage = apps / "Quorvex.AppImage";
    // Must be set before the fake AppImage is made, since its path is written into the script.
    runs_log = dir / "runs.log";
    write_file(appimage, fake_appimage("0.1.0-beta.4", runs_log));
    ::chmod(appimage.c_str(), 0755);
    // Quit requests are only counted, so the test process keeps running.
    updater = std::make_unique<update::Updater>(timings, [this] { ++quit_requests; });
    QObject::connect(updater.get(), &update::Updater::status_changed, m_context.get(), [this] {
        const auto kind = updater->status_view().state.kind;
        // Signals that repeat the same kind, such as download progress, are recorded once.
        if (m_states.empty() || m_states.back() != kind)
            m_states.push_back(kind);
    });
}

std::string UpdaterFixture::asset_url(std::string_view version) const
{
    return server.url("/files/Quorvex-" + std::string(version) + ".AppImage");
}

void UpdaterFixture::publish(const Publication& p)
{
    const std::string asset = p.asset.empty() ? fake_appimage(p.version, runs_log) : p.asset;
    const std::string path = "/files/Quorvex-" + p.version + ".AppImage";
    server.serve_bytes(path, asset);
    // A second copy on disk, because sha256_file() hashes a file and not a string.
    const fs::path asset_file = dir / ("published-" + p.version);
    write_file(asset_file, asset);
    nlohmann::ordered_json manifest = {{"schema", 1}, {"channel", p.channel}, {"version", p.version}};
    manifest["notes"] = "## " + p.version + "\n- 更快的传输";
    manifest["published_at"] = "2026-12-01T08:00:00Z";
    manifest["assets"][std::string(update::kPlatformKey)] = {
        {"urls", {asset_url(p.version)}},
        {"size", asset.size()},
        {"sha256", p.declared_sha256.value_or(*update::sha256_file(asset_file))}};
    manifest["installers"][std::string(update::kPlatformKey)] = "https://example.test/download/" + p.version;
    // Applied last, so a test can replace any field above, and before the dump, so the signature
    // covers the change.
    for (auto& [k, value] : p.extra.items())
        manifest[k] = value;
    const std::string text = manifest.dump();
    const TestKey& signer = p.signer ? *p.signer : key;
    // The signed channel and version can be made to differ from those in the manifest while the
    // signature itself stays valid.
    const std::string comment =
        "quorvex-manifest " + p.signed_channel.value_or(p.channel) + " " + p.signed_version.value_or(p.version);
    last_envelope = server.serve_bytes("/update/v1/" + p.channel + ".json",
                       envelope_json(text, minisign_signature(signer, text, comment, !p.legacy_signature)));
}

update::BuildInfo UpdaterFixture::build_info(std::string version_text) const
{
    update::BuildConfig config;
    // The usable key comes second, behind an entry that is no key at all.
    config.public_keys = {"not a key", key.public_line()};
    config.url_template = server.url("/update/v1/{channel}.json");
    config.updates_enabled = true;
    config.version_text = std::move(version_text);
    config.timeout = std::chrono::seconds(1);
    config.extra_ca_file = server.ca_file();
    config.use_proxy = false;
    return update::BuildInfo::create(config, updates_dir,
                                     std::make_shared<update::AppImageTarget>(appimage, m_wait_pid.value_or(0)));
}

std::vector<update::UpdateState::Kind> UpdaterFixture::take_states()
{
    // Leaves the list empty, so the next call returns only later states; a repeat of the current
    // kind is then recorded again.
    return std::exchange(m_states, {});
}

bool UpdaterFixture::wait_for(update::UpdateState::Kind kind, std::chrono::milliseconds limit)
{
    return wait_until([&] { return updater->status_view().state.kind == kind; }, limit);
}

std::size_t UpdaterFixture::asset_requests() const
{
    std::size_t count = 0;
    // Manifest requests go to /update/v1/ and are not counted; repeated requests for an asset
    // count each time.
    for (const std::string& line : server.requests())
        count += line.starts_with("GET /files/") ? 1 : 0;
    return count;
}

}  // namespace quorvex::testing_support
