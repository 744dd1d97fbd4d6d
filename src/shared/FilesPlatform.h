#pragma once
// What the file component (Files.h) asks of the platform. FilesCommon.cpp holds what
// every build shares (temporary names, moves, whole-file reads); Files.cpp (POSIX calls
// through the file-system seam) and FilesWin.cpp (Win32 attributes and copies) give
// these and the rest of Files.h. Internal to the file component.
#include <QString>

namespace krna::files_platform {

// Anything at path: a file, a folder, a link (dangling or not) or another kind of entry.
bool Exists(const QString& path);

// Opens the regular file at path for reading through the file-system seam and gives
// its size; -1 with errno set when it is missing (ENOENT), not a regular file
// (EINVAL: a FIFO is never opened to wait for a writer) or cannot be opened.
int OpenRegularFile(const QString& path, qint64* size);

// Closes fd through the file-system seam, keeping the errno of an earlier failure.
void CloseKeepingError(int fd);

}  // namespace krna::files_platform
