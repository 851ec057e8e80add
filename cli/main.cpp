// quorvex-cli: runs commands and moves files on the saved hosts through the
// running Quorvex.

#include "console_program.h"

#include <csignal>
#include <string>
#include <vector>

// Quorvex tells its own installed copies of this program from other files
// of the same name by this string (cli::integration::console_marker).
[[gnu::used]] static const char kConsoleMarker[] = "quorvex-console-program:v1";

int main(int argc, char** argv)
{
    // A reader that goes away must end in an error line and status 255, not
    // in a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return quorvex::console::run_cli(arguments);
}
