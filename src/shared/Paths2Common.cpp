// The path and folder utilities as every build has them. Folder listings are sorted by
// name (code-point order) so that every walk is repeatable, on both builds alike; what
// the platform's file system says is behind Paths2Platform.h.
#include "shared/Paths2.h"
#include "shared/Paths2Platform.h"

#include "shared/Computer.h"
#include "shared/FileSystem.h"
#include "shared/Files.h"
#include "shared/Wait.h"

#include <algorithm>

namespace krna {

using namespace paths_platform;

namespace {

// The entries of a folder ("." and ".." left out), sorted by name.
std::vector<Entry> ListFolder(const QString& qualifiedFolder)
{
    // Both the dot entries and the special kinds are ListEntries' business; this step only tidies
    // and orders what it gives. The folder text must already end with a separator, because callers
    // build each entry's path as folder + name.
    std::vector<Entry> entries = ListEntries(qualifiedFolder);
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.kind == Kind::Missing; }),
        entries.end());
    // Plain text comparison, not a natural or locale order: "B" comes before "a", and "a10" before
    // "a2".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// The names between separators, empty ones left out.
QStringList SplitParts(const QString& path)
{
    QStringList parts;
    qsizetype start = 0;
    // Runs one step past the last character so that the final part is taken without a closing
    // separator. "/a//b/" gives "a" and "b": a part is added only when it has at least one
    // character.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || IsSeparator(path[i])) {
            if (i > start)
                parts.append(path.mid(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// True for every name that starts with a dot, not just "." and "..". The methods differ in where
// they apply it: FindFiles still lists dot files but does not enter dot folders.
bool IsDotName(const QString& name)
{
    return name.startsWith(u'.');
}

// Shell file-pattern match: "*" any run, "?" one character, case-insensitive;
// several patterns may be given separated by ";". "*.*" matches every name.
bool MatchOne(QStringView name, QStringView spec)
{
    // Needed as a case of its own: in the loop below, "*.*" would ask for a dot, and a name such
    // as "README" would not match.
    if (spec == u"*.*" || spec == u"*")
        return true;
    // starSpec is the position of the last "*" met in the pattern (-1 for none) and starName is
    // where in the name the text after that "*" is being tried.
    qsizetype n = 0, s = 0, starSpec = -1, starName = 0;
    while (n < name.size()) {
        // A "*" of the pattern is always the wildcard, also where the name holds a "*".
        if (s < spec.size() && spec[s] == u'*') {
            // The "*" starts by matching nothing; it grows only when a later character fails.
            starSpec = s++;
            starName = n;
        } else if (s < spec.size() && (spec[s] == u'?' || spec[s].toCaseFolded() == name[n].toCaseFolded())) {
            ++n;
            ++s;
        } else if (starSpec >= 0) {
            // Mismatch after a "*": let it swallow one more character and try again. For name
            // "aab" and pattern "*ab", the "b" fails against the second "a", so the name position
            // goes back to 1 and "ab" then matches. Going back to the last "*" alone is enough.
            s = starSpec + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (s < spec.size() && spec[s] == u'*') ++s;
    // The name is used up; it matches only if nothing but "*" was left of the pattern.
    return s == spec.size();
}

// One matching pattern is enough. Spaces around each are ignored, so "*.txt; *.log" works as two
// patterns; an empty pattern matches no name at all.
bool MatchSpec(const QString& name, const QString& pattern)
{
    const QString p = pattern.trimmed();
    if (p.isEmpty())
        return false;
    for (const QStringView spec : QStringView(p).split(u';', Qt::SkipEmptyParts))
        if (MatchOne(name, spec.trimmed()))
            return true;
    return false;
}

// The list starts with one empty text, so that a caller may read the first entry even when nothing
// was found.
QList<QString> StartList()
{
    return {QString()};
}

// Fills the empty first entry, then appends.
void AddFound(QStringList& list, const QString& value)
{
    // Found values hold at least the folder's text and are never empty, so an empty single entry
    // can only be the one from StartList.
    if (list.size() == 1 && list.first().isEmpty())
        list.first() = value;
    else
        list.append(value);
}

}  // namespace

// Finds out by trying: a temporary file is asked for in the folder, and only its presence on disk
// counts as writeable.
bool Paths2::IsFolderWriteable(const QString& path) const
{
    if (!FolderExists(path))
        return false;
    const QString file = Files::NewTemporaryFileName(ResolveMappedDrive(FixPath(path, true)), QStringLiteral("suz"),
                                                     QStringLiteral(".tmp"));
    if (file.isEmpty())
        return false;
    // Looked up before the deletion, which would otherwise remove the evidence.
    const bool exists = Files::FileExists(file);
    Files::DeleteFile(file);
    return exists;
}

// Dot names do not count, so a folder that holds only ".config" is reported as empty although it
// still has an entry.
bool Paths2::IsFolderEmpty(const QString& path) const
{
    return !FolderContainsFolders(path) && !FolderContainsFiles(path, false);
}

bool Paths2::FolderContainsFiles(const QString& path, bool recursive) const
{
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (folder.isEmpty())
        return false;
    const auto entries = ListFolder(folder);
    // This level is checked first, so that subfolders are read only when no file is found here.
    for (const Entry& e : entries)
        if (e.kind == Kind::File && !IsDotName(e.name))
            return true;
    if (recursive)
        for (const Entry& e : entries)
            if (e.kind == Kind::Folder && !IsDotName(e.name) && FolderContainsFiles(folder + e.name, true))
                return true;
    return false;
}

bool Paths2::FolderContainsFolders(const QString& path) const
{
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (folder.isEmpty())
        return false;
    // Links to folders count here, although the walks in the other methods do not enter them.
    for (const Entry& e : ListFolder(folder))
        if ((e.kind == Kind::Folder || e.kind == Kind::FolderLink) && !IsDotName(e.name))
            return true;
    return false;
}

// The name is compared as a whole, ignoring case, and is not a pattern. The full list is built
// before the first comparison, so a recursive call costs a complete walk even when the file is
// near the top.
bool Paths2::FolderContainsFile(const QString& path, const QString& fileName, bool recursive) const
{
    const QString wanted = fileName.toUpper();
    for (const QString& found : FindFiles(path, QStringLiteral("*.*"), recursive))
        if (!found.isEmpty() && Files::FileNamePart(found).toUpper() == wanted)
            return true;
    return false;
}

QStringList Paths2::FindFiles(const QString& path, const QString& pattern, bool recursive) const
{
    return FindFilesWithProgress(path, pattern, recursive, {}, 0);
}

QStringList Paths2::FindFilesWithProgress(const QString& path, const QString& pattern, bool recursive,
                                          const std::function<void(const QString&)>& progress, int width) const
{
    QStringList found = StartList();
    // Held in a std::function so that the lambda can call itself by name.
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const Entry& e : ListFolder(folder)) {
            if (e.kind == Kind::File) {
                if (MatchSpec(e.name, pattern))
                    AddFound(found, folder + e.name);
            } else if (e.kind == Kind::Folder && !IsDotName(e.name)) {
                // Reported for each subfolder met, also when the search does not go into it. A
                // width of 0 leaves the path uncut.
                if (progress) {
                    progress(CompactPathForDisplay(folder + e.name, width));
                    LetMessageQueueRun();
                }
                if (recursive)
                    walk(folder + e.name + SeparatorOf(folder));
            }
        }
    };
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    // A blank path stays empty through FixPath and QualifyPath; the walk is then skipped and the
    // list keeps its single empty entry.
    if (!folder.isEmpty())
        walk(folder);
    return found;
}

// Always goes through the whole tree. A folder is listed before the folders inside it, and the
// starting folder itself is not in the list.
QStringList Paths2::FindFolders(const QString& path) const
{
    QStringList found = StartList();
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const Entry& e : ListFolder(folder)) {
            if (e.kind != Kind::Folder || IsDotName(e.name))
                continue;
            AddFound(found, folder + e.name);
            walk(folder + e.name + SeparatorOf(folder));
        }
    };
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (!folder.isEmpty())
        walk(folder);
    return found;
}

qint32 Paths2::GetFolderSize(const QString& path, bool recursive) const
{
    qint32 total = 0;
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const Entry& e : ListFolder(folder)) {
            if (IsDotName(e.name))
                continue;
            if (e.kind == Kind::File) {
                // FileSize gives -1 when it has no size to report, for instance when the file
                // vanished after the listing; that counts as 0.
                const auto low =
                    static_cast<qint32>(static_cast<quint32>(std::max<qint64>(0, Files::FileSize(folder + e.name))));
                qint32 sum = 0;
                // A file whose size would overflow the 32-bit total is left out and the total
                // stays as it was: at 2,000,000,000, a file of 500,000,000 bytes is skipped, while
                // a later one of 100,000,000 is still added.
                if (!__builtin_add_overflow(total, low, &sum))
                    total = sum;
            } else if (e.kind == Kind::Folder && recursive) {
                walk(folder + e.name + SeparatorOf(folder));
            }
        }
    };
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (!folder.isEmpty())
        walk(folder);
    return total;
}

qint32 Paths2::GetFolderFileCount(const QString& path, bool recursive, const QString& pattern) const
{
    // -1 switches the attribute test off, so that files count whatever their attributes.
    return GetFolderFileCountEx(path, recursive, pattern, -1);
}

qint32 Paths2::GetFolderFileCountEx(const QString& path, bool recursive, const QString& pattern,
                                    int attributeFilter) const
{
    qint32 count = 0;
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const Entry& e : ListFolder(folder)) {
            // The pattern is tested before the kind of entry, so it also decides which subfolders
            // are entered: with "*.txt" a subfolder "docs" is not walked, with "*.*" every one
            // without a leading dot is.
            if (IsDotName(e.name) || !MatchSpec(e.name, pattern))
                continue;
            if (e.kind == Kind::File) {
                if (attributeFilter == -1 || Files::HasAttribute(folder + e.name, attributeFilter))
                    ++count;
            } else if (e.kind == Kind::Folder && recursive) {
                walk(folder + e.name + SeparatorOf(folder));
            }
        }
    };
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (!folder.isEmpty())
        walk(folder);
    return count;
}

// Subfolders with a leading dot and links to folders are neither counted nor entered.
qint32 Paths2::GetFolderFolderCount(const QString& path, bool recursive) const
{
    qint32 count = 0;
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const Entry& e : ListFolder(folder)) {
            if (e.kind != Kind::Folder || IsDotName(e.name))
                continue;
            ++count;
            if (recursive)
                walk(folder + e.name + SeparatorOf(folder));
        }
    };
    const QString folder = QualifyPath(ResolveMappedDrive(FixPath(path, true)));
    if (!folder.isEmpty())
        walk(folder);
    return count;
}

bool Paths2::SplitPath(const QString& source, QString& path, QString& file, QString& extension) const
{
    // The results are cleared before source is read, so source must not be the same variable as
    // one of them. SplitPath2 avoids this with its own locals.
    path.clear();
    file.clear();
    extension.clear();
    // A path without any dot is taken to be a folder as a whole: "/home/user/data" comes back in
    // path unchanged, with no separator added and the other two empty.
    if (LastSeparator(source) >= 0 && !source.contains(u'.')) {
        path = source;
        return true;
    }
    const qsizetype slash = LastSeparator(source);
    // Without a separator the position is -1, which makes path empty and file the whole text.
    path = source.left(slash + 1);
    file = source.mid(slash + 1);
    // Only the last dot counts, and the extension keeps it: "/a/b.tar.gz" gives "/a/", "b.tar" and
    // ".gz". A name such as ".profile" becomes all extension with an empty file part.
    const qsizetype dot = file.lastIndexOf(u'.');
    if (dot >= 0) {
        extension = file.mid(dot);
        file = file.left(dot);
    }
    path = FixPath(path, true);
    return true;
}

bool Paths2::SplitPath2(const QString& source, QString& path, QString& fileName) const
{
    QString p, file, extension;
    if (!SplitPath(source, p, file, extension))
        return false;
    path = p;
    // The extension still has its dot, so joining the two restores the name exactly.
    fileName = file + extension;
    return true;
}

QString Paths2::FixPath(const QString& path, bool add) const
{
    const QString trimmed = path.trimmed();
    return add ? QualifyPath(trimmed) : UnQualifyPath(trimmed);
}

QString Paths2::FixForFileName(const QString& fileName, const QString& replaceCharacter, bool allowSpaces) const
{
    QString out;
    out.reserve(fileName.size());
    // Each forbidden character is replaced on its own by the whole replacement text, so "a:b?"
    // becomes "a-b-"; an empty replacement drops them.
    for (const QChar c : fileName) out += CharacterIsAllowedForFileName(QString(c)) ? QString(c) : replaceCharacter;
    if (!allowSpaces)
        out.replace(u' ', replaceCharacter);
    return out;
}

bool Paths2::CharacterIsAllowedForFileName(const QString& value) const
{
    static const QString kNotAllowed = QStringLiteral("\\/:*?\"><|");
    // Judges single characters only: empty text or text of two or more characters is reported as
    // allowed, whatever it contains.
    return !(value.size() == 1 && kNotAllowed.contains(value.at(0)));
}

QString Paths2::TrimNull(QString& data) const
{
    // Cuts the caller's own text as well as returning it; pass a copy if the original is still
    // needed.
    const qsizetype nul = data.indexOf(QChar(u'\0'));
    if (nul >= 0)
        data.truncate(nul);
    return data;
}

QString Paths2::QualifyPath(const QString& path) const
{
    // Empty text stays empty. Adding a separator would turn "no path" into the root.
    if (path.isEmpty() || IsSeparator(path.back()))
        return path;
    return path + SeparatorOf(path);
}

QString Paths2::UnQualifyPath(const QString& path) const
{
    QString p = path.trimmed();
    // Removes one separator at most. The root "/" becomes empty text, which is why FolderExists on
    // Linux turns that back into "/".
    if (!p.isEmpty() && IsSeparator(p.back()))
        p.chop(1);
    return p;
}

bool Paths2::CreateFolder(const QString& path) const
{
    if (path.size() < 1 || path.size() > kMaxPathLength)
        return false;
    // A folder that is already there is a success, and so is a link to one.
    if (FolderExists(path))
        return true;
    if (Fs().CreateFolder(UnQualifyPath(ResolveMappedDrive(path)), kFolderMode))
        return true;
    // Another process may have made it at the same moment (the first lines of several
    // agents' logs): its folder serves as well as our own.
    return FolderExists(path);
}

// Builds the path one part at a time: "/a/b" makes "/a" and then "/a/b", while a relative "a/b"
// starts from "a".
bool Paths2::CreateNestedFolder(const QString& path) const
{
    if (path.size() < 1 || path.size() > kMaxPathLength)
        return false;
    QString running, rest;
    if (!SplitRoot(path.trimmed(), &running, &rest))
        return false;
    for (const QString& part : SplitParts(rest)) {
        running = running.isEmpty() ? part : QualifyPath(running) + part;
        // A drive is only a starting point and cannot be created.
        if (IsDrive(running))
            continue;
        // Stops at the first failure; the folders made up to then are left in place.
        if (!CreateFolder(ResolveMappedDrive(running)))
            return false;
    }
    return FolderExists(path);
}

bool Paths2::DeleteFolder(const QString& path, bool emptyFirst) const
{
    if (path.size() < 1 || path.size() > kMaxPathLength)
        return false;
    // The result tells whether the folder is gone at the end, so a missing one counts as deleted.
    if (!FolderExists(path))
        return true;
    const QString folder = UnQualifyPath(ResolveMappedDrive(path));
    if (KindOf(folder) == Kind::FolderLink) {
        // A link to a folder: remove the link, never what it points at.
        RemoveFolderLink(folder);
        return !FolderExists(path);
    }
    if (emptyFirst) {
        const std::function<void(const QString&)> empty = [&](const QString& qualified) {
            for (const Entry& e : ListFolder(qualified)) {
                if (e.kind == Kind::Folder) {
                    // Subfolders with a leading dot are kept with all they hold. Files with a
                    // leading dot have no such test and are deleted.
                    if (IsDotName(e.name))
                        continue;
                    // Contents go before the folder that holds them. Single failures are not
                    // reported here; the final FolderExists shows whether anything kept the folder
                    // in place.
                    empty(qualified + e.name + SeparatorOf(qualified));
                    Fs().RemoveFolder(qualified + e.name);
                } else if (e.kind == Kind::FolderLink) {
                    RemoveFolderLink(qualified + e.name);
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

QString Paths2::GetTemporaryFolder() const
{
    // A copy, because TrimNull changes the text it is given.
    QString temp = Computer::Current().tempFolder;
    const QString system = FixPath(TrimNull(temp), true);
    if (system.isEmpty())
        return system;
    return PrivateTemporaryFolder(system);
}

QString Paths2::CreateTemporaryFolder(const QString& path, const QString& folderName, bool forceUnique) const
{
    // A given folder that does not exist is not created; the temporary folder is used in its
    // place. The base is empty when that has no usable folder either.
    const QString base =
        FixPath(path.isEmpty() || !FolderExists(path) ? GetTemporaryFolder() : ResolveMappedDrive(path), true);
    if (base.isEmpty())
        return {};
    // Candidates are created exclusively (a folder that exists is never taken): when two
    // processes race for the same name, only one gets it and the other goes on to the
    // next number.
    const auto makeNew = [](const QString& candidate) {
        return candidate.size() <= kMaxPathLength && Fs().CreateFolder(candidate, kFolderMode);
    };
    const QString first = base + folderName;
    // Asks for any kind of entry, not only folders, so a file with this name also counts as taken.
    if (KindOf(first) == Kind::Missing) {
        if (makeNew(first))
            return first;
        // Still nothing there after the failed creation, so no other process took the name;
        // numbered names are not tried.
        if (KindOf(first) == Kind::Missing)
            return {};
    }
    // Without forceUnique an existing folder is shared, including one that another process made a
    // moment ago; a file in its place gives empty text.
    if (!forceUnique)
        return FolderExists(first) ? first : QString();
    // With the default name the candidates run from "~suz1" to "~suz999"; when all are taken the
    // result is empty.
    for (int n = 1; n <= 999; ++n) {
        const QString candidate = first + QString::number(n);
        if (KindOf(candidate) != Kind::Missing)
            continue;
        if (makeNew(candidate))
            return candidate;
    }
    return {};
}

QString Paths2::CompactPathForDisplay(const QString& path, int width)
{
    if (width <= 0 || path.size() <= width)
        return path;
    static const QString kEllipsis = QStringLiteral("...");
    // No room for any of the path: a width of 2 gives "..".
    if (width <= kEllipsis.size())
        return kEllipsis.left(width);
    // Keep the last part (the file or folder name) whole where it fits, as the
    // shell's path compaction does: /home/user/.../name, C:\Users\...\name.
    const qsizetype slash = LastSeparator(path);
    if (slash > 0) {
        const QString tail = path.mid(slash);
        // For "/home/user/documents/report.txt" and width 20, the tail "/report.txt" takes 11 and
        // the ellipsis 3, which leaves 6: "/home/.../report.txt".
        const qsizetype headLength = width - kEllipsis.size() - tail.size();
        if (headLength > 0)
            return path.left(headLength) + kEllipsis + tail;
    }
    // The name does not fit, so the middle is cut out. Width 10 leaves 7 characters: 3 from the
    // start and 4 from the end, the odd one going to the end.
    const qsizetype keep = width - kEllipsis.size();
    const qsizetype head = keep / 2;
    return path.left(head) + kEllipsis + path.right(keep - head);
}

QString ResolveMappedDriveWith(const QString& path,
                               const std::function<QString(const QString& drive, unsigned long* status)>& lookup)
{
    // Only a drive path ("S:..." with a letter) can be a mapped drive.
    if (path.size() < 2 || path[1] != u':' || !path[0].isLetter() || !lookup)
        return path;
    unsigned long status = 0;
    // The lookup gets only the letter and colon, such as "Z:", never the rest of the path.
    QString remote = lookup(path.left(2), &status);
    // Success, a remembered connection not available now (1201) or not connected (2250).
    if (status != 0 && status != 1201 && status != 2250)
        return path;
    // Cut before trimming, so that spaces just before the NUL are removed too.
    const qsizetype nul = remote.indexOf(QChar(0));
    if (nul >= 0)
        remote.truncate(nul);
    remote = remote.trimmed();
    if (remote.isEmpty())
        return path;
    // The rest keeps its leading separator: "Z:\docs" with the remote name "\\server\share" gives
    // "\\server\share\docs".
    return remote + path.mid(2);
}

const Paths2& Paths()
{
    // Made on first use, which C++ guarantees happens once even with several threads. The class
    // has no data members, so sharing the instance shares no state.
    static const Paths2 instance;
    return instance;
}

}  // namespace krna
