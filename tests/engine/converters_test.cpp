// The converters' fixed cases, and the customer display's own capitals.
#include "code_pages.h"

#include <gtest/gtest.h>

#include <string>

namespace kvitor {
namespace {

// Pins the three code page converters to bytes written out by hand. A case holds its converter as
// a function pointer, so one loop runs them all; further tests walk the display's whole range of
// capitals, compare its small letters with Cp1251ToCp1125, and send all 256 byte values through to
// check the length.
struct Case {
    const char* name;
    std::string (*convert)(std::string_view);
    std::string in;
    std::string out;
};

TEST(Converters, FixedCases) {
    // In "IVA" 0xB2 leaves as the ASCII letter I (0x49), while 0xC2 and 0xC0 become 0x82 and 0x80.
    // The way back differs: 0xF6 gives 0xB2, but 0xF2 stays as it is.
    const Case cases[] = {
        {"empty 1251>1125", Cp1251ToCp1125, "", ""},
        {"empty 1125>1251", Cp1125ToCp1251, "", ""},
        {"empty display", Cp1251ToDisplay, "", ""},
        {"ascii 1251>1125", Cp1251ToCp1125, "Milk 2.5%;*", "Milk 2.5%;*"},
        {"ascii 1125>1251", Cp1125ToCp1251, "Milk 2.5%;*", "Milk 2.5%;*"},
        {"ascii display", Cp1251ToDisplay, "Milk 2.5%;*", "Milk 2.5%;*"},
        {"IVA", Cp1251ToCp1125, "\xB2\xC2\xC0", "\x49\x82\x80"},
        {"I and G of 1125", Cp1125ToCp1251, "\xF6\xF2", "\xB2\xF2"},
        {"KASA on the display", Cp1251ToDisplay, "\xCA\xC0\xD1\xC0", "KACA"},
        {"capital ZHE on the display", Cp1251ToDisplay, "\xC6", "\xB3"},
        {"small zhe on the display", Cp1251ToDisplay, "\xE6", "\xA6"},
        {"hard and soft signs share a code", Cp1251ToDisplay, "\xDA\xDC", "\xC4\xC4"},
        {"small hard sign, G with upturn stay", Cp1251ToDisplay, "\xFA\xFB\xFD\xA5\xB4", "\xFA\xFB\xFD\xA5\xB4"},
        {"small Ukrainian letters on the display", Cp1251ToDisplay, "\xB8\xBA\xB3\xBF", "\xF1\xF5\xF7\xF9"},
        {"capital Ukrainian letters on the display", Cp1251ToDisplay, "\xA8\xAA\xAF\xB2", "\x45\x45\x9F\xAD"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.convert(c.in), c.out) << c.name;
}

// The table is not one to one: indexes 26 and 28 share 0xC4, and 5 and 29 share 0x45, so display
// text can't be turned back into code page 1251.
TEST(Converters, DisplayCapitals) {
    // А..Я of code page 1251 and the display's codes for them.
    const unsigned char expected[32] = {0x41, 0xB0, 0x42, 0xB1, 0xB2, 0x45, 0xB3, 0xB4, 0xB8, 0xB9, 0x4B,
                                        0xBA, 0x4D, 0x48, 0x4F, 0xBB, 0x50, 0x43, 0x54, 0xBC, 0xBF, 0x58,
                                        0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC4, 0x45, 0xC9, 0xCA};
    for (int i = 0; i < 32; ++i) {
        const std::string out = Cp1251ToDisplay(std::string(1, static_cast<char>(0xC0 + i)));
        ASSERT_EQ(out.size(), 1u);
        // Plain char may be signed, and 0xB0 would then compare as -80 with 176; the cast prevents
        // that.
        EXPECT_EQ(static_cast<unsigned char>(out[0]), expected[i]) << "capital " << i;
    }
}

TEST(Converters, DisplaySmallLettersAsCp1125) {
    // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
    // not end.
    for (int b = 0xE0; b <= 0xFF; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Cp1251ToDisplay(one), Cp1251ToCp1125(one)) << "byte " << b;
    }
}

TEST(Converters, OutputHasTheInputsLength) {
    std::string all;
    // Byte 0 is among them, so a converter that treated its input as a C string would return too
    // short a result.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Cp1251ToCp1125(all).size(), 256u);
    EXPECT_EQ(Cp1125ToCp1251(all).size(), 256u);
    EXPECT_EQ(Cp1251ToDisplay(all).size(), 256u);
    EXPECT_EQ(Cp1251ToDisplay(all).substr(0, 128), all.substr(0, 128));
}

} // namespace
} // namespace kvitor
