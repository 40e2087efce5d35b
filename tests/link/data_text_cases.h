// The data text of every command function, as one table: the call (window 0,
// the given callback, value kCaseValue), the expected result, and for a sent
// command its code and data text. A refused call (result below 0) sends
// nothing and delivers nothing. Portable: the native tests run it against a
// pseudo-terminal, the Windows tests against a COM port under wine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kasalink.h"

namespace linktest {

inline constexpr int32_t kCaseValue = 7;

struct DataTextCase {
    const char* call;                        // the call as written, for messages
    int32_t (*run)(ReplyCallback callback);  // makes the call
    int32_t result;                          // 0: sent; otherwise the refusal
    int32_t code;                            // the command code sent
    const char* text;                        // the data text sent
};

extern const DataTextCase kDataTextCases[];
extern const std::size_t kDataTextCaseCount;

} // namespace linktest
