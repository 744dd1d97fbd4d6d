#include "shared/AppendFile.h"

#include <QDir>

#include <cerrno>

#include <windows.h>

#include <algorithm>
#include <string>

namespace krna {

bool AppendToFile(const QString& path, const QByteArray& bytes)
{
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at the end of
    // the file as it is at that moment, in one piece. (FILE_READ_DATA only for the lock.)
    const HANDLE file = CreateFileW(wide.c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EACCES;
        return false;
    }
    // The appenders also take turns by a lock on one byte far past any log's end (so no
    // write ever touches it): a file system that does not make appends whole by itself
    // (some network redirectors) still gets one line after the other. Without the lock
    // (a system that refuses it) the append alone is relied on.
    OVERLAPPED lockAt{};
    lockAt.OffsetHigh = 0x40000000u;
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt) != 0;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - written, qsizetype(1) << 30));
        DWORD n = 0;
        if (!WriteFile(file, bytes.constData() + written, chunk, &n, nullptr) || n == 0) {
            const DWORD error = GetLastError();
            errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
            break;
        }
        written += qsizetype(n);
    }
    if (locked)
        UnlockFileEx(file, 0, 1, 0, &lockAt);
    CloseHandle(file);
    return written == bytes.size();
}

}  // namespace krna
