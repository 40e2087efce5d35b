/* Stands in for icacls.exe in the wine prefix of scripts/test-packages.sh
 * (wine's own icacls changes nothing and says nothing): appends its command
 * line, as UTF-8, to the file KVITOR_ICACLS_LOG names, and exits with 5
 * when that line contains the text of KVITOR_ICACLS_FAIL, else with 0. It
 * changes no access list. Exit 3: the line could not be recorded. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

int main(void)
{
    const char* log = getenv("KVITOR_ICACLS_LOG");
    const char* fail = getenv("KVITOR_ICACLS_FAIL");
    char line[16384];
    int n = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line - 1, NULL, NULL);
    if (n <= 0)
        return 3;
    line[n - 1] = '\n';
    line[n] = '\0';
    if (log && *log) {
        HANDLE h = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD put = 0;
        if (h == INVALID_HANDLE_VALUE)
            return 3;
        BOOL ok = WriteFile(h, line, (DWORD)n, &put, NULL) && put == (DWORD)n;
        ok = CloseHandle(h) && ok;
        if (!ok)
            return 3;
    }
    return fail && *fail && strstr(line, fail) ? 5 : 0;
}
