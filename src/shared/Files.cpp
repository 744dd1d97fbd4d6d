// The file component on Linux: POSIX calls through the file-system seam (FileSystem.h).
// What every build shares is in FilesCommon.cpp.
#include "shared/Files.h"
#include "shared/FilesPlatform.h"

#include "shared/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace krna {

bool files_platform::Exists(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && Fs().Stat(path, &st, false);
}

int files_platform::OpenRegularFile(const QString& path, qint64* size)
{
    struct stat found {};
    if (!Fs().Stat(path, &found, true))
        return -1;  // errno from stat: ENOENT when there is nothing
    if (!S_ISREG(found.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK: should the file have been swapped for a FIFO since the test above,
    // opening it does not wait for a writer; the descriptor's own type is checked.
    const int fd = Fs().Open(path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Fs().Close(fd);
        errno = EINVAL;
        return -1;
    }
    *size = qint64(st.st_size);
    return fd;
}

namespace Files {
namespace {

using files_platform::CloseKeepingError;
using files_platform::Exists;

constexpr qint64 kCopyChunk = 256 * 1024;

// A regular file at path (a link to one counts); a FIFO, socket or device never does.
bool IsRegular(const QString& path, struct stat* out = nullptr)
{
    struct stat st {};
    if (path.isEmpty() || !Fs().Stat(path, &st, true) || !S_ISREG(st.st_mode))
        return false;
    if (out)
        *out = st;
    return true;
}

// A name next to destination for a copy in progress, so that the destination only
// ever appears complete.
QString PartialName(const QString& destination)
{
    const QFileInfo info(destination);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".") +
           QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".part");
}

// Writes all of bytes to a new file created exclusively at path with mode. On failure
// the file is removed again.
bool WriteNewFile(const QString& path, const QByteArray& bytes, unsigned mode)
{
    const int fd = Fs().Open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0)
        return false;
    bool ok = Fs().Write(fd, bytes.constData(), bytes.size()) == bytes.size();
    if (!ok)
        CloseKeepingError(fd);
    else
        ok = Fs().Close(fd);
    if (!ok) {
        const int error = errno;
        Fs().Delete(path);
        errno = error;
    }
    return ok;
}

}  // namespace

bool FileExists(const QString& path)
{
    return IsRegular(path);
}

QString FileNamePart(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QDateTime FileDate(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || !Fs().Stat(path, &st, true))
        return {};
    return QDateTime::fromSecsSinceEpoch(qint64(st.st_mtim.tv_sec)).toLocalTime();
}

qint64 FileSize(const QString& path)
{
    struct stat st {};
    if (!IsRegular(path, &st))
        return -1;
    return qint64(st.st_size);
}

bool DeleteFile(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || !Fs().Stat(path, &st, false))
        return false;
    // Only files and links: a folder, FIFO, socket or device is never removed here.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return Fs().Delete(path);
}

bool CopyFile(const QString& source, const QString& destination, bool failIfExists)
{
    if (source.isEmpty() || destination.isEmpty() || !IsRegular(source))
        return false;
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(destination).canonicalFilePath())
        return false;
    if (failIfExists && Exists(destination)) {
        errno = EEXIST;
        return false;
    }
    // O_NONBLOCK: should the source have been swapped for a FIFO since the test above,
    // opening it does not wait for a writer; the descriptor's own type is checked.
    const int in = Fs().Open(source, O_RDONLY | O_NONBLOCK, 0);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        Fs().Close(in);
        errno = EINVAL;
        return false;
    }
    const QString partial = PartialName(destination);
    // A new file with the creator's default permissions: the copy is for whoever
    // reads the destination folder (a shared SYNC folder is read by other users).
    const int out = Fs().Open(partial, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (out < 0) {
        CloseKeepingError(in);
        return false;
    }
    std::vector<char> buffer(static_cast<size_t>(kCopyChunk));
    bool ok = true;
    for (;;) {
        const qint64 n = Fs().Read(in, buffer.data(), kCopyChunk);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (Fs().Write(out, buffer.data(), n) != n) {
            ok = false;
            break;
        }
    }
    ok = ok && Fs().Sync(out);
    if (!ok) {
        CloseKeepingError(out);
        CloseKeepingError(in);
    } else {
        Fs().Close(in);
        ok = Fs().Close(out);
    }
    ok = ok && Fs().Rename(partial, destination, !failIfExists);
    if (!ok) {
        const int error = errno;
        Fs().Delete(partial);
        errno = error;
    }
    return ok;
}

bool HasAttribute(const QString& path, int attribute)
{
    if (path.isEmpty())
        return false;
    struct stat st {};
    if (!Fs().Stat(path, &st, false))
        return false;
    int bits = 0;
    const QString name = FileNamePart(path.endsWith(u'/') && path.size() > 1 ? path.chopped(1) : path);
    if (name.startsWith(u'.'))
        bits |= 2;
    if (S_ISDIR(st.st_mode))
        bits |= 16;
    if ((!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) || st.st_uid != ::geteuid())
        bits |= 4;
    if (bits == 0)
        bits = 128;
    return (bits & attribute) != 0;
}

int WriteTextFile(const QString& path, const QString& text)
{
    if (path.isEmpty())
        return 0;
    // Written beside the file and renamed over it, so that the file is either the old
    // text or the new, never half of it. A file being replaced keeps its permissions;
    // a new one is for this user only.
    unsigned mode = 0600;
    struct stat st {};
    if (Fs().Stat(path, &st, true)) {
        if (!S_ISREG(st.st_mode))
            return 0;
        mode = unsigned(st.st_mode) & 07777u;
    }
    const QString partial = PartialName(path);
    if (!WriteNewFile(partial, text.toUtf8(), mode))
        return 0;
    if (!Fs().Rename(partial, path, true)) {
        Fs().Delete(partial);
        return 0;
    }
    return 1;
}

}  // namespace Files
}  // namespace krna
