#include "platform/process.h"

#include "platform/stored_environment_windows.h"
#include "platform/windows_internal.h"

namespace quorvex::platform {

std::filesystem::path running_program_path()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        // A truncated name fills the buffer exactly: try a larger one.
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring quoted_argument(std::wstring_view argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: the backslashes before it are doubled.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

Result<void> start_detached_process(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::vector<std::pair<std::string, std::string>>& environment)
{
    const std::wstring program_name = windows::to_utf16(program);
    std::wstring command = quoted_argument(program_name);
    for (const std::string& argument : arguments) {
        command += L' ';
        command += quoted_argument(windows::to_utf16(argument));
    }
    std::wstring block = windows::environment_block(environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // The standard handles are inherited as they are; CREATE_NO_WINDOW keeps
    // a console program from opening a console window of its own.
    if (!::CreateProcessW(program_name.c_str(), command.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(), nullptr,
                          &startup, &started))
        return windows::os_failure(ErrorKind::Io, ::GetLastError(), program);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return {};
}

} // namespace quorvex::platform
