#pragma once

// An Updater wired to a local HTTPS feed: keys made for this run, a fake
// AppImage (a script that logs its version), an updates folder of its own
// and a rollout position of 0, so that every published version reaches it.

#include "update/build_info.h"
#include "update/feed.h"
#include "update/install_target.h"
#include "update/updater.h"

#include "support/feed_server.h"
#include "support/signer.h"
#include "support/temp_dir.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing_support {

struct Publication {
    std::string version = "0.2.0";
    std::string channel = "stable";
    std::string asset;                   // the file served at the asset's address
    nlohmann::json extra = nlohmann::json::object();  // more manifest fields
    std::optional<std::string> declared_sha256;        // default: the asset's
    std::optional<std::string> signed_version;         // default: version
    std::optional<std::string> signed_channel;         // default: channel
    const TestKey* signer = nullptr;                   // default: the trusted key
    bool legacy_signature = false;
};

class UpdaterFixture
{
public:
    explicit UpdaterFixture(update::UpdaterTimings timings = fast_timings(), std::optional<int> wait_pid = std::nullopt);

    static update::UpdaterTimings fast_timings();

    // Serves a signed manifest for the channel and its asset.
    void publish(const Publication& publication);
    std::string asset_url(std::string_view version) const;
    // A BuildInfo of this fixture (running 0.1.0-beta.4 unless told).
    update::BuildInfo build_info(std::string version_text = "0.1.0-beta.4") const;
    // Every state the updater announced since the last call.
    std::vector<update::UpdateState::Kind> take_states();
    // Waits (the event loop turning) until the state is `kind`.
    bool wait_for(update::UpdateState::Kind kind, std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::size_t asset_requests() const;

    // One server per test program, reset for each fixture.
    FeedServer& server;
    TestKey key = make_test_key();
    TestKey stranger = make_test_key();
    TempDir dir{"updater"};
    std::filesystem::path updates_dir;
    std::filesystem::path appimage;
    std::filesystem::path runs_log;
    std::filesystem::path last_envelope;  // the file behind the last published envelope
    int quit_requests = 0;
    std::unique_ptr<update::Updater> updater;

private:
    std::optional<int> m_wait_pid;
    std::vector<update::UpdateState::Kind> m_states;
    std::unique_ptr<QObject> m_context;
};

}  // namespace quorvex::testing_support
