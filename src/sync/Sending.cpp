/*
 * Sends one packed file in the order stage, book, publish, and on a later pass finishes or undoes
 * what was left between those steps. SendBooked does the first; SettleStagedSyncFiles does the
 * second, asking the database whether each staged file was booked, then publishing or withdrawing
 * it. The proof of a booking is the counter or sync state that the booking moved, so the booking
 * must be written before the file is published. A read that fails counts as unknown, and unknown
 * blocks the recipient.
 */
#include "sync/Sending.h"

#include <QFileInfo>

#include "platform/Database.h"
#include "platform/SyncStates.h"
#include "shared/DebugLog.h"
#include "shared/Templates.h"
#include "shared/XmlFields.h"
#include "sync/StepSupport.h"
#include "transport/Delivery.h"

namespace krna {

namespace {

void LogRefusedRead(Database& db, const QString& what)
{
    DebugLog(QStringLiteral("Error: ") + what +
             QStringLiteral(" could not be read. Nothing is sent or recorded this time. More information to follow."));
    DebugLog(db.LastSQLErrorDescription());
}

// Whether the sending of a staged file to the main system has been booked by this
// roaming company; nothing when the database cannot tell.
std::optional<bool> BookedToMain(Database& db, const StagedSyncFile& staged)
{
    const std::optional<qint32> state =
        ReadNumberStrictly(db, QStringLiteral("SELECT SyncState FROM Company"), {}, QStringLiteral("The sync state"));
    if (!state)
        return std::nullopt;
    if (staged.SyncState == HeaderSyncState::InitialSyncRequest)
        return *state == CompanySyncState::InitialSyncRequested;
    if (staged.SyncState != HeaderSyncState::None)
        return false;
    // Tested before the counter: -1 lies below a counter of 0 or more, so the comparison below
    // would report an unbooked request as booked. The company's state decides instead.
    if (staged.Sequence == kResetRequestSequence)
        return *state == CompanySyncState::ResetRequested;
    const std::optional<qint32> next = ReadNumberStrictly(db, QStringLiteral("SELECT NextSequenceToMain FROM Company"),
                                                          {}, QStringLiteral("The next sequence to the main system"));
    if (!next)
        return std::nullopt;
    // Booking moves the counter past the file's number: file 7 is booked once the counter reads 8,
    // and not booked while it still reads 7.
    return *next > staged.Sequence;
}

// The same for a staged file of the main system to a roaming workstation.
std::optional<bool> BookedToRoaming(Database& db, const StagedSyncFile& staged)
{
    const XmlDocument rows = db.ExecuteRead(
        QStringLiteral("SELECT ID, UniqueID, SyncState, NextSequenceToRoaming FROM RoamingWorkstations"));
    if (!rows) {
        LogRefusedRead(db, QStringLiteral("The roaming workstations"));
        return std::nullopt;
    }
    for (const pugi::xml_node& row : RecordNodes(rows)) {
        if (!SameID(NormalizeUniqueID(GetXMLField(QStringLiteral("UniqueID"), row)),
                    NormalizeUniqueID(staged.Recipient)))
            continue;
        const std::optional<qint32> state = ParseInt(GetXMLField(QStringLiteral("SyncState"), row));
        const std::optional<qint32> next = ParseInt(GetXMLField(QStringLiteral("NextSequenceToRoaming"), row));
        // Unknown rather than false, because false would have a possibly booked file withdrawn.
        if (!state || !next)
            return std::nullopt;
        if (staged.SyncState == HeaderSyncState::InitialSyncData)
            return *state == WorkstationSyncState::InitialSyncSent;
        if (staged.SyncState != HeaderSyncState::None)
            return false;
        return *next > staged.Sequence;
    }
    return false;  // no longer registered
}

}  // namespace

bool StagedSettlement::Blocks(const QString& recipient) const
{
    if (!looked)
        return true;
    for (const QString& one : unsettled) {
        if (SameID(NormalizeUniqueID(one), NormalizeUniqueID(recipient)))
            return true;
    }
    return false;
}

std::optional<qint32> ReadNumberStrictly(Database& db, const QString& sqlTemplate, const QVariantList& values,
                                         const QString& what, std::optional<qint32> nullValue)
{
    const QString text = db.ExecuteScaler(sqlTemplate, values, QString());
    if (db.LastSQLErrorDescription().isEmpty()) {
        // The error text is checked first, so an empty result becomes nullValue only when the
        // database reported no error. Without a nullValue an empty result goes on to ParseInt.
        if (text.trimmed().isEmpty() && nullValue)
            return nullValue;
        if (const std::optional<qint32> value = ParseInt(text))
            return value;
    }
    LogRefusedRead(db, what);
    return std::nullopt;
}

std::optional<qint64> ReadJournalMark()
{
    return ReadAuditHighWaterMark();
}

StagedSettlement SettleStagedSyncFiles(StepOutcome& outcome)
{
    StagedSettlement result;
    const QVector<StagedSyncFile> all = StagedSyncFiles(QString());
    if (all.isEmpty())
        return result;
    Database* db = SyncDb::Current();
    const QString sender = ReadNormalizedCompanyUniqueID();
    if (!db || sender.isEmpty()) {
        DebugLog(
            QStringLiteral("Error: The sync files this computer left in the sync folder could not be settled "
                           "because the Unique ID of the company could not be read. Nothing is sent this time."));
        result.looked = false;
        outcome.Leave(QStringLiteral("the staged sync files (not settled)"));
        return result;
    }
    for (const StagedSyncFile& staged : all) {
        // Files of another sender are left alone and do not count as unsettled, so they block
        // nothing here.
        if (!SameID(staged.Sender, sender))
            continue;
        const std::optional<bool> booked = staged.ToMain ? BookedToMain(*db, staged) : BookedToRoaming(*db, staged);
        bool settled = false;
        // The file is neither published nor withdrawn: withdrawing a booked file would lose its
        // range, and publishing an unbooked one would let the same range go out again.
        if (!booked) {
            DebugLog(QStringLiteral("Error: It could not be read whether the sync file '") + staged.Path +
                     QStringLiteral("' was sent. Nothing new is sent to its recipient this time."));
        } else if (*booked) {
            // A pass that stopped between booking the reset request and publishing it may not have
            // retired these files, so it is done before the request goes out.
            if (staged.ToMain && staged.SyncState == HeaderSyncState::None && staged.Sequence == kResetRequestSequence)
                RetireFilesAddressedToThisCompany();
            settled = PublishStagedSyncFile(staged);
        } else {
            settled = WithdrawStagedSyncFile(staged);
        }
        if (!settled) {
            // This entry is what Blocks compares, so the recipient gets nothing new on this pass.
            result.unsettled.append(staged.Recipient);
            outcome.Leave(QStringLiteral("'") + QFileInfo(staged.Path).fileName() +
                          QStringLiteral("' (staged, not settled)"));
        }
    }
    return result;
}

SendOutcome SendBooked(const QString& packed, const pugi::xml_node* row, const SyncFileHeader& header,
                       const QString& what, StepOutcome& outcome, const std::function<bool()>& book,
                       const std::function<void()>& afterBooking)
{
    // A file that should have gone out on this pass and did not (it goes with a later one).
    auto notSent = [&] { outcome.Leave(what + QStringLiteral(" (not sent)")); };
    StagedSyncFile staged;
    if (!(row ? StageForRoamingWorkstation(packed, *row, header, staged) : StageForMain(packed, header, staged))) {
        notSent();
        return SendOutcome::NotBooked;
    }
    // A stop here leaves the file staged with nothing booked, so the next settlement withdraws it.
    if (SendStopsHere(SendPoint::BeforeBooking))
        return SendOutcome::NotBooked;
    if (!book()) {
        // The range and counter have not moved, so a staged file left behind would compete with
        // the one built again under the same number.
        WithdrawStagedSyncFile(staged);
        notSent();
        return SendOutcome::NotBooked;
    }
    if (afterBooking)
        afterBooking();
    if (SendStopsHere(SendPoint::AfterBooking))
        return SendOutcome::Booked;
    if (PublishStagedSyncFile(staged))
        return SendOutcome::Published;
    notSent();
    // The file is not withdrawn, since its range is already booked and would not be exported
    // again. It stays for SettleStagedSyncFiles to publish.
    return SendOutcome::Booked;
}

}  // namespace krna
