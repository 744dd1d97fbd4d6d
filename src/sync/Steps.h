#pragma once
// Every step of the sync protocol. A step takes the status target as its only argument,
// relies on the agent state prepared by the sync run (Agent(): CompanyLibrary open,
// ImportExportEngine initialised), handles its own failures and returns its outcome
// (StepOutcome.h): what it had to leave for the next pass, named. The steps for one row
// return the row's outcome, which the step over all rows takes over.
#include <pugixml.hpp>
#include "shared/Status.h"
#include "sync/StepOutcome.h"
#include "transport/Discovery.h"
#include "transport/SyncFileHeader.h"

namespace krna {

class Database;

// Roaming side, in sequence order.
StepOutcome SendInitialSyncRequest(StatusTarget* status);
StepOutcome ReceiveInitialSync(StatusTarget* status);
StepOutcome SendInitialSyncAcknowledge();
StepOutcome SendSyncReset(StatusTarget* status);
StepOutcome SyncOrderNumbers(StatusTarget* status);
// The number step's work without its state check: every order and purchase order made on
// this workstation and not yet reported becomes its number row, and is marked.
void ReportOrderNumbers(Database& db);
StepOutcome ApplyChangesFromMain(StatusTarget* status);
StepOutcome SendChangesToMain(StatusTarget* status);

// Main side, in sequence order.
StepOutcome ReceiveInitialSyncRequests(StatusTarget* status);
StepOutcome SendInitialSyncs(StatusTarget* status);
StepOutcome SendInitialSync(const pugi::xml_node& row);
StepOutcome ReceiveInitialSyncAcknowledges(StatusTarget* status);
StepOutcome CheckForSyncResets(StatusTarget* status);
StepOutcome CheckForSyncResetFrom(const pugi::xml_node& row);
StepOutcome ProcessPendingSyncResets(StatusTarget* status);
StepOutcome ProcessPendingSyncResetFrom(const pugi::xml_node& row);
StepOutcome ApplyChangesFromRoamingWorkstations(StatusTarget* status);
StepOutcome ApplyChangesFromRoamingWorkstation(const pugi::xml_node& row);
StepOutcome SendChangesToRoamingWorkstations(StatusTarget* status);
StepOutcome SendChangesToRoamingWorkstation(const pugi::xml_node& row);

// Shared by the steps.
bool ImportSyncData(const SyncFileEntry& entry);
bool ExportCompanyData(const QString& folder, SyncFileHeader& header);
bool ExportCompanyDataForReset(const QString& folder, SyncFileHeader& header);
bool ExportChanges(const QString& folder, SyncFileHeader& header, qint32 fromId, qint32 toId);
void ExportAuditEntry(const QString& tableName, const pugi::xml_node& entry);
void BackupOrder(const pugi::xml_node& entry);
QString PackOrderBackup(const QString& folder);
// The same, packed into path (a new file; removed again when the packing fails).
QString PackOrderBackupAs(const QString& folder, const QString& path);

}  // namespace krna
