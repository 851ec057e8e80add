#include "core/hex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Every byte against the C library's reading of one base-16 digit:
// the letters of both cases, their neighbours ('/', ':', '@', 'G', '`', 'g')
// and the bytes above 0x7F, which a signed char would make negative.
TEST(HexDigit, AgreesWithStrtolOnEveryByte)
{
    for (int b = 0; b < 256; ++b) {
        const char text[2] = {static_cast<char>(b), '\0'};
        char* end = nullptr;
        const long value = std::strtol(text, &end, 16);
        const int expected = end == text + 1 ? static_cast<int>(value) : -1;
        EXPECT_EQ(quorvex::hex_digit(static_cast<unsigned char>(b)), expected) << "byte " << b;
    }
}

// Every byte written and read back, in both letter cases.
TEST(HexEncode, WritesTwoDigitsPerByteThatReadBack)
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    for (quorvex::HexLetters letters : {quorvex::HexLetters::Lower, quorvex::HexLetters::Upper}) {
        const std::string text = quorvex::hex_encode(bytes, letters);
        ASSERT_EQ(text.size(), 512u);
        EXPECT_EQ(text.substr(0x9E * 2, 4), letters == quorvex::HexLetters::Lower ? "9e9f" : "9E9F");
        for (std::size_t i = 0; i < bytes.size(); ++i)
            EXPECT_EQ(quorvex::hex_digit(text[2 * i]) * 16 + quorvex::hex_digit(text[2 * i + 1]),
                      static_cast<unsigned char>(bytes[i]));
    }
}

} // namespace
