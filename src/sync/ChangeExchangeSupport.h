#pragma once
// Small helpers shared by the change-exchange steps (order numbers, change export,
// sending and applying changes, order backups). Internal to the sync library.
#include <QString>
#include <QVariantList>
#include <optional>

namespace krna {

class Database;
class ImportExportEngine;

namespace ChangeExchange {

// The open company's database, or null when no company is open.
Database* Db();
// The import/export engine of the company being processed, or null.
ImportExportEngine* Engine();

// A scalar text read as a whole number the way the agent reads numbers: a fraction
// rounds to the nearest whole number; nothing when the text is empty, not numeric or
// outside the range.
std::optional<qint32> ToLong(const QString& text);
std::optional<qint16> ToInteger(const QString& text);

// The number, or 0 when the text holds none (the skip-and-continue reading).
qint32 LongOrZero(const QString& text);
qint16 IntegerOrZero(const QString& text);

// The three lines of a failed state update: message, statement, database error text.
void LogUpdateFailure(const QString& message, const QString& sqlTemplate, const QVariantList& values);

}  // namespace ChangeExchange
}  // namespace krna
