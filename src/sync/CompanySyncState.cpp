/*
 * Gives the sync steps access to the open company's database and turns the text it returns into
 * numbers, IDs and log lines. The helpers in SyncDb look the database up through Current() at the
 * moment of the call and fall back to a default when there is none. The readers build on these
 * helpers, so a failed read reaches the caller as an ordinary value such as 0 or an empty text.
 */
#include "sync/CompanySyncState.h"

#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"

namespace krna {

namespace SyncDb {

Database* Current()
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    return library ? library->Database() : nullptr;
}

QString Scalar(const QString& sqlTemplate, const QVariantList& values, const QString& defaultText)
{
    Database* db = Current();
    return db ? db->ExecuteScaler(sqlTemplate, values, defaultText) : defaultText;
}

qint64 NonQuery(const QString& sqlTemplate, const QVariantList& values)
{
    // -1 keeps "no database" apart from 0, a statement that ran but matched no row.
    Database* db = Current();
    return db ? db->ExecuteNonQuery(sqlTemplate, values) : -1;
}

XmlDocument Read(const QString& sqlTemplate, const QVariantList& values)
{
    Database* db = Current();
    return db ? db->ExecuteRead(sqlTemplate, values) : XmlDocument{};
}

QString LastError()
{
    Database* db = Current();
    return db ? db->LastSQLErrorDescription() : QString();
}

}  // namespace SyncDb

QString ReadNormalizedCompanyUniqueID()
{
    return NormalizeUniqueID(SyncDb::Scalar(QStringLiteral("SELECT UniqueID FROM Company")));
}

qint16 ReadCompanySyncState()
{
    return ToInt16(SyncDb::Scalar(QStringLiteral("SELECT SyncState FROM Company")));
}

qint64 ReadAuditHighWaterMark()
{
    // MAX over an empty journal is NULL, which the scalar read turns into the default.
    bool ok = false;
    // Parsed as a 64-bit integer, not through NumberOf, because a double cannot hold every ID
    // above 2^53 exactly. A result of 0 does not tell an empty journal from an unreadable one.
    const qint64 value =
        SyncDb::Scalar(QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog"), {}, QStringLiteral("0"))
            .trimmed()
            .toLongLong(&ok);
    return ok ? value : 0;
}

namespace {

// A number text as the database returns it; fractions are rounded.
bool NumberOf(const QString& text, double& value)
{
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok;
}

}  // namespace

qint16 ToInt16(const QString& text)
{
    double value = 0;
    // The upper bound is tested before rounding: 32767.4 gives 32767, while 32767.5 would round to
    // 32768, which does not fit, and so gives 0.
    if (!NumberOf(text, value) || value < -32768.5 || value >= 32767.5)
        return 0;
    return static_cast<qint16>(qRound(value));
}

qint32 ToInt32(const QString& text)
{
    double value = 0;
    if (!NumberOf(text, value) || value < -2147483648.5 || value >= 2147483647.5)
        return 0;
    return static_cast<qint32>(qRound64(value));
}

QString SqlNowUtc()
{
    return FormatSQLDate(LocalToUTC(Clock::Now()), false);
}

void LogFailedUpdate(const QString& message, const QString& sqlTemplate, const QVariantList& values,
                     bool withStatement)
{
    DebugLog(message);
    if (withStatement)
        DebugLog(Database::DisplayText(sqlTemplate, values));
    // The error text is fetched here, not passed in, so call this before running another statement
    // on the database.
    DebugLog(SyncDb::LastError());
}

void RecordCompanyEvent(const QString& message, int kind)
{
    if (CompanyLibrary* library = Agent().CompanyLibrary)
        library->RecordEvent(message, kind);
}

QString EntryFileName(const SyncFileEntry& entry)
{
    return Files::FileNamePart(entry.Path);
}

bool SameID(const QString& a, const QString& b)
{
    return a.toLower() == b.toLower();
}

QString RegisteredWorkstationUniqueID(const QString& from)
{
    if (from.isEmpty())
        return {};
    // Reads all IDs and compares them here, so the match does not depend on the database's
    // collation: "ab1" finds a stored "AB1" and returns "AB1".
    const XmlDocument doc = SyncDb::Read(QStringLiteral("SELECT UniqueID FROM RoamingWorkstations"));
    for (const pugi::xml_node& row : RecordNodes(doc)) {
        const QString id = GetXMLField(QStringLiteral("UniqueID"), row);
        if (SameID(id, from))
            return id;
    }
    return {};
}

QString CreateWorkingFolder()
{
    return Paths().CreateTemporaryFolder(QString(), QStringLiteral("~suz"), true);
}

}  // namespace krna
