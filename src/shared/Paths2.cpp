// The path and folder utilities' platform part on Linux: "/" is the separator and the
// root plays the part of a drive. Entries that are symbolic links are never followed
// into: a link to a folder is neither walked nor emptied, so no operation reaches
// outside the folder it was given. What every build shares is in Paths2Common.cpp.
#include "shared/Paths2.h"
#include "shared/Paths2Platform.h"

#include "shared/DebugLog.h"
#include "shared/FileSystem.h"

#include <QSet>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace krna {

using namespace paths_platform;

namespace {

constexpr QChar kSep = u'/';

QString UnQualified(const QString& folder)
{
    return folder.size() > 1 && folder.endsWith(kSep) ? folder.chopped(1) : folder;
}

// Says once per process that something that is not a file or folder was left alone.
void NoteSpecialEntry(const QString& path)
{
    static std::mutex mutex;
    static QSet<QString> noted;
    {
        std::lock_guard lock(mutex);
        if (noted.contains(path))
            return;
        noted.insert(path);
    }
    DebugLog(QStringLiteral("The item '") + path +
             QStringLiteral("' is not a regular file or folder (a pipe, socket or device) and is left alone."));
}

// Says an unsafe temporary folder once per distinct text, so that a pass does not
// repeat it for every file it makes.
void NoteUnsafeTemporaryFolder(const QString& text)
{
    static std::mutex mutex;
    static QString last;
    {
        std::lock_guard lock(mutex);
        if (last == text)
            return;
        last = text;
    }
    DebugLog(text);
}

}  // namespace

bool paths_platform::IsSeparator(QChar c)
{
    return c == kSep;
}

QChar paths_platform::SeparatorOf(const QString&)
{
    return kSep;
}

qsizetype paths_platform::LastSeparator(const QString& path)
{
    return path.lastIndexOf(kSep);
}

Kind paths_platform::KindOf(const QString& path)
{
    struct stat st {};
    if (!Fs().Stat(path, &st, false))
        return Kind::Missing;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (!Fs().Stat(path, &target, true))
            return Kind::File;  // a dangling link: removable like a file, never read
        if (S_ISDIR(target.st_mode))
            return Kind::FolderLink;
        return S_ISREG(target.st_mode) ? Kind::File : Kind::Special;
    }
    return S_ISREG(st.st_mode) ? Kind::File : Kind::Special;
}

std::vector<Entry> paths_platform::ListEntries(const QString& qualifiedFolder)
{
    std::vector<Entry> entries;
    QStringList names;
    if (!Fs().List(UnQualified(qualifiedFolder), &names))
        return entries;
    entries.reserve(static_cast<size_t>(names.size()));
    for (const QString& name : names) {
        const Kind kind = KindOf(qualifiedFolder + name);
        if (kind == Kind::Special) {
            NoteSpecialEntry(qualifiedFolder + name);
            continue;
        }
        if (kind != Kind::Missing)
            entries.push_back({name, kind});
    }
    return entries;
}

void paths_platform::RemoveFolderLink(const QString& path)
{
    Fs().Delete(path);
}

bool paths_platform::SplitRoot(const QString& path, QString* root, QString* rest)
{
    // An absolute path starts at the root, which (like a drive) is never created.
    *root = path.startsWith(kSep) ? QString(kSep) : QString();
    *rest = path;
    return true;
}

bool paths_platform::IsDrive(const QString&)
{
    return false;
}

QString PrivateTemporaryFolder(const QString& system)
{
    const QString folder = system.endsWith(kSep) ? system : system + kSep;
    struct stat st {};
    if (!Fs().Stat(UnQualified(folder), &st, true) || !S_ISDIR(st.st_mode))
        return folder;  // missing: whatever is made there fails, and says so
    const uid_t me = ::geteuid();
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!othersWrite && (st.st_uid == me || st.st_uid == 0))
        return folder;  // only this user (or the system) can add or remove names here
    const auto unsafe = [&](const QString& path, const QString& why) {
        NoteUnsafeTemporaryFolder(QStringLiteral("Error: The temporary folder '") + path +
                                  QStringLiteral("' is not safe to use: ") + why +
                                  QStringLiteral(" Set TMPDIR to a folder only this user can write to."));
        return QString();
    };
    if (!(st.st_mode & S_ISVTX))
        return unsafe(UnQualified(folder),
                      QStringLiteral("other users may write to it and remove or replace what this user puts there."));
    // A shared folder such as /tmp: everything goes into a folder of this user's own,
    // so that no other user can take a name first or read what is in it.
    const QString own = folder + QStringLiteral("krna5rwsync-") + QString::number(me);
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat mine {};
        if (!Fs().Stat(own, &mine, false)) {
            if (errno != ENOENT)
                return unsafe(own, QStringLiteral("it cannot be examined (") +
                                       QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(")."));
            if (Fs().CreateFolder(own, kFolderMode) || errno == EEXIST)
                continue;  // look again at what is there now
            return unsafe(own, QStringLiteral("it cannot be created (") + QString::fromLocal8Bit(std::strerror(errno)) +
                                   QStringLiteral(")."));
        }
        if (!S_ISDIR(mine.st_mode))
            return unsafe(own, QStringLiteral("it is not a folder (another user may have put it there)."));
        if (mine.st_uid != me)
            return unsafe(own, QStringLiteral("it belongs to another user."));
        if ((mine.st_mode & 077) != 0 && !Fs().SetMode(own, kFolderMode))
            return unsafe(own, QStringLiteral("its permissions cannot be made private."));
        return own + kSep;
    }
    return unsafe(own, QStringLiteral("it keeps changing."));
}

bool Paths2::FolderExists(const QString& path) const
{
    QString p = UnQualifyPath(ResolveMappedDrive(path));
    if (p.isEmpty()) {
        if (!path.trimmed().startsWith(kSep))
            return false;
        p = QString(kSep);
    }
    return KindOf(p) == Kind::Folder || KindOf(p) == Kind::FolderLink;
}

QString Paths2::ResolveMappedDrive(const QString& path)
{
    // Drive letters mapped to network shares exist only on Windows.
    return path;
}

}  // namespace krna
