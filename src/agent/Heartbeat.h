#pragma once
// The heartbeat check that follows every sync run.
//
// A roaming workstation drops a heartbeat file (*.rhb) into its company's SYNC folder
// and watches for it to go; the main system's agent deletes every heartbeat file it
// finds. The outcome is the number value "SyncHeartbeat": 0 pending, 1 OK, 2 no
// response from main (the file stayed for two sync intervals).
//
// The outstanding file (its name and when it was sent) is kept in the settings store
// ("SyncHeartbeatFile", "SyncHeartbeatSentOn"), so that the next agent process of the
// user (each `--once` run, a restarted window) checks the file the last one sent instead
// of sending a new one and leaving the state pending for ever.
#include <QDateTime>
#include <QString>
#include "shared/Status.h"

namespace krna {

class Heartbeat {
public:
    Heartbeat();

    // One check; uses OperatingMode and SyncFolder as the last run left them.
    // syncFrequency: the window's interval in minutes (the overdue limit is twice it).
    void CheckHeartbeat(StatusTarget* tray, qint32 syncFrequency);
    void CheckHeartbeatAsMain();
    void CheckHeartbeatAsRoaming(qint32 syncFrequency);

    // Full path of a new temporary heartbeat file in the user's temporary folder, or
    // empty text (logged) when it cannot be made.
    static QString CreateHeartbeatFile();

    // The outstanding file as the settings store keeps it: its name (empty: none) and
    // when it was sent (NoDate() when none or unreadable).
    QString HeartbeatFileName() const;
    QDateTime HeartbeatSentTime() const;

private:
    void Reset();
    void Remember(const QString& fileName, const QDateTime& sentTime);
};

// The agent status texts of the heartbeat states; empty text for any other value.
QString HeartbeatStateText(qint32 state);

}  // namespace krna
