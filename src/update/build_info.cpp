/*
 * Builds the BuildInfo that the updater runs on from compiled-in constants and one small file.
 * BuildConfig::release_config gathers the constants, and create turns them into a feed, decoded
 * keys, a parsed version and a roll-out position. That position is drawn at random and kept in the
 * updates folder, so that a later start reads the same number back; a new one is drawn when the
 * file is absent or unusable.
 */
#include "update/build_info.h"

#include "core/atomic_write.h"
#include "core/random.h"
#include "update/build_constants.h"
#include "update/feed.h"
#include "update/install_target.h"
#include "update/text_internal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quorvex::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRolloutFileName = "rollout";

// Accepts the trimmed text only if the whole of it is one number in [0, 1). Comparing `end` with
// the text's end refuses trailing characters: "0.25\n" gives 0.25, while "0.25x" and "1" give
// nothing, and the caller then draws a new position.
std::optional<double> read_rollout(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string number(internal::trim(text));
    if (number.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || std::isnan(value) || !(value >= 0.0 && value < 1.0))
        return std::nullopt;
    return value;
}

// 52 random bits as the fraction of a double in [1, 2), minus 1.
double draw_position()
{
    std::uint64_t bits = 0;
    fill_random(&bits, sizeof bits);
    // 0x3ff is the biased exponent of 2^0, and the shift keeps the upper 52 of the 64 bits. With
    // just the top bit set the fraction is one half, the double 1.5 and the result 0.5; the result
    // never reaches 1, which read_rollout would refuse.
    const std::uint64_t pattern = (UINT64_C(0x3ff) << 52) | (bits >> 12);
    double value = 0;
    std::memcpy(&value, &pattern, sizeof value);
    return value - 1.0;
}

}  // namespace

std::string_view package_version() { return QUORVEX_PACKAGE_VERSION; }
std::string_view build_commit() { return QUORVEX_BUILD_COMMIT; }
std::string_view build_date() { return QUORVEX_BUILD_DATE; }

BuildConfig BuildConfig::release_config()
{
    BuildConfig config;
    config.public_keys = {QUORVEX_MANIFEST_PUBLIC_KEY_1, QUORVEX_MANIFEST_PUBLIC_KEY_2};
    // "{channel}" stays in the text here; HttpFeed::manifest_url fills it in.
    config.url_template = "https://" QUORVEX_FEED_HOST "/update/v1/{channel}.json";
    config.updates_enabled = QUORVEX_UPDATES_ENABLED != 0;
    return config;
}

// Without a precision, to_chars writes the fewest digits that read back as the same double. A
// value too long for the buffer in fixed notation, such as 1e100, gives "0".
std::string rollout_text(double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc())
        return "0";
    return std::string(buffer, end);
}

double rollout_position(const fs::path& updates_dir)
{
    const fs::path file = updates_dir / kRolloutFileName;
    if (std::optional<double> stored = read_rollout(file))
        return *stored;
    const double fresh = draw_position();
    std::error_code error;
    fs::create_directories(updates_dir, error);
    if (!error)
        (void)write_file_atomically(file, rollout_text(fresh));  // failing only costs the stable position
    return fresh;
}

std::string builtin_download_page() { return "https://" QUORVEX_WEB_HOST "/download"; }

BuildInfo BuildInfo::create(const BuildConfig& config, fs::path updates_dir, std::shared_ptr<const InstallTarget> target)
{
    BuildInfo info;
    info.updates_dir = std::move(updates_dir);
    HttpFeedOptions feed;
    feed.url_template = config.url_template;
    feed.timeout = config.timeout;
    feed.use_proxy = config.use_proxy;
    feed.extra_ca_file = config.extra_ca_file;
    feed.user_agent = feed_user_agent(config.version_text);
    info.feed = std::make_shared<HttpFeed>(std::move(feed));
    info.target = std::move(target);
    info.trusted_keys = decode_public_keys(config.public_keys);
    Result<SemVer> version = SemVer::parse(config.version_text);
    // A config made by a test needs a valid version_text too.
    if (!version)
        unreachable("the package version is fixed at build time and parses");
    info.running_version = std::move(*version);
    // Uses the member, since the parameter was moved from above.
    info.rollout = rollout_position(info.updates_dir);
    info.updates_enabled = config.updates_enabled;
    return info;
}

BuildInfo BuildInfo::for_this_process(fs::path updates_dir, const std::optional<fs::path>& application_path)
{
    return create(BuildConfig::release_config(), std::move(updates_dir), InstallTarget::detect(application_path));
}

}  // namespace quorvex::update
