#include "agent/AgentScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "agent/PassThread.h"
#include "agent/SyncRun.h"
#include "platform/AgentState.h"
#include "shared/AgentSettings.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Progress.h"
#include "shared/Templates.h"
#include "shared/Wait.h"

namespace krna {

namespace {
constexpr int kMinFrequency = 1;
constexpr int kMaxFrequency = 60;

// A stored date, shown in the general date format; "N/A" when it is not a date.
QString StoredDateText(AgentSetting setting)
{
    const std::optional<QDateTime> date = ParseGeneralDate(ReadSettingText(setting));
    return date ? GeneralDateText(*date) : QStringLiteral("N/A");
}
}  // namespace

QString BuildTrayCaption(const QString& profileName)
{
    QString caption = QStringLiteral("KRNA 5.0 Roaming Workstation Sync");
    if (!profileName.isEmpty())
        caption += QStringLiteral(" - ") + profileName;
    return caption;
}

QString VersionText()
{
    return FillTemplate(QStringLiteral("Version {0}.{1}.{2}"),
                        {KRNA_VERSION_MAJOR, KRNA_VERSION_MINOR, KRNA_VERSION_PATCH});
}

// The status target of a run on the worker thread: each text is handed to the tray's
// target on the window's thread, in order.
class AgentScheduler::WorkerStatus : public StatusTarget {
public:
    WorkerStatus(StatusTarget* tray, QObject* context, std::function<void()> changed)
        : m_tray(tray), m_context(context), m_changed(std::move(changed))
    {
    }
    void SetText(const QString& text) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_text = text;
        }
        QMetaObject::invokeMethod(
            m_context,
            [tray = m_tray, text, changed = m_changed] {
                if (tray)
                    tray->SetText(text);
                if (changed)
                    changed();
            },
            Qt::QueuedConnection);
    }
    QString Text() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_text;
    }

private:
    StatusTarget* m_tray;
    QObject* m_context;
    std::function<void()> m_changed;
    mutable std::mutex m_mutex;
    QString m_text;
};

AgentScheduler::AgentScheduler(StatusTarget* tray, Pass pass) : m_tray(tray), m_pass(std::move(pass))
{
    if (!m_pass)
        m_pass = [](StatusTarget* status) { RunSync(status); };
}

AgentScheduler::~AgentScheduler()
{
    // A run still going (the process is ending): it stops at its next stop check.
    if (m_runEnded.valid()) {
        const bool stopping = LocalStopRequested();
        RequestLocalStop();
        m_runEnded.wait();
        if (!stopping)
            ClearLocalStop();
    }
}

bool AgentScheduler::WaitForRun(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_syncRunning && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
    return !m_syncRunning;
}

void AgentScheduler::Changed()
{
    if (m_changed)
        m_changed();
}

void AgentScheduler::Load()
{
    WriteSetting(AgentSetting::SyncHeartbeat, 0);

    const AgentState& agent = Agent();
    m_model.profile = agent.ProfileName.isEmpty() ? QStringLiteral("Default") : agent.ProfileName;
    m_model.company = agent.CompaniesFolder;
    m_model.syncFolder.clear();
    m_model.activity.clear();
    m_model.version = VersionText();

    m_syncFrequency = ReadSetting(AgentSetting::SyncFrequency);
    m_model.frequencyValue = m_syncFrequency;
    ShowSyncFrequency();

    const std::optional<QDateTime> next = ParseGeneralDate(ReadSettingText(AgentSetting::NextSync));
    if (next) {
        m_nextSyncTime = *next;
    } else {
        m_nextSyncTime = Clock::Now().addSecs(60);
        WriteSettingText(AgentSetting::NextSync, GeneralDateText(m_nextSyncTime));
    }

    m_trayCaption = BuildTrayCaption(agent.ProfileName);
    RefreshStatus();
    if (m_tray)
        m_tray->SetText(m_trayCaption);
    WriteSetting(AgentSetting::StopSync, 0);
}

void AgentScheduler::SyncTick()
{
    if (!m_syncRunning && Clock::Now() >= m_nextSyncTime && m_threaded) {
        m_syncRunning = true;
        m_model.state = TrayState::Syncing;
        Changed();
        const QString remembered = m_tray ? m_tray->Text() : QString();
        m_workerStatus = std::make_unique<WorkerStatus>(m_tray, &m_context, m_changed);
        m_workerStatus->SetText(remembered);
        WorkerStatus* status = m_workerStatus.get();
        const qint32 frequency = m_syncFrequency;
        // Progress of the pass's long work comes to the window's thread like the texts.
        SetProgressSink([context = &m_context, this](const Progress& progress) {
            const QString text = ProgressText(progress);
            QMetaObject::invokeMethod(
                context,
                [this, text] {
                    m_model.progress = text;
                    Changed();
                },
                Qt::QueuedConnection);
        });
        auto ended = std::make_shared<std::promise<void>>();
        m_runEnded = ended->get_future();
        RunOnPassThread([this, status, remembered, frequency, ended] {
            m_pass(status);
            EndProgress();
            status->SetText(remembered);
            m_heartbeat.CheckHeartbeat(status, frequency);
            status->SetText(remembered);
            QMetaObject::invokeMethod(
                &m_context, [this] { FinishRun(); }, Qt::QueuedConnection);
            // Last: the scheduler may be gone as soon as this is set.
            ended->set_value();
        });
        RefreshStatus();
        return;
    }
    if (!m_syncRunning && Clock::Now() >= m_nextSyncTime) {
        m_syncRunning = true;
        m_model.state = TrayState::Syncing;
        Changed();

        QString remembered = m_tray ? m_tray->Text() : QString();
        m_pass(m_tray);
        if (m_tray)
            m_tray->SetText(remembered);

        remembered = m_tray ? m_tray->Text() : QString();
        m_heartbeat.CheckHeartbeat(m_tray, m_syncFrequency);
        if (m_tray)
            m_tray->SetText(remembered);

        WriteSettingText(AgentSetting::LastSync, GeneralDateText(Clock::Now()));
        // Counted from the end of the run, so a long run never makes runs overlap.
        m_nextSyncTime = Clock::Now().addSecs(qint64(m_syncFrequency) * 60);
        WriteSettingText(AgentSetting::NextSync, GeneralDateText(m_nextSyncTime));

        m_syncRunning = false;
    }
    RefreshStatus();
}

void AgentScheduler::FinishRun()
{
    if (m_runEnded.valid())
        m_runEnded.get();
    // Texts the run queued before it ended are shown first.
    SetProgressSink({});
    QCoreApplication::sendPostedEvents(&m_context);
    m_workerStatus.reset();
    m_model.progress.clear();
    WriteSettingText(AgentSetting::LastSync, GeneralDateText(Clock::Now()));
    // Counted from the end of the run, so a long run never makes runs overlap.
    m_nextSyncTime = Clock::Now().addSecs(qint64(m_syncFrequency) * 60);
    WriteSettingText(AgentSetting::NextSync, GeneralDateText(m_nextSyncTime));
    m_syncRunning = false;
    RefreshStatus();
}

bool AgentScheduler::Due() const
{
    return Clock::Now() >= m_nextSyncTime;
}

bool AgentScheduler::ExitTick()
{
    const QString tooltip = m_tray ? m_tray->Text() : m_trayCaption;
    m_model.activity = tooltip == m_trayCaption ? QStringLiteral("Idle") : tooltip;
    Changed();

    LetMessageQueueRun();

    if (m_syncRunning)
        return false;
    // A stop of this process only (a signal, the session ending): other agents go on.
    if (LocalStopRequested()) {
        WriteEventLog(QStringLiteral("A stop signal was received. Application will exit."));
        return true;
    }
    if (ReadSetting(AgentSetting::StopSync) == 0)
        return false;
    WriteEventLog(QStringLiteral("StopSync found. Application will exit."));
    return true;
}

void AgentScheduler::SyncNow()
{
    m_nextSyncTime = Clock::Now();
    WriteSettingText(AgentSetting::NextSync, GeneralDateText(m_nextSyncTime));
    RefreshStatus();
}

int AgentScheduler::SetFrequency(int minutes)
{
    // The pending NextSyncTime is not moved: the new interval counts from the end of
    // the next run. "SyncSettingsUpdated" is not written: nothing reads it.
    const int value = qBound(kMinFrequency, minutes, kMaxFrequency);
    m_syncFrequency = value;
    m_model.frequencyValue = value;
    WriteSetting(AgentSetting::SyncFrequency, value);
    ShowSyncFrequency();
    Changed();
    return value;
}

void AgentScheduler::SetCheck(AgentCheck check, bool ticked)
{
    WriteSetting(CheckSetting(check), ticked ? 1 : 0);
    if (check == AgentCheck::Debug)
        WriteSettingText(AgentSetting::DebugSyncAgentStartDate, ticked ? GeneralDateText(Clock::Now()) : QString());
    bool* box = nullptr;
    switch (check) {
        case AgentCheck::Debug:
            box = &m_model.debug;
            break;
        case AgentCheck::Keep:
            box = &m_model.keep;
            break;
        case AgentCheck::EnableHeartbeat:
            box = &m_model.enableHeartbeat;
            break;
        case AgentCheck::BackupOrders:
            box = &m_model.backupOrders;
            break;
        case AgentCheck::ManageDeleted:
            box = &m_model.manageDeleted;
            break;
    }
    *box = ticked;
    Changed();
}

void AgentScheduler::FillAttention()
{
    const AgentState& agent = Agent();
    const PassReport& report = LastPassReport();
    QStringList notices;
    if (agent.CompaniesFolder.isEmpty()) {
        notices << QStringLiteral(
            "No companies folder has been specified, so nothing is synced. Start the agent with "
            "/Companies FOLDER, or record the folder of your company pointer files: "
            "krna5admin settings UFL:Companies FOLDER");
    } else if (report.ran && report.folderMissing) {
        notices << QStringLiteral("The companies folder '") + agent.CompaniesFolder +
                       QStringLiteral("' does not exist, so nothing is synced.");
    }
    m_model.companies.clear();
    m_model.stalls.clear();
    for (const CompanyReport& company : report.companies) {
        m_model.companies << CompanySummaryLine(company);
        if (NeedsAttention(company.outcome))
            notices << CompanySummaryLine(company);
        for (const SyncSenderState& stall : company.stalls) m_model.stalls << StallLine(company, stall);
    }
    const QString generalNotice = notices.join(u'\n');
    m_model.notice = (notices + m_model.stalls).join(u'\n');
    if (m_syncRunning)
        m_model.state = TrayState::Syncing;
    else if (!m_model.notice.isEmpty())
        m_model.state = TrayState::Attention;
    else if (m_model.enableHeartbeat && ReadSetting(AgentSetting::SyncHeartbeat) == 2)
        m_model.state = TrayState::NoResponse;
    else
        m_model.state = TrayState::Idle;
    NotifyNewFacts(generalNotice);
}

void AgentScheduler::Notify(const QString& title, const QString& text)
{
    m_model.notifications.push_back(Notification{m_nextNotification++, title, text});
    while (m_model.notifications.size() > StatusModel::kKeptNotifications) m_model.notifications.removeFirst();
}

void AgentScheduler::NotifyNewFacts(const QString& generalNotice)
{
    // A set-up problem: told when it appears or changes, not again while it lasts.
    if (generalNotice != m_noticeTold) {
        m_noticeTold = generalNotice;
        if (!generalNotice.isEmpty())
            Notify(QStringLiteral("Sync needs attention"), generalNotice);
    }
    const bool noResponse = m_model.enableHeartbeat && ReadSetting(AgentSetting::SyncHeartbeat) == 2;
    if (noResponse && !m_noResponseTold)
        Notify(QStringLiteral("No response from main"),
               QStringLiteral(
                   "The main system's agent has not taken this computer's heartbeat file for two sync intervals."));
    m_noResponseTold = noResponse;

    // The facts of a pass are looked at once, at the first refresh after it.
    const PassReport& report = LastPassReport();
    if (!report.ran || report.number == m_factsOfPass)
        return;
    m_factsOfPass = report.number;
    for (const CompanyReport& company : report.companies) {
        const QString who = company.name.isEmpty() ? company.psd : company.name;
        // A file set aside is one event of one pass: told once.
        for (const QString& message : company.setAside)
            Notify(QStringLiteral("A sync file was set aside"),
                   QStringLiteral("'") + who + QStringLiteral("': ") + message);
        // A stall lasts over many passes: told when it is first seen at that Sequence.
        if (!company.sendersRead)
            continue;  // not looked at this time: what was told stands
        QSet<QString> now;
        for (const SyncSenderState& stall : company.stalls) {
            const QString key = stall.Sender + u'|' + QString::number(stall.WaitingFor);
            now.insert(key);
            if (!m_stallsTold.value(company.psd).contains(key))
                Notify(QStringLiteral("Sync stalled"), StallLine(company, stall));
        }
        m_stallsTold[company.psd] = now;
    }
}

void AgentScheduler::ShowSyncFrequency()
{
    m_model.frequency = FillTemplate(QStringLiteral("Every {0} minutes"), {m_syncFrequency});
}

void AgentScheduler::RefreshStatus()
{
    // A run on the worker thread owns the agent state until it ends.
    const bool agentBusy = m_threaded && m_syncRunning;
    const AgentState& agent = Agent();
    m_model.checksUsable = true;

    if (!agentBusy) {
        m_model.syncFolder = agent.SyncFolder.isEmpty() ? QStringLiteral("Checking...") : agent.SyncFolder;
        m_model.openSyncFolderUsable = !agent.SyncFolder.isEmpty();
        m_syncFolderShown = agent.SyncFolder;
    }

    // A box follows its setting when that is exactly 1 or 0; other values leave it.
    auto follow = [](bool& box, AgentCheck check) {
        const qint32 value = ReadSetting(CheckSetting(check));
        if (value == 1)
            box = true;
        if (value == 0)
            box = false;
    };
    follow(m_model.debug, AgentCheck::Debug);
    follow(m_model.keep, AgentCheck::Keep);
    follow(m_model.enableHeartbeat, AgentCheck::EnableHeartbeat);
    follow(m_model.backupOrders, AgentCheck::BackupOrders);
    follow(m_model.manageDeleted, AgentCheck::ManageDeleted);

    if (m_model.enableHeartbeat) {
        const QString text = HeartbeatStateText(ReadSetting(AgentSetting::SyncHeartbeat));
        if (!text.isEmpty())
            m_model.heartbeat = text;
    } else {
        m_model.heartbeat = QStringLiteral("N/A");
    }

    m_model.lastSync = StoredDateText(AgentSetting::LastSync);
    m_model.nextSync = StoredDateText(AgentSetting::NextSync);
    if (!agentBusy) {
        m_model.fileCount = FileCountText(agent.SyncFolder, agent.MainUniqueID, agent.LocalUniqueID);
        FillAttention();
    }
    Changed();
}

}  // namespace krna
