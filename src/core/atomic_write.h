#pragma once

// Replaces a file so that readers see either the old or the new contents,
// never a mix and never a truncated file, even after a crash: a temporary
// sibling is created exclusively, written, flushed, renamed over the target,
// and the directory is flushed so that the rename itself survives. The
// system's steps are platform::NewFile and platform::replace_file.

#include "core/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>
#include <time.h>

namespace quorvex {

// The step of an atomic write that failed, for callers whose texts tell them apart.
enum class AtomicWriteStep { CreateTemporary, Write, Flush, Rename, FlushDirectory };

struct AtomicWriteFailure {
    AtomicWriteStep step = AtomicWriteStep::CreateTemporary;
    int error_number = 0; // errno; on Windows the system error code
};

struct AtomicWriteOptions {
    mode_t mode = 0644;          // permission bits of the new file (key files: 0600); not used on Windows
    std::string temp_name;       // fixed temporary name in the same directory; empty: "." + 16 random + ".tmp"
    std::optional<timespec> modified_time; // last-write time of the new file (a copy keeps its source's)
    // False skips both fsyncs: the replacement stays atomic for every reader
    // and survives a crash of the program, but a power loss may bring back
    // the old file (or, for a new one, no file). For records that can be
    // derived again and are written often.
    bool flush = true;
    // An existing target is swapped with the new file in one step
    // (renameat2's RENAME_EXCHANGE) and then unlinked, rather than renamed
    // over: readers still see the old file or the new one, whole. ext4
    // starts writing a file out at once when a rename replaces another with
    // it, which makes an unflushed replacement several times dearer, far
    // more under write load; an exchange does not, so after a power loss an
    // unflushed new file may also be found empty. Where there is no old file,
    // or the file system cannot exchange, a plain rename.
    bool exchange = false;
    // When set, receives the step and errno of a failure.
    AtomicWriteFailure* failure = nullptr;
    // Test seam: the rename step. Returns 0 or an errno value.
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename_step;
};

// On failure nothing changed at the target and no temporary is left behind.
// The error's message is generic ("无法写入文件 <path>"); callers that have a
// product text of their own replace the message and keep the detail.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 const AtomicWriteOptions& options = {});

// Creates `directory` with mode 0700, only its owner may list or enter it
// (as ~/.ssh), and its missing parents with the usual mode. An existing
// directory keeps the mode it has.
[[nodiscard]] std::error_code create_private_directory(const std::filesystem::path& directory);

// Flushes a directory's entries (after a rename or an unlink inside it).
[[nodiscard]] Result<void> sync_directory(const std::filesystem::path& directory);

// strerror text of an errno value, for error details.
std::string errno_text(int error_number);

}  // namespace quorvex
