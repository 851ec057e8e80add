#pragma once

// The whole life of one quorvex-cli process: parse the command line, make
// the local checks, send one request to the running Quorvex and turn the
// outcome into the exit status (the remote command's own for exec, 1 for a
// transfer with failed items, 2 for a refused command line, 255 when the
// console program could not do what was asked).

#include <string>
#include <vector>

namespace quorvex::console {

// `arguments`: the process's arguments after its own path. Reads standard
// input only for `exec --stdin`; writes only to standard output and error.
int run_cli(const std::vector<std::string>& arguments);

// The command text sent for `exec`: one leading byte-order mark dropped,
// CR LF made LF; nothing trimmed.
std::string prepare_command_text(std::string text);
// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

} // namespace quorvex::console
