// krna5admin rejected (the rows of sync files that the company database refused) and
// krna5admin upgrade (the company upgrader).
#include <QBuffer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <pugixml.hpp>

#include "admin/AdminInternal.h"
#include "admin/AdminTool.h"
#include "platform/DataXmlImport.h"
#include "platform/DataXmlReader.h"
#include "platform/Database.h"
#include "platform/FileManager.h"
#include "platform/Schema.h"
#include "platform/SchemaUpgrade.h"

namespace krna::Admin {

using namespace Internal;

namespace {

// Longer values are cut in the listing (the row itself is kept whole).
constexpr qsizetype kShownValueLength = 60;

// Stores the message if the caller gave a place for it and returns false, so that a failing step
// can be written as one "return Fail(...)".
bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool HasRejectedRows(krna::Database& db, QString* error)
{
    // The comparison ignores case because PostgreSQL folds unquoted table names to lower case,
    // while SQLite reports them as they were created.
    if (db.Connection().tables().contains(QStringLiteral("RejectedRows"), Qt::CaseInsensitive))
        return true;
    return Fail(error, QStringLiteral("This company database has no rejected rows table yet; upgrade it first "
                                      "(krna5admin upgrade)."));
}

// NULL and numbers return early and are not cut. Other values are cut after quoting and escaping:
// a text of 58 plain characters plus its two quotes makes 60 and is shown whole, while one of 59
// loses its closing quote and ends in "...".
QString Shown(const DataXml::Value& value)
{
    QString text;
    switch (value.kind) {
        case DataXml::ValueKind::Null:
            return QStringLiteral("NULL");
        case DataXml::ValueKind::Integer:
        case DataXml::ValueKind::Real:
            return value.data.toString();
        case DataXml::ValueKind::Binary:
            text = QStringLiteral("0x") + QString::fromLatin1(value.data.toByteArray().toHex());
            break;
        default:
            // Quoted, so that a text where a number belongs shows as one.
            text = QLatin1Char('\'') + value.data.toString() + QLatin1Char('\'');
            // Line breaks and tabs become visible escapes, so that a value cannot break the
            // one-line layout of its row.
            text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
            text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
            text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
            break;
    }
    if (text.size() > kShownValueLength)
        text = text.left(kShownValueLength) + QStringLiteral("...");
    return text;
}

// "Column=value" for every value of the kept row; the reader's error when it is damaged.
QString ShownRow(const QString& document)
{
    // The buffer reads from this array instead of copying it, so the array has to outlive the
    // reader.
    QByteArray bytes = document.toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    DataXml::Reader reader(&buffer);
    DataXml::TableHeader header;
    std::vector<DataXml::Value> row;
    // The first row of the first table is all that is shown. A damaged document gives a text
    // instead of a failure, so that one bad row does not end the whole listing.
    if (!reader.ReadStart() || !reader.NextTable(&header) || !reader.NextRow(&row))
        return QStringLiteral("(the kept row cannot be read: %1)").arg(reader.ErrorText());
    QStringList fields;
    // Stops at the shorter of the two lists, so a row with more values than named columns does not
    // read past the header.
    for (size_t i = 0; i < row.size() && i < size_t(header.columns.size()); ++i)
        fields.append(header.columns.at(qsizetype(i)) + QLatin1Char('=') + Shown(row[i]));
    return fields.join(QStringLiteral("  "));
}

// The value element for text typed on the command line into a column of the table.
const char* ValueKindFor(const QString& table, const QString& column)
{
    const TableDef* def = FindTable(table);
    if (def) {
        for (const ColumnDef& c : def->columns) {
            // Column names are typed by hand here, so their case does not matter.
            if (c.name.compare(column, Qt::CaseInsensitive) != 0)
                continue;
            switch (c.type) {
                case ColumnType::Integer:
                    return "i";
                case ColumnType::Real:
                    return "r";
                case ColumnType::DateTime:
                    return "d";
                case ColumnType::Blob:
                    return "b";
                case ColumnType::Text:
                    return "s";
            }
        }
    }
    // A table or column that the schema does not know is sent as text.
    return "s";
}

// Puts the values of sets (COLUMN=VALUE) and nulls (COLUMN) into the kept row.
bool MendRow(QString* document, const QStringList& sets, const QStringList& nulls, QString* error)
{
    // The edits go into a parsed copy and *document is assigned at the very end, so an unknown
    // column or a malformed --set leaves the caller's text as it was. A column named in both lists
    // ends up null, because the nulls are applied after the sets.
    const QByteArray bytes = document->toUtf8();
    pugi::xml_document xml;
    if (!xml.load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default, pugi::encoding_utf8))
        return Fail(error, QStringLiteral("The kept row cannot be read."));
    pugi::xml_node table = xml.child("KrnaData").child("Table");
    pugi::xml_node row = table.child("Row");
    const QString tableName = QString::fromUtf8(table.attribute("name").value());
    // Finds a value by position: the value elements are named after their type, not their column.
    // With columns A, B and C, asking for "b" gives index 1 and so the second child of Row. The
    // result is an empty node when the column is not listed or the row is too short.
    auto valueOf = [&](const QString& column) -> pugi::xml_node {
        int index = 0;
        for (pugi::xml_node c = table.child("Columns").child("Column"); c; c = c.next_sibling("Column"), ++index) {
            if (QString::fromUtf8(c.attribute("name").value()).compare(column, Qt::CaseInsensitive) != 0)
                continue;
            pugi::xml_node value = row.first_child();
            for (int i = 0; i < index && value; ++i) value = value.next_sibling();
            return value;
        }
        return {};
    };
    auto replace = [&](const QString& column, const char* kind, const QString& text) {
        pugi::xml_node old = valueOf(column);
        if (!old)
            return Fail(error, QStringLiteral("The row has no column '%1'.").arg(column));
        // The new element goes in before the old one is removed, which keeps its place in the row.
        // Appending it instead would shift the values against their columns. A new element is
        // needed because its name carries the type, which may change, for example from "s" to "i"
        // or "n".
        pugi::xml_node value = row.insert_child_before(kind, old);
        if (!text.isEmpty()) {
            // Binary values are typed as hex digits but stored as base64, so 0AFF becomes the
            // bytes 0A FF and then "Cv8=".
            const QByteArray utf8 =
                qstrcmp(kind, "b") == 0 ? QByteArray::fromHex(text.toLatin1()).toBase64() : text.toUtf8();
            value.text().set(utf8.constData());
        }
        row.remove_child(old);
        return true;
    };
    for (const QString& set : sets) {
        const qsizetype equals = set.indexOf(QLatin1Char('='));
        // Rejects a missing "=" (-1) and an empty column name (0). The first "=" is the one that
        // splits, so "Notes=a=b" sets Notes to "a=b".
        if (equals <= 0)
            return Fail(error, QStringLiteral("--set needs COLUMN=VALUE, not '%1'.").arg(set));
        const QString column = set.left(equals);
        if (!replace(column, ValueKindFor(tableName, column), set.mid(equals + 1)))
            return false;
    }
    for (const QString& column : nulls) {
        if (!replace(column, "n", QString()))
            return false;
    }
    // pugixml may hand over the output in several pieces, so each one is appended.
    struct Out : pugi::xml_writer {
        QByteArray bytes;
        void write(const void* data, size_t size) override
        {
            bytes.append(static_cast<const char*>(data), qsizetype(size));
        }
    } out;
    // Raw format adds no indentation or line breaks to the stored row.
    xml.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    *document = QString::fromUtf8(out.bytes);
    return true;
}

}  // namespace

bool ListRejected(const QString& psd, QString* output, QString* error)
{
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db || !HasRejectedRows(*db, error))
        return false;
    QSqlQuery query(db->Connection());
    // The rows are read once from start to end, so the driver need not keep the earlier ones in
    // memory.
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT ID, AddedOn, SyncFile, SenderUniqueID, SenderName, TableName, RowUniqueID, "
                                   "Deletion, Reason, RowData, RetriedOn FROM RejectedRows ORDER BY ID")))
        return Fail(error, QStringLiteral("The rejected rows could not be read: ") + query.lastError().text());
    QString text;
    int count = 0;
    int pending = 0;
    while (query.next()) {
        ++count;
        // The numbers passed to value() are positions in the SELECT list above, where 10 is
        // RetriedOn. Changing the order of the columns means changing these numbers too.
        const bool retried = !query.value(10).isNull();
        if (!retried)
            ++pending;
        const QString senderName = query.value(4).toString();
        const QString senderId = query.value(3).toString();
        // Uses "name (ID)" when there is a name, the bare ID when there is none, and a fixed text
        // when both are empty.
        const QString sender = senderName.isEmpty()
                                   ? (senderId.isEmpty() ? QStringLiteral("an unknown sender") : senderId)
                                   : QStringLiteral("%1 (%2)").arg(senderName, senderId);
        text += QStringLiteral("#%1  %2  from %3  file %4\n")
                    .arg(query.value(0).toString(), DisplayValue(query.value(1)), sender,
                         query.value(2).toString().isEmpty() ? QStringLiteral("-") : query.value(2).toString());
        // All values are passed in one arg() call, which replaces the markers in a single pass. A
        // "%1" inside a reason or an ID is therefore printed as it stands.
        text += QStringLiteral("    %1%2 '%3', %4: %5\n")
                    .arg(query.value(7).toInt() == 1 ? QStringLiteral("deletion of ") : QString(),
                         query.value(5).toString(), query.value(6).toString(),
                         retried ? QStringLiteral("applied again on ") + DisplayValue(query.value(10))
                                 : QStringLiteral("not applied"),
                         query.value(8).toString());
        text += QStringLiteral("    ") + ShownRow(query.value(9).toString()) + QLatin1Char('\n');
    }
    // The summary line goes in front at the end, because the counts are known only after the last
    // row.
    text.prepend(QStringLiteral("%1 rejected row(s), %2 not applied.\n").arg(count).arg(pending));
    if (output)
        *output = text;
    return true;
}

bool RetryRejected(const QString& psd, qint64 id, const QStringList& sets, const QStringList& nulls, QString* output,
                   QString* error)
{
    // The kept row goes through the ordinary data file import, changed first by MendRow if values
    // were given. The rejected row is marked as applied last, so any earlier failure leaves it
    // open for another try.
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db || !HasRejectedRows(*db, error))
        return false;
    QSqlQuery query(db->Connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT TableName, RowUniqueID, RowData, RetriedOn FROM RejectedRows WHERE ID = ?"));
    query.addBindValue(id);
    if (!query.exec())
        return Fail(error, QStringLiteral("The rejected rows could not be read: ") + query.lastError().text());
    if (!query.next())
        return Fail(error, QStringLiteral("There is no rejected row #%1.").arg(id));
    const QString table = query.value(0).toString();
    const QString uniqueId = query.value(1).toString();
    QString document = query.value(2).toString();
    // A row that has been applied once is refused, so that its old values cannot overwrite later
    // changes to the same record.
    if (!query.value(3).isNull())
        return Fail(error, QStringLiteral("The rejected row #%1 was applied already, on %2.")
                               .arg(id)
                               .arg(DisplayValue(query.value(3))));
    // Ends the SELECT before the import writes through the same connection. The values needed
    // later have been copied out by now.
    query.finish();
    if ((!sets.isEmpty() || !nulls.isEmpty()) && !MendRow(&document, sets, nulls, error))
        return false;

    // The importer takes a path, so the row is written to a file. The folder and the file in it
    // are deleted when this object goes out of scope, on the error returns as well.
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/data.xml");
    QFile file(path);
    // The flush is checked because a small write can sit in the buffer and fail only when it
    // reaches the disk.
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(document.toUtf8()) < 0 || !file.flush())
        return Fail(error, QStringLiteral("The row could not be written to a temporary file."));
    // Closed before the import opens the same path.
    file.close();
    DataXml::ImportOptions options;
    options.ignoreUnknownTables = false;
    options.keepRefusedRows = false;  // it goes in, or nothing changes
    DataXml::ImportResult result;
    QString importError;
    if (!DataXml::ImportDataFile(*db, path, options, &result, &importError))
        return Fail(error, QStringLiteral("The %1 row '%2' was not applied: %3").arg(table, uniqueId, importError));
    // An import can succeed and still have skipped the row. That counts as a failure here, and the
    // rejected row stays unmarked.
    if (!result.skipped.empty())
        return Fail(error, QStringLiteral("The %1 row '%2' was not applied: this copy has a change to that row that "
                                          "has not been sent to the main system yet.")
                               .arg(table, uniqueId));
    // Saves the document as it was applied, so the listing later shows the mended values. Any
    // count other than 1 is an error, but by then the row itself is already in its table, which is
    // why the message reports both facts.
    if (db->ExecuteNonQuery(QStringLiteral("UPDATE RejectedRows SET RetriedOn = GETUTCDATE(), RowData = '{0}' "
                                           "WHERE ID = {1}"),
                            {document, id}) != 1)
        return Fail(error, QStringLiteral("The %1 row '%2' was applied, but the rejected row #%3 could not be marked "
                                          "so: %4")
                               .arg(table, uniqueId)
                               .arg(id)
                               .arg(db->LastSQLErrorDescription()));
    if (output)
        *output = QStringLiteral("The %1 row '%2' was applied (rejected row #%3).\n").arg(table, uniqueId).arg(id);
    return true;
}

bool Upgrade(const QString& psd, QString* output, QString* error)
{
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db)
        return false;
    // Created after the database and so destroyed before it.
    std::unique_ptr<Upgrader> upgrader = CreateUpgrader();
    if (!upgrader)
        return Fail(error, QStringLiteral("The company upgrader could not be created."));
    SchemaUpgradeReport report;
    const bool ok = upgrader->UpgradeCompany(*db, &report, error);
    // Runs before the result is looked at, so the upgrader is shut down after a failed upgrade
    // too.
    upgrader->PreTerminate();
    if (!ok)
        return false;
    QString text;
    for (const QString& line : report.changed) text += line + QLatin1Char('\n');
    for (const QString& line : report.leftAsIs) text += line + QLatin1Char('\n');
    // Neither list had a line, so there was nothing to change and nothing to mention.
    if (text.isEmpty())
        text = QStringLiteral("The company database is up to date.\n");
    if (output)
        *output = text;
    return true;
}

}  // namespace krna::Admin
