// The reply encoder of the test fixtures, kept apart from the pseudo-terminal
// code so that the Windows build's tests (where there is no POSIX
// pseudo-terminal) use the same two functions.
#include "pty_responder.h"

namespace ptytest {

std::array<std::uint8_t, 4> checkCharacters(std::uint32_t sum) {
    const char* digits = "0123456789:;<=>?";
    return {static_cast<std::uint8_t>(digits[(sum >> 12) & 0xF]), static_cast<std::uint8_t>(digits[(sum >> 8) & 0xF]),
            static_cast<std::uint8_t>(digits[(sum >> 4) & 0xF]), static_cast<std::uint8_t>(digits[sum & 0xF])};
}

Bytes replyFrame(std::uint8_t seq, std::uint8_t cmd, std::string_view data, const std::array<std::uint8_t, 6>& status) {
    Bytes f{0x01, static_cast<std::uint8_t>(data.size() + 0x2B), seq, cmd};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0x04);
    f.insert(f.end(), status.begin(), status.end());
    f.push_back(0x05);
    std::uint32_t sum = 0;
    for (std::size_t i = 1; i < f.size(); ++i) {
        sum += f[i];
    }
    const auto check = checkCharacters(sum);
    f.insert(f.end(), check.begin(), check.end());
    f.push_back(0x03);
    return f;
}

} // namespace ptytest
