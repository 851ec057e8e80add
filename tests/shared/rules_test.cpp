/*
 * Checks the shared, widget-free rules of the program against tables of inputs and expected
 * results: latency bands and text, host initials, OS mark colours, tab selection, IP detection,
 * rename titles, jump host search and tooltip motion. A table's rows become separately named
 * tests, because a parameterised suite feeds them one by one to a TEST_P body that calls the rule
 * and compares. The plain TEST bodies cover rules that need a loop, a built record or several
 * linked checks. No state passes from one test to the next, so a rule change calls only for new or
 * altered rows.
 */
#include "shared/host_tooltip_motion.h"
#include "shared/shared_rules.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quorvex;
using namespace quorvex::shared;

namespace {

// Supplies the test name suffix from a row's own name field, so it works for any case struct that
// has one. GoogleTest accepts only letters, digits and underscores here, and names must be unique
// within a table.
template <typename T> std::string case_name(const testing::TestParamInfo<T>& info)
{
    return info.param.name;
}

struct LatencyCase {
    const char* name;
    std::optional<LatencyDuration> latency;
    LatencyBand band;
    const char* text;
};

// The band looks at the full duration while the text drops the fraction. At 200,000,001 ns the
// text still reads "200 ms", but the band is already Danger; exactly 200 ms is Warning. The
// largest row needs 18446744073709551615 * 1000 + 999, which overflows 64 bits, so the text cannot
// come from a plain 64-bit millisecond count.
const LatencyCase kLatencyCases[] = {
    {"zero", LatencyDuration{0, 0}, LatencyBand::Success, "0 ms"},
    {"fraction_dropped", LatencyDuration{0, 42'900'000}, LatencyBand::Success, "42 ms"},
    {"just_under_100", LatencyDuration{0, 99'999'999}, LatencyBand::Success, "99 ms"},
    {"exactly_100", LatencyDuration{0, 100'000'000}, LatencyBand::Warning, "100 ms"},
    {"exactly_200_is_warning", LatencyDuration{0, 200'000'000}, LatencyBand::Warning, "200 ms"},
    {"past_200_is_danger", LatencyDuration{0, 200'000'001}, LatencyBand::Danger, "200 ms"},
    {"one_second", LatencyDuration{1, 0}, LatencyBand::Danger, "1000 ms"},
    {"seconds_and_millis", LatencyDuration{1, 50'000'000}, LatencyBand::Danger, "1050 ms"},
    {"largest_duration_exact", LatencyDuration{std::numeric_limits<std::uint64_t>::max(), 999'999'999},
     LatencyBand::Danger, "18446744073709551615999 ms"},
    {"no_reply", std::nullopt, LatencyBand::Danger, "超时"},
};

class LatencyRules : public testing::TestWithParam<LatencyCase>
{
};

TEST_P(LatencyRules, BandAndText)
{
    EXPECT_EQ(latency_band(GetParam().latency), GetParam().band);
    EXPECT_EQ(latency_text(GetParam().latency).toStdString(), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(All, LatencyRules, testing::ValuesIn(kLatencyCases), case_name<LatencyCase>);

struct InitialCase {
    const char* name;
    const char* host_name;
    const char* initial;
};

// The result is not always one code unit: "ß" becomes "SS", and "𝒜" is a surrogate pair in a
// QString, so taking a single QChar would cut it in half. The micro sign maps to the Greek capital
// Mu, which only looks like a Latin M.
const InitialCase kInitialCases[] = {
    {"ascii_lower", "web-01", "W"},
    {"ascii_upper", "Router", "R"},
    {"digit_stays", "01-db", "0"},
    {"sharp_s_gives_two_capitals", "ßeta", "SS"},
    {"accented", "été", "É"},
    {"micro_sign_full_mapping", "µs", "Μ"},
    {"cjk_unchanged", "主机", "主"},
    {"astral_character_whole", "𝒜b", "𝒜"},
    {"empty", "", ""},
};

class HostInitial : public testing::TestWithParam<InitialCase>
{
};

TEST_P(HostInitial, FirstCharacterUpperCased)
{
    EXPECT_EQ(host_initial(QString::fromUtf8(GetParam().host_name)).toStdString(), GetParam().initial);
}
INSTANTIATE_TEST_SUITE_P(All, HostInitial, testing::ValuesIn(kInitialCases), case_name<InitialCase>);

struct ForegroundCase {
    const char* name;
    // A plain int, so that rows can also hold numbers outside the known kinds, such as -1 and 20.
    int kind;
    std::optional<Rgb> foreground;
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

// An empty foreground covers two situations: kinds 6 and 15, which are valid, and numbers outside
// 0 to 19.
const ForegroundCase kForegroundCases[] = {
    {"linux_is_black", 14, kBlack},          {"openbsd_is_black", 18, kBlack},     {"windows_is_white", 16, kWhite},
    {"ubuntu_is_white", 0, kWhite},          {"fedora_is_white", 2, kWhite},       {"manjaro_is_white", 12, kWhite},
    {"almalinux_has_none", 6, std::nullopt}, {"macos_has_none", 15, std::nullopt}, {"below_range", -1, std::nullopt},
    {"above_range", 20, std::nullopt},
};

class MarkForeground : public testing::TestWithParam<ForegroundCase>
{
};

TEST_P(MarkForeground, ContrastRule)
{
    EXPECT_EQ(os_mark_foreground(GetParam().kind), GetParam().foreground);
}
INSTANTIATE_TEST_SUITE_P(All, MarkForeground, testing::ValuesIn(kForegroundCases), case_name<ForegroundCase>);

TEST(OsKinds, EveryKindButTheThemeTilesHasABrandColour)
{
    // Kinds 6 and 15 are the same two that have no fixed mark foreground in the table above. The
    // kind is streamed into each check because a failure inside the loop would not otherwise tell
    // which one broke.
    for (int kind = 0; kind < 20; ++kind) {
        const auto os = static_cast<host::OsKind>(kind);
        EXPECT_EQ(os_brand_color(os).has_value(), kind != 6 && kind != 15) << kind;
        EXPECT_TRUE(std::string(os_icon_path(os)).starts_with("icons/os/")) << kind;
    }
    EXPECT_EQ(os_display_name(std::nullopt), "未探测到系统");
    EXPECT_EQ(os_display_name(host::OsKind::Rhel), "Red Hat");
    // A value beyond the known kinds must fall back to the same text as no detected system.
    EXPECT_EQ(os_display_name(static_cast<host::OsKind>(42)), "未探测到系统");
}

struct SelectionCase {
    const char* name;
    CloseTabsMode mode;
    std::size_t count;
    std::size_t position;
    std::vector<std::size_t> want;
};

// Positions count from zero and are expected in ascending order, since comparing vectors also
// compares order. A position past the end is capped: Left with count 3 and position 5 gives 0, 1,
// 2 and not 0 to 4.
const SelectionCase kSelectionCases[] = {
    {"left_of_middle", CloseTabsMode::Left, 3, 1, {0}},
    {"left_position_capped_by_count", CloseTabsMode::Left, 3, 5, {0, 1, 2}},
    {"left_of_first_empty", CloseTabsMode::Left, 3, 0, {}},
    {"right_of_first", CloseTabsMode::Right, 3, 0, {1, 2}},
    {"right_of_last_empty", CloseTabsMode::Right, 3, 2, {}},
    {"others_of_middle", CloseTabsMode::Others, 3, 1, {0, 2}},
    {"others_single_empty", CloseTabsMode::Others, 1, 0, {}},
    {"all", CloseTabsMode::All, 3, 1, {0, 1, 2}},
    {"all_of_none", CloseTabsMode::All, 0, 0, {}},
};

class CloseTabsSelection : public testing::TestWithParam<SelectionCase>
{
};

TEST_P(CloseTabsSelection, Positions)
{
    EXPECT_EQ(close_tabs_selection(GetParam().mode, GetParam().count, GetParam().position), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(All, CloseTabsSelection, testing::ValuesIn(kSelectionCases), case_name<SelectionCase>);

struct AddressCase {
    const char* name;
    const char* address;
    bool is_ip;
};

const AddressCase kAddressCases[] = {
    {"ipv4", "192.0.2.10", true},
    {"ipv4_with_blanks", "  10.0.0.1\t", true},
    {"ipv6", "2001:db8::1", true},
    {"ipv6_loopback", "::1", true},
    {"ipv6_in_brackets", "[2001:db8::1]", true},
    {"ipv6_in_brackets_with_blanks", " [::1] ", true},
    {"name", "web.example.com", false},
    {"name_in_brackets", "[web]", false},
    {"short_ipv4", "1.2.3", false},
    {"ipv4_with_port", "10.0.0.1:22", false},
    {"double_brackets", "[[::1]]", false},
    {"ipv4_in_brackets", "[10.0.0.1]", true},
    {"empty", "", false},
};

class AddressIsIp : public testing::TestWithParam<AddressCase>
{
};

TEST_P(AddressIsIp, Rule)
{
    EXPECT_EQ(address_is_ip(GetParam().address), GetParam().is_ip);
}
INSTANTIATE_TEST_SUITE_P(All, AddressIsIp, testing::ValuesIn(kAddressCases), case_name<AddressCase>);

struct RenameCase {
    const char* name;
    const char* typed;
    const char* default_title;
    // Empty means that no custom title is kept and the tab goes by its default one.
    std::optional<const char*> stored;
};

// Trimming comes before the comparison with the default title, so "  web-01  " clears too. The
// comparison is case-sensitive, and the ideographic space U+3000 counts as a blank.
const RenameCase kRenameCases[] = {
    {"empty_clears", "", "web-01", std::nullopt},
    {"blanks_clear", "   \t ", "web-01", std::nullopt},
    {"ideographic_space_clears", "\u3000", "web-01", std::nullopt},
    {"default_title_clears", "web-01", "web-01", std::nullopt},
    {"default_title_with_blanks_clears", "  web-01  ", "web-01", std::nullopt},
    {"outer_blanks_trimmed_inner_kept", "  prod  db  ", "web-01", "prod  db"},
    {"case_differs_is_stored", "WEB-01", "web-01", "WEB-01"},
    {"new_name", "部署机", "web-01", "部署机"},
};

class RenameCommit : public testing::TestWithParam<RenameCase>
{
};

TEST_P(RenameCommit, StoredTitle)
{
    const auto stored =
        rename_commit_title(QString::fromUtf8(GetParam().typed), QString::fromUtf8(GetParam().default_title));
    if (!GetParam().stored) {
        // The streamed message is evaluated only when the check fails, which is when a value
        // exists to dereference.
        EXPECT_FALSE(stored.has_value()) << stored->toStdString();
        return;
    }
    // Must be an ASSERT: it leaves the test before the next line dereferences an empty optional.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->toStdString(), *GetParam().stored);
}
INSTANTIATE_TEST_SUITE_P(All, RenameCommit, testing::ValuesIn(kRenameCases), case_name<RenameCase>);

struct JumpSearchCase {
    const char* name;
    const char* query;
    std::vector<host::HostId> want;
};

const JumpSearchCase kJumpSearchCases[] = {
    {"upper_case_query_finds_name", "WEB", {1}},
    {"empty_query_finds_all", "", {1, 2, 3}},
    {"address_part", "10.0.0", {1, 2}},
    {"ascii_paren_does_not_close_title", "22)", {}},
    {"fullwidth_paren_closes_title", "22）", {1, 3}},
    {"across_name_and_detail", "db（10", {2}},
    {"no_match", "mail", {}},
};

class JumpHostSearch : public testing::TestWithParam<JumpSearchCase>
{
};

TEST_P(JumpHostSearch, Matches)
{
    const std::vector<JumpHost> offered = {
        {"web-1", "10.0.0.1:22", 1},
        {"db", "10.0.0.2:2200", 2},
        {"bastion", "192.0.2.9:2222", 3},
    };
    // Matches are compared by id, in the order in which they were offered.
    std::vector<host::HostId> found;
    for (const JumpHost& item : search_jump_hosts(offered, QString::fromUtf8(GetParam().query)))
        found.push_back(item.host_id);
    EXPECT_EQ(found, GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(All, JumpHostSearch, testing::ValuesIn(kJumpSearchCases), case_name<JumpSearchCase>);

TEST(JumpHostTitle, NameThenDetailInFullWidthParentheses)
{
    host::HostRecord record;
    record.id = 7;
    record.name = "web-1";
    record.address = "10.0.0.1";
    record.port = 2222;
    EXPECT_EQ(jump_host_title(make_jump_host(record)).toStdString(), "web-1（10.0.0.1:2222）");
}

TEST(HostTooltipMotion, MovingGlidesFromTheOldRowsMiddle)
{
    // The first rectangle is the old row, the second the new one. Their middles lie at 114 and
    // 142, so the glide starts at 114 - 142 = -28.
    HostTooltipAnchor down{true, 5, QRectF(0, 100, 200, 28), QRectF(0, 128, 200, 28)};
    const TooltipMotion motion = host_tooltip_motion(down);
    EXPECT_EQ(motion.id.toStdString(), "host-tooltip-move-5");
    ASSERT_EQ(motion.keyframes.size(), 1u);
    EXPECT_EQ(motion.keyframes[0].target, MotionTarget::Top);
    EXPECT_FLOAT_EQ(motion.keyframes[0].from, -28.0f); // one row above its final place
    EXPECT_FLOAT_EQ(motion.keyframes[0].to, 0.0f);
    EXPECT_EQ(motion.duration.count(), 200);
    EXPECT_FLOAT_EQ(keyframe_value(motion.keyframes[0], motion.easing, 1.0f), 0.0f);

    // An unmoved row still yields a keyframe, one that starts at zero.
    HostTooltipAnchor same{true, 5, QRectF(0, 100, 200, 28), QRectF(0, 100, 200, 28)};
    EXPECT_FLOAT_EQ(host_tooltip_motion(same).keyframes[0].from, 0.0f);
}

TEST(HostTooltipMotion, EnteringSlidesInAndFades)
{
    // With the flag false the empty rectangles play no part: the first keyframe runs from -4 to 0,
    // the second from 0 to 1.
    const TooltipMotion motion = host_tooltip_motion({false, 9, {}, {}});
    EXPECT_EQ(motion.id.toStdString(), "host-tooltip-enter-9");
    ASSERT_EQ(motion.keyframes.size(), 2u);
    EXPECT_FLOAT_EQ(keyframe_value(motion.keyframes[0], motion.easing, 0.0f), -4.0f);
    EXPECT_FLOAT_EQ(keyframe_value(motion.keyframes[1], motion.easing, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(keyframe_value(motion.keyframes[0], motion.easing, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(keyframe_value(motion.keyframes[1], motion.easing, 1.0f), 1.0f);
    EXPECT_EQ(motion.duration.count(), 150);
    // The first half follows 4t³, so 4 * 0.015625 = 0.0625; the second mirrors it, 1 - 0.0625 =
    // 0.9375.
    EXPECT_FLOAT_EQ(ease(Easing::CubicInOut, 0.25f), 0.0625f);
    EXPECT_FLOAT_EQ(ease(Easing::CubicInOut, 0.75f), 0.9375f);
    // Progress beyond 1 is clamped; the bare formula 1 - (1 - t)³ would give 2 here.
    EXPECT_FLOAT_EQ(ease(Easing::CubicOut, 2.0f), 1.0f);
}

} // namespace
