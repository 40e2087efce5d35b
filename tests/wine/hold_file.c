/* Holds a file open as a program that uses it does, so that nobody can
 * write it meanwhile: hold_file.exe FILE READY STOP opens FILE for reading
 * with only reading shared, creates the file READY, and keeps FILE open
 * until the file STOP exists. scripts/test-packages.sh puts kasalink.dll in
 * its hands to play a sales program that loaded it while the installer runs.
 * Exit 3: FILE could not be opened, or READY not created. */
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 2;
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE)
        return 3;
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE || !CloseHandle(ready))
        return 3;
    while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES)
        Sleep(100);
    CloseHandle(held);
    return 0;
}
