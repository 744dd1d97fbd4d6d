// The change export: one range of AuditLog entries becomes the payload data.xml of a
// sync file under construction; orders touched by the range are backed up first.
//
// Every entry that changes a row in place stands for that row as it is now (read in the
// caller's snapshot, see ChangeExport.h), every deletion for its deletion record, and an
// entry is in the payload as often as it is in the journal. Each table the range names
// is read with two queries that join the journal to the export view (see ChangeGroups),
// so the cost does not grow with one query per entry and memory holds no more than one
// row at a time; the order backups read the journal a page at a time.
#include <QHash>
#include <QSet>
#include <QStringList>
#include <vector>

#include "platform/DataXmlFormat.h"
#include "platform/Database.h"
#include "platform/ImportExportEngine.h"
#include "shared/AgentSettings.h"
#include "shared/DebugLog.h"
#include "shared/Paths2.h"
#include "shared/Status.h"
#include "shared/XmlFields.h"
#include "sync/ChangeExport.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"

namespace krna {
namespace {

const QString kOrderTable = QStringLiteral("orders");

// Journal entries read at a time: a page is a small document, whatever the range.
constexpr int kEntriesPerPage = 2000;

// The entries a recipient receives: not the bookkeeping of RoamingWorkstations (any
// case; never exported), not the recipient's own. {0} and {1} bound the range; {2} is
// the recipient.
QString RecipientFilter(const QString& recipientUniqueId)
{
    QString filter = QStringLiteral(" AND COALESCE(LOWER(TableName), '') <> 'roamingworkstations'");
    if (!recipientUniqueId.isEmpty())
        filter += QStringLiteral(" AND (OriginUniqueID IS NULL OR UPPER(OriginUniqueID) <> UPPER('{2}'))");
    return filter;
}

// The recipient whose own entries can be told apart: none while the journal does not
// name origins (an older database until the company upgrader has run).
QString EffectiveRecipient(Database& db, const QString& recipientUniqueId)
{
    return !recipientUniqueId.isEmpty() && db.JournalNamesOrigin() ? recipientUniqueId : QString();
}

// Whether the journal names the fields of each update (AuditLog.ChangedFields; an older
// database has it once the company upgrader has run). Without it every row travels
// whole, as it always did.
bool JournalNamesFields(Database& db)
{
    const QString count =
        db.Engine() == SqlEngine::SQLite
            ? db.ExecuteScaler(QStringLiteral(
                  "SELECT COUNT(*) FROM pragma_table_info('AuditLog') WHERE LOWER(name) = 'changedfields'"))
            : db.ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                                              "current_schema() AND table_name = 'auditlog' AND column_name = "
                                              "'changedfields'"));
    return count.trimmed() == u"1";
}

QVariantList RangeValues(qint64 fromId, qint64 toId, const QString& recipientUniqueId)
{
    QVariantList values{fromId, toId};
    if (!recipientUniqueId.isEmpty())
        values.append(recipientUniqueId);
    return values;
}

// The recipient's order entries of a range, in ID order, one page at a time.
class OrderEntries {
public:
    OrderEntries(Database& db, qint64 fromId, qint64 toId, const QString& recipientUniqueId)
        : m_db(db), m_lastId(fromId), m_toId(toId), m_recipient(recipientUniqueId)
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
                      RecipientFilter(m_recipient) + QStringLiteral(" AND LOWER(TableName) = 'orders'");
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
    OrderEntries pages(db, fromId, toId, recipientUniqueId);
    for (pugi::xml_node node = pages.Next(); node; node = pages.Next()) {
        if (StopRequested())
            return false;  // no change file: the next pass backs up and exports the range whole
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

// The pairs of the change export: per table named in the range, one query for its
// deletion records and one for its rows, each in journal order.
//
// The file then holds the tables one after the other instead of the entries in journal
// order, and the copy that applies it ends with the same rows: every entry that leaves a
// row in place stands for the row as it is at the end of the range (not as it was when
// the entry was written), so its place among the entries of other tables changes
// nothing; and within one table (case ignored, as the receiver matches tables) every
// deletion comes before every row, which is right for a row that exists at the end of
// the range (its last entry is not a deletion) and for one that does not (no row of it
// is exported). A row changed five times is still in the file five times.
class ChangeGroups {
public:
    ChangeGroups(Database& db, qint64 fromId, qint64 toId, const QString& recipientUniqueId)
        : m_db(db), m_fromId(fromId), m_toId(toId), m_recipient(recipientUniqueId), m_fields(JournalNamesFields(db))
    {
    }

    // Reads the tables the range names. False when the journal could not be read.
    bool Prepare()
    {
        const XmlDocument groups = m_db.ExecuteRead(
            QStringLiteral("SELECT TableName, MIN(ID) AS FirstID, "
                           "MAX(CASE WHEN AuditType = 3 THEN 1 ELSE 0 END) AS HasDeletions, "
                           "MAX(CASE WHEN AuditType = 1 OR AuditType = 2 THEN 1 ELSE 0 END) AS HasRows "
                           "FROM AuditLog WHERE ID > {0} AND ID <= {1}") +
                RecipientFilter(m_recipient) + QStringLiteral(" GROUP BY TableName ORDER BY MIN(ID)"),
            RangeValues(m_fromId, m_toId, m_recipient));
        if (!groups)
            return false;
        // Tables in the order the range first names them; the variants of one name
        // (case ignored) together, deletions before rows.
        QStringList order;
        QHash<QString, QList<Group>> byName;
        for (const pugi::xml_node& node : RecordNodes(groups)) {
            Group group;
            group.tableName = GetXMLField(QStringLiteral("TableName"), node);
            const bool deletions = GetXMLFieldLong(QStringLiteral("HasDeletions"), node, 0) != 0;
            group.rows = GetXMLFieldLong(QStringLiteral("HasRows"), node, 0) != 0;
            if (!deletions && !group.rows)
                continue;  // entries of another kind only: nothing to add (they still count)
            // The table name comes from the journal and names the export view; an
            // identifier cannot be bound, so only a plain SQL identifier is accepted. Its
            // entries still count as exported, so a damaged journal row does not hold
            // back every change after it.
            if (!IsSqlIdentifier(group.tableName)) {
                DebugLog(QStringLiteral("Error: The AuditLog entry ") +
                         QString::number(GetXMLFieldLong(QStringLiteral("FirstID"), node, 0)) +
                         QStringLiteral(" names the table '") + group.tableName +
                         QStringLiteral("', which is not a valid table name. The entry will not be exported."));
                continue;
            }
            const QString key = group.tableName.toLower();
            if (!byName.contains(key))
                order.append(key);
            if (deletions)
                m_pairs.push_back(Pending{key, group.tableName, true});
            byName[key].append(group);
        }
        // m_pairs holds the deletions so far; lay out the final order.
        std::vector<Pending> deletions;
        deletions.swap(m_pairs);
        for (const QString& key : order) {
            for (const Pending& pending : deletions) {
                if (pending.key == key)
                    m_pairs.push_back(pending);
            }
            for (const Group& group : byName.value(key)) {
                if (group.rows)
                    m_pairs.push_back(Pending{key, group.tableName, false});
            }
        }
        return true;
    }

    std::optional<ImportExportEngine::ExportItem> Next(QString*)
    {
        if (m_next >= m_pairs.size())
            return std::nullopt;
        const Pending& pending = m_pairs[m_next++];
        QVariantList values{m_fromId, m_toId, pending.tableName};
        QString filter;
        if (!m_recipient.isEmpty()) {
            values.append(m_recipient);
            filter = QStringLiteral(" AND (a.OriginUniqueID IS NULL OR UPPER(a.OriginUniqueID) <> UPPER('{3}'))");
        }
        if (pending.deletions) {
            // A deletion of a row that stands again at the end of the range, last changed by
            // the recipient itself (a row it changed after another copy deleted it, applied
            // here after the deletion), is not sent: the recipient holds the row as it
            // stands here, and the change after the deletion is left out as its own. Sent
            // alone, the deletion would remove there a row this copy keeps.
            QString standsAsTheRecipientLeftIt;
            if (!m_recipient.isEmpty())
                standsAsTheRecipientLeftIt =
                    QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM ") + pending.tableName +
                    QStringLiteral(
                        " t WHERE t.UniqueID = a.AuditUniqueID AND UPPER(COALESCE((SELECT l.OriginUniqueID "
                        "FROM AuditLog l WHERE l.AuditUniqueID = a.AuditUniqueID AND l.ID > {0} AND "
                        "l.ID <= {1} ORDER BY l.ID DESC LIMIT 1), '')) = UPPER('{3}'))");
            return ImportExportEngine::ExportItem{
                pending.tableName,
                QStringLiteral("SELECT a.AddedOn AS DeletedOn, a.AuditUniqueID AS UniqueID FROM AuditLog a "
                               "WHERE a.ID > {0} AND a.ID <= {1} AND a.TableName = '{2}' AND a.AuditType = 3") +
                    filter + standsAsTheRecipientLeftIt + QStringLiteral(" ORDER BY a.ID"),
                true, values};
        }
        // Each entry's row as it now stands in the export view; none when it is gone. With
        // it, the fields the entry changed (NULL for an insert: the whole row), so that
        // the receiver writes those alone and keeps its own edits of the others
        // (docs/conflicts.md).
        const QString fields =
            m_fields ? QStringLiteral(", a.ChangedFields AS ") + DataXml::kChangedFieldsColumn : QString();
        return ImportExportEngine::ExportItem{
            pending.tableName,
            QStringLiteral("SELECT v.*") + fields + QStringLiteral(" FROM AuditLog a JOIN vwExporting_") +
                pending.tableName +
                QStringLiteral(" v ON v.ID = a.RecordID WHERE a.ID > {0} AND a.ID <= {1} AND a.TableName = '{2}' "
                               "AND (a.AuditType = 1 OR a.AuditType = 2)") +
                filter + QStringLiteral(" ORDER BY a.ID"),
            false, values};
    }

private:
    struct Group {
        QString tableName;
        bool rows = false;
    };
    struct Pending {
        QString key;
        QString tableName;
        bool deletions = false;
    };

    Database& m_db;
    const qint64 m_fromId;
    const qint64 m_toId;
    const QString m_recipient;
    const bool m_fields;  // the journal names the fields of each update
    std::vector<Pending> m_pairs;
    size_t m_next = 0;
};

}  // namespace

std::optional<qint64> CountChangesFor(Database& db, qint64 fromId, qint64 toId, const QString& recipient)
{
    const QString recipientUniqueId = EffectiveRecipient(db, recipient);
    const QString text =
        db.ExecuteScaler(QStringLiteral("SELECT COUNT(*) AS MyCount FROM AuditLog WHERE ID > {0} AND ID <= {1}") +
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
    const QString recipient = EffectiveRecipient(*db, recipientUniqueId);

    // Entries that add nothing (an unknown AuditType, a damaged table name) count; those
    // of RoamingWorkstations and the recipient's own do not.
    const std::optional<qint64> counter = CountChangesFor(*db, fromId, toId, recipient);
    if (!counter) {
        DebugLog(QStringLiteral("Error: The journal entries to export could not be read. More information to follow."));
        DebugLog(db->LastSQLErrorDescription());
        return false;
    }

    if (ReadSetting(AgentSetting::BackupOrderData) != 0) {
        if (!BackUpOrders(*db, fromId, toId, recipient)) {
            if (StopRequested())
                return false;
            DebugLog(
                QStringLiteral("Error: The journal entries of the orders to back up could not be read. More "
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
    ChangeGroups groups(*db, fromId, toId, recipient);
    if (!groups.Prepare()) {
        DebugLog(QStringLiteral("Error: The journal entries to export could not be read. More information to follow."));
        DebugLog(db->LastSQLErrorDescription());
        return false;
    }
    if (engine->DoExport(path, [&groups](QString* error) { return groups.Next(error); })) {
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

    // See ChangeGroups::Prepare: only a plain SQL identifier names a view.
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
    engine->AddToExport(tableName,
                        QStringLiteral("SELECT * FROM vwExporting_") + tableName + QStringLiteral(" WHERE ID = {0}"),
                        false, {recordId});
}

}  // namespace krna
