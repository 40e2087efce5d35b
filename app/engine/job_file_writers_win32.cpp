// Windows: a file that some handle holds open for writing cannot be opened
// by one that shares reading only. A writer that denies all sharing makes
// that open fail too, and so does one that shares reading: the one-second
// tick and the wake on the file's change (which comes while it is written)
// both see a file being written as such, and look again later.
#include "job_file_access.h"

#include <windows.h>

namespace kvitor {

bool OpenForWritingElsewhere(const std::filesystem::path& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

} // namespace kvitor
