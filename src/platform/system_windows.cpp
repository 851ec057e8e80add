#include "platform/system.h"

#include <utility>

#include <windows.h>
#include <bcrypt.h>

namespace quorvex::platform {

namespace {

std::error_code last_error()
{
    const DWORD code = ::GetLastError();
    // The callers compare with std::errc; GCC 12's system_category does not
    // map Windows codes to it.
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(code), std::system_category()};
}

} // namespace

bool system_random_bytes(void* data, std::size_t size) noexcept
{
    auto* out = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        out += chunk;
        size -= chunk;
    }
    return true;
}

void secure_wipe(void* data, std::size_t size) noexcept
{
    ::SecureZeroMemory(data, size);
}

void populate_for_writing(void*, std::size_t) noexcept
{
    // No call maps fresh pages in for writing while keeping their contents.
}

NewFile::NewFile(NewFile&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

NewFile::~NewFile()
{
    close();
}

std::error_code NewFile::create(const std::filesystem::path& path, unsigned /*mode*/, NewFile& file)
{
    file.close();
    // CREATE_NEW never opens an existing file, and a reparse point at the
    // name counts as existing.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    file.m_handle = handle;
    return {};
}

std::error_code NewFile::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(m_handle, bytes.data(), chunk, &written, nullptr))
            return last_error();
        if (written == 0) // a write that takes nothing would loop forever
            return {ERROR_WRITE_FAULT, std::system_category()};
        bytes.remove_prefix(written);
    }
    return {};
}

std::error_code NewFile::set_modified_time(const timespec& time)
{
    // FILETIME counts 100 ns steps from 1601-01-01.
    constexpr long long kEpochDifference = 11644473600LL;
    const long long ticks = (static_cast<long long>(time.tv_sec) + kEpochDifference) * 10000000LL + time.tv_nsec / 100;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
    written.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    return ::SetFileTime(m_handle, nullptr, nullptr, &written) ? std::error_code() : last_error();
}

std::error_code NewFile::flush()
{
    return ::FlushFileBuffers(m_handle) ? std::error_code() : last_error();
}

void NewFile::close() noexcept
{
    if (m_handle)
        ::CloseHandle(std::exchange(m_handle, nullptr));
}

bool NewFile::is_open() const noexcept
{
    return m_handle != nullptr;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to, bool exchange)
{
    // ReplaceFileW keeps the old file's identity and attributes; it needs an
    // existing target, so a first write is a move.
    if (exchange && ::ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                   nullptr))
        return {};
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return last_error();
}

std::error_code flush_directory(const std::filesystem::path& /*directory*/, const char*& /*step*/)
{
    return {}; // MOVEFILE_WRITE_THROUGH returns once the move is on the disk
}

std::error_code create_owner_only_directory(const std::filesystem::path& directory)
{
    if (::CreateDirectoryW(directory.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
        return {};
    return last_error();
}

void remove_file_quietly(const std::filesystem::path& path) noexcept
{
    ::DeleteFileW(path.c_str());
}

bool local_time(std::time_t time, std::tm& local) noexcept
{
    return ::localtime_s(&local, &time) == 0;
}

} // namespace quorvex::platform
