/*
 * Carries one request to the running Quorvex and prints what comes back. run_request calls
 * exchange, which connects, sends the request as one JSON frame and lets read_replies handle
 * frames until a final reply gives the status. Output frames are copied to the matching stream and
 * progress replies redraw the progress line, and neither ends the loop. Failures of the exchange
 * travel up as a Failure and become one error line in run_request, whereas an error reply from the
 * server is printed where it is dispatched and yields a normal status.
 */
#include "pipe_client.h"

#include "cli/connection.h"
#include "cli/reply.h"
#include "core/path_text.h"
#include "core/utf8.h"

#include <system_error>
#include <variant>

namespace quorvex::console {

namespace {

using cli::protocol::ErrorCode;
using cli::protocol::Reply;

constexpr std::string_view kNotRunning =
    "Quorvex 未运行：请先打开 Quorvex，并在 设置 → 外部 CLI 中打开「启用外部 CLI」";
constexpr std::string_view kAccessDenied =
    "没有权限连接 Quorvex：Agent 可能运行在沙箱中，需要允许它访问本机的进程间通信";
constexpr std::string_view kBroken = "与 Quorvex 的连接意外中断：";
constexpr std::string_view kBusy = "Quorvex 正忙：同时到来的请求太多，请稍后再试";

// A failure of the exchange: the code and message of its error line.
struct Failure {
    ErrorCode code = ErrorCode::ConnectFailed;
    std::string message;
};

// Used for failures while sending, reading or decoding, and also for failed writes to the standard
// streams, which therefore carry the same prefix.
Failure broken(const Error& error)
{
    return Failure{ErrorCode::ConnectFailed, std::string(kBroken) + error.message};
}

// Known causes get a text that tells the user what to do. NotOwner keeps its own message without
// the prefix, and Other falls through to the general form.
Failure connect_failure(const cli::ClientError& error)
{
    switch (error.failure) {
    case cli::ClientFailure::NotRunning:
        return Failure{ErrorCode::NotRunning, std::string(kNotRunning)};
    case cli::ClientFailure::AccessDenied:
        return Failure{ErrorCode::ConnectFailed, std::string(kAccessDenied)};
    case cli::ClientFailure::NotOwner:
        return Failure{ErrorCode::ConnectFailed, error.error.message};
    case cli::ClientFailure::Busy:
        return Failure{ErrorCode::ConnectFailed, std::string(kBusy)};
    case cli::ClientFailure::Other:
        break;
    }
    return broken(error.error);
}

std::string lossy(std::string_view text)
{
    std::string shown;
    // No more bytes will follow here, so an incomplete sequence at the end becomes one replacement
    // character instead of being held.
    if (append_lossy_utf8(text, shown) > 0)
        shown.append("\xEF\xBF\xBD");
    return shown;
}

// The status a final reply ends the run with, or the failure to print it.
std::expected<int, Failure> dispatch_final(ConsoleOutput& output, const Reply& reply)
{
    // Done before the reply is looked at, so that no result or error line is written over a
    // progress line still on screen.
    clear_progress(output);
    if (const auto* hosts = std::get_if<Reply::Hosts>(&reply.value)) {
        if (auto printed = print_hosts(output, hosts->hosts); !printed)
            return std::unexpected(broken(printed.error()));
        return 0;
    }
    if (const auto* done = std::get_if<Reply::TransferDone>(&reply.value)) {
        if (auto printed = print_transfer_summary(output, done->summary); !printed)
            return std::unexpected(broken(printed.error()));
        // A transfer that ran to its end but lost some items gives 1, which sets it apart from
        // kFailureStatus, where the request itself failed.
        return done->summary.failed > 0 ? 1 : 0;
    }
    if (const auto* exit = std::get_if<Reply::Exit>(&reply.value))
        return exit_status_for_code(exit->code);
    if (const auto* error = std::get_if<Reply::Error>(&reply.value)) {
        print_error_line(output.err, cli::protocol::error_code_text(error->code), error->message);
        return kFailureStatus;
    }
    return 0; // "activated"
}

// Reads and prints frames until the final reply.
std::expected<int, Failure> read_replies(cli::Connection& connection, ConsoleOutput& output)
{
    // One reader serves all frames, as bytes it has buffered beyond one frame belong to the next.
    cli::protocol::BufferedReader reader(connection);
    for (;;) {
        auto frame = cli::protocol::read_frame(reader);
        if (!frame)
            return std::unexpected(broken(frame.error()));
        // An end of input between frames is still a failure, because a final reply would have left
        // the loop before this.
        if (!*frame)
            return std::unexpected(Failure{ErrorCode::ConnectFailed, std::string(kBroken) + "unexpected end of file"});
        const cli::protocol::Frame& f = **frame;
        if (f.kind != cli::protocol::FrameKind::Json) {
            ConsoleStream& stream = f.kind == cli::protocol::FrameKind::Stdout ? output.out : output.err;
            auto written = stream.write_all(f.payload);
            // Flushed after each frame so that a remote prompt without a line end appears at once
            // instead of waiting in the line buffer.
            if (written)
                written = stream.flush();
            if (!written)
                return std::unexpected(broken(written.error()));
            continue;
        }
        // A long host list is printed as it is read rather than decoded
        // into a reply first; any other form takes the full decoder.
        if (auto hosts = HostReplySource::of(f.payload)) {
            // The source views the frame's payload, so printing has to be complete before the
            // frame goes out of scope at the end of this round.
            clear_progress(output);
            if (auto printed = print_hosts(output, *hosts); !printed)
                return std::unexpected(broken(printed.error()));
            return 0;
        }
        auto reply = cli::protocol::decode_reply(f.payload);
        if (!reply)
            return std::unexpected(broken(reply.error()));
        if (const auto* progress = std::get_if<Reply::Progress>(&reply->value)) {
            // Progress is decoded and skipped even when it is not shown; treating it as final
            // would end the run in the middle of a transfer.
            if (output.show_progress)
                draw_progress(output, progress->counters);
            continue;
        }
        return dispatch_final(output, *reply);
    }
}

std::expected<int, Failure> exchange(std::string_view pipe_name, cli::protocol::Request request,
                                     ConsoleOutput& output, const platform::ConnectOptions& options)
{
    auto connection = cli::connect_to_server(pipe_name, options);
    if (!connection)
        return std::unexpected(connect_failure(connection.error()));
    auto text = cli::protocol::encode_envelope(cli::protocol::Envelope{cli::protocol::kProtocolVersion,
                                                                       std::move(request)});
    if (!text)
        return std::unexpected(broken(text.error()));
    if (auto sent = cli::protocol::write_json_frame(*connection, *text); !sent)
        return std::unexpected(broken(sent.error()));
    // The encoded request may be large and the wait for replies long, so its memory is given back
    // first; clear alone would keep the capacity.
    text->clear();
    text->shrink_to_fit();
    auto status = read_replies(*connection, output);
    connection->close(); // before any error line, as the server may be waiting on it
    return status;
}

} // namespace

// Codes from 0 to 255 pass unchanged, so 3 stays 3. A negative code such as -1, or one like 300,
// becomes kFailureStatus.
int exit_status_for_code(std::int32_t code)
{
    // A process status keeps only 8 bits: 256 would read as success.
    return code >= 0 && code <= 255 ? code : kFailureStatus;
}

int run_request(std::string_view pipe_name, cli::protocol::Request request, ConsoleOutput& output,
                const platform::ConnectOptions& options)
{
    // Starts with no progress line on record, so a width left from an earlier use of this output
    // cannot cause blanks to be written.
    output.progress_width = 0;
    auto status = exchange(pipe_name, std::move(request), output, options);
    if (status)
        return *status;
    // The exchange may have failed with a progress line on screen, and the error line would
    // otherwise start in the middle of it.
    clear_progress(output);
    print_error_line(output.err, cli::protocol::error_code_text(status.error().code), status.error().message);
    return kFailureStatus;
}

// Returns nullopt after printing the reason, so a caller must not report it again. The path need
// not exist, as nothing here looks for the file.
std::optional<std::filesystem::path> absolute_local_path(const std::filesystem::path& path, ConsoleStream& err)
{
    auto refuse = [&](std::string_view why) {
        // A path that is not valid UTF-8 must still be named in its own error line, so the display
        // form and lossy stand in for the exact text.
        print_error_line(err, "bad_request",
                         "无法解析路径 " + lossy(path_to_utf8(path).value_or(path_to_display_text(path))) + "：" +
                             std::string(why));
        return std::nullopt;
    };
    if (path.empty())
        return refuse("cannot make an empty path absolute");
    // The request travels as JSON text, so a path without a valid UTF-8 form could not be sent
    // unchanged.
    if (auto text = path_to_utf8(path); !text || !is_valid_utf8(*text))
        return refuse("路径不是有效的 UTF-8");
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return refuse(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    // Resolves "." and ".." by text alone, without following symbolic links: "../b" given in
    // /work/a becomes /work/b.
    return absolute.lexically_normal();
}

} // namespace quorvex::console
