#pragma once
// Date and time helpers: the agent's "no date", the system's general date text,
// UTC conversion and the 15-character sync stamp (yyyymmddThhnnss).
#include <QDateTime>
#include <QString>
#include <optional>

namespace krna {

// 1 January 1900, 00:00:00 local: the value that stands for no date.
QDateTime NoDate();

// The system's general date text: the user's locale (QLocale(), the system locale
// unless a test sets another default) short date with a four-digit year and long
// time without zone name; the time is left out when it is exactly midnight.
QString GeneralDateText(const QDateTime& dt);
// Parses a general date text with the same locale; nothing when it is not a date.
std::optional<QDateTime> ParseGeneralDate(const QString& text);

// Local date-time to UTC, with the offset of the current time zone at the moment
// of the call. The result has Qt::UTC time spec.
QDateTime LocalToUTC(const QDateTime& local);

// A file's modification time (seconds since the epoch) as a date-time in UTC. Ages and
// comparisons (secsTo, <) give the same answers as with the local time, and no time-zone
// lookup is made: a folder of thousands of files costs no look at the zone per file.
QDateTime FileDateFromEpoch(qint64 secondsSinceEpoch);

// 20261217T143005 for 17 December 2026, 14:30:05 (the fields of dt as given).
QString FormatSyncStamp(const QDateTime& dt);
// The date-time of a stamp, fields taken by position; def when empty or invalid.
// Stamps are UTC times, so the result has Qt::UTC time spec and compares equal to
// the LocalToUTC value it was written from.
QDateTime ParseSyncStamp(const QString& text, const QDateTime& def);

// The fields of dt put into pattern as %1 year (four digits), %2 month, %3 day,
// %4 hour, %5 minute, %6 second (two digits each, zero-padded). Shared by the sync
// stamp and the SQL date text, which differ only in their separators.
QString FormatDateFields(const QString& pattern, const QDateTime& dt);

}  // namespace krna
