// krna5admin conflicts: the edits that lost when two copies changed the same data
// (SyncConflicts, docs/conflicts.md), and bringing one back.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "admin/AdminInternal.h"
#include "admin/AdminTool.h"
#include "platform/DataXmlConflicts.h"
#include "platform/Database.h"
#include "platform/Schema.h"

namespace krna::Admin {

using namespace Internal;

namespace {

// Returning false lets a caller report and leave in one statement, as in return Fail(error, ...).
// A null error drops the text but still yields false.
bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// ListConflicts and RestoreConflict call this before their first query, so an older database gives
// a hint to upgrade instead of a raw SQL error.
bool HasConflicts(krna::Database& db, QString* error)
{
    // The comparison ignores case because PostgreSQL folds unquoted names: a table created as
    // SyncConflicts is listed there as syncconflicts.
    if (db.Connection().tables().contains(QStringLiteral("SyncConflicts"), Qt::CaseInsensitive))
        return true;
    return Fail(error, QStringLiteral("This company database has no conflicts table yet; upgrade it first "
                                      "(krna5admin upgrade)."));
}

// The numbers are the stored values of the Kind column. RestoreConflict branches on the same ones,
// so a new kind needs a name here and a branch there.
QString KindName(int kind)
{
    switch (kind) {
        case 1:
            return QStringLiteral("field");
        case 2:
            return QStringLiteral("undone deletion");
        case 3:
            return QStringLiteral("deleted edit");
    }
    return QStringLiteral("unknown");
}

// For messages, not for SQL: quotes inside the value are not doubled. NULL stands without quotes,
// so a missing value differs from the empty text '' and from the text 'NULL'.
QString Quoted(const QVariant& value)
{
    return value.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + value.toString() + QLatin1Char('\'');
}

// The order is a contract: both readers fetch by position, for example 2 for Kind, 7 for
// LostValue, 13 for RestoredOn and 14 for ClearedOn. A new column belongs at the end, or those
// indexes shift.
const QString kColumns = QStringLiteral(
    "ID, AddedOn, Kind, TableName, RowUniqueID, FieldName, KeptValue, LostValue, KeptBy, LostBy, KeptOn, LostOn, "
    "RowData, RestoredOn, ClearedOn");

}  // namespace

qint64 OpenConflictCount(krna::Database& db)
{
    return DataXml::OpenConflictCount(db);
}

// Reads the conflicts in ID order and builds either the JSON list or the text in one pass. The
// output is assigned after the last row, so a failure leaves it untouched.
bool ListConflicts(const QString& psd, bool json, QString* output, QString* error)
{
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db || !HasConflicts(*db, error))
        return false;
    // Declared after db so that it is destroyed before the connection it uses; the same order
    // holds in RestoreConflict.
    QSqlQuery query(db->Connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM SyncConflicts ORDER BY ID").arg(kColumns)))
        return Fail(error, QStringLiteral("The conflicts could not be read: ") + query.lastError().text());
    QString text;
    QJsonArray list;
    int open = 0;
    int total = 0;
    while (query.next()) {
        ++total;
        // A conflict is open while both dates are NULL. RestoredOn is tested first, so it would
        // decide the state if both were set.
        const QString state = !query.value(13).isNull() ? QStringLiteral("restored on ") + DisplayValue(query.value(13))
                              : !query.value(14).isNull()
                                  ? QStringLiteral("cleared on ") + DisplayValue(query.value(14))
                                  : QStringLiteral("open");
        if (state == QLatin1String("open"))
            ++open;
        const int kind = query.value(2).toInt();
        if (json) {
            QJsonObject c;
            c.insert(QStringLiteral("id"), query.value(0).toLongLong());
            c.insert(QStringLiteral("addedOn"), DisplayValue(query.value(1)));
            c.insert(QStringLiteral("kind"), KindName(kind));
            c.insert(QStringLiteral("table"), query.value(3).toString());
            c.insert(QStringLiteral("uniqueId"), query.value(4).toString());
            // NULL becomes a JSON null and not an empty string, so a reader can tell a missing
            // field or value from an empty one.
            c.insert(QStringLiteral("field"), query.value(5).isNull() ? QJsonValue() : query.value(5).toString());
            c.insert(QStringLiteral("keptValue"), query.value(6).isNull() ? QJsonValue() : query.value(6).toString());
            c.insert(QStringLiteral("lostValue"), query.value(7).isNull() ? QJsonValue() : query.value(7).toString());
            c.insert(QStringLiteral("keptBy"), query.value(8).toString());
            c.insert(QStringLiteral("lostBy"), query.value(9).toString());
            c.insert(QStringLiteral("keptOn"), DisplayValue(query.value(10)));
            c.insert(QStringLiteral("lostOn"), DisplayValue(query.value(11)));
            // RowData holds JSON text, nested here as an object rather than as an escaped string.
            // Text that does not parse gives an empty object.
            c.insert(QStringLiteral("row"),
                     query.value(12).isNull() ? QJsonValue()
                                              : QJsonDocument::fromJson(query.value(12).toString().toUtf8()).object());
            c.insert(QStringLiteral("state"), state);
            list.append(c);
            continue;
        }
        // The arguments go in through one arg call, which replaces the markers in a single pass; a
        // name that itself contains %3 is not expanded again.
        text += QStringLiteral("#%1  %2  %3 %4 '%5'%6  (%7)\n")
                    .arg(query.value(0).toString(), DisplayValue(query.value(1)), KindName(kind),
                         query.value(3).toString(), query.value(4).toString(),
                         query.value(5).isNull() ? QString() : QStringLiteral(", field ") + query.value(5).toString(),
                         state);
        text += QStringLiteral("    kept: %1 by %2 (%3)\n")
                    .arg(Quoted(query.value(6)), query.value(8).toString(), DisplayValue(query.value(10)));
        // For kind 3 the lost side is a whole row held in RowData, so the line says so instead of
        // printing LostValue.
        text += QStringLiteral("    lost: %1 by %2 (%3)\n")
                    .arg(kind == 3 ? QStringLiteral("the row, kept whole") : Quoted(query.value(7)),
                         query.value(9).toString(), DisplayValue(query.value(11)));
    }
    if (json) {
        QJsonObject all;
        all.insert(QStringLiteral("open"), open);
        all.insert(QStringLiteral("conflicts"), list);
        *output = QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented));
        return true;
    }
    // The hint appears while something is open. With five rows, one restored and one cleared, the
    // line begins "5 conflict(s), 3 open." and the hint follows.
    text +=
        QStringLiteral("%1 conflict(s), %2 open.%3\n")
            .arg(total)
            .arg(open)
            .arg(open > 0 ? QStringLiteral(" --restore ID brings the losing side back (a new edit that then travels "
                                           "to every copy); --clear ID puts one away.")
                          : QString());
    *output = text;
    return true;
}

// Brings the losing side back by kind (1 updates a field, 2 deletes the row, others insert the
// kept row) or, with clearOnly, changes no data. The data change and the mark on the conflict
// share one transaction, so a conflict is not marked without its change.
bool RestoreConflict(const QString& psd, qint64 id, bool clearOnly, QString* output, QString* error)
{
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db || !HasConflicts(*db, error))
        return false;
    QSqlQuery query(db->Connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM SyncConflicts WHERE ID = ?").arg(kColumns));
    query.addBindValue(id);
    if (!query.exec())
        return Fail(error, QStringLiteral("The conflict could not be read: ") + query.lastError().text());
    if (!query.next())
        return Fail(error, QStringLiteral("There is no conflict #%1.").arg(id));
    // Either date closes a conflict for good here, so the same one cannot be restored twice or
    // restored after being cleared.
    if (!query.value(13).isNull() || !query.value(14).isNull())
        return Fail(error, QStringLiteral("Conflict #%1 is no longer open.").arg(id));
    const int kind = query.value(2).toInt();
    // The table and field come from the company's own table; only the schema's names
    // become SQL text, every value is bound.
    const TableDef* table = FindTable(query.value(3).toString());
    // This check comes before the clearOnly branch, so clearing also needs a table that the schema
    // knows and shares.
    if (!table || !table->shared)
        return Fail(error, QStringLiteral("Conflict #%1 names the table '%2', which does not travel.")
                               .arg(id)
                               .arg(query.value(3).toString()));
    // The values are copied out now because the query is finished before the transaction starts
    // and gives no values afterwards.
    const QString uniqueId = query.value(4).toString();
    const QString field = query.value(5).toString();
    const QVariant lost = query.value(7);
    const QString rowData = query.value(12).toString();
    // Ends the SELECT, so that no open read cursor is left on the connection when the transaction
    // begins.
    query.finish();

    if (!db->Begin())
        return Fail(error, QStringLiteral("A transaction could not be started: ") + db->LastSQLErrorDescription());
    bool ok = true;
    QString done;
    if (clearOnly) {
        done = QStringLiteral("Conflict #%1 was cleared; nothing else changed.").arg(id);
    } else if (kind == 1) {
        const ColumnDef* column = nullptr;
        for (const ColumnDef& c : table->columns)
            if (c.name.compare(field, Qt::CaseInsensitive) == 0)
                column = &c;
        // ID and UniqueID identify the row, and the UPDATE below finds it by UniqueID, so neither
        // may be overwritten with a lost value.
        if (!column || column->name == QLatin1String("ID") || column->name == QLatin1String("UniqueID")) {
            db->Rollback();
            return Fail(error, QStringLiteral("Conflict #%1 names the field '%2', which %3 does not have.")
                                   .arg(id)
                                   .arg(field, table->name));
        }
        QSqlQuery update(db->Connection());
        update.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE UniqueID = ?").arg(table->name, column->name));
        update.addBindValue(lost);
        update.addBindValue(uniqueId);
        // Exactly one row must change. Zero rows is no SQL error, so the count is what reveals
        // that the row has since been deleted.
        ok = update.exec() && update.numRowsAffected() == 1;
        if (!ok && error)
            *error = update.lastError().text().isEmpty() ? QStringLiteral("the row is no longer there")
                                                         : update.lastError().text();
        done = QStringLiteral("%1 '%2': %3 is %4 again; the edit travels to every copy with the next passes.")
                   .arg(table->name, uniqueId, column->name, Quoted(lost));
    } else if (kind == 2) {
        QSqlQuery remove(db->Connection());
        remove.prepare(QStringLiteral("DELETE FROM %1 WHERE UniqueID = ?").arg(table->name));
        remove.addBindValue(uniqueId);
        // Unlike the update above, the row count is not checked: a row that is already gone is the
        // result wanted.
        ok = remove.exec();
        if (!ok && error)
            *error = remove.lastError().text();
        done = QStringLiteral("%1 '%2' is deleted again; the deletion travels to every copy with the next passes.")
                   .arg(table->name, uniqueId);
    } else {
        const QJsonObject row = QJsonDocument::fromJson(rowData.toUtf8()).object();
        QStringList names;
        QStringList marks;
        QVariantList values;
        // Walking the schema's columns rather than the JSON keys keeps unknown keys out of the
        // SQL. A column missing from the saved row is left out of the INSERT.
        for (const ColumnDef& c : table->columns) {
            // The old ID is not put back; the row is known by its UniqueID, which is restored with
            // the other columns.
            if (c.name == QLatin1String("ID"))
                continue;
            for (auto it = row.begin(); it != row.end(); ++it) {
                if (it.key().compare(c.name, Qt::CaseInsensitive) != 0)
                    continue;
                names.append(c.name);
                marks.append(QStringLiteral("?"));
                // A JSON null becomes a null string variant, which is bound as SQL NULL.
                values.append(it.value().isNull() ? QVariant(QMetaType(QMetaType::QString)) : it.value().toVariant());
            }
        }
        // Also catches RowData that is empty or not valid JSON: the object then has no keys and
        // names stays empty. The transaction is already open, so it is rolled back before leaving.
        if (!names.contains(QStringLiteral("UniqueID"))) {
            db->Rollback();
            return Fail(error, QStringLiteral("Conflict #%1 holds no row to restore.").arg(id));
        }
        QSqlQuery insert(db->Connection());
        insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                           .arg(table->name, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        // Names, marks and values grew together in the loop above, so the binding order matches
        // the column list.
        for (const QVariant& value : values) insert.addBindValue(value);
        ok = insert.exec();
        if (!ok && error)
            *error = insert.lastError().text();
        done = QStringLiteral("%1 '%2' stands again as it was; it travels to every copy with the next passes.")
                   .arg(table->name, uniqueId);
    }
    // The mark must hit exactly one row. Here %1 takes the column name through arg, while {0} is
    // left for ExecuteNonQuery to fill with the ID.
    if (ok)
        ok = db->ExecuteNonQuery(QStringLiteral("UPDATE SyncConflicts SET %1 = GETUTCDATE() WHERE ID = {0}")
                                     .arg(clearOnly ? QStringLiteral("ClearedOn") : QStringLiteral("RestoredOn")),
                                 {id}) == 1;
    if (!ok || !db->Commit()) {
        // The reason is picked before Rollback, which could replace the connection's last error.
        // Text already set by a failed branch is preferred to the database's own.
        const QString why = error && !error->isEmpty() ? *error : db->LastSQLErrorDescription();
        db->Rollback();
        return Fail(error, QStringLiteral("Conflict #%1 could not be restored: %2").arg(id).arg(why));
    }
    *output = done + QLatin1Char('\n');
    return true;
}

}  // namespace krna::Admin
