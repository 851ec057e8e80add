// The windowed program's entry.

#include "main/application.h"
#include "main/data_dir.h"
#include "main/program_arguments.h"
#include "main/single_instance.h"
#include "update/build_info.h"
#include "update/pending_installer.h"

#include <cstdio>
#include <span>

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
    // Held until the process ends: the data directory is this start's alone.
    const quorvex::app::InstanceClaim claim = quorvex::app::claim_data_directory(quorvex::app::data_dir());
    if (claim.outcome() != quorvex::app::InstanceClaim::Outcome::Owner) {
        // A running instance of the same data directory took over the start, or never answered.
        std::fputs(claim.message().c_str(), stderr);
        return claim.exit_code();
    }
    (void)quorvex::app::run_application(argc, argv);  // every path of the loop ends with exit code 0
    quorvex::update::launch_pending_installer();
    return 0;
}
