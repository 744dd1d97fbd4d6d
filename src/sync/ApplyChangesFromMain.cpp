// Applying the main system's files on a roaming workstation: change files and reset
// data, strictly in Sequence order (NextSequenceFromMain).
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "platform/SyncStates.h"
#include "shared/DebugLog.h"
#include "shared/Status.h"
#include "shared/Templates.h"
#include "sync/AppliedFiles.h"
#include "sync/AppliedMarks.h"
#include "sync/Receiving.h"
#include "sync/ResetRequests.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "sync/SyncQuarantine.h"
#include "sync/SyncResetTables.h"
#include "transport/Discovery.h"
#include "transport/Retiring.h"

namespace krna {

namespace {

QString ExpectedSequenceText()
{
    return QString::number(RoundToInt(
        SyncDb::Scalar(QStringLiteral("SELECT NextSequenceFromMain FROM Company"), {}, QStringLiteral("0"))));
}

const QString kCompanyUpdateError = QStringLiteral(
    "Error: There was a problem updating the Company table when processing changes from the main "
    "system. More information to follow.");

}  // namespace

namespace {

// In the import's transaction: the file is still the next one (no other pass took it
// meanwhile), then the counter moves.
bool CountFileFromMain(Database& db, qint32 sequence, QString* error)
{
    const std::optional<qint32> expected =
        ParseInt(db.ExecuteScaler(QStringLiteral("SELECT NextSequenceFromMain FROM Company"), {}, QString()));
    if (!expected || *expected != sequence) {
        *error = expected ? QStringLiteral("the file was taken meanwhile (the next sequence is now ") +
                                QString::number(*expected) + QStringLiteral(")")
                          : QStringLiteral("the next sequence could not be read: ") + db.LastSQLErrorDescription();
        return false;
    }
    const QString sql = QStringLiteral("UPDATE Company SET NextSequenceFromMain = NextSequenceFromMain + 1");
    if (db.ExecuteNonQuery(sql) != 1) {
        LogFailedUpdate(kCompanyUpdateError, sql, {});
        *error = QStringLiteral("the sequence counter could not be moved: ") + db.LastSQLErrorDescription();
        return false;
    }
    return true;
}

// In the import's transaction: the reset is complete, the company takes the file's
// generation. Its range stays where the request left it: the entries after it (edits made
// while the reset was awaited) are the first this copy sends in the new generation.
bool CompleteReset(Database& db, const SyncFileEntry& entry, QString* error)
{
    const QString sql = QStringLiteral("UPDATE Company SET SyncState = {0}");
    const QVariantList values{static_cast<int>(CompanySyncState::Ready)};
    if (db.ExecuteNonQuery(sql, values) != 1) {
        LogFailedUpdate(kCompanyUpdateError, sql, values);
        *error = QStringLiteral("the reset could not be completed: ") + db.LastSQLErrorDescription();
        return false;
    }
    if (entry.HasGeneration &&
        db.ExecuteNonQuery(QStringLiteral("UPDATE Company SET SyncGeneration = {0}"), {entry.Generation}) != 1) {
        *error = QStringLiteral("the sync generation could not be stored: ") + db.LastSQLErrorDescription();
        return false;
    }
    CompanyLibrary* library = Agent().CompanyLibrary;
    if (!library || !library->RecordEvent(QStringLiteral("Sync reset complete."), 2)) {
        *error = QStringLiteral("the reset's event could not be recorded: ") + db.LastSQLErrorDescription();
        return false;
    }
    return true;
}

const QString kResetRemedy = QStringLiteral(
    "Nothing more from the main system can be applied here until a sync reset is done: ask for a sync reset of this "
    "company.");

// Takes one file of the listing addressed to this company: applies it when it is the main
// system's next file of this copy's generation, retires or sets aside what will never be
// taken, leaves the rest. Counts what it finds in the census.
void TakeFileFromMain(SyncFileEntry& entry, const QString& mainID, qint16 state,
                      const std::optional<qint32>& generation, SenderCensus& census, SenderCensus& unknown,
                      StepOutcome& outcome)
{
    const QString name = EntryFileName(entry);
    DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be processed."));
    const ZipFault headerFault = ReadHeader(entry, outcome);

    // Only a file whose header names this company's main system takes a place in
    // the sequence: an unreadable one would read as Sequence 0 with no sender.
    if (!entry.HeaderRead) {
        ++unknown.Unreadable;
        SetAsideUnreadable(entry, headerFault);
        return;
    }
    if (entry.From.isEmpty() || (!mainID.isEmpty() && !SameID(entry.From, mainID))) {
        DebugLog(QStringLiteral("The sync file '") + name +
                 QStringLiteral("' will be ignored because it was not sent by this company's main system, '") +
                 entry.From + QStringLiteral("'."));
        RetireIfStray(entry, QStringLiteral("it was not sent by this company's main system"));
        return;
    }

    // Only sequenced files (no SyncState in the header) count in the sequence: an
    // initial sync file that arrives late reads as Sequence 0 and, taken here,
    // would use up the place of the first change file, which would then never be
    // applied.
    // An initial sync of this copy's generation or an older one has been taken
    // (a pass killed after the import and before the file was retired leaves it):
    // it is never taken again.
    if (entry.SyncState == HeaderSyncState::InitialSyncData && !entry.IsMessage && entry.HasGeneration &&
        entry.Generation <= *generation) {
        RetireStale(entry, QStringLiteral("it is an initial sync this copy has taken already (generation ") +
                               QString::number(entry.Generation) + QStringLiteral(")"));
        return;
    }
    if (entry.SyncState != HeaderSyncState::None || entry.IsMessage) {
        DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be ignored because its state, ") +
                 QString::number(entry.SyncState) + QStringLiteral(" is not that of a change file."));
        RetireIfStray(entry, QStringLiteral("it is not a change file"));
        return;
    }

    // Generations: a file built before this copy's last initial sync or reset
    // data (or, while a reset is awaited, before the reset data) is never
    // applied. Files of older agents carry none and follow the sequence alone.
    if (entry.HasGeneration) {
        if (entry.Generation < *generation ||
            (state == CompanySyncState::ResetRequested && entry.Generation == *generation)) {
            ++census.Stale;
            RetireStale(entry, QStringLiteral("it was built before this copy's last initial sync or reset "
                                              "(generation ") +
                                   QString::number(entry.Generation) + QStringLiteral(", this copy has ") +
                                   QString::number(*generation) + QStringLiteral(")"));
            return;
        }
    }

    // An unreadable counter counts as a mismatch: read as 0, it would let a stale
    // file with Sequence 0 be applied.
    const std::optional<qint32> expected =
        ParseInt(SyncDb::Scalar(QStringLiteral("SELECT NextSequenceFromMain FROM Company"), {}, QString()));
    if (!expected) {
        DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be ignored because its sequence, ") +
                 QString::number(entry.Sequence) + QStringLiteral(" is not the next sequence to be processed - ") +
                 ExpectedSequenceText());
        return;
    }
    if (entry.Sequence >= 0 && entry.Sequence < *expected &&
        (!entry.HasGeneration || entry.Generation == *generation)) {
        if (Database* db = SyncDb::Current();
            db && SetAsideSecondFile(*db, entry, mainID.isEmpty() ? entry.From : mainID, *generation, outcome))
            return;
        ++census.Stale;
        RetireStale(entry, QStringLiteral("its sequence, ") + QString::number(entry.Sequence) +
                               QStringLiteral(", was applied already (the next is ") + QString::number(*expected) +
                               QStringLiteral(")"));
        return;
    }
    if (entry.Sequence != *expected) {
        DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be ignored because its sequence, ") +
                 QString::number(entry.Sequence) + QStringLiteral(" is not the next sequence to be processed - ") +
                 ExpectedSequenceText());
        if (entry.Sequence > *expected)
            census.Waiting.append(&entry);
        return;
    }

    // Reset data are taken only when this company asked for a reset: emptied
    // without a request, the set-up tables and the journal of unsent edits
    // would be lost to a file that was never meant for this copy.
    if (entry.IsSyncReset && state != CompanySyncState::ResetRequested) {
        DebugLog(QStringLiteral("The sync file '") + name +
                 QStringLiteral("' will be ignored because it holds reset data and this company has not asked "
                                "for a sync reset."));
        census.ExpectedPresent = true;
        RetireIfStray(entry, QStringLiteral("it holds reset data this company did not ask for"));
        return;
    }

    // Reset data answering an earlier request of this copy than its latest: the data of
    // the latest follow in a generation of their own (ResetRequests.h).
    if (entry.IsSyncReset && entry.ResetRequest >= 0) {
        Database* db = SyncDb::Current();
        const std::optional<qint64> latest = db ? ReadResetRequestNumber(*db, SentResetRequestName()) : std::nullopt;
        if (latest && *latest != entry.ResetRequest) {
            ++census.Stale;
            RetireStale(entry, QStringLiteral("it holds the reset data of an earlier sync reset request (") +
                                   QString::number(entry.ResetRequest) + QStringLiteral(", this copy's latest is ") +
                                   QString::number(*latest) + QStringLiteral(")"));
            return;
        }
    }

    ImportSteps steps;
    const qint32 sequence = entry.Sequence;
    // With the counter, how far this copy has taken the main system's journal: a
    // reset request sends it back (AppliedMarks.h).
    const qint32 fileGeneration = entry.HasGeneration ? entry.Generation : *generation;
    const AppliedFile file{name, SyncFileDigest(entry.Path)};
    auto recordMark = [&entry, &file, mainID, fileGeneration](Database& db, QString* error) {
        const QString sender = mainID.isEmpty() ? entry.From : mainID;
        return RecordAppliedMark(db, sender, fileGeneration, entry.AuditTo, error) &&
               RecordAppliedFile(db, sender, fileGeneration, entry.Sequence, file, error);
    };
    if (entry.IsSyncReset) {
        steps.beforeRows = [](Database& db, QString* error) { return ClearTablesForSyncReset(db, error); };
        steps.afterRows = [&entry, sequence, recordMark](Database& db, QString* error) {
            return CompleteReset(db, entry, error) && CountFileFromMain(db, sequence, error) && recordMark(db, error);
        };
        // Refused reset data are not counted: the company keeps waiting for a
        // reset, and the quarantine event says to ask for one again.
    } else {
        steps.afterRows = [sequence, recordMark](Database& db, QString* error) {
            return CountFileFromMain(db, sequence, error) && recordMark(db, error);
        };
        steps.consume = steps.afterRows;
    }
    const ImportOutcome imported = ImportSyncFile(entry, steps, outcome);
    if (imported == ImportOutcome::Stays) {
        census.ExpectedPresent = true;
        return;
    }
    if (imported == ImportOutcome::SetAside && entry.IsSyncReset) {
        RecordCompanyError(QStringLiteral("The reset data in the sync file '") + name +
                           QStringLiteral("' could not be imported and were set aside. This company still "
                                          "waits for reset data: ask for a sync reset again."));
    }
    entry.Delete = true;
}

}  // namespace

StepOutcome ApplyChangesFromMain(StatusTarget* status)
{
    StepOutcome outcome;
    SetStatus(QStringLiteral("Applying changes from main."), status);

    SyncFileList list = NewSyncFileList();
    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (uniqueID.isEmpty()) {
        DebugLog(
            QStringLiteral("Error: Unable to process sync sync changes from the main system becuase the Unique ID "
                           "of the roaming company could not be read."));
        RetireMarkedSyncFiles(list);
        return outcome;
    }

    ListSyncFiles(list, outcome);
    const qint16 state = ReadCompanySyncState();
    if (state != CompanySyncState::Ready && state != CompanySyncState::ResetRequested) {
        DebugLog(
            QStringLiteral("Changes from the main system will be ignored because an initial sync has not be "
                           "performed."));
        RetireMarkedSyncFiles(list);
        return outcome;
    }
    // Who the main system is and which generation of the exchange this copy took last.
    // Unreadable, nothing is applied this time: a guess could take a stale file.
    QString mainError;
    const QString mainID = SyncDb::Scalar(QStringLiteral("SELECT MainUniqueID FROM Company"));
    mainError = SyncDb::LastError();
    const std::optional<qint32> generation =
        ParseInt(SyncDb::Scalar(QStringLiteral("SELECT SyncGeneration FROM Company"), {}, QString()));
    if (!mainError.isEmpty() || !generation) {
        DebugLog(
            QStringLiteral("Error: Changes from the main system will not be processed this time because the "
                           "company's sync state could not be read. More information to follow."));
        DebugLog(SyncDb::LastError());
        RetireMarkedSyncFiles(list);
        return outcome;
    }

    SenderCensus census;
    census.Sender = mainID;
    census.SenderName = QStringLiteral("the main system");
    census.Who = census.SenderName;
    census.Remedy = kResetRemedy;
    SenderCensus unknown;
    unknown.SenderName = QStringLiteral("unknown senders");
    unknown.Who = unknown.SenderName;

    ForEachFileFor(list, uniqueID, [&](SyncFileEntry& entry) {
        TakeFileFromMain(entry, mainID, state, generation, census, unknown, outcome);
    });

    census.Expected =
        ParseInt(SyncDb::Scalar(QStringLiteral("SELECT NextSequenceFromMain FROM Company"), {}, QStringLiteral("0")))
            .value_or(0);
    SettleWaiting(census);
    RecordSenderCensus(census);
    RecordSenderCensus(unknown);
    RetireMarkedSyncFiles(list);
    return outcome;
}

}  // namespace krna
