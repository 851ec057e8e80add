#pragma once

// The console program's standard streams and arguments. On a Windows
// console text goes out through WriteConsoleW, so UTF-8 shows as text
// whatever the console's code page; to a pipe or a file the bytes go
// unchanged. Arguments arrive as UTF-8 on both systems (Windows: from
// GetCommandLineW, not the code-page form main() gets).

#include "core/result.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::platform {

enum class StandardStream { Input, Output, Error };

// Before anything is written: a reader that goes away must end in an error
// line and status 255, not in a silent death by SIGPIPE (Linux).
void prepare_console_process();

// The process's arguments after its own path, as UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv);

bool is_terminal(StandardStream stream);

// All of `bytes`, or the system's error ("… (os error N)"). On a Windows
// console the bytes must be whole UTF-8 sequences (invalid ones show as
// U+FFFD).
[[nodiscard]] Result<void> write_standard(StandardStream stream, std::string_view bytes);

// At most buffer.size() bytes of standard input; 0 at its end.
[[nodiscard]] Result<std::size_t> read_standard_input(std::span<char> buffer);

} // namespace quorvex::platform
