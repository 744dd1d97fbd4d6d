#pragma once
// The one-pass-per-company lock, taken where every agent of the company sees it,
// whichever OS user or computer it runs as:
//
//  - SQLite: flock(2) on "<database file>.krna5rwsync-lock" beside the database file
//    (the folder is writable wherever the database is: SQLite keeps its journal there).
//    The file is made readable by everyone (it holds nothing) and locked through a
//    read-only descriptor by every user but the one who made it, so that the agent of
//    any OS user who can open the database keeps out every other agent.
//  - PostgreSQL: a session advisory lock keyed by the company (Company.UniqueID), on a
//    connection of its own that lives as long as the lock. The server drops it when the
//    session ends, however the agent ends.
//
// A lock that cannot be taken at all (the file cannot be made, the lock connection
// fails) falls back to the per-user lock file below the root folder, so that a folder
// the agent cannot write into does not stop syncing.
#include <QString>
#include <memory>

#include "agent/FileLock.h"

namespace krna {

class Database;

class CompanyLock {
public:
    enum class Result {
        Locked,    // where every agent of the company sees it
        Busy,      // another agent holds it
        Fallback,  // only this user's lock could be taken
        Unlocked,  // no lock could be taken at all
    };

    CompanyLock();
    ~CompanyLock();
    CompanyLock(const CompanyLock&) = delete;
    CompanyLock& operator=(const CompanyLock&) = delete;

    // connectionString: the company's (sqlite:PATH or a postgresql:// URL); uniqueId:
    // Company.UniqueID (the key on PostgreSQL). Never waits.
    Result TryLock(const QString& connectionString, const QString& uniqueId);
    void Unlock();
    // Where the lock lives, for log lines.
    QString Where() const { return m_where; }

private:
    FileLock m_file;
    std::unique_ptr<Database> m_session;
    qint32 m_key = 0;
    QString m_where;
};

// The lock file of a SQLite company database: "<file>.krna5rwsync-lock".
QString SqliteCompanyLockPath(const QString& connectionString);
// The two keys of the PostgreSQL advisory lock of a company.
qint32 CompanyLockClass();
qint32 CompanyLockKey(const QString& uniqueId);

}  // namespace krna
