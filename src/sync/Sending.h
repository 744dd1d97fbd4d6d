#pragma once
// What the sending steps share, internal to the sync library: sending a file so that it
// reaches its receiver exactly once (staged delivery, see transport/Delivery.h and
// docs/formats/sync-file.md), settling what a killed pass left staged, and the strict
// reads of the counters and marks a file is built from: a read that the database
// refuses ends the step with nothing sent and nothing booked, never passes for 0.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>
#include <pugixml.hpp>

#include "sync/StepOutcome.h"
#include "transport/SyncFileHeader.h"

namespace krna {

class Database;

// The Sequence of a reset request (a header with no SyncState).
constexpr qint32 kResetRequestSequence = -1;

// The outcome of SettleStagedSyncFiles.
struct StagedSettlement {
    // False when this computer's staged files could not even be looked at (the company's
    // UniqueID could not be read): nothing may be sent at all.
    bool looked = true;
    // Recipients (as in the final names) with a staged file that could not be settled:
    // nothing new may be sent to them this time.
    QStringList unsettled;
    bool Blocks(const QString& recipient) const;
    bool BlocksAny() const { return !looked || !unsettled.isEmpty(); }
};

// Settles the staged files this computer left in the open company's SYNC folder: a file
// whose sending the database shows as booked is published, one not booked is withdrawn.
// Every sending step calls it before it sends anything new, so that a file booked by a
// pass that was killed before publishing it goes out before the next file. What could
// not be settled is left in outcome.
StagedSettlement SettleStagedSyncFiles(StepOutcome& outcome);

// Sends the packed file: stages it (to the workstation of row, or to the main system when
// row is null), books it with book (true when the booking was written), then publishes
// it. afterBooking, when given, runs between booking and publishing. NotBooked: nothing
// was booked and nothing reaches the receiver. Booked: booked, but not yet published
// (publishing failed); a later pass publishes it. Published: booked and delivered.
// Anything but Published leaves outcome "<what> (not sent)" (what names the file,
// SyncFileFor).
enum class SendOutcome { NotBooked, Booked, Published };
SendOutcome SendBooked(const QString& packed, const pugi::xml_node* row, const SyncFileHeader& header,
                       const QString& what, StepOutcome& outcome, const std::function<bool()>& book,
                       const std::function<void()>& afterBooking = {});

// A whole number read strictly: nothing when the statement was refused or the value is
// not a whole number (logged as "Error: <what> could not be read. ..." with the
// database's error text). A NULL result (MAX over no rows) reads as nullValue.
std::optional<qint32> ReadNumberStrictly(Database& db, const QString& sqlTemplate, const QVariantList& values,
                                         const QString& what, std::optional<qint32> nullValue = std::nullopt);
// The journal's safe high-water mark (ReadAuditHighWaterMark: 0 for an empty journal,
// never past an entry that may still commit), or nothing (logged) when it cannot be had.
std::optional<qint64> ReadJournalMark();

// The outcome of sending the journal entries a roaming workstation has not sent yet;
// Sent only once the file has been delivered.
enum class PendingChanges { Sent, NothingToSend, Failed };
// Builds, books and sends one change file to the main system with the entries above
// Company.LastAuditID (SendChangesToMain's work; also run by SendSyncReset before the
// request, so that no edit made before it is lost). Failed leaves outcome
// "the change file for the main system (not sent)".
PendingChanges SendPendingChangesToMain(Database& db, StepOutcome& outcome);

// Retires every sync file addressed to this roaming company (what a reset request
// discards); defined with the sync reset.
void RetireFilesAddressedToThisCompany();

}  // namespace krna
