#pragma once
// Finding the sync files of the SYNC folder and reading their headers.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include "transport/ZipComponent.h"

namespace krna {

struct SyncFileEntry {
    QString Path;
    QDateTime NameDate;
    QDateTime FileDate;
    bool IsMessage = false;
    qint16 MessageCode = 0;
    QString From;
    QString Recipient;
    QString FromCompanyVersion;
    QString FromAppVersion;
    qint16 SyncState = 0;
    qint32 Sequence = 0;
    QDateTime ResetDate;
    bool IsSyncReset = false;
    quint8 ReferenceCode = 0;
    // Header key "Generation" (0 when absent: a file of an older agent, HasGeneration
    // false, which the generation rules leave alone).
    qint32 Generation = 0;
    bool HasGeneration = false;
    // Header keys "AuditTo" and "AppliedAuditTo" (SyncFileHeader.h); -1 when absent or
    // not a whole number >= 0.
    qint64 AuditTo = -1;
    qint64 AppliedAuditTo = -1;
    // Header key "ResetRequest" (SyncFileHeader.h); -1 when absent or not a whole number >= 0.
    qint64 ResetRequest = -1;
    // True once "id.dat" was found and read; a file whose header could not be read
    // never takes a place in a sequence.
    bool HeaderRead = false;
    bool Visited = false;
    bool Delete = false;
};

// A receiving step's list; it starts with one empty entry.
using SyncFileList = QVector<SyncFileEntry>;
SyncFileList NewSyncFileList();

// What a file-sync service that replicates the SYNC folder leaves beside the sync files.
enum class ServiceFileKind {
    None,       // not one of a sync service's own files
    Temporary,  // a file still arriving (Syncthing's ".syncthing.<name>.tmp", "~syncthing~<name>.tmp")
    Conflict,   // a conflict copy: two computers wrote one name ("<name>.sync-conflict-<stamp>-<device>.zip",
                // "<name> (conflicted copy ...).zip")
};
ServiceFileKind SyncServiceFileKind(const QString& pathOrName);

// Lists the SYNC folder (ascending name order) and appends one entry per valid name.
// A sync service's temporary file is passed over; a conflict copy is reported (an error
// line naming it) and left where it is, never taken as a sync file: its contents may be
// a change that did not arrive otherwise, and taking it could apply a file twice.
// False when the SYNC folder could not be listed (a share that went away lists as empty):
// nothing was appended, and the step did not look (StepSupport.h ListSyncFiles).
bool FindSyncFiles(SyncFileList& list);
// The same for the files addressed to one of recipients (their UniqueIDs, compared as
// the protocol compares IDs) only: what ForEachFileFor(list, recipients, ...) would take
// from FindSyncFiles' list, found without going through the other files of the folder.
void FindSyncFilesFor(SyncFileList& list, const QStringList& recipients);
// The files addressed to recipient that sender sent (the header's "From", compared the
// same way), in ascending name order. The headers of the recipient's files are read once
// per listing of the folder and the files grouped by sender, so that a pass over many
// workstations costs each one its own files. A file whose header names no sender (it
// could not be read) is not among them; its header is tried again at the next call.
void FindSyncFilesFrom(SyncFileList& list, const QString& recipient, const QString& sender);
void AddSyncFileEntry(const QString& path, const QString& recipientPart, const QDateTime& nameDate,
                      const QDateTime& fileDate, SyncFileList& list);
// Fills the header fields of entry from its file's id.dat. The result says whether it
// could, and when not, what kind of failure it was (ZipComponent.h): None when the
// header was read; Transient when the failure lies with this computer or the moment
// (the file went away, no temporary folder, no room, an I/O error) and the file may
// pass later; Damaged when the file itself will never pass (not a zip archive,
// truncated, a checksum error, no id.dat, or a header value holding a NUL or a lone
// CR). A damaged header still fills the fields whose values are sound (From, for the
// event that names the sender); the others keep what they had.
ZipFault ReadSyncFileHeader(SyncFileEntry& entry);

}  // namespace krna
