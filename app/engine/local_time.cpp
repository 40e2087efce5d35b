/*
 * Turns one reading of the system clock into local time text, to the second or with milliseconds.
 */
#include "local_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kvitor {
namespace {

std::string Format(bool withMilliseconds)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // From the same reading as the seconds, so both parts name one instant.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[96];
    // tm counts years from 1900 and months from 0: 124 and 2 give "2024-03".
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Written over the first text's closing zero; 7 ms gives ".007".
    if (withMilliseconds && n > 0 && static_cast<std::size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms));
    return text;
}

} // namespace

std::string LocalTimeText() { return Format(false); }
std::string LocalTimeTextWithMilliseconds() { return Format(true); }

} // namespace kvitor
