// What the HTTP interface needs of the operating system: the installation's
// token in a file only its owner can read, and appending a journal line that
// is on the disk when the call returns. One file per platform.
#pragma once

#include <string>

namespace kvitor::http {

struct TokenFile {
    std::string token;   // empty when the file could not be trusted or made
    std::string problem; // why, without the token
    std::string path;
};

// The token in "kvitor.token" in folder (with its trailing separator): made
// on first use, 64 hex digits from the system's random source. Linux: mode
// 0600, owned by the user; a file others may read, or another user's, is not
// used. Windows: a protected access list that grants the file's owner alone.
TokenFile LoadOrCreateToken(const std::string& folder);

// Replaces a file whole with `bytes`: written to "<path>.new" (made afresh,
// never through a link), flushed to the disk, then renamed over the file, so
// that a crash leaves either the old file or the new one. True when all of
// it went.
bool ReplaceDurably(const std::string& path, const std::string& bytes);

// Appends a line to a file (created when missing) and flushes it to the disk.
bool AppendDurably(const std::string& path, const std::string& line);

// 64 hex digits from std::random_device (the system's random source).
std::string NewToken();

} // namespace kvitor::http
