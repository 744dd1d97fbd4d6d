#pragma once
// The agent state: one set per process, nothing of it stored.
#include <QString>
#include <memory>

namespace krna {

class CompanyLibrary;
class ImportExportEngine;

struct AgentState {
    QString ProfileName;
    QString CompaniesFolder;
    krna::CompanyLibrary* CompanyLibrary = nullptr;          // live while a company is processed
    krna::ImportExportEngine* ImportExportEngine = nullptr;  // live while a company is processed
    qint16 OperatingMode = 0;                                // 1 main, 2 roaming, 0 before the first company
    QString SyncFolder;
    QString MainUniqueID;
    QString LocalUniqueID;
};

AgentState& Agent();
void ResetAgentStateForTesting();

}  // namespace krna
