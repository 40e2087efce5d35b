// The one place where the engine opens the files it writes in the data
// folder ("error.log", the journal, the trace, the kept bytes of a submitted
// job) and asks the operating system to put bytes on the disk before it goes
// on. The folder may be shared with other users, who can put a symbolic link
// (on Windows a reparse point) or a hard link where a file of kvitor's is
// expected at any moment, between a look and an open: so a name is never
// opened in a way that follows a link, what was opened is checked to be a
// regular file of one name, and a file rewritten whole is written under a
// new name and renamed over the old one (a rename replaces a link, it never
// writes where the link points).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvitor {

// What stands at a path, the last name not followed.
enum class FileKind { Missing, Regular, Link, Other };
FileKind LookAtFile(const std::string& path);

// How a file is written: its mode when it is made (Linux; an existing file
// wider than it is narrowed to it; on Windows a mode for the owner alone
// makes the file with a protected access list of the user alone, any other
// takes the folder's), and whether the call waits until the bytes are on the
// disk (fsync / FlushFileBuffers).
struct FileWriting {
    unsigned mode = 0644;
    bool durable = true;
};

// Appends `bytes` to the regular file at `path` (created when missing). A
// link, a file of more than one name or anything else is not written. True
// when every byte was written (and, when durable, is on the disk).
bool AppendToFile(const std::string& path, std::string_view bytes, FileWriting how);
inline bool AppendDurably(const std::string& path, std::string_view bytes) { return AppendToFile(path, bytes, {}); }

// Makes `path` hold `bytes` and nothing else: written to a new file of a
// name of its own beside it, then renamed over it, so that a reader sees
// the old content or the new one, whole. What stands at `path` is replaced,
// never written (a link at `path` is replaced by the file, its target is
// left alone). A failed write leaves `path` as it was and no new file. It
// fails where no file can be made in the folder, and on Windows where a
// reader holds the file without sharing its deletion.
bool ReplaceWhole(const std::string& path, std::string_view bytes, FileWriting how);

// Writes `bytes` over the start of the existing regular file at `path` (one
// name, not a link) and cuts it to their length. Makes no file, and needs no
// room on the disk for bytes no longer than the file.
bool OverwriteInPlace(const std::string& path, std::string_view bytes);

// Cuts the existing regular file at `path` (one name, not a link) to `length`.
bool CutFile(const std::string& path, std::uintmax_t length);

// The bytes of the regular file at `path` (one name, not a link); nothing
// for anything else or when it cannot be read.
std::optional<std::string> ReadOwnFile(const std::string& path);

} // namespace kvitor
