#pragma once
// The tables a sync reset empties before its data are imported (ClearTablesForSyncReset).
#include <QString>
#include <QStringList>

namespace krna {

class Database;

// The 19 statements in the order they run.
QStringList ResetTableStatements();
// Runs them on a connection of its own to the open company, each whatever the others
// gave.
void ClearTablesForSyncReset();
// The same statements on the given connection (the import's transaction), with the
// journal suspended; false with *error at the first one that fails.
bool ClearTablesForSyncReset(Database& db, QString* error);

}  // namespace krna
