#include "agent/AgentScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QThread>

#include "agent/ClockCheck.h"
#include "agent/PassThread.h"
#include "agent/SilenceWatch.h"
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

// The stored next-sync time. "NextSyncUTC" holds the moment zone-marked (ISO 8601 with the
// writer's offset from UTC); it is taken when "NextSync" still holds the same moment as the
// writer's general date text, which tells that both were written together. Otherwise (an
// older agent, or a person wrote "NextSync") "NextSync" is read as a local time.
std::optional<QDateTime> StoredNextSync()
{
    const QString text = ReadSettingText(AgentSetting::NextSync);
    const QDateTime zoned = QDateTime::fromString(ReadSettingText(AgentSetting::NextSyncUTC), Qt::ISODate);
    if (zoned.isValid() && zoned.timeSpec() != Qt::LocalTime && GeneralDateText(zoned) == text)
        return zoned.toUTC();
    const std::optional<QDateTime> local = ParseGeneralDate(text);
    if (local)
        return local->toUTC();
    return std::nullopt;
}

void WriteNextSync(const QDateTime& next)
{
    const QDateTime local = next.toLocalTime();
    WriteSettingText(AgentSetting::NextSync, GeneralDateText(local));
    WriteSettingText(AgentSetting::NextSyncUTC, local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate));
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

    // A next-sync time further ahead than one interval was written under a clock or time
    // zone that was wrong then or is wrong now: trusting it could leave this computer
    // without a pass for days. It is treated as no date (a pass a minute from now).
    std::optional<QDateTime> next = StoredNextSync();
    const QDateTime now = Clock::Now().toUTC();
    if (next && *next > now.addSecs(IntervalSeconds())) {
        ReportFailure(QStringLiteral("Warning: The next sync time that was stored, ") +
                      GeneralDateText(next->toLocalTime()) + QStringLiteral(", lies ") +
                      DurationText(now.secsTo(*next)) +
                      QStringLiteral(" ahead, more than one sync interval: the clock or the time zone of this "
                                     "computer was changed since. The next pass starts in a minute."));
        next.reset();
    }
    m_scheduledInterval = IntervalSeconds();
    if (next) {
        m_nextSyncTime = *next;
    } else {
        m_nextSyncTime = now.addSecs(60);
        WriteNextSync(m_nextSyncTime);
    }

    m_trayCaption = BuildTrayCaption(agent.ProfileName);
    RefreshStatus();
    if (m_tray)
        m_tray->SetText(m_trayCaption);
    WriteSetting(AgentSetting::StopSync, 0);
}

qint64 AgentScheduler::IntervalSeconds() const
{
    return qint64(m_syncFrequency) * 60;
}

void AgentScheduler::KeepNextSyncWithinInterval()
{
    // The clock was set back while the agent ran (or the slider shortened the interval
    // after the run was scheduled, which is kept): the next pass still comes within the
    // interval it was scheduled with, counted from now.
    const QDateTime now = Clock::Now().toUTC();
    const qint64 allowed = qMax(IntervalSeconds(), m_scheduledInterval);
    if (m_nextSyncTime > now.addSecs(allowed)) {
        ReportFailure(QStringLiteral("Warning: The next sync time lies ") + DurationText(now.secsTo(m_nextSyncTime)) +
                      QStringLiteral(" ahead, more than one sync interval: the clock of this computer went back. "
                                     "The next pass is due within one sync interval from now."));
        m_nextSyncTime = now.addSecs(allowed);
        WriteNextSync(m_nextSyncTime);
    }
}

void AgentScheduler::CheckClocks(const PassReport& report)
{
    QMap<QString, qint64> offsets;
    if (ClockSkewMarginSeconds() > 0) {
        for (const CompanyReport& company : report.companies) {
            if (company.syncFolder.isEmpty() || offsets.contains(company.syncFolder))
                continue;
            if (const std::optional<qint64> offset = SyncFolderClockOffset(company.syncFolder))
                offsets.insert(company.syncFolder, *offset);
        }
    }
    std::lock_guard guard(m_clockMutex);
    m_clockOffsets = offsets;
}

void AgentScheduler::WriteMetrics(const PassReport& report)
{
    const QString path = ReadSettingText(AgentSetting::MetricsFile);
    if (path.isEmpty())
        return;
    std::vector<FleetReport> fleets;
    for (const CompanyReport& company : report.companies)
        if (company.fleetRead)
            fleets.push_back(company.fleet);
    if (fleets.empty())
        return;  // no main company read this time: the file keeps the last facts and its time says so
    // Whole or not at all: the collector never reads half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(FleetMetrics(fleets).toUtf8()) < 0 || !file.commit())
        DebugLog(QStringLiteral("Warning: The metrics file '") + path + QStringLiteral("' could not be written: ") +
                 file.errorString());
}

void AgentScheduler::WatchSilence(const PassReport& report)
{
    WriteMetrics(report);
    // The heartbeat check ran for the SYNC folder of the last company: "OK" on a roaming
    // workstation is the main system's answer.
    QSet<QString> answered;
    if (Agent().OperatingMode == 2 && ReadSetting(AgentSetting::EnableHeartbeat) != 0 &&
        ReadSetting(AgentSetting::SyncHeartbeat) == 1 && !Agent().SyncFolder.isEmpty())
        answered.insert(Agent().SyncFolder);
    const QStringList lines = UpdateSilenceWatch(report, answered, Clock::Now().toUTC());
    std::lock_guard guard(m_clockMutex);
    m_silence = lines;
}

QString AgentScheduler::NoResponseLine() const
{
    const QDateTime sent = m_heartbeat.HeartbeatSentTime();
    QString line = QStringLiteral("No response from main");
    if (sent.isValid() && sent > NoDate())
        line += QStringLiteral(" since ") + GeneralDateText(sent.toLocalTime());
    return line +
           QStringLiteral(
               ": the main system's agent has not taken this computer's heartbeat file from the "
               "SYNC folder '") +
           m_syncFolderShown +
           QStringLiteral(
               "' for two sync intervals. Check that the main system's agent runs and that this SYNC "
               "folder is the one the main system uses (the share is mounted there).");
}

QMap<QString, qint64> AgentScheduler::ClockSkews() const
{
    const qint64 margin = ClockSkewMarginSeconds();
    QMap<QString, qint64> skews;
    std::lock_guard guard(m_clockMutex);
    for (auto it = m_clockOffsets.cbegin(); it != m_clockOffsets.cend(); ++it)
        if (margin > 0 && qAbs(it.value()) > margin)
            skews.insert(it.key(), it.value());
    return skews;
}

void AgentScheduler::SyncTick()
{
    if (!m_syncRunning)
        KeepNextSyncWithinInterval();
    if (m_paused && !m_forced && !m_syncRunning) {
        RefreshStatus();
        return;
    }
    if (!m_syncRunning && Clock::Now() >= m_nextSyncTime)
        m_forced = false;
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
            CheckClocks(LastPassReport());
            EndProgress();
            status->SetText(remembered);
            m_heartbeat.CheckHeartbeat(status, frequency);
            WatchSilence(LastPassReport());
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
        CheckClocks(LastPassReport());
        if (m_tray)
            m_tray->SetText(remembered);

        remembered = m_tray ? m_tray->Text() : QString();
        m_heartbeat.CheckHeartbeat(m_tray, m_syncFrequency);
        WatchSilence(LastPassReport());
        if (m_tray)
            m_tray->SetText(remembered);

        ScheduleNextRun();

        m_syncRunning = false;
    }
    RefreshStatus();
}

void AgentScheduler::ScheduleNextRun()
{
    WriteSettingText(AgentSetting::LastSync, GeneralDateText(Clock::Now()));
    // Counted from the end of the run, so a long run never makes runs overlap.
    m_scheduledInterval = IntervalSeconds();
    m_nextSyncTime = Clock::Now().toUTC().addSecs(m_scheduledInterval);
    WriteNextSync(m_nextSyncTime);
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
    ScheduleNextRun();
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
    m_nextSyncTime = Clock::Now().toUTC();
    WriteNextSync(m_nextSyncTime);
    m_forced = m_paused;
    RefreshStatus();
}

void AgentScheduler::SetPaused(bool paused)
{
    m_paused = paused;
    m_forced = false;
    WriteEventLog(paused ? QStringLiteral("Syncing was paused from the tray menu.")
                         : QStringLiteral("Syncing was resumed from the tray menu."));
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
    // Told by their own notifications (NotifyNewFacts), shown with the notice.
    const QMap<QString, qint64> skews = ClockSkews();
    for (auto it = skews.cbegin(); it != skews.cend(); ++it) notices << ClockSkewLine(it.key(), it.value());
    m_model.notice = (notices + m_model.stalls).join(u'\n');
    QStringList silence;
    {
        std::lock_guard guard(m_clockMutex);
        silence = m_silence;
    }
    notices << silence;
    m_model.attention = m_model.stalls;
    if (m_model.enableHeartbeat && ReadSetting(AgentSetting::SyncHeartbeat) == 2)
        m_model.attention << NoResponseLine();
    m_model.attention << silence;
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
        Notify(QStringLiteral("No response from main"), NoResponseLine());
    m_noResponseTold = noResponse;

    // A clock that differs from a SYNC folder's: told once while it lasts (the log and
    // standard error too), again when it comes back after it was mended.
    const QMap<QString, qint64> skews = ClockSkews();
    for (auto it = skews.cbegin(); it != skews.cend(); ++it) {
        if (m_clockSkewsTold.contains(it.key()))
            continue;
        const QString line = ClockSkewLine(it.key(), it.value());
        Notify(QStringLiteral("This computer's clock is wrong"), line);
        ReportFailure(QStringLiteral("Warning: ") + line);
    }
    // Forgotten only once a check of that folder found the clock right again.
    QSet<QString> checked;
    {
        std::lock_guard guard(m_clockMutex);
        for (auto it = m_clockOffsets.cbegin(); it != m_clockOffsets.cend(); ++it) checked.insert(it.key());
    }
    for (const QString& folder : QSet<QString>(m_clockSkewsTold))
        if (checked.contains(folder) && !skews.contains(folder))
            m_clockSkewsTold.remove(folder);
    for (auto it = skews.cbegin(); it != skews.cend(); ++it) m_clockSkewsTold.insert(it.key());

    // Silence of the other side: told when it begins, not on every pass while it lasts
    // (the line's time of silence grows; what it is about does not).
    QStringList silence;
    {
        std::lock_guard guard(m_clockMutex);
        silence = m_silence;
    }
    QSet<QString> silent;
    for (const QString& line : silence) {
        const QString about = line.section(QStringLiteral(" since "), 0, 0);
        silent.insert(about);
        if (!m_silenceTold.contains(about))
            Notify(QStringLiteral("Nothing heard through the SYNC folder"), line);
    }
    m_silenceTold = silent;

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
