#pragma once
// The quarantine of sync files that will never import (see ImportSyncData).
#include <QString>
#include "transport/Discovery.h"

namespace krna {

// The product's local root folder + "Sync Local/Quarantine/yyyy/mm/" for the current
// local date; empty when the root folder is unknown.
QString QuarantineFolder();

// Copies the entry's file into the quarantine folder under its own name, records an
// event naming the file, its sender (the header's From when it was read) and the
// remedy, and logs it. False (logged) when no copy could be made.
bool QuarantineSyncFile(const SyncFileEntry& entry, const QString& reason);

}  // namespace krna
