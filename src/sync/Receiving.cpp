/*
 * Walks a SYNC folder listing, decides which entries are retired, quarantined or left, and keeps a
 * per-sender account of what remains. Retiring only sets the entry's Delete flag, and later code
 * here reads that flag to tell finished entries from waiting ones. ForEachFileFor hands matching
 * entries to the step; afterwards SettleWaiting has to run before RecordSenderCensus, which judges
 * a stall from the Waiting list and ExpectedPresent. The census points into the listing, so the
 * listing must stay alive and must not be resized until the census is recorded.
 */
#include "sync/Receiving.h"

#include <QStringList>
#include <algorithm>
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "platform/SyncSenders.h"
#include "shared/AgentSettings.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Status.h"
#include "shared/Templates.h"
#include "sync/AppliedFiles.h"
#include "sync/StepSupport.h"
#include "sync/SyncQuarantine.h"

namespace krna {

int StraySyncFileHours()
{
    // The floor of one hour keeps a setting of 0 or less from making files count as stray almost
    // as soon as they arrive.
    return std::max<qint32>(1, ReadSetting(AgentSetting::StraySyncFileHours));
}

int SyncStallHours()
{
    // No floor here, unlike the stray age: 0 or less has to reach RecordSenderCensus unchanged to
    // switch the stall event off.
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
        // Tested before the entry is marked, so files skipped by a stop keep Visited unset.
        if (StopRequested())
            break;  // every file is taken whole or not at all; the rest waits for the next pass
        if (entry.Path.isEmpty() || entry.Visited)
            continue;
        // Marked before the recipient is compared, so a second walk over the same listing for
        // another recipient finds nothing. A step that serves several recipients must pass them
        // together in one call.
        entry.Visited = true;
        if (std::any_of(recipients.begin(), recipients.end(),
                        [&](const QString& recipient) { return SameID(entry.Recipient, recipient); }))
            take(entry);
    }
}

void SettleWaiting(SenderCensus& census)
{
    // With Expected at 8 after the pass, waiting files 8, 9 and 10 leave 9 and 10 in the list, and
    // 8 sets ExpectedPresent. Entries marked Delete count for neither, since they are about to go.
    QVector<const SyncFileEntry*> stillWaiting;
    for (const SyncFileEntry* entry : census.Waiting) {
        if (!entry->Delete && entry->Sequence > census.Expected)
            stillWaiting.append(entry);
        if (!entry->Delete && entry->Sequence == census.Expected)
            census.ExpectedPresent = true;
    }
    census.Waiting = stillWaiting;
}

// The comparison is strict: at 24 hours the limit is 86400 seconds, and a file exactly that old
// has not waited longer. A date in the future gives a negative age and so counts as new. The
// 64-bit product keeps a very large hours setting from overflowing.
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

// True means the entry is dealt with here, even when it could only be left for later, so the
// caller must not then retire it as stale.
bool SetAsideSecondFile(Database& db, SyncFileEntry& entry, const QString& sender, qint32 generation,
                        StepOutcome& outcome)
{
    const QString name = EntryFileName(entry);
    const std::optional<AppliedFile> taken = ReadAppliedFile(db, sender, generation, entry.Sequence);
    if (!taken)
        return false;
    // A record without a digest can only be compared by file name, ignoring case. When a digest
    // exists the name plays no part: the same content under a new name is still stale, and
    // different content under the same name is a second file.
    if (taken->Digest.isEmpty()) {
        if (taken->FileName.compare(name, Qt::CaseInsensitive) == 0)
            return false;
    } else {
        const QString digest = SyncFileDigest(entry.Path);
        if (digest.isEmpty()) {
            // Not readable now: neither retired nor set aside on a guess.
            DebugLog(QStringLiteral("The sync file '") + name +
                     QStringLiteral("' could not be read to compare it with the file its Sequence was taken in. It "
                                    "stays in the sync folder."));
            outcome.Leave(QStringLiteral("'") + name + QStringLiteral("' (not compared)"));
            return true;
        }
        if (digest == taken->Digest)
            return false;
    }
    const QString reason = QStringLiteral("its Sequence, ") + QString::number(entry.Sequence) +
                           QStringLiteral(", was taken already from another sync file, '") + taken->FileName +
                           QStringLiteral(
                               "': two computers may be sending as one (a copied disk or database), or "
                               "the sender's copy was put back to an older backup");
    DebugLog(QStringLiteral("Error: The sync file '") + name + QStringLiteral("' was not applied because ") + reason +
             QStringLiteral("."));
    // Delete is set only once the quarantine has succeeded, because retiring the file otherwise
    // could lose changes that were never applied.
    if (QuarantineSyncFile(entry, reason, {}))
        entry.Delete = true;
    else
        outcome.Leave(QStringLiteral("'") + name + QStringLiteral("' (not set aside)"));
    return true;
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
    // A transient fault is tested first, so age never counts against a file this computer merely
    // failed to read.
    if (fault == ZipFault::Transient || !WaitedLongerThan(entry, StraySyncFileHours())) {
        DebugLog(QStringLiteral("The sync file '") + name +
                 QStringLiteral("' will be ignored because its header could not be read. It is left in the sync "
                                "folder for now."));
        return;
    }
    // If the quarantine fails, Delete stays unset and the file remains in the folder.
    if (QuarantineSyncFile(entry, QStringLiteral("its header could not be read")))
        entry.Delete = true;
}

// Expects Expected and Waiting to be settled already; with outdated values a file taken in this
// pass could be reported as missing or waiting.
void RecordSenderCensus(const SenderCensus& census)
{
    Database* db = SyncDb::Current();
    if (!db)
        return;
    if (census.Waiting.isEmpty() && census.Stale == 0 && census.Unreadable == 0) {
        // Written only when there is something to clear: most passes write nothing.
        if (!ClearSyncSenderState(*db, census.Sender))
            DebugLog(QStringLiteral("Error: What the sync folder held from ") + census.Who +
                     QStringLiteral(" could not be cleared: ") + db->LastSQLErrorDescription());
        return;
    }

    QStringList names;
    QDateTime first;
    for (const SyncFileEntry* entry : census.Waiting) {
        names << EntryFileName(*entry);
        // Finds the oldest valid date. Files without one are still listed by name but cannot start
        // the stall clock.
        if (entry->FileDate.isValid() && (!first.isValid() || entry->FileDate < first))
            first = entry->FileDate;
    }
    const int stallHours = SyncStallHours();
    // For example, with Expected at 12, files 13 and 14 waiting, the older for 25 hours, and a
    // limit of 24, 90000 seconds exceed 86400 and the sender is stalled. If file 12 lies in the
    // folder the sender is not stalled, however long the others have waited.
    const bool stalled = stallHours > 0 && !census.ExpectedPresent && !census.Waiting.isEmpty() && first.isValid() &&
                         first.secsTo(Clock::Now()) > qint64(stallHours) * 3600;

    // One event per stall: recorded when the stall is first seen at this Sequence.
    const std::optional<SyncSenderState> previous = ReadSyncSenderState(*db, census.Sender);
    // Matching on the awaited Sequence lets a later gap from the same sender raise its own event.
    const bool alreadyRecorded = previous && previous->Stalled && previous->WaitingFor == census.Expected;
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
    SyncSenderState state;
    state.Sender = census.Sender;
    state.SenderName = census.SenderName;
    state.WaitingFor = census.Expected;
    state.Waiting = int(census.Waiting.size());
    state.Stale = census.Stale;
    state.Unreadable = census.Unreadable;
    state.WaitingFiles = names.join(QStringLiteral(", "));
    state.FirstWaiting = firstText;
    // Stored as stalled only if the event was recorded. Without a company library, or when
    // recording fails, the state says not stalled, so the next pass that still sees the stall
    // tries the event again.
    state.Stalled = stalled && recorded;
    state.CheckedOn = utcText(Clock::Now());
    if (!WriteSyncSenderState(*db, state)) {
        DebugLog(QStringLiteral("Error: What the sync folder holds from ") + census.Who +
                 QStringLiteral(" could not be recorded. More information to follow."));
        DebugLog(db->LastSQLErrorDescription());
    }
}

}  // namespace krna
