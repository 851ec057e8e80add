// The windowed program's entry.

#include "main/application.h"
#include "main/data_dir.h"
#include "main/handoff.h"
#include "main/program_arguments.h"
#include "update/build_info.h"
#include "update/pending_installer.h"

#include <cstdio>
#include <span>
#include <string>

int main(int argc, char** argv)
{
    // Before the hand-off: a running instance must not answer for these.
    switch (quorvex::app::program_request(std::span<const char* const>(argv + 1, argv + argc))) {
    case quorvex::app::ProgramRequest::Help:
        std::fputs(quorvex::app::help_text().c_str(), stdout);
        return 0;
    case quorvex::app::ProgramRequest::Version:
        std::fputs(quorvex::app::version_text(quorvex::update::package_version()).c_str(), stdout);
        return 0;
    case quorvex::app::ProgramRequest::Start:
        break;
    }
    {
        // The data-directory value is dropped once the pipe name is built.
        const std::string pipe_name = quorvex::app::pipe_name(quorvex::app::data_dir());
        // A running instance of the same data directory took over the start.
        if (quorvex::app::activate_running_instance(pipe_name))
            return 0;
    }
    (void)quorvex::app::run_application(argc, argv);  // every path of the loop ends with exit code 0
    quorvex::update::launch_pending_installer();
    return 0;
}
