// quorvex.exe --help names the Windows places and facilities.

#include "main/program_arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::app {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(ProgramHelpWindows, NamesTheWindowsDataFolderAndPlatform)
{
    const std::string help = help_text();
    EXPECT_THAT(help, HasSubstr("%APPDATA%\\quorvex"));
    EXPECT_THAT(help, HasSubstr("windows, offscreen"));
    EXPECT_THAT(help, Not(HasSubstr("XDG_")));
    EXPECT_THAT(help, Not(HasSubstr("man quorvex")));
}

} // namespace
} // namespace quorvex::app
