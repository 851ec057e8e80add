// The windowed program's entry.

#include "main/application.h"
#include "main/data_dir.h"
#include "main/handoff.h"
#include "update/pending_installer.h"

#include <string>

int main(int argc, char** argv)
{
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
