#pragma once

// The update feed: the signed envelope of a channel and the download of an
// installer file. HttpFeed speaks HTTPS through libcurl, one handle per
// operation (nothing survives from one to the next), and accepts https
// addresses only, redirects included. Its time-out is a silence clock:
// no byte for that long before the status line is a time-out, after it a
// stall; a body that keeps arriving has no total limit. Both operations
// block; the updater calls them on its worker thread. Immutable, shared.

#include "update/manifest.h"
#include "update/update_error.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::update {

using ProgressFn = std::function<void(std::uint64_t bytes_on_disk)>;

class UpdateFeed
{
public:
    virtual ~UpdateFeed() = default;
    // The envelope's bytes, at most kManifestSizeLimit.
    [[nodiscard]] virtual UpdateResult<std::string> fetch_manifest(UpdateChannel channel) const = 0;
    // Downloads through `target` + ".part", resuming it; the result is not
    // checked here (verify_download does that).
    [[nodiscard]] virtual UpdateResult<void> download(const std::vector<std::string>& urls, std::uint64_t size,
                                                      const std::filesystem::path& target, const ProgressFn& progress,
                                                      const std::atomic<bool>& cancel) const = 0;
};

struct HttpFeedOptions {
    std::string url_template;  // "{channel}" becomes "stable" or "beta"
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    bool use_proxy = true;
    // Trusted besides the system's certificate authorities (tests' own CA).
    std::optional<std::filesystem::path> extra_ca_file;
    std::string user_agent;
};

class HttpFeed final : public UpdateFeed
{
public:
    explicit HttpFeed(HttpFeedOptions options);

    UpdateResult<std::string> fetch_manifest(UpdateChannel channel) const override;
    UpdateResult<void> download(const std::vector<std::string>& urls, std::uint64_t size,
                                const std::filesystem::path& target, const ProgressFn& progress,
                                const std::atomic<bool>& cancel) const override;

    // url_template with every "{channel}" replaced.
    std::string manifest_url(UpdateChannel channel) const;
    const HttpFeedOptions& options() const { return m_options; }

private:
    HttpFeedOptions m_options;
};

// "Quorvex/<version> (linux; x86_64)".
std::string feed_user_agent(std::string_view version);

// The partial file of a download target: its name + ".part", same folder.
std::filesystem::path partial_path(const std::filesystem::path& target);

}  // namespace quorvex::update
