// Applying the main system's files on a roaming workstation: change files and reset
// data, strictly in Sequence order (NextSequenceFromMain).
#include <array>
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "shared/DebugLog.h"
#include "shared/Status.h"
#include "shared/Templates.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "sync/SyncResetTables.h"
#include "transport/Discovery.h"
#include "transport/Retiring.h"

namespace krna {

namespace {

constexpr qint16 kCompanyReady = 4;
constexpr qint16 kCompanyResetRequested = 6;

// Emptied before reset data are imported, in this order. The first 17 are elements of
// the full export whose rows a reset replaces outright; cacheProductStyles is rebuilt
// by the product, and the journal starts over with the fresh copy.
constexpr std::array<const char16_t*, 19> kResetTables{
    u"DELETE FROM FieldMeasureCriteria", u"DELETE FROM RequireDepositCriteria", u"DELETE FROM CompanySetup",
    u"DELETE FROM CompanyFeatures",      u"DELETE FROM OptionDetailSettings",   u"DELETE FROM OptionDefaults",
    u"DELETE FROM OptionCallouts",       u"DELETE FROM Discounts",              u"DELETE FROM ProductTags",
    u"DELETE FROM EmployeeSecurityRoles", u"DELETE FROM Reports",               u"DELETE FROM SetupOptions",
    u"DELETE FROM AdditionalCharges",    u"DELETE FROM EmailTemplates",         u"DELETE FROM SecurityRoleAccess",
    u"DELETE FROM EmailLabels",          u"DELETE FROM PhoneLabels",            u"DELETE FROM cacheProductStyles",
    u"DELETE FROM AuditLog",
};

QString ExpectedSequenceText()
{
    return QString::number(RoundToInt32(SyncDb::Scalar(QStringLiteral("SELECT NextSequenceFromMain FROM Company"), {},
                                                  QStringLiteral("0"))));
}

const QString kCompanyUpdateError =
    QStringLiteral("Error: There was a problem updating the Company table when processing changes from the main "
                   "system. More information to follow.");

}  // namespace

bool HasUnprocessedSyncFiles(const SyncFileList& list)
{
    for (const SyncFileEntry& entry : list) {
        if (!entry.Path.isEmpty() && !entry.Visited)
            return true;
    }
    return false;
}

QStringList ResetTableStatements()
{
    QStringList statements;
    for (const char16_t* statement : kResetTables)
        statements << QString::fromUtf16(statement);
    return statements;
}

void ClearTablesForSyncReset()
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    if (!library)
        return;
    std::unique_ptr<Database> sql = library->KRNASQL();
    if (!sql)
        return;
    // Results are not examined: a table that cannot be emptied must not keep the
    // others from being emptied.
    for (const char16_t* statement : kResetTables)
        sql->ExecuteNonQuery(FillTemplate(QString::fromUtf16(statement)));
    sql->PreTerminate();
}

void ApplyChangesFromMain(StatusTarget* status)
{
    SetStatus(QStringLiteral("Applying changes from main."), status);

    SyncFileList list = NewSyncFileList();
    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (uniqueID.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to process sync sync changes from the main system becuase the Unique ID "
                                "of the roaming company could not be read."));
        RetireMarkedSyncFiles(list);
        return;
    }

    FindSyncFiles(list);
    const qint16 state = ReadCompanySyncState();
    if (state != kCompanyReady && state != kCompanyResetRequested) {
        DebugLog(QStringLiteral("Changes from the main system will be ignored because an initial sync has not be "
                                "performed."));
        RetireMarkedSyncFiles(list);
        return;
    }

    while (HasUnprocessedSyncFiles(list)) {
        for (SyncFileEntry& entry : list) {
            if (entry.Path.isEmpty() || entry.Visited)
                continue;
            // Every path below marks the entry visited: each file is taken once per call.
            entry.Visited = true;
            if (!SameID(entry.Recipient, uniqueID))
                continue;

            const QString name = EntryFileName(entry);
            DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be processed."));
            ReadSyncFileHeader(entry);

            // Only sequenced files (no SyncState in the header) count in the sequence: an
            // initial sync file that arrives late reads as Sequence 0 and, taken here,
            // would use up the place of the first change file, which would then never be
            // applied.
            if (entry.SyncState != 0) {
                DebugLog(QStringLiteral("The sync file '") + name +
                         QStringLiteral("' will be ignored because its state, ") + QString::number(entry.SyncState) +
                         QStringLiteral(" is not that of a change file."));
                continue;
            }

            // An unreadable counter counts as a mismatch: read as 0, it would let a stale
            // file with Sequence 0 be applied.
            const std::optional<qint32> expected =
                ToLong(SyncDb::Scalar(QStringLiteral("SELECT NextSequenceFromMain FROM Company"), {}, QString()));
            if (!expected || entry.Sequence != *expected) {
                DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be ignored because its sequence, ") +
                         QString::number(entry.Sequence) +
                         QStringLiteral(" is not the next sequence to be processed - ") + ExpectedSequenceText());
                continue;
            }

            if (entry.IsSyncReset)
                ClearTablesForSyncReset();

            if (!ImportSyncData(entry))
                continue;

            if (entry.IsSyncReset) {
                const std::optional<qint64> highWaterMark = ReadAuditHighWaterMark();
                if (!highWaterMark)
                    continue;  // as a failed update below: the reset data are applied again
                const QString sql = QStringLiteral("UPDATE Company SET SyncState = {0}, LastAuditID = {1}");
                const QVariantList values{static_cast<int>(kCompanyReady), *highWaterMark};
                if (SyncDb::NonQuery(sql, values) != 1) {
                    // The reset is not complete: the file and the counter stay, so the next
                    // run empties the tables and applies the reset data again. Counted, the
                    // company would stay in ResetRequested with a journal high-water mark
                    // of the old copy, and its own changes would never be sent.
                    LogFailedUpdate(kCompanyUpdateError, sql, values);
                    continue;
                }
                RecordCompanyEvent(QStringLiteral("Sync reset complete."), 2);
            }

            const QString sql = QStringLiteral("UPDATE Company SET NextSequenceFromMain = NextSequenceFromMain + 1");
            if (SyncDb::NonQuery(sql) != 1) {
                LogFailedUpdate(kCompanyUpdateError, sql, {});
                continue;
            }
            entry.Delete = true;
        }
    }

    RetireMarkedSyncFiles(list);
}

}  // namespace krna
