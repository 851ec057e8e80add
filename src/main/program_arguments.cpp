/*
 * Scans the command line for the options that print something and end the process, and builds the
 * texts they print. The scan has no error result: an argument it does not recognise is passed
 * over, so the request falls back to a normal start.
 */
#include "main/program_arguments.h"

namespace quorvex::app {

ProgramRequest program_request(std::span<const char* const> arguments)
{
    // Arguments are compared whole, so "-hV" matches nothing. The first match returns: "-V --help"
    // gives Version. The scan does not know which toolkit options take a value, so in "-style -h"
    // the "-h" still gives Help.
    for (std::string_view argument : arguments) {
        // Nothing after this is looked at: "-- --help" gives Start.
        if (argument == "--")
            break;
        if (argument == "-h" || argument == "--help")
            return ProgramRequest::Help;
        if (argument == "-V" || argument == "--version")
            return ProgramRequest::Version;
    }
    return ProgramRequest::Start;
}

std::string version_text(std::string_view version)
{
    return "quorvex " + std::string(version) + "\n";
}

// Adjacent literals join into one string, and the platform branch supplies its tail. Each branch
// must therefore end the return statement with its own semicolon.
std::string help_text()
{
    // The same layout as quorvex-cli's help; the manual page says more.
    return "A workspace for remote machines over SSH: saved hosts and credentials, terminals, an SFTP explorer\n"
           "and port forwards in one window.\n"
           "\n"
           "Usage: quorvex [OPTIONS] [QT-OPTIONS]\n"
           "\n"
           "Options:\n"
           "  -h,--help                   Print this help and exit\n"
           "  -V,--version                Print the version and exit\n"
           "\n"
           "Other options go to Qt, for example -platform NAME, -style NAME or -reverse.\n"
           "When Quorvex already runs on the same data directory, its window comes forward and this start ends.\n"
           "\n"
           "Environment:\n"
#if defined(_WIN32)
           "  QUORVEX_DATA_DIR            The data directory (default: %APPDATA%\\quorvex)\n"
           "  QT_QPA_PLATFORM             Qt's platform plug-in: windows, offscreen\n"
           "\n"
           "quorvex-cli runs commands and copies files through the running Quorvex: see quorvex-cli --help.\n";
#else
           "  QUORVEX_DATA_DIR            The data directory (default: $XDG_DATA_HOME/quorvex, ~/.local/share/quorvex)\n"
           "  XDG_RUNTIME_DIR             Where the socket of quorvex-cli is made\n"
           "  QT_QPA_PLATFORM             Qt's platform plug-in: xcb, wayland, offscreen\n"
           "\n"
           "quorvex-cli runs commands and copies files through the running Quorvex: see quorvex-cli --help.\n"
           "More in the manual page: man quorvex.\n";
#endif
}

}  // namespace quorvex::app
