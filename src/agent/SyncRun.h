#pragma once
// One sync pass over every company pointer file, and the two step sequences.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include <vector>
#include "platform/CompanyLibrary.h"
#include "platform/FleetStatus.h"
#include "platform/SyncSenders.h"
#include "shared/Status.h"
#include "sync/StepOutcome.h"

namespace krna {

void RunSync(StatusTarget* status);
bool OpenCompany(CompanyLibrary& library, const QString& psdPath);
// The same; *reason tells why it failed (the driver's reason where there is one).
bool OpenCompany(CompanyLibrary& library, const QString& psdPath, QString* reason);
bool IsMainCompany();
// The two sequences: the steps of the open company's type, in order, with their
// outcomes (nothing ran when the company is not of that type).
SequenceOutcome SyncAsMain(StatusTarget* status);
SequenceOutcome SyncAsRoaming(StatusTarget* status);
void DevelopmentPass(const QString& psdPath, qint16 operatingMode);

// What became of one company in a pass.
enum class CompanyOutcome {
    Synced,              // its sequence ran to the end
    Stopped,             // its sequence ended early on a stop request
    NotEnabled,          // sync is not enabled for the company (main side)
    NotDesignated,       // a main company, and this computer is not the one named to sync it
    MainOnRoaming,       // a main company's pointer file on a roaming workstation
    Busy,                // another agent is syncing it
    SyncFolderMissing,   // its SYNC folder is not there (or not a folder)
    SyncFolderReadOnly,  // its SYNC folder cannot be written
    OpenFailed,          // the pointer file or the database could not be opened
    EngineFailed,        // the import/export engine could not be created
    NoLibrary,           // the company library could not be created
    DatabaseLost,        // the company database could not be reached at the end of its sequence
    FilesLeft,           // a sync file could not be taken or sent now (a step's outcome, sync/StepOutcome.h)
};

// A roaming workstation as its main company knows it, read after the main sequence.
struct WorkstationSeen {
    QString name;
    QString uniqueId;
    int syncState = -1;
    QDateTime lastReceivedFrom;  // UTC; invalid when nothing came from it yet
};

struct CompanyReport {
    QString psd;
    QString name;                               // the company's name (Company.Name), else the pointer file's
    QString workstation;                        // on a roaming copy: this workstation's name, when known
    QString role;                               // "main", "roaming" or empty when unknown
    QString syncFolder;                         // its SYNC folder as this computer reaches it, when read
    int syncState = -1;                         // Company.SyncState, -1 when unread
    qint64 fromMain = -1;                       // on a roaming copy: Company.NextSequenceFromMain, -1 when unread
    std::vector<WorkstationSeen> workstations;  // on a main company: its workstations
    bool fleetRead = false;                     // on a main company: fleet below was read
    FleetReport fleet;                          //   (platform/FleetStatus.h), for the metrics file
    CompanyOutcome outcome = CompanyOutcome::OpenFailed;
    QString detail;  // the reason, for a company that was not synced
    // Rows of the files taken this pass that the database refused and kept in
    // RejectedRows (krna5admin rejected lists them); the rest of those files was applied.
    int rowsSetAside = 0;
    // What needs a person, read from the company after its sequence: the senders whose
    // files wait behind one that has not arrived (SyncSenders, stall recorded), and the
    // sync files set aside during this pass (their events' texts).
    bool sendersRead = false;  // stalls below were read (the company was opened)
    std::vector<SyncSenderState> stalls;
    QStringList setAside;
    qint64 conflicts = 0;  // kept in SyncConflicts and not yet restored or cleared
};

struct PassReport {
    int number = 0;              // counts the passes of this process (1 for the first)
    bool ran = false;            // a pass has ended since start
    bool noFolderGiven = false;  // CompaniesFolder empty
    bool folderMissing = false;  // CompaniesFolder does not exist
    QString folder;
    QVector<CompanyReport> companies;
    bool stopped = false;  // a stop request ended the pass early
    int Synced() const;
    int NotSynced() const;  // visited but not synced, for whatever reason
};

// What the pass reports of the open company (Agent().CompanyLibrary) once its sequence
// ran: DatabaseLost when its database no longer answers; FilesLeft, naming each item,
// when a step left work for the next pass (unless a stop request ended the sequence);
// else Synced or Stopped, with the company's SyncState read. The detail of a failure is
// written as the pass writes it (once while it lasts).
void JudgeSequence(CompanyReport& company, const SequenceOutcome& sequence);

// The report of the last pass that RunSync made in this process.
const PassReport& LastPassReport();
void ResetPassReportForTesting();

// Short text of an outcome, e.g. "synced", "not the designated computer".
QString OutcomeText(CompanyOutcome outcome);
// True for the outcomes that only a person can mend (set-up, not a passing state).
bool NeedsAttention(CompanyOutcome outcome);
// One line per company for a person: "'Acme Drapery' (roaming, workstation 'Laptop 1'): synced",
// or "...: synced, 4 rows set aside: krna5admin rejected" when rows were kept in RejectedRows.
QString CompanySummaryLine(const CompanyReport& company);
// One line for a person about a stalled sender of the company: the company, the sender,
// the Sequence that has not arrived, since when later files wait, and the remedy.
QString StallLine(const CompanyReport& company, const SyncSenderState& stall);

}  // namespace krna
