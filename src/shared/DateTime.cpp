#include "shared/DateTime.h"

#include <QLocale>
#include <QTimeZone>

namespace krna {
namespace {

// Removes the time-zone tokens ("t") of a Qt time format, with the blanks and commas
// before them and brackets left empty: the system's general date text carries no zone name.
QString WithoutZone(const QString& format)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            while (out.endsWith(u' ') || out.endsWith(u',')) out.chop(1);
        } else {
            out += c;
        }
    }
    out.remove(QStringLiteral("()"));
    return out.trimmed();
}

// Widens a two-digit year to four digits. A two-digit year would read back in the
// wrong century (Qt reads "yy" as 19yy), and these texts are stored and parsed again.
QString WithFullYear(const QString& format)
{
    if (format.contains(QStringLiteral("yyyy")))
        return format;
    QString out = format;
    const qsizetype at = out.indexOf(QStringLiteral("yy"));
    if (at >= 0)
        out.replace(at, 2, QStringLiteral("yyyy"));
    return out;
}

QString DateFormat(const QLocale& locale)
{
    return WithFullYear(locale.dateFormat(QLocale::ShortFormat));
}

QString TimeFormat(const QLocale& locale)
{
    return WithoutZone(locale.timeFormat(QLocale::LongFormat));
}

}  // namespace

QDateTime NoDate()
{
    // Made once: a local date-time costs a look at the time zone, and every listed file
    // without a readable stamp takes this one.
    static const QDateTime noDate(QDate(1900, 1, 1), QTime(0, 0, 0));
    return noDate;
}

QDateTime FileDateFromEpoch(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
}

QString GeneralDateText(const QDateTime& dt)
{
    if (!dt.isValid())
        return {};
    const QLocale locale;
    QString text = locale.toString(dt.date(), DateFormat(locale));
    const QTime t = dt.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0)
        text += u' ' + locale.toString(QTime(t.hour(), t.minute(), t.second()), TimeFormat(locale));
    return text;
}

std::optional<QDateTime> ParseGeneralDate(const QString& text)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    const QLocale locale;
    const QString dateFormat = DateFormat(locale);
    const QDateTime full = locale.toDateTime(s, dateFormat + u' ' + TimeFormat(locale));
    if (full.isValid())
        return QDateTime(full.date(), full.time());
    const QDate date = locale.toDate(s, dateFormat);
    if (date.isValid())
        return QDateTime(date, QTime(0, 0, 0));
    return std::nullopt;
}

QDateTime LocalToUTC(const QDateTime& local)
{
    if (!local.isValid())
        return {};
    // The offset in force now, whatever the date given: callers pass the current time.
    const int offsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
    return QDateTime(local.date(), local.time(), Qt::UTC).addSecs(-offsetSeconds);
}

QString FormatDateFields(const QString& pattern, const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    return pattern.arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

QString FormatSyncStamp(const QDateTime& dt)
{
    return FormatDateFields(QStringLiteral("%1%2%3T%4%5%6"), dt);
}

namespace {
// Digits only: "+1" or " 1" is not a stamp field.
std::optional<int> Field(const QString& text, qsizetype from, qsizetype length)
{
    if (from + length > text.size())
        return std::nullopt;
    const QString part = text.mid(from, length);
    for (const QChar c : part)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    return part.toInt();
}
}  // namespace

QDateTime ParseSyncStamp(const QString& text, const QDateTime& def)
{
    if (text.isEmpty())
        return def;
    const qsizetype t = text.indexOf(u'T');
    if (t < 0)
        return def;
    const auto year = Field(text, 0, 4), month = Field(text, 4, 2), day = Field(text, 6, 2);
    const auto hour = Field(text, t + 1, 2), minute = Field(text, t + 3, 2), second = Field(text, t + 5, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return def;
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second);
    if (!date.isValid() || !time.isValid())
        return def;
    // Every stamp this system writes is a UTC time.
    return QDateTime(date, time, Qt::UTC);
}

}  // namespace krna
