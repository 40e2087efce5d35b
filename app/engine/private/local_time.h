// The machine's local time as kvitor's own files write it:
// "YYYY-MM-DD hh:mm:ss", with ".mmm" where a file tells replies apart.
#pragma once

#include <string>

namespace kvitor {

std::string LocalTimeText();
std::string LocalTimeTextWithMilliseconds();

} // namespace kvitor
