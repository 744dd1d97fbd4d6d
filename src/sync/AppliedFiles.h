#pragma once
// Both sides: which sync file each taken Sequence of a sender came in.
//
// A sender never publishes two files under one Sequence of one exchange generation: a
// file is staged, booked and published under the name it was staged with, so a later
// pass that publishes a booked file publishes those same bytes. A second file of a
// Sequence taken already therefore means that two copies send as one (a workstation's
// disk or database copied to another computer, two main systems of one company), or
// that the sender's copy was put back to an older backup and counts again from there.
// Such a file is not "applied already": its changes were never taken, and retired
// unread they would be lost without a trace. The receiver sets it aside instead, with
// an event that names both files (SetAsideSecondFile in sync/Receiving.h).
//
// A file is known by the SHA-256 of its bytes, not by its name: a restored copy may
// name its next file as it named the last one before the backup was put back (the
// stamps count seconds).
//
// Stored in the local table SyncAppliedFiles, recorded in the transaction that counts
// the file. Only the last kAppliedFilesKept Sequences of a sender are kept. A database
// whose agent tables predate the table records nothing and knows no file: stale files
// are then retired as before.
#include <QString>
#include <optional>

namespace krna {

class Database;

constexpr qint32 kAppliedFilesKept = 20000;

struct AppliedFile {
    QString FileName;
    QString Digest;  // hex SHA-256 of the file; empty when it could not be read then
};

// The hex SHA-256 of the file's bytes; empty when the file cannot be read now.
QString SyncFileDigest(const QString& path);

// Records that the Sequence of the sender's generation came in the file; forgets what
// was recorded for that Sequence and any later one (a sender whose counting starts again
// in the same generation, as releases without generations do). Runs inside the caller's
// transaction. False (with *error) when it could not be written.
bool RecordAppliedFile(Database& db, const QString& senderUniqueId, qint32 generation, qint32 sequence,
                       const AppliedFile& file, QString* error);

// The file the Sequence was taken in; empty when none is recorded or it cannot be read.
std::optional<AppliedFile> ReadAppliedFile(Database& db, const QString& senderUniqueId, qint32 generation,
                                           qint32 sequence);

}  // namespace krna
