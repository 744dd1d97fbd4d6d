#include "shared/Paths2.h"

#include "shared/Computer.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/FileSystem.h"
#include "shared/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// Paths use "/" as separator; a path is qualified when it ends with "/". Folder
// listings are sorted by name (code-point order) so that every walk is repeatable.
// Entries that are symbolic links are never followed into: a link to a folder is
// neither walked nor emptied, so no operation reaches outside the folder it was given.
namespace krna {
namespace {

constexpr qsizetype kMaxPathLength = 260;  // kept from the platform of origin
constexpr QChar kSep = u'/';
// Folders the agent makes are its own: working folders, logs, quarantine, history and
// order backups hold company data that no other local user may read.
constexpr unsigned kFolderMode = 0700;

QString UnQualified(const QString& folder) {
    return folder.size() > 1 && folder.endsWith(kSep) ? folder.chopped(1) : folder;
}

// Special: a FIFO, socket or device (or a link to one). It is never listed as a file,
// read, copied or deleted: opening a FIFO would wait for a writer for ever.
enum class Kind { Missing, File, Folder, FolderLink, Special };

struct Entry {
    QString name;
    Kind kind;
};

Kind KindOf(const QString& path) {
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

// Says once per process that something that is not a file or folder was left alone.
void NoteSpecialEntry(const QString& path) {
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

// The entries of a folder ("." and ".." left out), sorted by name. Special entries
// are left out (and noted once).
std::vector<Entry> ListFolder(const QString& qualifiedFolder) {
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
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

bool IsDotName(const QString& name) {
    return name.startsWith(u'.');
}

// Shell file-pattern match: "*" any run, "?" one character, case-insensitive;
// several patterns may be given separated by ";". "*.*" matches every name.
bool MatchOne(QStringView name, QStringView spec) {
    if (spec == u"*.*" || spec == u"*")
        return true;
    qsizetype n = 0, s = 0, starSpec = -1, starName = 0;
    while (n < name.size()) {
        // A "*" of the pattern is always the wildcard, also where the name holds a "*".
        if (s < spec.size() && spec[s] == u'*') {
            starSpec = s++;
            starName = n;
        } else if (s < spec.size() && (spec[s] == u'?' || spec[s].toCaseFolded() == name[n].toCaseFolded())) {
            ++n;
            ++s;
        } else if (starSpec >= 0) {
            s = starSpec + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (s < spec.size() && spec[s] == u'*')
        ++s;
    return s == spec.size();
}

bool MatchSpec(const QString& name, const QString& pattern) {
    const QString p = pattern.trimmed();
    if (p.isEmpty())
        return false;
    for (const QStringView spec : QStringView(p).split(u';', Qt::SkipEmptyParts))
        if (MatchOne(name, spec.trimmed()))
            return true;
    return false;
}

QList<QString> StartList() {
    return {QString()};
}

// Fills the empty first entry, then appends.
void AddFound(QStringList& list, const QString& value) {
    if (list.size() == 1 && list.first().isEmpty())
        list.first() = value;
    else
        list.append(value);
}


// Says an unsafe temporary folder once per distinct text, so that a pass does not
// repeat it for every file it makes.
void NoteUnsafeTemporaryFolder(const QString& text) {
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

QString PrivateTemporaryFolder(const QString& system) {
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
                return unsafe(own, QStringLiteral("it cannot be examined (") + QString::fromLocal8Bit(std::strerror(errno)) +
                                       QStringLiteral(")."));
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

bool Paths2::FolderExists(const QString& path) const {
    QString p = UnQualifyPath(ResolveMappedDrive(path));
    if (p.isEmpty()) {
        if (!path.trimmed().startsWith(kSep))
            return false;
        p = QString(kSep);
    }
    return KindOf(p) == Kind::Folder || KindOf(p) == Kind::FolderLink;
}

bool Paths2::IsFolderWriteable(const QString& path) const {
    if (!FolderExists(path))
        return false;
    const QString file = Files::NewTemporaryFileName(ResolveMappedDrive(FixPath(path, true)),
                                                     QStringLiteral("suz"), QStringLiteral(".tmp"));
    if (file.isEmpty())
        return false;
    const bool exists = Files::FileExists(file);
    Files::DeleteFile(file);
    return exists;
}

bool Paths2::IsFolderEmpty(const QString& path) const {
    return !FolderContainsFolders(path) && !FolderContainsFiles(path, false);
}

bool Paths2::FolderContainsFiles(const QString& path, bool recursive) const {
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (folder.isEmpty())
        return false;
    const auto entries = ListFolder(folder);
    for (const Entry& e : entries)
        if (e.kind == Kind::File && !IsDotName(e.name))
            return true;
    if (recursive)
        for (const Entry& e : entries)
            if (e.kind == Kind::Folder && !IsDotName(e.name) && FolderContainsFiles(folder + e.name, true))
                return true;
    return false;
}

bool Paths2::FolderContainsFolders(const QString& path) const {
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (folder.isEmpty())
        return false;
    for (const Entry& e : ListFolder(folder))
        if ((e.kind == Kind::Folder || e.kind == Kind::FolderLink) && !IsDotName(e.name))
            return true;
    return false;
}

bool Paths2::FolderContainsFile(const QString& path, const QString& fileName, bool recursive) const {
    const QString wanted = fileName.toUpper();
    for (const QString& found : FindFiles(path, QStringLiteral("*.*"), recursive))
        if (!found.isEmpty() && Files::FileNamePart(found).toUpper() == wanted)
            return true;
    return false;
}

QStringList Paths2::FindFiles(const QString& path, const QString& pattern, bool recursive) const {
    return FindFilesWithProgress(path, pattern, recursive, {}, 0);
}

QStringList Paths2::FindFilesWithProgress(const QString& path, const QString& pattern, bool recursive,
                                          const std::function<void(const QString&)>& progress, int width) const {
    QStringList found = StartList();
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const Entry& e : ListFolder(folder)) {
            if (e.kind == Kind::File) {
                if (MatchSpec(e.name, pattern))
                    AddFound(found, folder + e.name);
            } else if (e.kind == Kind::Folder && !IsDotName(e.name)) {
                if (progress) {
                    progress(CompactPathForDisplay(folder + e.name, width));
                    LetMessageQueueRun();
                }
                if (recursive)
                    walk(folder + e.name + kSep);
            }
        }
    };
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (!folder.isEmpty())
        walk(folder);
    return found;
}

QStringList Paths2::FindFolders(const QString& path) const {
    QStringList found = StartList();
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const Entry& e : ListFolder(folder)) {
            if (e.kind != Kind::Folder || IsDotName(e.name))
                continue;
            AddFound(found, folder + e.name);
            walk(folder + e.name + kSep);
        }
    };
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (!folder.isEmpty())
        walk(folder);
    return found;
}

qint32 Paths2::GetFolderSize(const QString& path, bool recursive) const {
    qint32 total = 0;
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const Entry& e : ListFolder(folder)) {
            if (IsDotName(e.name))
                continue;
            if (e.kind == Kind::File) {
                const auto low = static_cast<qint32>(static_cast<quint32>(std::max<qint64>(0, Files::FileSize(folder + e.name))));
                qint32 sum = 0;
                if (!__builtin_add_overflow(total, low, &sum))
                    total = sum;
            } else if (e.kind == Kind::Folder && recursive) {
                walk(folder + e.name + kSep);
            }
        }
    };
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (!folder.isEmpty())
        walk(folder);
    return total;
}

qint32 Paths2::GetFolderFileCount(const QString& path, bool recursive, const QString& pattern) const {
    return GetFolderFileCountEx(path, recursive, pattern, -1);
}

qint32 Paths2::GetFolderFileCountEx(const QString& path, bool recursive, const QString& pattern,
                                    int attributeFilter) const {
    qint32 count = 0;
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const Entry& e : ListFolder(folder)) {
            if (IsDotName(e.name) || !MatchSpec(e.name, pattern))
                continue;
            if (e.kind == Kind::File) {
                if (attributeFilter == -1 || Files::HasAttribute(folder + e.name, attributeFilter))
                    ++count;
            } else if (e.kind == Kind::Folder && recursive) {
                walk(folder + e.name + kSep);
            }
        }
    };
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (!folder.isEmpty())
        walk(folder);
    return count;
}

qint32 Paths2::GetFolderFolderCount(const QString& path, bool recursive) const {
    qint32 count = 0;
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const Entry& e : ListFolder(folder)) {
            if (e.kind != Kind::Folder || IsDotName(e.name))
                continue;
            ++count;
            if (recursive)
                walk(folder + e.name + kSep);
        }
    };
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (!folder.isEmpty())
        walk(folder);
    return count;
}

bool Paths2::SplitPath(const QString& source, QString& path, QString& file, QString& extension) const {
    path.clear();
    file.clear();
    extension.clear();
    if (source.contains(kSep) && !source.contains(u'.')) {
        path = source;
        return true;
    }
    const qsizetype slash = source.lastIndexOf(kSep);
    path = source.left(slash + 1);
    file = source.mid(slash + 1);
    const qsizetype dot = file.lastIndexOf(u'.');
    if (dot >= 0) {
        extension = file.mid(dot);
        file = file.left(dot);
    }
    path = FixPath(path, true);
    return true;
}

bool Paths2::SplitPath2(const QString& source, QString& path, QString& fileName) const {
    QString p, file, extension;
    if (!SplitPath(source, p, file, extension))
        return false;
    path = p;
    fileName = file + extension;
    return true;
}

QString Paths2::FixPath(const QString& path, bool add) const {
    const QString trimmed = path.trimmed();
    return add ? QualifyPath(trimmed) : UnQualifyPath(trimmed);
}

QString Paths2::FixForFileName(const QString& fileName, const QString& replaceCharacter, bool allowSpaces) const {
    QString out;
    out.reserve(fileName.size());
    for (const QChar c : fileName)
        out += CharacterIsAllowedForFileName(QString(c)) ? QString(c) : replaceCharacter;
    if (!allowSpaces)
        out.replace(u' ', replaceCharacter);
    return out;
}

bool Paths2::CharacterIsAllowedForFileName(const QString& value) const {
    static const QString kNotAllowed = QStringLiteral("\\/:*?\"><|");
    return !(value.size() == 1 && kNotAllowed.contains(value.at(0)));
}

QString Paths2::TrimNull(QString& data) const {
    const qsizetype nul = data.indexOf(QChar(u'\0'));
    if (nul >= 0)
        data.truncate(nul);
    return data;
}

QString Paths2::QualifyPath(const QString& path) const {
    if (path.isEmpty() || path.endsWith(kSep))
        return path;
    return path + kSep;
}

QString Paths2::UnQualifyPath(const QString& path) const {
    QString p = path.trimmed();
    if (p.endsWith(kSep))
        p.chop(1);
    return p;
}

bool Paths2::CreateFolder(const QString& path) const {
    if (path.size() < 1 || path.size() > kMaxPathLength)
        return false;
    if (FolderExists(path))
        return true;
    return Fs().CreateFolder(UnQualifyPath(ResolveMappedDrive(path)), kFolderMode);
}

bool Paths2::CreateNestedFolder(const QString& path) const {
    if (path.size() < 1 || path.size() > kMaxPathLength)
        return false;
    const QString p = path.trimmed();
    // An absolute path starts at the root, which (like a drive) is never created.
    QString running = p.startsWith(kSep) ? QString(kSep) : QString();
    for (const QString& part : p.split(kSep, Qt::SkipEmptyParts)) {
        running = QualifyPath(running) + part;
        if (!CreateFolder(ResolveMappedDrive(running)))
            return false;
    }
    return FolderExists(path);
}

bool Paths2::DeleteFolder(const QString& path, bool emptyFirst) const {
    if (path.size() < 1 || path.size() > kMaxPathLength)
        return false;
    if (!FolderExists(path))
        return true;
    const QString folder = UnQualifyPath(ResolveMappedDrive(path));
    if (KindOf(folder) == Kind::FolderLink) {
        // A link to a folder: remove the link, never what it points at.
        Fs().Delete(folder);
        return !FolderExists(path);
    }
    if (emptyFirst) {
        const std::function<void(const QString&)> empty = [&](const QString& qualified) {
            for (const Entry& e : ListFolder(qualified)) {
                if (e.kind == Kind::Folder) {
                    if (IsDotName(e.name))
                        continue;
                    empty(qualified + e.name + kSep);
                    Fs().RemoveFolder(qualified + e.name);
                } else {
                    Files::DeleteFile(qualified + e.name);
                }
            }
        };
        empty(QualifyPath(folder));
    }
    Fs().RemoveFolder(folder);
    return !FolderExists(path);
}

QString Paths2::GetTemporaryFolder() const {
    QString temp = Computer::Current().tempFolder;
    const QString system = FixPath(TrimNull(temp), true);
    if (system.isEmpty())
        return system;
    return PrivateTemporaryFolder(system);
}

QString Paths2::CreateTemporaryFolder(const QString& path, const QString& folderName, bool forceUnique) const {
    const QString base = FixPath(path.isEmpty() || !FolderExists(path) ? GetTemporaryFolder() : path, true);
    if (base.isEmpty())
        return {};
    // Candidates are created with an exclusive mkdir: when two processes race for the
    // same name, only one gets it and the other goes on to the next number.
    const auto makeNew = [](const QString& candidate) {
        return candidate.size() <= kMaxPathLength && Fs().CreateFolder(candidate, kFolderMode);
    };
    const QString first = base + folderName;
    if (KindOf(first) == Kind::Missing) {
        if (makeNew(first))
            return first;
        if (KindOf(first) == Kind::Missing)
            return {};
    }
    if (!forceUnique)
        return FolderExists(first) ? first : QString();
    for (int n = 1; n <= 999; ++n) {
        const QString candidate = first + QString::number(n);
        if (KindOf(candidate) != Kind::Missing)
            continue;
        if (makeNew(candidate))
            return candidate;
    }
    return {};
}

QString Paths2::CompactPathForDisplay(const QString& path, int width) {
    if (width <= 0 || path.size() <= width)
        return path;
    static const QString kEllipsis = QStringLiteral("...");
    if (width <= kEllipsis.size())
        return kEllipsis.left(width);
    // Keep the last part (the file or folder name) whole where it fits, as the
    // shell's path compaction does: /home/user/.../name.
    const qsizetype slash = path.lastIndexOf(kSep);
    if (slash > 0) {
        const QString tail = path.mid(slash);
        const qsizetype headLength = width - kEllipsis.size() - tail.size();
        if (headLength > 0)
            return path.left(headLength) + kEllipsis + tail;
    }
    const qsizetype keep = width - kEllipsis.size();
    const qsizetype head = keep / 2;
    return path.left(head) + kEllipsis + path.right(keep - head);
}

QString Paths2::ResolveMappedDrive(const QString& path) {
    // Drive letters mapped to network shares exist only on Windows.
    return path;
}

const Paths2& Paths() {
    static const Paths2 instance;
    return instance;
}

}  // namespace krna
