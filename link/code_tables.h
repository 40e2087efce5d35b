// The printer's Cyrillic code page and Windows-1251, byte for byte.
// WinDosTable: request data when WinDosPage is 0 (А..я to 0x80..0xBF,
// Є є Ї ї to 0xC0..0xC3, Ё ё as Е е, І і as the Latin I i).
// DosWinTable: reply data when WinDosPage is 0, the inverse for the letters.
#pragma once

#include <array>
#include <cstdint>

namespace kasalink {
namespace detail {

constexpr std::array<std::uint8_t, 256> makeWinDosTable() {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        t[b] = static_cast<std::uint8_t>(b >= 0xC0 ? b - 0x40 : b);
    }
    t[0xA8] = 0x85; // Ё
    t[0xAA] = 0xC0; // Є
    t[0xAF] = 0xC2; // Ї
    t[0xB2] = 0x49; // І as Latin I
    t[0xB3] = 0x69; // і as Latin i
    t[0xB8] = 0xA5; // ё
    t[0xBA] = 0xC1; // є
    t[0xBF] = 0xC3; // ї
    return t;
}

constexpr std::array<std::uint8_t, 256> makeDosWinTable() {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        t[b] = static_cast<std::uint8_t>(b >= 0x80 && b <= 0xBF ? b + 0x40 : b);
    }
    t[0xC0] = 0xAA; // Є
    t[0xC1] = 0xBA; // є
    t[0xC2] = 0xAF; // Ї
    t[0xC3] = 0xBF; // ї
    return t;
}

} // namespace detail

inline constexpr std::array<std::uint8_t, 256> WinDosTable = detail::makeWinDosTable();
inline constexpr std::array<std::uint8_t, 256> DosWinTable = detail::makeDosWinTable();

} // namespace kasalink
