#pragma once
// The debug log: a monthly text file in <common app data>/Vellacor/Logs, written
// only while "DebugSyncAgent" is 1, switched off seven days after it was switched on.
#include <QString>
#include <functional>

namespace krna {

void DebugLog(const QString& message);       // when debug logging is on
void WriteEventLog(const QString& message);  // always
QString EventLogFilePath();                  // empty when the folder cannot be made
QString EventLogFolder();                    // with trailing separator, or empty
void CheckDebugLogExpiry();

// A second reader of the failure lines: while set, every DebugLog message that begins
// with "Error: " or "Warning: " is also handed to it, whether or not debug logging is
// on (the agent without a window writes them to standard error). Empty: none.
// A failure a person must see: written to the log whatever the debug-log switch says,
// and handed to the mirror.
void ReportFailure(const QString& message);
void SetFailureMirror(std::function<void(const QString&)> mirror);

}  // namespace krna
