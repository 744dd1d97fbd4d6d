#pragma once
// Delivery into the SYNC folder under the final name recipient~token~UTCstamp.ext.
// A file is copied under a partial name of this computer's that discovery never lists,
// flushed to disk, and then renamed to its final name, so that no receiver ever opens a
// half-copied sync file. See docs/formats/sync-file.md.
#include <QString>
#include <QVector>
#include <pugixml.hpp>

#include "transport/SyncFileHeader.h"
#include "transport/SyncFileName.h"

namespace krna {

// Staged delivery, for every sync file whose sending the sender books in its database
// (change files and reset data, initial syncs, initial sync requests, reset requests):
//   1. Stage...: the file is copied whole into the SYNC folder under a partial name that
//      names this computer, the sender, the file's kind and Sequence, and its final name;
//      flushed to disk. No receiver lists it.
//   2. The sending step books the file (moves its range and counter, or its state).
//   3. PublishStagedSyncFile renames it to its final name: one atomic rename in one folder.
// A process killed before 2 leaves a staged file that is not booked; after 2, one that is.
// Before a step sends anything new it settles this computer's staged files
// (SettleStagedSyncFiles in the sync library): a booked one is published, one that is not
// booked is withdrawn. So a booked file reaches the receiver exactly once, and a file that
// was never booked never does.
struct StagedSyncFile {
    QString Path;          // the staged (partial) file in the SYNC folder
    QString Destination;   // the final path it is published under
    QString Recipient;     // the recipient part of the final name
    QString Sender;        // the sending company's UniqueID, normalised
    bool ToMain = false;   // sent by a roaming workstation to its main system
    qint16 SyncState = 0;  // of the file's header
    qint32 Sequence = 0;   // of the file's header
};

// Step 1 for a file to a roaming workstation (row as for DeliverToRoamingWorkstation) or
// to the main system. False (logged, with the operating system's reason) when the file
// could not be staged; nothing is left in the SYNC folder then.
bool StageForRoamingWorkstation(const QString& file, const pugi::xml_node& row, const SyncFileHeader& header,
                                StagedSyncFile& staged);
bool StageForMain(const QString& file, const SyncFileHeader& header, StagedSyncFile& staged);
// Step 3. True when the file is now under its final name (logged as delivery is). A
// final name taken meanwhile is replaced by one with a later stamp. False (logged) when
// the rename failed: the staged file stays and is published by a later pass.
bool PublishStagedSyncFile(const StagedSyncFile& staged);
// Removes a staged file that is not booked (its booking failed, or a kill came first).
// False (logged) when it could not be removed.
bool WithdrawStagedSyncFile(const StagedSyncFile& staged);
// This computer's staged sync files in the open company's SYNC folder, in name order:
// those sent by the company whose UniqueID is sender, or all of them when it is empty.
QVector<StagedSyncFile> StagedSyncFiles(const QString& sender);

// Immediate delivery (stage and publish at once), for files nothing books: an initial
// sync acknowledge, a heartbeat. destination, when given, receives the full path of the delivered file on success and
// is left as it was otherwise; a caller that must undo the delivery passes it to
// TakeBackSyncFile.
bool DeliverToRoamingWorkstation(const QString& file, const pugi::xml_node& row, QString* destination = nullptr);
bool DeliverToMain(const QString& file, QString* destination = nullptr);
bool DeliverHeartbeat(const QString& file, QString& destination);
QString GetComputerToken();

// Removes from the SYNC folder a sync file this computer has just delivered, when the
// bookkeeping that should follow the delivery (the sender's range and sequence
// counter) could not be written. Without it the next run would deliver a second file
// under the same sequence, which the receiver refuses for ever once it has applied the
// first. True when the file was removed. A file that can no longer be removed (the
// receiver may already have taken it) is logged as an error: the pair may then need a
// sync reset. The history copy made at delivery is kept.
bool TakeBackSyncFile(const QString& destination);

// Test seam: where a sending step can be stopped as if its process had been killed
// there. BeforeBooking: the file has been made and handed to delivery (staged), and the
// sender's range and counter have not moved yet. AfterBooking: they have moved, and the
// file has not been published yet. A step that arrives at the point set ends there and
// leaves the SYNC folder and the database as they are (its own temporary files are
// removed as usual). The stop fires once, at the arrival after `skip` earlier arrivals
// at the same point; then it is cleared.
enum class SendPoint { BeforeBooking, AfterBooking };
void StopSendingForTesting(SendPoint point, int skip = 0);
void ClearSendStopForTesting();
// True when the step must stop here (see above); the caller returns at once.
bool SendStopsHere(SendPoint point);

}  // namespace krna
