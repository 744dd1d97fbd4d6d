/*
 * Measures how far a SYNC folder's clock is from this computer's and puts the result into words.
 * The offset comes from a small file written there, whose modification time is compared with local
 * times taken before and after the write. The sign, share minus here, is kept until the text is
 * made; the margin is only supplied, not applied here.
 */
#include "agent/ClockCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "shared/AgentSettings.h"
#include "shared/Clock.h"
#include "shared/Paths2.h"

namespace krna {

std::optional<qint64> SyncFolderClockOffset(const QString& syncFolder)
{
    if (syncFolder.isEmpty() || !QFileInfo(syncFolder).isDir())
        return std::nullopt;
    // The random name and NewOnly keep simultaneous checks in one folder from using the same file.
    const QString path = Paths().FixPath(syncFolder, true) + QStringLiteral(".~clock-") +
                         QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".tmp");
    const QDateTime before = Clock::Now().toUTC();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return std::nullopt;
    const bool written = file.write("KRNA 5 clock check\r\n") > 0 && file.flush();
    file.close();
    // A write ending at 10:00:05.7 reads as 10:00:05, so without the added second its own time
    // stamp could look late.
    const QDateTime after = Clock::Now().toUTC().addSecs(1);  // Now() is cut to the second
    const QDateTime shareTime = QFileInfo(path).lastModified().toUTC();
    QFile::remove(path);
    if (!written || !shareTime.isValid())
        return std::nullopt;
    // With a window of 10:00:00 to 10:00:03, a stamp of 09:58:00 gives -120 and 10:02:03 gives
    // 120; anything inside gives 0, so a slow write is not taken for skew.
    if (shareTime < before)
        return before.secsTo(shareTime);
    if (shareTime > after)
        return after.secsTo(shareTime);
    return 0;
}

qint64 ClockSkewMarginSeconds()
{
    // A negative setting counts as 0.
    return qint64(qMax(0, ReadSetting(AgentSetting::ClockSkewMinutes))) * 60;
}

QString DurationText(qint64 seconds)
{
    seconds = qAbs(seconds);
    auto unit = [](qint64 n, const char* one, const char* many) {
        return QString::number(n) + u' ' + QString::fromLatin1(n == 1 ? one : many);
    };
    // At most two neighbouring units are told: 90060 seconds gives "1 day 1 hour", dropping the
    // minute.
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds % 86400 / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    if (days > 0)
        return hours > 0 ? unit(days, "day", "days") + u' ' + unit(hours, "hour", "hours") : unit(days, "day", "days");
    if (hours > 0)
        return minutes > 0 ? unit(hours, "hour", "hours") + u' ' + unit(minutes, "minute", "minutes")
                           : unit(hours, "hour", "hours");
    if (minutes > 0)
        return unit(minutes, "minute", "minutes");
    return unit(seconds, "second", "seconds");
}

QString ClockSkewLine(const QString& syncFolder, qint64 offsetSeconds)
{
    // offset = share - here: a negative offset means this computer is ahead. Told to the
    // minute: the seconds are the time the check took.
    if (qAbs(offsetSeconds) >= 60)
        offsetSeconds = qRound64(double(offsetSeconds) / 60.0) * 60;
    return QStringLiteral("This computer's clock is ") + DurationText(offsetSeconds) +
           (offsetSeconds < 0 ? QStringLiteral(" ahead of") : QStringLiteral(" behind")) +
           QStringLiteral(" the clock of the SYNC folder '") + syncFolder +
           QStringLiteral(
               "'. Set the date, time and time zone of this computer right (or let it take "
               "the time from the network); file ages and the schedule are judged wrong until then.");
}

}  // namespace krna
