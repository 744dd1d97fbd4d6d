#pragma once
// What the agent window shows, without the widgets: the texts and states of every
// control that the load, the ticks and the refresh fill. The window copies them into
// its controls; --once and --headless keep them too, so the logic is the same and the
// tests read it directly.
#include <QString>
#include <QStringList>
#include <QVector>

#include "shared/AgentSettings.h"

namespace krna {

// What the tray icon shows.
enum class TrayState { Idle, Syncing, Attention, NoResponse };

// A desktop notification for a fact that needs a person. Each fact is told once, when it
// first appears, not on every pass; ids grow, so that a view shows those it has not shown.
struct Notification {
    int id = 0;
    QString title;
    QString text;
};

struct StatusModel {
    // Header.
    QString version;
    // "Status" tab.
    QString activity = QStringLiteral("{activity}");
    QString fileCount = QStringLiteral("{T/M/R}");
    QString nextSync = QStringLiteral("{next sync}");
    QString lastSync = QStringLiteral("{last sync}");
    QString heartbeat = QStringLiteral("{heartbeat}");
    // What needs a person (no companies folder, a company that cannot be synced here, a
    // stalled sequence); empty when all is well.
    QString notice;
    // The stalled senders of the companies (one line each, part of the notice too).
    QStringList stalls;
    // What needs a person although the pass ran, one line each with what to check: a
    // stalled sender, no heartbeat answer from the main system, an initial sync or a side
    // of the company silent for too long. For monitors these companies are not synced
    // (--once exits 1, --headless writes each line when it appears).
    QStringList attention;
    // The latest notifications (at most kKeptNotifications), oldest first.
    QVector<Notification> notifications;
    static constexpr int kKeptNotifications = 20;
    // One line per company of the last pass: name, role, workstation, initial sync, outcome.
    QStringList companies;
    TrayState state = TrayState::Idle;
    // The long work of the running pass ("Importing Customers: 120,000 rows"); empty else.
    QString progress;
    // "Settings" tab.
    QString profile = QStringLiteral("{profile}");
    QString company = QStringLiteral("{company}");
    QString syncFolder = QStringLiteral("{sync folder}");
    bool openSyncFolderUsable = false;
    // "Advanced" tab.
    int frequencyValue = 5;  // the slider
    QString frequency;       // lblFrequency
    bool checksUsable = false;
    bool debug = false;
    bool keep = false;
    bool enableHeartbeat = false;
    bool backupOrders = false;
    bool manageDeleted = false;
};

// The check boxes of the "Advanced" tab and the settings they write.
enum class AgentCheck { Debug, Keep, EnableHeartbeat, BackupOrders, ManageDeleted };
AgentSetting CheckSetting(AgentCheck check);
QString CheckSettingName(AgentCheck check);  // e.g. "KeepSyncFiles"
qint32 CheckSettingDefault(AgentCheck check);

// "T/M/R" of the files directly in the sync folder: all files, files whose path holds
// mainUniqueID, files whose path holds localUniqueID (case ignored; an empty ID counts
// nothing). "Checking..." while syncFolder is empty.
QString FileCountText(const QString& syncFolder, const QString& mainUniqueID, const QString& localUniqueID);

// What a folder button does: open a folder, show a notice, or nothing.
struct FolderRequest {
    QString openPath;     // the folder to open in the file manager
    QString mainText;     // notice main instruction (when openPath is empty)
    QString contentText;  // notice content
    bool Nothing() const { return openPath.isEmpty() && mainText.isEmpty(); }
};
FolderRequest LogsFolderRequest();
FolderRequest SyncFolderRequest(const QString& syncFolder);

}  // namespace krna
