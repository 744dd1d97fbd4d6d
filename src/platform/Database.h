#pragma once
// Database access of a company: SQLite (the embedded default) or PostgreSQL.
//
// Statement texts are written in SQL Server dialect, as templates. Translate() maps,
// in this one place, what an engine lacks: DATEADD(unit, n, date), GETUTCDATE() and
// the 'yyyymmdd hh:nn:ss' date texts.
//
// Values never become SQL text. In a template, '{n}' (the placeholder between the
// template's own single quotes) becomes a bound text parameter, and a bare {n} a bound
// number: a value that is not a number makes the statement fail with an error text,
// and nothing runs. A bound text of the form yyyymmdd hh:nn:ss is passed as a date.
//
// Connection strings: "sqlite:PATH" or "postgresql://user:password@host:port/dbname".
// Failures never throw: results are empty text, -1 or a null document, and
// LastSQLErrorDescription() says what went wrong.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include "shared/XmlFields.h"

class QSqlQuery;
class QSqlError;

namespace krna::sql {
struct CompiledStatement;
}

namespace krna {

enum class SqlEngine { SQLite, PostgreSQL };

// True for a plain SQL identifier: a letter or "_" followed by letters, digits or "_".
bool IsSqlIdentifier(const QString& text);

class Database {
public:
    explicit Database(const QString& connectionString);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool IsOpen() const;
    SqlEngine Engine() const;
    QString ConnectionString() const;
    // The connection text for log lines and output: a password in it shows as "***".
    QString DisplayConnectionString() const;
    // The same for any connection text, also one that does not parse: the password of
    // the user part ("user:password@") and the value of every "password=" option are
    // masked; a "sqlite:" text is returned as it is.
    static QString MaskedConnectionString(const QString& connectionString);

    // True when the file (or, while it does not exist yet, its folder) lies on a file
    // system of this computer. SQLite's write-ahead log needs memory that every process
    // of the database shares through the file system, which network file systems (NFS,
    // SMB/CIFS, and the FUSE file systems such as sshfs) do not give: a SQLite company
    // there keeps the rollback journal. Unknown counts as not local (the rollback
    // journal works everywhere).
    static bool OnLocalFileSystem(const QString& path);
    // The same judgement of a Linux file system type (statfs f_type).
    static bool IsLocalFileSystemType(qint64 type);

    // First column of the first row as text; defaultText when there is no row, the
    // value is NULL or the statement fails. An aggregate over no rows (SELECT MAX(ID)
    // ... of an empty table) gives "0" when defaultText is empty, so that the value can
    // go into a statement as a number.
    QString ExecuteScaler(const QString& sqlTemplate, const QVariantList& values = {}, const QString& defaultText = {});
    // Rows affected; -1 when the statement fails.
    qint64 ExecuteNonQuery(const QString& sqlTemplate, const QVariantList& values = {});
    // Query result as <Records><Record><Column>value</Column>...</Record></Records>;
    // null when the statement fails. NULL columns are left out; binary as base64.
    XmlDocument ExecuteRead(const QString& sqlTemplate, const QVariantList& values = {});
    QString LastSQLErrorDescription() const;
    // True when the last statement failed for a reason of the database or its disk that
    // may pass (busy, locked, disk full, I/O error, connection lost, server shutting
    // down, deadlock), as opposed to a refusal of the statement or its values.
    bool LastErrorTransient() const;
    // The same judgement of one driver error, and of one SQLite result code.
    static bool IsTransientError(SqlEngine engine, const QSqlError& error);
    static bool IsTransientSqliteCode(int code);

    // A column of the current row of a query as result texts give it: dates
    // 'yyyy-mm-dd hh:nn:ss' (PostgreSQL timestamps exactly as stored), binary as
    // base64, booleans 1/0. *isNull tells a NULL (then the text is empty).
    static QString ColumnText(const QSqlQuery& query, int column, bool* isNull = nullptr);

    // The statement text as it would read filled in (for log lines only).
    static QString DisplayText(const QString& sqlTemplate, const QVariantList& values);

    // Dialect translation of a statement text (no placeholders involved).
    QString Translate(const QString& sql) const;
    // Prepares a template with its values bound; false (with the error text set) on failure.
    bool Prepare(QSqlQuery& query, const QString& sqlTemplate, const QVariantList& values);

    // Transactions, for the import engine and the company tool only.
    bool Begin();
    bool Commit();
    bool Rollback();
    // While set inside a transaction, the journal triggers write no AuditLog entries.
    bool SetJournalSuppressed(bool suppressed);
    // While set inside a transaction, the AuditLog entries the triggers write name this
    // roaming workstation (its UniqueID) as the copy the change came from; empty text
    // names none (the main system's own edits). Set by the import of a workstation's
    // change file, so that the export to that workstation can leave its own changes
    // out. Must be set back to empty before the transaction commits (SQLite keeps it in
    // the JournalControl row; on PostgreSQL it ends with the transaction anyway).
    bool SetJournalOrigin(const QString& workstationUniqueId);
    // True when this database's journal names the origin of imported changes (a company
    // database made or upgraded by this program; an older one until the company
    // upgrader has run). Without it, imports name no origin and exports leave nothing out.
    bool JournalNamesOrigin();

    // The journal's safe high-water mark: the highest AuditLog ID below which no entry
    // can still appear. Empty (with the error text set) when it cannot be had now.
    //
    // SQLite has one writer at a time: an ID is handed out inside the write transaction
    // that holds the database's write lock, so no entry above a committed one can be
    // pending while MAX(ID) is read, and the plain reading is safe.
    // PostgreSQL hands IDs out at insert, not in commit order: a transaction that took
    // ID 791 may commit after 792 was read. The mark is read while a second session
    // holds the journal in SHARE mode for a moment (see JournalReadSnapshot); that lock
    // waits only for the transactions that have written journal entries and are still
    // open, and holds new writers back for as long as it takes to read one number.
    // Inside a transaction of this connection that has written the journal, the lock is
    // taken by the transaction itself and lasts until it ends: read the mark last, just
    // before the commit. Outside one, a writer that stays open holds back only the
    // entries handed out after the last sample of the journal older than its start
    // (JournalSamples.h); without such a sample the mark is not had and the error text
    // names the writer.
    std::optional<qint64> ReadSafeAuditMark();

    QSqlDatabase& Connection();
    void SetLastError(const QString& text);
    void PreTerminate();

    // Test seam (fault injection), called by tests only. After FailStatementForTesting(n)
    // with n > 0, the n-th statement run from then on by any Database object of the
    // process (ExecuteScaler, ExecuteNonQuery, ExecuteRead, Prepare; Begin, Commit,
    // Rollback and SetJournalSuppressed count as the statements they run) fails as if the
    // database had refused it: nothing reaches the database, the call gives its failure
    // result (default text, -1, null, false) and LastSQLErrorDescription() reads
    // "Injected failure for testing.". Only that one statement fails; 0 switches the
    // injection off. Every call starts the count again. A statement counts once it has
    // been compiled for an open connection, i.e. when it would have gone to the database.
    // With record, the templates of the counted statements are kept as well.
    static void FailStatementForTesting(int n, bool record = false);
    // Their templates, in order, when that call asked to record them (the refused one
    // included); empty otherwise.
    static QStringList StatementsRecordedForTesting();
    // Test seam: the hook is called with the template of every statement just before it
    // goes to the database (after the failure seam let it through), so that a test can
    // commit an edit on a connection of its own at an exact point of a step. Statements
    // the hook runs itself do not call it again. An empty hook switches it off.
    static void SetStatementHookForTesting(std::function<void(const QString& sqlTemplate)> hook);

    // True while a JournalReadSnapshot is open on this connection.
    bool InReadSnapshot() const { return m_inReadSnapshot; }

private:
    friend class JournalReadSnapshot;
    class JournalLock;
    // The second session that holds the journal lock (PostgreSQL), opened on first use
    // and kept for the life of this object.
    Database& JournalLockSession();
    // Takes the lock, or gives up at once while a recent attempt failed (see the .cpp).
    bool TakeJournalLock(JournalLock& lock, QString* error);
    std::optional<qint64> ReadSafeAuditMarkInOwnTransaction();
    // The common start of Prepare and Run: the template compiled for this connection,
    // counted (and perhaps refused) by the test seam; false with the error text set.
    bool Compile(QSqlQuery& query, const QString& sqlTemplate, const QVariantList& values,
                 sql::CompiledStatement* statement);
    // Compiles, binds and runs a template; false (with the error text set) on failure.
    bool Run(QSqlQuery& query, const QString& sqlTemplate, const QVariantList& values);

    QString m_connectionString;
    QString m_connectionName;
    SqlEngine m_engine = SqlEngine::SQLite;
    QSqlDatabase m_db;
    QString m_lastError;
    bool m_lastErrorTransient = false;
    bool m_inReadSnapshot = false;
    bool m_journalNamesOrigin = false;  // once seen, it stays
    std::unique_ptr<Database> m_journalLockSession;
    qint64 m_journalBusyUntilMs = 0;
    QString m_journalBusyError;
};

// One read snapshot of the company database and the journal's safe mark taken in it:
// every statement this connection runs while the object is open sees the database as
// it was when the mark was read, so rows read now belong to the journal range that
// ends at Mark(). Writers of other connections are not held back (SQLite in WAL mode,
// PostgreSQL; with SQLite's rollback journal a writer waits for the snapshot to end).
//
// SQLite: a deferred transaction whose first read fixes the snapshot (one writer at a
// time makes MAX(ID) safe, see ReadSafeAuditMark).
// PostgreSQL: a second session takes LOCK TABLE AuditLog IN SHARE MODE with a short
// lock_timeout, this connection starts a REPEATABLE READ transaction and reads MAX(ID)
// (its snapshot is taken then, after every journal writer before it has committed),
// and the second session lets go at once. When the lock cannot be had in a few short
// tries (a journal writer stays open), the mark stands below the oldest open writer
// when a sample of the journal older than its start is known (JournalSamples.h), and
// HeldBack() names that writer; otherwise the snapshot is not opened: the caller books
// nothing new this time, and ErrorText() names the writer where it can be seen.
class JournalReadSnapshot {
public:
    explicit JournalReadSnapshot(Database& db);
    ~JournalReadSnapshot();  // End()
    JournalReadSnapshot(const JournalReadSnapshot&) = delete;
    JournalReadSnapshot& operator=(const JournalReadSnapshot&) = delete;

    bool IsOpen() const { return m_open; }
    // The safe high-water mark read in the snapshot; 0 for an empty journal.
    qint64 Mark() const { return m_mark; }
    // Why the snapshot could not be opened.
    QString ErrorText() const { return m_error; }
    // Open while a journal writer stays open (its entries, and any after them, wait above
    // Mark()): that writer, e.g. "session 4711, open for 1:02:03"; empty otherwise.
    QString HeldBack() const { return m_heldBack; }
    // Ends the snapshot (commits the read transaction); true when it ended cleanly.
    bool End();

private:
    Database& m_db;
    bool m_open = false;
    qint64 m_mark = 0;
    QString m_error;
    QString m_heldBack;
};

}  // namespace krna
