#pragma once
// The file component: the small file operations every part of the agent uses.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace krna::Files {

bool FileExists(const QString& path);
QString FileNamePart(const QString& path);  // path without its folder
QString BaseName(const QString& path);      // file name without folder and last extension
QDateTime FileDate(const QString& path);    // last modification, local time to the second; invalid when missing
qint64 FileSize(const QString& path);       // -1 when missing

// Creates a new empty file with a unique name folder/prefix<4 hex digits>ext and
// returns its full path; empty folder means Computer::Current().tempFolder. The name
// is taken exclusively (O_EXCL). Empty text on failure.
QString NewTemporaryFileName(const QString& folder, const QString& prefix, const QString& extension);

bool DeleteFile(const QString& path);
// failIfExists: true refuses to replace an existing destination. The copy is made
// under a hidden name beside the destination and renamed into place, so the
// destination never appears half-written; with failIfExists an existing one is
// never replaced, also when another process creates it meanwhile.
bool CopyFile(const QString& source, const QString& destination, bool failIfExists);
// replaceExisting: true replaces an existing destination; false never replaces one
// (atomic on the same file system). Across file systems: copy, then delete.
bool MoveFile(const QString& source, const QString& destination, bool replaceExisting);

// Attribute bits as the agent tests them: 2 hidden (name begins with "."), 4 system
// (not a regular file or folder, or owned by another user), 16 directory, 128 normal.
bool HasAttribute(const QString& path, int attribute);

// The whole content of a regular file of at most maxBytes; nothing when it is missing,
// not a regular file (a FIFO is never opened for reading), larger, or unreadable
// (errno says why; EFBIG when larger).
std::optional<QByteArray> ReadWholeFile(const QString& path, qint64 maxBytes);

// Writes text as UTF-8 (no byte-order mark), replacing any content; 1 on success. The
// file is replaced whole (written beside it, renamed over it); it is not synced to the
// disk, as everything written this way (headers, sequence and heartbeat files) is
// made again should the computer stop.
int WriteTextFile(const QString& path, const QString& text);

}  // namespace krna::Files
