/*
 * Routes file operations through one replaceable FileSystem: Fs() gives the one a ScopedFileSystem
 * has put in force, else the real one built on POSIX calls. FailingFileSystem stands in front of
 * another file system, counts and journals each operation, and refuses chosen ones before they
 * reach the target. FsFile is a QIODevice on top of Fs(), so a refusal reaches its callers as an
 * ordinary I/O error. Failures travel as false, -1 or an empty optional with the reason in errno,
 * so errno must be read or saved before another call can change it.
 */
#include "shared/FileSystem.h"

#include <QFile>

#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#ifndef Q_OS_WIN
#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace krna {
namespace {

#ifndef Q_OS_WIN
QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}
#endif

RealFileSystem& Real()
{
    static RealFileSystem real;
    return real;
}

// Null stands for the real file system. The pointer is borrowed: the object must outlive the
// ScopedFileSystem that put it here.
std::atomic<FileSystem*> g_current{nullptr};

}  // namespace

QString FileOpName(FileOp op)
{
    switch (op) {
        case FileOp::Open:
            return QStringLiteral("open");
        case FileOp::Read:
            return QStringLiteral("read");
        case FileOp::Write:
            return QStringLiteral("write");
        case FileOp::Sync:
            return QStringLiteral("sync");
        case FileOp::Close:
            return QStringLiteral("close");
        case FileOp::Rename:
            return QStringLiteral("rename");
        case FileOp::Delete:
            return QStringLiteral("delete");
        case FileOp::List:
            return QStringLiteral("list");
        case FileOp::CreateFolder:
            return QStringLiteral("create folder");
        case FileOp::RemoveFolder:
            return QStringLiteral("remove folder");
        case FileOp::Stat:
            return QStringLiteral("stat");
        case FileOp::FreeSpace:
            return QStringLiteral("free space");
        case FileOp::SetMode:
            return QStringLiteral("set mode");
    }
    // There is no default case above, so a compiler can warn when a new operation has no name yet.
    return QStringLiteral("?");
}

// --- RealFileSystem -------------------------------------------------------------
// (The Windows build has its own, with the Win32 calls: RealFileSystemWin.cpp.)
#ifndef Q_OS_WIN

int RealFileSystem::Open(const QString& path, int flags, unsigned mode)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of programs this process starts. An open cut short by
        // a signal is simply tried again.
        fd = ::open(Native(path).constData(), flags | O_CLOEXEC, mode_t(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

qint64 RealFileSystem::Read(int fd, char* data, qint64 size)
{
    ssize_t n;
    do {
        n = ::read(fd, data, size_t(size));
    } while (n < 0 && errno == EINTR);
    return n;
}

qint64 RealFileSystem::Write(int fd, const char* data, qint64 size)
{
    qint64 done = 0;
    // One write may take only part of the data: of 10 bytes it may take 6, and the next round
    // sends the other 4 from data + 6. An error returns -1 even when earlier rounds have written
    // something.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += n;
    }
    return done;
}

bool RealFileSystem::Sync(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file that cannot be synced (a pipe)
}

bool RealFileSystem::Close(int fd)
{
    return ::close(fd) == 0;
}

bool RealFileSystem::Rename(const QString& from, const QString& to, bool replace)
{
    const QByteArray a = Native(from), b = Native(to);
    if (replace)
        return ::rename(a.constData(), b.constData()) == 0;
#ifdef RENAME_NOREPLACE
    // The kernel checks the target name and renames in one step, so a file made in between is not
    // overwritten. EINVAL and ENOSYS mean the flag is not supported here and lead to the fallback;
    // other errors, a taken name among them, are final.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without renameat2 flags: a hard link fails when the name is taken.
    if (::link(a.constData(), b.constData()) == 0) {
        ::unlink(a.constData());
        return true;
    }
    if (errno == EEXIST)
        return false;
    // link may fail for another reason although the name is taken, so the name is looked up as
    // well. lstat also finds a symbolic link whose target is gone.
    struct stat st {};
    if (::lstat(b.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    // errno now comes from lstat: ENOENT says that the target name is free, and the plain rename
    // may go on.
    if (errno != EPERM && errno != ENOTSUP && errno != ENOENT)
        return false;
    return ::rename(a.constData(), b.constData()) == 0;
}

bool RealFileSystem::Delete(const QString& path)
{
    return ::unlink(Native(path).constData()) == 0;
}

bool RealFileSystem::List(const QString& folder, QStringList* names)
{
    names->clear();
    DIR* dir = ::opendir(Native(folder).constData());
    if (!dir)
        return false;
    // readdir returns null both at the end and on an error, and sets errno only for the error.
    // Without this reset an old errno would make a complete list look failed.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if ((name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0))
            continue;
        names->append(QFile::decodeName(name));
    }
    // closedir may change errno, so the outcome of the reading is kept across it. After a failure
    // names can hold the part read so far.
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

bool RealFileSystem::CreateFolder(const QString& path, unsigned mode)
{
    return ::mkdir(Native(path).constData(), mode_t(mode)) == 0;
}

bool RealFileSystem::RemoveFolder(const QString& path)
{
    return ::rmdir(Native(path).constData()) == 0;
}

bool RealFileSystem::Stat(const QString& path, struct stat* info, bool followLinks)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    const QByteArray native = Native(path);
    return (followLinks ? ::stat(native.constData(), info) : ::lstat(native.constData(), info)) == 0;
}

std::optional<qint64> RealFileSystem::FreeSpace(const QString& path)
{
    struct statvfs info {};
    if (::statvfs(Native(path).constData(), &info) != 0)
        return std::nullopt;
    // f_bavail leaves out the blocks reserved for the superuser, and blocks are counted in units
    // of f_frsize: 1000 blocks of 4096 bytes give 4096000.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

std::optional<qint64> RealFileSystem::TotalSpace(const QString& path)
{
    struct statvfs info {};
    if (::statvfs(Native(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.f_blocks) * qint64(info.f_frsize);
}

bool RealFileSystem::SetMode(const QString& path, unsigned mode)
{
    return ::chmod(Native(path).constData(), mode_t(mode)) == 0;
}
#endif  // !Q_OS_WIN

// --- FailingFileSystem ----------------------------------------------------------

FailingFileSystem::FailingFileSystem(FileSystem& target) : m_target(target) {}

void FailingFileSystem::FailNth(qint64 n, int error)
{
    std::lock_guard lock(m_mutex);
    // The position counts from now: after 5 operations, n = 2 gives 7, so the second operation
    // from here fails, and only that one. Zero or less switches it off.
    m_failAt = n > 0 ? m_count + n : 0;
    m_nthError = error;
}

void FailingFileSystem::FailPath(const QString& prefix, int error, std::optional<FileOp> only)
{
    // An empty prefix switches path failures off, and an empty only makes every kind of operation
    // below the prefix fail.
    std::lock_guard lock(m_mutex);
    m_prefix = prefix;
    m_pathError = error;
    m_only = only;
}

void FailingFileSystem::ReportFreeSpace(std::optional<qint64> bytes)
{
    std::lock_guard lock(m_mutex);
    m_freeSpace = bytes;
}

void FailingFileSystem::Clear()
{
    std::lock_guard lock(m_mutex);
    // The count and the pending failure go together, since the failure's position was worked out
    // from the old count. Paths of descriptors still open are kept, so later reads and writes on
    // them can still be matched.
    m_count = 0;
    m_failAt = 0;
    m_prefix.clear();
    m_only.reset();
    m_refused = 0;
    m_lastRefused.clear();
    m_journal.clear();
}

QStringList FailingFileSystem::Journal() const
{
    std::lock_guard lock(m_mutex);
    return m_journal;
}

qint64 FailingFileSystem::Operations() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

qint64 FailingFileSystem::Refused() const
{
    std::lock_guard lock(m_mutex);
    return m_refused;
}

QString FailingFileSystem::LastRefused() const
{
    std::lock_guard lock(m_mutex);
    return m_lastRefused;
}

// The gate each operation passes before the target is called. True means refused, with errno set;
// the caller then returns its own failure value.
bool FailingFileSystem::Refuse(FileOp op, const QString& path, const QString& other)
{
    std::lock_guard lock(m_mutex);
    // Refused operations count and are journaled too, so positions for FailNth include them.
    ++m_count;
    m_journal.append(FileOpName(op) + QLatin1Char(' ') + (path.isEmpty() ? other : path));
    int error = 0;
    if (m_failAt > 0 && m_count == m_failAt)
        error = m_nthError;
    const auto below = [this](const QString& p) {
        // The separator keeps the match to whole folder names: prefix /a/b covers /a/b and /a/b/c,
        // but not /a/bc.
        return !p.isEmpty() && (p == m_prefix || p.startsWith(m_prefix.endsWith(u'/') ? m_prefix : m_prefix + u'/'));
    };
    // A failure due by count goes before one by path. For a rename, either name below the prefix
    // is enough.
    if (!error && !m_prefix.isEmpty() && (!m_only || *m_only == op) && (below(path) || below(other)))
        error = m_pathError;
    if (!error)
        return false;
    ++m_refused;
    m_lastRefused = FileOpName(op) + QLatin1Char(' ') + (path.isEmpty() ? QStringLiteral("(a descriptor)") : path);
    // Set last, because building the texts above could change errno.
    errno = error;
    return true;
}

QString FailingFileSystem::PathOf(int fd) const
{
    std::lock_guard lock(m_mutex);
    // An unknown descriptor gives an empty path, which no prefix matches; it can still fail by
    // count. The lock is released on return, before the caller goes on to Refuse, which takes the
    // same mutex.
    return m_openPaths.value(fd);
}

int FailingFileSystem::Open(const QString& path, int flags, unsigned mode)
{
    if (Refuse(FileOp::Open, path))
        return -1;
    const int fd = m_target.Open(path, flags, mode);
    if (fd >= 0) {
        // Later calls bring only the descriptor, so its path is remembered here for prefix
        // matching. The lock is not held during the target's open.
        std::lock_guard lock(m_mutex);
        m_openPaths.insert(fd, path);
    }
    return fd;
}

qint64 FailingFileSystem::Read(int fd, char* data, qint64 size)
{
    return Refuse(FileOp::Read, PathOf(fd)) ? -1 : m_target.Read(fd, data, size);
}

qint64 FailingFileSystem::Write(int fd, const char* data, qint64 size)
{
    return Refuse(FileOp::Write, PathOf(fd)) ? -1 : m_target.Write(fd, data, size);
}

bool FailingFileSystem::Sync(int fd)
{
    return Refuse(FileOp::Sync, PathOf(fd)) ? false : m_target.Sync(fd);
}

bool FailingFileSystem::Close(int fd)
{
    const bool refused = Refuse(FileOp::Close, PathOf(fd));
    // The target's close below may overwrite the errno that Refuse has set.
    const int error = errno;
    {
        // The entry goes before the real close: once closed, the number may be given to another
        // thread's Open, and removing it afterwards would erase that new entry.
        std::lock_guard lock(m_mutex);
        m_openPaths.remove(fd);
    }
    // A refused close still releases the descriptor, as close(2) does.
    const bool closed = m_target.Close(fd);
    if (refused) {
        errno = error;
        return false;
    }
    return closed;
}

bool FailingFileSystem::Rename(const QString& from, const QString& to, bool replace)
{
    return Refuse(FileOp::Rename, from, to) ? false : m_target.Rename(from, to, replace);
}

bool FailingFileSystem::Delete(const QString& path)
{
    return Refuse(FileOp::Delete, path) ? false : m_target.Delete(path);
}

bool FailingFileSystem::List(const QString& folder, QStringList* names)
{
    if (Refuse(FileOp::List, folder)) {
        // The list is emptied as the real one does, so a caller's old names do not pass for a
        // result.
        names->clear();
        return false;
    }
    return m_target.List(folder, names);
}

bool FailingFileSystem::CreateFolder(const QString& path, unsigned mode)
{
    return Refuse(FileOp::CreateFolder, path) ? false : m_target.CreateFolder(path, mode);
}

bool FailingFileSystem::RemoveFolder(const QString& path)
{
    return Refuse(FileOp::RemoveFolder, path) ? false : m_target.RemoveFolder(path);
}

bool FailingFileSystem::Stat(const QString& path, struct stat* info, bool followLinks)
{
    return Refuse(FileOp::Stat, path) ? false : m_target.Stat(path, info, followLinks);
}

std::optional<qint64> FailingFileSystem::FreeSpace(const QString& path)
{
    if (Refuse(FileOp::FreeSpace, path))
        return std::nullopt;
    {
        // A refusal comes first; only then does a set figure replace the target's answer.
        std::lock_guard lock(m_mutex);
        if (m_freeSpace)
            return m_freeSpace;
    }
    return m_target.FreeSpace(path);
}

std::optional<qint64> FailingFileSystem::TotalSpace(const QString& path)
{
    // Total space has no operation of its own: it is counted and journaled as FreeSpace, and a
    // FailPath limited to FreeSpace refuses it too.
    if (Refuse(FileOp::FreeSpace, path))
        return std::nullopt;
    return m_target.TotalSpace(path);
}

bool FailingFileSystem::SetMode(const QString& path, unsigned mode)
{
    return Refuse(FileOp::SetMode, path) ? false : m_target.SetMode(path, mode);
}

// --- the one in use -------------------------------------------------------------

FileSystem& Fs()
{
    // Acquire pairs with the exchange in ScopedFileSystem, so another thread that sees the pointer
    // also sees the finished object.
    FileSystem* current = g_current.load(std::memory_order_acquire);
    return current ? *current : Real();
}

// Remembers the one in force before, so scopes can nest. They must end in reverse order, or an
// older pointer would be put back too early.
ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : m_previous(g_current.exchange(&fs)) {}

ScopedFileSystem::~ScopedFileSystem()
{
    g_current.store(m_previous);
}

// --- FsFile -------------------------------------------------------------------

FsFile::FsFile(const QString& path) : m_path(path) {}

FsFile::~FsFile()
{
    // A failure to close goes unseen here; a caller that needs to know calls CloseChecked first.
    close();
}

// The operating system's reason, as QFile gives it; the callers name the file.
void FsFile::SetOsError()
{
    setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
}

bool FsFile::open(OpenMode mode)
{
    if (m_fd >= 0)
        return false;
    int flags = 0;
    // Two ways to open are offered: reading alone, or writing alone from the start of the file.
    // When writing, NewOnly fails if the file exists; otherwise its old content is cut off.
    if ((mode & ReadWrite) == ReadOnly) {
        flags = O_RDONLY;
    } else if ((mode & ReadWrite) == WriteOnly && !(mode & Append)) {
        flags = O_WRONLY | O_CREAT | ((mode & NewOnly) ? O_EXCL : O_TRUNC);
    } else {
        setErrorString(QStringLiteral("This open mode is not offered."));
        return false;
    }
    m_fd = Fs().Open(m_path, flags, 0666);
    if (m_fd < 0) {
        SetOsError();
        return false;
    }
    m_size = 0;
    if (flags == O_RDONLY) {
        struct stat info {};
        // If the lookup fails the size stays 0 and the open still succeeds.
        if (Fs().Stat(m_path, &info, true))
            m_size = info.st_size;
    }
    // Unbuffered sends each write straight to Fs(), so an error shows at the write that caused it
    // and no data waits for close.
    return QIODevice::open(mode | Unbuffered);
}

bool FsFile::CloseChecked()
{
    // A file already closed counts as success, so the destructor may follow an explicit close.
    if (m_fd < 0)
        return true;
    // The base class goes first because its close clears the error string, which would wipe out
    // the reason set below.
    QIODevice::close();
    const bool closed = Fs().Close(m_fd);
    if (!closed)
        SetOsError();
    // The descriptor is given up even after a failed close. Closing the number again could hit
    // another file that has received it since.
    m_fd = -1;
    return closed;
}

void FsFile::close()
{
    CloseChecked();
}

qint64 FsFile::size() const
{
    if (m_fd < 0 || !(openMode() & WriteOnly))
        return m_size;
    // Writing starts at 0 in an empty file and seek cannot move, so the position is the number of
    // bytes written.
    return pos();
}

bool FsFile::seek(qint64 to)
{
    // Only a seek to the current position succeeds, as FileSystem has no call to move a
    // descriptor.
    return to == pos() && QIODevice::seek(to);
}

bool FsFile::SyncToDisk()
{
    if (m_fd < 0)
        return false;
    // Nothing has to be flushed first, since the device is opened unbuffered.
    if (Fs().Sync(m_fd))
        return true;
    SetOsError();
    return false;
}

qint64 FsFile::readData(char* data, qint64 maxSize)
{
    const qint64 n = Fs().Read(m_fd, data, maxSize);
    if (n < 0)
        SetOsError();
    return n;
}

qint64 FsFile::writeData(const char* data, qint64 maxSize)
{
    qint64 written = 0;
    while (written < maxSize) {
        // The file system in force may take fewer bytes than offered, so the rest is sent again
        // from where it stopped. After an error, bytes already written are not reported.
        const qint64 n = Fs().Write(m_fd, data + written, maxSize - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetOsError();
            return -1;
        }
        written += n;
    }
    return written;
}

}  // namespace krna
