#pragma once

// PermissionEdit: the state of the properties dialog's permission grid for
// a selection of entries: the nine bits shown, the bits that differ between
// the entries, the bits the user has decided, and the recursive options.
// Only decided bits are ever changed, so every entry keeps its own value of
// the others. Also the texts of the dialog's information block. Pure; any
// thread.

#include "explorer/file_entry.h"
#include "ui/explorer_command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::explorer {

// Three octal digits ("755"; "+75" reads as 075); nothing otherwise.
std::optional<std::uint32_t> parse_octal_mode(std::string_view text);

class PermissionEdit
{
public:
    explicit PermissionEdit(const std::vector<FileEntry>& entries);

    std::uint32_t mode() const { return m_mode; }
    std::uint32_t mixed() const { return m_mixed; }
    std::uint32_t touched() const { return m_touched; }
    // Some entry that is not a link has permission bits.
    bool editable() const { return m_editable; }
    bool has_directory() const { return m_has_directory; }
    bool all_links() const { return m_all_links; }
    bool recursive() const { return m_recursive; }
    bool directory_execute() const { return m_directory_execute; }

    // A grid box: decides the bit.
    void toggle(std::uint32_t bit, bool on);
    // A typed octal text: when it reads as a mode, every bit is decided.
    bool take_octal(std::string_view text);
    void set_recursive(bool on) { m_recursive = on; }
    void set_directory_execute(bool on) { m_directory_execute = on; }

    // Differing bits that are still undecided ("部分项目权限不同…").
    bool shows_mixed_note() const { return (m_mixed & ~m_touched) != 0; }
    // The octal field's text: empty while undecided differing bits remain.
    std::string octal_text() const;
    // The note under the grid when it cannot be edited, else empty.
    std::string disabled_note() const;

    // The change Apply sends for `names` (the selection's entries that are
    // not links), or nothing when it would change nothing.
    std::optional<ChangeEntryPermissions> change_for(std::vector<std::string> names) const;

private:
    std::uint32_t m_mode = 0777;
    std::uint32_t m_mixed = 0;
    std::uint32_t m_touched = 0;
    bool m_editable = false;
    bool m_has_directory = false;
    bool m_all_links = false;
    bool m_recursive = false;
    bool m_directory_execute = true;
};

// "「a」的属性" or "3 个项目的属性".
std::string properties_title(const std::vector<FileEntry>& entries);
// The short size of the total, "（N 字节）", when every entry is a file or a
// link to a file (counted with the file's size); else "—".
std::string properties_size_text(const std::vector<FileEntry>& entries);
// The common owner (or group) text, "—" when none has one, "（不一致）" when they differ.
std::string common_text(const std::vector<std::optional<std::string>>& values);

} // namespace quorvex::explorer
