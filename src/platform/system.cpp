#include "platform/system.h"

#include <cerrno>
#include <cstdint>
#include <string.h> // explicit_bzero
#include <utility>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::platform {

namespace {

std::error_code last_error()
{
    return {errno, std::generic_category()};
}

} // namespace

bool system_random_bytes(void* data, std::size_t size) noexcept
{
    // The kernel's source directly: a read of up to 256 bytes is never
    // cut short once the pool is ready, a longer one may be.
    auto* out = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void secure_wipe(void* data, std::size_t size) noexcept
{
    ::explicit_bzero(data, size);
}

void populate_for_writing(void* data, std::size_t size) noexcept
{
    if (size == 0)
        return;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
#ifdef MADV_POPULATE_WRITE
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)end;
#endif
}

NewFile::NewFile(NewFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

NewFile::~NewFile()
{
    close();
}

std::error_code NewFile::create(const std::filesystem::path& path, unsigned mode, NewFile& file)
{
    file.close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return last_error();
    file.m_fd = fd;
    // open() applies the umask; the caller's mode is what the file must have.
    if (::fchmod(fd, mode) != 0)
        return last_error();
    return {};
}

std::error_code NewFile::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (n == 0) // a write that takes nothing would loop forever
            return {EIO, std::generic_category()};
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code NewFile::set_modified_time(const timespec& time)
{
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    return ::futimens(m_fd, times) == 0 ? std::error_code() : last_error();
}

std::error_code NewFile::flush()
{
    return ::fsync(m_fd) == 0 ? std::error_code() : last_error();
}

void NewFile::close() noexcept
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

bool NewFile::is_open() const noexcept
{
    return m_fd >= 0;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to, bool exchange)
{
    if (exchange && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        // `from` names the old file now; should it stay, the next write
        // under a fixed name replaces it, as after a crash.
        ::unlink(from.c_str());
        return {};
    }
    // No old file to exchange with, no exchange on this file system, or a
    // failure that the rename reports again.
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code flush_directory(const std::filesystem::path& directory, const char*& step)
{
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        step = "open directory";
        return last_error();
    }
    std::error_code ec;
    if (::fsync(fd) != 0 && errno != EINVAL) {
        step = "fsync directory";
        ec = last_error();
    }
    ::close(fd);
    return ec;
}

std::error_code create_owner_only_directory(const std::filesystem::path& directory)
{
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return last_error();
    return {};
}

void remove_file_quietly(const std::filesystem::path& path) noexcept
{
    ::unlink(path.c_str());
}

bool local_time(std::time_t time, std::tm& local) noexcept
{
    return ::localtime_r(&time, &local) != nullptr;
}

} // namespace quorvex::platform
