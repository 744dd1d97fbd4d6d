#pragma once
// Given to every source of the Windows build (see cmake/CommonConfig.cmake). The shared
// code that writes the debug log and cleans the temporary folder uses a few POSIX calls
// that the MinGW C runtime lacks; they are supplied here with the Windows meaning.
// Deliberately free of <windows.h>: its macros (DeleteFile, CopyFile, ...) would rename
// this project's own functions.
#ifdef _WIN32
#ifdef __cplusplus

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

// Handles are not inherited by child processes.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

// Windows has no symbolic links that stat() reports as such.
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif

inline int lstat(const char* path, struct stat* st) { return stat(path, st); }
inline int fsync(int fd) { return _commit(fd); }

// Windows files have no numeric owner: Qt's QFileInfo::ownerId() gives every file
// (uint)-2 there, and the user's temporary folder is the user's own, so the current
// user carries the same number.
inline unsigned int geteuid() { return static_cast<unsigned int>(-2); }

#endif  // __cplusplus
#endif  // _WIN32
