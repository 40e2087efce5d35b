/*
 * Every display text goes through setDisplay, which cuts both lines to 20 characters and raises
 * displayChanged_ only when the result differs from what is shown.
 */
#include "printer.h"
#include "printer_texts.h"

namespace fpsim {

void Printer::setDisplay(const std::string& upper, const std::string& lower) {
    std::array<std::string, 2> next = {cut(upper, 20), cut(lower, 20)};
    if (next != display_) {
        display_ = next;
        displayChanged_ = true;
    }
}

void Printer::clearDisplay(const std::string&, Result&, StatusFlags&) { setDisplay("", ""); }
void Printer::displayLower(const std::string& d, Result&, StatusFlags&) { setDisplay(display_[0], d); }
void Printer::displayUpper(const std::string& d, Result&, StatusFlags&) { setDisplay(d, display_[1]); }
void Printer::displayFree(const std::string& d, Result&, StatusFlags&) {
    // With 25 characters, the first 20 go on the upper line and the other 5 on the lower.
    setDisplay(cut(d, 20), d.size() > 20 ? cut(d.substr(20), 20) : std::string());
}
void Printer::displayDateTime(const std::string&, Result&, StatusFlags&) {
    std::string t = nowText();
    // The character at index 8 separates date from time and is dropped.
    setDisplay(t.substr(0, 8), t.substr(9));
}
void Printer::beep(const std::string&, Result&, StatusFlags&) {}
void Printer::openDrawer(const std::string&, Result&, StatusFlags&) {}

} // namespace fpsim
