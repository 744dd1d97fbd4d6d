// The real file system of the Windows build: the same contracts as the POSIX one
// (FileSystem.h), made of the wide Win32 calls and the C runtime's wide descriptors, with
// each failure's system error turned into the errno the callers test.
#include "shared/FileSystem.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <cerrno>
#include <climits>

#include <windows.h>

#include <string>

namespace krna {
namespace {

std::wstring Wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// errno for the last Win32 error.
int ErrnoOf(DWORD error)
{
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        default:
            return EIO;
    }
}

bool Failed()
{
    errno = ErrnoOf(GetLastError());
    return false;
}

// The folder whose volume a path is on: the path itself when it is a folder, else the
// nearest existing parent.
std::wstring VolumeProbe(const QString& path)
{
    QString p = QDir::toNativeSeparators(path);
    for (int i = 0; i < 64 && !p.isEmpty(); ++i) {
        const DWORD attributes = GetFileAttributesW(p.toStdWString().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (!p.endsWith(u'\\'))
                p += u'\\';
            return p.toStdWString();
        }
        const qsizetype cut = p.lastIndexOf(u'\\');
        if (cut <= 0)
            break;
        p.truncate(cut);
    }
    return {};
}

}  // namespace

int RealFileSystem::Open(const QString& path, int flags, unsigned mode)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    // Binary, not inherited (O_CLOEXEC); the mode's owner write bit decides read-only.
    const int permission = (mode & 0200u) || mode == 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    return ::_wopen(Wide(path).c_str(), flags | O_CLOEXEC, permission);
}

qint64 RealFileSystem::Read(int fd, char* data, qint64 size)
{
    const unsigned chunk = size > INT_MAX ? unsigned(INT_MAX) : unsigned(size);
    return ::_read(fd, data, chunk);
}

qint64 RealFileSystem::Write(int fd, const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 left = size - done;
        const unsigned chunk = left > INT_MAX ? unsigned(INT_MAX) : unsigned(left);
        const int n = ::_write(fd, data + done, chunk);
        if (n < 0)
            return -1;
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        done += n;
    }
    return done;
}

bool RealFileSystem::Sync(int fd)
{
    return ::_commit(fd) == 0;
}

bool RealFileSystem::Close(int fd)
{
    return ::_close(fd) == 0;
}

bool RealFileSystem::Rename(const QString& from, const QString& to, bool replace)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing destination,
    // atomically on one volume.
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (replace)
        flags |= MOVEFILE_REPLACE_EXISTING;
    // A destination that another process has open for a moment (a reader of the settings
    // file, a virus scanner) refuses to be replaced until it is closed: try again for a
    // short while before the move counts as failed, as a replace on Linux never waits.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), flags) != 0)
            return true;
        const DWORD error = GetLastError();
        if (!replace || attempt >= 100 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            break;
        Sleep(20);
        SetLastError(error);
    }
    return Failed();
}

bool RealFileSystem::Delete(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return false;
    }
    return DeleteFileW(Wide(path).c_str()) != 0 || Failed();
}

bool RealFileSystem::List(const QString& folder, QStringList* names)
{
    names->clear();
    QString search = QDir::toNativeSeparators(folder);
    if (!search.endsWith(u'\\'))
        search += u'\\';
    search += u'*';
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(search.toStdWString().c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || Failed();  // an empty drive root
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name != u"." && name != u"..")
            names->append(name);
    } while (FindNextFileW(find, &data));
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        errno = ErrnoOf(error);
        return false;
    }
    return true;
}

bool RealFileSystem::CreateFolder(const QString& path, unsigned)
{
    return CreateDirectoryW(Wide(path).c_str(), nullptr) != 0 || Failed();
}

bool RealFileSystem::RemoveFolder(const QString& path)
{
    return RemoveDirectoryW(Wide(path).c_str()) != 0 || Failed();
}

bool RealFileSystem::Stat(const QString& path, struct stat* info, bool)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return Failed();
    *info = {};
    const bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool readOnly = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    // Permission bits as a POSIX reader expects them: private to this user, whose number
    // is the one every Windows file has (see geteuid in PosixOnWindows.h).
    info->st_mode = static_cast<unsigned short>((folder ? _S_IFDIR | 0700 : _S_IFREG | (readOnly ? 0400 : 0600)));
    info->st_uid = static_cast<short>(geteuid());
    info->st_nlink = 1;
    const quint64 size = (quint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info->st_size = static_cast<decltype(info->st_size)>(size);
    const quint64 ticks = (quint64(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    info->st_mtime = static_cast<time_t>(ticks / 10000000ULL - 11644473600ULL);
    info->st_atime = info->st_mtime;
    info->st_ctime = info->st_mtime;
    return true;
}

std::optional<qint64> RealFileSystem::FreeSpace(const QString& path)
{
    ULARGE_INTEGER available{}, total{}, free{};
    const std::wstring probe = VolumeProbe(path);
    if (probe.empty() || !GetDiskFreeSpaceExW(probe.c_str(), &available, &total, &free))
        return std::nullopt;
    return qint64(available.QuadPart);
}

std::optional<qint64> RealFileSystem::TotalSpace(const QString& path)
{
    ULARGE_INTEGER available{}, total{}, free{};
    const std::wstring probe = VolumeProbe(path);
    if (probe.empty() || !GetDiskFreeSpaceExW(probe.c_str(), &available, &total, &free))
        return std::nullopt;
    return qint64(total.QuadPart);
}

bool RealFileSystem::SetMode(const QString& path, unsigned mode)
{
    // Windows keeps one permission bit of its own: read-only.
    return ::_wchmod(Wide(path).c_str(), (mode & 0200u) ? (_S_IREAD | _S_IWRITE) : _S_IREAD) == 0;
}

}  // namespace krna
