#pragma once

// The system calls that src/core rests on: the cryptographic random source,
// wiping memory, and the file steps of an atomic write. Errors are
// std::error_code values (errno on Linux, Windows error codes on Windows)
// whose message() is the system's own text. These files are compiled into
// quorvex_base, below the rest of the platform layer; any thread.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace quorvex::platform {

// Fills the buffer from the system's cryptographic source (getrandom,
// BCryptGenRandom). False only when that source fails.
[[nodiscard]] bool system_random_bytes(void* data, std::size_t size) noexcept;

// Overwrites memory with zeros in a way the compiler may not drop as a dead
// store (explicit_bzero, SecureZeroMemory).
void secure_wipe(void* data, std::size_t size) noexcept;

// Maps in the pages of a buffer for writing ahead of its first use, without
// changing what it holds (MADV_POPULATE_WRITE), so that whoever writes to it
// next takes no page faults. Only a hint: nothing happens where the system
// has no such call (Windows, Linux before 5.14).
void populate_for_writing(void* data, std::size_t size) noexcept;

// A new file open for writing: the temporary of an atomic write. Created
// exclusively (an existing name fails with errc::file_exists), never through
// a link. Closed by the destructor.
class NewFile
{
public:
    NewFile() = default;
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // `mode`: the permission bits on Linux (applied exactly, whatever the
    // umask); on Windows the file inherits its folder's access list.
    [[nodiscard]] static std::error_code create(const std::filesystem::path& path, unsigned mode, NewFile& file);

    [[nodiscard]] std::error_code write_all(std::string_view bytes);
    [[nodiscard]] std::error_code set_modified_time(const timespec& time);
    // Waits until the contents are on the disk.
    [[nodiscard]] std::error_code flush();
    void close() noexcept;
    bool is_open() const noexcept;

private:
#if defined(_WIN32)
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// Puts `from` in the place of `to`, replacing it in one step (rename;
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). With
// `exchange`, where the system can, an existing `to` is swapped with `from`
// and the old file (now named `from`) removed.
[[nodiscard]] std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                           bool exchange);

// Flushes a directory's entries after a rename inside it. `step` names the
// call that failed. On Windows MOVEFILE_WRITE_THROUGH has done it already.
[[nodiscard]] std::error_code flush_directory(const std::filesystem::path& directory, const char*& step);

// Creates one directory that only its owner may list or enter (mode 0700;
// on Windows the folders under the user's profile are already so). An
// existing one is no error.
[[nodiscard]] std::error_code create_owner_only_directory(const std::filesystem::path& directory);

// Removes a file if it is there; failures are not reported.
void remove_file_quietly(const std::filesystem::path& path) noexcept;

// The local calendar time of `time` (localtime_r, localtime_s); false when
// the system cannot give it.
[[nodiscard]] bool local_time(std::time_t time, std::tm& local) noexcept;

} // namespace quorvex::platform
