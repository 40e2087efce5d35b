// The three code-page converters over any text.
//
// Checked: one byte out for every byte in, bytes below 0x80 unchanged, each
// byte converted on its own (the text around it does not matter), the DOS
// conversion undone by its inverse on the letters that both convert, and the
// display conversion equal to the DOS one except on the capitals and Ё Є Ї І.
#include "code_pages.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool keptByBoth(unsigned char c) {
    // Ъ Ы Э ъ ы э stay; І goes to the Latin I; Ґ ґ and non-letters stay.
    return c == 0xDA || c == 0xDB || c == 0xDD || c == 0xFA || c == 0xFB || c == 0xFD;
}

bool isWindowsLetter(unsigned char c) {
    return c >= 0xC0 || c == 0xA8 || c == 0xB8 || c == 0xAA || c == 0xBA || c == 0xAF || c == 0xBF || c == 0xB3;
}

bool hasDisplayCode(unsigned char c) {
    return (c >= 0xC0 && c <= 0xDF) || c == 0xA8 || c == 0xAA || c == 0xAF || c == 0xB2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string toDos = kvitor::Cp1251ToCp1125(text);
    const std::string toWin = kvitor::Cp1125ToCp1251(text);
    const std::string toDisplay = kvitor::Cp1251ToDisplay(text);
    FUZZ_REQUIRE(toDos.size() == size && toWin.size() == size && toDisplay.size() == size);

    const std::string back = kvitor::Cp1125ToCp1251(toDos);
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::string_view one = text.substr(i, 1);
        FUZZ_REQUIRE(toDos[i] == kvitor::Cp1251ToCp1125(one)[0]);
        FUZZ_REQUIRE(toWin[i] == kvitor::Cp1125ToCp1251(one)[0]);
        FUZZ_REQUIRE(toDisplay[i] == kvitor::Cp1251ToDisplay(one)[0]);
        if (c < 0x80) {
            FUZZ_REQUIRE(toDos[i] == text[i] && toWin[i] == text[i] && toDisplay[i] == text[i]);
        }
        if (isWindowsLetter(c) && !keptByBoth(c)) {
            FUZZ_REQUIRE(back[i] == text[i]);
        }
        if (!hasDisplayCode(c)) {
            FUZZ_REQUIRE(toDisplay[i] == toDos[i]);
        }
    }
    return 0;
}
