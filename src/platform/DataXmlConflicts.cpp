/*
 * Turns the conflicts an import has collected into SyncConflicts rows and counts those still open.
 * The importer calls WriteConflicts once, after its last table and before the commit, so the
 * records stand or fall with the imported rows. ConflictValueText gives values of different types
 * one text form: the importer compares a stored and an arriving value in it before noting a field
 * conflict, and WriteConflicts stores both sides in it. A database without the table counts as
 * having no conflicts, which is no error.
 */
#include "platform/DataXmlConflicts.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "platform/Database.h"
#include "shared/DebugLog.h"

namespace krna::DataXml {

// A row counts while both RestoredOn and ClearedOn are NULL; setting either one closes it. Text
// that is no number converts to 0.
qint64 OpenConflictCount(Database& db)
{
    if (!db.Connection().tables().contains(QStringLiteral("SyncConflicts"), Qt::CaseInsensitive))
        return 0;
    return db
        .ExecuteScaler(QStringLiteral("SELECT COUNT(*) AS MyCount FROM SyncConflicts WHERE RestoredOn IS NULL AND "
                                      "ClearedOn IS NULL"),
                       {}, QStringLiteral("0"))
        .trimmed()
        .toLongLong();
}

QVariant ConflictValueText(const QVariant& value)
{
    // The null keeps the string type, so it binds as SQL NULL and stays distinct from an empty
    // text when the importer compares two values.
    if (value.isNull() || !value.isValid())
        return QVariant(QMetaType(QMetaType::QString));
    switch (value.typeId()) {
        case QMetaType::QDateTime:
            return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case QMetaType::QDate:
            return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        // A boolean column's true and an arriving integer 1 both become "1", so they do not pass
        // for a conflict.
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case QMetaType::QByteArray:
            return QString::fromLatin1(value.toByteArray().toBase64());
        default:
            return value.toString();
    }
}

bool WriteConflicts(Database& db, const std::vector<Conflict>& conflicts, const QString& sourceFile, QString* error)
{
    if (conflicts.empty() || !db.Connection().tables().contains(QStringLiteral("SyncConflicts"), Qt::CaseInsensitive))
        return true;
    // One time for the whole batch; it also fills KeptOn and LostOn where a conflict leaves them
    // empty.
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    for (const Conflict& conflict : conflicts) {
        const QVariant kept = ConflictValueText(conflict.kept);
        const QVariant lost = ConflictValueText(conflict.lost);
        QSqlQuery insert(db.Connection());
        insert.prepare(
            QStringLiteral("INSERT INTO SyncConflicts (AddedOn, Kind, TableName, RowUniqueID, FieldName, KeptValue, "
                           "LostValue, KeptBy, LostBy, KeptOn, LostOn, RowData) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?)"));
        const QVariant none(QMetaType(QMetaType::QString));
        // Values bind by position, so this list must keep the order of the columns named in the
        // INSERT.
        for (const QVariant& value :
             {QVariant(now), QVariant(int(conflict.kind)), QVariant(conflict.table), QVariant(conflict.uniqueId),
              conflict.field.isEmpty() ? none : QVariant(conflict.field), kept, lost, QVariant(conflict.keptBy),
              QVariant(conflict.lostBy), QVariant(conflict.keptOn.isEmpty() ? now : conflict.keptOn),
              QVariant(conflict.lostOn.isEmpty() ? now : conflict.lostOn),
              conflict.rowData.isEmpty() ? none : QVariant(conflict.rowData)})
            insert.addBindValue(value);
        if (!insert.exec()) {
            *error = QStringLiteral("A conflict could not be kept in SyncConflicts: ") + insert.lastError().text();
            // Rows inserted before the failure are left to the caller's rollback.
            return false;
        }
    }
    const QString file =
        sourceFile.isEmpty() ? QStringLiteral("A data file") : QStringLiteral("The sync file '%1'").arg(sourceFile);
    const QString message =
        QStringLiteral(
            "%1 met %2 edit(s) that another computer had made to the same data (first: the %3 row '%4'%5). One "
            "value stands on every copy; the other is kept: \"krna5admin conflicts --psd FILE\" lists them, "
            "and --restore ID brings one back.")
            .arg(file)
            .arg(conflicts.size())
            .arg(conflicts.front().table, conflicts.front().uniqueId,
                 conflicts.front().field.isEmpty() ? QString()
                                                   : QStringLiteral(", field %1").arg(conflicts.front().field));
    DebugLog(message);
    return true;
}

}  // namespace krna::DataXml
