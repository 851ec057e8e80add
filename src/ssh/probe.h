#pragma once

// Which operating system a terminal's host runs, from the output of two
// small commands run on a side channel of the terminal's connection:
// first "uname -s; cat /etc/os-release", then "cmd /c ver" when the first
// says nothing. Pure functions; the session task runs the commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::ssh {

inline constexpr std::size_t kProbeOutputLimit = 8192;
inline constexpr std::uint8_t kProbeTryNext = 20;
inline constexpr std::uint8_t kProbeGiveUp = 21;

// The command of an attempt (0 or 1); empty past the last.
std::string_view probe_command(std::uint8_t attempt);

// 0..19: an OsKind; kProbeTryNext; kProbeGiveUp. Empties `output` and
// advances `attempt` (2 once decided).
std::uint8_t classify_probe_output(std::string& output, std::uint8_t& attempt);

// 0..13 for the os-release ids that name a distribution (case-sensitive).
std::optional<std::uint8_t> os_release_id_kind(std::string_view word);
std::string unquote_os_release_value(std::string_view text);

} // namespace quorvex::ssh
