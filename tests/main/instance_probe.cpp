// Stand-in for the windowed program's start-up while the real entry does not
// yet call the hand-off: data directory, pipe name, hand-off; then "started"
// (where the UI would start), the CLI server with its activation requests, and
// one "activated" line per activation. A line on standard input starts the
// ending (the window's shut-down: "activate" is refused from then on, answered
// with "ending"); the probe ends when standard input closes.

#include "cli/server.h"
#include "main/data_dir.h"
#include "main/handoff.h"

#include <cstdio>

#include <poll.h>
#include <unistd.h>

int main()
{
    using namespace quorvex;
    if (app::activate_running_instance(app::pipe_name(app::data_dir())))
        return 0;
    std::printf("started\n");
    std::fflush(stdout);

    auto server = cli::start_cli_server(app::pipe_name(app::data_dir()), nullptr);
    if (server)
        std::printf("serving\n");
    else
        std::printf("server: %s\n", server.error().message.c_str());
    std::fflush(stdout);

    Receiver<cli::ActivationRequest> activations;
    if (server)
        activations = server->state()->take_activations();
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&input, 1, 20);
        if (ready > 0) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                return 0;
            if (server) {
                server->state()->closing.store(true);
                std::printf("ending\n");
                std::fflush(stdout);
            }
        }
        // Requests that came together raise the window once, as the window's pump does.
        bool activated = false;
        while (activations.try_recv())
            activated = true;
        if (activated) {
            std::printf("activated\n");
            std::fflush(stdout);
        }
    }
}
