// The three code-page converters of the engine. Each maps every byte to one
// byte through a fixed table of 256 entries; bytes below 0x80 never change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvitor {

// Cyrillic letters of Windows code page 1251 to DOS code page 1125.
// Ъ Ы Э ъ ы э Ґ ґ stay as they are; І becomes the Latin I.
std::string Cp1251ToCp1125(std::string_view text);
// Cyrillic letters of code page 1125 to code page 1251 (Ъ Ы Э ъ ы э Ґ ґ stay).
std::string Cp1125ToCp1251(std::string_view text);
// Code page 1251 to the codes of the printer's customer display: capitals
// that look Latin become those letters, the others take the display's codes.
std::string Cp1251ToDisplay(std::string_view text);

// The byte of a Unicode character in Windows code page 1251, the printer's
// own; nothing when code page 1251 has no such character.
std::optional<std::uint8_t> Cp1251Of(char32_t character);
// The Unicode character of a byte of code page 1251; 0 for 0x98, which
// stands for none.
char32_t Cp1251Character(std::uint8_t byte);

} // namespace kvitor
