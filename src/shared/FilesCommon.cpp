// The parts of the file component that every build shares; the platform's own calls
// are behind FilesPlatform.h.
#include "shared/Files.h"
#include "shared/FilesPlatform.h"

#include "shared/FileSystem.h"
#include "shared/Paths2.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>

namespace krna {

void files_platform::CloseKeepingError(int fd)
{
    const int error = errno;
    Fs().Close(fd);
    errno = error;
}

namespace Files {

QString BaseName(const QString& path)
{
    const QString name = FileNamePart(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

QString NewTemporaryFileName(const QString& folder, const QString& prefix, const QString& extension)
{
    QString dir = folder.trimmed();
    if (dir.isEmpty())
        dir = Paths().GetTemporaryFolder();
    if (dir.isEmpty())
        return {};
    // The caller's form of separator (Qt hands out "/" paths on Windows too).
    dir = Paths().QualifyPath(dir);
    // O_EXCL makes the name ours: a name another process created in between is skipped.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString unique =
            QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(0x10000u), 4, 16, QLatin1Char('0')).toUpper();
        const QString path = dir + prefix + unique + extension;
        const int fd = Fs().Open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            Fs().Close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool MoveFile(const QString& source, const QString& destination, bool replaceExisting)
{
    if (source.isEmpty() || destination.isEmpty() || !files_platform::Exists(source))
        return false;
    if (!replaceExisting && files_platform::Exists(destination)) {
        errno = EEXIST;
        return false;
    }
    if (Fs().Rename(source, destination, replaceExisting))
        return true;
    if (errno != EXDEV || !FileExists(source))
        return false;
    // Another file system (volume): copy, then remove the source.
    if (!CopyFile(source, destination, !replaceExisting))
        return false;
    return DeleteFile(source);
}

std::optional<QByteArray> ReadWholeFile(const QString& path, qint64 maxBytes)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    qint64 size = 0;
    const int fd = files_platform::OpenRegularFile(path, &size);
    if (fd < 0)
        return std::nullopt;
    if (size > maxBytes) {
        Fs().Close(fd);
        errno = EFBIG;
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(size) + 1);  // one more: a file that grew is seen to
    qint64 got = 0;
    for (;;) {
        const qint64 n = Fs().Read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            files_platform::CloseKeepingError(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
        if (got > maxBytes) {
            Fs().Close(fd);
            errno = EFBIG;
            return std::nullopt;
        }
        if (got == bytes.size())
            bytes.resize(std::min<qint64>(bytes.size() * 2, maxBytes + 1));
    }
    Fs().Close(fd);
    bytes.resize(qsizetype(got));
    return bytes;
}

}  // namespace Files
}  // namespace krna
