/*
 * Carries out the POSIX file calls through Win32. utimensat and symlink widen their ANSI paths
 * with Wide, then turn the outcome of the Win32 call into 0 or -1. lchown and mkfifo touch no
 * file: they set errno and fail.
 */
#include "shared/PosixOnWindows.h"

#include <cerrno>

#include <windows.h>

#include <string>

namespace {

std::wstring Wide(const char* text)
{
    // Length -1 counts the terminating null too: "abc" gives n = 4, and the resize to 3 drops it.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// tv_sec 1 and tv_nsec 250 give 116444736010000002. A negative tv_sec (before 1970) wraps as
// unsigned, and adding the offset wraps it back.
FILETIME ToFileTime(const timespec& t)
{
    // 100-nanosecond intervals since 1601-01-01.
    const unsigned long long units =
        (static_cast<unsigned long long>(t.tv_sec) + 11644473600ULL) * 10000000ULL + t.tv_nsec / 100;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFFULL);
    ft.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return ft;
}

}  // namespace

int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags)
{
    if (dirfd != AT_FDCWD || !path || !times)
        return -1;
    DWORD open = FILE_FLAG_BACKUP_SEMANTICS;  // folders too
    if (flags & AT_SYMLINK_NOFOLLOW)
        open |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE file =
        CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, open, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    const FILETIME access = ToFileTime(times[0]);
    const FILETIME write = ToFileTime(times[1]);
    // The null leaves the creation time as it is.
    const BOOL ok = SetFileTime(file, nullptr, &access, &write);
    CloseHandle(file);
    return ok ? 0 : -1;
}

int symlink(const char* target, const char* link)
{
    const std::wstring to = Wide(target);
    // A link's kind is fixed when it is made; a target that does not exist yet gets a file link.
    const DWORD attributes = GetFileAttributesW(to.c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW(Wide(link).c_str(), to.c_str(), flags) ? 0 : -1;
}

int lchown(const char*, uid_t, gid_t)
{
    errno = EPERM;
    return -1;
}

int mkfifo(const char*, unsigned)
{
    errno = ENOSYS;
    return -1;
}
