/*
 * Works out paths as plain text, without touching a file system: every answer comes from the
 * strings passed in. The helpers in the unnamed namespace hold the local rules, in one set for
 * Windows and one for other platforms, while the functions after them pick local or remote rules
 * by `remote`. A typed target is first joined to the home or current path and only then cleaned,
 * so the join steps may leave doubled separators behind. Breadcrumbs are split into parts,
 * decorated with separators, measured by the caller and then elided, in that order.
 */
#include "explorer/pane_paths.h"

#include "sftp/paths.h"

#include <algorithm>

namespace quorvex::explorer {
namespace {

std::string_view strip_trailing_slashes(std::string_view path)
{
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

#if defined(_WIN32)
// Local paths on Windows: a backslash and "/" both separate; a path is
// absolute from a drive's root (C:\) or a share's (\\server\share\), and
// the results are written with backslashes.
constexpr char kLocalSeparator = '\\';

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}
#else
constexpr char kLocalSeparator = '/';

bool is_separator(char c)
{
    return c == '/';
}
#endif

// Gives path.size() when no separator follows. Callers step to the result plus one, which may lie
// one past the end, so their loops must test the position before calling substr.
std::size_t next_separator(std::string_view path, std::size_t from)
{
    while (from < path.size() && !is_separator(path[from]))
        ++from;
    return from;
}

// `out` (a root, or nothing) followed by the components of `path` from `at`
// on, each once separated: empty and "." components go (except a leading
// "." of a relative path), ".." stays.
std::string with_components(std::string out, std::string_view path, std::size_t at)
{
    // Read before the loop, because `out` stops being empty as soon as a relative path gets its
    // first component.
    const bool absolute = !out.empty();
    bool first = true;
    // The test is <= because `at` may equal the size after a trailing separator. That yields one
    // empty component, which is dropped, and the next step ends the loop.
    while (at <= path.size()) {
        const std::size_t end = next_separator(path, at);
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        // "./a/./b" becomes "./a/b": the first "." is kept as the start of a relative path and the
        // second goes. With a root in `out`, even a leading "." goes, so "/./a" becomes "/a".
        if (part.empty() || (part == "." && !(first && !absolute))) {
            if (!part.empty())
                first = false;
            continue;
        }
        // A root already ends in its separator, so "/" and "srv" give "/srv" and not "//srv".
        if (!out.empty() && out.back() != kLocalSeparator)
            out.push_back(kLocalSeparator);
        out.append(part);
        first = false;
    }
    return out;
}

#if defined(_WIN32)

// The root `path` starts with, as written; empty for a relative path.
std::string_view root_of(std::string_view path)
{
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && is_separator(path[2]))
        return path.substr(0, 3);
    if (path.size() >= 2 && letter(path[0]) && path[1] == ':')
        return path.substr(0, 2); // "C:" alone stands for its root
    // A share's root needs both names: "\\nas" alone gives no root. For "\\nas\docs\x" the server
    // ends at 5 and the share at 10, so the root is the first 11 characters, "\\nas\docs\". The
    // min covers a share written without its last separator.
    if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1])) {
        const std::size_t server_end = next_separator(path, 2);
        if (server_end == 2 || server_end >= path.size())
            return {};
        const std::size_t share_end = next_separator(path, server_end + 1);
        if (share_end == server_end + 1)
            return {};
        return path.substr(0, std::min(share_end + 1, path.size()));
    }
    return {};
}

// `root` must not be empty, since back() is read; callers test for that first. The result ends in
// a backslash, so names can be appended directly.
std::string normal_root(std::string_view root)
{
    std::string out(root);
    std::replace(out.begin(), out.end(), '/', '\\');
    if (out.back() != '\\')
        out.push_back('\\');
    return out;
}

// Without trailing separators, but never shorter than its root.
std::string_view strip_local_end(std::string_view path)
{
    const std::size_t root = root_of(path).size();
    // The lower bound of 1 keeps a lone separator, whose root_of is empty, from being stripped to
    // nothing.
    while (path.size() > std::max<std::size_t>(root, 1) && is_separator(path.back()))
        path.remove_suffix(1);
    return path;
}

std::string rebuild_local(std::string_view path)
{
    const std::string_view root = root_of(path);
    // A path with a leading separator but no drive or share keeps that separator as its start. The
    // empty component it causes in with_components is then skipped.
    std::string out = !root.empty() ? normal_root(root) : (!path.empty() && is_separator(path.front()) ? "\\" : "");
    return with_components(std::move(out), path, root.size());
}

std::string local_join(std::string_view base, std::string_view target)
{
    if (target.empty())
        return std::string(base);
    if (!root_of(target).empty() || base.empty())
        return std::string(target);
    // With base "D:\work" and target "\temp" the result is "D:\temp": substr(1) drops the target's
    // separator because normal_root already supplies one. This test must follow the one for a root
    // of the target's own, since a share also starts with a separator.
    if (is_separator(target.front())) // from the root of the base's drive
        return root_of(base).empty() ? std::string(target) : normal_root(root_of(base)) + std::string(target.substr(1));
    std::string joined(base);
    if (!is_separator(joined.back()))
        joined.push_back('\\');
    joined.append(target);
    return joined;
}

std::string local_parent(std::string_view path)
{
    if (path.empty())
        return {};
    const std::string_view root = root_of(path);
    const std::string_view stripped = strip_local_end(path);
    if (stripped.size() <= root.size() || (root.empty() && stripped.size() == 1 && is_separator(stripped[0])))
        return std::string(path); // a root
    std::size_t name_start = stripped.size();
    // Walks back over the last name and stops at the root. "C:\a\b" stops at 5 and gives "C:\a";
    // "C:\a" stops at 3, the root's size, and gives "C:\".
    while (name_start > root.size() && !is_separator(stripped[name_start - 1]))
        --name_start;
    if (name_start == root.size()) // the root's only name, or a single relative one
        return root.empty() ? std::string(path) : normal_root(root);
    // "\name" keeps its leading separator as the parent.
    return std::string(strip_local_end(stripped.substr(0, std::max<std::size_t>(name_start - 1, 1))));
}

// Builds the parts from the root down: `current` grows by one name per turn, and each part stores
// a copy of it as its path. A ".." is labelled with the whole path so far, as it has no name of
// its own.
std::vector<PathPart> split_local_parts(std::string_view path)
{
    std::vector<PathPart> parts;
    if (path.empty())
        return parts;
    const std::string_view root = root_of(path);
    std::string current;
    if (!root.empty()) {
        current = normal_root(root);
        parts.push_back({current, current});
    }
    std::size_t at = root.size();
    while (at < path.size()) {
        const std::size_t end = next_separator(path, at);
        const std::string_view name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty())
            continue;
        if (!current.empty() && current.back() != '\\')
            current.push_back('\\');
        current.append(name);
        parts.push_back({name == ".." ? current : std::string(name), current});
    }
    return parts;
}
#else
std::string rebuild_local(std::string_view path)
{
    // Scanning starts at 0 even for an absolute path, as the empty component before the leading
    // "/" is dropped. "/srv//./data/" becomes "/srv/data".
    const bool absolute = !path.empty() && path.front() == '/';
    return with_components(absolute ? "/" : "", path, 0);
}

std::string local_join(std::string_view base, std::string_view target)
{
    if (target.empty())
        return std::string(base);
    if (target.front() == '/' || base.empty())
        return std::string(target);
    std::string joined(base);
    if (joined.back() != '/')
        joined.push_back('/');
    joined.append(target);
    return joined;
}

#endif

} // namespace

// "~" counts only alone or before a separator; "~bob" is joined like any other name. An empty
// target resolves to the current path.
std::string normalize_path(std::string_view target, std::string_view current, std::string_view home, bool remote)
{
    std::string joined;
    if (target == "~")
        joined = std::string(home);
    else if (target.starts_with("~/"))
        joined = std::string(home) + "/" + std::string(target.substr(2));
#if defined(_WIN32)
    else if (!remote && target.starts_with("~\\"))
        joined = std::string(home) + "\\" + std::string(target.substr(2));
#endif
    else if (remote && target.starts_with("/"))
        joined = std::string(target);
    else if (remote)
        joined = std::string(current) + "/" + std::string(target);
    else
        joined = local_join(current, target);
    if (!remote)
        return rebuild_local(joined);
    // Only the end of a remote path is trimmed, so "." and ".." inside it reach the server
    // unchanged. The result is never empty.
    const std::string_view stripped = strip_trailing_slashes(joined);
    return stripped.empty() ? std::string("/") : std::string(stripped);
}

// A path without a parent comes back unchanged, and PaneState compares the two to decide whether
// there is a level above.
std::string parent_path(std::string_view path, bool remote)
{
    if (remote)
        return is_valid_remote_path(path) ? sftp::remote_parent(path) : std::string("/");
#if defined(_WIN32)
    return local_parent(path);
#endif
    if (path.empty())
        return {};
    const std::string_view stripped = strip_trailing_slashes(path);
    if (stripped.empty())
        return std::string(path); // a root
    const std::size_t slash = stripped.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(path); // a single relative component has no parent
    // Strips again because separators may be doubled before the last name: "/srv//data/" leaves
    // "/srv/" here and ends as "/srv".
    const std::string_view parent = strip_trailing_slashes(stripped.substr(0, slash));
    return parent.empty() ? std::string("/") : std::string(parent);
}

std::string pane_root(std::string_view path, bool remote)
{
#if defined(_WIN32)
    if (!remote && !root_of(path).empty())
        return normal_root(root_of(path));
    if (!remote && !path.empty() && !is_separator(path.front()))
        return std::string(path.substr(0, next_separator(path, 0)));
#endif
    if (remote || path.empty() || path.front() == '/')
        return "/";
    return std::string(path.substr(0, path.find('/')));
}

std::string child_path(std::string_view directory, std::string_view name, bool remote)
{
    // Stripping first makes "/" an empty string, so a child of the root is "/etc" and not "//etc".
    if (remote)
        return std::string(strip_trailing_slashes(directory)) + "/" + std::string(name);
    return local_join(directory, name);
}

bool is_valid_remote_path(std::string_view path)
{
    return sftp::validate_remote_path(path).has_value();
}

std::vector<PathPart> split_path_parts(std::string_view path, bool remote)
{
    std::vector<PathPart> parts;
    if (remote) {
        if (!is_valid_remote_path(path))
            return parts;
        std::string current(path);
        // Climbs from the deepest directory to the root and reverses the parts at the end. The
        // loop ends only when nothing but slashes is left, so the remote parent has to get shorter
        // on each turn and finish at "/".
        for (;;) {
            const std::string_view trimmed = strip_trailing_slashes(current);
            if (trimmed.empty()) {
                parts.push_back({"/", "/"});
                break;
            }
            const std::size_t slash = trimmed.rfind('/');
            parts.push_back({std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1)),
                             std::string(trimmed)});
            current = parent_path(trimmed, true);
        }
        std::reverse(parts.begin(), parts.end());
        return parts;
    }
#if defined(_WIN32)
    return split_local_parts(path);
#endif
    if (path.empty())
        return parts;
    std::string current(strip_trailing_slashes(path));
    if (current.empty())
        current = "/";
    for (;;) {
        if (current == "/") {
            parts.push_back({"/", "/"});
            break;
        }
        const std::size_t slash = current.rfind('/');
        // "/srv/.." gives the labels "/", "srv" and "/srv/..".
        const std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
        // A path ending in ".." has no name of its own: it shows whole.
        parts.push_back({name == ".." ? current : name, current});
        // A relative path ends here at its first component, without a "/" part: "a/b" gives "a"
        // and "a/b".
        if (slash == std::string::npos)
            break;
        const std::string_view parent = strip_trailing_slashes(std::string_view(current).substr(0, slash));
        // `parent` looks into `current`, so it is copied into a new string before `current` is
        // overwritten.
        current = parent.empty() ? std::string("/") : std::string(parent);
    }
    std::reverse(parts.begin(), parts.end());
    return parts;
}

std::string_view path_separator(bool remote)
{
    // The local view covers a single static character with no terminating NUL, so its data() must
    // not be used as a C string.
    return remote ? "/" : std::string_view(&kLocalSeparator, 1);
}

std::vector<PathPart> decorate_path_parts(std::vector<PathPart> parts, bool remote)
{
    // Starts at 1 because an absolute path's root label already ends in a separator: "/", "srv"
    // and "data" read as "/srv/data/". Only labels change, never the paths they open.
    for (std::size_t i = 1; i < parts.size(); ++i)
        parts[i].label += path_separator(remote);
    return parts;
}

std::vector<PathPart> elide_path_parts(const std::vector<PathPart>& parts, const std::vector<float>& widths,
                                       float ellipsis_width, float available, bool remote)
{
    const std::size_t n = parts.size();
    // Widths that do not match the parts one to one cannot be used, so everything is shown. The
    // lower limit of three also keeps n - 2 from wrapping.
    if (n < 3 || widths.size() != n)
        return parts;
    float total = 0;
    for (float width : widths)
        total += width;
    const float limit = available - 1;
    if (total <= limit)
        return parts;
    // These three are shown even when they alone exceed the limit.
    float sum = widths[0] + ellipsis_width + widths[n - 1];
    std::size_t keep_from = 2; // the walk reaching part 2 keeps parts 2 .. n-1
    // With widths 10, 40, 50, 60, 30, an ellipsis of 15 and 121 available, the limit is 120 and
    // the sum starts at 55. Part 3 brings it to 115 and fits; part 2 would make 165, so keep_from
    // is 3 and the ellipsis opens part 2.
    for (std::size_t j = n - 2; j >= 2; --j) {
        sum += widths[j];
        if (sum > limit) {
            keep_from = j + 1;
            break;
        }
    }
    std::vector<PathPart> shown;
    shown.push_back(parts[0]);
    shown.push_back({std::string(kEllipsis) + std::string(path_separator(remote)), parts[keep_from - 1].path});
    for (std::size_t i = keep_from; i < n; ++i)
        shown.push_back(parts[i]);
    return shown;
}

} // namespace quorvex::explorer
