// The local file calls of the transfers on Windows: CreateFileW handles
// behind C runtime descriptors.

#include "platform/local_file.h"

#include "platform/windows_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>

#include <fcntl.h>
#include <io.h>

namespace quorvex::platform {

namespace fs = std::filesystem;

namespace {

// 100 ns steps between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

// Must run before any other Windows call, which could overwrite the thread's error code.
std::error_code last_error()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// The handle is only borrowed: the descriptor owns it, so it is released through _close(), never
// CloseHandle().
HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Keeps tv_nsec in 0 to 999,999,900 for times before 1970 too. One tick before the epoch gives
// seconds 0 and rest -1, which becomes -1 s and 9,999,999 ticks, that is 999,999,900 ns.
FileTime time_of(std::int64_t ticks)
{
    const std::int64_t since_1970 = ticks - kEpochTicks;
    std::int64_t seconds = since_1970 / kTicksPerSecond;
    std::int64_t rest = since_1970 % kTicksPerSecond;
    if (rest < 0) { // the whole second below, and the time after it
        --seconds;
        rest += kTicksPerSecond;
    }
    return FileTime{seconds, static_cast<long>(rest * 100)};
}

// The inverse of time_of; anything finer than 100 ns is cut off, so 150 ns counts as one tick.
std::int64_t ticks_of(const FileTime& time)
{
    return time.tv_sec * kTicksPerSecond + time.tv_nsec / 100 + kEpochTicks;
}

// The link test comes first because a junction or directory link also carries the directory
// attribute and would otherwise be walked as a folder. `reparse_tag` matters only when the reparse
// attribute is set.
std::uint32_t mode_of(DWORD attributes, DWORD reparse_tag)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag))
        return kLinkModeBits | 0777;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return S_IFDIR | 0755;
    return S_IFREG | ((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644);
}

// One open mode in both vocabularies: the first two fields go to CreateFileW, the last to
// _open_osfhandle, and they have to agree on the direction.
struct OpenForm {
    DWORD access;
    DWORD disposition;
    int crt_flags;
};

OpenForm form_of(FileOpen how)
{
    switch (how) {
    case FileOpen::Read:
        return {GENERIC_READ, OPEN_EXISTING, _O_RDONLY | _O_BINARY};
    case FileOpen::Write:
        return {GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY | _O_BINARY};
    case FileOpen::WriteNew:
        return {GENERIC_WRITE, CREATE_NEW, _O_WRONLY | _O_BINARY};
    case FileOpen::ReadAttributes:
        break;
    }
    // Asking for attributes only lets the status be read even where the contents may not be.
    return {FILE_READ_ATTRIBUTES, OPEN_EXISTING, _O_RDONLY | _O_BINARY};
}

HANDLE create_file(const fs::path& path, const OpenForm& form, DWORD flags)
{
    // Others may read, write, rename and delete meanwhile, as on Linux. A
    // null security record: the handle is not inherited by child processes.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, which link_status
    // needs.
    return ::CreateFileW(path.c_str(), form.access, kShare, nullptr, form.disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// A directory's listing is reached through "<directory>\*".
std::wstring pattern_of(const fs::path& directory)
{
    std::wstring pattern = directory.native();
    // "C:\data" becomes "C:\data\*", while "C:\" already ends in a separator and becomes "C:\*".
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
        pattern += L'\\';
    return pattern + L'*';
}

std::string upper_ascii(std::string_view text)
{
    std::string upper(text);
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // UTF-8 bytes above 0x7F can be as plain char.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

bool is_device_name(std::string_view name)
{
    // Without a dot, find gives npos and the whole name is the stem. Spaces before the dot are
    // dropped next, so "con .txt" is caught as well.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.'))
        stem.remove_suffix(1);
    const std::string upper = upper_ascii(stem);
    if (upper == "AUX" || upper == "NUL" || upper == "PRN" || upper == "CON")
        return true;
    // The length is tested before upper[3] is read. "COM1" matches; "COM0" and "COM10" do not.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

} // namespace

// Opens the item without following any reparse point, looks at its tag, and opens it a second time
// when it is a reparse point but not a link. On success the descriptor owns the handle; on each
// failure `fd` is -1 and no handle stays open.
std::error_code open_file(const fs::path& path, FileOpen how, int& fd)
{
    fd = -1;
    const OpenForm form = form_of(how);
    HANDLE handle = create_file(path, form, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    // Only a link opens as itself: any other reparse point (a cloud
    // placeholder) is opened for what it holds.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // A status request keeps the first handle, since it asks about the item itself. If the tag
    // cannot be read, the first handle is kept too.
    if (how != FileOpen::ReadAttributes &&
        ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !IsReparseTagNameSurrogate(tag.ReparseTag)) {
        ::CloseHandle(handle);
        // The item is known to exist by now, so the second open never creates one. Leaving out
        // FILE_FLAG_OPEN_REPARSE_POINT makes the system resolve the placeholder to its contents.
        handle = create_file(path, {form.access, OPEN_EXISTING, form.crt_flags}, 0);
        if (handle == INVALID_HANDLE_VALUE)
            return last_error();
    }
    // Success passes ownership of the handle to the descriptor; on failure it is still ours and
    // has to be closed here.
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), form.crt_flags);
    if (fd < 0) {
        ::CloseHandle(handle);
        return std::make_error_code(std::errc::too_many_files_open);
    }
    return {};
}

namespace {

// Where a read or write at an offset starts; the handle keeps no position.
OVERLAPPED at_offset(std::uint64_t offset)
{
    OVERLAPPED at{};
    // The offset is split into two 32-bit halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// What one call moves at most: its length is a DWORD.
DWORD one_call(std::size_t size)
{
    // At most 1 GiB per call, so a larger request is served in part and the caller goes on from
    // `done`.
    return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

} // namespace

std::error_code read_at(int fd, void* data, std::size_t size, std::uint64_t offset, std::size_t& done)
{
    done = 0;
    OVERLAPPED at = at_offset(offset);
    DWORD read = 0;
    if (!::ReadFile(handle_of(fd), data, one_call(size), &read, &at)) {
        // With an explicit offset, a read at or past the end fails with this code; it is turned
        // into success with `done` 0.
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return {};
        return last_error();
    }
    done = read;
    return {};
}

// `done` can be less than `size`, so a caller with bytes left continues at `offset` + `done`.
std::error_code write_at(int fd, const void* data, std::size_t size, std::uint64_t offset, std::size_t& done)
{
    done = 0;
    OVERLAPPED at = at_offset(offset);
    DWORD written = 0;
    if (!::WriteFile(handle_of(fd), data, one_call(size), &written, &at))
        return last_error();
    done = written;
    return {};
}

// Gathers everything first and fills `status` last, so a failed query leaves the caller's record
// untouched.
std::error_code file_status(int fd, FileStatus& status)
{
    const HANDLE handle = handle_of(fd);
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return last_error();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // The tag is asked for only on a reparse point; otherwise it stays 0, which mode_of ignores.
    if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return last_error();
    status.st_mode = mode_of(basic.FileAttributes, tag.ReparseTag);
    status.st_size = standard.EndOfFile.QuadPart;
    status.st_mtim = time_of(basic.LastWriteTime.QuadPart);
    return {};
}

// Three outcomes: a status, an error, or neither when nothing is at the path. Callers must
// therefore test `status` even when no error comes back.
std::error_code link_status(const fs::path& path, std::optional<FileStatus>& status)
{
    status.reset();
    int fd = -1;
    const std::error_code opened = open_file(path, FileOpen::ReadAttributes, fd);
    if (opened)
        return is_not_found(opened) ? std::error_code() : opened;
    FileStatus found;
    const std::error_code read = file_status(fd, found);
    ::_close(fd);
    if (read)
        return read;
    status = found;
    return {};
}

// Cuts or extends the file without moving the descriptor's position; the descriptor must be open
// for writing.
std::error_code set_file_size(int fd, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end))
        return last_error();
    return {};
}

std::error_code set_file_times(int fd, const FileTime& modified, const std::optional<FileTime>& accessed)
{
    FILE_BASIC_INFO basic{}; // a zero time is left as it is
    basic.LastWriteTime.QuadPart = ticks_of(modified);
    if (accessed)
        basic.LastAccessTime.QuadPart = ticks_of(*accessed);
    if (!::SetFileInformationByHandle(handle_of(fd), FileBasicInfo, &basic, sizeof basic))
        return last_error();
    return {};
}

std::error_code flush_file(int fd)
{
    return ::FlushFileBuffers(handle_of(fd)) ? std::error_code() : last_error();
}

// Checks the folder itself before searching, because a search pattern below a link would list the
// link's target. Entries read before a failure stay in `entries`, so the list is complete only
// when no error is returned.
std::error_code list_directory(const fs::path& directory, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    std::optional<FileStatus> itself;
    if (const std::error_code error = link_status(directory, itself))
        return error;
    if (!itself)
        return {ERROR_PATH_NOT_FOUND, std::system_category()};
    if (is_link_mode(itself->st_mode))
        return {ERROR_CANT_ACCESS_FILE, std::system_category()};
    if ((itself->st_mode & S_IFMT) != S_IFDIR)
        return {ERROR_DIRECTORY, std::system_category()};

    WIN32_FIND_DATAW found{};
    const std::wstring pattern = pattern_of(directory);
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // No match at all, not even ".", as in the root of an empty drive: an empty list and not
        // an error.
        return code == ERROR_FILE_NOT_FOUND ? std::error_code()
                                            : std::error_code(static_cast<int>(code), std::system_category());
    }
    std::error_code error;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        DirectoryEntry entry;
        entry.name = windows::to_utf8(name);
        // dwReserved0 holds the reparse tag only when the attribute is set; otherwise its value
        // means nothing.
        const DWORD tag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? found.dwReserved0 : 0;
        entry.status.st_mode = mode_of(found.dwFileAttributes, tag);
        // High half 1 and low half 5 give 4,294,967,301 bytes. The widening comes before the
        // shift, which would otherwise overflow 32 bits.
        entry.status.st_size =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
        entry.status.st_mtim =
            time_of(static_cast<std::int64_t>((static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                                              found.ftLastWriteTime.dwLowDateTime));
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(search, &found));
    // Tells the normal end of the search from a real failure. It is read before FindClose, which
    // could change the code.
    if (::GetLastError() != ERROR_NO_MORE_FILES)
        error = last_error();
    ::FindClose(search);
    return error;
}

bool is_not_found(const std::error_code& error)
{
    if (error == std::errc::no_such_file_or_directory)
        return true;
    // Whether system_category equates Windows codes with errc values depends on the standard
    // library, so the raw codes are compared too.
    return error.category() == std::system_category() &&
           (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND);
}

std::string error_text(const std::error_code& error)
{
    if (error.category() == std::system_category())
        return windows::error_text(static_cast<DWORD>(error.value()));
    // Reached by generic codes, such as the too_many_files_open that open_file returns, whose
    // numbers are not Windows codes.
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

bool is_valid_file_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Windows drops trailing dots and spaces from ordinary paths, so "a." would reach the file
    // "a".
    if (name.back() == ' ' || name.back() == '.')
        return false;
    constexpr std::string_view kForbidden = "<>:\"/\\|?*";
    for (const char c : name) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos)
            return false;
    }
    // Counted in UTF-16 units, not bytes: 255 times "é" is 510 bytes of UTF-8 but 255 units, and
    // passes.
    if (windows::to_utf16(name).size() > 255)
        return false;
    return !is_device_name(name);
}

} // namespace quorvex::platform
