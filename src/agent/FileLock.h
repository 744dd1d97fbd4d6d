#pragma once
// Advisory locks between agent processes of one computer.
//
// A FileLock holds an exclusive lock on a file for as long as the object lives (or
// until Unlock): flock(2) LOCK_EX here, LockFileEx on a file opened for this holder on
// Windows (FileLockWin.cpp). The system drops the lock when the process ends in any
// way, so a crashed agent never leaves a company or the instance slot locked. Locks
// are per open file: two FileLock objects on the same path exclude each other even
// inside one process, which the tests rely on.
#include <QString>
#include <QtGlobal>

namespace krna {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file (and its folder) when missing and takes the lock without
    // waiting. A file this user may read but not write (another OS user's) is locked
    // through a read-only descriptor (POSIX; flock needs no write access). False when another holder has it (Busy()
    // then tells so) or when the file cannot be opened or locked at all (Busy() false).
    bool TryLock(const QString& path);
    bool Busy() const { return m_busy; }
    void Unlock();
    bool Locked() const { return m_handle != kNoHandle; }
    QString Path() const { return m_path; }

private:
    static constexpr qintptr kNoHandle = -1;
    // The descriptor, or on Windows the file's HANDLE.
    qintptr m_handle = kNoHandle;
    bool m_busy = false;
    QString m_path;
};

// "<root folder>/Sync Local/Locks/<sha1 of the connection string>.lock": one lock per
// company database, whichever .psd file points at it.
QString CompanyLockPath(const QString& connectionString);

// The single-instance slot of the agent for the current user: next to the user's
// settings store file, so that each HOME (each "computer" of the end-to-end harness)
// has its own.
QString InstanceLockPath();

}  // namespace krna
