// The command line as the parser takes it: accepted lines and the record
// they become, refused lines and where their report goes.

#include "command_line.h"

#include "core/path_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::console {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// One row of the accepted table. The name becomes part of the test's name, so it must be unique
// and made of letters, digits and underscores; args start at the subcommand, without the program's
// name.
struct AcceptedCase {
    const char* name;
    std::vector<std::string> args;
    Cli want;
};

// The rows hold the same option before and after the positional arguments to show that order does
// not matter, and keep values as typed, blanks included. A local path may be bytes that are not
// UTF-8, while the refused table shows that a command or query may not.
const AcceptedCase kAccepted[] = {
    {"list_alone", {"list"}, {ListCommand{std::nullopt, false}}},
    {"query_short", {"list", "-q", "web"}, {ListCommand{"web", false}}},
    {"query_long", {"list", "--query", "web"}, {ListCommand{"web", false}}},
    {"query_joined", {"list", "--query=web"}, {ListCommand{"web", false}}},
    {"json_before_query", {"list", "--json", "-q", "web"}, {ListCommand{"web", true}}},
    {"json_after_query", {"list", "-q", "web", "--json"}, {ListCommand{"web", true}}},
    {"query_kept_as_typed", {"list", "-q", "  Prod "}, {ListCommand{"  Prod ", false}}},
    {"exec_command", {"exec", "Xq7Lm2Pw9Rt4Vb8N", "df -h"}, {ExecCommand{"Xq7Lm2Pw9Rt4Vb8N", "df -h", false}}},
    {"exec_stdin", {"exec", "Xq7Lm2Pw9Rt4Vb8N", "--stdin"}, {ExecCommand{"Xq7Lm2Pw9Rt4Vb8N", std::nullopt, true}}},
    {"exec_stdin_first", {"exec", "--stdin", "Xq7Lm2Pw9Rt4Vb8N"}, {ExecCommand{"Xq7Lm2Pw9Rt4Vb8N", std::nullopt, true}}},
    {"upload_json_first",
     {"upload", "--json", "H", "./dist", "/tmp/dist"},
     {UploadCommand{"H", "./dist", "/tmp/dist", true}}},
    {"upload_json_last",
     {"upload", "H", "./dist", "/tmp/dist", "--json"},
     {UploadCommand{"H", "./dist", "/tmp/dist", true}}},
    {"download_remote_then_local",
     {"download", "H", "/var/log/nginx", "./logs"},
     {DownloadCommand{"H", "/var/log/nginx", "./logs", false}}},
    // Arguments that start with "/" are remote paths or commands, never
    // Windows-style options (which CLI11 would read them as on Windows).
    {"exec_absolute_command", {"exec", "H", "/usr/bin/uptime"}, {ExecCommand{"H", "/usr/bin/uptime", false}}},
    {"exec_slash_h_is_a_command", {"exec", "H", "/h"}, {ExecCommand{"H", "/h", false}}},
    {"upload_to_absolute_remote", {"upload", "H", "./dist", "/json"}, {UploadCommand{"H", "./dist", "/json", false}}},
    {"non_ascii_local_path",
     {"upload", "H", "./\xE7\x94\x9F\xE4\xBA\xA7.txt", "/srv/\xE6\x95\xB0\xE6\x8D\xAE"},
     {UploadCommand{"H", *quorvex::path_from_utf8("./\xE7\x94\x9F\xE4\xBA\xA7.txt"), "/srv/\xE6\x95\xB0\xE6\x8D\xAE", false}}},
    {"local_path_may_be_any_bytes",
     {"upload", "H", "caf\xe9.txt", "/tmp"},
     {UploadCommand{"H", "caf\xe9.txt", "/tmp", false}}},
};

// Empty because the parser needs no setup; it exists to carry the row type and to give the suite
// its name.
class AcceptedCommandLine : public testing::TestWithParam<AcceptedCase>
{
};

TEST_P(AcceptedCommandLine, BecomesTheRecord)
{
    ParseOutcome outcome = parse_command_line(GetParam().args);
    // The text after << is evaluated only when the check fails. The outcome then holds a report,
    // so reading it there gives the parser's own reason and does not throw on success.
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<ParseReport>(outcome).text;
    // Compares the whole record, so a flag set by mistake or a wrong subcommand fails as surely as
    // a wrong value.
    EXPECT_EQ(std::get<Cli>(outcome), GetParam().want);
}

// Uses the row's name in place of a number, so a failing line can be picked out and run alone.
INSTANTIATE_TEST_SUITE_P(All, AcceptedCommandLine, testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds fragments of the report, not its full text, so the wording around them may change without
// touching the table.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;
    const char* usage; // the usage line names the command concerned
};

// Several rows check that an option belongs to one place: --json is not known to exec, and -V is
// refused after a subcommand. Exec needs exactly one source for its command, so both none and two
// are refused, each with its own wording.
const RefusedCase kRefused[] = {
    {"query_is_not_positional", {"list", "web"}, "web", "Usage: quorvex-cli list"},
    {"query_needs_a_value", {"list", "-q"}, "-q", "Usage: quorvex-cli list"},
    {"exec_without_command", {"exec", "H"}, "COMMAND is required", "Usage: quorvex-cli exec"},
    {"exec_alone", {"exec"}, "ID", "Usage: quorvex-cli exec"},
    {"exec_command_and_stdin", {"exec", "H", "ls", "--stdin"}, "excludes", "Usage: quorvex-cli exec"},
    {"exec_has_no_json", {"exec", "H", "ls", "--json"}, "--json", "Usage: quorvex-cli exec"},
    {"version_only_on_top", {"list", "-V"}, "-V", "Usage: quorvex-cli list"},
    {"unknown_subcommand", {"shell"}, "shell", "Usage: quorvex-cli"},
    {"upload_missing_remote", {"upload", "H", "./dist"}, "REMOTE", "Usage: quorvex-cli upload"},
    {"text_argument_not_utf8", {"exec", "H", "echo \xff"}, "invalid UTF-8", "Usage: quorvex-cli exec"},
    {"query_not_utf8", {"list", "-q", "\xc3"}, "invalid UTF-8", "Usage: quorvex-cli list"},
    {"help_of_unknown_subcommand", {"help", "shell"}, "shell", "Usage: quorvex-cli help"},
};

class RefusedCommandLine : public testing::TestWithParam<RefusedCase>
{
};

// What all refusals share: status 2, output on standard error, a line that starts with "error: "
// and a pointer to --help. The row adds what was wrong and whose usage line is shown.
TEST_P(RefusedCommandLine, ReportsOnStandardErrorWithStatusTwo)
{
    ParseOutcome outcome = parse_command_line(GetParam().args);
    ASSERT_TRUE(std::holds_alternative<ParseReport>(outcome));
    const auto& report = std::get<ParseReport>(outcome);
    EXPECT_EQ(report.status, 2);
    EXPECT_FALSE(report.to_stdout);
    EXPECT_THAT(report.text, StartsWith("error: "));
    EXPECT_THAT(report.text, HasSubstr(GetParam().says));
    EXPECT_THAT(report.text, HasSubstr(GetParam().usage));
    EXPECT_THAT(report.text, HasSubstr("--help"));
}

INSTANTIATE_TEST_SUITE_P(All, RefusedCommandLine, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives the help and version tests their report. ASSERT macros cannot be used in a function that
// returns a value, so a line that parsed as a command is recorded as a failure and an empty report
// is returned, which lets the caller go on without std::get throwing.
ParseReport report_of(std::vector<std::string> args)
{
    ParseOutcome outcome = parse_command_line(args);
    EXPECT_TRUE(std::holds_alternative<ParseReport>(outcome));
    if (!std::holds_alternative<ParseReport>(outcome))
        return {};
    return std::get<ParseReport>(outcome);
}

// The opening of the top-level footer, matched word for word as a substring, so more text may
// follow it. The tests below also use it, through "Exit codes:", to tell top-level help from
// subcommand help.
constexpr const char* kFooterStart =
    "Hosts are named by the 16-character ID that `quorvex-cli list` prints (the one Quorvex copies with 复制 ID).\n"
    "Quorvex must be running, with 设置 → 外部 CLI → 启用外部 CLI turned on.\n\n"
    "Exit codes: exec exits with the remote command's code; 1 means a transfer finished with failures;\n"
    "255 means quorvex-cli could not do what was asked (the reason is printed as `quorvex: [code] message`).";

TEST(HelpAndVersion, NoArgumentsShowTheShortHelpOnStandardError)
{
    ParseReport report = report_of({});
    // The text is the one -h gives, but being called with nothing is a usage error: status 2 and
    // standard error, where -h has status 0 and standard output.
    EXPECT_EQ(report.status, 2);
    EXPECT_FALSE(report.to_stdout);
    // The short form ends its summary line without a full stop. The long form has one, followed by
    // a blank line and more text, so the newline here tells the two apart.
    EXPECT_THAT(report.text, HasSubstr("Run commands and move files on the SSH hosts saved in Quorvex\n"));
    EXPECT_THAT(report.text, Not(HasSubstr("this command never sees them")));
    EXPECT_THAT(report.text, HasSubstr(kFooterStart));
}

TEST(HelpAndVersion, TopLevelShortAndLongHelpBothCarryTheFooterAndListTheSubcommandsInOrder)
{
    ParseReport brief = report_of({"-h"});
    EXPECT_EQ(brief.status, 0);
    EXPECT_TRUE(brief.to_stdout);
    EXPECT_THAT(brief.text, Not(HasSubstr("never sees them")));
    EXPECT_THAT(brief.text, HasSubstr(kFooterStart));

    ParseReport full = report_of({"--help"});
    EXPECT_EQ(full.status, 0);
    // The literals join into one string, so this also fixes the blank line between the summary and
    // the explanation.
    EXPECT_THAT(full.text, HasSubstr("Run commands and move files on the SSH hosts saved in Quorvex.\n\n"
                                     "Quorvex holds the passwords and keys and makes the connections; this command "
                                     "never sees them."));
    EXPECT_THAT(full.text, HasSubstr(kFooterStart));
    const auto list = full.text.find("List the saved hosts");
    const auto exec = full.text.find("Run one command on a saved host and print its output");
    const auto upload = full.text.find("Copy a local file or folder to a saved host");
    const auto download = full.text.find("Copy a file or folder from a saved host to this machine");
    // Checking the last position is enough. npos is the largest value of its type, so if an
    // earlier text were missing, its position could not be less than the one after it and a
    // comparison below would fail.
    ASSERT_NE(download, std::string::npos);
    EXPECT_LT(list, exec);
    EXPECT_LT(exec, upload);
    EXPECT_LT(upload, download);
}

TEST(HelpAndVersion, SubcommandHelpIsShortWithDashHLongWithHelpAndWithoutTheFooter)
{
    ParseReport brief = report_of({"exec", "-h"});
    EXPECT_EQ(brief.status, 0);
    EXPECT_TRUE(brief.to_stdout);
    EXPECT_THAT(brief.text, HasSubstr("Run one command on a saved host and print its output"));
    // A phrase from the long description, so its absence shows that -h stopped at the summary.
    EXPECT_THAT(brief.text, Not(HasSubstr("Opens a temporary connection")));
    EXPECT_THAT(brief.text, Not(HasSubstr("Exit codes:")));

    const std::string long_text = "Run one command on a saved host and print its output.\n\n"
                                  "Opens a temporary connection, runs the command in the login shell, and closes it. "
                                  "The command gets no stdin. The exit code is the remote command's.";
    // Both spellings must lead to the same long help. args[0] is added to the messages because it
    // tells them apart: "exec" for the option and "help" for the subcommand.
    for (auto args : {std::vector<std::string>{"exec", "--help"}, std::vector<std::string>{"help", "exec"}}) {
        ParseReport full = report_of(args);
        EXPECT_EQ(full.status, 0) << args[0];
        EXPECT_TRUE(full.to_stdout) << args[0];
        EXPECT_THAT(full.text, HasSubstr(long_text)) << args[0];
        EXPECT_THAT(full.text, HasSubstr("ID")) << args[0];
        EXPECT_THAT(full.text, HasSubstr("Host ID, from `quorvex-cli list`")) << args[0];
        EXPECT_THAT(full.text, HasSubstr("--stdin")) << args[0];
        EXPECT_THAT(full.text, Not(HasSubstr("Exit codes:"))) << args[0];
    }
    EXPECT_THAT(report_of({"list", "--help"}).text, HasSubstr("List the saved hosts"));
    EXPECT_THAT(report_of({"list", "--help"}).text, HasSubstr("QUERY"));
}

TEST(HelpAndVersion, VersionNamesTheProgram)
{
    // Both flags are given alone, since they belong to the top level; after a subcommand -V is
    // refused, as the table above shows.
    for (const char* flag : {"-V", "--version"}) {
        ParseReport version = report_of({flag});
        EXPECT_EQ(version.status, 0);
        EXPECT_TRUE(version.to_stdout);
        // The macro must be a string literal, as it is joined to its neighbours at compile time.
        // The comparison is exact, so nothing may be printed besides the one line.
        EXPECT_EQ(version.text, "quorvex-cli " QUORVEX_PACKAGE_VERSION "\n");
    }
}

} // namespace
} // namespace quorvex::console
