/*
 * Turns the argument list into either a command to carry out or a report with its text, an exit
 * status and a flag that is true for output the user asked for and false for errors. The
 * constructor of CommandTree declares the CLI11 subcommands and binds their options to member
 * variables; parse() runs the parser, turns its exceptions into reports, and on success lets
 * result() build the command from those members. Help pages and error texts are put together here
 * too. A new tree is made for each call, so no value is left over from an earlier parse.
 */
#include "command_line.h"

#include "core/path_text.h"
#include "core/utf8.h"

#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

namespace quorvex::console {

namespace {

constexpr const char* kShortAbout = "Run commands and move files on the SSH hosts saved in Quorvex";
constexpr const char* kLongAbout =
    "Run commands and move files on the SSH hosts saved in Quorvex.\n\n"
    "Quorvex holds the passwords and keys and makes the connections; this command never sees them.";
constexpr const char* kFooter =
    "Hosts are named by the 16-character ID that `quorvex-cli list` prints (the one Quorvex copies with 复制 ID).\n"
    "Quorvex must be running, with 设置 → 外部 CLI → 启用外部 CLI turned on.\n"
    "\n"
    "Exit codes: exec exits with the remote command's code; 1 means a transfer finished with failures;\n"
    "255 means quorvex-cli could not do what was asked (the reason is printed as `quorvex: [code] message`).";

constexpr const char* kIdHelp = "Host ID, from `quorvex-cli list`";
constexpr const char* kTransferJsonHelp = "Print the summary as JSON. Implied when stdout is not a terminal";

struct Descriptions {
    const char* name;
    const char* short_text;
    const char* long_text; // null: the short one
};

// The constructor takes rows by position, 0 to 3, while descriptions_of() looks them up by name. A
// reordered or inserted row therefore has to be matched by the indexes there, or a subcommand
// shows another one's summary.
constexpr Descriptions kSubcommands[] = {
    {"list", "List the saved hosts", nullptr},
    {"exec", "Run one command on a saved host and print its output",
     "Run one command on a saved host and print its output.\n\n"
     "Opens a temporary connection, runs the command in the login shell, and closes it. The command gets no "
     "stdin. The exit code is the remote command's."},
    {"upload", "Copy a local file or folder to a saved host",
     "Copy a local file or folder to a saved host.\n\n"
     "Like scp: when the destination is an existing directory the source goes inside it under its own name; "
     "otherwise the destination is the copy's path. Folders are copied recursively; existing files are "
     "overwritten."},
    {"download", "Copy a file or folder from a saved host to this machine",
     "Copy a file or folder from a saved host to this machine.\n\n"
     "Destination rules are scp's, as for `upload`."},
};

// Text arguments become Unicode text; bytes that are not UTF-8 are refused
// like any other malformed argument rather than sent mangled.
const CLI::Validator kUtf8Text(
    [](std::string& value) { return is_valid_utf8(value) ? std::string() : std::string("invalid UTF-8"); }, "");

// The parser's tree with the values it fills.
class CommandTree
{
public:
    // The options keep references to the members and the lambdas capture `this`, so the tree has
    // to stay where it was built while it is in use.
    CommandTree()
    {
        m_app.description(kShortAbout);
        // Two separate flags, because CLI11 throws a different exception for each; parse() answers
        // -h with the short page and --help with the long one. Subcommands inherit both when they
        // are added, so these calls come first.
        m_app.set_help_flag("-h", "Print help (see more with '--help')");
        m_app.set_help_all_flag("--help", "Print help (see a summary with '-h')");
        m_app.set_version_flag("-V,--version", std::string(kProgramName) + " " + QUORVEX_PACKAGE_VERSION,
                               "Print version");
        // Not the Windows-style "/option" form, which CLI11 turns on when
        // built for Windows: remote paths start with "/". Set before the
        // subcommands, which take it over when they are added.
        m_app.allow_windows_style_options(false);
        // Exactly one subcommand per call. This is what lets several of them share the same value
        // members and lets result() fall through to `help`.
        m_app.require_subcommand(1);
        m_app.failure_message([this](const CLI::App*, const CLI::Error& e) { return failure_text(e); });

        m_list = m_app.add_subcommand("list", kSubcommands[0].short_text);
        m_query_option = m_list->add_option("-q,--query", m_query, "Only hosts whose name, host, user, group or ID matches")
            ->type_name("QUERY")
            ->check(kUtf8Text);
        m_list->add_flag("--json", m_json, "Print JSON. Implied when stdout is not a terminal");

        m_exec = m_app.add_subcommand("exec", kSubcommands[1].short_text);
        // The empty type name keeps CLI11 from printing a type such as TEXT beside the argument on
        // the help page.
        m_exec->add_option("ID", m_id, kIdHelp)->required()->type_name("")->check(kUtf8Text);
        // Not marked as required, since --stdin can take its place; the callback below checks that
        // one of the two is there.
        m_command_option = m_exec->add_option("COMMAND", m_command,
                                           "One complete remote shell command, quoted as one argument")
                            ->type_name("")
                            ->check(kUtf8Text);
        auto* read_stdin = m_exec->add_flag(
            "--stdin", m_read_stdin,
            "Read the command from stdin instead, for commands with quotes, pipes, `$` or several lines");
        // Giving both is a parse error, so there is no question of which command wins.
        read_stdin->excludes(m_command_option);
        // Runs during parsing, so the throw ends up in parse() like any other usage error. It
        // tests the count and not the text: an empty COMMAND argument counts as given.
        m_exec->callback([this] {
            if (!m_read_stdin && m_command_option->count() == 0)
                throw CLI::RequiredError("COMMAND");
        });

        m_upload = m_app.add_subcommand("upload", kSubcommands[2].short_text);
        m_upload->add_option("ID", m_id, kIdHelp)->required()->type_name("")->check(kUtf8Text);
        // Has no UTF-8 check, unlike the other text arguments, because local_path() accepts other
        // bytes as a file name.
        m_upload->add_option("LOCAL", m_local, "Local file or folder")->required()->type_name("");
        m_upload->add_option("REMOTE", m_remote, "Remote destination. `~` is the login directory")
            ->required()
            ->type_name("")
            ->check(kUtf8Text);
        m_upload->add_flag("--json", m_json, kTransferJsonHelp);

        m_download = m_app.add_subcommand("download", kSubcommands[3].short_text);
        m_download->add_option("ID", m_id, kIdHelp)->required()->type_name("")->check(kUtf8Text);
        // Positional arguments are filled in the order they are added, so here the remote path
        // comes before the local one, the reverse of `upload`.
        m_download->add_option("REMOTE", m_remote, "Remote file or folder. `~` is the login directory")
            ->required()
            ->type_name("")
            ->check(kUtf8Text);
        m_download->add_option("LOCAL", m_local, "Local destination")->required()->type_name("");
        m_download->add_flag("--json", m_json, kTransferJsonHelp);

        m_help = m_app.add_subcommand("help", "Print this message or the help of the given subcommand");
        // Optional and unchecked at this point; help_topic() handles both a missing and an unknown
        // name.
        m_help_option = m_help->add_option("COMMAND", m_help_topic, "The subcommand whose help to print")->type_name("");

        // Subcommands copy the parent's footer when they are made, so it is
        // set last: only the top-level help carries it.
        m_app.footer(kFooter);
    }

    ParseOutcome parse(const std::vector<std::string>& arguments)
    {
        // A bare call gets the short help, but reported as a usage error with status 2.
        if (arguments.empty())
            return ParseReport{help_text(nullptr, false), false, 2};
        std::vector<std::string> words;
        words.reserve(arguments.size() + 1);
        // CLI11 skips the first entry as the program's name, so one has to be put in front of the
        // real arguments.
        words.emplace_back(kProgramName);
        words.insert(words.end(), arguments.begin(), arguments.end());
        // The pointers refer into `words`, so they are collected only once it is complete; adding
        // a word later could move the strings and leave them dangling.
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        try {
            // The help and version exceptions derive from CLI::ParseError, so their handlers must
            // stay ahead of the general one or a request for help would be reported as a failure.
            m_app.parse(static_cast<int>(argv.size()), argv.data());
        } catch (const CLI::CallForHelp&) {
            return ParseReport{help_text(selected(), false), true, 0};
        } catch (const CLI::CallForAllHelp&) {
            return ParseReport{help_text(selected(), true), true, 0};
        } catch (const CLI::CallForVersion& e) {
            return ParseReport{std::string(e.what()) + "\n", true, 0};
        } catch (const CLI::ParseError& e) {
            // An unknown first word reads better as itself than as "a
            // subcommand is required".
            if (!selected() && !arguments.front().starts_with('-'))
                return ParseReport{failure_text(CLI::ExtrasError({arguments.front()})), false, 2};
            // Reached when a subcommand was already chosen or the first argument starts with a
            // dash. Usage errors share status 2.
            return ParseReport{failure_text(e), false, 2};
        }
        return result();
    }

private:
    // The subcommand met during the parse, or null when there was none. It also works after a
    // parse that threw, which is how help and error texts find the command they belong to.
    CLI::App* selected() const
    {
        auto chosen = m_app.get_subcommands();
        return chosen.empty() ? nullptr : chosen.front();
    }

    // Null for the top level and for `help`, which has no row in the table; the caller then leaves
    // the description as it is.
    static const Descriptions* descriptions_of(const CLI::App* command)
    {
        for (const Descriptions& d : kSubcommands) {
            if (command && command->get_name() == d.name)
                return &d;
        }
        return nullptr;
    }

    // Turns "About\nUsage: x" into "About\n\nUsage: x". A page that already has the blank line, or
    // has no usage line after a line break, comes back unchanged.
    static std::string spaced(std::string page)
    {
        // A blank line between the description and the usage line.
        if (const auto at = page.find("\nUsage:"); at != std::string::npos && at > 0 && page[at - 1] != '\n')
            page.insert(at, "\n");
        return page;
    }

    // The help page of `command` (null: the top level), short or long.
    std::string help_text(CLI::App* command, bool long_form)
    {
        if (!command) {
            // The formatter reads the description from the app itself, so the wanted text is
            // swapped in for this one page and the short one put back afterwards.
            m_app.description(long_form ? kLongAbout : kShortAbout);
            std::string text = m_app.get_formatter()->make_help(&m_app, kProgramName, CLI::AppFormatMode::Normal);
            m_app.description(kShortAbout);
            return spaced(std::move(text));
        }
        const Descriptions* d = descriptions_of(command);
        if (d && long_form && d->long_text)
            command->description(d->long_text);
        // The usage line shows the name passed here, so the program's name is put before the
        // subcommand's.
        std::string text = command->get_formatter()->make_help(
            command, std::string(kProgramName) + " " + command->get_name(), CLI::AppFormatMode::Normal);
        // Puts the short text back, which the top-level page also prints in its list of
        // subcommands.
        if (d)
            command->description(d->short_text);
        return spaced(std::move(text));
    }

    // Gives the message, the usage line of the chosen subcommand or else of the top level, and a
    // pointer to the help.
    std::string failure_text(const CLI::Error& e) const
    {
        const CLI::App* command = selected();
        std::string name = kProgramName;
        if (command)
            name += " " + command->get_name();
        const CLI::App* shown = command ? command : &m_app;
        std::string text = "error: " + std::string(e.what()) + "\n\n";
        // make_usage belongs to CLI::Formatter and not to the base class that get_formatter()
        // returns, so a default formatter is made here.
        text += CLI::Formatter().make_usage(shown, name);
        text += "\nFor more information, try '--help'.\n";
        return text;
    }

    ParseOutcome result()
    {
        if (m_list->parsed())
            return Cli{ListCommand{given(m_query_option, m_query), m_json}};
        // The command is empty exactly when --stdin was given: the exclusion and the callback in
        // the constructor rule out both and neither.
        if (m_exec->parsed())
            return Cli{ExecCommand{m_id, given(m_command_option, m_command), m_read_stdin}};
        if (m_upload->parsed())
            return Cli{UploadCommand{m_id, local_path(), m_remote, m_json}};
        if (m_download->parsed())
            return Cli{DownloadCommand{m_id, m_remote, local_path(), m_json}};
        // One subcommand must have been parsed, and the other four are ruled out by now, so this
        // is `help`.
        return help_topic();
    }

    // `help [COMMAND]`: the long help of the subcommand, or of the top level.
    ParseOutcome help_topic()
    {
        if (m_help_option->count() == 0)
            return ParseReport{help_text(nullptr, true), true, 0};
        // `help` itself is not in this list, so `help help` ends in the error below.
        for (CLI::App* command : {m_list, m_exec, m_upload, m_download}) {
            if (command->get_name() == m_help_topic)
                return ParseReport{help_text(command, true), true, 0};
        }
        // CLI11 joins the two parts, so the user reads "COMMAND: unrecognized subcommand 'foo'".
        // The usage line that follows is that of `help`, the subcommand chosen.
        CLI::ValidationError error("COMMAND", "unrecognized subcommand '" + m_help_topic + "'");
        return ParseReport{failure_text(error), false, 2};
    }

    CLI::App m_app{kShortAbout, kProgramName};
    // Owned by m_app, as are the options further down; these pointers stay valid as long as the
    // tree does and are not to be deleted.
    CLI::App* m_list = nullptr;
    CLI::App* m_exec = nullptr;
    CLI::App* m_upload = nullptr;
    CLI::App* m_download = nullptr;
    CLI::App* m_help = nullptr;

    // Arguments are UTF-8 on every system (platform::utf8_arguments); on
    // Linux bytes that are not pass through as the file's name.
    std::filesystem::path local_path() const
    {
        return path_from_utf8(m_local).value_or(std::filesystem::path(m_local));
    }

    // Keeps an option that was left out apart from one given as empty: no --query gives nullopt,
    // while --query "" gives an empty string.
    static std::optional<std::string> given(const CLI::Option* option, const std::string& value)
    {
        if (option->count() == 0)
            return std::nullopt;
        return value;
    }

    CLI::Option* m_query_option = nullptr;
    CLI::Option* m_command_option = nullptr;
    CLI::Option* m_help_option = nullptr;
    std::string m_query;
    // Shared by `list`, `upload` and `download`, just as m_id is shared by the three subcommands
    // that take a host; only one of them can be chosen in a parse.
    bool m_json = false;
    std::string m_id;
    std::string m_command;
    bool m_read_stdin = false;
    std::string m_local;
    std::string m_remote;
    std::string m_help_topic;
};

} // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& arguments)
{
    CommandTree tree;
    return tree.parse(arguments);
}

} // namespace quorvex::console
