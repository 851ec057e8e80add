/*
 * Turns the parts of a pane's path and its places into the groups its selector lists: the path
 * group is there even when no parts are given, the places group only when places exist.
 */
#include "explorer/path_choice.h"

#include "explorer/text_case.h"

namespace quorvex::explorer {

bool PathChoice::matches(std::string_view query) const
{
    return contains_ignoring_case(label, query);
}

std::vector<PathChoiceGroup> path_choice_groups(const std::vector<PathPart>& parts, const std::vector<Place>& places,
                                                PaneSide side)
{
    std::vector<PathChoiceGroup> groups;
    PathChoiceGroup current{std::string(kCurrentPathGroup), {}};
    // The index becomes the depth, so three parts get 0, 1 and 2 from the root.
    for (std::size_t i = 0; i < parts.size(); ++i)
        current.items.push_back({i, parts[i].label, parts[i].path, false, side});
    groups.push_back(std::move(current));
    if (places.empty())
        return groups;
    PathChoiceGroup located{std::string(kPlacesGroup), {}};
    for (std::size_t i = 0; i < places.size(); ++i)
        located.items.push_back({0, places[i].label, places[i].path, i == 0, side});
    groups.push_back(std::move(located));
    return groups;
}

} // namespace quorvex::explorer
