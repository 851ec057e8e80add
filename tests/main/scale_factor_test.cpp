// Which QT_SCALE_FACTOR values start-up drops before the application object
// reads them.

#include "main/scale_factor.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex::app {
namespace {

// Feeds each table row's text straight to drops_scale_factor and compares the answer with the
// row's flag, so no case has to set the environment variable.
struct ScaleFactorCase {
    const char* name;
    std::string value;
    // True for a whole number text below 1, and for nan and inf; text that is empty or only partly
    // a number, such as "0.8x", expects false.
    bool dropped;
};

// The embedded_nul row passes length 4 because a plain literal would stop at the NUL and become
// "0.8", which is dropped.
const ScaleFactorCase kScaleFactorCases[] = {
    {"below_one", "0.8", true},
    {"just_below_one", "0.999", true},
    {"half", ".5", true},
    {"zero", "0", true},
    {"negative", "-1.5", true},
    {"exponent_below_one", "8e-1", true},
    {"surrounded_by_space", " 0.75\n", true},
    {"plus_sign", "+0.9", true},
    {"not_a_number_value", "nan", true},
    {"infinite", "inf", true},
    {"one", "1", false},
    {"one_with_decimals", "1.0", false},
    {"desktop_fraction", "1.25", false},
    {"one_and_a_half", "1.5", false},
    {"double", "2", false},
    {"empty", "", false},
    {"only_space", "  ", false},
    {"comma_decimal", "0,8", false},  // Qt reads no number here and ignores it
    {"trailing_text", "0.8x", false},
    {"word", "small", false},
    {"embedded_nul", std::string("0.8\0", 4), false},
};

class DropsScaleFactor : public testing::TestWithParam<ScaleFactorCase> {};

TEST_P(DropsScaleFactor, Cases)
{
    EXPECT_EQ(drops_scale_factor(GetParam().value), GetParam().dropped) << '"' << GetParam().value << '"';
}

// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, DropsScaleFactor, testing::ValuesIn(kScaleFactorCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::app
