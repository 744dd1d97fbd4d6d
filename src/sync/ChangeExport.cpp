// The change export: one range of AuditLog entries becomes the payload data.xml of a
// sync file under construction, in journal order; orders touched by the range are
// backed up first.
//
// Every entry that changes a row in place stands for that row as it is now (read in the
// caller's snapshot, see ChangeExport.h), every deletion for its deletion record, and an
// entry is in the payload as often as it is in the journal. The journal is read in
// pages, and a run of consecutive entries of one table and one kind (rows or deletions)
// becomes one pair of the engine whose query joins the journal to the export view in ID
// order: the same rows, in the same order, as one query per entry, with one query per
// run. A bulk change of a million rows is one query; memory holds one page of entries.
#include <QSet>

#include "platform/Database.h"
#include "platform/ImportExportEngine.h"
#include "shared/DebugLog.h"
#include "shared/Paths2.h"
#include "shared/AgentSettings.h"
#include "shared/XmlFields.h"
#include "sync/ChangeExport.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"

namespace krna {
namespace {

const QString kSkippedTable = QStringLiteral("roamingworkstations");
const QString kOrderTable = QStringLiteral("orders");

// Journal entries read at a time: a page is a small document, whatever the range.
constexpr int kEntriesPerPage = 2000;

// The entries a recipient receives: not the bookkeeping of RoamingWorkstations (any
// case), not the recipient's own. {0} and {1} bound the range; {2} is the recipient.
QString RecipientFilter(const QString& recipientUniqueId, const QString& alias = {})
{
    const QString column = alias.isEmpty() ? QString() : alias + QLatin1Char('.');
    QString filter = QStringLiteral(" AND COALESCE(LOWER(%1TableName), '') <> 'roamingworkstations'").arg(column);
    if (!recipientUniqueId.isEmpty())
        filter += QStringLiteral(" AND (%1OriginUniqueID IS NULL OR UPPER(%1OriginUniqueID) <> UPPER('{2}'))")
                      .arg(column);
    return filter;
}

QVariantList RangeValues(qint64 fromId, qint64 toId, const QString& recipientUniqueId)
{
    QVariantList values{fromId, toId};
    if (!recipientUniqueId.isEmpty())
        values.append(recipientUniqueId);
    return values;
}

// The recipient's entries of a range, in ID order, one page at a time.
class JournalPages {
public:
    JournalPages(Database& db, qint64 fromId, qint64 toId, const QString& recipientUniqueId, bool ordersOnly)
        : m_db(db), m_lastId(fromId), m_toId(toId), m_recipient(recipientUniqueId), m_ordersOnly(ordersOnly)
    {
    }

    // The next entry, or a null node at the end of the range or when a page cannot be
    // read (then Failed() is true and the database's error text says why).
    pugi::xml_node Next()
    {
        if (m_index >= m_nodes.size() && !m_atEnd)
            ReadPage();
        if (m_index >= m_nodes.size())
            return {};
        const pugi::xml_node node = m_nodes[m_index++];
        m_lastId = GetXMLFieldLong(QStringLiteral("ID"), node, 0);
        return node;
    }

    bool Failed() const { return m_failed; }

private:
    void ReadPage()
    {
        m_nodes.clear();
        m_index = 0;
        QString sql = QStringLiteral(
                          "SELECT ID, TableName, RecordID, AuditType, AuditUniqueID, AuditData FROM AuditLog "
                          "WHERE ID > {0} AND ID <= {1}") +
                      RecipientFilter(m_recipient);
        if (m_ordersOnly)
            sql += QStringLiteral(" AND LOWER(TableName) = 'orders'");
        sql += QStringLiteral(" ORDER BY ID LIMIT ") + QString::number(kEntriesPerPage);
        m_page = m_db.ExecuteRead(sql, RangeValues(m_lastId, m_toId, m_recipient));
        if (!m_page) {
            m_failed = true;
            m_atEnd = true;
            return;
        }
        m_nodes = RecordNodes(m_page);
        if (m_nodes.size() < size_t(kEntriesPerPage))
            m_atEnd = true;
    }

    Database& m_db;
    qint64 m_lastId;
    const qint64 m_toId;
    const QString m_recipient;
    const bool m_ordersOnly;
    XmlDocument m_page;
    std::vector<pugi::xml_node> m_nodes;
    size_t m_index = 0;
    bool m_atEnd = false;
    bool m_failed = false;
};

// Backs up every order the recipient's range touches, once per order, before the first
// pair of the change export. False when the journal could not be read.
bool BackUpOrders(Database& db, qint64 fromId, qint64 toId, const QString& recipientUniqueId)
{
    // 0 is in the list from the start, so an order entry without a RecordID is never
    // backed up.
    QSet<qint32> backedUp{0};
    JournalPages pages(db, fromId, toId, recipientUniqueId, true);
    for (pugi::xml_node node = pages.Next(); node; node = pages.Next()) {
        if (GetXMLField(QStringLiteral("TableName"), node).toLower() != kOrderTable)
            continue;
        const qint32 recordId = GetXMLFieldLong(QStringLiteral("RecordID"), node, 0);
        if (backedUp.contains(recordId))
            continue;
        BackupOrder(node);
        backedUp.insert(recordId);
    }
    return !pages.Failed();
}

// The pairs of the change export, one run of entries at a time.
class ChangeRuns {
public:
    ChangeRuns(Database& db, qint64 fromId, qint64 toId, const QString& recipientUniqueId)
        : m_pages(db, fromId, toId, recipientUniqueId, false), m_recipient(recipientUniqueId)
    {
    }

    std::optional<ImportExportEngine::ExportItem> Next(QString* error)
    {
        for (;;) {
            const pugi::xml_node entry = m_pages.Next();
            if (!entry) {
                if (m_pages.Failed()) {
                    *error = QStringLiteral("The journal could not be read: ") + DatabaseError();
                    return std::nullopt;
                }
                if (!m_open)
                    return std::nullopt;
                m_open = false;
                return Pair(m_run);
            }
            Run run;
            if (!RunOf(entry, &run))
                continue;  // nothing to add for this entry (it still counts)
            if (m_open && run.tableName == m_run.tableName && run.deletions == m_run.deletions) {
                m_run.lastId = run.lastId;
                continue;
            }
            if (!m_open) {
                m_run = run;
                m_open = true;
                continue;
            }
            const Run done = m_run;
            m_run = run;
            return Pair(done);
        }
    }

private:
    struct Run {
        QString tableName;
        bool deletions = false;
        qint64 firstId = 0;
        qint64 lastId = 0;
    };

    // What ExportAuditEntry would add for one entry: false when it adds nothing.
    static bool RunOf(const pugi::xml_node& entry, Run* run)
    {
        const qint16 auditType = GetXMLFieldInteger(QStringLiteral("AuditType"), entry, 0);
        if (auditType != 1 && auditType != 2 && auditType != 3)
            return false;
        const QString tableName = GetXMLField(QStringLiteral("TableName"), entry);
        const qint32 id = GetXMLFieldLong(QStringLiteral("ID"), entry, 0);
        // The table name comes from the journal and names the export view; an
        // identifier cannot be bound, so only a plain SQL identifier is accepted. The
        // entry still counts as exported, so one damaged journal row does not hold back
        // every change after it.
        if (!IsSqlIdentifier(tableName)) {
            DebugLog(QStringLiteral("Error: The AuditLog entry ") + QString::number(id) +
                     QStringLiteral(" names the table '") + tableName +
                     QStringLiteral("', which is not a valid table name. The entry will not be exported."));
            return false;
        }
        run->tableName = tableName;
        run->deletions = auditType == 3;
        run->firstId = id;
        run->lastId = id;
        return true;
    }

    // The run's rows in journal order: each entry's row as it now stands in the export
    // view (none when it is gone), or its deletion record.
    ImportExportEngine::ExportItem Pair(const Run& run) const
    {
        QVariantList values{run.firstId, run.lastId, run.tableName};
        if (!m_recipient.isEmpty())
            values.append(m_recipient);
        QString filter;
        if (!m_recipient.isEmpty())
            filter = QStringLiteral(" AND (a.OriginUniqueID IS NULL OR UPPER(a.OriginUniqueID) <> UPPER('{3}'))");
        if (run.deletions) {
            return {run.tableName,
                    QStringLiteral("SELECT a.AddedOn AS DeletedOn, a.AuditUniqueID AS UniqueID FROM AuditLog a "
                                   "WHERE a.ID >= {0} AND a.ID <= {1} AND a.TableName = '{2}' AND a.AuditType = 3") +
                        filter + QStringLiteral(" ORDER BY a.ID"),
                    true, values};
        }
        return {run.tableName,
                QStringLiteral("SELECT v.* FROM AuditLog a JOIN vwExporting_") + run.tableName +
                    QStringLiteral(" v ON v.ID = a.RecordID WHERE a.ID >= {0} AND a.ID <= {1} AND a.TableName = '{2}' "
                                   "AND a.AuditType IN (1, 2)") +
                    filter + QStringLiteral(" ORDER BY a.ID"),
                false, values};
    }

    static QString DatabaseError()
    {
        Database* db = SyncDb::Current();
        return db ? db->LastSQLErrorDescription() : QString();
    }

    JournalPages m_pages;
    const QString m_recipient;
    Run m_run;
    bool m_open = false;
};

}  // namespace

std::optional<qint64> CountChangesFor(Database& db, qint64 fromId, qint64 toId, const QString& recipientUniqueId)
{
    const QString text = db.ExecuteScaler(
        QStringLiteral("SELECT COUNT(*) AS MyCount FROM AuditLog WHERE ID > {0} AND ID <= {1}") +
            RecipientFilter(recipientUniqueId),
        RangeValues(fromId, toId, recipientUniqueId));
    bool ok = false;
    const qint64 count = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return count;
}

bool ExportChanges(const QString& folder, SyncFileHeader& header, qint32 fromId, qint32 toId)
{
    return ExportChangesFor(folder, header, fromId, toId, QString());
}

bool ExportChangesFor(const QString& folder, SyncFileHeader& header, qint64 fromId, qint64 toId,
                      const QString& recipientUniqueId)
{
    ImportExportEngine* engine = CurrentEngine();
    Database* db = SyncDb::Current();
    if (!engine || !db)
        return false;
    engine->ClearExports();

    // Entries that add nothing (an unknown AuditType, a damaged table name) count; those
    // of RoamingWorkstations and the recipient's own do not.
    const std::optional<qint64> counter = CountChangesFor(*db, fromId, toId, recipientUniqueId);
    if (!counter) {
        DebugLog(QStringLiteral("Error: The journal entries to export could not be read. More information to follow."));
        DebugLog(db->LastSQLErrorDescription());
        return false;
    }

    if (ReadSetting(AgentSetting::BackupOrderData) != 0) {
        if (!BackUpOrders(*db, fromId, toId, recipientUniqueId)) {
            DebugLog(QStringLiteral("Error: The journal entries of the orders to back up could not be read. More "
                                    "information to follow."));
            DebugLog(db->LastSQLErrorDescription());
            return false;
        }
        // The backups use the same engine.
        engine->ClearExports();
    }
    if (*counter == 0)
        return false;

    const QString path = Paths().FixPath(folder, true) + QStringLiteral("data.xml");
    ChangeRuns runs(*db, fromId, toId, recipientUniqueId);
    if (engine->DoExport(path, [&runs](QString* error) { return runs.Next(error); })) {
        AddPayloadFile(path, header);
        return true;
    }
    RecordCompanyEvent(QStringLiteral("Unable to perform a sync because the data could not be exported."));
    DebugLog(QStringLiteral("Error: Unable to export data."));
    return false;
}

void ExportAuditEntry(const QString& tableName, const pugi::xml_node& entry)
{
    ImportExportEngine* engine = CurrentEngine();
    if (!engine)
        return;
    const qint16 auditType = GetXMLFieldInteger(QStringLiteral("AuditType"), entry, 0);
    if (auditType != 1 && auditType != 2 && auditType != 3)
        return;

    // See ChangeRuns::RunOf: only a plain SQL identifier names a view.
    if (!IsSqlIdentifier(tableName)) {
        DebugLog(QStringLiteral("Error: The AuditLog entry ") +
                 QString::number(GetXMLFieldLong(QStringLiteral("ID"), entry, 0)) +
                 QStringLiteral(" names the table '") + tableName +
                 QStringLiteral("', which is not a valid table name. The entry will not be exported."));
        return;
    }

    if (auditType == 3) {
        const qint32 id = GetXMLFieldLong(QStringLiteral("ID"), entry, 0);
        engine->AddToExport(tableName,
                            QStringLiteral("SELECT AddedOn AS DeletedOn, AuditUniqueID AS UniqueID "
                                           "FROM AuditLog WHERE ID = {0}"),
                            true, {id});
        return;
    }
    const qint32 recordId = GetXMLFieldLong(QStringLiteral("RecordID"), entry, 0);
    engine->AddToExport(tableName, QStringLiteral("SELECT * FROM vwExporting_") + tableName +
                                       QStringLiteral(" WHERE ID = {0}"),
                        false, {recordId});
}

}  // namespace krna
