#pragma once
// Text templates with numbered placeholders {0}..{16}, unique ID normalisation
// and the SQL date text.
#include <QDateTime>
#include <QString>
#include <QVariantList>

namespace krna {

// Replaces {0}..{16} in ascending order with the values' texts. Integers are written
// as plain decimal digits, dates as the general date text, an empty QString as empty
// text. A missing index or a null QVariant leaves its placeholder unchanged.
QString FillTemplate(const QString& tmpl, const QVariantList& values = {});

// Braces removed, blanks trimmed, upper case.
QString NormalizeUniqueID(const QString& id);

// "yyyymmdd hh:nn:ss"; "NULL" when nullAllowed and dt is not later than NoDate().
QString FormatSQLDate(const QDateTime& dt, bool nullAllowed);

}  // namespace krna
