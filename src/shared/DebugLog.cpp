#include "shared/DebugLog.h"

#include "shared/AgentSettings.h"
#include "shared/AppendFile.h"
#include "shared/Clock.h"
#include "shared/Computer.h"
#include "shared/DateTime.h"
#include "shared/Files.h"
#include "shared/Paths2.h"

#include <QFile>

namespace krna {
namespace {

// A log file larger than this is moved to a dated name before the next line.
constexpr qint64 kRotateAboveBytes = 131072;
constexpr int kStampWidth = 25;
constexpr int kExpiryDays = 7;

// The switch as DebugLogSwitchForPass read it for this thread's pass: 1 on, 0 off, -1 no
// pass (read the setting).
thread_local int t_passSwitch = -1;

bool DebugLogOn()
{
    if (t_passSwitch >= 0)
        return t_passSwitch == 1;
    return ReadSetting(AgentSetting::DebugSyncAgent) == 1;
}

// "krna5rwsync 1226.log" -> "krna5rwsync 1226 (12-26-2026 1430).log"
QString RotatedName(const QString& path, const QDateTime& now)
{
    QString folder, file, extension;
    Paths().SplitPath(path, folder, file, extension);
    const QString stamp = QStringLiteral("%1-%2-%3 %4%5")
                              .arg(now.date().month())
                              .arg(now.date().day())
                              .arg(now.date().year(), 4, 10, QLatin1Char('0'))
                              .arg(now.time().hour(), 2, 10, QLatin1Char('0'))
                              .arg(now.time().minute(), 2, 10, QLatin1Char('0'));
    return folder + file + QStringLiteral(" (") + stamp + u')' + extension;
}

// Lines of several processes appending to the same file at once stay whole
// (AppendFile.h); a line that cannot be written is lost, as the log has nowhere to say so.
void AppendLine(const QString& path, const QByteArray& line)
{
    AppendToFile(path, line);
}

}  // namespace

QString EventLogFolder()
{
    const Paths2& paths = Paths();
    const ComputerPaths computer = Computer::Current();
    const QString base = paths.FixPath(computer.commonAppData, true);
    if (!base.isEmpty() && computer.createCommonAppData && !paths.FolderExists(base))
        paths.CreateNestedFolder(base);
    if (base.isEmpty() || !paths.FolderExists(base))
        return {};
    const QString folder = base + QStringLiteral("Vellacor/Logs");
    // Another process may make the folder at the same moment (the first lines of
    // several agents): its folder serves as well as our own.
    if (!paths.CreateNestedFolder(folder) && !paths.FolderExists(folder))
        return {};
    return paths.FixPath(folder, true);
}

QString EventLogFilePath()
{
    const QString folder = EventLogFolder();
    if (folder.isEmpty())
        return {};
    const QDate today = Clock::Now().date();
    const QString monthYear = QStringLiteral("%1%2")
                                  .arg(today.month(), 2, 10, QLatin1Char('0'))
                                  .arg(today.year() % 100, 2, 10, QLatin1Char('0'));
    return folder + Computer::Current().programName + u' ' + monthYear + QStringLiteral(".log");
}

void WriteEventLog(const QString& message)
{
    const QString path = EventLogFilePath();
    if (path.isEmpty())
        return;
    if (Files::FileExists(path) && Files::FileSize(path) > kRotateAboveBytes) {
        // A rotated name already taken (same minute) leaves the file in place; the next
        // line tries again.
        Files::MoveFile(path, RotatedName(path, Clock::Now()), false);
    }
    QString stamp = GeneralDateText(Clock::Now());
    if (stamp.size() < kStampWidth)
        stamp = stamp.leftJustified(kStampWidth, u' ');
    AppendLine(path, (stamp + message + QStringLiteral("\r\n")).toUtf8());
}

namespace {
std::function<void(const QString&)>& FailureMirror()
{
    static std::function<void(const QString&)> mirror;
    return mirror;
}
}  // namespace

void SetFailureMirror(std::function<void(const QString&)> mirror)
{
    FailureMirror() = std::move(mirror);
}

void ReportFailure(const QString& message)
{
    WriteEventLog(message);
    if (FailureMirror())
        FailureMirror()(message);
}

void DebugLog(const QString& message)
{
    const auto& mirror = FailureMirror();
    if (mirror && (message.startsWith(QStringLiteral("Error: ")) || message.startsWith(QStringLiteral("Warning: "))))
        mirror(message);
    if (DebugLogOn())
        WriteEventLog(message);
}

DebugLogSwitchForPass::DebugLogSwitchForPass() : m_outer(t_passSwitch)
{
    if (t_passSwitch < 0)
        t_passSwitch = ReadSetting(AgentSetting::DebugSyncAgent) == 1 ? 1 : 0;
}

DebugLogSwitchForPass::~DebugLogSwitchForPass()
{
    t_passSwitch = m_outer;
}

void CheckDebugLogExpiry()
{
    if (ReadSetting(AgentSetting::DebugSyncAgent) != 1)
        return;
    if (!ParseGeneralDate(ReadSettingText(AgentSetting::DebugSyncAgentStartDate)))
        WriteSettingText(AgentSetting::DebugSyncAgentStartDate, GeneralDateText(Clock::Now()));
    const auto start = ParseGeneralDate(ReadSettingText(AgentSetting::DebugSyncAgentStartDate));
    if (start && *start < Clock::Now().addDays(-kExpiryDays)) {
        WriteSetting(AgentSetting::DebugSyncAgent, 0);
        if (t_passSwitch >= 0)
            t_passSwitch = 0;
    }
}

}  // namespace krna
