/*
 * Writes files by way of a temporary in the target's directory that is renamed over the target,
 * and creates directories private to their owner. One error code runs through the whole write:
 * each step sets it, and the first failure ends the call with an error naming that step. Failures
 * before the rename leave the target alone and only need the temporary cleared away.
 */
#include "core/atomic_write.h"

#include "core/random.h"
#include "core/text.h"
#include "platform/system.h"

#include <cstdio>
#include <string>

namespace quorvex {

std::string errno_text(int error_number)
{
    return std::generic_category().message(error_number);
}

namespace {

// The detail joins step and system text, so a full disk reads like "write: No space left on
// device".
Error write_error(const std::filesystem::path& target, const char* step, const std::error_code& ec)
{
    return Error{ErrorKind::Io, ModelText::tr("无法写入文件 ") + target.string(), std::string(step) + ": " + ec.message()};
}

}  // namespace

Result<void> sync_directory(const std::filesystem::path& directory)
{
    const char* step = "";
    if (std::error_code ec = platform::flush_directory(directory, step))
        return fail(write_error(directory, step, ec));
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   const AtomicWriteOptions& options)
{
    const std::filesystem::path directory = target.parent_path();
    std::filesystem::path temp;
    platform::NewFile file;
    std::error_code ec;
    if (!options.temp_name.empty()) {
        temp = directory / options.temp_name;
        // A fixed name may be left over from a crash; it is ours to replace.
        platform::remove_file_quietly(temp);
        ec = platform::NewFile::create(temp, options.mode, file);
    } else {
        // Only file_exists is worth another random name; success or a different error ends the
        // loop. After eight taken names ec still holds file_exists and is handled below.
        for (int attempt = 0; attempt < 8; ++attempt) {
            temp = directory / ("." + random_alphanumeric_id() + ".tmp");
            ec = platform::NewFile::create(temp, options.mode, file);
            if (ec != std::errc::file_exists)
                break;
        }
    }
    auto report = [&](AtomicWriteStep step, const std::error_code& error) {
        if (options.failure)
            *options.failure = AtomicWriteFailure{step, error.value()};
    };
    auto discard = [&](AtomicWriteStep step, const char* what, const std::error_code& error) -> Result<void> {
        report(step, error);
        file.close();
        platform::remove_file_quietly(temp);
        return fail(write_error(target, what, error));
    };
    if (ec) {
        // Without an open file the name may belong to someone else, as after file_exists, so
        // nothing is removed in that case.
        if (file.is_open())
            return discard(AtomicWriteStep::CreateTemporary, "create temporary", ec);
        report(AtomicWriteStep::CreateTemporary, ec);
        return fail(write_error(target, "create temporary", ec));
    }

    if ((ec = file.write_all(bytes)))
        return discard(AtomicWriteStep::Write, "write", ec);
    if (options.modified_time && (ec = file.set_modified_time(*options.modified_time)))
        return discard(AtomicWriteStep::Write, "set modified time", ec);
    if (options.flush && (ec = file.flush()))
        return discard(AtomicWriteStep::Flush, "fsync", ec);
    // Closed before the rename, so the rename's failure path can remove the temporary without
    // going through discard.
    file.close();

    if (options.rename_step) {
        // ec is clear here, as each earlier failure returned, so a result of 0 counts as success.
        if (int rename_errno = options.rename_step(temp, target); rename_errno != 0)
            ec = std::error_code(rename_errno, std::generic_category());
    } else {
        ec = platform::replace_file(temp, target, options.exchange);
    }
    if (ec) {
        report(AtomicWriteStep::Rename, ec);
        platform::remove_file_quietly(temp);
        return fail(write_error(target, "rename", ec));
    }
    if (!options.flush)
        return {};
    const char* step = "";
    if ((ec = platform::flush_directory(directory, step))) {
        report(AtomicWriteStep::FlushDirectory, ec);
        return fail(write_error(directory, step, ec));
    }
    return {};
}

std::error_code create_private_directory(const std::filesystem::path& directory)
{
    std::error_code ec;
    if (std::filesystem::is_directory(directory, ec))
        return {};
    const std::filesystem::path parent = directory.parent_path();
    // A bare name such as "data" has an empty parent, and the root is its own parent; neither
    // leaves anything to create above it.
    if (!parent.empty() && parent != directory) {
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return ec;
    }
    if (std::error_code created = platform::create_owner_only_directory(directory))
        return created;
    // Looks again at what is now at the path, so success is returned only when a directory is
    // there.
    if (!std::filesystem::is_directory(directory, ec))
        return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    return {};
}

}  // namespace quorvex
