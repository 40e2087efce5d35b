#include "code_pages.h"

#include <array>
#include <cstdint>

namespace kvitor {
namespace {

using Table = std::array<std::uint8_t, 256>;

constexpr Table Identity() {
    Table t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return t;
}

constexpr Table MakeCp1251ToCp1125() {
    Table t = Identity();
    for (int b = 0xC0; b <= 0xEF; ++b) t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b - 0x40); // А..п
    for (int b = 0xF0; b <= 0xFF; ++b) t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b - 0x10); // р..я
    // Ъ Ы Э ъ ы э have no place of their own in the printer's text and stay.
    for (int b : {0xDA, 0xDB, 0xDD, 0xFA, 0xFB, 0xFD}) t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
    t[0xA8] = 0xF0; // Ё
    t[0xB8] = 0xF1; // ё
    t[0xAA] = 0xF4; // Є
    t[0xBA] = 0xF5; // є
    t[0xB2] = 0x49; // І goes as the Latin I
    t[0xB3] = 0xF7; // і
    t[0xAF] = 0xF8; // Ї
    t[0xBF] = 0xF9; // ї
    return t;
}

constexpr Table MakeCp1125ToCp1251() {
    Table t = Identity();
    for (int b = 0x80; b <= 0xAF; ++b) t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b + 0x40); // А..п
    for (int b = 0xE0; b <= 0xEF; ++b) t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b + 0x10); // р..я
    for (int b : {0x9A, 0x9B, 0x9D, 0xEA, 0xEB, 0xED}) t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
    t[0xF0] = 0xA8; // Ё
    t[0xF1] = 0xB8; // ё
    t[0xF4] = 0xAA; // Є
    t[0xF5] = 0xBA; // є
    t[0xF6] = 0xB2; // І
    t[0xF7] = 0xB3; // і
    t[0xF8] = 0xAF; // Ї
    t[0xF9] = 0xBF; // ї
    return t;
}

constexpr Table MakeCp1251ToDisplay() {
    Table t = MakeCp1251ToCp1125();
    // The customer display has its own codes for the capitals.
    constexpr std::uint8_t capitals[32] = {
        0x41, 0xB0, 0x42, 0xB1, 0xB2, 0x45, 0xB3, 0xB4, // А Б В Г Д Е Ж З
        0xB8, 0xB9, 0x4B, 0xBA, 0x4D, 0x48, 0x4F, 0xBB, // И Й К Л М Н О П
        0x50, 0x43, 0x54, 0xBC, 0xBF, 0x58, 0xC0, 0xC1, // Р С Т У Ф Х Ц Ч
        0xC2, 0xC3, 0xC4, 0xC5, 0xC4, 0x45, 0xC9, 0xCA, // Ш Щ Ъ Ы Ь Э Ю Я
    };
    for (int i = 0; i < 32; ++i) t[static_cast<std::size_t>(0xC0 + i)] = capitals[i];
    t[0xA8] = 0x45; // Ё
    t[0xAA] = 0x45; // Є
    t[0xAF] = 0x9F; // Ї
    t[0xB2] = 0xAD; // І
    return t;
}

// The characters of the bytes 0x80 to 0xBF of code page 1251 (0x98 has
// none); 0xC0 to 0xFF are А to я in order.
constexpr char32_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

constexpr Table kCp1251ToCp1125 = MakeCp1251ToCp1125();
constexpr Table kCp1125ToCp1251 = MakeCp1125ToCp1251();
constexpr Table kCp1251ToDisplay = MakeCp1251ToDisplay();

std::string Convert(std::string_view text, const Table& table) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(table[static_cast<std::uint8_t>(c)]);
    return out;
}

} // namespace

std::string Cp1251ToCp1125(std::string_view text) { return Convert(text, kCp1251ToCp1125); }
std::string Cp1125ToCp1251(std::string_view text) { return Convert(text, kCp1125ToCp1251); }
std::string Cp1251ToDisplay(std::string_view text) { return Convert(text, kCp1251ToDisplay); }

char32_t Cp1251Character(std::uint8_t byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kCp1251High[byte - 0x80];
}

std::optional<std::uint8_t> Cp1251Of(char32_t character) {
    if (character < 0x80) return static_cast<std::uint8_t>(character);
    // А to я are 0xC0 to 0xFF in order; the table holds the rest.
    if (character >= 0x0410 && character <= 0x044F) return static_cast<std::uint8_t>(0xC0 + (character - 0x0410));
    for (std::size_t i = 0; i < 64; ++i)
        if (kCp1251High[i] == character) return static_cast<std::uint8_t>(0x80 + i);
    return std::nullopt;
}

} // namespace kvitor
