/*
 * Builds a 64-character lowercase hex token from sixteen std::random_device draws, each giving
 * four digits from its low 16 bits.
 */
#include "http_platform.h"

#include <random>

namespace kvitor::http {

std::string NewToken()
{
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 16; ++i) {
        const unsigned v = random();
        for (int k = 0; k < 4; ++k)
            token += kHex[(v >> (4 * k)) & 0xF];
    }
    return token;
}

} // namespace kvitor::http
