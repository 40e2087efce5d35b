// The converters against glibc's own tables of code pages 1251 and 1125,
// letter by letter, apart from the letters the printer's text treats alike.
#include "code_pages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kvitor {
namespace {

// One byte through iconv; nothing when the target has no such character.
std::optional<std::uint8_t> Iconv(const char* to, const char* from, std::uint8_t byte) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || sizeof out - ol != 1) return std::nullopt;
    return static_cast<std::uint8_t>(out[0]);
}

// The Unicode character of a byte, through UTF-32LE.
std::optional<char32_t> CodePoint(const char* from, std::uint8_t byte) {
    iconv_t cd = iconv_open("UTF-32LE", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 1, ol = 4;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || ol != 0) return std::nullopt;
    return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

// The letters of Ukrainian and Russian: А..я, Ё ё, Є є, І і, Ї ї, Ґ ґ.
bool IsCyrillic(std::optional<char32_t> c) {
    if (!c) return false;
    const char32_t u = *c;
    return (u >= 0x0410 && u <= 0x044F) || u == 0x0401 || u == 0x0451 || u == 0x0404 || u == 0x0454 ||
           u == 0x0406 || u == 0x0456 || u == 0x0407 || u == 0x0457 || u == 0x0490 || u == 0x0491;
}

std::uint8_t One(std::string (*convert)(std::string_view), std::uint8_t byte) {
    const std::string out = convert(std::string(1, static_cast<char>(byte)));
    EXPECT_EQ(out.size(), 1u);
    return static_cast<std::uint8_t>(out[0]);
}

TEST(CodePages, IconvKnowsBothCodePages) {
    ASSERT_TRUE(CodePoint("CP1125", 0x80)) << "glibc gconv module CP1125 missing";
    ASSERT_TRUE(CodePoint("CP1251", 0xC0)) << "glibc gconv module CP1251 missing";
}

TEST(CodePages, Cp1251ToCp1125FollowsIconvLetterByLetter) {
    // Ъ Ы Э ъ ы э Ґ ґ stay; І is sent as the Latin I.
    const std::set<int> unchanged = {0xDA, 0xDB, 0xDD, 0xFA, 0xFB, 0xFD, 0xA5, 0xB4};
    int letters = 0;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const std::uint8_t got = One(Cp1251ToCp1125, byte);
        if (b == 0xB2) {
            EXPECT_EQ(got, 0x49);
        } else if (unchanged.count(b) || !IsCyrillic(CodePoint("CP1251", byte))) {
            EXPECT_EQ(got, byte) << "byte " << b;
        } else {
            ++letters;
            EXPECT_EQ(std::optional<std::uint8_t>(got), Iconv("CP1125", "CP1251", byte)) << "byte " << b;
        }
    }
    EXPECT_EQ(letters, 58 + 7); // А..я but Ъ Ы Э ъ ы э, and Ё ё Є є і Ї ї
}

TEST(CodePages, Cp1125ToCp1251FollowsIconvLetterByLetter) {
    const std::set<int> unchanged = {0x9A, 0x9B, 0x9D, 0xEA, 0xEB, 0xED, 0xF2, 0xF3};
    int letters = 0;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const std::uint8_t got = One(Cp1125ToCp1251, byte);
        if (unchanged.count(b) || !IsCyrillic(CodePoint("CP1125", byte))) {
            EXPECT_EQ(got, byte) << "byte " << b;
        } else {
            ++letters;
            EXPECT_EQ(std::optional<std::uint8_t>(got), Iconv("CP1251", "CP1125", byte)) << "byte " << b;
        }
    }
    EXPECT_EQ(letters, 58 + 8); // А..я but Ъ Ы Э ъ ы э, and Ё ё Є є І і Ї ї
}

// A UTF-8 job file's characters are brought into the printer's code page
// exactly as iconv's code page 1251 has them; what 1251 lacks has no byte.
TEST(CodePages, Cp1251OfFollowsIconv) {
    int found = 0;
    for (int b = 0; b < 256; ++b) {
        const std::optional<char32_t> c = CodePoint("CP1251", static_cast<std::uint8_t>(b));
        if (!c) continue;
        ++found;
        EXPECT_EQ(Cp1251Of(*c), std::optional<std::uint8_t>(static_cast<std::uint8_t>(b))) << "byte " << b;
    }
    EXPECT_EQ(found, 255); // 0x98 is no character
    for (char32_t c : {char32_t(0x00BD), char32_t(0x20B4), char32_t(0x0080), char32_t(0xFEFF), char32_t(0xFFFD),
                       char32_t(0x1F600), char32_t(0x04B2)})
        EXPECT_EQ(Cp1251Of(c), std::nullopt) << "U+" << std::hex << static_cast<unsigned>(c);
}

TEST(CodePages, RoundTripOnTheLettersBothConvert) {
    for (int b = 0x80; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        if (b == 0xB2 || Cp1251ToCp1125(one) == one) continue; // І leaves as the Latin I
        EXPECT_EQ(Cp1125ToCp1251(Cp1251ToCp1125(one)), one) << "byte " << b;
    }
}

} // namespace
} // namespace kvitor
