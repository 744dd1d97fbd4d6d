// Order number sync (roaming side): every order and purchase order that the number
// views offer as not yet reported becomes one row of its number-sync table, and the
// order is marked as reported. The rows reach the main system as journalled changes
// of the number-sync tables with the next change file.
#include <QSet>
#include <QStringList>
#include <mutex>

#include "platform/Database.h"
#include "platform/SyncStates.h"
#include "shared/DebugLog.h"
#include "shared/Status.h"
#include "shared/XmlFields.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"

namespace krna {
namespace {

struct NumberSyncKind {
    QString countQuery;
    QString readQuery;
    QString insertTemplate;
    QString numberColumn;
    QString markTemplate;
    QString what;  // "order", "purchase order"
};

// The mark travels with the order, so an order can reach the other copies unmarked: made
// while a pass runs, after the number step and before the change file is built, or just
// before a sync reset. Only the workstation that made an order reports it: its own
// journal holds the order's insert (imports of the main system's changes are not
// journalled here), and an order whose number row is here already (its mark came back
// unset from the main system) is not reported again. Another workstation that took the
// order as its own would queue its number a second time, and the mark it journals would
// send the order back as it stands there, over newer edits of the one that made it.
QString MadeHereAndNotNumbered(const QString& table, const QString& numberTable, const QString& numberColumn)
{
    return QStringLiteral(
               " AND UniqueID IN (SELECT AuditUniqueID FROM AuditLog WHERE AuditType = 1 AND "
               "LOWER(TableName) = '%1') AND UniqueID NOT IN (SELECT %3 FROM %2 WHERE %3 IS NOT NULL)")
        .arg(table.toLower(), numberTable, numberColumn);
}

const NumberSyncKind& Orders()
{
    static const NumberSyncKind kind{
        QStringLiteral("SELECT COUNT(*) AS MyCount FROM vwExporting_Orders_NumberSync WHERE SyncState = 0") +
            MadeHereAndNotNumbered(QStringLiteral("Orders"), QStringLiteral("OrderNumberSync"),
                                   QStringLiteral("OrderUniqueID")),
        QStringLiteral("SELECT * FROM vwExporting_Orders_NumberSync WHERE SyncState = 0") +
            MadeHereAndNotNumbered(QStringLiteral("Orders"), QStringLiteral("OrderNumberSync"),
                                   QStringLiteral("OrderUniqueID")),
        QStringLiteral("INSERT INTO OrderNumberSync (State, OrderUniqueID, ReferenceNumber, OrderNumber) "
                       "VALUES({0}, '{1}', {2}, {3})"),
        QStringLiteral("OrderNumber"),
        QStringLiteral("UPDATE Orders SET SyncState = 1 WHERE ID = {0}"),
        QStringLiteral("order"),
    };
    return kind;
}

const NumberSyncKind& PurchaseOrders()
{
    static const NumberSyncKind kind{
        QStringLiteral("SELECT COUNT(*) AS MyCount FROM vwExporting_PurchaseOrders_NumberSync WHERE SyncState = 0") +
            MadeHereAndNotNumbered(QStringLiteral("PurchaseOrders"), QStringLiteral("PurchaseOrderNumberSync"),
                                   QStringLiteral("PurchaseOrderUniqueID")),
        QStringLiteral("SELECT * FROM vwExporting_PurchaseOrders_NumberSync WHERE SyncState = 0") +
            MadeHereAndNotNumbered(QStringLiteral("PurchaseOrders"), QStringLiteral("PurchaseOrderNumberSync"),
                                   QStringLiteral("PurchaseOrderUniqueID")),
        QStringLiteral("INSERT INTO PurchaseOrderNumberSync (State, PurchaseOrderUniqueID, ReferenceNumber, "
                       "PONumber) VALUES({0}, '{1}', {2}, {3})"),
        QStringLiteral("PONumber"),
        QStringLiteral("UPDATE PurchaseOrders SET SyncState = 1 WHERE ID = {0}"),
        QStringLiteral("purchase order"),
    };
    return kind;
}

const QString kNotRecorded = QStringLiteral(
    "Error: The number of an order could not be recorded for syncing. It will be tried again on the next sync. More "
    "information to follow.");

// An order that lacks a value its number row needs (its number is not given yet, no
// reference number) is offered by the view on every pass until it has one. It is told
// once per order while the agent runs, not on every pass; it stays unreported and is
// reported on the first pass after it has its values.
bool LacksValues(const NumberSyncKind& kind, const pugi::xml_node& node, const QVariantList& values)
{
    QStringList missing;
    const QString columns[] = {QStringLiteral("State"), QStringLiteral("ReferenceNumber"), kind.numberColumn};
    const int positions[] = {0, 2, 3};
    for (int i = 0; i < 3; ++i) {
        if (values.at(positions[i]).toString().trimmed().isEmpty())
            missing << columns[i];
    }
    if (missing.isEmpty())
        return false;
    static std::mutex s_mutex;
    static QSet<QString> s_told;
    const QString id = GetXMLFieldText(QStringLiteral("UniqueID"), node);
    const QString key = kind.what + QLatin1Char('|') + id + QLatin1Char('|') + missing.join(QLatin1Char(','));
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        first = !s_told.contains(key);
        s_told.insert(key);
    }
    if (first) {
        DebugLog(kNotRecorded);
        DebugLog(QStringLiteral("The ") + kind.what + QStringLiteral(" '") + id + QStringLiteral("' (ID ") +
                 GetXMLFieldText(QStringLiteral("ID"), node) + QStringLiteral(") has no ") +
                 missing.join(QStringLiteral(", ")) +
                 QStringLiteral(" yet. It is reported on the first pass after it has one; until then this is not "
                                "logged again."));
    }
    return true;
}

// Writes one order's number-sync row and its mark in one transaction: both or neither.
// A row without its mark (a pass killed between the two, a mark the database refused)
// would queue the number a second time on the next run; a mark without its row would
// lose the number for good. Either way the order is offered again only while unmarked.
void ReportOne(Database& db, const NumberSyncKind& kind, const pugi::xml_node& node)
{
    // The values are bound, never pasted: the database layer checks that the bare
    // placeholders receive numbers and refuses the statement otherwise.
    const QVariantList insertValues{
        GetXMLFieldText(QStringLiteral("State"), node),
        GetXMLFieldText(QStringLiteral("UniqueID"), node),
        GetXMLFieldText(QStringLiteral("ReferenceNumber"), node),
        GetXMLFieldText(kind.numberColumn, node),
    };
    const QVariantList markValues{GetXMLFieldText(QStringLiteral("ID"), node)};
    if (LacksValues(kind, node, insertValues))
        return;
    if (!db.Begin()) {
        LogFailedUpdate(kNotRecorded, QStringLiteral("BEGIN"), {});
        return;
    }
    if (db.ExecuteNonQuery(kind.insertTemplate, insertValues) != 1) {
        LogFailedUpdate(kNotRecorded, kind.insertTemplate, insertValues);
        db.Rollback();
        return;
    }
    if (db.ExecuteNonQuery(kind.markTemplate, markValues) != 1) {
        LogFailedUpdate(kNotRecorded, kind.markTemplate, markValues);
        db.Rollback();
        return;
    }
    if (!db.Commit()) {
        LogFailedUpdate(kNotRecorded, QStringLiteral("COMMIT"), {});
        db.Rollback();
    }
}

// Reports the unreported rows of one kind, one order after the other.
void SyncNumbers(Database& db, const NumberSyncKind& kind)
{
    if (ParseInt(db.ExecuteScaler(kind.countQuery, {}, QStringLiteral("0"))).value_or(0) <= 0)
        return;
    const XmlDocument result = db.ExecuteRead(kind.readQuery);
    if (!result)
        return;
    for (const pugi::xml_node& node : RecordNodes(result)) ReportOne(db, kind, node);
}

}  // namespace

StepOutcome SyncOrderNumbers(StatusTarget* status)
{
    // The number rows travel with the next change file: nothing of this step is sent now.
    StepOutcome outcome;
    SetStatus(QStringLiteral("Sending order number syncs to main"), status);
    Database* db = SyncDb::Current();
    if (!db)
        return outcome;
    if (ParseInt(db->ExecuteScaler(QStringLiteral("SELECT SyncState FROM Company"))).value_or(0) !=
        CompanySyncState::Ready)
        return outcome;
    ReportOrderNumbers(*db);
    return outcome;
}

void ReportOrderNumbers(Database& db)
{
    SyncNumbers(db, Orders());
    SyncNumbers(db, PurchaseOrders());
}

}  // namespace krna
