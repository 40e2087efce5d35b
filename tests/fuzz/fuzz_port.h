// A serial port for the fuzz targets of the exchange: the "printer" answers
// each request with the bytes it was given, then stays silent. Silence costs
// no time here, so a reply that never completes is judged at once.
#pragma once

#include <cstdint>
#include <vector>

namespace fuzzport {

// The bytes that the next request is answered with (they arrive after the write).
void setReply(const std::uint8_t* bytes, std::size_t count);
// The frame of the last write.
const std::vector<std::uint8_t>& lastWrite();
// Bytes of the reply that the exchange read.
std::size_t bytesRead();

} // namespace fuzzport
