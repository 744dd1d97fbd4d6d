#pragma once
// What the path and folder utilities (Paths2.h) ask of the platform. Paths2Common.cpp
// holds what every build shares (walks, patterns, splitting, nested and temporary
// folders); Paths2.cpp (Linux: "/", symbolic links, POSIX modes) and Paths2Win.cpp
// (Windows: "\" and "/", drives, UNC names, mapped drives, junctions) give these and
// Paths2::FolderExists, Paths2::ResolveMappedDrive and PrivateTemporaryFolder.
// Internal to the path utilities.
#include <QString>

#include <vector>

namespace krna::paths_platform {

// The 260-character limit of CreateFolder, CreateNestedFolder and DeleteFolder (the
// platform of origin's), kept by both builds so that both accept the same paths.
constexpr qsizetype kMaxPathLength = 260;
// Folders the agent makes are its own: working folders, logs, quarantine, history and
// order backups hold company data that no other local user may read.
constexpr unsigned kFolderMode = 0700;

// FolderLink: a symbolic link or junction to a folder, never walked into or emptied.
// Special: a FIFO, socket or device (or a link to one). It is never listed as a file,
// read, copied or deleted: opening a FIFO would wait for a writer for ever.
enum class Kind { Missing, File, Folder, FolderLink, Special };

struct Entry {
    QString name;
    Kind kind;
};

bool IsSeparator(QChar c);
// The separator to add to path: the platform's, or the one path is written with.
QChar SeparatorOf(const QString& path);
// The position of path's last separator; -1 when it has none.
qsizetype LastSeparator(const QString& path);

// What is at path, links not followed.
Kind KindOf(const QString& path);
// The entries of a folder (a qualified path) in any order: "." and ".." left out, and
// entries that are not files, folders or links to folders (noted once in the log).
std::vector<Entry> ListEntries(const QString& qualifiedFolder);
// Removes the link at path, never what it points at.
void RemoveFolderLink(const QString& path);

// The start of path that CreateNestedFolder never creates (the root, a drive, a UNC
// share; empty for a relative path) into root, what follows it into rest. False when
// path names no folder below its root (a UNC path without a share).
bool SplitRoot(const QString& path, QString* root, QString* rest);
// True for a path that names a drive ("C:"), which exists or not but is never created.
bool IsDrive(const QString& path);

}  // namespace krna::paths_platform
