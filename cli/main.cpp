// quorvex-cli: runs commands and moves files on the saved hosts through the
// running Quorvex.

#include "console_program.h"
#include "platform/console.h"

// Quorvex tells its own installed copies of this program from other files
// of the same name by this string (cli::integration::console_marker).
[[gnu::used]] static const char kConsoleMarker[] = "quorvex-console-program:v1";

int main(int argc, char** argv)
{
    quorvex::platform::prepare_console_process();
    return quorvex::console::run_cli(quorvex::platform::utf8_arguments(argc, argv));
}
