/*
 * Turns values into text for numbered templates, unique IDs and SQL dates. FillTemplate converts
 * each value through ValueText and leaves the placeholder standing when that yields nothing.
 */
#include "shared/Templates.h"

#include "shared/DateTime.h"

namespace krna {
namespace {

// Values beyond index 16 are ignored.
constexpr int kLastPlaceholder = 16;

// The text of one value, or nothing when the value cannot be written as text.
std::optional<QString> ValueText(const QVariant& value)
{
    // The typed cases come before the null check, so a null QString still gives empty text and
    // clears its placeholder.
    switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
            return QString::number(value.toLongLong());
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            return QString::number(value.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3.
            return QString::number(value.toDouble(), 'g', 15);
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QMetaType::QDateTime:
            return GeneralDateText(value.toDateTime());
        case QMetaType::QDate:
            return GeneralDateText(QDateTime(value.toDate(), QTime(0, 0, 0)));
        default:
            break;
    }
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.canConvert<QString>())
        return value.toString();
    return std::nullopt;
}

}  // namespace

QString FillTemplate(const QString& tmpl, const QVariantList& values)
{
    QString text = tmpl;
    // Each pass searches the text already filled, so a value holding "{1}" put in for {0} is
    // itself filled by the next pass. The closing brace in the search text keeps {1} from matching
    // {10}.
    for (int n = 0; n <= kLastPlaceholder && n < values.size(); ++n) {
        const auto valueText = ValueText(values.at(n));
        if (!valueText)
            continue;
        text.replace(u'{' + QString::number(n) + u'}', *valueText);
    }
    return text;
}

// Braces go before the trim, so blanks just inside them are dropped too: "{ ab12 }" gives "AB12".
QString NormalizeUniqueID(const QString& id)
{
    QString s = id;
    s.remove(u'{');
    s.remove(u'}');
    return s.trimmed().toUpper();
}

QString FormatSQLDate(const QDateTime& dt, bool nullAllowed)
{
    // Compared by its fields: the agent's dates carry no zone.
    const QDateTime fields = dt.isValid() ? QDateTime(dt.date(), dt.time()) : NoDate();
    // An invalid date has become NoDate() above, so it gives NULL here; when null is not allowed,
    // NoDate()'s own fields are written.
    if (nullAllowed && fields <= NoDate())
        return QStringLiteral("NULL");
    return FormatDateFields(QStringLiteral("%1%2%3 %4:%5:%6"), fields);
}

}  // namespace krna
