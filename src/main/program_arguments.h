#pragma once

// The windowed program's own command-line options, looked at first thing:
// --help and --version print and end the process before a running instance
// is asked to take over the start and before the UI toolkit exists, so they
// need neither a display nor a free data directory. Every other argument is
// left to the UI toolkit (-platform, -style, ...).

#include <span>
#include <string>
#include <string_view>

namespace quorvex::app {

enum class ProgramRequest { Start, Help, Version };

// What the arguments after the program's path ask for; the first of -h,
// --help, -V and --version decides. "--" ends the options.
[[nodiscard]] ProgramRequest program_request(std::span<const char* const> arguments);

// "quorvex 0.1.0-beta.4" and a line feed.
[[nodiscard]] std::string version_text(std::string_view version);
// The usage, the options and the environment, for standard output.
[[nodiscard]] std::string help_text();

}  // namespace quorvex::app
