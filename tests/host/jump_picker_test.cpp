// The jump-host picker: offered hosts, search, selection and adding to the chain.

#include "host/jump_picker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::host {
namespace {

using ::testing::ElementsAre;

// Runs a jump picker over five fixed hosts and checks which of them it offers. A table of searches
// builds a fresh picker per case from a chain and a query, then compares the remaining ids and the
// selected row. The last test takes one picker through choosing a host and resetting the chain,
// because the query has to survive both steps.
const std::vector<JumpCandidate> kCandidates = {
    {"web", jump_host_detail("10.0.0.5", 22), 1},
    {"Bastion", jump_host_detail("Gate.Example.COM", 2222), 2},
    {"db", jump_host_detail("10.0.1.9", 5432), 3},
    {"Édith", jump_host_detail("e.local", 122), 4},
    {"ΟΔΟΣ", jump_host_detail("greek.local", 22), 5},
};

std::vector<HostId> ids(const JumpPicker& picker)
{
    std::vector<HostId> result;
    for (const auto& m : picker.matches())
        result.push_back(m.host_id);
    return result;
}

struct SearchCase {
    const char* name;
    std::vector<std::optional<HostId>> chain;
    const char* query;
    std::vector<HostId> matches;
};

// Queries run against the whole label, name and detail together. "22）" finds ports 22, 2222, 122
// and 22 because each label ends that way, so ids 1, 2, 4 and 5 match, while the ASCII ")" occurs
// in no label.
const SearchCase kSearchCases[] = {
    {"empty_query_keeps_all_offered", {2, std::nullopt}, "", {1, 3, 4, 5}},
    {"capitals_match_a_lower_case_name", {}, "WEB", {1}},
    {"lower_case_matches_a_mixed_case_address", {}, "gate.example", {2}},
    {"hosts_in_the_chain_are_not_offered", {2}, "gate.example", {}},
    {"emptied_entries_hide_no_one", {std::nullopt}, "gate", {2}},
    {"part_of_an_address", {}, ".0.5", {1}},
    {"full_width_parenthesis_is_in_every_label", {}, "（", {1, 2, 3, 4, 5}},
    {"unicode_lower_case", {}, "ÉDITH", {4}},
    {"final_sigma_folds_as_the_full_mapping_does", {}, "οδος（", {5}},
    {"the_port_is_searched", {}, ":5432", {3}},
    {"port_and_full_width_parenthesis", {}, "22）", {1, 2, 4, 5}},
    {"ascii_parenthesis_is_not_the_labels", {}, "22)", {}},
    {"name_into_detail", {}, "b（10", {1, 3}},
    {"blanks_are_not_trimmed", {}, " web", {}},
    {"nothing_matches", {}, "zzz", {}},
};

class JumpPickerSearch : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P(JumpPickerSearch, Cases)
{
    JumpPicker picker(kCandidates, GetParam().chain);
    picker.search(GetParam().query);
    EXPECT_EQ(ids(picker), GetParam().matches);
    EXPECT_EQ(picker.selected(), GetParam().matches.empty() ? std::nullopt : std::optional<std::size_t>(0));
}

INSTANTIATE_TEST_SUITE_P(All, JumpPickerSearch, ::testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JumpPicker, ChosenHostLeavesTheListAndJoinsTheChainOnce)
{
    JumpPicker picker(kCandidates, {});
    picker.search("e");
    EXPECT_THAT(ids(picker), ElementsAre(1, 2, 4, 5));
    // Row 2 is host 4, away from the first row, so the later reset to 0 is visible. confirm takes
    // a host id, not this row.
    picker.select(2);
    ASSERT_TRUE(picker.confirm(1));
    EXPECT_THAT(ids(picker), ElementsAre(2, 4, 5)); // same query, the chosen host gone
    EXPECT_EQ(picker.selected(), 0u);            // selection back on the first match
    // Host 1 is already in the chain, so a second confirm is refused and adds no duplicate.
    EXPECT_FALSE(picker.confirm(1));
    EXPECT_THAT(picker.chain(), ElementsAre(std::optional<HostId>(1)));
    EXPECT_EQ(jump_candidate_label(kCandidates[0]), "web（10.0.0.5:22）");
    // Emptying the chain offers host 1 again, still filtered by "e".
    picker.set_chain({});
    EXPECT_THAT(ids(picker), ElementsAre(1, 2, 4, 5));
}

} // namespace
} // namespace quorvex::host
