#pragma once
// The agent window: hidden after load, reached through the tray icon. A thin layer
// over AgentScheduler, which holds the schedule, the heartbeat and the texts; this
// class owns the widgets, the tray icon and the two timers, and copies the scheduler's
// model into the controls whenever it changes.
//
// Without a notification area (no system tray on the desktop) the window is shown at
// load and "Close" minimises it instead of hiding it, so the agent stays reachable.
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include "agent/AgentScheduler.h"

class QAction;
class QLocalServer;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QTabWidget;

namespace krna {

// The tray icon's tooltip as the runs' status target.
class TrayStatus : public StatusTarget {
public:
    void SetText(const QString& text) override;
    QString Text() const override { return m_text; }
    // A second line of the tooltip (the progress of the pass); not part of Text().
    void SetDetail(const QString& detail);
    QString ToolTip() const;
    void Attach(QSystemTrayIcon* icon);

private:
    QString m_text;
    QString m_detail;
    QSystemTrayIcon* m_icon = nullptr;
};

class frmMain : public QWidget {
public:
    // pass: the sync run of a tick (RunSync unless a test gives another).
    explicit frmMain(AgentScheduler::Pass pass = {}, QWidget* parent = nullptr);
    ~frmMain() override;

    // The load: fills the controls, puts up the tray icon (or shows the window when there
    // is no notification area) and arms the timers. The window stays hidden otherwise.
    void Load();

    AgentScheduler& Scheduler() { return m_scheduler; }
    TrayStatus& Tray() { return m_trayStatus; }
    QTabWidget* Tabs() const { return m_tabs; }
    bool TrayAvailable() const { return TrayIcon1 != nullptr; }

    // Started again while this window runs: the new process asks this one to show its
    // window (a local socket beside the instance lock) and ends.
    void ListenForShowRequests();
    static bool AskRunningInstanceToShow();
    // SIGTERM/SIGINT/SIGHUP and the session ending stop the agent: at once when idle,
    // after the current step of a run otherwise.
    void WatchStopSignals();

    // The tray icon of a state (drawn here, so that it ships with the program).
    static QIcon StateIcon(TrayState state);
    // Notifications shown so far (title and text), newest last.
    QStringList NotificationsShown() const { return m_notifications; }

    // The handlers, public so that the tests drive them as a click would.
    void TrayActivated(QSystemTrayIcon::ActivationReason reason);
    void ShowFromTray();
    void cmdClose_Click();
    void mnuExit_Click();
    void mnuPause_Click();
    // The menu's status line, Pause/Resume and the SYNC folder item from the model.
    void UpdateTrayMenu();
    void cmdSyncNow_Click();
    void cmdLogFolder_Click();
    void cmdOpenSyncFolder_Click();
    void tmr_Sync_Timer();
    void tmr_Exit_Timer();

    // The controls, named as in the window's design (also their objectName).
    QLabel* lblVersion = nullptr;
    QPushButton* cmdSyncNow = nullptr;
    QLabel* lblActivity = nullptr;
    QLabel* lblFileCount = nullptr;
    QLabel* lblNextSync = nullptr;
    QLabel* lblLastSync = nullptr;
    QLabel* lblHeartbeat = nullptr;
    QLabel* lblNotice = nullptr;     // what needs a person; hidden when nothing does
    QLabel* lblCompanies = nullptr;  // one line per company of the last pass
    QLabel* lblProfile = nullptr;
    QLabel* lblCompany = nullptr;
    QLabel* lblSyncFolder = nullptr;
    QPushButton* cmdOpenSyncFolder = nullptr;
    QSlider* sldFrequency = nullptr;
    QLabel* lblFrequency = nullptr;
    QCheckBox* chkDebug = nullptr;
    QPushButton* cmdLogFolder = nullptr;
    QCheckBox* chkKeep = nullptr;
    QCheckBox* chkEnableHeartbeat = nullptr;
    QCheckBox* chkBackupOrders = nullptr;
    QCheckBox* chkManageDeleted = nullptr;
    QPushButton* cmdClose = nullptr;

    QSystemTrayIcon* TrayIcon1 = nullptr;  // null when there is no notification area
    QMenu* mnuTray = nullptr;
    QAction* mnuStatus = nullptr;  // the state in words, not clickable
    QAction* mnuSyncNow = nullptr;
    QAction* mnuPause = nullptr;  // "Pause syncing" / "Resume syncing"
    QAction* mnuOpenSyncFolder = nullptr;
    QAction* mnuShow = nullptr;
    QAction* mnuExit = nullptr;
    QTimer tmr_Sync;
    QTimer tmr_Exit;

    // Called once when the window unloads (exit tick with a stop request, or closed
    // while idle): the agent ends. main() quits the application here.
    std::function<void()> OnUnloaded;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void BuildTray();
    void UpdateControls();
    void Unload();
    void OpenFolder(const FolderRequest& request);
    void Notify(const QString& title, const QString& text);
    void StopOnSignal();

    TrayStatus m_trayStatus;
    AgentScheduler m_scheduler;
    QTabWidget* m_tabs = nullptr;
    bool m_unloaded = false;
    TrayState m_shownState = TrayState::Idle;
    int m_shownNotification = 0;
    QStringList m_notifications;
    QLocalServer* m_showServer = nullptr;
};

}  // namespace krna
