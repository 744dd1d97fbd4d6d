// Windows form of the file component. Same contracts as on Linux (Files.h): a name is
// taken exclusively (CREATE_NEW), a copy appears complete or not at all, and a move
// or copy that must not replace never does (MoveFileExW without the replace flag is
// atomic on one volume). Paths may use "\" or "/", drive letters and UNC names.
#include "shared/Files.h"

#include "shared/Computer.h"
#include "shared/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <windows.h>
// <windows.h> names its own CopyFile, MoveFile and DeleteFile.
#undef CopyFile
#undef MoveFile
#undef DeleteFile

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>

namespace krna::Files {
namespace {

std::wstring Native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

DWORD Attributes(const QString& path) {
    if (path.isEmpty())
        return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(Native(path).c_str());
}

bool Exists(const QString& path) {
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

// A name next to destination for a copy in progress, so that the destination only
// ever appears complete.
QString PartialName(const QString& destination) {
    const QString folder = destination.left(destination.size() - FileNamePart(destination).size());
    return folder + QStringLiteral(".") + FileNamePart(destination) + QStringLiteral(".") +
           QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".part");
}

// Through the file-system seam (FileSystem.h): MoveFileExW, replacing only when asked.
bool Rename(const QString& from, const QString& to, bool replace) {
    return Fs().Rename(from, to, replace);
}

}  // namespace

bool FileExists(const QString& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

QString FileNamePart(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsSeparator(path[i]) || (i == 1 && path[i] == u':'))
            return path.mid(i + 1);
    }
    return path;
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
    // The caller's form: "/" for a folder written with "/" only (as Qt gives paths).
    if (!IsSeparator(dir.back()))
        dir += dir.contains(u'/') && !dir.contains(u'\\') ? u'/' : u'\\';
    // O_EXCL (CREATE_NEW) makes the name ours: a name another process created in between is skipped.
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

bool DeleteFile(const QString& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return Fs().Delete(path);
}

bool CopyFile(const QString& source, const QString& destination, bool failIfExists) {
    if (source.isEmpty() || destination.isEmpty() || !FileExists(source))
        return false;
    if (QFileInfo(source).canonicalFilePath().compare(QFileInfo(destination).canonicalFilePath(),
                                                      Qt::CaseInsensitive) == 0)
        return false;
    if (failIfExists && Exists(destination))
        return false;
    const QString partial = PartialName(destination);
    if (!CopyFileW(Native(source).c_str(), Native(partial).c_str(), TRUE))
        return false;
    const bool placed = Rename(partial, destination, !failIfExists);
    if (!placed)
        Fs().Delete(partial);
    return placed;
}

bool MoveFile(const QString& source, const QString& destination, bool replaceExisting) {
    if (source.isEmpty() || destination.isEmpty() || !Exists(source))
        return false;
    if (!replaceExisting && Exists(destination))
        return false;
    if (Rename(source, destination, replaceExisting))
        return true;
    if (errno != EXDEV || QFileInfo(source).isDir())
        return false;
    // Another volume: copy, then remove the source.
    if (!CopyFile(source, destination, !replaceExisting))
        return false;
    return DeleteFile(source);
}

bool HasAttribute(const QString& path, int attribute) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    int bits = 0;
    QString trimmed = path;
    while (trimmed.size() > 1 && IsSeparator(trimmed.back()))
        trimmed.chop(1);
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) || FileNamePart(trimmed).startsWith(u'.'))
        bits |= 2;
    if (attributes & FILE_ATTRIBUTE_SYSTEM)
        bits |= 4;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        bits |= 16;
    // The agent's "normal": none of the above (the archive and other bits do not count).
    if (bits == 0)
        bits = 128;
    return (bits & attribute) != 0;
}

std::optional<QByteArray> ReadWholeFile(const QString& path, qint64 maxBytes) {
    struct stat st {};
    if (!Fs().Stat(path, &st, true) || !S_ISREG(st.st_mode)) {
        if (errno == 0)
            errno = EINVAL;
        return std::nullopt;
    }
    if (qint64(st.st_size) > maxBytes) {
        errno = EFBIG;
        return std::nullopt;
    }
    const int fd = Fs().Open(path, O_RDONLY, 0);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size) + 1);  // one more: a file that grew is seen to
    qint64 got = 0;
    for (;;) {
        const qint64 n = Fs().Read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            const int error = errno;
            Fs().Close(fd);
            errno = error;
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
