#pragma once
#include <QString>
#include "transport/Discovery.h"

namespace krna {

// Copies a delivered file into Sync Local/History/yyyy/mm when "KeepSyncFiles" is on.
void KeepSyncFileHistory(const QString& source, const QString& finalPath);
// Moves a file into Sync Local/Deleted/yyyy/mm (or deletes it when "ManageDeleting" is 0).
bool ManagedDelete(const QString& path);
void RetireMarkedSyncFiles(SyncFileList& list);

// The dated folder root/"Sync Local"/part/yyyy/mm/ for the current local date.
QString DatedLocalFolder(const QString& root, const QString& part);

}  // namespace krna
