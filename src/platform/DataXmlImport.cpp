#include "platform/DataXmlImport.h"

#include <sqlite3.h>
#include <QBuffer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringEncoder>
#include <QVariant>
#include <algorithm>
#include <memory>
#include <optional>

#include "platform/DataXmlConflicts.h"
#include "platform/DataXmlReadAhead.h"
#include "platform/DataXmlTargetTables.h"
#include "platform/DataXmlWriter.h"
#include "platform/Database.h"
#include "platform/Schema.h"
#include "platform/SyncStates.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Progress.h"

namespace krna::DataXml {

namespace {

// SQLite batch inserts: rows per statement, and the parameters one may bind (SQLite
// allows 32766 since 3.32; older libraries 999).
constexpr int kBatchRows = 64;
constexpr int kMaxBatchParameters = 999;
// PostgreSQL: a refused statement spoils the whole transaction unless it ran below a
// savepoint. Rows go in below one savepoint per this many; after a refusal the rows
// before it are applied again (they went in once, so they go in again) and the refused
// one is kept aside.
constexpr size_t kRowsPerSavepoint = 256;
// Rows waiting for a batch insert hold at most about this many characters of values:
// a batch of rows near the row limit would otherwise hold many times the limit.
constexpr qint64 kMaxQueuedChars = 8LL * 1024 * 1024;

// Characters (or bytes) the values of a row hold.
qint64 RowValueChars(const std::vector<Value>& row)
{
    qint64 chars = 0;
    for (const Value& value : row) {
        if (value.data.typeId() == QMetaType::QString)
            chars += static_cast<const QString*>(value.data.constData())->size();
        else if (value.data.typeId() == QMetaType::QByteArray)
            chars += static_cast<const QByteArray*>(value.data.constData())->size();
    }
    return chars;
}

// The text of a text or date-time value (defined with the SQLite binding below).
const QString& TextOf(const Value& value);

// The statements of one target table for one set of incoming columns, prepared once
// per import and run for every row of that shape.
// What the import knows of a target table's rows. A table that held no row when the
// import first came to it holds only the rows this import inserted; their UniqueIDs'
// hashes are kept, so that any other row is inserted at once without first trying an
// update (a hash collision only costs the update).
struct TableState {
    bool startedEmpty = false;
    QSet<size_t> insertedHashes;
};

// A statement compiled on the SQLite connection itself. The import's rows go through
// the C interface: binding them through QSqlQuery (QVariant per value, UTF-16 text that
// SQLite converts again) costs several times what SQLite needs to store them.
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement() { sqlite3_finalize(m_statement); }

    bool Prepare(sqlite3* db, const QString& sql)
    {
        const QByteArray text = sql.toUtf8();
        return sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &m_statement,
                                  nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

struct TableStatements {
    // Incoming column index -> target column index, for the columns written besides
    // UniqueID (ID never is).
    std::vector<std::pair<int, int>> columns;
    std::unique_ptr<QSqlQuery> update;  // SET columns WHERE UniqueID; null without columns
    std::unique_ptr<QSqlQuery> insert;  // columns + UniqueID
    std::unique_ptr<QSqlQuery> exists;  // only without columns
    std::unique_ptr<QSqlQuery> remove;  // deletion tables
    // SQLite: the same four statements on the connection's own handle (the QSqlQuery
    // ones stay null).
    std::unique_ptr<SqliteStatement> liteUpdate;
    std::unique_ptr<SqliteStatement> liteInsert;
    std::unique_ptr<SqliteStatement> liteExists;
    std::unique_ptr<SqliteStatement> liteRemove;
    // Rows known to be new (a table that started empty), inserted kBatchRows at a time
    // by liteBatchInsert: one statement per batch instead of per row.
    int batchRows = 0;  // 0: no batching for this shape
    QString batchSql;
    std::unique_ptr<SqliteStatement> liteBatchInsert;  // prepared on first use
    std::vector<std::vector<Value>> queuedRows;
    std::vector<QString> queuedIds;
    qint64 queuedChars = 0;       // characters of the queued rows' values: large rows go in at once
    TableState* state = nullptr;  // shared by every statement set of the table
};

// SQLite: a page cache large enough for the indexes of a full company while one import
// runs (the default of 2 MB makes a large import write the same index pages again and
// again); the connection's own size is restored afterwards. Memory is only taken as
// pages are used.
class CacheForImport {
public:
    explicit CacheForImport(Database& db) : m_db(db)
    {
        if (db.Engine() != SqlEngine::SQLite)
            return;
        QSqlQuery query(db.Connection());
        if (query.exec(QStringLiteral("PRAGMA cache_size")) && query.next()) {
            m_previous = query.value(0).toLongLong();
            m_restore = query.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kImportCacheKb));
        }
    }
    ~CacheForImport()
    {
        if (!m_restore)
            return;
        QSqlQuery query(m_db.Connection());
        query.exec(QStringLiteral("PRAGMA cache_size = %1").arg(m_previous));
    }

private:
    static constexpr int kImportCacheKb = 32 * 1024;
    Database& m_db;
    qlonglong m_previous = 0;
    bool m_restore = false;
};

class Importer {
public:
    Importer(Database& db, const ImportOptions& options, ImportResult* result)
        : m_db(db), m_connection(db.Connection()), m_targets(db), m_options(options), m_result(result)
    {
    }

    bool Run(const QString& path, QString* error);

private:
    bool Body(const QString& path, QString* error);
    bool ReadCompany(QString* error);
    // Main system: the changes the sending workstation has not been sent (m_unsent).
    bool ReadUnsentToSender(QString* error);
    void ReadChanges(QSqlQuery& entries);
    bool ImportTable(ReadAhead& reader, const TableHeader& header, QString* error);
    // onlyTargets: the statements that write these target columns alone (a change that
    // names its fields); null for every column the file carries.
    TableStatements* Statements(const TargetTable& target, const TableHeader& header, bool deletions,
                                int uniqueIdColumn, QString* error, const QSet<int>* onlyTargets = nullptr);
    // The target columns a row may write when that is not every column of statements: the
    // fields its sender changed (kChangedFieldsColumn), less those this roaming copy changed
    // and has not sent yet. Empty when the whole row is written.
    // *kept gets the fields held back for this copy's own change.
    std::optional<QSet<int>> FieldsToWrite(const TargetTable& target, const TableStatements& statements,
                                           const std::vector<Value>& row, const QString& uniqueId,
                                           QStringList* kept) const;
    // Writes the fields of only (statements for those fields, Statements(..., &fields))
    // of a row that exists; *found false when it does not (then nothing was written).
    bool ApplyFields(const QString& tableName, const TargetTable& target, TableStatements& statements,
                     TableStatements& only, std::vector<Value>& row, const QString& uniqueId, bool* found,
                     QString* error);
    bool ApplyRow(const QString& tableName, const TargetTable& target, TableStatements& statements, bool deletions,
                  std::vector<Value>& row, int uniqueIdColumn, QString* error);
    // ApplyRow, with a row that the database refuses for what it holds kept aside
    // (KeepRefusedRow) instead of failing the import.
    bool ApplyRowOrKeep(const QString& tableName, const TargetTable& target, TableStatements& statements,
                        bool deletions, std::vector<Value>& row, int uniqueIdColumn, QString* error);
    bool PostgresSavepoint(const char* command, QString* error);
    // Keeps a refused row for RejectedRows; reason is the database's own text.
    void KeepRefusedRow(const std::vector<Value>& row, const QString& uniqueId, const QString& reason);
    // Writes the kept rows to RejectedRows and their event, inside the transaction.
    bool RecordRefusedRows(QString* error);
    // Notes whether a failed statement was the database refusing the row's values.
    void NoteSqliteFailure(int rc);
    void NotePostgresFailure(const QSqlError& failure);
    // row may be taken over (queued for a batch insert).
    bool ApplyRowSqlite(const QString& tableName, TableStatements& statements, bool deletions, std::vector<Value>& row,
                        const QString& uniqueId, QString* error);
    // Inserts the queued rows of statements; false with *error naming the row refused.
    bool FlushSqlite(const QString& tableName, TableStatements& statements, QString* error);
    // Binds the written columns and UniqueID (the last parameter) of row; false with
    // *error when SQLite refuses a value.
    // first is the number of the row's first parameter; the texts go to out, which
    // must have room for them (RowTextSpace).
    bool BindSqlite(sqlite3_stmt* statement, const TableStatements& statements, const std::vector<Value>& row,
                    const QString& uniqueId, int first, char** out, QString* error);
    qsizetype RowTextSpace(const TableStatements& statements, const std::vector<Value>& row,
                           const QString& uniqueId) const;
    bool BindOneSqlite(sqlite3_stmt* statement, const TableStatements& statements, const std::vector<Value>& row,
                       const QString& uniqueId, QString* error);
    // Steps statement to its end and resets it; false with *error (the row's own text).
    bool StepSqlite(sqlite3_stmt* statement, const QString& tableName, const QString& uniqueId, bool* gotRow,
                    QString* error);
    QVariant Bound(const Value& value, const TargetColumn& column) const;
    std::unique_ptr<QSqlQuery> Prepared(const QString& sql, QString* error);
    std::unique_ptr<SqliteStatement> PreparedSqlite(const QString& sql, QString* error);
    QString Quoted(const QString& identifier, QSqlDriver::IdentifierType type) const
    {
        return m_connection.driver()->escapeIdentifier(identifier, type);
    }

    Database& m_db;
    QSqlDatabase m_connection;
    TargetTables m_targets;
    ImportOptions m_options;
    ImportResult* m_result;
    sqlite3* m_lite = nullptr;  // the connection's SQLite handle; null on PostgreSQL
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    QByteArray m_textBuffer;  // the UTF-8 of one row's texts while it is bound
    bool m_roaming = false;
    bool m_origin = false;  // the journal's origin is set and must be cleared before the commit
    // Roaming copy: the rows with a local change not yet sent (upper-case UniqueIDs), and
    // the fields those changes touched (lower case; every field when one entry names none).
    // On the main system the same for the changes the sending workstation has not been
    // sent yet (above its RoamingWorkstations.LastAuditID, not its own): they are never
    // held back, only met (conflicts).
    struct LocalChange {
        bool wholeRow = false;
        bool deleted = false;
        QSet<QString> fields;
        QString by;         // who made the latest of them: empty for this copy's own
        QString changedOn;  // when the latest of them was journalled
    };
    QHash<QString, LocalChange> m_unsent;
    QString m_senderName;  // main system: the sending workstation's name
    std::vector<Conflict> m_conflicts;
    QSet<QString> m_conflictKeys;  // kind|table|UniqueID|field, once each
    // Notes the conflicts of an incoming row with the changes in m_unsent, before it is
    // written (see DataXmlConflicts.h). False with *error when the row cannot be read.
    bool NoteConflicts(const QString& tableName, const TargetTable& target, const TableStatements& statements,
                       bool deletions, const std::vector<Value>& row, const QString& uniqueId, QString* error);
    void AddConflict(Conflict conflict);
    // The row as it stands here, as a JSON object of column to value; empty when it is not here.
    QString CurrentRowJson(const TargetTable& target, const QString& uniqueId, QString* error);
    int m_fieldsColumn = -1;  // kChangedFieldsColumn in the current table's header; -1 none
    // The current table's statements per SyncChangedFields text, for rows this copy
    // holds nothing back of: most rows of a file name the same few sets of fields.
    QHash<QString, TableStatements*> m_byFields;
    QHash<QString, std::shared_ptr<TableStatements>> m_statements;
    QHash<QString, std::shared_ptr<TableState>> m_tableStates;  // by target table name

    // The row refusals of this import.
    struct KeptRow {
        QString table;
        QString uniqueId;
        bool deletions;
        QString reason;
        QString document;  // the row as a one-row data.xml document
    };
    const TableHeader* m_header = nullptr;  // of the table being imported
    bool m_refused = false;                 // the last failed statement refused its row's values
    QString m_refusal;                      // the database's text for it
    std::vector<KeptRow> m_kept;
    bool m_savepointOpen = false;                      // PostgreSQL
    std::vector<std::vector<Value>> m_sinceSavepoint;  // rows written below the open savepoint
    bool m_transient = false;                          // a statement failed for a reason of the database
    void NoteFault(const QSqlError& fault) { m_transient |= Database::IsTransientError(m_db.Engine(), fault); }
};

bool Importer::Run(const QString& path, QString* error)
{
    if (!Files::FileExists(path)) {
        *error = QStringLiteral("The data file '%1' does not exist.").arg(path);
        return false;
    }
    if (m_db.Engine() == SqlEngine::SQLite) {
        const QVariant handle = m_connection.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            m_lite = *static_cast<sqlite3* const*>(handle.constData());
        if (!m_lite) {
            *error = QStringLiteral("The SQLite connection cannot be used for the import.");
            return false;
        }
    }
    CacheForImport cache(m_db);
    m_result->transient = false;
    if (!m_db.Begin()) {
        *error = QStringLiteral("A transaction could not be started: ") + m_db.LastSQLErrorDescription();
        m_result->transient =
            m_db.LastErrorTransient() || (m_lite && Database::IsTransientSqliteCode(sqlite3_extended_errcode(m_lite)));
        return false;
    }
    // The caller's own statements failing is never the file's fault.
    bool hookFailed = false;
    bool ok = !m_options.beforeRows || m_options.beforeRows(m_db, error);
    hookFailed = !ok;
    ok = ok && Body(path, error);
    // What failed is judged (the database: its last statement, the SQLite handle's last
    // result; or the file) before the rollback overwrites it. PostgreSQL takes nothing but
    // ROLLBACK after a failed statement, not even the release of the prepared statements:
    // there a failed import is rolled back before they go.
    bool transient = false;
    std::optional<bool> rolledBack;
    auto judgeAndRollBack = [&] {
        transient = hookFailed || m_transient || m_db.LastErrorTransient();
        if (m_lite && Database::IsTransientSqliteCode(sqlite3_extended_errcode(m_lite)))
            transient = true;
        rolledBack = m_db.Rollback();
    };
    if (!ok && !m_lite)
        judgeAndRollBack();
    // Every statement is finished before the transaction ends.
    m_statements.clear();
    if (ok && m_roaming && !m_db.SetJournalSuppressed(false)) {
        *error = QStringLiteral("The journal could not be switched back on: ") + m_db.LastSQLErrorDescription();
        ok = false;
    }
    if (ok && m_origin && !m_db.SetJournalOrigin(QString())) {
        *error = QStringLiteral("The journal's origin could not be cleared: ") + m_db.LastSQLErrorDescription();
        ok = false;
    }
    if (ok && m_options.afterRows && !m_options.afterRows(m_db, error)) {
        hookFailed = true;
        ok = false;
    }
    if (ok && !m_db.Commit()) {
        *error = QStringLiteral("The import could not be committed: ") + m_db.LastSQLErrorDescription();
        ok = false;
    }
    if (!ok) {
        if (!rolledBack)
            judgeAndRollBack();
        // A connection that went away fails the rollback and any statement after it.
        if (!*rolledBack || m_db.ExecuteScaler(QStringLiteral("SELECT 1")) != u"1")
            transient = true;
        m_result->transient = transient;
        m_result->rowsWritten = 0;
        m_result->skipped.clear();
        m_result->rejected.clear();
    }
    return ok;
}

bool Importer::Body(const QString& path, QString* error)
{
    // The file is parsed ahead on a helper thread while the rows go in here.
    ReadAhead reader(path);
    if (!ReadCompany(error))
        return false;
    if (m_roaming && !m_db.SetJournalSuppressed(true)) {
        *error = QStringLiteral("The journal could not be suspended for the import: ") + m_db.LastSQLErrorDescription();
        return false;
    }
    // Journalled here (the main system): the entries name the workstation whose change
    // this is, so that it is not sent back to it as if it were new.
    if (!m_roaming && !m_options.journalOrigin.isEmpty() && m_db.JournalNamesOrigin()) {
        if (!m_db.SetJournalOrigin(m_options.journalOrigin)) {
            *error = QStringLiteral("The journal's origin could not be set for the import: ") +
                     m_db.LastSQLErrorDescription();
            return false;
        }
        m_origin = true;
    }
    if (!reader.ReadStart()) {
        *error = QStringLiteral("The data file cannot be imported: ") + reader.ErrorText();
        return false;
    }
    TableHeader header;
    while (reader.NextTable(&header)) {
        if (!ImportTable(reader, header, error))
            return false;
    }
    if (reader.HasError()) {
        *error = QStringLiteral("The data file cannot be imported: ") + reader.ErrorText();
        return false;
    }
    if (!RecordRefusedRows(error))
        return false;
    if (!WriteConflicts(m_db, m_conflicts, m_options.sourceFile, error))
        return false;
    m_result->conflicts = qint64(m_conflicts.size());
    return true;
}

bool Importer::ReadCompany(QString* error)
{
    QString lookupError;
    if (!m_targets.Find(QStringLiteral("Company"), &lookupError)) {
        if (!lookupError.isEmpty()) {
            *error = lookupError;
            return false;
        }
        return true;  // a database without company data: nothing is journalled locally
    }
    QSqlQuery company(m_connection);
    company.setForwardOnly(true);
    if (!company.exec(QStringLiteral("SELECT CompanyType, LastAuditID FROM Company"))) {
        *error = QStringLiteral("The company row could not be read: ") + company.lastError().text();
        NoteFault(company.lastError());
        return false;
    }
    if (!company.next())
        return true;
    m_roaming = company.value(0).toInt() == CompanyType::Roaming;
    qlonglong keepAfter = company.value(1).toLongLong();
    company.finish();
    if (!m_roaming)
        return ReadUnsentToSender(error);
    // What was sent but is not applied on the sending side yet is kept too.
    if (m_options.appliedAuditTo >= 0 && m_options.appliedAuditTo < keepAfter)
        keepAfter = m_options.appliedAuditTo;

    // A journal older than ChangedFields: every local change stands for its whole row.
    lookupError.clear();
    const TargetTable* journal = m_targets.Find(QStringLiteral("AuditLog"), &lookupError);
    const bool namesFields = journal && journal->Find(QStringLiteral("ChangedFields")) >= 0;
    QSqlQuery unsent(m_connection);
    unsent.setForwardOnly(true);
    unsent.prepare(namesFields
                       ? QStringLiteral("SELECT AuditUniqueID, AuditType, ChangedFields, '', AddedOn FROM AuditLog "
                                        "WHERE ID > ? ORDER BY ID")
                       : QStringLiteral("SELECT AuditUniqueID, AuditType, NULL FROM AuditLog WHERE ID > ?"));
    unsent.addBindValue(keepAfter);
    if (!unsent.exec()) {
        *error = QStringLiteral("The local changes not yet sent could not be read: ") + unsent.lastError().text();
        NoteFault(unsent.lastError());
        return false;
    }
    ReadChanges(unsent);
    return true;
}

void Importer::ReadChanges(QSqlQuery& entries)
{
    // AuditUniqueID, AuditType, ChangedFields[, OriginUniqueID, AddedOn]
    const bool named = entries.record().count() > 3;
    while (entries.next()) {
        const QString id = entries.value(0).toString();
        if (id.isEmpty())
            continue;
        LocalChange& change = m_unsent[id.toUpper()];
        if (named) {
            change.by = entries.value(3).toString();
            change.changedOn = ConflictValueText(entries.value(4)).toString();
        }
        const int type = entries.value(1).toInt();
        change.deleted |= type == 3;
        const QVariant fields = entries.value(2);
        if (type != 2 || fields.isNull()) {
            change.wholeRow = true;
            continue;
        }
        for (const QString& field : fields.toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
            change.fields.insert(field.trimmed().toLower());
    }
}

bool Importer::ReadUnsentToSender(QString* error)
{
    // Only a journal that names fields and origins can tell what the workstation had.
    const QString sender = m_options.journalOrigin;
    QString lookupError;
    const TargetTable* journal = m_targets.Find(QStringLiteral("AuditLog"), &lookupError);
    if (sender.isEmpty() || !journal || journal->Find(QStringLiteral("ChangedFields")) < 0 ||
        journal->Find(QStringLiteral("OriginUniqueID")) < 0 ||
        !m_targets.Find(QStringLiteral("RoamingWorkstations"), &lookupError))
        return true;
    QSqlQuery workstation(m_connection);
    workstation.setForwardOnly(true);
    workstation.prepare(
        QStringLiteral("SELECT LastAuditID, Name FROM RoamingWorkstations WHERE UPPER(UniqueID) = UPPER(?)"));
    workstation.addBindValue(sender);
    if (!workstation.exec()) {
        *error = QStringLiteral("The workstation's row could not be read: ") + workstation.lastError().text();
        NoteFault(workstation.lastError());
        return false;
    }
    if (!workstation.next())
        return true;
    const qlonglong sentTo = workstation.value(0).toLongLong();
    m_senderName = workstation.value(1).toString();
    workstation.finish();
    QSqlQuery entries(m_connection);
    entries.setForwardOnly(true);
    entries.prepare(QStringLiteral(
        "SELECT a.AuditUniqueID, a.AuditType, a.ChangedFields, COALESCE(w.Name, ''), a.AddedOn FROM AuditLog a "
        "LEFT JOIN RoamingWorkstations w ON UPPER(w.UniqueID) = UPPER(a.OriginUniqueID) WHERE a.ID > ? AND "
        "(a.OriginUniqueID IS NULL OR UPPER(a.OriginUniqueID) <> UPPER(?)) AND LOWER(a.TableName) <> "
        "'roamingworkstations' ORDER BY a.ID"));
    entries.addBindValue(sentTo);
    entries.addBindValue(sender);
    if (!entries.exec()) {
        *error = QStringLiteral("The changes not yet sent to the workstation could not be read: ") +
                 entries.lastError().text();
        NoteFault(entries.lastError());
        return false;
    }
    ReadChanges(entries);
    return true;
}

bool Importer::ImportTable(ReadAhead& reader, const TableHeader& header, QString* error)
{
    const TargetTable* target = nullptr;
    QString skipReason;
    if (IsLocalOnlyTable(header.name)) {
        skipReason = QStringLiteral("it belongs to each copy alone");
    } else {
        QString lookupError;
        target = m_targets.Find(header.name, &lookupError);
        if (!target) {
            if (!lookupError.isEmpty()) {
                *error = lookupError;
                return false;
            }
            if (!m_options.ignoreUnknownTables) {
                *error = QStringLiteral("The data file holds the table '%1', which this database does not have.")
                             .arg(header.name);
                return false;
            }
            skipReason = QStringLiteral("this database does not have it");
        }
    }

    int uniqueIdColumn = -1;
    TableStatements* statements = nullptr;
    if (target) {
        const int targetUniqueId = target->Find(QStringLiteral("UniqueID"));
        for (int i = 0; i < header.columns.size() && targetUniqueId >= 0; ++i) {
            if (target->Find(header.columns.at(i)) == targetUniqueId) {
                uniqueIdColumn = i;
                break;
            }
        }
        if (uniqueIdColumn < 0) {
            *error = QStringLiteral("The rows of the table '%1' cannot be matched: %2 has no UniqueID column.")
                         .arg(header.name, targetUniqueId < 0 ? QStringLiteral("the database table")
                                                              : QStringLiteral("the data file"));
            return false;
        }
        statements = Statements(*target, header, header.deletions, uniqueIdColumn, error);
        if (!statements)
            return false;
    }
    m_fieldsColumn = -1;
    m_byFields.clear();
    for (int i = 0; i < header.columns.size() && !header.deletions; ++i) {
        if (header.columns.at(i).compare(kChangedFieldsColumn, Qt::CaseInsensitive) == 0 &&
            (!target || target->Find(header.columns.at(i)) < 0)) {
            m_fieldsColumn = i;
            break;
        }
    }

    std::vector<Value> row;
    qint64 rows = 0;
    m_header = &header;
    while (reader.NextRow(&row)) {
        ++rows;
        if ((rows & 0x3FF) == 0) {
            Progress progress{QStringLiteral("Importing ") + header.name, rows, -1, QStringLiteral("rows")};
            progress.fileDone = reader.BytesRead();
            progress.fileTotal = reader.FileBytes();
            ReportProgress(progress);
        }
        if (target && !ApplyRowOrKeep(header.name, *target, *statements, header.deletions, row, uniqueIdColumn, error))
            return false;
    }
    if (reader.HasError()) {
        *error = QStringLiteral("The data file cannot be imported: ") + reader.ErrorText();
        return false;
    }
    if (statements && !statements->queuedRows.empty() && !FlushSqlite(header.name, *statements, error))
        return false;
    if (m_savepointOpen && !PostgresSavepoint("RELEASE SAVEPOINT krna_rows", error))
        return false;
    if (m_options.verbose) {
        if (target)
            DebugLog(QStringLiteral("%1 %2 row(s) of the table '%3' were imported.")
                         .arg(header.deletions ? QStringLiteral("Deletions:") : QStringLiteral("Rows:"))
                         .arg(rows)
                         .arg(header.name));
        else
            DebugLog(QStringLiteral("The table '%1' was skipped because %2 (%3 row(s)).")
                         .arg(header.name, skipReason)
                         .arg(rows));
    }
    return true;
}

std::unique_ptr<SqliteStatement> Importer::PreparedSqlite(const QString& sql, QString* error)
{
    auto statement = std::make_unique<SqliteStatement>();
    if (!statement->Prepare(m_lite, sql)) {
        *error = QStringLiteral("An import statement could not be prepared (%1): %2")
                     .arg(sql, QString::fromUtf8(sqlite3_errmsg(m_lite)));
        return nullptr;
    }
    return statement;
}

std::unique_ptr<QSqlQuery> Importer::Prepared(const QString& sql, QString* error)
{
    auto query = std::make_unique<QSqlQuery>(m_connection);
    query->setForwardOnly(true);
    if (!query->prepare(sql)) {
        *error =
            QStringLiteral("An import statement could not be prepared (%1): %2").arg(sql, query->lastError().text());
        NoteFault(query->lastError());
        return nullptr;
    }
    return query;
}

TableStatements* Importer::Statements(const TargetTable& target, const TableHeader& header, bool deletions,
                                      int uniqueIdColumn, QString* error, const QSet<int>* onlyTargets)
{
    // Columns written: those the target has, each once, never ID; UniqueID is the key.
    std::vector<std::pair<int, int>> columns;
    QSet<int> used;
    const int targetId = target.Find(QStringLiteral("ID"));
    used.insert(target.Find(QStringLiteral("UniqueID")));
    if (!deletions) {
        for (int i = 0; i < header.columns.size(); ++i) {
            const int t = target.Find(header.columns.at(i));
            if (t < 0 || t == targetId || used.contains(t))
                continue;
            used.insert(t);
            if (onlyTargets && !onlyTargets->contains(t))
                continue;
            columns.emplace_back(i, t);
        }
    }

    QString key = target.name + (deletions ? QStringLiteral("|delete|") : QStringLiteral("|write|")) +
                  (onlyTargets ? QStringLiteral("fields|") : QString()) + QString::number(uniqueIdColumn);
    for (const auto& [from, to] : columns) key += QStringLiteral("|%1:%2").arg(from).arg(to);
    if (const auto found = m_statements.constFind(key); found != m_statements.constEnd())
        return found.value().get();

    auto statements = std::make_shared<TableStatements>();
    statements->columns = columns;
    std::shared_ptr<TableState>& state = m_tableStates[target.name];
    if (!state) {
        state = std::make_shared<TableState>();
        QSqlQuery any(m_connection);
        any.setForwardOnly(true);
        if (!any.exec(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(Quoted(target.name, QSqlDriver::TableName)))) {
            *error = QStringLiteral("The table '%1' could not be read: %2").arg(target.name, any.lastError().text());
            NoteFault(any.lastError());
            return nullptr;
        }
        state->startedEmpty = !any.next();
    }
    statements->state = state.get();
    const QString table = Quoted(target.name, QSqlDriver::TableName);
    const QString uniqueId =
        Quoted(target.columns.at(size_t(target.Find(QStringLiteral("UniqueID")))).name, QSqlDriver::FieldName);

    const QString insertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)");
    if (deletions) {
        const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, uniqueId);
        if (m_lite ? !(statements->liteRemove = PreparedSqlite(sql, error))
                   : !(statements->remove = Prepared(sql, error)))
            return nullptr;
    } else {
        QStringList assignments;
        QStringList names;
        QStringList marks;
        for (const auto& column : columns) {
            const QString name = Quoted(target.columns.at(size_t(column.second)).name, QSqlDriver::FieldName);
            assignments.append(name + QStringLiteral(" = ?"));
            names.append(name);
            marks.append(QStringLiteral("?"));
        }
        names.append(uniqueId);
        marks.append(QStringLiteral("?"));
        if (!columns.empty()) {
            const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                    .arg(table, assignments.join(QStringLiteral(", ")), uniqueId);
            if (m_lite ? !(statements->liteUpdate = PreparedSqlite(sql, error))
                       : !(statements->update = Prepared(sql, error)))
                return nullptr;
        } else {
            const QString sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?").arg(table, uniqueId);
            if (m_lite ? !(statements->liteExists = PreparedSqlite(sql, error))
                       : !(statements->exists = Prepared(sql, error)))
                return nullptr;
        }
        const QString rowMarks = QStringLiteral("(%1)").arg(marks.join(QStringLiteral(", ")));
        const QString sql = insertSql.arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        if (m_lite ? !(statements->liteInsert = PreparedSqlite(sql, error))
                   : !(statements->insert = Prepared(sql, error)))
            return nullptr;
        if (m_lite && state->startedEmpty && !onlyTargets) {
            // Within SQLite's limit of bound parameters per statement.
            const int perRow = int(marks.size());
            statements->batchRows = std::min(kBatchRows, kMaxBatchParameters / perRow);
            if (statements->batchRows > 1) {
                QStringList rows;
                for (int i = 0; i < statements->batchRows; ++i) rows.append(rowMarks);
                statements->batchSql =
                    QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                        .arg(table, names.join(QStringLiteral(", ")), rows.join(QStringLiteral(", ")));
            } else {
                statements->batchRows = 0;
            }
        }
    }
    TableStatements* result = statements.get();
    m_statements.insert(key, std::move(statements));
    return result;
}

QVariant Importer::Bound(const Value& value, const TargetColumn& column) const
{
    // PostgreSQL takes no number for a boolean column.
    if (value.kind == ValueKind::Integer && column.type == QLatin1String("boolean"))
        return QVariant(value.data.toLongLong() != 0);
    return value.data;
}

std::optional<QSet<int>> Importer::FieldsToWrite(const TargetTable& target, const TableStatements& statements,
                                                 const std::vector<Value>& row, const QString& uniqueId,
                                                 QStringList* kept) const
{
    const bool named = m_fieldsColumn >= 0 && row[size_t(m_fieldsColumn)].kind != ValueKind::Null;
    const LocalChange* local = nullptr;
    if (m_roaming) {
        const auto found = m_unsent.constFind(uniqueId.toUpper());
        if (found != m_unsent.constEnd())
            local = &found.value();
    }
    if (!named && !local)
        return std::nullopt;
    QSet<int> sent;
    if (named) {
        const QStringList names = TextOf(row[size_t(m_fieldsColumn)]).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& name : names) {
            const int t = target.Find(name.trimmed());
            if (t >= 0)
                sent.insert(t);
        }
    }
    QSet<int> fields;
    for (const auto& column : statements.columns) {
        const int t = column.second;
        if (named && !sent.contains(t))
            continue;
        if (local && local->fields.contains(target.columns[size_t(t)].name.toLower())) {
            kept->append(target.columns[size_t(t)].name);
            continue;
        }
        fields.insert(t);
    }
    if (!named && int(fields.size()) == int(statements.columns.size()))
        return std::nullopt;
    return fields;
}

bool Importer::ApplyFields(const QString& tableName, const TargetTable& target, TableStatements& statements,
                           TableStatements& only, std::vector<Value>& row, const QString& uniqueId, bool* found,
                           QString* error)
{
    *found = false;
    TableState& state = *statements.state;
    if (state.startedEmpty && !state.insertedHashes.contains(qHash(uniqueId)))
        return true;  // not there before, not inserted since
    // The row may be one of those queued for a batch insert: they go in first.
    if (m_lite && !statements.queuedRows.empty() && !FlushSqlite(tableName, statements, error))
        return false;
    if (m_lite) {
        if (only.liteUpdate) {
            sqlite3_stmt* update = only.liteUpdate->get();
            if (!BindOneSqlite(update, only, row, uniqueId, error) ||
                !StepSqlite(update, tableName, uniqueId, nullptr, error))
                return false;
            *found = sqlite3_changes(m_lite) > 0;
            return true;
        }
        sqlite3_stmt* exists = only.liteExists->get();
        return BindOneSqlite(exists, only, row, uniqueId, error) &&
               StepSqlite(exists, tableName, uniqueId, found, error);
    }
    auto run = [&](QSqlQuery& query) {
        if (query.exec())
            return true;
        NotePostgresFailure(query.lastError());
        *error = QStringLiteral("The row with UniqueID '%1' could not be written to the table '%2': %3")
                     .arg(uniqueId, tableName, query.lastError().text());
        NoteFault(query.lastError());
        return false;
    };
    if (only.update) {
        QSqlQuery& update = *only.update;
        const int count = int(only.columns.size());
        for (int i = 0; i < count; ++i) {
            const auto& [from, to] = only.columns[size_t(i)];
            update.bindValue(i, Bound(row[size_t(from)], target.columns[size_t(to)]));
        }
        update.bindValue(count, uniqueId);
        if (!run(update))
            return false;
        *found = update.numRowsAffected() > 0;
        return true;
    }
    QSqlQuery& exists = *only.exists;
    exists.bindValue(0, uniqueId);
    if (!run(exists))
        return false;
    *found = exists.next();
    exists.finish();
    return true;
}

void Importer::AddConflict(Conflict conflict)
{
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(int(conflict.kind))
                            .arg(conflict.table, conflict.uniqueId.toUpper(), conflict.field.toLower());
    if (m_conflictKeys.contains(key))
        return;  // a row written again below a PostgreSQL savepoint
    m_conflictKeys.insert(key);
    m_conflicts.push_back(std::move(conflict));
}

QString Importer::CurrentRowJson(const TargetTable& target, const QString& uniqueId, QString* error)
{
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?")
                      .arg(Quoted(target.name, QSqlDriver::TableName),
                           Quoted(target.columns.at(size_t(target.Find(QStringLiteral("UniqueID")))).name,
                                  QSqlDriver::FieldName)));
    query.addBindValue(uniqueId);
    if (!query.exec()) {
        *error = QStringLiteral("The row '%1' could not be read: %2").arg(uniqueId, query.lastError().text());
        NoteFault(query.lastError());
        return {};
    }
    if (!query.next())
        return {};
    QJsonObject object;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i) {
        const QString name = target.Find(record.fieldName(i)) >= 0
                                 ? target.columns[size_t(target.Find(record.fieldName(i)))].name
                                 : record.fieldName(i);
        if (name.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0)
            continue;
        const QVariant value = ConflictValueText(query.value(i));
        object.insert(name, value.isNull() ? QJsonValue() : QJsonValue(value.toString()));
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool Importer::NoteConflicts(const QString& tableName, const TargetTable& target, const TableStatements& statements,
                             bool deletions, const std::vector<Value>& row, const QString& uniqueId, QString* error)
{
    const auto found = m_unsent.constFind(uniqueId.toUpper());
    if (found == m_unsent.constEnd())
        return true;
    const LocalChange& other = found.value();
    // The sides by name: on a roaming copy this copy's own change meets the main
    // system's; on the main system the workstation's change meets what this copy (or
    // another workstation through it) changed.
    const QString here = m_roaming            ? QStringLiteral("this workstation")
                         : other.by.isEmpty() ? QStringLiteral("the main system")
                                              : QStringLiteral("the workstation '%1'").arg(other.by);
    const QString sender = m_roaming                ? QStringLiteral("the main system")
                           : m_senderName.isEmpty() ? QStringLiteral("the sending workstation")
                                                    : QStringLiteral("the workstation '%1'").arg(m_senderName);
    Conflict conflict;
    conflict.table = target.name;
    conflict.uniqueId = uniqueId;
    if (deletions) {
        if (other.deleted)
            return true;  // both deleted it
        if (m_roaming) {
            // The deletion is not applied: this copy's edit stands and travels.
            conflict.kind = ConflictKind::UndoneDeletion;
            conflict.keptBy = here;
            conflict.keptOn = other.changedOn;
            conflict.lostBy = sender;
            conflict.lost = QStringLiteral("deleted");
        } else {
            // The deletion arrives last and is applied: the edit made here is kept aside.
            conflict.kind = ConflictKind::DeletedEdit;
            conflict.rowData = CurrentRowJson(target, uniqueId, error);
            if (!error->isEmpty())
                return false;
            if (conflict.rowData.isEmpty())
                return true;
            conflict.keptBy = sender;
            conflict.kept = QStringLiteral("deleted");
            conflict.lostBy = here;
            conflict.lostOn = other.changedOn;
        }
        AddConflict(conflict);
        return true;
    }
    if (other.deleted) {
        if (m_roaming) {
            // This copy deleted the row: the incoming edit is not applied, the row kept aside.
            QJsonObject object;
            for (const auto& [from, to] : statements.columns) {
                const Value& value = row[size_t(from)];
                const QVariant text = ConflictValueText(value.data);
                object.insert(target.columns[size_t(to)].name,
                              value.kind == ValueKind::Null ? QJsonValue() : QJsonValue(text.toString()));
            }
            object.insert(target.columns[size_t(target.Find(QStringLiteral("UniqueID")))].name, uniqueId);
            conflict.kind = ConflictKind::DeletedEdit;
            conflict.rowData = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
            conflict.keptBy = here;
            conflict.kept = QStringLiteral("deleted");
            conflict.keptOn = other.changedOn;
            conflict.lostBy = sender;
            AddConflict(conflict);
            return true;
        }
        // Deleted here, edited there: the edit arrives last and the row stands again.
        const QString stands = CurrentRowJson(target, uniqueId, error);
        if (!error->isEmpty())
            return false;
        if (!stands.isEmpty())
            return true;
        conflict.kind = ConflictKind::UndoneDeletion;
        conflict.keptBy = sender;
        conflict.lostBy = here;
        conflict.lostOn = other.changedOn;
        conflict.lost = QStringLiteral("deleted");
        AddConflict(conflict);
        return true;
    }
    // Fields both sides changed, as far as both name them.
    if (other.fields.isEmpty())
        return true;
    QSet<QString> incoming;
    const bool named = m_fieldsColumn >= 0 && row[size_t(m_fieldsColumn)].kind != ValueKind::Null;
    if (named) {
        for (const QString& name : TextOf(row[size_t(m_fieldsColumn)]).split(QLatin1Char(','), Qt::SkipEmptyParts))
            incoming.insert(name.trimmed().toLower());
    }
    std::vector<std::pair<int, int>> both;  // incoming column, target column
    for (const auto& column : statements.columns) {
        const QString name = target.columns[size_t(column.second)].name.toLower();
        if ((!named || incoming.contains(name)) && other.fields.contains(name))
            both.push_back(column);
    }
    if (both.empty())
        return true;
    QStringList names;
    for (const auto& column : both)
        names.append(Quoted(target.columns[size_t(column.second)].name, QSqlDriver::FieldName));
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                      .arg(names.join(QStringLiteral(", ")), Quoted(target.name, QSqlDriver::TableName),
                           Quoted(target.columns.at(size_t(target.Find(QStringLiteral("UniqueID")))).name,
                                  QSqlDriver::FieldName)));
    query.addBindValue(uniqueId);
    if (!query.exec()) {
        *error = QStringLiteral("The row '%1' could not be read: %2").arg(uniqueId, query.lastError().text());
        NoteFault(query.lastError());
        return false;
    }
    if (!query.next())
        return true;
    for (size_t i = 0; i < both.size(); ++i) {
        const QVariant current = ConflictValueText(query.value(int(i)));
        const Value& value = row[size_t(both[i].first)];
        const QVariant arriving =
            value.kind == ValueKind::Null ? QVariant(QMetaType(QMetaType::QString)) : ConflictValueText(value.data);
        if (current.isNull() == arriving.isNull() && current.toString() == arriving.toString())
            continue;
        Conflict field = conflict;
        field.kind = ConflictKind::Field;
        field.field = target.columns[size_t(both[i].second)].name;
        if (m_roaming) {
            // This copy's unsent change stands; the main system's value is kept aside.
            field.kept = current;
            field.keptBy = here;
            field.keptOn = other.changedOn;
            field.lost = arriving;
            field.lostBy = sender;
        } else {
            // The workstation's change arrives last and is written.
            field.kept = arriving;
            field.keptBy = sender;
            field.lost = current;
            field.lostBy = here;
            field.lostOn = other.changedOn;
        }
        AddConflict(field);
    }
    return true;
}

// tableName is the table as the file names it (the database may spell it in lower case).
bool Importer::ApplyRow(const QString& tableName, const TargetTable& target, TableStatements& statements,
                        bool deletions, std::vector<Value>& row, int uniqueIdColumn, QString* error)
{
    const Value& key = row[size_t(uniqueIdColumn)];
    const QString uniqueId = key.kind == ValueKind::Null ? QString() : key.data.toString();
    if (uniqueId.isEmpty()) {
        *error = QStringLiteral("A row of the table '%1' has no UniqueID.").arg(tableName);
        return false;
    }
    if (!m_unsent.isEmpty() && !NoteConflicts(tableName, target, statements, deletions, row, uniqueId, error))
        return false;
    if (m_roaming) {
        // A row this copy changed and has not sent keeps this copy's change: all of it
        // when the change names no fields or is a deletion, else the fields it touched.
        const auto local = m_unsent.constFind(uniqueId.toUpper());
        if (local != m_unsent.constEnd() && (deletions || local->wholeRow)) {
            m_result->skipped.push_back({tableName, uniqueId, {}});
            return true;
        }
    }
    if (!deletions) {
        const bool named = m_fieldsColumn >= 0 && row[size_t(m_fieldsColumn)].kind != ValueKind::Null;
        const bool holdsBack = m_roaming && m_unsent.contains(uniqueId.toUpper());
        TableStatements* only = nullptr;
        if (named && !holdsBack)
            only = m_byFields.value(TextOf(row[size_t(m_fieldsColumn)]), nullptr);
        if (!only && (named || holdsBack)) {
            QStringList kept;
            if (const std::optional<QSet<int>> fields = FieldsToWrite(target, statements, row, uniqueId, &kept)) {
                if (!kept.isEmpty())
                    m_result->skipped.push_back({tableName, uniqueId, fields->isEmpty() ? QStringList() : kept});
                if (fields->isEmpty() && !kept.isEmpty())
                    return true;
                if (!(only = Statements(target, *m_header, false, uniqueIdColumn, error, &*fields)))
                    return false;
                if (!holdsBack)
                    m_byFields.insert(TextOf(row[size_t(m_fieldsColumn)]), only);
            }
        }
        if (only) {
            bool found = false;
            if (!ApplyFields(tableName, target, statements, *only, row, uniqueId, &found, error))
                return false;
            if (found) {
                ++m_result->rowsWritten;
                return true;
            }
            // Not here: the row goes in whole, as the sender holds it.
        }
    }
    if (m_lite)
        return ApplyRowSqlite(tableName, statements, deletions, row, uniqueId, error);
    auto run = [&](QSqlQuery& query) {
        if (query.exec())
            return true;
        NotePostgresFailure(query.lastError());
        *error = QStringLiteral("The row with UniqueID '%1' could not be written to the table '%2': %3")
                     .arg(uniqueId, tableName, query.lastError().text());
        NoteFault(query.lastError());
        return false;
    };

    if (deletions) {
        statements.remove->bindValue(0, uniqueId);
        if (!run(*statements.remove))
            return false;
        ++m_result->rowsWritten;
        return true;
    }

    const int count = int(statements.columns.size());
    bool found = false;
    TableState& state = *statements.state;
    const size_t hash = state.startedEmpty ? qHash(uniqueId) : 0;
    if (state.startedEmpty && !state.insertedHashes.contains(hash)) {
        found = false;  // not there before, not inserted since
    } else if (statements.update) {
        QSqlQuery& update = *statements.update;
        for (int i = 0; i < count; ++i) {
            const auto& [from, to] = statements.columns[size_t(i)];
            update.bindValue(i, Bound(row[size_t(from)], target.columns[size_t(to)]));
        }
        update.bindValue(count, uniqueId);
        if (!run(update))
            return false;
        found = update.numRowsAffected() > 0;
    } else {
        QSqlQuery& exists = *statements.exists;
        exists.bindValue(0, uniqueId);
        if (!run(exists))
            return false;
        found = exists.next();
        exists.finish();
    }
    if (!found) {
        QSqlQuery& insert = *statements.insert;
        for (int i = 0; i < count; ++i) {
            const auto& [from, to] = statements.columns[size_t(i)];
            insert.bindValue(i, Bound(row[size_t(from)], target.columns[size_t(to)]));
        }
        insert.bindValue(count, uniqueId);
        if (!run(insert))
            return false;
        if (state.startedEmpty)
            state.insertedHashes.insert(hash);
    }
    ++m_result->rowsWritten;
    return true;
}

bool Importer::ApplyRowOrKeep(const QString& tableName, const TargetTable& target, TableStatements& statements,
                              bool deletions, std::vector<Value>& row, int uniqueIdColumn, QString* error)
{
    m_refused = false;
    const Value& key = row[size_t(uniqueIdColumn)];
    const QString uniqueId = key.kind == ValueKind::Null ? QString() : key.data.toString();
    if (m_lite) {
        // SQLite undoes a refused statement alone, the transaction goes on. A row that
        // ApplyRow queued (and took over) is kept by FlushSqlite itself if refused; a
        // row refused here is still whole.
        if (ApplyRow(tableName, target, statements, deletions, row, uniqueIdColumn, error))
            return true;
        if (!m_refused || !m_options.keepRefusedRows)
            return false;
        KeepRefusedRow(row, uniqueId, m_refusal);
        error->clear();
        return true;
    }

    if (!m_savepointOpen && !PostgresSavepoint("SAVEPOINT krna_rows", error))
        return false;
    const qint64 writtenBefore = m_result->rowsWritten;
    if (ApplyRow(tableName, target, statements, deletions, row, uniqueIdColumn, error)) {
        if (m_result->rowsWritten > writtenBefore)
            m_sinceSavepoint.push_back(row);
        if (m_sinceSavepoint.size() >= kRowsPerSavepoint && !PostgresSavepoint("RELEASE SAVEPOINT krna_rows", error))
            return false;
        return true;
    }
    if (!m_refused || !m_options.keepRefusedRows)
        return false;
    const QString reason = m_refusal;
    // Back to before the rows written since the savepoint (the savepoint stays), and
    // those rows once more.
    if (!PostgresSavepoint("ROLLBACK TO SAVEPOINT krna_rows", error))
        return false;
    m_savepointOpen = true;
    std::vector<std::vector<Value>> again;
    again.swap(m_sinceSavepoint);
    m_result->rowsWritten -= qint64(again.size());
    for (std::vector<Value>& earlier : again) {
        if (!ApplyRow(tableName, target, statements, deletions, earlier, uniqueIdColumn, error))
            return false;
    }
    m_sinceSavepoint.swap(again);
    KeepRefusedRow(row, uniqueId, reason);
    error->clear();
    return true;
}

bool Importer::PostgresSavepoint(const char* command, QString* error)
{
    QSqlQuery query(m_connection);
    if (!query.exec(QString::fromLatin1(command))) {
        *error = QStringLiteral("The import could not run '%1': %2")
                     .arg(QString::fromLatin1(command), query.lastError().text());
        return false;
    }
    const bool opened = qstrncmp(command, "SAVEPOINT", 9) == 0;
    if (opened || qstrncmp(command, "RELEASE", 7) == 0) {
        m_savepointOpen = opened;
        m_sinceSavepoint.clear();
    }
    return true;
}

void Importer::NoteSqliteFailure(int rc)
{
    const int primary = rc & 0xff;
    m_refused = primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG;
    m_refusal = QString::fromUtf8(sqlite3_errmsg(m_lite));
}

void Importer::NotePostgresFailure(const QSqlError& failure)
{
    // SQLSTATE classes 22 (data exception: a value of the wrong type or out of range)
    // and 23 (integrity constraint violation). Anything else is the database's own
    // trouble (connection, resources, locks) and fails the whole import.
    const QString state = failure.nativeErrorCode();
    m_refused = state.startsWith(QLatin1String("22")) || state.startsWith(QLatin1String("23"));
    m_refusal = failure.databaseText().trimmed();
}

void Importer::KeepRefusedRow(const std::vector<Value>& row, const QString& uniqueId, const QString& reason)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        Writer writer(&buffer);
        writer.StartDocument();
        writer.StartTable(m_header->name, m_header->deletions, m_header->columns);
        writer.StartRow();
        for (const Value& value : row) writer.WriteValue(value.data, value.kind == ValueKind::DateTime);
        writer.EndRow();
        writer.EndTable();
        writer.EndDocument();
    }
    m_kept.push_back({m_header->name, uniqueId, m_header->deletions, reason, QString::fromUtf8(buffer.data())});
    DebugLog(QStringLiteral("Warning: The %1 row '%2' was refused by the database and is kept aside: %3")
                 .arg(m_header->name, uniqueId, reason));
}

bool Importer::RecordRefusedRows(QString* error)
{
    if (m_kept.empty())
        return true;
    QString lookupError;
    if (!m_targets.Find(QStringLiteral("RejectedRows"), &lookupError)) {
        *error = QStringLiteral(
                     "The %1 row '%2' was refused (%3), and this database has no table RejectedRows to "
                     "keep it in: the company database needs an upgrade (krna5admin upgrade).")
                     .arg(m_kept.front().table, m_kept.front().uniqueId, m_kept.front().reason);
        return false;
    }
    QString senderName;
    if (!m_options.senderUniqueId.isEmpty() && m_targets.Find(QStringLiteral("RoamingWorkstations"), &lookupError))
        senderName = m_db.ExecuteScaler(QStringLiteral("SELECT Name FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                                        {m_options.senderUniqueId});
    QString sender;
    if (!senderName.isEmpty())
        sender = QStringLiteral("the workstation '%1'").arg(senderName);
    else if (m_roaming)
        sender = QStringLiteral("the main system");
    else if (!m_options.senderUniqueId.isEmpty())
        sender = QStringLiteral("the unknown sender '%1'").arg(m_options.senderUniqueId);
    else
        sender = QStringLiteral("an unknown sender");

    for (const KeptRow& kept : m_kept) {
        if (m_db.ExecuteNonQuery(
                QStringLiteral("INSERT INTO RejectedRows (AddedOn, SyncFile, SenderUniqueID, SenderName, TableName, "
                               "RowUniqueID, Deletion, Reason, RowData) VALUES (GETUTCDATE(), '{0}', '{1}', '{2}', "
                               "'{3}', '{4}', {5}, '{6}', '{7}')"),
                {m_options.sourceFile, m_options.senderUniqueId, senderName, kept.table, kept.uniqueId,
                 kept.deletions ? 1 : 0, kept.reason, kept.document}) != 1) {
            *error =
                QStringLiteral("A refused row could not be kept in RejectedRows: ") + m_db.LastSQLErrorDescription();
            return false;
        }
        m_result->rejected.push_back({kept.table, kept.uniqueId, kept.reason});
    }
    const KeptRow& first = m_kept.front();
    const QString file = m_options.sourceFile.isEmpty()
                             ? QStringLiteral("A data file")
                             : QStringLiteral("The sync file '%1'").arg(m_options.sourceFile);
    const QString message =
        QStringLiteral(
            "%1 from %2 was applied without %3 row(s) that this database refused (first: the %4 row "
            "'%5': %6). Each is kept whole in the rejected rows: \"krna5admin rejected --psd FILE\" lists "
            "them, and --retry ID applies one again once it is mended.")
            .arg(file, sender)
            .arg(m_kept.size())
            .arg(first.table, first.uniqueId, first.reason);
    if (m_targets.Find(QStringLiteral("Events"), &lookupError) &&
        m_db.ExecuteNonQuery(
            QStringLiteral("INSERT INTO Events (AddedOn, Kind, Message) VALUES (GETUTCDATE(), 0, '{0}')"), {message}) !=
            1) {
        *error =
            QStringLiteral("The event for the refused rows could not be written: ") + m_db.LastSQLErrorDescription();
        return false;
    }
    DebugLog(message);
    return true;
}

// The reader gives text kinds as QString and binary as QByteArray; these read them in
// place (no copy) and fall back to a converted copy for anything else.
const QString& TextOf(const Value& value)
{
    if (value.data.typeId() == QMetaType::QString)
        return *static_cast<const QString*>(value.data.constData());
    thread_local QString converted;
    converted = value.data.toString();
    return converted;
}

const QByteArray& BytesOf(const Value& value)
{
    if (value.data.typeId() == QMetaType::QByteArray)
        return *static_cast<const QByteArray*>(value.data.constData());
    thread_local QByteArray converted;
    converted = value.data.toByteArray();
    return converted;
}

qsizetype Importer::RowTextSpace(const TableStatements& statements, const std::vector<Value>& row,
                                 const QString& uniqueId) const
{
    qsizetype space = m_utf8.requiredSpace(uniqueId.size());
    for (const auto& column : statements.columns) {
        const Value& value = row[size_t(column.first)];
        if (value.kind == ValueKind::Text || value.kind == ValueKind::Text64 || value.kind == ValueKind::DateTime)
            space += m_utf8.requiredSpace(TextOf(value).size());
    }
    return space;
}

bool Importer::BindOneSqlite(sqlite3_stmt* statement, const TableStatements& statements, const std::vector<Value>& row,
                             const QString& uniqueId, QString* error)
{
    // The texts are encoded into one buffer sized for the worst case first, so that it
    // does not move while pointers into it are bound.
    const qsizetype space = RowTextSpace(statements, row, uniqueId);
    if (m_textBuffer.size() < space + 1)
        m_textBuffer.resize(space + 1);
    char* out = m_textBuffer.data();
    return BindSqlite(statement, statements, row, uniqueId, 1, &out, error);
}

bool Importer::BindSqlite(sqlite3_stmt* statement, const TableStatements& statements, const std::vector<Value>& row,
                          const QString& uniqueId, int first, char** out, QString* error)
{
    auto bindText = [&](int parameter, const QString& text) {
        char* const begin = *out;
        *out = m_utf8.appendToBuffer(*out, text);
        return sqlite3_bind_text64(statement, parameter, begin, sqlite3_uint64(*out - begin), SQLITE_STATIC,
                                   SQLITE_UTF8);
    };

    int parameter = first - 1;
    int rc = SQLITE_OK;
    for (const auto& column : statements.columns) {
        ++parameter;
        const Value& value = row[size_t(column.first)];
        switch (value.kind) {
            case ValueKind::Null:
                rc = sqlite3_bind_null(statement, parameter);
                break;
            case ValueKind::Integer:
                rc = sqlite3_bind_int64(statement, parameter, value.data.toLongLong());
                break;
            case ValueKind::Real:
                rc = sqlite3_bind_double(statement, parameter, value.data.toDouble());
                break;
            case ValueKind::DateTime:
            case ValueKind::Text:
            case ValueKind::Text64:
                rc = bindText(parameter, TextOf(value));
                break;
            case ValueKind::Binary: {
                const QByteArray& bytes = BytesOf(value);
                // A non-null pointer keeps an empty value from becoming NULL.
                static const char kEmpty = 0;
                rc = sqlite3_bind_blob64(
                    statement, parameter, bytes.isEmpty() ? &kEmpty : bytes.constData(), sqlite3_uint64(bytes.size()),
                    value.data.typeId() == QMetaType::QByteArray ? SQLITE_STATIC : SQLITE_TRANSIENT);
                break;
            }
        }
        if (rc != SQLITE_OK)
            break;
    }
    if (rc == SQLITE_OK)
        rc = bindText(parameter + 1, uniqueId);
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("A value of the row with UniqueID '%1' could not be bound: %2")
                     .arg(uniqueId, QString::fromUtf8(sqlite3_errmsg(m_lite)));
        return false;
    }
    return true;
}

bool Importer::FlushSqlite(const QString& tableName, TableStatements& statements, QString* error)
{
    std::vector<std::vector<Value>>& rows = statements.queuedRows;
    std::vector<QString>& ids = statements.queuedIds;
    size_t done = 0;
    if (statements.batchRows > 0 && rows.size() == size_t(statements.batchRows)) {
        if (!statements.liteBatchInsert && !(statements.liteBatchInsert = PreparedSqlite(statements.batchSql, error)))
            return false;
        sqlite3_stmt* batch = statements.liteBatchInsert->get();
        qsizetype space = 1;
        for (size_t i = 0; i < rows.size(); ++i) space += RowTextSpace(statements, rows[i], ids[i]);
        if (m_textBuffer.size() < space)
            m_textBuffer.resize(space);
        char* out = m_textBuffer.data();
        const int perRow = int(statements.columns.size()) + 1;
        bool bound = true;
        for (size_t i = 0; i < rows.size() && bound; ++i)
            bound = BindSqlite(batch, statements, rows[i], ids[i], 1 + int(i) * perRow, &out, error);
        if (!bound)
            return false;
        // A refused batch changes nothing (SQLite undoes the failed statement); its rows
        // then go in one by one below, so that the error names the row refused.
        if (sqlite3_step(batch) == SQLITE_DONE)
            done = rows.size();
        sqlite3_reset(batch);
        sqlite3_clear_bindings(batch);
    }
    sqlite3_stmt* insert = statements.liteInsert->get();
    for (size_t i = done; i < rows.size(); ++i) {
        m_refused = false;
        if (!BindOneSqlite(insert, statements, rows[i], ids[i], error))
            return false;
        if (!StepSqlite(insert, tableName, ids[i], nullptr, error)) {
            // A refused statement undoes only itself: the other rows stay.
            if (!m_refused || !m_options.keepRefusedRows)
                return false;
            KeepRefusedRow(rows[i], ids[i], m_refusal);
            --m_result->rowsWritten;  // counted when it was queued
            m_refused = false;
            error->clear();
        }
    }
    rows.clear();
    ids.clear();
    statements.queuedChars = 0;
    return true;
}

bool Importer::StepSqlite(sqlite3_stmt* statement, const QString& tableName, const QString& uniqueId, bool* gotRow,
                          QString* error)
{
    const int rc = sqlite3_step(statement);
    if (gotRow)
        *gotRow = rc == SQLITE_ROW;
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        sqlite3_reset(statement);
        return true;
    }
    // The message of the failed step, before reset replaces it.
    NoteSqliteFailure(rc);
    *error = QStringLiteral("The row with UniqueID '%1' could not be written to the table '%2': %3")
                 .arg(uniqueId, tableName, QString::fromUtf8(sqlite3_errmsg(m_lite)));
    sqlite3_reset(statement);
    return false;
}

bool Importer::ApplyRowSqlite(const QString& tableName, TableStatements& statements, bool deletions,
                              std::vector<Value>& row, const QString& uniqueId, QString* error)
{
    if (deletions) {
        sqlite3_stmt* remove = statements.liteRemove->get();
        if (!BindOneSqlite(remove, statements, row, uniqueId, error) ||
            !StepSqlite(remove, tableName, uniqueId, nullptr, error))
            return false;
        ++m_result->rowsWritten;
        return true;
    }
    bool found = false;
    TableState& state = *statements.state;
    const size_t hash = state.startedEmpty ? qHash(uniqueId) : 0;
    if (state.startedEmpty && !state.insertedHashes.contains(hash)) {
        // Not there before, not inserted since: queued for the next batch insert.
        state.insertedHashes.insert(hash);
        statements.queuedChars += RowValueChars(row);
        statements.queuedRows.push_back(std::move(row));
        statements.queuedIds.push_back(uniqueId);
        ++m_result->rowsWritten;
        if (statements.queuedRows.size() >= size_t(std::max(statements.batchRows, 1)) ||
            statements.queuedChars >= kMaxQueuedChars)
            return FlushSqlite(tableName, statements, error);
        return true;
    }
    // The row may be one of those queued: they go in first.
    if (!statements.queuedRows.empty() && !FlushSqlite(tableName, statements, error))
        return false;
    if (statements.liteUpdate) {
        sqlite3_stmt* update = statements.liteUpdate->get();
        if (!BindOneSqlite(update, statements, row, uniqueId, error) ||
            !StepSqlite(update, tableName, uniqueId, nullptr, error))
            return false;
        found = sqlite3_changes(m_lite) > 0;
    } else {
        sqlite3_stmt* exists = statements.liteExists->get();
        if (!BindOneSqlite(exists, statements, row, uniqueId, error) ||
            !StepSqlite(exists, tableName, uniqueId, &found, error))
            return false;
    }
    if (!found) {
        sqlite3_stmt* insert = statements.liteInsert->get();
        if (!BindOneSqlite(insert, statements, row, uniqueId, error) ||
            !StepSqlite(insert, tableName, uniqueId, nullptr, error))
            return false;
        if (state.startedEmpty)
            state.insertedHashes.insert(hash);
    }
    ++m_result->rowsWritten;
    return true;
}

}  // namespace

bool IsLocalOnlyTable(const QString& name)
{
    static const QSet<QString> kLocalOnly = {
        QStringLiteral("company"), QStringLiteral("roamingworkstations"), QStringLiteral("auditlog"),
        QStringLiteral("events"),  QStringLiteral("companyoptions"),      QStringLiteral("journalcontrol"),
    };
    const QString lower = name.toLower();
    if (kLocalOnly.contains(lower))
        return true;
    // Whatever else the company schema keeps to one copy (caches and the like).
    const TableDef* def = FindTable(name);
    return def && !def->shared;
}

bool ImportDataFile(Database& db, const QString& path, const ImportOptions& options, ImportResult* result,
                    QString* error)
{
    *result = ImportResult{};
    if (!db.IsOpen()) {
        *error = QStringLiteral("The company database is not open.");
        result->transient = true;
        return false;
    }
    Importer importer(db, options, result);
    return importer.Run(path, error);
}

}  // namespace krna::DataXml
