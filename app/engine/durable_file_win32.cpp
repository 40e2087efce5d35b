#include "durable_file.h"

#include "paths.h"

#include <windows.h>

namespace kvitor {

bool AppendDurably(const std::string& path, std::string_view bytes) {
    const std::wstring wide = PathFromText(path).wstring();
    if (wide.empty()) return false;
    HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done);
        ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = FlushFileBuffers(file) && ok;
    return CloseHandle(file) && ok;
}

} // namespace kvitor
