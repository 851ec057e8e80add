#pragma once

// The command line of quorvex-cli: the command tree given to CLI11 (names,
// order, value names, help texts, the relations between arguments) and the
// record an accepted command line becomes. Nothing is trimmed or checked
// here beyond what the parser checks; text arguments must be UTF-8.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::console {

inline constexpr const char* kProgramName = "quorvex-cli";

struct ListCommand {
    std::optional<std::string> query;
    bool json = false;
    bool operator==(const ListCommand&) const = default;
};

struct ExecCommand {
    std::string id;
    std::optional<std::string> command;
    bool read_stdin = false;
    bool operator==(const ExecCommand&) const = default;
};

struct UploadCommand {
    std::string id;
    std::filesystem::path local;
    std::string remote;
    bool json = false;
    bool operator==(const UploadCommand&) const = default;
};

struct DownloadCommand {
    std::string id;
    std::string remote;
    std::filesystem::path local;
    bool json = false;
    bool operator==(const DownloadCommand&) const = default;
};

using CliCommand = std::variant<ListCommand, ExecCommand, UploadCommand, DownloadCommand>;

struct Cli {
    CliCommand command;
    bool operator==(const Cli&) const = default;
};

// What the parser says instead of a Cli: a help page or the version
// (standard output, status 0) or a refused command line (standard error,
// status 2).
struct ParseReport {
    std::string text;
    bool to_stdout = false;
    int status = 2;
};

using ParseOutcome = std::variant<Cli, ParseReport>;

// `arguments` are the process's arguments after its own path, as bytes.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments);

} // namespace quorvex::console
