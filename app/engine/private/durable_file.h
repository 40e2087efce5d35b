// The one place where the engine asks the operating system to put bytes on
// the disk before it goes on: the journal's records must outlast a power cut
// or a killed kvitor that follows them.
#pragma once

#include <string>
#include <string_view>

namespace kvitor {

// Appends `bytes` to the file at `path` (created when missing) and waits
// until they are on the disk (fsync / FlushFileBuffers). True when done.
bool AppendDurably(const std::string& path, std::string_view bytes);

} // namespace kvitor
