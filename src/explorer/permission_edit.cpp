/*
 * Works out which permission bits a selection shares, records the user's decisions on them, and
 * turns those into a set mask and a clear mask. The constructor fills the shown and differing
 * bits, toggle and take_octal mark bits as touched, and change_for reads only touched ones. The
 * free functions format the selection's title, size and common text.
 */
#include "explorer/permission_edit.h"

#include "explorer/formats.h"

#include "core/text.h"

namespace quorvex::explorer {

// The length test comes before the sign is dropped, so "75" is refused while "+75" gives 7 * 8 + 5
// = 61.
std::optional<std::uint32_t> parse_octal_mode(std::string_view text)
{
    if (text.size() != 3)
        return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+')
        digits.remove_prefix(1);
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '7')
            return std::nullopt;
        value = value * 8 + std::uint32_t(c - '0');
    }
    return value;
}

PermissionEdit::PermissionEdit(const std::vector<FileEntry>& entries)
{
    std::uint32_t common = 0777;
    std::uint32_t any = 0;
    m_all_links = !entries.empty();
    for (const FileEntry& entry : entries) {
        if (entry.kind == EntryKind::Directory)
            m_has_directory = true;
        if (entry.kind != EntryKind::Symlink)
            m_all_links = false;
        if (entry.kind == EntryKind::Symlink || !entry.permissions)
            continue;
        m_editable = true;
        // With 0755 and 0644, common ends as 0644 and any as 0755, so the shown mode is 0644 and
        // the differing bits are 0111. Links and entries without permissions take no part.
        common &= *entry.permissions;
        any |= *entry.permissions & 0777;
    }
    if (!m_editable)
        return;
    m_mode = common & 0777;
    m_mixed = any & ~m_mode & 0777;
}

void PermissionEdit::toggle(std::uint32_t bit, bool on)
{
    bit &= 0777;
    m_touched |= bit;
    if (on)
        m_mode |= bit;
    else
        m_mode &= ~bit;
}

bool PermissionEdit::take_octal(std::string_view text)
{
    const std::optional<std::uint32_t> value = parse_octal_mode(text);
    if (!value)
        return false;
    m_mode = *value & 0777;
    m_touched = 0777;
    return true;
}

std::string PermissionEdit::octal_text() const
{
    if (shows_mixed_note())
        return {};
    // Shifts 6, 3 and 0 give the owner, group and other digits; leading zeros stay, so 075 prints
    // as "075".
    std::string text;
    for (int shift = 6; shift >= 0; shift -= 3)
        text += char('0' + ((m_mode >> shift) & 7));
    return text;
}

std::string PermissionEdit::disabled_note() const
{
    if (m_editable)
        return {};
    return m_all_links ? ModelText::tr("符号链接没有独立的权限。") : ModelText::tr("此系统不支持修改权限。");
}

// In the 0755 and 0644 case, switching on 0020 sends set 0020 and clear 0, giving 0775 and 0664. A
// recursive change may carry no bits at all when directory execute is on.
std::optional<ChangeEntryPermissions> PermissionEdit::change_for(std::vector<std::string> names) const
{
    const std::uint32_t set = m_touched & 0777 & m_mode;
    const std::uint32_t clear = m_touched & 0777 & ~m_mode;
    if (!m_editable || names.empty())
        return std::nullopt;
    if (m_recursive && m_has_directory) {
        if (set == 0 && clear == 0 && !m_directory_execute)
            return std::nullopt;
        return ChangeEntryPermissions{std::move(names), set, clear, true, m_directory_execute};
    }
    if ((set | clear) == 0)
        return std::nullopt;
    return ChangeEntryPermissions{std::move(names), set, clear, false, false};
}

std::string properties_title(const std::vector<FileEntry>& entries)
{
    if (entries.size() == 1)
        return ModelText::tr("「%1」的属性", {entries.front().name});
    return ModelText::tr("%n 个项目的属性", nullptr, entries.size());
}

std::string properties_size_text(const std::vector<FileEntry>& entries)
{
    std::uint64_t total = 0;
    for (const FileEntry& entry : entries) {
        // A link to a file counts with the file's size; a link to a folder,
        // or to what cannot be read, has none to give.
        if (entry.kind == EntryKind::Symlink && entry.link_target == EntryKind::File && entry.link_target_size) {
            total += *entry.link_target_size;
            continue;
        }
        // One folder in the selection is enough to give up the total.
        if (entry.kind != EntryKind::File)
            return "—";
        total += entry.size;
    }
    return ModelText::tr("%1（%n 字节）", nullptr, total, {format_short_size(total)});
}

// A missing value beside a present one counts as a difference; the dash needs all of them to be
// missing.
std::string common_text(const std::vector<std::optional<std::string>>& values)
{
    if (values.empty())
        return "—";
    for (const auto& value : values)
        if (value != values.front())
            return ModelText::tr("（不一致）");
    return values.front().value_or("—");
}

} // namespace quorvex::explorer
