#pragma once

// The items of a pane's path selector: group "当前路径" (each part of the
// current path, root first) and group "位置" (the pane's fixed places), and
// what the selector's search matches. Pure; the pane's thread.

#include "core/text.h"
#include "explorer/pane_paths.h"
#include "ui/explorer_command.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::explorer {

struct Place {
    std::string label;
    std::string path;
    bool operator==(const Place&) const = default;
};

struct PathChoice {
    std::uint64_t depth = 0; // position from the root part; 0 for a place
    std::string label;
    std::string path;
    bool first_place = false;
    PaneSide side = PaneSide::Local;

    // The lower-cased label contains the lower-cased query.
    bool matches(std::string_view query) const;
    bool operator==(const PathChoice&) const = default;
};

struct PathChoiceGroup {
    std::string title;
    std::vector<PathChoice> items;
    bool operator==(const PathChoiceGroup&) const = default;
};

inline constexpr std::string_view kCurrentPathGroup = QT_TRANSLATE_NOOP("ModelText", "当前路径");
inline constexpr std::string_view kPlacesGroup = QT_TRANSLATE_NOOP("ModelText", "位置");

std::vector<PathChoiceGroup> path_choice_groups(const std::vector<PathPart>& parts, const std::vector<Place>& places,
                                                PaneSide side);

} // namespace quorvex::explorer
