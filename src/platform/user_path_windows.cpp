/*
 * Reads and writes the "Path" value of a key below HKEY_CURRENT_USER. Both functions open the key
 * through a local RegistryKey, which closes it on every return, and turn a failed registry call
 * into an Error that names the call. Reading measures, fetches, trims and then converts strictly;
 * writing stores or deletes and announces the change only once that has succeeded.
 */
#include "platform/user_path.h"

#include "platform/windows_internal.h"

#include <vector>

namespace quorvex::platform {

namespace {

constexpr const wchar_t* kPathValue = L"Path";

// Sole owner of one registry handle. Copying is deleted because two owners would close the same
// handle twice. Call open once per object: it stores into m_key without closing what was there.
class RegistryKey
{
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey()
    {
        if (m_key)
            ::RegCloseKey(m_key);
    }

    // RegCreateKeyExW as the user's environment is opened: created when
    // missing, for reading and writing.
    LSTATUS open(std::string_view name)
    {
        return ::RegCreateKeyExW(HKEY_CURRENT_USER, windows::to_utf16(name).c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr);
    }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Registry functions return their error code directly and do not set it for GetLastError, so the
// status itself is passed on.
std::unexpected<Error> registry_failure(LSTATUS status, const char* what)
{
    return windows::os_failure(ErrorKind::Io, static_cast<DWORD>(status), what);
}

// The UTF-16 text back as UTF-8, or nullopt when it holds an unpaired surrogate.
std::optional<std::string> strict_utf8(std::wstring_view text)
{
    // Unlike windows::to_utf8 this refuses ill-formed text instead of replacing it. A caller that
    // reads the PATH, edits it and writes it back would otherwise store U+FFFD in place of the
    // original units.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    // The conversion also returns 0 for empty input, so only a 0 for non-empty text counts as a
    // failure.
    if (size == 0 && !text.empty())
        return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

void announce_environment_change()
{
    DWORD_PTR ignored = 0;
    (void)::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                                SMTO_ABORTIFHUNG, 5000, &ignored);
}

} // namespace

Result<std::string> read_user_path_value(std::string_view key)
{
    RegistryKey environment;
    if (const LSTATUS status = environment.open(key); status != ERROR_SUCCESS)
        return registry_failure(status, "RegCreateKeyExW");
    DWORD type = 0;
    DWORD size = 0;
    // Without a data buffer this reports just the type and the size in bytes.
    LSTATUS status = ::RegQueryValueExW(environment.get(), kPathValue, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return std::string();
    if (status != ERROR_SUCCESS)
        return registry_failure(status, "RegQueryValueExW");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return registry_failure(ERROR_INVALID_DATA, "RegQueryValueExW");
    // The size is in bytes and may be odd. The extra unit covers the remainder: 9 bytes give 4 + 1
    // units, which is 10 bytes. If the value grows between the two queries, the second one fails
    // and that failure is returned.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    status = ::RegQueryValueExW(environment.get(), kPathValue, nullptr, &type,
                                reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (status != ERROR_SUCCESS)
        return registry_failure(status, "RegQueryValueExW");
    // The stored size normally includes the terminating NUL, but the registry enforces neither its
    // presence nor its count. "C:\bin" with one NUL is 14 bytes, so 7 units, and 6 after trimming.
    std::wstring_view text(buffer.data(), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.remove_suffix(1);
    auto utf8 = strict_utf8(text);
    if (!utf8)
        return registry_failure(ERROR_INVALID_DATA, "Path");
    return std::move(*utf8);
}

Result<void> write_user_path_value(std::string_view key, std::string_view value)
{
    RegistryKey environment;
    if (const LSTATUS status = environment.open(key); status != ERROR_SUCCESS)
        return registry_failure(status, "RegCreateKeyExW");
    if (value.empty()) {
        const LSTATUS status = ::RegDeleteValueW(environment.get(), kPathValue);
        // A value that is already missing is the wanted result, so clearing the PATH twice
        // succeeds both times.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return registry_failure(status, "RegDeleteValueW");
    } else {
        const std::wstring text = windows::to_utf16(value);
        // RegSetValueExW wants bytes including the terminator: "C:\bin" has 6 units, so (6 + 1) *
        // 2 = 14.
        const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)); // with its one NUL
        const LSTATUS status = ::RegSetValueExW(environment.get(), kPathValue, 0, REG_EXPAND_SZ,
                                                reinterpret_cast<const BYTE*>(text.c_str()), bytes);
        if (status != ERROR_SUCCESS)
            return registry_failure(status, "RegSetValueExW");
    }
    // Reached only when the registry holds the new state; the failures above return without a
    // broadcast. The outcome of the broadcast does not affect the result, since the value is
    // already stored.
    announce_environment_change();
    return {};
}

} // namespace quorvex::platform
