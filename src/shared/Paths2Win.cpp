// Windows form of the path and folder utilities. Paths use "\" as separator (a "/"
// that callers such as Qt hand in is read as one too); a path is qualified when it ends
// with one. Drive paths (C:\...), UNC paths (\\server\share\...) and mapped drives
// (resolved to their network path before the file system is touched) are handled as the
// shell does. Names compare without regard to case. Folder junctions and symbolic
// links (reparse points) are never walked into or emptied: DeleteFolder removes such a
// link, not its target. What every build shares is in Paths2Common.cpp.
#include "shared/Paths2.h"
#include "shared/Paths2Platform.h"

#include "shared/FileSystem.h"
#include "shared/WindowsApi.h"

#include <QDir>

#include <windows.h>

#include <algorithm>
#include <string>

namespace krna {

using namespace paths_platform;

namespace {

constexpr QChar kSep = u'\\';
constexpr QChar kAltSep = u'/';

std::wstring Native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

Kind KindFromAttributes(DWORD attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Kind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::FolderLink : Kind::Folder;
    return Kind::File;
}

bool IsUncPath(const QString& path)
{
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

}  // namespace

bool paths_platform::IsSeparator(QChar c)
{
    return c == kSep || c == kAltSep;
}

// The separator a path is written with: "\" unless the path uses "/" only (as paths
// that Qt hands out do), so that results keep the caller's form and never mix the two.
QChar paths_platform::SeparatorOf(const QString& path)
{
    return path.contains(kAltSep) && !path.contains(kSep) ? kAltSep : kSep;
}

qsizetype paths_platform::LastSeparator(const QString& path)
{
    return std::max(path.lastIndexOf(kSep), path.lastIndexOf(kAltSep));
}

Kind paths_platform::KindOf(const QString& path)
{
    QString p = path;
    // "C:" alone names the drive's current folder; the root is meant.
    if (p.size() == 2 && p[1] == u':')
        p += kSep;
    return KindFromAttributes(GetFileAttributesW(Native(p).c_str()));
}

std::vector<Entry> paths_platform::ListEntries(const QString& qualifiedFolder)
{
    std::vector<Entry> entries;
    const std::wstring search = Native(qualifiedFolder + u'*');
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(search.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name == u"." || name == u"..")
            continue;
        entries.push_back({name, KindFromAttributes(data.dwFileAttributes)});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

void paths_platform::RemoveFolderLink(const QString& path)
{
    // A junction or a link to a folder is removed as a folder (its target is untouched).
    Fs().RemoveFolder(path);
}

bool paths_platform::SplitRoot(const QString& path, QString* root, QString* rest)
{
    root->clear();
    *rest = path;
    if (IsUncPath(path)) {
        // \\server\share is never created; the folders below it are.
        int seen = 0;
        for (qsizetype i = 0; i < path.size(); ++i) {
            if (IsSeparator(path[i]) && ++seen == 4) {
                *root = path.left(i);
                *rest = path.mid(i);
                return true;
            }
        }
        return false;
    }
    // A path from the root of the current drive ("\folder") stays there.
    if (!path.isEmpty() && IsSeparator(path.front()))
        *root = QString(path.front());
    return true;
}

bool paths_platform::IsDrive(const QString& path)
{
    return path.endsWith(u':');
}

QString PrivateTemporaryFolder(const QString& system)
{
    // The user's temporary folder of Windows (%TEMP%, below the user's profile) is the
    // user's own by its access list: nothing to make below it.
    return system.isEmpty() || IsSeparator(system.back()) ? system : system + SeparatorOf(system);
}

bool Paths2::FolderExists(const QString& path) const
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return false;
    if (trimmed.size() <= 3 || IsUncPath(trimmed)) {
        // A drive (C:, C:\) or a UNC path: the root of a drive or share exists when it
        // can be listed (its first entry may be a file; the root is a folder all the same).
        const QString qualified = ResolveMappedDrive(QualifyPath(trimmed));
        const Kind kind = KindOf(qualified);
        if (kind == Kind::Folder || kind == Kind::FolderLink)
            return true;
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW(Native(qualified + u'*').c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return false;
        FindClose(find);
        return true;
    }
    const Kind kind = KindOf(ResolveMappedDrive(UnQualifyPath(trimmed)));
    return kind == Kind::Folder || kind == Kind::FolderLink;
}

QString Paths2::ResolveMappedDrive(const QString& path)
{
    return ResolveMappedDriveWith(path, Windows::MappedDriveRemoteName);
}

}  // namespace krna
