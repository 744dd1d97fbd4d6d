#pragma once
// The heartbeat check that follows every sync run.
//
// A roaming workstation drops a heartbeat file (*.rhb) into its company's SYNC folder
// and watches for it to go; the main system's agent deletes every heartbeat file it
// finds. The outcome is the number value "SyncHeartbeat": 0 pending, 1 OK, 2 no
// response from main (the file stayed for two sync intervals).
//
// The outstanding file is remembered only for the life of this object (one agent
// window or headless run): a restarted agent sends a new file at its first check.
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

    QString HeartbeatFileName() const { return m_fileName; }
    QDateTime HeartbeatSentTime() const { return m_sentTime; }

private:
    void Reset();
    QString m_fileName;
    QDateTime m_sentTime;
};

// The agent status texts of the heartbeat states; empty text for any other value.
QString HeartbeatStateText(qint32 state);

}  // namespace krna
