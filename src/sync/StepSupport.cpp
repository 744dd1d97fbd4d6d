/*
 * Gives the sync steps guarded database access, number parsing, failure reports and sync file
 * handling. The SyncDb functions look the database up again on each call and keep no pointer to
 * it, so a step can call them without testing for an open company. Trouble comes back as a default
 * value, an empty optional or -1 rows; the packing, listing and header helpers also name in the
 * caller's StepOutcome what has to wait for the next pass.
 */
#include "sync/StepSupport.h"

#include <cmath>
#include <limits>

#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"
#include "transport/Packing.h"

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

// Without a database the result is -1 rather than 0, so callers that test for exactly one row, or
// for fewer than one, treat it as a failed update.
qint64 NonQuery(const QString& sqlTemplate, const QVariantList& values)
{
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

ImportExportEngine* CurrentEngine()
{
    return Agent().ImportExportEngine;
}

QString ReadNormalizedCompanyUniqueID()
{
    return NormalizeUniqueID(SyncDb::Scalar(QStringLiteral("SELECT UniqueID FROM Company")));
}

qint16 ReadCompanySyncState()
{
    // A state outside the 16-bit range is no state: 0, as an unreadable one.
    const qint32 state = RoundToInt(SyncDb::Scalar(QStringLiteral("SELECT SyncState FROM Company")));
    // The range is tested before the cast, which would wrap: 40000 fits 32 bits but would become
    // -25536 as a qint16, so it is read as 0.
    return state < std::numeric_limits<qint16>::min() || state > std::numeric_limits<qint16>::max()
               ? qint16{0}
               : static_cast<qint16>(state);
}

std::optional<qint64> ReadAuditHighWaterMark()
{
    Database* db = SyncDb::Current();
    if (!db)
        return std::nullopt;
    const std::optional<qint64> mark = db->ReadSafeAuditMark();
    // Tests for a missing mark, not for zero: the 0 of an empty journal is a valid mark and is
    // returned without an error line.
    if (!mark) {
        DebugLog(
            QStringLiteral("Error: The journal's high-water mark could not be read. Nothing will be booked this "
                           "time. More information to follow."));
        DebugLog(db->LastSQLErrorDescription());
    }
    return mark;
}

std::optional<qint32> ParseInt(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong whole = trimmed.toLongLong(&ok);
    if (ok) {
        // A whole number outside 32 bits ends here, so "3000000000" gives nothing.
        if (whole < std::numeric_limits<qint32>::min() || whole > std::numeric_limits<qint32>::max())
            return std::nullopt;
        return static_cast<qint32>(whole);
    }
    // Reached by fractions, exponents such as "1e3", and digit strings too long for 64 bits, which
    // the range test below then refuses.
    const double value = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    // In the default rounding mode "2.5" gives 2 and "3.5" gives 4. The range is tested after
    // rounding, so "2147483647.4" is accepted while "2147483647.5" rounds up to 2147483648 and is
    // refused.
    const double rounded = std::nearbyint(value);
    if (rounded < std::numeric_limits<qint32>::min() || rounded > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(rounded);
}

namespace {

// A number text as the database returns it.
bool NumberOf(const QString& text, double& value)
{
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok;
}

}  // namespace

qint32 RoundToInt(const QString& text)
{
    double value = 0;
    // NaN passes both comparisons, so only the finiteness test stops it. The upper bound sits at
    // the half because 2147483647.4 still rounds into range and 2147483647.5 does not.
    if (!NumberOf(text, value) || !std::isfinite(value) || value < -2147483648.5 || value >= 2147483647.5)
        return 0;
    // "2.5" gives 3 here, where ParseInt gives 2.
    return static_cast<qint32>(qRound64(value));
}

// The pending reset step compares this text, stored in LastReceivedFrom, with the server's
// GETUTCDATE(); a local time would shift its five-minute quiet period by the UTC offset.
QString SqlNowUtc()
{
    return FormatSQLDate(LocalToUTC(Clock::Now()), false);
}

void LogFailedUpdate(const QString& message, const QString& sqlTemplate, const QVariantList& values, bool withStatement)
{
    DebugLog(message);
    if (withStatement)
        DebugLog(Database::DisplayText(sqlTemplate, values));
    // The error text is fetched only now, so call this before running another statement on the
    // database.
    DebugLog(SyncDb::LastError());
}

void RecordCompanyEvent(const QString& message, int kind)
{
    if (CompanyLibrary* library = Agent().CompanyLibrary)
        library->RecordEvent(message, kind);
}

void RecordCompanyError(const QString& message)
{
    RecordCompanyEvent(message);
    DebugLog(QStringLiteral("Error: ") + message);
}

QString EntryFileName(const SyncFileEntry& entry)
{
    return Files::FileNamePart(entry.Path);
}

// Two empty texts count as equal, so a caller that must not match a missing sender tests for
// emptiness first.
bool SameID(const QString& a, const QString& b)
{
    return a.toLower() == b.toLower();
}

QString RegisteredWorkstationUniqueID(const QString& from)
{
    if (from.isEmpty())
        return {};
    // Only the rows that can match: a pass asks once per file, and reading every row for
    // each made the step cost files x workstations.
    const XmlDocument doc = SyncDb::Read(
        QStringLiteral("SELECT UniqueID FROM RoamingWorkstations WHERE LOWER(UniqueID) = LOWER('{0}')"), {from});
    for (const pugi::xml_node& row : RecordNodes(doc)) {
        const QString id = GetXMLField(QStringLiteral("UniqueID"), row);
        // Checks the match again by SameID's own case rule, and returns the row's spelling instead
        // of the caller's.
        if (SameID(id, from))
            return id;
    }
    return {};
}

// The caller tests for an empty result and deletes the folder when done.
QString CreateWorkingFolder()
{
    return Paths().CreateTemporaryFolder(QString(), QStringLiteral("~suz"), true);
}

QString PackWithHeaderAndSequence(const QString& folder, const SyncFileHeader& header, const QString& what,
                                  StepOutcome& outcome)
{
    QString packed;
    // Packing takes the folder's contents, so it runs only once both files are written.
    if (WriteHeaderFile(folder, header) && WriteSequenceFile(folder, header))
        packed = PackSyncFile(folder);
    if (packed.isEmpty())
        outcome.Leave(what + QStringLiteral(" (not made)"));
    return packed;
}

void ListSyncFiles(SyncFileList& list, StepOutcome& outcome)
{
    if (!FindSyncFiles(list))
        outcome.Leave(QStringLiteral("the sync folder (not reachable)"));
}

ZipFault ReadHeader(SyncFileEntry& entry, StepOutcome& outcome)
{
    const ZipFault fault = ReadSyncFileHeader(entry);
    // A header this computer could not read now (its disk, the zip library) is no fault of
    // the file, which stays; one that went meanwhile was taken by another pass.
    if (fault == ZipFault::Transient && Files::FileExists(entry.Path))
        outcome.Leave(QStringLiteral("'") + EntryFileName(entry) + QStringLiteral("' (not read)"));
    return fault;
}

}  // namespace krna
