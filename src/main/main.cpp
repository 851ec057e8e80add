// The windowed program's entry.

#include "main/application.h"
#include "main/data_dir.h"
#include "main/pending_installer.h"
#include "main/single_instance.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Held until the process ends: the data directory is this start's alone.
    const quorvex::app::InstanceClaim claim = quorvex::app::claim_data_directory(quorvex::app::data_dir());
    if (claim.outcome() != quorvex::app::InstanceClaim::Outcome::Owner) {
        // A running instance of the same data directory took over the start, or never answered.
        std::fputs(claim.message().c_str(), stderr);
        return claim.exit_code();
    }
    (void)quorvex::app::run_application(argc, argv);  // every path of the loop ends with exit code 0
    quorvex::app::launch_pending_installer();
    return 0;
}
