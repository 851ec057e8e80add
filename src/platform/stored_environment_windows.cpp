/*
 * Builds the environment a new process is to start with, from this process's own variables, from
 * values stored under two registry keys, or from name-value pairs given by the caller. Everything
 * meets in one map that ignores case in names, so a later source overwrites an earlier one. The
 * registry refresh applies machine values before user values, because a user value may refer to a
 * machine one and the user's Path is joined onto the machine's. The finished map is then flattened
 * into a single string of NUL-ended entries.
 */
#include "platform/stored_environment_windows.h"

#include "platform/windows_internal.h"

#include <cwchar>
#include <optional>
#include <string_view>

namespace quorvex::platform::windows {

namespace {

constexpr std::wstring_view kPath = L"Path";

bool same_name(std::wstring_view a, std::wstring_view b)
{
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// %NAME% replaced by the variable's value where it is set; anything else,
// an unknown name or a lone %, is kept as written, as Windows does.
std::wstring expand(std::wstring_view text, const EnvironmentMap& variables)
{
    // An unknown name gives up only its opening % and text, so in "%no%Path%" the first pass
    // copies "%no" and the second starts at the middle % and replaces %Path%. Inserted values are
    // not scanned again, so a value that mentions itself cannot loop.
    std::wstring out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find(L'%', at);
        if (open == std::wstring_view::npos)
            break;
        const std::size_t close = text.find(L'%', open + 1);
        if (close == std::wstring_view::npos)
            break;
        out.append(text.substr(at, open - at));
        const std::wstring name(text.substr(open + 1, close - open - 1));
        if (auto it = variables.find(name); !name.empty() && it != variables.end()) {
            out += it->second;
            at = close + 1;
        } else {
            // The closing % may open the next name.
            out.append(text.substr(open, close - open));
            at = close;
        }
    }
    out.append(text.substr(at));
    return out;
}

struct StoredValue {
    std::wstring name;
    std::wstring value;
    bool expandable = false;
};

// Returns the named string values under a key; a key that cannot be opened gives an empty list,
// which leaves the caller's map unchanged.
std::vector<StoredValue> read_values(HKEY root, const std::wstring& path)
{
    std::vector<StoredValue> values;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    DWORD name_capacity = 0;
    DWORD data_capacity = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &name_capacity,
                           &data_capacity, nullptr, nullptr) == ERROR_SUCCESS) {
        // The reported name length leaves out the terminator, hence the extra character; the data
        // length is in bytes.
        std::wstring name(name_capacity + 1, L'\0');
        std::wstring data(data_capacity / sizeof(wchar_t) + 1, L'\0');
        for (DWORD index = 0;; ++index) {
            // Both sizes are reset each round because the call overwrites them with the lengths it
            // found.
            DWORD name_size = static_cast<DWORD>(name.size());
            DWORD data_size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            DWORD type = 0;
            const LONG status = ::RegEnumValueW(key, index, name.data(), &name_size, nullptr, &type,
                                                reinterpret_cast<BYTE*>(data.data()), &data_size);
            if (status == ERROR_NO_MORE_ITEMS)
                break;
            if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || name_size == 0)
                continue;
            // Registry strings may be stored with or without terminators. A NUL left in would end
            // the entry early in the environment block.
            std::wstring value(data.data(), data_size / sizeof(wchar_t));
            while (!value.empty() && value.back() == L'\0')
                value.pop_back();
            values.push_back({std::wstring(name.data(), name_size), std::move(value), type == REG_EXPAND_SZ});
        }
    }
    ::RegCloseKey(key);
    return values;
}

void apply(EnvironmentMap& variables, const std::vector<StoredValue>& stored, const std::wstring* machine_path)
{
    // Plain values first, so that expandable ones can name them.
    for (const bool expandable : {false, true}) {
        for (const StoredValue& entry : stored) {
            if (entry.expandable != expandable)
                continue;
            // Expansion sees the map as it stands, so %Path% inside a new Path means the value
            // held before this assignment.
            std::wstring value = expandable ? expand(entry.value, variables) : entry.value;
            // Machine "C:\a" and user "C:\b" give "C:\a;C:\b". An empty machine path is skipped to
            // avoid a leading semicolon.
            if (machine_path && !machine_path->empty() && same_name(entry.name, kPath))
                value = *machine_path + L";" + value;
            variables[entry.name] = std::move(value);
        }
    }
}

} // namespace

bool NoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    // Ordinal comparison does not depend on the user's locale, so the order stays the same
    // everywhere.
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_LESS_THAN;
}

EnvironmentMap process_environment()
{
    EnvironmentMap variables;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            // Entries like "=C:=C:\x" keep the drives' current folders.
            const std::size_t equals = text.find(L'=', 1);
            if (equals != std::wstring_view::npos)
                variables[std::wstring(text.substr(0, equals))] = std::wstring(text.substr(equals + 1));
        }
        ::FreeEnvironmentStringsW(block);
    }
    return variables;
}

void refresh_from_registry(EnvironmentMap& variables, const StoredEnvironmentKeys& keys)
{
    const std::vector<StoredValue> machine = read_values(keys.machine_root, keys.machine_key);
    apply(variables, machine, nullptr);
    // The machine's Path as just refreshed, for the user's to follow.
    std::optional<std::wstring> machine_path;
    // Read back from the map rather than from the stored entry, since the map holds the expanded
    // text.
    for (const StoredValue& entry : machine) {
        if (same_name(entry.name, kPath))
            machine_path = variables[entry.name];
    }
    apply(variables, read_values(keys.user_root, keys.user_key), machine_path ? &*machine_path : nullptr);
}

// A=1 and B=2 become "A=1\0B=2\0\0"; the last NUL ends the block.
std::wstring environment_block(const EnvironmentMap& variables)
{
    std::wstring out;
    for (const auto& [name, value] : variables) {
        out += name;
        out += L'=';
        out += value;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra)
{
    EnvironmentMap variables = process_environment();
    // Pairs given here replace inherited variables, and the last of several with the same name
    // wins.
    for (const auto& [name, value] : extra)
        variables[to_utf16(name)] = to_utf16(value);
    return environment_block(variables);
}

} // namespace quorvex::platform::windows
