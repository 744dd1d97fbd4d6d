// Windows form of the file component. Same contracts as on Linux (Files.h): a name is
// taken exclusively (CREATE_NEW), a copy appears complete or not at all, and a move
// or copy that must not replace never does (MoveFileExW without the replace flag is
// atomic on one volume). Paths may use "\" or "/", drive letters and UNC names. What
// every build shares is in FilesCommon.cpp.
#include "shared/Files.h"
#include "shared/FilesPlatform.h"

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

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <string>

namespace krna {
namespace {

std::wstring Native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

DWORD Attributes(const QString& path)
{
    if (path.isEmpty())
        return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(Native(path).c_str());
}

}  // namespace

bool files_platform::Exists(const QString& path)
{
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

int files_platform::OpenRegularFile(const QString& path, qint64* size)
{
    struct stat st {};
    if (!Fs().Stat(path, &st, true))
        return -1;  // errno from the seam: ENOENT when there is nothing
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int fd = Fs().Open(path, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    *size = qint64(st.st_size);
    return fd;
}

namespace Files {
namespace {

using files_platform::Exists;

bool IsSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

// A name next to destination for a copy in progress, so that the destination only
// ever appears complete.
QString PartialName(const QString& destination)
{
    const QString folder = destination.left(destination.size() - FileNamePart(destination).size());
    return folder + QStringLiteral(".") + FileNamePart(destination) + QStringLiteral(".") +
           QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".part");
}

// Through the file-system seam (FileSystem.h): MoveFileExW, replacing only when asked.
bool Rename(const QString& from, const QString& to, bool replace)
{
    return Fs().Rename(from, to, replace);
}

}  // namespace

bool FileExists(const QString& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

QString FileNamePart(const QString& path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsSeparator(path[i]) || (i == 1 && path[i] == u':'))
            return path.mid(i + 1);
    }
    return path;
}

QDateTime FileDate(const QString& path)
{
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

qint64 FileSize(const QString& path)
{
    if (path.isEmpty())
        return -1;
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return -1;
    return info.size();
}

bool DeleteFile(const QString& path)
{
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return Fs().Delete(path);
}

bool CopyFile(const QString& source, const QString& destination, bool failIfExists)
{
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

bool HasAttribute(const QString& path, int attribute)
{
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    int bits = 0;
    QString trimmed = path;
    while (trimmed.size() > 1 && IsSeparator(trimmed.back())) trimmed.chop(1);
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

int WriteTextFile(const QString& path, const QString& text)
{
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

}  // namespace Files
}  // namespace krna
