#pragma once
// What each side of a company last heard from the other, kept across starts of the agent,
// so that a computer pointed at the wrong SYNC folder (a share mounted in the wrong place,
// a path mistyped) says so instead of reporting "synced" for ever.
//
// A roaming workstation hears its main system when a file of the main system is taken
// (Company.NextSequenceFromMain moves, or the sync state moves on with the initial sync or
// a reset) or its heartbeat file is taken (the heartbeat state is "OK"). A main system
// hears a workstation when a file of it is applied (RoamingWorkstations.LastReceivedFrom)
// or its heartbeat file is taken (platform/FleetStatus.h).
// Silence longer than "SilenceHours" (default 24, 0: never) is a problem of this computer.
//
// A roaming company's record is kept in the settings store under the agent's key,
// subkey "Heard", one value per company pointer file (named by a hash of its path):
// "<SyncState>;<NextSequenceFromMain>;<UTC time of the last change, ISO 8601>".
#include <QDateTime>
#include <QSet>
#include <QStringList>
#include "agent/SyncRun.h"

namespace krna {

// The hours of silence allowed ("SilenceHours"); 0 when the watch is off.
qint64 SilenceSeconds();

// Notes what the pass heard and returns one line per company that has heard nothing from
// the other side for too long, each naming the company, the SYNC folder and what to check.
// answeredFolders: the SYNC folders whose heartbeat file the main system took (roaming);
// nowUtc: the current time.
QStringList UpdateSilenceWatch(const PassReport& report, const QSet<QString>& answeredFolders, const QDateTime& nowUtc);

}  // namespace krna
