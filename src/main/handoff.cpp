#include "main/handoff.h"

#include "cli/connection.h"
#include "cli/protocol.h"
#include "cli/reply.h"
#include "core/thread_name.h"

#include <future>
#include <memory>
#include <thread>

namespace quorvex::app {

namespace {

// What the running instance said to "activate".
enum class Answer { Activated, Ending };

// Body of "quorvex-activate": write the request, read one frame back. Only
// a refusal ("not_running": the instance is ending) keeps the start; any
// other answer, an end of stream included, counts as handed over.
Result<Answer> send_activate_request(cli::Connection& connection)
{
    QV_TRY(cli::protocol::write_json_frame(connection, cli::protocol::activate_request_json()));
    cli::protocol::BufferedReader reader(connection);
    const std::optional<cli::protocol::Frame> frame = QV_TRY(cli::protocol::read_frame(reader));
    if (!frame || frame->kind != cli::protocol::FrameKind::Json)
        return Answer::Activated;
    const Result<cli::protocol::Reply> reply = cli::protocol::decode_reply(frame->payload);
    const auto* refused = reply ? std::get_if<cli::protocol::Reply::Error>(&reply->value) : nullptr;
    return refused && refused->code == cli::protocol::ErrorCode::NotRunning ? Answer::Ending : Answer::Activated;
}

// Until the ending instance's socket no longer takes connections, or the bound.
void wait_until_gone(std::string_view pipe_name, const HandoffOptions& options)
{
    const auto deadline = std::chrono::steady_clock::now() + options.ending_wait;
    // A full accept queue is not waited out here: the next look comes soon.
    const platform::ConnectOptions look{.waits = 0, .wait = options.connect.wait};
    while (std::chrono::steady_clock::now() < deadline) {
        auto connection = cli::connect_to_server(pipe_name, look);
        if (!connection)
            return;
        connection->close();
        std::this_thread::sleep_for(options.gone_poll);
    }
}

} // namespace

bool activate_running_instance(std::string_view pipe_name, const HandoffOptions& options)
{
    // Any failure up to and including the owner check: nobody to hand over to.
    auto connection = cli::connect_to_server(pipe_name, options.connect);
    if (!connection)
        return false;

    auto outcome = std::make_shared<std::promise<Result<Answer>>>();
    std::future<Result<Answer>> answered = outcome->get_future();
    auto owned = std::make_shared<cli::Connection>(std::move(*connection));
    // Detached: the main thread waits only until the deadline; a thread
    // still blocked on a silent server ends with the process.
    Result<NamedThread> thread = options.start_thread("quorvex-activate", [owned, outcome](std::stop_token) {
        outcome->set_value(send_activate_request(*owned));
        owned->close();
    });
    if (!thread)
        return true; // the listener is ours: this start still ends
    thread->detach();
    if (answered.wait_for(options.answer_wait) != std::future_status::ready)
        return true; // a silent instance still takes the start
    const Result<Answer> answer = answered.get();
    if (!answer || *answer != Answer::Ending)
        return true;
    wait_until_gone(pipe_name, options);
    return false;
}

} // namespace quorvex::app
