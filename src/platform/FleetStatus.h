#pragma once
// The office's view of its fleet: one row per roaming workstation of a main company, made
// from the company database (RoamingWorkstations, SyncSenders) and the SYNC folder (the
// files that wait for each workstation). Read by `krna5admin fleet` and by the main
// system's agent for its metrics file; the JSON form is written down in
// docs/formats/fleet-json.md.
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace krna {

class Database;

struct FleetRow {
    QString name;
    QString uniqueId;
    int syncState = 0;
    QString syncStateName;
    QDateTime lastSeen;           // UTC: the last file applied from it (LastReceivedFrom); invalid: never
    QDateTime lastSentTo;         // UTC: the last file made for it
    int waitingFor = 0;           // files for it in the SYNC folder, not yet taken
    QDateTime oldestFor;          // UTC: the oldest of them (the share's file time)
    int waitingFrom = 0;          // files of it that wait behind a missing one (SyncSenders)
    QDateTime oldestFrom;         // UTC: since when they wait
    bool stalled = false;         // a stall is recorded for it
    qint32 missingSequence = -1;  // the Sequence that has not arrived, when stalled
    QString lastEvent;            // the latest event of the company that names it, with its time
    QString agentVersion;         // LastKnownAppVersion; empty when not known
    QStringList attention;        // why the row needs a person; empty when all is well
};

struct FleetReport {
    QString company;
    QString syncFolder;
    QDateTime generatedAt;  // UTC
    qint64 silenceSeconds = 0;
    std::vector<FleetRow> rows;
    bool NeedsAttention() const;
};

// The rows of the main company open in db. silenceSeconds: how long a workstation may
// be silent, or its files wait, before the row needs attention (0: never for silence).
// False with *error set when the company is not a main company or cannot be read.
bool ReadFleet(Database& db, const QString& syncFolder, const QDateTime& nowUtc, qint64 silenceSeconds,
               FleetReport* report, QString* error);

// The table for a person, one line per workstation under a header line.
QString FleetTable(const FleetReport& report);
// The JSON document (docs/formats/fleet-json.md), version 1.
QJsonObject FleetJson(const FleetReport& report);
// The Prometheus text exposition of the same facts for every company given
// (node-exporter's textfile collector reads it), each sample labelled with its company.
QString FleetMetrics(const std::vector<FleetReport>& reports);

// The main system's agent takes every heartbeat file (*.rhb, named after the sending
// workstation's UniqueID) from the SYNC folder: that is word from the workstation even
// when it has no change to send. The time is kept per UniqueID in the settings store
// (agent key, subkey "Heard\Heartbeats", ISO 8601 UTC) for the fleet and the silence watch.
void NoteHeartbeatSeen(const QString& uniqueId, const QDateTime& nowUtc);
// Invalid when none was seen on this computer.
QDateTime LastHeartbeatSeen(const QString& uniqueId);

// "2026-12-17T14:30:05Z"; empty for an invalid time.
QString UtcText(const QDateTime& t);

}  // namespace krna
