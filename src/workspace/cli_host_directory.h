#pragma once

// The CLI host directory: a ready-made copy of every saved host in the form
// the CLI requests need (what "list" shows, and the resolved connection
// settings that exec, upload and download connect with). The main thread
// builds it from the host store after every change and swaps it into the
// pipe server's shared state; request threads only read it. Building is
// main-thread work (it reads the store); the entries are immutable.

#include "cli/backend.h"
#include "host/store.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvex::workspace {

// Group names from the outermost group down to `group`; a broken chain ends
// at the break and a cycle of parents ends after one name more than there
// are groups.
std::vector<std::string> group_path(const host::HostStore& store, host::GroupId group);

// One entry: the record, its profile, and the HostInfo ("os" is the kind's
// key text, absent without a kind; "group" joined with "/", absent at the root).
cli::CliHostEntry cli_host_entry(const host::HostRecord& record, host::ConnectionProfile profile,
                                 std::optional<std::string> group_path);

// Every host of the store, in store order.
std::vector<cli::CliHostEntry> cli_host_directory(const host::HostStore& store);

} // namespace quorvex::workspace
