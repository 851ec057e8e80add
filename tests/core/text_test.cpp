// Model texts: placeholders filled in order, and the installed catalogue
// consulted when a text is formed.

#include "core/text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quorvex::core {
namespace {

struct FormatCase {
    const char* name;
    const char* pattern;
    // Refers to an array it does not own. The cases below are static, so their arrays outlive the
    // copies that ValuesIn makes.
    std::initializer_list<std::string_view> values;
    const char* want;
};

class FormatText : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatText, Cases)
{
    EXPECT_EQ(format_text(GetParam().pattern, GetParam().values), GetParam().want);
}

// Values go in by number in one pass. In the third case %1 becomes the text %2, which is not
// looked at again; a repeated replacement would give "x and x".
const FormatCase kFormatCases[] = {
    {"in_order", "无法监听 %1：%2", {"127.0.0.1:80", "busy"}, "无法监听 127.0.0.1:80：busy"},
    {"out_of_order", "%2 then %1", {"a", "b"}, "b then a"},
    {"value_holding_a_placeholder_stays", "%1 and %2", {"%2", "x"}, "%2 and x"},
    {"placeholder_without_value_stays", "%1 of %3", {"one"}, "one of %3"},
    {"lone_percent_and_zero", "100% %0", {"x"}, "100% %0"},
    {"trailing_percent", "50%", {}, "50%"},
};
// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(All, FormatText, testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A catalogue backed by a map whose key spells out the whole request: the source, then | and the
// disambiguation if there is one, then #one or #many if there is a count. A count of 1 for "%n
// 个文件" looks up "%n 个文件#one".
class MapCatalogue : public TextCatalogue
{
public:
    std::map<std::string, std::string, std::less<>> texts;
    std::string translate(std::string_view source, const char* disambiguation, int count) const override
    {
        std::string key(source);
        if (disambiguation)
            key += std::string("|") + disambiguation;
        // A negative count means that the text has none. Zero takes the #many form, as in English.
        if (count >= 0)
            key += count == 1 ? "#one" : "#many";
        const auto it = texts.find(key);
        // An empty string reports that there is no translation, and ModelText::tr then uses the
        // source.
        return it == texts.end() ? std::string() : it->second;
    }
};

TEST(ModelTextCatalogue, TranslatesWhileInstalledAndFallsBackToTheSource)
{
    EXPECT_EQ(ModelText::tr("连接超时"), "连接超时"); // no catalogue: the source

    MapCatalogue catalogue;
    catalogue.texts = {{"连接超时", "Connection timed out"},
                       {"无法监听 %1：%2", "Cannot listen on %1: %2"},
                       {"下载|the Downloads folder", "Downloads"}};
    install_text_catalogue(&catalogue);
    EXPECT_EQ(ModelText::tr("连接超时"), "Connection timed out");
    EXPECT_EQ(ModelText::tr("无法监听 %1：%2", {"[::1]:22", "denied"}), "Cannot listen on [::1]:22: denied");
    EXPECT_EQ(ModelText::tr("下载", "the Downloads folder"), "Downloads");
    EXPECT_EQ(ModelText::tr("下载"), "下载");         // the other use has no entry here
    EXPECT_EQ(ModelText::tr("未知的文字"), "未知的文字"); // no translation: the source

    // The catalogue is a local installed by address, so it must be taken out before it goes out of
    // scope. The next test also expects to start without one.
    install_text_catalogue(nullptr);
    EXPECT_EQ(ModelText::tr("连接超时"), "连接超时");
}

TEST(ModelTextCatalogue, ACountChoosesTheFormAndFillsPercentN)
{
    // No catalogue: the source, with the count in place of %n.
    EXPECT_EQ(ModelText::tr("%n 个文件", nullptr, 1), "1 个文件");
    // The count fills %n and the list fills %1, so the count takes up no numbered place.
    EXPECT_EQ(ModelText::tr("上传 %n 个文件到 %1", nullptr, 12, {"web-01"}), "上传 12 个文件到 web-01");
    // A value holding %n stays as it is.
    EXPECT_EQ(ModelText::tr("%1：%n 项", nullptr, 2, {"%n"}), "%n：2 项");

    MapCatalogue catalogue;
    catalogue.texts = {{"%n 个文件#one", "%n file"},
                       {"%n 个文件#many", "%n files"},
                       {"上传 %n 个文件到 %1#one", "Upload %n file to %1"},
                       {"上传 %n 个文件到 %1#many", "Upload %n files to %1"}};
    install_text_catalogue(&catalogue);
    EXPECT_EQ(ModelText::tr("%n 个文件", nullptr, 1), "1 file");
    EXPECT_EQ(ModelText::tr("%n 个文件", nullptr, 0), "0 files");
    // This count does not fit in a 32-bit int, which is what translate takes. The form must still
    // be #many, and the digits must come from the full count.
    EXPECT_EQ(ModelText::tr("%n 个文件", nullptr, 5'000'000'000), "5000000000 files");
    EXPECT_EQ(ModelText::tr("上传 %n 个文件到 %1", nullptr, 1, {"web-01"}), "Upload 1 file to web-01");
    EXPECT_EQ(ModelText::tr("上传 %n 个文件到 %1", nullptr, 2, {"web-01"}), "Upload 2 files to web-01");
    // Taken out here for the same reason: the catalogue ends with this test.
    install_text_catalogue(nullptr);
}

} // namespace
} // namespace quorvex::core
