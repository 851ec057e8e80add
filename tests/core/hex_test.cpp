#include "core/hex.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

} // namespace
