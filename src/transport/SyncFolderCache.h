#pragma once
// What the agent remembers of a SYNC folder between two looks at it, so that a pass over
// many workstations lists the folder and reads each file's header once, not once per
// workstation and step.
//
// - A listing is reused while the folder itself is unchanged (device, inode, modification
//   and change times of the folder: adding, removing or renaming an entry changes them)
//   and is at most kListingMaxAge old, which bounds the rare case of two changes within
//   one tick of the file system's clock. Files that another computer delivers meanwhile
//   are seen at the next look after that.
// - A header is reused while its file is the very file read (device, inode, size and
//   modification time). Sync files are never changed in place: they are delivered under
//   a new name by rename and removed whole.
#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

#include "transport/Discovery.h"

namespace krna::SyncFolderCache {

constexpr std::chrono::milliseconds kListingMaxAge{2000};

struct ListedFile {
    QString Path;
    QDateTime FileDate;
};

// The "*.zip" files of the folder (Paths2::FindFiles) in ascending name order, each with
// its file date; nothing when the folder's identity cannot be read (the caller lists it
// the usual way then).
std::optional<std::vector<ListedFile>> ListZipFiles(const QString& folder);

// Fills entry's header fields from the header read earlier from this very file; false when
// there is none (the caller reads the header).
bool RestoreHeader(SyncFileEntry& entry);
// Remembers the header fields of entry, read from its file just now.
void RememberHeader(const SyncFileEntry& entry);

// Forgets everything (tests; a pass that must see the folder afresh).
void Clear();

}  // namespace krna::SyncFolderCache
