/*
 * Converts text between UTF-8 and UTF-16 and builds on that to give system error codes and the
 * current user's SID as UTF-8. The conversions measure first and then fill a string of exactly
 * that size. Buffers and handles obtained from the system are released within the function that
 * got them, after their content has been copied.
 */
#include "platform/windows_internal.h"

#include <sddl.h>

namespace quorvex::platform::windows {

std::string to_utf8(std::wstring_view text)
{
    // The conversion call rejects a length of zero, so empty text is answered before it.
    if (text.empty())
        return {};
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    // The length was passed explicitly, so the size counts no NUL. A failed measurement gives an
    // empty string.
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                              nullptr);
    return out;
}

std::wstring to_utf16(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string error_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, which
    // is why the address of the pointer is cast. IGNORE_INSERTS keeps placeholders such as %1 as
    // they are, since no arguments are supplied.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view message(buffer ? buffer : L"", buffer ? length : 0);
    // System messages usually end in a line break; trimming it keeps the error number on the same
    // line.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.remove_suffix(1);
    std::string text = message.empty() ? "Unknown error" : to_utf8(message);
    if (buffer)
        ::LocalFree(buffer);
    return text + " (os error " + std::to_string(code) + ")";
}

std::unexpected<Error> os_failure(ErrorKind kind, DWORD code, const std::string& what)
{
    return fail(kind, error_text(code), what);
}

Result<TokenUserBuffer> current_user_token()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return os_failure(ErrorKind::Io, ::GetLastError(), "OpenProcessToken");
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size); // only learns the size
    // Rounds up to 8-byte words and adds one: 44 bytes give 6 + 1 words. The SID lies in this same
    // buffer, so a pointer from sid() is valid only while the buffer lives.
    TokenUserBuffer buffer{std::make_unique<std::uint64_t[]>((size + 7) / 8 + 1)};
    const BOOL ok = ::GetTokenInformation(token, TokenUser, buffer.storage.get(), size, &size);
    // Taken before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(token);
    if (!ok)
        return os_failure(ErrorKind::Io, error, "GetTokenInformation");
    return buffer;
}

std::string sid_text(PSID sid)
{
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return "?";
    std::string result = to_utf8(text);
    ::LocalFree(text);
    return result;
}

} // namespace quorvex::platform::windows
