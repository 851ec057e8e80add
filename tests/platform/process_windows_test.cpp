// Starting a program that outlives this process on Windows: its command
// line splits back into the arguments given, whatever they hold, and it
// sees the variables given on top of this process's environment.

#include "platform/process.h"

#include "core/random.h"
#include "platform/user_folders.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <windows.h>

#include <shellapi.h>

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

struct QuoteCase {
    const char* name;
    const wchar_t* argument;
};

class WindowsCommandLine : public testing::TestWithParam<QuoteCase>
{
};

// What the C runtime's own splitting (CommandLineToArgvW's rules) makes of it.
TEST_P(WindowsCommandLine, SplitsBackIntoTheArgument)
{
    const std::wstring line = L"program.exe " + quoted_argument(GetParam().argument) + L" next";
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, 3) << std::string(GetParam().name);
    EXPECT_EQ(std::wstring(split[1]), std::wstring(GetParam().argument));
    EXPECT_EQ(std::wstring(split[2]), L"next");
    ::LocalFree(split);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsCommandLine,
    testing::Values(QuoteCase{"Plain", L"-NoProfile"}, QuoteCase{"Empty", L""},
                    QuoteCase{"Spaces", L"C:\\Program Files\\Quorvex\\quorvex.exe"},
                    QuoteCase{"Quotes", L"say \"hi\""}, QuoteCase{"TrailingBackslash", L"C:\\a b\\"},
                    QuoteCase{"BackslashesBeforeAQuote", L"a\\\\\"b"},
                    QuoteCase{"LineFeeds", L"$a = 1\n$b = 'x y'\n"}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

TEST(WindowsDetachedProcess, RunsWithTheArgumentsAndTheAddedVariables)
{
    const fs::path folder = fs::temp_directory_path() / ("quorvex-process-test-" + random_alphanumeric_id());
    fs::create_directories(folder);
    const fs::path out = folder / "out.txt";
    const std::string shell = environment_variable("ComSpec").value_or("C:\\windows\\system32\\cmd.exe");
    // cmd.exe has quoting rules of its own: these arguments need no quotes.
    ASSERT_EQ(out.string().find(' '), std::string::npos) << out.string();
    ASSERT_THAT(start_detached_process(shell, {"/c", "echo", "%QUORVEX_TEST_VALUE%>" + out.string()},
                                       {{"QUORVEX_TEST_VALUE", "given"}}),
                Succeeded());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(out);
        std::stringstream read;
        read << in.rdbuf();
        text = read.str();
        if (text.find("given") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(text.substr(0, 5), "given");
    EXPECT_FALSE(start_detached_process((folder / "missing.exe").string(), {}, {}).has_value());
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace
} // namespace quorvex::platform
