/*
 * Flattens the host store into self-contained entries for command-line requests. For each host,
 * the parent chain of its group is walked to a path, the path is joined with slashes, and the
 * result is packed with copies of the record and its connection profile. Nothing in an entry
 * points back into the store.
 */
#include "workspace/cli_host_directory.h"

#include <algorithm>
#include <memory>

namespace quorvex::workspace {

std::vector<std::string> group_path(const host::HostStore& store, host::GroupId group)
{
    std::vector<std::string> names;
    std::optional<host::GroupId> next = group;
    while (next) {
        const auto& groups = store.groups();
        const auto found = std::find_if(groups.begin(), groups.end(),
                                        [&](const host::GroupRecord& record) { return record.id == *next; });
        if (found == groups.end())
            break;
        names.push_back(found->name);
        // Checked after the push: with two groups that are each other's parent, starting at A
        // collects A, B, A, and the third name exceeds the count of two and ends the walk.
        if (names.size() > groups.size())
            break; // a cycle of parent ids
        next = found->parent_id;
    }
    // The walk went from the inner group outwards, while callers expect the outermost name first.
    std::reverse(names.begin(), names.end());
    return names;
}

cli::CliHostEntry cli_host_entry(const host::HostRecord& record, host::ConnectionProfile profile,
                                 std::optional<std::string> group_path)
{
    cli::protocol::HostInfo info;
    info.id = record.public_id;
    info.name = record.name;
    info.host = record.address;
    info.user = record.username;
    info.port = record.port;
    info.group = std::move(group_path);
    if (record.os)
        info.os = std::string(host::os_kind_text(*record.os));
    // Shared ownership of const copies lets an entry outlive later edits to the store.
    return cli::CliHostEntry{std::move(info), std::make_shared<const host::HostRecord>(record),
                             std::make_shared<const host::ConnectionProfile>(std::move(profile))};
}

std::vector<cli::CliHostEntry> cli_host_directory(const host::HostStore& store)
{
    std::vector<cli::CliHostEntry> entries;
    entries.reserve(store.hosts().size());
    for (const host::HostRecord& record : store.hosts()) {
        std::optional<std::string> path;
        if (record.group_id) {
            const auto names = group_path(store, *record.group_id);
            // A group id the store does not know yields no names, so the host is listed without a
            // group, as at the root.
            if (!names.empty()) {
                std::string joined;
                for (const auto& name : names) {
                    // "Prod" then "EU" becomes "Prod/EU", with no leading slash.
                    if (!joined.empty())
                        joined += '/';
                    joined += name;
                }
                path = std::move(joined);
            }
        }
        entries.push_back(cli_host_entry(record, store.connection_profile(record), std::move(path)));
    }
    return entries;
}

} // namespace quorvex::workspace
