// The reply encoder of the test fixtures (tests/support/pty) for the Windows
// build, where the rest of that fixture (a POSIX pseudo-terminal) does not
// exist: the link's core tests need only these two functions.
#include "pty_responder.h"

namespace ptytest {

std::array<std::uint8_t, 4> checkCharacters(std::uint32_t sum) {
    std::array<std::uint8_t, 4> check{};
    for (int i = 0; i < 4; ++i) {
        check[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(((sum >> (12 - 4 * i)) & 0xF) + 0x30);
    }
    return check;
}

Bytes replyFrame(std::uint8_t seq, std::uint8_t cmd, std::string_view data, const std::array<std::uint8_t, 6>& status) {
    Bytes f;
    f.reserve(data.size() + 17);
    f.push_back(0x01);
    f.push_back(static_cast<std::uint8_t>(data.size() + 0x2B));
    f.push_back(seq);
    f.push_back(cmd);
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
