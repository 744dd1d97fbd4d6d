#include "sync/Receiving.h"

#include <QStringList>
#include <algorithm>
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "shared/AgentSettings.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Status.h"
#include "shared/Templates.h"
#include "sync/StepSupport.h"
#include "sync/SyncQuarantine.h"

namespace krna {

int StraySyncFileHours()
{
    return std::max<qint32>(1, ReadSetting(AgentSetting::StraySyncFileHours));
}

int SyncStallHours()
{
    return ReadSetting(AgentSetting::SyncStallHours);
}

void ForEachFileFor(SyncFileList& list, const QString& recipientUniqueId,
                    const std::function<void(SyncFileEntry&)>& take)
{
    ForEachFileFor(list, QStringList{recipientUniqueId}, take);
}

void ForEachFileFor(SyncFileList& list, const QStringList& recipients, const std::function<void(SyncFileEntry&)>& take)
{
    for (SyncFileEntry& entry : list) {
        if (StopRequested())
            break;  // every file is taken whole or not at all; the rest waits for the next pass
        if (entry.Path.isEmpty() || entry.Visited)
            continue;
        entry.Visited = true;
        if (std::any_of(recipients.begin(), recipients.end(),
                        [&](const QString& recipient) { return SameID(entry.Recipient, recipient); }))
            take(entry);
    }
}

void SettleWaiting(SenderCensus& census)
{
    QVector<const SyncFileEntry*> stillWaiting;
    for (const SyncFileEntry* entry : census.Waiting) {
        if (!entry->Delete && entry->Sequence > census.Expected)
            stillWaiting.append(entry);
        if (!entry->Delete && entry->Sequence == census.Expected)
            census.ExpectedPresent = true;
    }
    census.Waiting = stillWaiting;
}

bool WaitedLongerThan(const SyncFileEntry& entry, int hours)
{
    // The file's date in the SYNC folder; a file without one counts as new.
    return entry.FileDate.isValid() && entry.FileDate.secsTo(Clock::Now()) > qint64(hours) * 3600;
}

void RetireStale(SyncFileEntry& entry, const QString& why)
{
    DebugLog(QStringLiteral("The sync file '") + EntryFileName(entry) + QStringLiteral("' will be retired because ") +
             why + QStringLiteral("."));
    entry.Delete = true;
}

void RetireIfStray(SyncFileEntry& entry, const QString& why)
{
    const int hours = StraySyncFileHours();
    if (!WaitedLongerThan(entry, hours))
        return;
    DebugLog(QStringLiteral("The sync file '") + EntryFileName(entry) + QStringLiteral("' will be retired because ") +
             why + QStringLiteral(" and it has been in the sync folder for more than ") + QString::number(hours) +
             QStringLiteral(" hours."));
    entry.Delete = true;
}

void SetAsideUnreadable(SyncFileEntry& entry, ZipFault fault)
{
    const QString name = EntryFileName(entry);
    if (fault == ZipFault::Transient || !WaitedLongerThan(entry, StraySyncFileHours())) {
        DebugLog(QStringLiteral("The sync file '") + name +
                 QStringLiteral("' will be ignored because its header could not be read. It is left in the sync "
                                "folder for now."));
        return;
    }
    if (QuarantineSyncFile(entry, QStringLiteral("its header could not be read")))
        entry.Delete = true;
}

void RecordSenderCensus(const SenderCensus& census)
{
    Database* db = SyncDb::Current();
    if (!db)
        return;
    const QVariantList key{census.Sender};
    if (census.Waiting.isEmpty() && census.Stale == 0 && census.Unreadable == 0) {
        // Written only when there is something to clear: most passes write nothing.
        if (ParseInt(db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM SyncSenders WHERE Sender = '{0}'"), key,
                                       QStringLiteral("0")))
                .value_or(0) > 0)
            db->ExecuteNonQuery(QStringLiteral("DELETE FROM SyncSenders WHERE Sender = '{0}'"), key);
        return;
    }

    QStringList names;
    QDateTime first;
    for (const SyncFileEntry* entry : census.Waiting) {
        names << EntryFileName(*entry);
        if (entry->FileDate.isValid() && (!first.isValid() || entry->FileDate < first))
            first = entry->FileDate;
    }
    const int stallHours = SyncStallHours();
    const bool stalled = stallHours > 0 && !census.ExpectedPresent && !census.Waiting.isEmpty() && first.isValid() &&
                         first.secsTo(Clock::Now()) > qint64(stallHours) * 3600;

    // One event per stall: recorded when the stall is first seen at this Sequence.
    const XmlDocument previous =
        db->ExecuteRead(QStringLiteral("SELECT WaitingFor, StallRecorded FROM SyncSenders WHERE Sender = '{0}'"), key);
    const std::vector<pugi::xml_node> rows = RecordNodes(previous);
    const bool known = !rows.empty();
    const bool alreadyRecorded = known && GetXMLFieldLong(QStringLiteral("StallRecorded"), rows.front(), 0) != 0 &&
                                 GetXMLFieldLong(QStringLiteral("WaitingFor"), rows.front(), -1) == census.Expected;
    bool recorded = alreadyRecorded;
    if (stalled && !alreadyRecorded) {
        const QString message = QStringLiteral("The sync files from ") + census.Who +
                                QStringLiteral(
                                    " cannot be applied: the file "
                                    "with Sequence ") +
                                QString::number(census.Expected) + QStringLiteral(" has not arrived, and ") +
                                QString::number(census.Waiting.size()) +
                                QStringLiteral(" later file(s) have waited for it since ") + GeneralDateText(first) +
                                QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral("). ") +
                                census.Remedy;
        DebugLog(QStringLiteral("Error: ") + message);
        if (CompanyLibrary* library = Agent().CompanyLibrary)
            recorded = library->RecordEvent(message, 0);
    }

    // Plain texts (not SQL date texts, which would be bound as dates).
    auto utcText = [](const QDateTime& local) {
        return LocalToUTC(local).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    const QString firstText = first.isValid() ? utcText(first) : QString();
    const QVariantList values{census.SenderName,
                              census.Expected,
                              int(census.Waiting.size()),
                              census.Stale,
                              census.Unreadable,
                              names.join(QStringLiteral(", ")),
                              firstText,
                              stalled && recorded ? 1 : 0,
                              utcText(Clock::Now()),
                              census.Sender};
    const QString set = QStringLiteral(
        "SenderName = '{0}', WaitingFor = {1}, Waiting = {2}, Stale = {3}, Unreadable = {4}, WaitingFiles = '{5}', "
        "FirstWaiting = '{6}', StallRecorded = {7}, CheckedOn = '{8}'");
    const QString sql = known
                            ? QStringLiteral("UPDATE SyncSenders SET ") + set + QStringLiteral(" WHERE Sender = '{9}'")
                            : QStringLiteral(
                                  "INSERT INTO SyncSenders (SenderName, WaitingFor, Waiting, Stale, Unreadable, "
                                  "WaitingFiles, FirstWaiting, StallRecorded, CheckedOn, Sender) VALUES ('{0}', "
                                  "{1}, {2}, {3}, {4}, '{5}', '{6}', {7}, '{8}', '{9}')");
    if (db->ExecuteNonQuery(sql, values) != 1) {
        DebugLog(QStringLiteral("Error: What the sync folder holds from ") + census.Who +
                 QStringLiteral(" could not be recorded. More information to follow."));
        DebugLog(db->LastSQLErrorDescription());
    }
}

}  // namespace krna
