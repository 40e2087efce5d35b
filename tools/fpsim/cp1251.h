// The printer's text is Windows code page 1251; the tape and the event log are UTF-8.
#ifndef FPSIM_CP1251_H
#define FPSIM_CP1251_H

#include <string>

namespace fpsim {

std::string cp1251ToUtf8(const std::string& text);
// Characters without a code in 1251 become "?".
std::string utf8ToCp1251(const std::string& text);

} // namespace fpsim

#endif
