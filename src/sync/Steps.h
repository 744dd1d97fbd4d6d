#pragma once
// Every step of the sync protocol. A step takes the status target as its only argument,
// returns nothing, relies on the agent state prepared by the sync run (Agent():
// CompanyLibrary open, ImportExportEngine initialised) and handles its own failures.
#include <pugixml.hpp>
#include "shared/Status.h"
#include "transport/Discovery.h"
#include "transport/SyncFileHeader.h"

namespace krna {

class Database;

// Roaming side, in sequence order.
void SendInitialSyncRequest(StatusTarget* status);
void ReceiveInitialSync(StatusTarget* status);
void SendInitialSyncAcknowledge();
void SendSyncReset(StatusTarget* status);
void SyncOrderNumbers(StatusTarget* status);
// The number step's work without its state check: every order and purchase order made on
// this workstation and not yet reported becomes its number row, and is marked.
void ReportOrderNumbers(Database& db);
void ApplyChangesFromMain(StatusTarget* status);
void SendChangesToMain(StatusTarget* status);

// Main side, in sequence order.
void ReceiveInitialSyncRequests(StatusTarget* status);
void SendInitialSyncs(StatusTarget* status);
void SendInitialSync(const pugi::xml_node& row);
void ReceiveInitialSyncAcknowledges(StatusTarget* status);
void CheckForSyncResets(StatusTarget* status);
void CheckForSyncResetFrom(const pugi::xml_node& row);
void ProcessPendingSyncResets(StatusTarget* status);
void ProcessPendingSyncResetFrom(const pugi::xml_node& row);
void ApplyChangesFromRoamingWorkstations(StatusTarget* status);
void ApplyChangesFromRoamingWorkstation(const pugi::xml_node& row);
void SendChangesToRoamingWorkstations(StatusTarget* status);
void SendChangesToRoamingWorkstation(const pugi::xml_node& row);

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
