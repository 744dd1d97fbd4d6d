/*
 * Turns the facts of a finished pass into warning lines about companies whose other side has gone
 * quiet. UpdateSilenceWatch goes through the companies of the report. For a roaming company it
 * compares the report with the record ReadHeard returns, restarts the silence with WriteHeard when
 * something moved, and then measures it. For a main company it keeps no record and relies on the
 * times noted for each workstation.
 */
#include "agent/SilenceWatch.h"

#include <QCryptographicHash>

#include "agent/ClockCheck.h"
#include "platform/FleetStatus.h"
#include "shared/AgentSettings.h"
#include "shared/SettingsStore.h"

namespace krna {

namespace {

// Built from kAgentKey during static initialisation, so nothing should read it before that has
// run.
const QString kHeardKey = kAgentKey + QStringLiteral("\\Heard");

// The defaults stand for "no record": the invalid since is what makes UpdateSilenceWatch start the
// watch.
struct Heard {
    int syncState = -1;
    qint64 fromMain = -1;
    QDateTime since;  // UTC
};

// The first 16 hex digits of the SHA-1 give a short name free of path separators. The hash covers
// the exact text, so the same file under another spelling, even in letter case only, gets a record
// of its own. Changing the hash or the length would orphan the stored records and restart every
// watch.
QString ValueName(const QString& psd)
{
    return QString::fromLatin1(QCryptographicHash::hash(psd.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

Heard ReadHeard(const QString& psd)
{
    Heard heard;
    const QStringList parts = SettingsStore::ReadText(SettingsRoot::CurrentUser, kHeardKey, ValueName(psd)).split(u';');
    // Absent text splits into one part, not three, so a missing record and a malformed one both
    // come back as the defaults.
    if (parts.size() != 3)
        return heard;
    heard.syncState = parts[0].toInt();
    heard.fromMain = parts[1].toLongLong();
    heard.since = QDateTime::fromString(parts[2], Qt::ISODate).toUTC();
    return heard;
}

void WriteHeard(const QString& psd, const Heard& heard)
{
    // The field order and the ';' must match ReadHeard. An ISO date holds no ';', so the split
    // always finds three parts.
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kHeardKey, ValueName(psd),
                             QString::number(heard.syncState) + u';' + QString::number(heard.fromMain) + u';' +
                                 heard.since.toUTC().toString(Qt::ISODate));
}

QString Who(const CompanyReport& company)
{
    return QStringLiteral("'") + (company.name.isEmpty() ? company.psd : company.name) + QStringLiteral("'");
}

// Example: a since of 08:00 UTC and a nowUtc of 10:00 UTC pass 7200 seconds to DurationText. The
// zone is written out because the time shown is not local.
QString SinceText(const QDateTime& since, const QDateTime& nowUtc)
{
    return since.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral(" UTC (") +
           DurationText(since.secsTo(nowUtc)) + QStringLiteral(" ago)");
}

}  // namespace

qint64 SilenceSeconds()
{
    // The default of 24 hours gives 86400 seconds. A negative setting becomes 0, which the callers
    // take as off.
    return qint64(qMax(0, ReadSetting(AgentSetting::SilenceHours))) * 3600;
}

QStringList UpdateSilenceWatch(const PassReport& report, const QSet<QString>& answeredFolders, const QDateTime& nowUtc)
{
    const qint64 allowed = SilenceSeconds();
    QStringList lines;
    for (const CompanyReport& company : report.companies) {
        // A company with a negative syncState is passed over without touching its record.
        if (company.role == QStringLiteral("roaming") && company.syncState >= 0) {
            // The record is brought up to date before the limit is tested, so it stays current
            // while the watch is off and turning it on later does not start from stale times.
            Heard heard = ReadHeard(company.psd);
            // A change of state or of the main system's sequence is word from it; so is the
            // first sight of the company (the watch starts then) and a heartbeat answer.
            if (!heard.since.isValid() || heard.syncState != company.syncState ||
                (company.fromMain >= 0 && heard.fromMain != company.fromMain) ||
                answeredFolders.contains(company.syncFolder)) {
                heard.syncState = company.syncState;
                heard.fromMain = company.fromMain;
                heard.since = nowUtc;
                WriteHeard(company.psd, heard);
            }
            // Silence of exactly the allowed length is still accepted: with 86400 allowed, a line
            // appears from 86401 seconds. A since later than nowUtc gives a negative span and no
            // line.
            if (allowed <= 0 || heard.since.secsTo(nowUtc) <= allowed)
                continue;
            const QString folder = company.syncFolder.isEmpty() ? QStringLiteral("?") : company.syncFolder;
            // States below 4 are worded as an initial sync still waiting, the rest as a main
            // system that went quiet; the time limit is the same for both.
            if (company.syncState < 4)
                lines << QStringLiteral("The initial sync of ") + Who(company) + QStringLiteral(" has waited since ") +
                             SinceText(heard.since, nowUtc) +
                             QStringLiteral(": the main system has not answered through the SYNC folder '") + folder +
                             QStringLiteral(
                                 "'. Check that this is the folder the main system uses (the share is "
                                 "mounted there) and that the main system's agent runs.");
            else
                lines << QStringLiteral("Nothing heard from the main system of ") + Who(company) +
                             QStringLiteral(" since ") + SinceText(heard.since, nowUtc) +
                             QStringLiteral(": no sync file and no heartbeat answer came through the SYNC folder '") +
                             folder +
                             QStringLiteral(
                                 "'. Check that this is the folder the main system uses (the share is "
                                 "mounted there) and that the main system's agent runs.");
        } else if (company.role == QStringLiteral("main") && allowed > 0) {
            for (const WorkstationSeen& ws : company.workstations) {
                // A file applied or a heartbeat taken. Only a workstation that has spoken
                // before can fall silent; one still being set up shows in `krna5admin fleet`.
                QDateTime heard = ws.lastReceivedFrom;
                // The later of the two times counts. If the last file came on Monday and the last
                // heartbeat on Wednesday, the silence runs from Wednesday; a heartbeat alone is
                // enough when no file was ever applied.
                if (const QDateTime beat = LastHeartbeatSeen(ws.uniqueId);
                    beat.isValid() && (!heard.isValid() || beat > heard))
                    heard = beat;
                if (!heard.isValid() || heard.secsTo(nowUtc) <= allowed)
                    continue;
                lines << QStringLiteral("The roaming workstation '") + ws.name + QStringLiteral("' of ") +
                             Who(company) + QStringLiteral(" has sent nothing since ") + SinceText(heard, nowUtc) +
                             QStringLiteral(" through the SYNC folder '") + company.syncFolder +
                             QStringLiteral(
                                 "'. Check that its agent runs and that its SYNC folder is this one "
                                 "(krna5rwsync --once on the workstation says what it sees).");
            }
        }
    }
    return lines;
}

}  // namespace krna
