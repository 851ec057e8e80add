#include "core/atomic_write.h"

#include "core/random.h"
#include "core/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex {

std::string errno_text(int error_number)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in the buffer.
    return std::string(strerror_r(error_number, buffer, sizeof buffer));
}

namespace {

Error write_error(const std::filesystem::path& target, const char* step, int error_number)
{
    return Error{ErrorKind::Io, "无法写入文件 " + target.string(),
                 std::string(step) + ": " + errno_text(error_number)};
}

Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& target, int& error_number)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_number = errno;
            return fail(write_error(target, "write", errno));
        }
        if (n == 0) {
            error_number = EIO; // a write that takes nothing would loop forever
            return fail(write_error(target, "write", EIO));
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

namespace {

// 0, or the errno of the failed step (named in `step`).
int flush_directory(const std::filesystem::path& directory, const char*& step)
{
    UniqueFd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        step = "open directory";
        return errno;
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        step = "fsync directory";
        return errno;
    }
    return 0;
}

// 0, or the errno of the rename.
int put_in_place(const std::filesystem::path& temp, const std::filesystem::path& target, bool exchange)
{
    if (exchange && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        // `temp` names the old file now; should it stay, the next write
        // under a fixed name replaces it, as after a crash.
        ::unlink(temp.c_str());
        return 0;
    }
    // No old file to exchange with, no exchange on this file system, or a
    // failure that the rename reports again.
    return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Result<void> sync_directory(const std::filesystem::path& directory)
{
    const char* step = "";
    if (int error_number = flush_directory(directory, step); error_number != 0)
        return fail(write_error(directory, step, error_number));
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   const AtomicWriteOptions& options)
{
    const std::filesystem::path directory = target.parent_path();
    std::filesystem::path temp;
    UniqueFd fd;
    if (!options.temp_name.empty()) {
        temp = directory / options.temp_name;
        // A fixed name may be left over from a crash; it is ours to replace.
        ::unlink(temp.c_str());
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode));
    } else {
        for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
            temp = directory / ("." + random_alphanumeric_id() + ".tmp");
            fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode));
            if (!fd && errno != EEXIST)
                break;
        }
    }
    auto report = [&](AtomicWriteStep step, int error_number) {
        if (options.failure)
            *options.failure = AtomicWriteFailure{step, error_number};
    };
    if (!fd) {
        report(AtomicWriteStep::CreateTemporary, errno);
        return fail(write_error(target, "create temporary", errno));
    }

    auto discard = [&](AtomicWriteStep step, int error_number, Error error) -> Result<void> {
        report(step, error_number);
        fd.reset();
        ::unlink(temp.c_str());
        return fail(std::move(error));
    };

    // open() applies the umask; the caller's mode is what the file must have.
    if (::fchmod(fd.get(), options.mode) != 0)
        return discard(AtomicWriteStep::CreateTemporary, errno, write_error(target, "fchmod", errno));
    int write_errno = 0;
    if (auto written = write_all(fd.get(), bytes, target, write_errno); !written)
        return discard(AtomicWriteStep::Write, write_errno, written.error());
    if (options.modified_time) {
        const timespec times[2] = {{0, UTIME_OMIT}, *options.modified_time};
        if (::futimens(fd.get(), times) != 0)
            return discard(AtomicWriteStep::Write, errno, write_error(target, "futimens", errno));
    }
    if (options.flush && ::fsync(fd.get()) != 0)
        return discard(AtomicWriteStep::Flush, errno, write_error(target, "fsync", errno));
    fd.reset();

    int rename_errno = 0;
    if (options.rename_step)
        rename_errno = options.rename_step(temp, target);
    else
        rename_errno = put_in_place(temp, target, options.exchange);
    if (rename_errno != 0) {
        report(AtomicWriteStep::Rename, rename_errno);
        ::unlink(temp.c_str());
        return fail(write_error(target, "rename", rename_errno));
    }
    if (!options.flush)
        return {};
    const char* step = "";
    if (int error_number = flush_directory(directory, step); error_number != 0) {
        report(AtomicWriteStep::FlushDirectory, error_number);
        return fail(write_error(directory, step, error_number));
    }
    return {};
}

std::error_code create_private_directory(const std::filesystem::path& directory)
{
    std::error_code ec;
    if (std::filesystem::is_directory(directory, ec))
        return {};
    const std::filesystem::path parent = directory.parent_path();
    if (!parent.empty() && parent != directory) {
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return ec;
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return std::error_code(errno, std::generic_category());
    if (!std::filesystem::is_directory(directory, ec))
        return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    return {};
}

}  // namespace quorvex
