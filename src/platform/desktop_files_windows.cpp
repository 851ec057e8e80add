// The Recycle Bin and the user's well-known folders on Windows.

#include "platform/desktop_files.h"

#include "core/text.h"
#include "platform/windows_internal.h"

#include <string>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

namespace quorvex::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> trash_failure(DWORD code, const fs::path& item)
{
    return fail(ErrorKind::Io, windows::error_text(code), item.string());
}

// A volume without a Recycle Bin (a network share, a removable drive)
// would have the shell delete the item for good.
bool has_recycle_bin(const fs::path& item)
{
    // The bin is queried per volume, so C:\a\b.txt is asked about as C:\. This needs the absolute
    // path that move_to_trash builds.
    const std::wstring root = item.root_path().wstring();
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    return SUCCEEDED(::SHQueryRecycleBinW(root.c_str(), &info));
}

} // namespace

Result<void> move_to_trash(const std::filesystem::path& path)
{
    std::error_code error;
    // The shell wants a full path. Normalising also resolves "." and ".." and turns forward
    // slashes into backslashes.
    const fs::path item = fs::absolute(path, error).lexically_normal();
    if (error)
        return trash_failure(static_cast<DWORD>(error.value()), path);
    const DWORD attributes = ::GetFileAttributesW(item.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return trash_failure(::GetLastError(), item);
    // Must come before the shell call: FOF_ALLOWUNDO only asks for the bin, and with the prompts
    // off a permanent delete would go unnoticed.
    if (!has_recycle_bin(item))
        return fail(ErrorKind::Io, ModelText::tr("找不到可用的废纸篓"), item.string());

    // The shell's list of names ends with an empty one.
    std::wstring names = item.wstring();
    // c_str() supplies one terminator and this adds the other, so the list reads as one name
    // followed by an empty one.
    names.push_back(L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = names.c_str();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    const int code = ::SHFileOperationW(&operation);
    if (code != 0)
        return trash_failure(static_cast<DWORD>(code), item);
    // A zero code alone does not prove the move: an aborted operation, or an item still at its
    // path, is reported as cancelled.
    if (operation.fAnyOperationsAborted || ::GetFileAttributesW(item.c_str()) != INVALID_FILE_ATTRIBUTES)
        return trash_failure(ERROR_CANCELLED, item);
    return {};
}

std::optional<std::filesystem::path> known_folder(KnownFolder folder)
{
    // Stays empty when the shell gives no path, so the test below must check it before
    // dereferencing.
    std::optional<fs::path> path;
    switch (folder) {
    case KnownFolder::Home:
        path = windows::known_folder_path(FOLDERID_Profile);
        break;
    case KnownFolder::Desktop:
        path = windows::known_folder_path(FOLDERID_Desktop);
        break;
    case KnownFolder::Documents:
        path = windows::known_folder_path(FOLDERID_Documents);
        break;
    case KnownFolder::Downloads:
        path = windows::known_folder_path(FOLDERID_Downloads);
        break;
    }
    std::error_code error;
    // The error_code overload keeps is_directory from throwing; a folder that cannot be examined
    // counts as absent.
    if (!path || !fs::is_directory(*path, error))
        return std::nullopt;
    return path;
}

} // namespace quorvex::platform
