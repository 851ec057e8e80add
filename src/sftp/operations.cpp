/*
 * Carries out one remote operation by turning it into a series of single SFTP requests, each
 * awaited before the next. perform picks the routine by the variant's alternative; deletion and
 * permission changes walk trees with a stack of their own instead of recursion, so depth costs no
 * nested coroutines. The first failed request ends the routine and its error becomes the result.
 * The client is held by reference and must outlive the awaited operation, while paths and requests
 * are taken by value and live in the coroutine.
 */
#include "sftp/operations.h"

#include "core/text.h"
#include "sftp/client.h"
#include "sftp/paths.h"

#include <algorithm>
#include <variant>
#include <vector>

namespace quorvex::sftp::operations {

namespace {

// lstat answers in two layers: the outer one fails when the question could not be answered, the
// inner one is empty when the name is free. Only a free name lets the rename go ahead, and since
// links are not followed, a dangling link at `to` counts as taken.
asio::awaitable<SftpResult<void>> rename_entry(SftpClient& client, operation::Rename rename)
{
    auto existing = co_await client.lstat(rename.to);
    if (!existing)
        co_return std::unexpected(std::move(existing).error());
    if (*existing)
        co_return fail_connect(message_error(exists_message(rename.to)));
    co_return co_await client.rename(std::move(rename.from), std::move(rename.to), false);
}

asio::awaitable<SftpResult<void>> create_directory(SftpClient& client, operation::CreateDirectory create)
{
    auto existing = co_await client.lstat(create.path);
    if (!existing)
        co_return std::unexpected(std::move(existing).error());
    if (*existing)
        co_return fail_connect(message_error(exists_message(create.path)));
    co_return co_await client.mkdir(std::move(create.path));
}

asio::awaitable<SftpResult<void>> create_file(SftpClient& client, operation::CreateFile create)
{
    // No lstat first: the exclusive open refuses an existing name itself.
    auto handle = co_await client.open_write(std::move(create.path), true);
    if (!handle)
        co_return std::unexpected(std::move(handle).error());
    // The close is awaited too, so an error the server reports only then still fails the
    // operation.
    co_return co_await client.close(std::move(*handle));
}

// Visits parents before their children: each object's mode is read, changed if need be, and only
// then are a directory's entries listed, so a newly granted read right is in place by that time.
asio::awaitable<SftpResult<void>> change_permissions(SftpClient& client, operation::ChangePermissions change)
{
    // Filled in reverse, so that the path named first is on top and handled first.
    std::vector<std::string> stack(change.paths.rbegin(), change.paths.rend());
    while (!stack.empty()) {
        std::string path = std::move(stack.back());
        stack.pop_back();
        auto metadata = co_await client.lstat(path);
        if (!metadata)
            co_return std::unexpected(std::move(metadata).error());
        if (!*metadata || (*metadata)->kind == FileKind::Symlink)
            continue; // gone meanwhile; links have no permissions of their own
        const bool is_directory = (*metadata)->kind == FileKind::Directory;
        if (const auto old_mode = (*metadata)->permissions) {
            // Type bits outside the mask and `bits` pass through unchanged, so comparing with the
            // old mode shows whether a request is needed at all.
            const std::uint32_t mode =
                changed_mode(*old_mode, change.bits, change.mask, is_directory, change.directory_execute);
            if (mode != *old_mode) {
                // Only the permission, set-id and sticky bits are sent: 040755 goes out as 0755.
                auto set = co_await client.setstat(path, mode & 07777u);
                if (!set)
                    co_return set;
            }
        }
        if (!change.recursive || !is_directory)
            continue;
        auto entries = co_await client.read_dir(path);
        if (!entries)
            co_return std::unexpected(std::move(entries).error());
        // Pushed in descending byte order, so the stack yields ascending.
        std::sort(entries->begin(), entries->end(),
                  [](const ListingEntry& a, const ListingEntry& b) { return a.name > b.name; });
        for (const auto& entry : *entries) {
            auto child = join_remote_path(path, entry.name);
            if (!child)
                co_return fail_connect(message_error(child.error().message));
            stack.push_back(std::move(*child));
        }
    }
    co_return SftpResult<void>{};
}

} // namespace

std::uint32_t changed_mode(std::uint32_t old_mode, std::uint32_t bits, std::uint32_t mask, bool is_directory,
                           bool directory_execute)
{
    std::uint32_t mode = (old_mode & ~mask) | bits;
    // Shifting by 2 puts each r bit on the x bit of the same class. Old mode 0600 with bits 0040
    // and mask 0070 gives 0640, and a directory then becomes 0750.
    if (is_directory && directory_execute)
        mode |= (mode >> 2) & 0111u;
    return mode;
}

std::string exists_message(const std::string& path)
{
    return ModelText::tr("已有名为「%1」的项目", {std::string(remote_file_name(path))});
}

// Each directory passes through the stack twice: first to be listed, then, marked visited, to be
// removed once it is empty. A path that does not exist counts as deleted, the starting one
// included.
asio::awaitable<SftpResult<void>> remove_recursive(SftpClient& client, std::string path)
{
    struct Item {
        std::string path;
        bool visited = false;
    };
    std::vector<Item> stack;
    stack.push_back({std::move(path), false});
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        if (item.visited) {
            auto removed = co_await client.rmdir(std::move(item.path));
            if (!removed)
                co_return removed;
            continue;
        }
        auto metadata = co_await client.lstat(item.path);
        if (!metadata)
            co_return std::unexpected(std::move(metadata).error());
        if (!*metadata)
            continue; // already gone
        if ((*metadata)->kind != FileKind::Directory) {
            // A link is removed itself; its target is never touched.
            auto removed = co_await client.remove(std::move(item.path));
            if (!removed)
                co_return removed;
            continue;
        }
        auto entries = co_await client.read_dir(item.path);
        if (!entries)
            co_return std::unexpected(std::move(entries).error());
        // Pushed beneath its children, so it comes up after them. For d holding a and b, the order
        // is d/b, d/a, then rmdir of d. The path is copied because the loop below still joins
        // names to it.
        stack.push_back({item.path, true});
        for (const auto& entry : *entries) {
            auto child = join_remote_path(item.path, entry.name);
            if (!child)
                co_return fail_connect(message_error(child.error().message));
            stack.push_back({std::move(*child), false});
        }
    }
    co_return SftpResult<void>{};
}

asio::awaitable<SftpResult<void>> perform(SftpClient& client, RemoteOperation operation)
{
    if (auto* remove = std::get_if<operation::Delete>(&operation)) {
        for (auto& path : remove->paths) {
            auto removed = co_await remove_recursive(client, std::move(path));
            if (!removed)
                co_return removed;
        }
        co_return SftpResult<void>{};
    }
    if (auto* rename = std::get_if<operation::Rename>(&operation))
        co_return co_await rename_entry(client, std::move(*rename));
    if (auto* directory = std::get_if<operation::CreateDirectory>(&operation))
        co_return co_await create_directory(client, std::move(*directory));
    if (auto* file = std::get_if<operation::CreateFile>(&operation))
        co_return co_await create_file(client, std::move(*file));
    // The four other alternatives are handled above, so std::get cannot throw here. A new
    // operation needs its own branch before this line, or it would end in std::bad_variant_access.
    co_return co_await change_permissions(client, std::get<operation::ChangePermissions>(std::move(operation)));
}

} // namespace quorvex::sftp::operations
