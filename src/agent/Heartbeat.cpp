/*
 * Carries out one heartbeat exchange per check by means of small files in the SYNC folder.
 * CheckHeartbeat picks the side from OperatingMode: mode 1 notes and deletes the files it finds,
 * mode 2 first judges the file it sent earlier and sends another only when that one is gone. The
 * object has no state of its own; what one check leaves for the next passes through the settings
 * store, written by Remember and Reset and read by the two getters.
 */
#include "agent/Heartbeat.h"

#include <memory>

#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/FleetStatus.h"
#include "shared/AgentSettings.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"
#include "shared/Wait.h"
#include "transport/Delivery.h"

namespace krna {

// The outstanding file of the last process is kept: nothing is reset here.
Heartbeat::Heartbeat() = default;

void Heartbeat::Reset()
{
    // A default QDateTime is invalid, so both values become empty text. The empty name is what
    // tells the next check that no file is outstanding.
    Remember({}, {});
}

void Heartbeat::Remember(const QString& fileName, const QDateTime& sentTime)
{
    WriteSettingText(AgentSetting::SyncHeartbeatFile, fileName);
    // Stored in UTC, so a change of time zone between two checks does not move the overdue limit.
    WriteSettingText(AgentSetting::SyncHeartbeatSentOn,
                     sentTime.isValid() ? sentTime.toUTC().toString(Qt::ISODateWithMs) : QString());
}

QString Heartbeat::HeartbeatFileName() const
{
    return ReadSettingText(AgentSetting::SyncHeartbeatFile).trimmed();
}

QDateTime Heartbeat::HeartbeatSentTime() const
{
    // The stored text carries its UTC mark, so it parses as the same instant in whatever zone is
    // set now. Empty or damaged text parses as invalid and becomes NoDate().
    const QDateTime sent = QDateTime::fromString(ReadSettingText(AgentSetting::SyncHeartbeatSentOn), Qt::ISODateWithMs);
    return sent.isValid() ? sent.toLocalTime() : NoDate();
}

void Heartbeat::CheckHeartbeat(StatusTarget* tray, qint32 syncFrequency)
{
    if (ReadSetting(AgentSetting::EnableHeartbeat) == 0)
        return;
    if (tray)
        tray->SetText(QStringLiteral("Checking heartbeat..."));
    const qint16 mode = Agent().OperatingMode;
    // Only modes 1 and 2 lead to a check. Zero or less leaves before a library is made; a higher
    // mode makes and ends one without checking.
    if (mode <= 0)
        return;

    // The library is only made so that the check runs under the same profile as the
    // run; it is released when the check ends.
    std::unique_ptr<CompanyLibrary> library = CreateCompanyLibrary();
    if (!library)
        return;
    if (!Agent().ProfileName.isEmpty())
        library->Profiles().SetProfile(Agent().ProfileName);

    if (mode == 1)
        CheckHeartbeatAsMain();
    else if (mode == 2)
        CheckHeartbeatAsRoaming(syncFrequency);
    library->PreTerminate();
}

void Heartbeat::CheckHeartbeatAsMain()
{
    // The main side waits for no answer, so its state is OK even when the SYNC folder turns out to
    // be absent.
    WriteSetting(AgentSetting::SyncHeartbeat, 1);
    const QString folder = Agent().SyncFolder;
    if (!Paths().FolderExists(folder))
        return;
    const QStringList list = Paths().FindFiles(folder, QStringLiteral("*.rhb"), false);
    // The workstation is the part of the file name before the first '~': "AB12~7.rhb" counts as
    // word from "AB12". It is noted before the deletion, so a file that cannot be deleted still
    // counts.
    for (const QString& path : list) {
        if (path.isEmpty())
            continue;
        // Word from that workstation, even when it has no change to send (platform/FleetStatus.h).
        NoteHeartbeatSeen(Files::FileNamePart(path).section(u'~', 0, 0), Clock::Now().toUTC());
        if (Files::FileExists(path) && !Files::DeleteFile(path))
            DebugLog(FillTemplate(QStringLiteral("The roaming workstation heartbeat file '{0}' could not be deleted."),
                                  {path}));
        LetMessageQueueRun();
    }
}

void Heartbeat::CheckHeartbeatAsRoaming(qint32 syncFrequency)
{
    const QString folder = Agent().SyncFolder;
    // This must come before the search: with the folder gone, the outstanding file would look as
    // if the main system had taken it.
    if (!Paths().FolderExists(folder))
        return;

    const QString outstanding = HeartbeatFileName();
    if (!outstanding.isEmpty()) {
        bool found = false;
        const QStringList list = Paths().FindFiles(folder, QStringLiteral("*.rhb"), false);
        for (const QString& path : list) {
            if (path.isEmpty())
                continue;
            if (Files::FileNamePart(path).compare(outstanding, Qt::CaseInsensitive) == 0) {
                found = true;
                break;
            }
        }
        // While the file is still there no second one is sent, so one unanswered file is followed
        // at a time.
        if (found) {
            // A sent time that cannot be read counts from now: never overdue at once.
            QDateTime sent = HeartbeatSentTime();
            if (!sent.isValid() || sent == NoDate()) {
                sent = Clock::Now();
                Remember(outstanding, sent);
            }
            // With syncFrequency 5 the limit is 2 * 5 * 60 = 600 seconds: a file sent at 10:00:00
            // is overdue from 10:10:00 on. Before that the state is left as it was.
            if (Clock::Now() >= sent.addSecs(qint64(2) * syncFrequency * 60))
                WriteSetting(AgentSetting::SyncHeartbeat, 2);
            return;
        }
        // The file has gone, which counts as the answer. The record is cleared before the next
        // send, so that a failed delivery does not leave the old name to be taken for a second
        // answer.
        WriteSetting(AgentSetting::SyncHeartbeat, 1);
        Reset();
    }

    const QString temporary = CreateHeartbeatFile();
    if (temporary.isEmpty())
        return;
    QString destination;
    // The name kept is that of the delivered file, since that is what the next check looks for.
    // After a failed delivery nothing is kept and the next check tries again.
    if (DeliverHeartbeat(temporary, destination))
        Remember(Files::FileNamePart(destination), Clock::Now());
    Files::DeleteFile(temporary);
}

QString Heartbeat::CreateHeartbeatFile()
{
    const QString path = Files::NewTemporaryFileName({}, QStringLiteral("krh"), QStringLiteral(".tmp"));
    if (path.isEmpty()) {
        DebugLog(QStringLiteral("A temporary file could not be created"));
        return {};
    }
    // Two lines, no line end after the second; CR LF as on every other system of
    // the company, which may read the file.
    const QString text = QStringLiteral("KRNA 5 Heartbeat File\r\n") + GeneralDateText(Clock::Now());
    // Any result but 1 is a failure. The file is removed here because the caller gets only empty
    // text and could not find it.
    if (Files::WriteTextFile(path, text) != 1) {
        DebugLog(FillTemplate(
            QStringLiteral("A temporary heartbeat file was created, '{0}' however it could not be written to. "
                           "A heartbeat file won't be created."),
            {path}));
        Files::DeleteFile(path);
        return {};
    }
    return path;
}

QString HeartbeatStateText(qint32 state)
{
    switch (state) {
        case 0:
            return QStringLiteral("Pending");
        case 1:
            return QStringLiteral("OK");
        case 2:
            return QStringLiteral("No response from main");
        default:
            return {};
    }
}

}  // namespace krna
