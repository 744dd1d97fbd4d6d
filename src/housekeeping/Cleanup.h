#pragma once
// Age-based clean-up of the temporary folder and of the agent's local copies.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include "shared/Status.h"

namespace krna {

void CleanUpTempFiles(StatusTarget* status);
void CleanUpSyncBackups(StatusTarget* status);
void CleanUpOrderBackups(StatusTarget* status);
void CleanUpDeletedSyncFiles(StatusTarget* status);

QStringList GetTempCleanupFolders();
void ExcludeProtectedFolders(QStringList& list);

// Which list a clean-up works on. The temporary folder is shared by every user and program
// of the computer: in its list only the agent's own items are touched (see Cleanup.cpp).
// The backup folders are the agent's own wherever they lie, also when the product's local
// folder is below the temporary folder.
enum class CleanupList { TemporaryFolder, AgentFolders };

// mayDelete, when given, is asked right before the first deletion (and its answer kept by
// the caller); false deletes nothing more.
void DeleteOldFiles(const QStringList& list, bool allFiles, int ageLimitDays,
                    CleanupList kind = CleanupList::TemporaryFolder, const std::function<bool()>& mayDelete = {});
void DeleteOldEmptyFolders(const QStringList& list, int ageLimitDays, CleanupList kind = CleanupList::TemporaryFolder,
                           const std::function<bool()>& mayDelete = {});
bool IsProcessRunning(const QString& name);

// Whole calendar days between a date and now (local).
int AgeInDays(const QDateTime& date);

}  // namespace krna
