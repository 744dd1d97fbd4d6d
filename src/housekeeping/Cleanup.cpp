// Age-based clean-up of the agent's local copies (Sync Local/History, Orders, Deleted)
// and of what the agent leaves in the system's temporary folder.
//
// The temporary folder is shared by every user and program of the computer, so the
// clean-up there touches only what this agent itself creates in it: entries whose names
// begin with "suz" or "krh" (temporary sync, backup and heartbeat files) or "~suz"
// (working folders), owned by the current user, never through a symbolic link, and never the
// temporary folder itself. Everything below an own working folder is the agent's.
#include "housekeeping/Cleanup.h"

#include <unistd.h>
#include <QDir>
#include <QFileInfo>

#include <optional>

#include "platform/AgentState.h"
#include "platform/FileManager.h"
#include "shared/Clock.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Wait.h"

namespace krna {
namespace {

constexpr int kTempFileAgeLimit = 5;
constexpr int kSyncBackupAgeLimit = 30;
constexpr int kOrderBackupAgeLimit = 90;
constexpr int kDeletedSyncFileAgeLimit = 3;
constexpr int kFolderAgeLimit = 3;

constexpr int kAttributeHidden = 2;
constexpr int kAttributeSystem = 4;

const QChar kSeparator = QLatin1Char('/');

// The names the agent gives what it makes in the temporary folder: "suz" temporary
// files (sync files being packed, order backups, write tests), "~suz" working folders
// and "krh" temporary heartbeat files.
bool IsAgentTempName(const QString& name)
{
    return name.startsWith(QStringLiteral("suz")) || name.startsWith(QStringLiteral("~suz")) ||
           name.startsWith(QStringLiteral("krh"));
}

bool OwnedByCurrentUser(const QFileInfo& info)
{
    return info.ownerId() == static_cast<uint>(::geteuid());
}

QString TempFolder()
{
    return Paths().FixPath(Paths().GetTemporaryFolder(), true);
}

bool IsInTempFolder(const QString& path, const QString& temp)
{
    return !temp.isEmpty() && path.toUpper().startsWith(temp.toUpper());
}

bool IsTempFolderItself(const QString& path, const QString& temp)
{
    return Paths().FixPath(path, true) == temp;
}

// The path below the temporary folder begins with an own name, so the item is the
// agent's (an own file, an own working folder or something inside one).
bool IsBelowAgentTempName(const QString& path, const QString& temp)
{
    const QString relative = path.mid(temp.size());
    return IsAgentTempName(relative.section(kSeparator, 0, 0));
}

// Every item between the temporary folder and the path, the path included, is a real
// folder or file (no symbolic link) of the current user.
bool IsOwnChainBelowTemp(const QString& path, const QString& temp)
{
    const QStringList parts = path.mid(temp.size()).split(kSeparator, Qt::SkipEmptyParts);
    QString current = temp;
    for (const QString& part : parts) {
        current = Paths().FixPath(current, true) + part;
        const QFileInfo info(current);
        if (info.isSymLink() || !info.exists() || !OwnedByCurrentUser(info))
            return false;
    }
    return !parts.isEmpty();
}

bool MayCleanTempFile(const QString& path, const QString& temp)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile() && IsBelowAgentTempName(path, temp) && IsOwnChainBelowTemp(path, temp);
}

bool MayCleanTempFolder(const QString& path, const QString& temp)
{
    const QFileInfo info(path);
    return !IsTempFolderItself(path, temp) && !info.isSymLink() && info.isDir() && IsBelowAgentTempName(path, temp) &&
           IsOwnChainBelowTemp(path, temp);
}

// Appends the folders below folder, each before its own subfolders, in name order;
// symbolic links and dot names are never entered.
void AppendSubfolders(const QString& folder, QStringList& list)
{
    const QDir dir(folder);
    const QFileInfoList children = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& child : children) {
        if (child.fileName().startsWith(QLatin1Char('.')))
            continue;
        const QString path = Paths().FixPath(folder, true) + child.fileName();
        list.append(path);
        AppendSubfolders(path, list);
    }
}

// True when anything other than a folder lies anywhere below (files, dot files, links).
bool HoldsAnythingButFolders(const QString& folder)
{
    const QDir dir(folder);
    const QFileInfoList children =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& child : children) {
        if (child.isSymLink() || !child.isDir())
            return true;
        if (HoldsAnythingButFolders(child.filePath()))
            return true;
    }
    return false;
}

// Removes a folder tree that holds only folders, deepest first.
void RemoveFolderTree(const QString& folder)
{
    const QDir dir(folder);
    const QFileInfoList children =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& child : children) RemoveFolderTree(child.filePath());
    QDir().rmdir(folder);
}

QString BackupBase(const QString& part)
{
    // Without a root folder the base would be a relative path below whatever folder the
    // agent runs in; nothing is cleaned then.
    const QString root = GetProductRootFolder(Agent().CompanyLibrary);
    if (root.isEmpty())
        return {};
    return Paths().FixPath(root, true) + QStringLiteral("Sync Local") + kSeparator + part;
}

void CleanUpBackupFolder(const QString& statusText, const QString& part, int fileAgeLimit, StatusTarget* status)
{
    SetStatus(statusText, status);
    const QString base = BackupBase(part);
    if (base.isEmpty())
        return;
    QStringList list{base};
    for (const QString& folder : Paths().FindFolders(base)) {
        if (!folder.isEmpty())
            list.append(folder);
    }
    DeleteOldFiles(list, true, fileAgeLimit, CleanupList::AgentFolders);
    DeleteOldEmptyFolders(list, kFolderAgeLimit, CleanupList::AgentFolders);
}

}  // namespace

int AgeInDays(const QDateTime& date)
{
    // A date that cannot be read never makes an item old.
    if (!date.isValid())
        return -1;
    return static_cast<int>(date.toLocalTime().date().daysTo(Clock::Now().date()));
}

void CleanUpTempFiles(StatusTarget* status)
{
    SetStatus(QStringLiteral("Cleaning up temp files..."), status);
    // Nothing is deleted while the business application runs. Asking walks every process
    // of the computer, so it is asked once, when the first old item is found: a pass with
    // nothing old to delete (the usual case) does not walk them.
    std::optional<bool> allowed;
    const auto mayDelete = [&allowed] {
        if (!allowed)
            allowed = !IsProcessRunning(QStringLiteral("krna5.exe"));
        return *allowed;
    };
    const QStringList list = GetTempCleanupFolders();
    DeleteOldFiles(list, false, kTempFileAgeLimit, CleanupList::TemporaryFolder, mayDelete);
    if (allowed == false)
        return;
    DeleteOldEmptyFolders(list, kFolderAgeLimit, CleanupList::TemporaryFolder, mayDelete);
}

void CleanUpSyncBackups(StatusTarget* status)
{
    CleanUpBackupFolder(QStringLiteral("Cleaning up sync backups..."), QStringLiteral("History"), kSyncBackupAgeLimit,
                        status);
}

void CleanUpOrderBackups(StatusTarget* status)
{
    CleanUpBackupFolder(QStringLiteral("Cleaning up order backups..."), QStringLiteral("Orders"), kOrderBackupAgeLimit,
                        status);
}

void CleanUpDeletedSyncFiles(StatusTarget* status)
{
    CleanUpBackupFolder(QStringLiteral("Cleaning up delete sync files..."), QStringLiteral("Deleted"),
                        kDeletedSyncFileAgeLimit, status);
}

QStringList GetTempCleanupFolders()
{
    const QString temp = TempFolder();
    if (temp.isEmpty())
        return {};
    QStringList list{temp};
    // Only the agent's own working folders are walked, never the rest of the shared folder.
    const QFileInfoList children =
        QDir(temp).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& child : children) {
        const QString path = temp + child.fileName();
        if (!IsAgentTempName(child.fileName()) || !MayCleanTempFolder(path, temp))
            continue;
        list.append(path);
        AppendSubfolders(path, list);
    }
    ExcludeProtectedFolders(list);
    return list;
}

void ExcludeProtectedFolders(QStringList& list)
{
    static const QStringList kProtectedPhrases{QStringLiteral("Temporary Internet Files"), QStringLiteral("History"),
                                               QStringLiteral("WebInstaller")};
    for (QString& entry : list) {
        for (const QString& phrase : kProtectedPhrases) {
            if (entry.contains(phrase, Qt::CaseSensitive))
                entry.clear();
        }
        if (!entry.isEmpty() && Files::HasAttribute(entry, kAttributeSystem))
            entry.clear();
        if (!entry.isEmpty() && Files::HasAttribute(entry, kAttributeHidden))
            entry.clear();
    }
}

void DeleteOldFiles(const QStringList& list, bool allFiles, int ageLimitDays, CleanupList kind,
                    const std::function<bool()>& mayDelete)
{
    const QString temp = TempFolder();
    for (const QString& entry : list) {
        if (entry.isEmpty())
            continue;
        const bool inTemp = IsInTempFolder(entry, temp);
        const bool sharedTemp = inTemp && kind == CleanupList::TemporaryFolder;
        const QString pattern = (allFiles || inTemp) ? QStringLiteral("*.*") : QStringLiteral("*.tmp");
        for (const QString& file : Paths().FindFiles(entry, pattern, false)) {
            if (file.isEmpty())
                continue;
            if ((!sharedTemp || MayCleanTempFile(file, temp)) && AgeInDays(Files::FileDate(file)) > ageLimitDays) {
                if (mayDelete && !mayDelete())
                    return;
                Files::DeleteFile(file);
            }
            LetMessageQueueRun();
        }
    }
}

void DeleteOldEmptyFolders(const QStringList& list, int ageLimitDays, CleanupList kind,
                           const std::function<bool()>& mayDelete)
{
    const QString temp = TempFolder();
    for (const QString& entry : list) {
        if (entry.isEmpty())
            continue;
        if (kind == CleanupList::TemporaryFolder && IsInTempFolder(entry, temp)) {
            if (!MayCleanTempFolder(entry, temp) || HoldsAnythingButFolders(entry))
                continue;
            if (AgeInDays(QFileInfo(entry).lastModified()) > ageLimitDays) {
                if (mayDelete && !mayDelete())
                    return;
                RemoveFolderTree(entry);
            }
            continue;
        }
        if (Paths().FolderContainsFiles(entry, true))
            continue;
        const QFileInfo info(entry);
        if (!info.exists())
            continue;
        if (AgeInDays(info.lastModified()) > ageLimitDays) {
            if (mayDelete && !mayDelete())
                return;
            Paths().DeleteFolder(entry, true);
        }
    }
}

}  // namespace krna
