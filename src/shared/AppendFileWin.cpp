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
    // the file as it is at that moment, in one piece.
    const HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EACCES;
        return false;
    }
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
    CloseHandle(file);
    return written == bytes.size();
}

}  // namespace krna
