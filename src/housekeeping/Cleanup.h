#pragma once
// Age-based clean-up of the temporary folder and of the agent's local copies.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include "shared/Status.h"

namespace krna {

void CleanUpTempFiles(StatusTarget* status);
void CleanUpSyncBackups(StatusTarget* status);
void CleanUpOrderBackups(StatusTarget* status);
void CleanUpDeletedSyncFiles(StatusTarget* status);

QStringList GetTempCleanupFolders();
void ExcludeProtectedFolders(QStringList& list);
void DeleteOldFiles(const QStringList& list, bool allFiles, int ageLimitDays);
void DeleteOldEmptyFolders(const QStringList& list, int ageLimitDays);
bool IsProcessRunning(const QString& name);

// Whole calendar days between a date and now (local).
int AgeInDays(const QDateTime& date);

}  // namespace krna
