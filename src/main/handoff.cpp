#include "main/handoff.h"

#include "cli/connection.h"
#include "cli/protocol.h"
#include "core/thread_name.h"

#include <future>
#include <memory>
#include <system_error>

namespace quorvex::app {

namespace {

// Body of "quorvex-activate": write the request, read one frame back
// without looking at it. Only an I/O or frame error is a failed outcome.
Result<void> send_activate_request(cli::Connection& connection)
{
    QV_TRY(cli::protocol::write_json_frame(connection, cli::protocol::activate_request_json()));
    cli::protocol::BufferedReader reader(connection);
    QV_TRY(cli::protocol::read_frame(reader));
    return {};
}

} // namespace

bool activate_running_instance(std::string_view pipe_name, const HandoffOptions& options)
{
    // Any failure up to and including the owner check: nobody to hand over to.
    auto connection = cli::connect_to_server(pipe_name, options.connect);
    if (!connection)
        return false;

    auto outcome = std::make_shared<std::promise<Result<void>>>();
    std::future<Result<void>> answered = outcome->get_future();
    auto owned = std::make_shared<cli::Connection>(std::move(*connection));
    try {
        // Detached: the main thread waits only until the deadline; a thread
        // still blocked on a silent server ends with the process.
        NamedThread("quorvex-activate", [owned, outcome](std::stop_token) {
            outcome->set_value(send_activate_request(*owned));
            owned->close();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    (void)answered.wait_for(options.answer_wait); // the outcome itself does not change the answer
    return true;
}

} // namespace quorvex::app
