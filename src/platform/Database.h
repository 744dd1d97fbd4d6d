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
    // The connection text for log lines: a password in it shows as "***".
    QString DisplayConnectionString() const;
    static QString MaskedConnectionString(const QString& connectionString);

    // First column of the first row as text; defaultText when there is no row, the
    // value is NULL or the statement fails. An aggregate over no rows (SELECT MAX(ID)
    // ... of an empty table) gives "0" when defaultText is empty, so that the value can
    // go into a statement as a number.
    QString ExecuteScaler(const QString& sqlTemplate, const QVariantList& values = {},
                          const QString& defaultText = {});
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
    // The statements counted since the last FailStatementForTesting call.
    static int StatementsRunForTesting();
    // Their templates, in order, when that call asked to record them (the refused one
    // included); empty otherwise.
    static QStringList StatementsRecordedForTesting();

private:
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
};

}  // namespace krna
