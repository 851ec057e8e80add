#pragma once

// A new local terminal's environment on Windows: this program's own,
// refreshed with the variables stored in the registry for the machine and
// then for the user, so that a terminal opened later sees what was stored
// after the program started. Windows files of this folder and their tests.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace quorvex::platform::windows {

struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};
using EnvironmentMap = std::map<std::wstring, std::wstring, NoCaseLess>;

// Where the stored variables live. Tests point both at keys of their own.
struct StoredEnvironmentKeys {
    HKEY machine_root = HKEY_LOCAL_MACHINE;
    std::wstring machine_key = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
    HKEY user_root = HKEY_CURRENT_USER;
    std::wstring user_key = L"Environment";
};

// This process's environment.
EnvironmentMap process_environment();

// `variables` with the machine's stored values set over them, then the
// user's. Expandable values (REG_EXPAND_SZ) are expanded against what is
// gathered so far. The user's Path is added after the machine's instead of
// replacing it, as Windows does when it starts a session: a user Path alone
// would lose the system's folders. A key that cannot be opened adds nothing.
void refresh_from_registry(EnvironmentMap& variables, const StoredEnvironmentKeys& keys = {});

// "NAME=value\0" for each, sorted, and one more "\0": what CreateProcessW takes.
std::wstring environment_block(const EnvironmentMap& variables);
// This process's environment with `extra` set over it, as such a block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra);

} // namespace quorvex::platform::windows
