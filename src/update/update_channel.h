#pragma once

// The release channels the updater follows, with the texts that the feed's
// URLs, the signed manifests and settings.json all spell them in. No Qt.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvex::update {

// The codes are fixed (settings store them); the texts are compared
// case-sensitively.
enum class UpdateChannel : std::uint8_t { Stable = 0, Beta = 1 };

// Texts indexed by code.
inline constexpr std::array<std::string_view, 2> kUpdateChannelTexts = {"stable", "beta"};

// Found by argument-dependent lookup: settings read and write the channel as
// one of their enumerations.
constexpr std::span<const std::string_view> enum_texts(UpdateChannel)
{
    return kUpdateChannelTexts;
}

// "stable" or "beta".
constexpr std::string_view channel_name(UpdateChannel channel)
{
    return kUpdateChannelTexts[static_cast<std::size_t>(channel)];
}

// The channel whose text is exactly `name`, if any.
constexpr std::optional<UpdateChannel> channel_from_name(std::string_view name)
{
    for (std::size_t code = 0; code < kUpdateChannelTexts.size(); ++code) {
        if (kUpdateChannelTexts[code] == name)
            return static_cast<UpdateChannel>(code);
    }
    return std::nullopt;
}

} // namespace quorvex::update
