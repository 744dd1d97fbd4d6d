/*
 * Tests the conversions between times and text, and the filling of templates, under locales and
 * time zones that a test can pin for itself. The results depend on two settings shared by the
 * whole process, the default QLocale and the TZ variable, so scope objects change them for the
 * length of a test and then put them back. Tables of named rows drive the parameterised tests,
 * which check writing and reading together where a text has to survive both ways.
 */
#include "shared/DateTime.h"
#include <ostream>
#include "shared/Templates.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace krna;

namespace {

// Gives a local time, as this QDateTime constructor takes no zone; without a time it is midnight.
QDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Runs a test under a locale of its own and puts the default back afterwards.
class LocaleScope {
public:
    // The old default is saved in the initializer list, before the body replaces it.
    explicit LocaleScope(const QLocale& locale) : m_saved(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

// Runs a test in a time zone of its own.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* tz)
    {
        // The value is copied into a string because setenv may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // An empty m_old stands for TZ not having been set, so the variable is removed. tzset has to
    // follow the change, or the C library could keep the zone of the test.
    ~TimeZoneScope()
    {
        if (m_old.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", m_old.c_str(), 1);
        ::tzset();
    }

private:
    std::string m_old;
};

TEST(NoDate, IsFirstJanuary1900Midnight)
{
    EXPECT_EQ(NoDate(), At(1900, 1, 1));
    EXPECT_EQ(NoDate().timeSpec(), Qt::LocalTime);
}

struct StampRow {
    const char* name;
    QDateTime dt;
    const char* stamp;
};
void PrintTo(const StampRow& r, std::ostream* os)
{
    *os << r.name;
}

class SyncStampFormat : public ::testing::TestWithParam<StampRow> {};

TEST_P(SyncStampFormat, WritesFixedWidthStampAndReadsItBack)
{
    const StampRow& row = GetParam();
    EXPECT_EQ(FormatSyncStamp(row.dt), QString::fromLatin1(row.stamp));
    const QDateTime back = ParseSyncStamp(QString::fromLatin1(row.stamp), NoDate());
    // Date and time are compared apart because back is in UTC and row.dt is local: as whole values
    // they would be compared as moments, which differ wherever local time is not UTC.
    EXPECT_EQ(back.date(), row.dt.date());
    EXPECT_EQ(back.time(), row.dt.time());
}

INSTANTIATE_TEST_SUITE_P(Stamps, SyncStampFormat,
                         ::testing::Values(StampRow{"Afternoon", At(2026, 12, 17, 14, 30, 5), "20261217T143005"},
                                           StampRow{"LeadingZeros", At(2027, 1, 5, 3, 4, 5), "20270105T030405"},
                                           StampRow{"NoDate", At(1900, 1, 1), "19000101T000000"},
                                           StampRow{"LastSecond", At(2026, 12, 31, 23, 59, 59), "20261231T235959"},
                                           StampRow{"Midnight", At(2026, 5, 6), "20260506T000000"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SyncStamp, ParseGivesUtcFieldsWhateverTheLocale)
{
    LocaleScope us(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime dt = ParseSyncStamp(QStringLiteral("20260506T000000"), NoDate());
    EXPECT_EQ(dt.date(), QDate(2026, 5, 6));
    EXPECT_EQ(dt.time(), QTime(0, 0, 0));
    EXPECT_EQ(dt.timeSpec(), Qt::UTC);
}

TEST(SyncStamp, StampOfAUtcTimeReadsBackEqual)
{
    const QDateTime utc = LocalToUTC(At(2026, 12, 17, 14, 30, 5));
    EXPECT_EQ(ParseSyncStamp(FormatSyncStamp(utc), NoDate()), utc);
}

struct BadStampRow {
    const char* name;
    const char* text;
};
void PrintTo(const BadStampRow& r, std::ostream* os)
{
    *os << r.name;
}

class SyncStampInvalid : public ::testing::TestWithParam<BadStampRow> {};

TEST_P(SyncStampInvalid, GivesTheDefault)
{
    // No row holds this time, so it can only come back as the default.
    const QDateTime def = At(2001, 2, 3, 4, 5, 6);
    EXPECT_EQ(ParseSyncStamp(QString::fromLatin1(GetParam().text), def), def);
}

// The rows break the stamp's form or its ranges. SignedField is there because number conversions
// accept a sign: cut into fields, 2026+217 gives the month +2 and would pass as 17 February.
INSTANTIATE_TEST_SUITE_P(
    Stamps, SyncStampInvalid,
    ::testing::Values(BadStampRow{"Empty", ""}, BadStampRow{"NoT", "20261217143005"},
                      BadStampRow{"Month13", "20261317T143005"}, BadStampRow{"Day32", "20261232T143005"},
                      BadStampRow{"Hour24", "20261217T243005"}, BadStampRow{"NoSeconds", "20261217T1430"},
                      BadStampRow{"Letters", "2026x217T143005"}, BadStampRow{"SignedField", "2026+217T143005"},
                      BadStampRow{"ShortDate", "2026T143005"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LocalToUTC, AddsTheZoneOffsetWithoutDaylightTime)
{
    TimeZoneScope tz("EST5");  // five hours behind UTC, no daylight time
    // TZ counts hours west of UTC as positive: 14:30:05 plus five hours is 19:30:05.
    const QDateTime utc = LocalToUTC(At(2026, 7, 1, 14, 30, 5));
    EXPECT_EQ(utc.timeSpec(), Qt::UTC);
    EXPECT_EQ(utc.date(), QDate(2026, 7, 1));
    EXPECT_EQ(utc.time(), QTime(19, 30, 5));
}

TEST(LocalToUTC, CrossesMidnightAndZoneAhead)
{
    // Nine hours ahead of UTC, hence the minus: 03:00 on 1 January less nine hours is 18:00 on 31
    // December of the year before.
    TimeZoneScope tz("JST-9");
    const QDateTime utc = LocalToUTC(At(2026, 1, 1, 3, 0, 0));
    EXPECT_EQ(utc.date(), QDate(2025, 12, 31));
    EXPECT_EQ(utc.time(), QTime(18, 0, 0));
}

TEST(LocalToUTC, UsesTheOffsetInForceNow)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the Windows C runtime reads TZ without transition rules";
#endif
    // A zone whose daylight time is always in effect (rule covers the whole year).
    TimeZoneScope tz("XST3XDT,J1/0,J365/25");
    // Checked first, because the time expected below holds only if the zone rule took effect.
    const int nowOffset = QDateTime::currentDateTime().offsetFromUtc();
    EXPECT_EQ(nowOffset, -2 * 3600);  // bias 3 h plus daylight bias -1 h
    // The date passed is in winter, but the offset of the moment of the call applies.
    const QDateTime utc = LocalToUTC(At(2026, 1, 15, 10, 0, 0));
    // 10:00 plus the two hours in force gives 12:00; the standard offset of three would give
    // 13:00.
    EXPECT_EQ(utc.time(), QTime(12, 0, 0));
}

TEST(GeneralDate, MidnightLeavesTheTimeOut)
{
    LocaleScope gb(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_EQ(GeneralDateText(At(2026, 12, 26)), QStringLiteral("26/12/2026"));
    EXPECT_EQ(GeneralDateText(At(2026, 12, 26, 14, 30, 5)), QStringLiteral("26/12/2026 14:30:05"));
    // One second past midnight is enough to bring the time back, so only an exact midnight goes
    // without it.
    EXPECT_EQ(GeneralDateText(At(2026, 12, 26, 0, 0, 1)), QStringLiteral("26/12/2026 00:00:01"));
}

TEST(GeneralDate, TwoDigitYearLocalesGetTheFullYear)
{
    LocaleScope us(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString text = GeneralDateText(At(2026, 12, 26, 14, 30, 5));
    // Only the start is compared, since the blank before the AM/PM mark differs between versions
    // of the locale data.
    EXPECT_TRUE(text.startsWith(QStringLiteral("12/26/2026 2:30:05"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("UTC"))) << text.toStdString();
}

}  // namespace

// Test listings name a locale parameter by its name.
inline void PrintTo(const QLocale& locale, std::ostream* os)
{
    *os << locale.name().toStdString();
}

namespace {

class GeneralDateRoundTrip : public ::testing::TestWithParam<QLocale> {};

TEST_P(GeneralDateRoundTrip, ParsesWhatItWrites)
{
    LocaleScope scope(GetParam());
    // 2 January at midnight covers two cases: its text has no time and must read back as 00:00:00,
    // and swapping day and month would give 1 February, a valid but wrong date.
    for (const QDateTime& dt :
         {At(2026, 12, 26, 14, 30, 5), At(2026, 1, 2), At(1999, 6, 30, 23, 59, 59), At(2030, 7, 4, 0, 0, 1)}) {
        const QString text = GeneralDateText(dt);
        const auto back = ParseGeneralDate(text);
        ASSERT_TRUE(back.has_value()) << text.toStdString();
        EXPECT_EQ(*back, dt) << text.toStdString();
    }
}

// The locales differ in the order of day and month, in separators and in the 12 or 24 hour clock.
// Their names, such as de_DE, become the test names.
INSTANTIATE_TEST_SUITE_P(
    Locales, GeneralDateRoundTrip,
    ::testing::Values(QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                      QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::English, QLocale::UnitedKingdom),
                      QLocale(QLocale::French, QLocale::France), QLocale(QLocale::Croatian, QLocale::Croatia),
                      QLocale(QLocale::Bulgarian, QLocale::Bulgaria), QLocale(QLocale::Albanian, QLocale::Albania)),
    [](const auto& row) { return row.param.name().toStdString(); });

TEST(GeneralDate, ZoneNameIsLeftOut)
{
    LocaleScope hr(QLocale(QLocale::Croatian, QLocale::Croatia));
    // The whole text is compared, so a zone name or a blank left after the time would fail.
    EXPECT_EQ(GeneralDateText(At(2026, 12, 26, 14, 30, 5)), QStringLiteral("26. 12. 2026. 14:30:05"));
}

TEST(GeneralDate, TextThatIsNotADateGivesNothing)
{
    LocaleScope gb(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_FALSE(ParseGeneralDate(QString()).has_value());
    EXPECT_FALSE(ParseGeneralDate(QStringLiteral("tomorrow")).has_value());
    // Right in form, but February has no 31st day.
    EXPECT_FALSE(ParseGeneralDate(QStringLiteral("31/02/2026")).has_value());
    EXPECT_FALSE(ParseGeneralDate(QStringLiteral("12")).has_value());
}

TEST(GeneralDate, TextOfAnotherLocaleMayNotParse)
{
    // Declared outside the block so the text outlives the US scope, which ends before the German
    // one starts: each scope restores the locale it found.
    QString usText;
    {
        LocaleScope us(QLocale(QLocale::English, QLocale::UnitedStates));
        usText = GeneralDateText(At(2026, 12, 26, 14, 30, 5));
    }
    LocaleScope de(QLocale(QLocale::German, QLocale::Germany));
    // Read day first, 12/26/2026 would need a month 26, so it cannot pass for another date.
    EXPECT_FALSE(ParseGeneralDate(usText).has_value()) << usText.toStdString();
}

// --- Templates

struct FillRow {
    const char* name;
    QString tmpl;
    QVariantList values;
    QString expected;
};
void PrintTo(const FillRow& r, std::ostream* os)
{
    *os << r.name;
}

class FillTemplateCases : public ::testing::TestWithParam<FillRow> {};

TEST_P(FillTemplateCases, FillsPlaceholders)
{
    // The Date row expects the British form, 26/12/2026 14:30:05, so the locale is fixed.
    LocaleScope gb(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_EQ(FillTemplate(GetParam().tmpl, GetParam().values), GetParam().expected);
}

// The rows pin that indexes are filled in rising order: {0} with the value {1} ends as z, while a
// {0} put in by index 1 stays. {16} is filled but {17} stays even with 18 values, and {16}{1}{10}
// gives 16, 1 and 10 in a row, 16110. A placeholder whose value is missing or a null QVariant
// stays as it is, but an empty QString replaces it with nothing. Double braces are no escape:
// {{0}} with 7 becomes {7}.
INSTANTIATE_TEST_SUITE_P(
    Templates, FillTemplateCases,
    ::testing::Values(
        FillRow{"Number", QStringLiteral("OperatingMode set to {0}"), {2}, QStringLiteral("OperatingMode set to 2")},
        FillRow{"Twice", QStringLiteral("{0} and {0}"), {QStringLiteral("x")}, QStringLiteral("x and x")},
        FillRow{"MissingIndex", QStringLiteral("{0}-{1}"), {1}, QStringLiteral("1-{1}")},
        FillRow{"Seventeen",
                QStringLiteral("{17}"),
                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
                QStringLiteral("{17}")},
        FillRow{"Sixteen",
                QStringLiteral("{16}{1}{10}"),
                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                QStringLiteral("16110")},
        FillRow{"EmptyList", QStringLiteral("a {0} b"), {}, QStringLiteral("a {0} b")},
        FillRow{"NullValueKept", QStringLiteral("{0}|{1}"), {QVariant(), QStringLiteral("y")}, QStringLiteral("{0}|y")},
        FillRow{"EmptyText", QStringLiteral("[{0}]"), {QString()}, QStringLiteral("[]")},
        FillRow{"ValueWithLaterPlaceholder",
                QStringLiteral("{0}"),
                {QStringLiteral("{1}"), QStringLiteral("z")},
                QStringLiteral("z")},
        FillRow{"ValueWithEarlierPlaceholderStays",
                QStringLiteral("{1}"),
                {QStringLiteral("a"), QStringLiteral("{0}")},
                QStringLiteral("{0}")},
        FillRow{"BracesAreNotEscapes", QStringLiteral("{{0}}"), {7}, QStringLiteral("{7}")},
        FillRow{
            "LargeIntegerNoGrouping", QStringLiteral("{0}"), {qint64(1234567890123)}, QStringLiteral("1234567890123")},
        FillRow{"NegativeNumber", QStringLiteral("{0}"), {-42}, QStringLiteral("-42")},
        FillRow{"Double", QStringLiteral("{0}"), {2.5}, QStringLiteral("2.5")},
        FillRow{"Bool", QStringLiteral("{0}"), {true}, QStringLiteral("True")},
        FillRow{
            "Date", QStringLiteral("at {0}"), {At(2026, 12, 26, 14, 30, 5)}, QStringLiteral("at 26/12/2026 14:30:05")},
        FillRow{"CaseSensitiveExact", QStringLiteral("{ 0}{0 }"), {1}, QStringLiteral("{ 0}{0 }")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(NormalizeUniqueID, StripsBracesBlanksAndUppercases)
{
    EXPECT_EQ(NormalizeUniqueID(QStringLiteral("  {1f0c2a4e-0000-4000-8000-00000000ab7d}  ")),
              QStringLiteral("1F0C2A4E-0000-4000-8000-00000000AB7D"));
    // Text that is not an identifier passes through and is not refused.
    EXPECT_EQ(NormalizeUniqueID(QStringLiteral("ABC")), QStringLiteral("ABC"));
    EXPECT_EQ(NormalizeUniqueID(QString()), QString());
}

TEST(FormatSQLDate, NullOnlyUpToNoDateAndWhenAllowed)
{
    // NULL needs both the permission and a time no later than NoDate; one second later is written
    // as a date.
    EXPECT_EQ(FormatSQLDate(NoDate(), true), QStringLiteral("NULL"));
    EXPECT_EQ(FormatSQLDate(At(1899, 12, 31, 23, 0, 0), true), QStringLiteral("NULL"));
    EXPECT_EQ(FormatSQLDate(At(1900, 1, 1, 0, 0, 1), true), QStringLiteral("19000101 00:00:01"));
    EXPECT_EQ(FormatSQLDate(NoDate(), false), QStringLiteral("19000101 00:00:00"));
    EXPECT_EQ(FormatSQLDate(At(2026, 12, 26, 14, 30, 5), false), QStringLiteral("20261226 14:30:05"));
    EXPECT_EQ(FormatSQLDate(At(2026, 1, 2, 3, 4, 5), true), QStringLiteral("20260102 03:04:05"));
    // An invalid QDateTime also gives NULL when that is allowed.
    EXPECT_EQ(FormatSQLDate(QDateTime(), true), QStringLiteral("NULL"));
}

}  // namespace
