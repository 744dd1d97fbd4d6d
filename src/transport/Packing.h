#pragma once
#include <QString>

namespace krna {

// Zips every file of a working folder into a new archive in the temporary folder;
// returns its path, or empty text (logged) when no archive could be made.
QString PackSyncFile(const QString& folder);

}  // namespace krna
