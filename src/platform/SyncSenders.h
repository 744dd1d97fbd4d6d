#pragma once
// What the last receiving pass found in the SYNC folder for each sender (table
// SyncSenders): files waiting behind a missing one, stale files, unreadable files, and
// whether a stall was recorded. Written by the receiving steps, read by
// `krna5admin status` and the agent window.
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace krna {

class Database;

struct SyncSenderState {
    QString Sender;         // the sender's UniqueID; empty for files without a readable sender
    QString SenderName;     // the workstation's name, or "the main system"
    qint32 WaitingFor = 0;  // the Sequence the receiver expects from it
    int Waiting = 0;        // later files of the sender that wait for it
    int Stale = 0;          // files already applied or of an older generation, not yet retired
    int Unreadable = 0;     // files whose header could not be read
    QString WaitingFiles;   // names of the waiting files, separated by ", "
    QString FirstWaiting;   // when the oldest waiting file arrived (UTC text), empty if none
    bool Stalled = false;   // the stall event has been recorded
    QString CheckedOn;      // when the last pass looked (UTC text)
};

// The rows of SyncSenders in sender order; empty when there are none or the table
// cannot be read (*error then says why, when given).
std::vector<SyncSenderState> ReadSyncSenderStates(Database& db, QString* error = nullptr);

// A sender's row, each sender kept under one key: its UniqueID, or '' (never NULL) for
// the files without a readable sender. A row of an older agent kept under NULL counts
// as ''. nullopt when the sender has no row or the table cannot be read.
std::optional<SyncSenderState> ReadSyncSenderState(Database& db, const QString& sender);

// Makes state the one row of its sender (every other row of that sender goes: an older
// agent left one per pass for the files without a readable sender). False, with the
// database's last error, when it could not be written.
bool WriteSyncSenderState(Database& db, const SyncSenderState& state);

// Removes every row of the sender: its files are gone from the SYNC folder. Writes
// nothing when there is no such row. False when the table could not be changed.
bool ClearSyncSenderState(Database& db, const QString& sender);

// One line for a status listing.
QString SyncSenderStateLine(const SyncSenderState& state);

}  // namespace krna
