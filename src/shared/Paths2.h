#pragma once
// Path and folder utilities. Paths use the platform's separator ("/" here); a path is
// qualified when it ends with one. Find operations return a list whose first entry
// is empty text when nothing was found; callers skip empty entries. FindFiles and
// FindFolders list each folder's entries in ascending name order.
//
// Linux notes: "/" is the separator and the root plays the part of a drive. Symbolic
// links to folders are never walked, counted as folders or emptied (DeleteFolder
// removes such a link, not its target). The 260-character limit of CreateFolder,
// CreateNestedFolder and DeleteFolder is kept from the platform of origin so that
// both builds accept the same paths. CreateTemporaryFolder creates each candidate
// exclusively, so two processes never get the same working folder. Folders are made
// 0700 (only this user). GetTemporaryFolder gives PrivateTemporaryFolder of the system
// temporary folder, so that in a shared /tmp no other user can take the working
// folders' names in advance or read what is in them.
#include <QString>
#include <QStringList>
#include <functional>

namespace krna {

class Paths2 {
public:
    bool FolderExists(const QString& path) const;
    bool IsFolderWriteable(const QString& path) const;
    bool IsFolderEmpty(const QString& path) const;
    bool FolderContainsFiles(const QString& path, bool recursive = false) const;
    bool FolderContainsFolders(const QString& path) const;
    bool FolderContainsFile(const QString& path, const QString& fileName, bool recursive = false) const;
    QStringList FindFiles(const QString& path, const QString& pattern = QStringLiteral("*.*"),
                          bool recursive = false) const;
    // As FindFiles; progress receives each subfolder met, compacted to width characters.
    QStringList FindFilesWithProgress(const QString& path, const QString& pattern = QStringLiteral("*.*"),
                                      bool recursive = false, const std::function<void(const QString&)>& progress = {},
                                      int width = 0) const;
    QStringList FindFolders(const QString& path) const;
    qint32 GetFolderSize(const QString& path, bool recursive = true) const;
    qint32 GetFolderFileCount(const QString& path, bool recursive = true,
                              const QString& pattern = QStringLiteral("*.*")) const;
    qint32 GetFolderFileCountEx(const QString& path, bool recursive = true,
                                const QString& pattern = QStringLiteral("*.*"), int attributeFilter = 128) const;
    qint32 GetFolderFolderCount(const QString& path, bool recursive = true) const;
    bool SplitPath(const QString& source, QString& path, QString& file, QString& extension) const;
    bool SplitPath2(const QString& source, QString& path, QString& fileName) const;
    QString FixPath(const QString& path, bool add = true) const;
    QString FixForFileName(const QString& fileName, const QString& replaceCharacter = QStringLiteral("-"),
                           bool allowSpaces = true) const;
    bool CharacterIsAllowedForFileName(const QString& value) const;
    QString TrimNull(QString& data) const;
    QString QualifyPath(const QString& path) const;
    QString UnQualifyPath(const QString& path) const;
    bool CreateFolder(const QString& path) const;
    bool CreateNestedFolder(const QString& path) const;
    bool DeleteFolder(const QString& path, bool emptyFirst = false) const;
    QString GetTemporaryFolder() const;
    QString CreateTemporaryFolder(const QString& path = {}, const QString& folderName = QStringLiteral("~suz"),
                                  bool forceUnique = true) const;

    // Shortens a path for display to at most width characters with an ellipsis.
    static QString CompactPathForDisplay(const QString& path, int width);
    // Windows only: a mapped drive letter to its network path; unchanged elsewhere.
    static QString ResolveMappedDrive(const QString& path);
};

// The folder for working folders and temporary files under the system temporary
// folder system: system itself when no other user can write to it; in a shared one
// (such as /tmp, sticky and writable by all) a folder of this user's own below it,
// "krna5rwsync-<uid>", made 0700 and checked to be a real folder of this user. Empty
// text (and an error line in the debug log) when no safe folder can be had.
QString PrivateTemporaryFolder(const QString& system);

// ResolveMappedDrive with the network lookup given (on Windows WNetGetConnectionW,
// whose result code goes into status): a drive path whose lookup succeeds, or reports
// 1201 or 2250, with a non-empty remote name becomes that name (trimmed, cut at a NUL)
// plus the path's rest; any other path is returned as it is.
QString ResolveMappedDriveWith(const QString& path,
                               const std::function<QString(const QString& drive, unsigned long* status)>& lookup);

// The one shared instance the steps use ("the second object of the path utilities").
const Paths2& Paths();

}  // namespace krna
