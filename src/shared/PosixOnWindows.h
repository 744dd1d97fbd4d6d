#pragma once
// Given to every source of the Windows build (see cmake/CommonConfig.cmake). The shared
// code that writes the debug log and cleans the temporary folder, and the tests that
// set file dates, time zones and owners, use a few POSIX calls that the MinGW C runtime
// lacks; they are supplied here with their Windows meaning (PosixOnWindowsWin.cpp).
// Deliberately free of <windows.h>: its macros (DeleteFile, CopyFile, ...) would rename
// this project's own functions.
#ifdef _WIN32
#ifdef __cplusplus

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

// Handles are not inherited by child processes. Every descriptor this code opens
// carries O_CLOEXEC, so here it also asks for binary mode: the C runtime's default text
// mode would write each "\n" as "\r\n" (and a log's "\r\n" as "\r\r\n").
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif

// stat() on Windows reports no symbolic links.
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif

// Windows files have no non-blocking mode and no descriptor flags to change.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef F_GETFL
#define F_GETFL 3
#define F_SETFL 4
#endif
inline int fcntl(int, int command, int = 0)
{
    return command == F_GETFL ? 0 : 0;
}

#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef AT_SYMLINK_NOFOLLOW
#define AT_SYMLINK_NOFOLLOW 0x100
#endif

using uid_t = unsigned int;
using gid_t = unsigned int;

inline int lstat(const char* path, struct stat* st)
{
    return stat(path, st);
}
inline int fsync(int fd)
{
    return _commit(fd);
}

// Windows files have no numeric owner: Qt's QFileInfo::ownerId() gives every file
// (uint)-2 there, and the user's temporary folder is the user's own, so the current
// user carries the same number.
inline uid_t geteuid()
{
    return static_cast<uid_t>(-2);
}

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && getenv(name))
        return 0;
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name)
{
    return _putenv_s(name, "");
}

// Sets the last-write (times[1]) and last-access (times[0]) time of a file or folder;
// with AT_SYMLINK_NOFOLLOW, of a link itself. Only dirfd AT_FDCWD. Path in the ANSI
// code page, as the C runtime's own calls take it.
int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags);
// A symbolic link (a folder link when target is a folder); -1 when the system refuses.
int symlink(const char* target, const char* link);
// Windows has no numeric owners to give a file: always -1.
int lchown(const char* path, uid_t owner, gid_t group);
inline int chown(const char* path, uid_t owner, gid_t group)
{
    return lchown(path, owner, group);
}
// Windows has no named pipes in the file system: always -1 (ENOSYS).
int mkfifo(const char* path, unsigned mode);

#endif  // __cplusplus
#endif  // _WIN32
