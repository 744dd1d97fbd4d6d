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

// The debug-log switch ("DebugSyncAgent") read once for a whole pass. While one lives on
// a thread, DebugLog on that thread uses the value read when it was made (and the one
// CheckDebugLogExpiry writes) instead of looking at the settings for every line; a pass
// logs thousands of lines with the switch off. A switch flipped meanwhile counts from the
// next pass. Outside one (the company tool, tests), every line reads the setting. Nested
// ones keep the outer one's value until they end.
class DebugLogSwitchForPass {
public:
    DebugLogSwitchForPass();
    ~DebugLogSwitchForPass();
    DebugLogSwitchForPass(const DebugLogSwitchForPass&) = delete;
    DebugLogSwitchForPass& operator=(const DebugLogSwitchForPass&) = delete;

private:
    int m_outer;  // the value of the enclosing one, or -1 when there is none
};

// A second reader of the failure lines: while set, every DebugLog message that begins
// with "Error: " or "Warning: " is also handed to it, whether or not debug logging is
// on (the agent without a window writes them to standard error). Empty: none.
// A failure a person must see: written to the log whatever the debug-log switch says,
// and handed to the mirror.
void ReportFailure(const QString& message);
void SetFailureMirror(std::function<void(const QString&)> mirror);

}  // namespace krna
