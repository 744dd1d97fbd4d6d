// The running-process test of the clean-up on Windows: a Toolhelp snapshot of every
// process with its executable file name. Names compare without regard to case; a name
// given without ".exe" also matches, so "krna5" finds a running "krna5.exe".
#include <windows.h>
#include <tlhelp32.h>

#include "housekeeping/Cleanup.h"

namespace krna {

bool IsProcessRunning(const QString& name)
{
    QString wanted = name;
    const qsizetype nul = wanted.indexOf(QChar(0));
    if (nul >= 0)
        wanted.truncate(nul);
    wanted = wanted.trimmed().toLower();
    if (wanted.isEmpty())
        return false;
    const QString exe = QStringLiteral(".exe");
    const QString wantedWithExe = wanted.endsWith(exe) ? wanted : wanted + exe;

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        const QString running = QString::fromWCharArray(entry.szExeFile).toLower();
        found = running == wanted || running == wantedWithExe;
    }
    CloseHandle(snapshot);
    return found;
}

}  // namespace krna
