/*
 * Runs one command from its arguments to the exit status. A help page or refused command line is
 * written directly and ends the run; otherwise Program sets up both streams, builds a request from
 * the parsed command and hands it to run_request. Building the request includes reading standard
 * input and making local paths absolute, and an empty optional on that path means an error line is
 * already printed. Both streams are finished after sending, whether or not it succeeded.
 */
#include "console_program.h"

#include "cli/protocol.h"
#include "core/line_ends.h"
#include "core/unicode_tables.h"
#include "core/utf8.h"
#include "command_line.h"
#include "console_output.h"
#include "main/data_dir.h"
#include "pipe_client.h"
#include "platform/console.h"

#include <variant>

namespace quorvex::console {

namespace {

using cli::protocol::Request;

// Reads standard input to its end, but never more than one byte past what a
// frame can carry: `--stdin < /dev/zero` must end, not fill the memory.
struct StdinText {
    std::string text;
    bool too_large = false;
};

// Reads in pieces until a read returns 0. Input of exactly kMaxFramePayload bytes still passes
// this check, while anything longer stops the reading with too_large set, and the caller then
// discards the text.
Result<StdinText> read_standard_input()
{
    StdinText input;
    char buffer[65536];
    for (;;) {
        const std::size_t got = QV_TRY(platform::read_standard_input(buffer));
        if (got == 0)
            return input;
        input.text.append(buffer, got);
        if (input.text.size() > cli::protocol::kMaxFramePayload) {
            input.too_large = true;
            return input;
        }
    }
}

// m_output refers to m_out and m_err, so both must be declared before it and live as long as it
// does.
class Program
{
public:
    Program()
        : m_out(standard_sink(platform::StandardStream::Output), platform::is_terminal(platform::StandardStream::Output),
                /*line_buffered=*/true),
          m_err(standard_sink(platform::StandardStream::Error), platform::is_terminal(platform::StandardStream::Error),
                /*line_buffered=*/false),
          m_output{m_out, m_err}
    {
        m_output.show_progress = m_err.is_terminal();
    }

    int run(const Cli& cli)
    {
        // JSON is also chosen without the option when output goes to a pipe or file. This must be
        // set before send, since printing happens inside it.
        m_output.json = wants_json(cli.command) || !m_out.is_terminal();
        const int status = send(cli.command);
        // Both calls drop write errors, so the status already decided stays as it is.
        m_out.finish();
        m_err.finish();
        return status;
    }

private:
    static bool wants_json(const CliCommand& command)
    {
        return std::visit(
            [](const auto& c) {
                // Tests at compile time whether the command has a json member. ExecCommand has
                // none and gives false; a new command with such a member is picked up without a
                // change here.
                if constexpr (requires { c.json; })
                    return c.json;
                else
                    return false;
            },
            command);
    }

    int refuse(std::string_view message)
    {
        print_error_line(m_err, "bad_request", message);
        return kFailureStatus;
    }

    // Gives the text to send, or nullopt once the reason has been printed. The status returned by
    // refuse is ignored here, as send turns an empty request into the same one.
    std::optional<std::string> command_text(const ExecCommand& exec)
    {
        std::string text;
        if (exec.read_stdin) {
            auto input = read_standard_input();
            if (!input) {
                refuse("无法读取标准输入：" + input.error().message);
                return std::nullopt;
            }
            if (input->too_large) {
                // Worded like a broken connection, with the connect_failed code, although no
                // connection has been opened at this point.
                print_error_line(m_err, "connect_failed", "与 Quorvex 的连接意外中断：frame too large");
                return std::nullopt;
            }
            if (!is_valid_utf8(input->text)) {
                refuse("无法读取标准输入：stream did not contain valid UTF-8");
                return std::nullopt;
            }
            text = std::move(input->text);
        } else {
            text = *exec.command; // the parser makes sure one of the two is there
        }
        // The byte-order mark has to go before the blank test, as it is not white space: a file
        // holding only the mark and a line end becomes "\n" and is refused.
        text = prepare_command_text(std::move(text));
        if (is_blank(text)) {
            refuse("命令不能为空");
            return std::nullopt;
        }
        return text;
    }

    std::optional<Request> request_for(const CliCommand& command)
    {
        if (const auto* list = std::get_if<ListCommand>(&command))
            return Request{Request::List{list->query}};
        if (const auto* exec = std::get_if<ExecCommand>(&command)) {
            auto text = command_text(*exec);
            if (!text)
                return std::nullopt;
            return Request{Request::Exec{exec->id, std::move(*text)}};
        }
        if (const auto* upload = std::get_if<UploadCommand>(&command)) {
            // A relative local path has meaning only in this process's working directory, so it is
            // made absolute before another process gets it. The remote path is passed on as typed.
            auto local = absolute_local_path(upload->local, m_err);
            if (!local)
                return std::nullopt;
            return Request{Request::Upload{upload->id, std::move(*local), upload->remote}};
        }
        const auto& download = std::get<DownloadCommand>(command);
        auto local = absolute_local_path(download.local, m_err);
        if (!local)
            return std::nullopt;
        return Request{Request::Download{download.id, download.remote, std::move(*local)}};
    }

    int send(const CliCommand& command)
    {
        // Local checks come first: their errors need no running Quorvex.
        auto request = request_for(command);
        if (!request)
            return kFailureStatus;
        // The pipe name is derived from the data directory, so both sides must arrive at the same
        // directory to meet.
        const std::string pipe = app::pipe_name(app::data_dir());
        return run_request(pipe, std::move(*request), m_output);
    }

    ConsoleStream m_out;
    ConsoleStream m_err;
    ConsoleOutput m_output;
};

void write_report(platform::StandardStream stream, const std::string& text)
{
    (void)platform::write_standard(stream, text); // nowhere to report a failing standard stream
}

} // namespace

// Turns a mark followed by "a\r\nb" into "a\nb". A second mark directly after the first stays in
// the text.
std::string prepare_command_text(std::string text)
{
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    return normalise_line_ends(body);
}

// next_code_point moves i forward, so the loop has no step of its own. It stops at the first
// character that is not white space, and empty text never enters it.
bool is_blank(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = next_code_point(text, i); // U+FFFD, no white space, where not valid
        if (!is_white_space(c))
            return false;
    }
    return true;
}

int run_cli(const std::vector<std::string>& arguments)
{
    ParseOutcome outcome = parse_command_line(arguments);
    if (const auto* report = std::get_if<ParseReport>(&outcome)) {
        write_report(report->to_stdout ? platform::StandardStream::Output : platform::StandardStream::Error,
                     report->text);
        return report->status;
    }
    // Made only for an accepted command line; a report above needs neither stream set up.
    Program program;
    return program.run(std::get<Cli>(outcome));
}

} // namespace quorvex::console
