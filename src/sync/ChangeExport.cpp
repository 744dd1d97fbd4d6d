// The change export: one range of AuditLog entries becomes the payload data.xml of a
// sync file under construction. Each entry is one (element, query) pair of the engine,
// in journal order; orders touched by the range are backed up first.
#include <QSet>

#include "platform/Database.h"
#include "platform/ImportExportEngine.h"
#include "shared/DebugLog.h"
#include "shared/Paths2.h"
#include "shared/SettingsStore.h"
#include "shared/XmlFields.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"

namespace krna {
namespace {

const QString kSkippedTable = QStringLiteral("roamingworkstations");
const QString kOrderTable = QStringLiteral("orders");

}  // namespace

bool ExportChanges(const QString& folder, SyncFileHeader& header, qint32 fromId, qint32 toId)
{
    ImportExportEngine* engine = CurrentEngine();
    Database* db = SyncDb::Current();
    if (!engine || !db)
        return false;
    engine->ClearExports();

    const XmlDocument entries =
        db->ExecuteRead(QStringLiteral("SELECT * FROM AuditLog WHERE ID > {0} AND ID <= {1} ORDER BY ID"),
                        {fromId, toId});
    if (!entries)
        return false;
    const std::vector<pugi::xml_node> nodes = RecordNodes(entries);

    if (ReadAgentNumber(QStringLiteral("BackupOrderData"), 1) != 0) {
        // 0 is in the list from the start, so an order entry without a RecordID is
        // never backed up.
        QSet<qint32> backedUp{0};
        for (const pugi::xml_node& node : nodes) {
            if (GetXMLField(QStringLiteral("TableName"), node).toLower() != kOrderTable)
                continue;
            const qint32 recordId = GetXMLFieldLong(QStringLiteral("RecordID"), node, 0);
            if (backedUp.contains(recordId))
                continue;
            BackupOrder(node);
            backedUp.insert(recordId);
        }
        // The backups use the same engine.
        engine->ClearExports();
    }

    const QString path = Paths().FixPath(folder, true) + QStringLiteral("data.xml");
    int counter = 0;
    for (const pugi::xml_node& node : nodes) {
        const QString tableName = GetXMLField(QStringLiteral("TableName"), node);
        if (tableName.toLower() == kSkippedTable)
            continue;
        ++counter;
        ExportAuditEntry(tableName, node);
    }
    if (counter == 0)
        return false;

    if (engine->DoExport(path)) {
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

    // The table name comes from the journal and names the export view; an identifier
    // cannot be bound, so only a plain SQL identifier is accepted. The entry still
    // counts as exported (the caller has counted it), so one damaged journal row does
    // not hold back every change after it.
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
