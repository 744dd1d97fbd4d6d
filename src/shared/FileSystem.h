#pragma once
// The file system as the agent sees it: every file operation of the file component
// (Files), the path utilities (Paths2), the INI and zip components, the delivery of sync
// files into the SYNC folder and the data.xml reader and writer (FsFile) goes through one
// FileSystem, so that a test can make any of them fail the way a real disk or share
// fails (no space, permission denied, I/O error, not found) and check that nothing is
// lost.
//
// The operations are shaped like the system calls under them: a failed operation
// returns -1 or false with errno set, and changes nothing the real call would not
// have changed. RealFileSystem makes the system calls; FailingFileSystem forwards to
// another FileSystem and refuses chosen operations.
//
// Fs() is the one in use: RealFileSystem unless a test has installed another with
// ScopedFileSystem. It is reached from any thread; installing one is for tests, with
// no other thread using files at that moment.
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <mutex>
#include <optional>

namespace krna {

enum class FileOp {
    Open,
    Read,
    Write,
    Sync,
    Close,
    Rename,
    Delete,
    List,
    CreateFolder,
    RemoveFolder,
    Stat,
    FreeSpace,
    SetMode
};
QString FileOpName(FileOp op);

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // open(2): a file descriptor or -1. Descriptors are closed with Close.
    virtual int Open(const QString& path, int flags, unsigned mode) = 0;
    virtual qint64 Read(int fd, char* data, qint64 size) = 0;
    virtual qint64 Write(int fd, const char* data, qint64 size) = 0;
    virtual bool Sync(int fd) = 0;
    virtual bool Close(int fd) = 0;
    // replace false: fails (EEXIST) rather than replace an existing destination, also
    // when another process creates it meanwhile.
    virtual bool Rename(const QString& from, const QString& to, bool replace) = 0;
    virtual bool Delete(const QString& path) = 0;  // unlink(2): a file or a link, never a folder
    // The names in a folder, "." and ".." left out, in no particular order.
    virtual bool List(const QString& folder, QStringList* names) = 0;
    virtual bool CreateFolder(const QString& path, unsigned mode) = 0;
    virtual bool RemoveFolder(const QString& path) = 0;  // rmdir(2): only an empty folder
    // lstat(2) when followLinks is false, stat(2) otherwise.
    virtual bool Stat(const QString& path, struct stat* info, bool followLinks) = 0;
    // Bytes an unprivileged writer may still write on the file system of path.
    virtual std::optional<qint64> FreeSpace(const QString& path) = 0;
    // Bytes of the whole file system of path.
    virtual std::optional<qint64> TotalSpace(const QString& path) = 0;
    virtual bool SetMode(const QString& path, unsigned mode) = 0;
};

class RealFileSystem final : public FileSystem {
public:
    int Open(const QString& path, int flags, unsigned mode) override;
    qint64 Read(int fd, char* data, qint64 size) override;
    qint64 Write(int fd, const char* data, qint64 size) override;
    bool Sync(int fd) override;
    bool Close(int fd) override;
    bool Rename(const QString& from, const QString& to, bool replace) override;
    bool Delete(const QString& path) override;
    bool List(const QString& folder, QStringList* names) override;
    bool CreateFolder(const QString& path, unsigned mode) override;
    bool RemoveFolder(const QString& path) override;
    bool Stat(const QString& path, struct stat* info, bool followLinks) override;
    std::optional<qint64> FreeSpace(const QString& path) override;
    std::optional<qint64> TotalSpace(const QString& path) override;
    bool SetMode(const QString& path, unsigned mode) override;
};

// Forwards every operation to a target, counting them, and refuses the ones a test
// chose with the errno it chose: the n-th counted operation from now, or every
// operation on a path below a prefix (optionally only operations of one kind). A
// refused operation does not reach the target.
class FailingFileSystem final : public FileSystem {
public:
    explicit FailingFileSystem(FileSystem& target);

    // Refuses the n-th operation (1 = the next one) with error; 0 refuses none.
    void FailNth(qint64 n, int error);
    // Refuses every operation on prefix or below it with error (only kind, when given).
    void FailPath(const QString& prefix, int error, std::optional<FileOp> only = std::nullopt);
    // Reports this much free space on every file system (a disk nearly full); nothing
    // restores the real figure.
    void ReportFreeSpace(std::optional<qint64> bytes);
    void Clear();
    qint64 Operations() const;  // counted since construction or the last Clear
    qint64 Refused() const;     // operations refused so far
    // The operation last refused and its path, for test messages.
    QString LastRefused() const;
    // Every operation counted since construction or the last Clear, in order, as
    // "<operation> <path>" (FileOpName; the path a descriptor was opened with): entry i
    // is the operation FailNth(i + 1) refuses.
    QStringList Journal() const;

    int Open(const QString& path, int flags, unsigned mode) override;
    qint64 Read(int fd, char* data, qint64 size) override;
    qint64 Write(int fd, const char* data, qint64 size) override;
    bool Sync(int fd) override;
    bool Close(int fd) override;
    bool Rename(const QString& from, const QString& to, bool replace) override;
    bool Delete(const QString& path) override;
    bool List(const QString& folder, QStringList* names) override;
    bool CreateFolder(const QString& path, unsigned mode) override;
    bool RemoveFolder(const QString& path) override;
    bool Stat(const QString& path, struct stat* info, bool followLinks) override;
    std::optional<qint64> FreeSpace(const QString& path) override;
    std::optional<qint64> TotalSpace(const QString& path) override;
    bool SetMode(const QString& path, unsigned mode) override;

private:
    // True when the operation is refused (errno set).
    bool Refuse(FileOp op, const QString& path, const QString& other = {});
    QString PathOf(int fd) const;

    FileSystem& m_target;
    mutable std::mutex m_mutex;
    qint64 m_count = 0;
    qint64 m_failAt = 0;
    int m_nthError = 0;
    QString m_prefix;
    int m_pathError = 0;
    std::optional<FileOp> m_only;
    qint64 m_refused = 0;
    QString m_lastRefused;
    QStringList m_journal;
    std::optional<qint64> m_freeSpace;
    QHash<int, QString> m_openPaths;  // descriptor -> the path it was opened with
};

FileSystem& Fs();

// Installs a file system for the guard's lifetime (tests); the previous one comes back after.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& fs);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* m_previous;
};

// A file opened through Fs(), as a QIODevice for the readers and writers that stream
// (the data.xml reader and writer): every open, read, write, sync and close goes through
// the seam, so that a test's FileSystem can refuse any of them. It reads and writes
// front to back and never seeks; pos() counts the bytes read or written.
class FsFile final : public QIODevice {
public:
    explicit FsFile(const QString& path);
    ~FsFile() override;
    FsFile(const FsFile&) = delete;
    FsFile& operator=(const FsFile&) = delete;

    // ReadOnly, or WriteOnly (with Truncate, or NewOnly: refused when the file exists);
    // Append and ReadWrite are not offered.
    bool open(OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;  // only to where the file stands
    // Flushes what was written to the disk (fsync); false, with errorString(), on failure.
    bool SyncToDisk();
    // Closes and says whether the close succeeded (a full disk can show only here).
    bool CloseChecked();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    void SetOsError();

    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;  // at open, for reading
};

}  // namespace krna
