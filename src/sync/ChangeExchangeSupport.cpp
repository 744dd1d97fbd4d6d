/*
 * Reaches the open company's database and engine through the shared agent state, and turns scalar
 * texts into numbers. The number readers all go through ToLong, so they share its trimming and
 * rounding.
 */
#include "sync/ChangeExchangeSupport.h"

#include <cmath>
#include <limits>

#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "shared/DebugLog.h"

namespace krna::ChangeExchange {

Database* Db()
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    return library ? library->Database() : nullptr;
}

ImportExportEngine* Engine()
{
    return Agent().ImportExportEngine;
}

std::optional<qint32> ToLong(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong whole = trimmed.toLongLong(&ok);
    if (ok) {
        if (whole < std::numeric_limits<qint32>::min() || whole > std::numeric_limits<qint32>::max())
            return std::nullopt;
        return static_cast<qint32>(whole);
    }
    // Reached by fractions, exponents such as "1e3" and integers too long for 64 bits, which the
    // range check below then turns away.
    const double value = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    // In the default rounding mode a tie goes to the even neighbour: "2.5" gives 2, "3.5" gives 4.
    const double rounded = std::nearbyint(value);
    if (rounded < std::numeric_limits<qint32>::min() || rounded > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(rounded);
}

std::optional<qint16> ToInteger(const QString& text)
{
    // The limits apply after rounding: "32767.4" gives 32767, while "32767.6" becomes 32768 and
    // yields nothing.
    const std::optional<qint32> value = ToLong(text);
    if (!value || *value < std::numeric_limits<qint16>::min() || *value > std::numeric_limits<qint16>::max())
        return std::nullopt;
    return static_cast<qint16>(*value);
}

qint32 LongOrZero(const QString& text)
{
    return ToLong(text).value_or(0);
}

qint16 IntegerOrZero(const QString& text)
{
    return ToInteger(text).value_or(0);
}

void LogUpdateFailure(const QString& message, const QString& sqlTemplate, const QVariantList& values)
{
    DebugLog(message);
    DebugLog(Database::DisplayText(sqlTemplate, values));
    Database* db = Db();
    // Without a database an empty text is logged.
    DebugLog(db ? db->LastSQLErrorDescription() : QString());
}

}  // namespace krna::ChangeExchange
