// Descriptions of the command codes, Windows-1251 texts.
#pragma once

#include <cstdint>

namespace kasalink {

// The text of codes 33..109 that have one, else "Неверная команда".
// Static texts, never freed.
const char* describeCommand(std::int32_t code);

} // namespace kasalink
