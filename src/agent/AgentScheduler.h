#pragma once
// The agent's schedule without widgets: the window's load, its two timers' ticks,
// "Sync Now", the frequency slider, the check boxes and the status refresh.
//
// The agent window, --headless and --once all drive one AgentScheduler; they differ
// only in who calls the ticks (QTimers, or one forced tick) and in what the tray is.
// Every "now" comes from krna::Clock.
//
// Re-entrancy: a run lets the event loop run (SetStatus, waits), so SyncTick and
// ExitTick may be called again in the middle of a run. SyncRunning() keeps a nested
// sync tick to a refresh and a nested exit tick to mirroring the activity.
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include "agent/Heartbeat.h"
#include "agent/StatusModel.h"
#include "agent/SyncRun.h"
#include "shared/Status.h"

namespace krna {

class AgentScheduler {
public:
    // The sync run of one tick; RunSync unless replaced for a test.
    using Pass = std::function<void(StatusTarget*)>;

    // tray: the status target of the runs, whose text is the tray icon's tooltip. Not owned.
    explicit AgentScheduler(StatusTarget* tray, Pass pass = {});
    ~AgentScheduler();
    AgentScheduler(const AgentScheduler&) = delete;
    AgentScheduler& operator=(const AgentScheduler&) = delete;

    // The window runs its passes on a worker thread, so that it stays responsive however
    // long a pass takes: the sync tick starts the run (the pass and the heartbeat check)
    // and returns; the end of the run (LastSync, NextSync, the refresh) comes back to the
    // window's thread. SyncRunning() is true from the start of the run to that end, so a
    // second run never starts, the exit tick waits and a close is refused. Nothing but
    // the run touches the agent state while it runs: a refresh during a run shows what
    // the last refresh before it read. Without this (--once, --headless) the run is made
    // inside the tick. Called before Load.
    void SetRunOnWorkerThread(bool on) { m_threaded = on; }
    // Lets the event loop run until no run is active (at most timeoutMs); true when idle.
    bool WaitForRun(int timeoutMs);

    // The window's load steps (settings written: "SyncHeartbeat" 0, "NextSync" when
    // not a date, "StopSync" 0).
    void Load();

    // tmr_Sync: a run when idle and due, then in every case a refresh.
    void SyncTick();
    // tmr_Exit: mirrors the activity; true when the agent must end now (idle and a
    // stop requested; the exit notice has then been written to the event log).
    bool ExitTick();

    // "Sync Now": due at once (at the next sync tick), then a refresh.
    void SyncNow();
    // The tray menu's "Pause syncing": while paused the sync tick starts no run (it still
    // refreshes); "Sync Now" still makes one. Not stored: a new start syncs again.
    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    // The slider moved: the value is kept to 1..60; returns the value in force.
    int SetFrequency(int minutes);
    // A check box clicked: writes its setting (and the debug start date).
    void SetCheck(AgentCheck check, bool ticked);
    // RefreshStatus: fills the model from the settings and the agent state.
    void RefreshStatus();
    void ShowSyncFrequency();

    bool SyncRunning() const { return m_syncRunning; }
    // The next run is due (the next sync tick starts it when idle).
    bool Due() const;
    QDateTime NextSyncTime() const { return m_nextSyncTime; }
    qint32 SyncFrequency() const { return m_syncFrequency; }
    QString TrayCaption() const { return m_trayCaption; }
    const StatusModel& Model() const { return m_model; }
    // The sync folder as the last refresh read it (safe to use while a run goes on).
    QString SyncFolderShown() const { return m_syncFolderShown; }
    Heartbeat& HeartbeatCheck() { return m_heartbeat; }

    // Called after the model changed (refresh, activity), so that a view can copy it.
    void SetChangedHandler(std::function<void()> handler) { m_changed = std::move(handler); }

    // The SYNC folders of the last pass whose clock differs from this computer's by more
    // than the margin (agent/ClockCheck.h): folder and offset in seconds (share minus here).
    QMap<QString, qint64> ClockSkews() const;

private:
    void Changed();
    void FinishRun();
    void ScheduleNextRun();
    qint64 IntervalSeconds() const;
    void KeepNextSyncWithinInterval();
    // On the run's thread, after the pass: the clock of each company's SYNC folder.
    void CheckClocks(const PassReport& report);
    // On the run's thread, after the pass: the metrics file ("MetricsFile"), when set.
    void WriteMetrics(const PassReport& report);
    // On the run's thread, after the heartbeat check: what each side last heard.
    void WatchSilence(const PassReport& report);
    // "No response from main since …" with what to check.
    QString NoResponseLine() const;
    class WorkerStatus;
    // The notice, the company lines and the tray state from the last pass.
    void FillAttention();
    // The notifications of what is new since the last look.
    void NotifyNewFacts(const QString& generalNotice);
    void Notify(const QString& title, const QString& text);

    StatusTarget* m_tray;
    Pass m_pass;
    Heartbeat m_heartbeat;
    StatusModel m_model;
    qint32 m_syncFrequency = 5;
    QDateTime m_nextSyncTime;  // UTC
    bool m_paused = false;
    bool m_forced = false;  // "Sync Now" while paused: one run
    // The interval the pending run was scheduled with (the slider may shorten it later).
    qint64 m_scheduledInterval = 0;
    bool m_syncRunning = false;
    QString m_trayCaption;
    std::function<void()> m_changed;
    bool m_threaded = false;
    QString m_syncFolderShown;
    // What has been told: the pass whose facts were looked at, the stalls known (per
    // company pointer file: "sender|Sequence"), the general notice, the heartbeat state.
    int m_factsOfPass = 0;
    QMap<QString, QSet<QString>> m_stallsTold;
    QString m_noticeTold;
    bool m_noResponseTold = false;
    // Written by the run's thread after the pass, read by the window's.
    mutable std::mutex m_clockMutex;
    QMap<QString, qint64> m_clockOffsets;
    QStringList m_silence;
    QSet<QString> m_clockSkewsTold;
    QSet<QString> m_silenceTold;
    int m_nextNotification = 1;
    QObject m_context;  // lives on the window's thread: the end of a run is queued to it
    std::unique_ptr<WorkerStatus> m_workerStatus;
    // Set by the run on its pass thread as its last act (agent/PassThread.h).
    std::future<void> m_runEnded;
};

// "KRNA 5.0 Roaming Workstation Sync", with " - <profile>" when a profile is set.
QString BuildTrayCaption(const QString& profileName);
// "Version 5.0.169".
QString VersionText();

}  // namespace krna
