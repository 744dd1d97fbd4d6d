#pragma once
// The tables a sync reset empties before its data are imported (ClearTablesForSyncReset).
#include <QStringList>

namespace krna {

// The 19 statements in the order they run.
QStringList ResetTableStatements();

}  // namespace krna
