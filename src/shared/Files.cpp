#include "shared/Files.h"

#include "shared/Computer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krna::Files {
namespace {

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

bool Exists(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(Native(path).constData(), &st) == 0;
}

// A name next to destination for a copy in progress, so that the destination only
// ever appears complete.
QString PartialName(const QString& destination) {
    const QFileInfo info(destination);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".") +
           QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".part");
}

// Renames without ever replacing an existing destination (atomically where the
// file system allows it).
bool RenameNoReplace(const QString& from, const QString& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without renameat2 flags: a hard link fails when the name is taken.
    if (::link(Native(from).constData(), Native(to).constData()) == 0) {
        ::unlink(Native(from).constData());
        return true;
    }
    if (errno == EEXIST || Exists(to))
        return false;
    return ::rename(Native(from).constData(), Native(to).constData()) == 0;
}

}  // namespace

bool FileExists(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

QString FileNamePart(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString BaseName(const QString& path) {
    const QString name = FileNamePart(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

QDateTime FileDate(const QString& path) {
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    QDateTime dt = info.lastModified().toLocalTime();
    const QTime t = dt.time();
    dt.setTime(QTime(t.hour(), t.minute(), t.second()));
    return dt;
}

qint64 FileSize(const QString& path) {
    if (path.isEmpty())
        return -1;
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return -1;
    return info.size();
}

QString NewTemporaryFileName(const QString& folder, const QString& prefix, const QString& extension) {
    QString dir = folder.trimmed();
    if (dir.isEmpty())
        dir = Computer::Current().tempFolder;
    if (dir.isEmpty())
        return {};
    if (!dir.endsWith(u'/'))
        dir += u'/';
    // O_EXCL makes the name ours: a name another process created in between is skipped.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString unique =
            QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(0x10000u), 4, 16, QLatin1Char('0')).toUpper();
        const QString path = dir + prefix + unique + extension;
        const int fd = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool DeleteFile(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return false;
    return ::unlink(Native(path).constData()) == 0;
}

bool CopyFile(const QString& source, const QString& destination, bool failIfExists) {
    if (source.isEmpty() || destination.isEmpty() || !FileExists(source))
        return false;
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(destination).canonicalFilePath())
        return false;
    if (failIfExists && Exists(destination))
        return false;
    const QString partial = PartialName(destination);
    if (!QFile::copy(source, partial))
        return false;
    const bool placed = failIfExists
                            ? RenameNoReplace(partial, destination)
                            : ::rename(Native(partial).constData(), Native(destination).constData()) == 0;
    if (!placed)
        QFile::remove(partial);
    return placed;
}

bool MoveFile(const QString& source, const QString& destination, bool replaceExisting) {
    if (source.isEmpty() || destination.isEmpty() || !Exists(source))
        return false;
    if (!replaceExisting && Exists(destination))
        return false;
    const bool moved = replaceExisting ? ::rename(Native(source).constData(), Native(destination).constData()) == 0
                                       : RenameNoReplace(source, destination);
    if (moved)
        return true;
    if (errno != EXDEV || QFileInfo(source).isDir())
        return false;
    // Another file system: copy, then remove the source.
    if (!CopyFile(source, destination, !replaceExisting))
        return false;
    return DeleteFile(source);
}

bool HasAttribute(const QString& path, int attribute) {
    if (path.isEmpty())
        return false;
    struct stat st {};
    const QByteArray native = Native(path);
    if (::lstat(native.constData(), &st) != 0)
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

int WriteTextFile(const QString& path, const QString& text) {
    if (path.isEmpty())
        return 0;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return 0;
    }
    return file.commit() ? 1 : 0;
}

}  // namespace krna::Files
