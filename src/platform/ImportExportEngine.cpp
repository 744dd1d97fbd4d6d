#include "platform/ImportExportEngine.h"
#include "shared/Progress.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "platform/CompanyLibrary.h"
#include "platform/Components.h"
#include "platform/DataXmlImport.h"
#include "platform/DataXmlTargetTables.h"
#include "platform/DataXmlWriteBehind.h"
#include "platform/Database.h"
#include "platform/Schema.h"
#include "shared/DebugLog.h"
#include "shared/FileSystem.h"
#include "shared/Files.h"

namespace krna {

namespace {

bool IsTemporalType(int typeId)
{
    return typeId == QMetaType::QDateTime || typeId == QMetaType::QDate || typeId == QMetaType::QTime;
}

// Runs one export query forward-only, so that rows are fetched as they are written.
// PostgreSQL date-times are read as their own text: the driver would turn them into
// local times, which loses a time that falls into a daylight-saving gap of this
// computer. *dateTimeColumns marks the result columns that hold date-times.
bool RunExportQuery(Database& db, const QString& sqlTemplate, const QVariantList& values, QSqlQuery& query,
                    std::vector<bool>* dateTimeColumns, QString* error)
{
    QString sql = sqlTemplate;
    std::vector<bool> castColumns;
    if (db.Engine() == SqlEngine::PostgreSQL) {
        QSqlQuery probe(db.Connection());
        probe.setForwardOnly(true);
        if (db.Prepare(probe, QStringLiteral("SELECT * FROM (%1) AS krna_probe LIMIT 0").arg(sqlTemplate), values) &&
            probe.exec()) {
            const QSqlRecord record = probe.record();
            QStringList select;
            bool any = false;
            for (int i = 0; i < record.count(); ++i) {
                const QString name =
                    db.Connection().driver()->escapeIdentifier(record.fieldName(i), QSqlDriver::FieldName);
                const bool temporal = IsTemporalType(record.field(i).metaType().id());
                castColumns.push_back(temporal);
                any = any || temporal;
                select.append(temporal ? QStringLiteral("%1::text AS %1").arg(name) : name);
            }
            if (any)
                sql = QStringLiteral("SELECT %1 FROM (%2) AS krna_export")
                          .arg(select.join(QStringLiteral(", ")), sqlTemplate);
            else
                castColumns.clear();
        }
        // A query the probe cannot wrap (duplicate column names) runs as it stands.
    }
    query.setForwardOnly(true);
    if (!db.Prepare(query, sql, values)) {
        *error = db.LastSQLErrorDescription();
        return false;
    }
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    const QSqlRecord record = query.record();
    dateTimeColumns->assign(size_t(record.count()), false);
    for (int i = 0; i < record.count(); ++i) {
        if (size_t(i) < castColumns.size() && castColumns[size_t(i)])
            (*dateTimeColumns)[size_t(i)] = true;
        else if (IsTemporalType(record.field(i).metaType().id()))
            (*dateTimeColumns)[size_t(i)] = true;
    }
    return true;
}

// SQLite keeps date-times as text: the company schema (or the declared type of the
// element's table) says which columns hold them.
void MarkDeclaredDateTimes(const QString& element, const QSqlRecord& record, DataXml::TargetTables& targets,
                           std::vector<bool>* dateTimeColumns)
{
    const TableDef* def = FindTable(element);
    QString ignored;
    const DataXml::TargetTable* target = targets.Find(element, &ignored);
    for (int i = 0; i < record.count(); ++i) {
        const QString name = record.fieldName(i);
        if (def) {
            for (const ColumnDef& column : def->columns) {
                if (column.type == ColumnType::DateTime && column.name.compare(name, Qt::CaseInsensitive) == 0)
                    (*dateTimeColumns)[size_t(i)] = true;
            }
        }
        if (target) {
            const int t = target->Find(name);
            if (t >= 0) {
                const QString& type = target->columns[size_t(t)].type;
                if (type.contains(QLatin1String("date")) || type.contains(QLatin1String("time")))
                    (*dateTimeColumns)[size_t(i)] = true;
            }
        }
    }
}

struct ExportPair {
    QString element;
    QString sql;
    bool deletions;
    QVariantList values;
};

// The next pair to write; empty at the end, or on failure with *error set.
using NextPair = std::function<std::optional<ExportPair>(QString* error)>;

// Writes the pairs to path + ".part" and renames it to path once complete, so that
// path never names a half-written file. False with *error. The rows are read here and
// formatted into the file on the writer's own thread.
bool WritePairs(Database& db, const NextPair& next, const QString& path, bool verbose, QString* error);

// The rows an export query gives, for the progress of a large table ("n of N"); empty
// when they cannot be counted. Asked only once a table has proved large, so small
// exports (change files) run no extra statement. SQLite counts on the same connection
// (it runs statements side by side); PostgreSQL on a second connection, since its
// driver would first fetch the rest of the running query.
std::optional<qint64> CountExportRows(Database& db, std::unique_ptr<Database>& second, const ExportPair& pair)
{
    Database* counter = &db;
    if (db.Engine() == SqlEngine::PostgreSQL) {
        if (!second)
            second = std::make_unique<Database>(db.ConnectionString());
        if (!second->IsOpen())
            return std::nullopt;
        counter = second.get();
    }
    QSqlQuery count(counter->Connection());
    count.setForwardOnly(true);
    if (!counter->Prepare(count, QStringLiteral("SELECT COUNT(*) FROM (%1) AS krna_count").arg(pair.sql),
                          pair.values) ||
        !count.exec() || !count.next())
        return std::nullopt;
    bool ok = false;
    const qint64 rows = count.value(0).toLongLong(&ok);
    return ok ? std::optional<qint64>(rows) : std::nullopt;
}

bool WritePairs(Database& db, const std::vector<ExportPair>& pairs, const QString& path, bool verbose, QString* error)
{
    size_t index = 0;
    return WritePairs(
        db,
        [&](QString*) -> std::optional<ExportPair> {
            if (index >= pairs.size())
                return std::nullopt;
            return pairs[index++];
        },
        path, verbose, error);
}

bool WritePairs(Database& db, const NextPair& next, const QString& path, bool verbose, QString* error)
{
    const QString partPath = path + QStringLiteral(".part");
    bool written = false;
    {
        DataXml::WriteBehind writer(partPath);
        if (!writer.Open(error))
            return false;
        auto fail = [&](const QString& text) {
            *error = text;
            return false;
        };
        std::unique_ptr<Database> countConnection;
        auto run = [&]() {
            DataXml::TargetTables targets(db);
            for (;;) {
                QString sourceError;
                const std::optional<ExportPair> nextPair = next(&sourceError);
                if (!nextPair) {
                    if (!sourceError.isEmpty())
                        return fail(sourceError);
                    break;
                }
                const ExportPair& pair = *nextPair;
                QSqlQuery query(db.Connection());
                std::vector<bool> dateTimeColumns;
                QString queryError;
                if (!RunExportQuery(db, pair.sql, pair.values, query, &dateTimeColumns, &queryError))
                    return fail(QStringLiteral("The rows of '%1' could not be read (%2): %3")
                                    .arg(pair.element, Database::DisplayText(pair.sql, pair.values), queryError));
                const QSqlRecord record = query.record();
                if (db.Engine() == SqlEngine::SQLite)
                    MarkDeclaredDateTimes(pair.element, record, targets, &dateTimeColumns);
                QStringList columns;
                for (int i = 0; i < record.count(); ++i) columns.append(record.fieldName(i));

                writer.StartTable(pair.element, pair.deletions, columns, dateTimeColumns);
                const int count = record.count();
                qint64 rows = 0;
                qint64 total = -1;
                while (query.next()) {
                    std::vector<QVariant> row(static_cast<size_t>(count));
                    for (int i = 0; i < count; ++i) row[size_t(i)] = query.value(i);
                    writer.AddRow(std::move(row));
                    ++rows;
                    if ((rows & 0x3FF) == 0) {
                        if (rows == 0x400)
                            total = CountExportRows(db, countConnection, pair).value_or(-1);
                        // A count taken a moment apart from the rows is only a guide.
                        ReportProgress(QStringLiteral("Exporting ") + pair.element, rows, total >= rows ? total : -1,
                                       QStringLiteral("rows"));
                    }
                    if ((rows & 0xFFF) == 0 && writer.Failed())
                        break;
                }
                if (total > 0 && rows >= 0x400)
                    ReportProgress(QStringLiteral("Exporting ") + pair.element, rows, std::max(rows, total),
                                   QStringLiteral("rows"));
                if (query.lastError().isValid())
                    return fail(QStringLiteral("The rows of '%1' could not be read to the end: %2")
                                    .arg(pair.element, query.lastError().text()));
                writer.EndTable();
                if (writer.Failed())
                    break;
                if (verbose)
                    DebugLog(QStringLiteral("%1 row(s) of '%2' were exported.").arg(rows).arg(pair.element));
            }
            return true;
        };
        const bool read = run();
        // A reading failure is the one to report; the writer's own comes second.
        QString writeError;
        const bool finished = writer.Finish(&writeError);
        if (read && !finished)
            *error = writeError;
        written = read && finished;
    }
    auto removePart = [&](const QString& text) {
        *error = text;
        Files::DeleteFile(partPath);
        return false;
    };
    if (!written) {
        Files::DeleteFile(partPath);
        return false;
    }
    // Replaces a file of the same name in one step.
    if (!Fs().Rename(partPath, path, true))
        return removePart(QStringLiteral("The file '%1' could not be renamed to '%2'.").arg(partPath, path));
    return true;
}

}  // namespace

ImportExportEngine::ImportExportEngine() = default;
ImportExportEngine::~ImportExportEngine() = default;

bool ImportExportEngine::Initialize(CompanyLibrary& library)
{
    m_library = &library;
    m_pending.clear();
    m_lastError.clear();
    if (!library.Database()) {
        m_lastError = QStringLiteral("The company is not open.");
        return false;
    }
    return true;
}

bool ImportExportEngine::Verbose() const
{
    return m_verbose;
}

void ImportExportEngine::SetVerbose(bool on)
{
    m_verbose = on;
}

bool ImportExportEngine::IgnoreUnknownTables() const
{
    return m_ignoreUnknownTables;
}

void ImportExportEngine::SetIgnoreUnknownTables(bool on)
{
    m_ignoreUnknownTables = on;
}

void ImportExportEngine::ClearExports()
{
    m_pending.clear();
}

void ImportExportEngine::AddToExport(const QString& element, const QString& sqlTemplate, bool deletions,
                                     const QVariantList& values)
{
    m_pending.push_back(Pair{element, sqlTemplate, deletions, values});
}

bool ImportExportEngine::DoExport(const QString& path)
{
    return DoExport(path, ExportSource{});
}

void ImportExportEngine::SetImportSource(const QString& syncFileName, const QString& senderUniqueId)
{
    m_sourceFile = syncFileName;
    m_sourceSender = senderUniqueId;
}

bool ImportExportEngine::DoExport(const QString& path, const ExportSource& more)
{
    // The pending list is used up by the export, whatever its outcome: a caller that
    // adds its pairs without clearing first (the initial sync) must not send the pairs
    // of an earlier export a second time.
    std::vector<ExportPair> pending;
    pending.reserve(m_pending.size());
    for (Pair& pair : m_pending) pending.push_back(ExportPair{pair.element, pair.sql, pair.deletions, pair.values});
    m_pending.clear();

    Database* db = m_library ? m_library->Database() : nullptr;
    if (!db) {
        m_lastError = QStringLiteral("The engine has no open company.");
        DebugLog(QStringLiteral("Error: ") + m_lastError);
        return false;
    }
    size_t index = 0;
    const NextPair next = [&](QString* error) -> std::optional<ExportPair> {
        if (index < pending.size())
            return pending[index++];
        if (!more)
            return std::nullopt;
        std::optional<ExportItem> item = more(error);
        if (!item)
            return std::nullopt;
        return ExportPair{std::move(item->element), std::move(item->sql), item->deletions, std::move(item->values)};
    };
    QString error;
    if (!WritePairs(*db, next, path, m_verbose, &error)) {
        m_lastError = error;
        DebugLog(QStringLiteral("Error: ") + error);
        return false;
    }
    m_lastError.clear();
    return true;
}

bool ImportExportEngine::ImportFile(const QString& path)
{
    return ImportFile(path, {}, {});
}

bool ImportExportEngine::LastFailureTransient() const
{
    return m_lastFailureTransient;
}

bool ImportExportEngine::ImportFile(const QString& path, const DataXml::ImportHook& beforeRows,
                                    const DataXml::ImportHook& afterRows)
{
    m_lastFailureTransient = false;
    m_lastRowsSetAside = 0;
    Database* db = m_library ? m_library->Database() : nullptr;
    if (!db) {
        m_lastError = QStringLiteral("The engine has no open company.");
        m_lastFailureTransient = true;
        DebugLog(QStringLiteral("Error: ") + m_lastError);
        return false;
    }
    DataXml::ImportOptions options;
    options.ignoreUnknownTables = m_ignoreUnknownTables;
    options.verbose = m_verbose;
    options.sourceFile = m_sourceFile;
    options.senderUniqueId = m_sourceSender;
    options.beforeRows = beforeRows;
    options.afterRows = afterRows;
    options.journalOrigin = m_journalOrigin;
    options.appliedAuditTo = m_appliedAuditTo;
    DataXml::ImportResult result;
    QString error;
    if (!DataXml::ImportDataFile(*db, path, options, &result, &error)) {
        m_lastFailureTransient = result.transient;
        m_lastError = QStringLiteral("The file '%1' was not imported: %2").arg(path, error);
        DebugLog(QStringLiteral("Error: ") + m_lastError);
        return false;
    }
    // Recorded once the import is committed: the rows kept are this copy's, and the
    // notice tells the user that the other system's version did not arrive here.
    for (const DataXml::SkippedRow& row : result.skipped) {
        const QString message =
            row.keptFields.isEmpty()
                ? QStringLiteral(
                      "The incoming change to the %1 row '%2' was not applied because this copy has a "
                      "change to that row that the main system has not applied yet.")
                      .arg(row.table, row.uniqueId)
                : QStringLiteral(
                      "The incoming change to the %1 row '%2' was applied without the field(s) %3, which this "
                      "copy has changed and the main system has not applied yet.")
                      .arg(row.table, row.uniqueId, row.keptFields.join(QStringLiteral(", ")));
        DebugLog(message);
        m_library->RecordEvent(message, 0);
    }
    if (m_verbose)
        DebugLog(QStringLiteral("The file '%1' was imported: %2 row(s) written, %3 kept back, %4 refused.")
                     .arg(path)
                     .arg(result.rowsWritten)
                     .arg(result.skipped.size())
                     .arg(result.rejected.size()));
    m_lastRowsSetAside = int(result.rejected.size());
    m_lastError.clear();
    return true;
}

void ImportExportEngine::SetJournalOrigin(const QString& workstationUniqueId)
{
    m_journalOrigin = workstationUniqueId;
}

void ImportExportEngine::SetAppliedAuditMark(qint64 appliedAuditTo)
{
    m_appliedAuditTo = appliedAuditTo;
}

bool ImportExportEngine::ExportOrder(qint32 orderId, const QString& path)
{
    Database* db = m_library ? m_library->Database() : nullptr;
    if (!db) {
        m_lastError = QStringLiteral("The engine has no open company.");
        DebugLog(QStringLiteral("Error: ") + m_lastError);
        return false;
    }
    const QVariantList values{orderId};
    const QString count =
        db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM Orders WHERE ID = {0}"), values, QStringLiteral("0"));
    if (count.toLongLong() < 1) {
        m_lastError = QStringLiteral("There is no order with the ID %1.").arg(orderId);
        DebugLog(QStringLiteral("Error: ") + m_lastError);
        return false;
    }
    // The order and its items as they stand in this copy; the pending list of the
    // change export is left alone.
    const std::vector<ExportPair> pairs{
        {QStringLiteral("Orders"), QStringLiteral("SELECT * FROM Orders WHERE ID = {0}"), false, values},
        {QStringLiteral("OrderItems"),
         QStringLiteral("SELECT * FROM OrderItems WHERE OrderUniqueID IN (SELECT UniqueID FROM Orders WHERE ID = {0}) "
                        "ORDER BY ID"),
         false, values},
    };
    QString error;
    if (!WritePairs(*db, pairs, path, m_verbose, &error)) {
        m_lastError = error;
        DebugLog(QStringLiteral("Error: ") + error);
        return false;
    }
    m_lastError.clear();
    return true;
}

QString ImportExportEngine::LastError() const
{
    return m_lastError;
}

void ImportExportEngine::PreTerminate()
{
    m_pending.clear();
    m_library = nullptr;
}

std::unique_ptr<ImportExportEngine> CreateImportExportEngine()
{
    if (!Components::Available(Components::kEngine))
        return nullptr;
    return std::make_unique<ImportExportEngine>();
}

}  // namespace krna
