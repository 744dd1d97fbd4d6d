#pragma once
// The debug log: a monthly text file in <common app data>/Vellacor/Logs, written
// only while "DebugSyncAgent" is 1, switched off seven days after it was switched on.
#include <QString>

namespace krna {

void DebugLog(const QString& message);       // when debug logging is on
void WriteEventLog(const QString& message);  // always
QString EventLogFilePath();                  // empty when the folder cannot be made
QString EventLogFolder();                    // with trailing separator, or empty
void CheckDebugLogExpiry();

}  // namespace krna
