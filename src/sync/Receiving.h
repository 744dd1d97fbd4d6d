#pragma once
// What a receiving step does with the files it will not take now: stale files (already
// applied, or built for an older generation of the exchange) are retired at once;
// files that will never be taken (a stray acknowledge, a late initial sync, a file from
// a sender this company does not exchange with) are retired once they have lain longer
// than a set age; files whose header cannot be read never take a place in a sequence
// and are set aside (quarantined, with an event) once older than that age. Per sender,
// the pass records what it found (SyncSenders), and one event when the file it waits
// for has been missing for longer than the stall age while later files wait.
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include "sync/StepOutcome.h"
#include "transport/Discovery.h"
#include "transport/ZipComponent.h"

namespace krna {

class Database;

// The receive loop every receiving step shares: take(entry) runs once for every file of
// the listing addressed to the recipient (its UniqueID; compared as the protocol
// compares IDs), in listing order. Every entry of the listing is marked visited, taken
// or not; entries without a path (the list's first, empty entry) are passed over.
void ForEachFileFor(SyncFileList& list, const QString& recipientUniqueId,
                    const std::function<void(SyncFileEntry&)>& take);
// The same for files addressed to any of the recipients.
void ForEachFileFor(SyncFileList& list, const QStringList& recipients, const std::function<void(SyncFileEntry&)>& take);

// Agent settings, in hours: "StraySyncFileHours" (default 24) and "SyncStallHours"
// (default 24; 0 or less switches the stall event off).
int StraySyncFileHours();
int SyncStallHours();

// True when the file (by its date in the SYNC folder) is older than hours.
bool WaitedLongerThan(const SyncFileEntry& entry, int hours);

// Marks a file that was already applied or belongs to an older generation for
// retirement, with one log line giving why.
void RetireStale(SyncFileEntry& entry, const QString& why);

// A file of a Sequence the sender's generation had taken already, with another name than
// the file it was taken in (sync/AppliedFiles.h): two copies send as one, or the sender's
// copy was put back to a backup. Its changes were never taken: it is set aside (a
// quarantine copy and an event naming both files) rather than retired as applied, and
// left for a later pass when that fails. False, and nothing done, when the Sequence was
// taken from this very file or no file is known for it: the file is stale.
bool SetAsideSecondFile(Database& db, SyncFileEntry& entry, const QString& sender, qint32 generation,
                        StepOutcome& outcome);

// Marks a file that will never be taken for retirement once it is older than the stray
// age, with one log line; younger files are left alone.
void RetireIfStray(SyncFileEntry& entry, const QString& why);

// A file whose header could not be read (fault: what ReadSyncFileHeader said): logged;
// once older than the stray age copied into the quarantine folder with an event and
// marked for retirement (only when both worked). A header this computer could not read
// now (ZipFault::Transient: its disk, the zip library) says nothing about the file, which
// is left for a later pass however long it has waited.
void SetAsideUnreadable(SyncFileEntry& entry, ZipFault fault);

// What one pass found from one sender.
struct SenderCensus {
    QString Sender;                         // UniqueID as the header gave it; empty: no readable sender
    QString SenderName;                     // the workstation's name, or "the main system"
    QString Who;                            // the sender in the event text
    qint32 Expected = 0;                    // the Sequence the receiver expects after the pass
    bool ExpectedPresent = false;           // a file with that Sequence lies in the folder
    QVector<const SyncFileEntry*> Waiting;  // later files of the current generation
    int Stale = 0;
    int Unreadable = 0;
    QString Remedy;  // what the stall event tells the user to do
};

// Once the pass has taken what it could (census.Expected read after it): the files that
// waited behind a file taken in this pass are no longer waiting, and ExpectedPresent says
// whether the next one lies in the folder.
void SettleWaiting(SenderCensus& census);

// Writes the census into SyncSenders and records the stall event once per stall.
void RecordSenderCensus(const SenderCensus& census);

}  // namespace krna
