#pragma once
// What the agent remembers of a SYNC folder between two looks at it, so that a pass over
// many workstations lists the folder and reads each file's header once, not once per
// workstation and step, and each workstation's step looks only at its own files.
//
// - A listing is reused while the folder itself is unchanged (device, inode, modification
//   and change times of the folder: adding, removing or renaming an entry changes them)
//   and is at most kListingMaxAge old (or four times what listing the folder took, for a
//   folder so large that listing it takes longer), which bounds the rare case of two
//   changes within one tick of the file system's clock. Files that another computer delivers meanwhile
//   are seen at the next look after that.
// - The pass's own changes (a file it delivered, one it retired) are taken into the
//   listing (OwnChange) instead of listing the folder again: a pass that applies and
//   delivers a file for each of a thousand workstations would otherwise list a folder of
//   thousands of files twice per workstation. A change counts as the pass's own only when
//   the listing was current just before it; a file another computer delivers in the
//   moment between that look and the change is seen once the listing is kListingMaxAge
//   old.
// - The files of a listing are grouped by recipient when it is made, and the files of a
//   recipient by sender (the header's "From") the first time a step asks for one sender's
//   files: a workstation's step costs the files it sent, not every file in the folder.
// - Listings are kept only while the real file system is in use (not under a test's).
// - A header is reused while its file is the very file read (device, inode, size and
//   modification time). Sync files are never changed in place: they are delivered under
//   a new name by rename and removed whole.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "transport/Discovery.h"

namespace krna::SyncFolderCache {

constexpr std::chrono::milliseconds kListingMaxAge{2000};

struct ListedFile {
    QString Path;
    QDateTime FileDate;
    // The entry its name makes (Path, Recipient, NameDate, FileDate); nothing when the name
    // is not a sync file's.
    std::optional<SyncFileEntry> Entry;
};

// The "*.zip" files of the folder (Paths2::FindFiles) in ascending name order, each with
// its file date; nothing when the folder's identity cannot be read (the caller lists it
// the usual way then).
std::optional<std::vector<ListedFile>> ListZipFiles(const QString& folder);

// The files of the folder with a sync file's name addressed to one of recipients (their
// UniqueIDs, compared as the protocol compares IDs: braces and case aside), in ascending
// name order, each with Path, Recipient, NameDate and FileDate filled (no header);
// nothing when the folder's identity cannot be read.
std::optional<std::vector<SyncFileEntry>> ListFilesFor(const QString& folder, const QStringList& recipients);

// Those files addressed to recipient whose header names sender as "From" (compared the
// same way). The first call for a recipient in a listing reads the header of each of its
// files once (readSender: the header's From, empty when it could not be read) and groups
// them by sender; a file without a readable sender is in no group. Nothing when the
// folder's identity cannot be read.
std::optional<std::vector<SyncFileEntry>> ListFilesFrom(const QString& folder, const QString& recipient,
                                                        const QString& sender,
                                                        const std::function<QString(SyncFileEntry&)>& readSender);

// A change this process makes to a SYNC folder: made around the change (constructed with
// the file's path just before it, told what happened just after), it keeps the folder's
// listing current. Without a current listing before the change it does nothing (the next
// look lists the folder).
class OwnChange {
public:
    explicit OwnChange(const QString& path);
    // The file of path (or destination, for a delivery that took another name) is now in
    // the folder; a file that is not a sync file ("*.zip": a partial being delivered) is
    // not listed, but the listing stays current through its making.
    void Added(const QString& path);
    // The file is gone from the folder.
    void Removed(const QString& path);

private:
    bool m_current = false;
    quint64 m_listing = 0;  // the number of the listing that was current
};

// Fills entry's header fields from the header read earlier from this very file; false when
// there is none (the caller reads the header).
bool RestoreHeader(SyncFileEntry& entry);
// Remembers the header fields of entry, read from its file just now.
void RememberHeader(const SyncFileEntry& entry);

// Forgets everything (tests; a pass that must see the folder afresh).
void Clear();

}  // namespace krna::SyncFolderCache
