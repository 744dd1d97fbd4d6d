// krna5admin compare: are two copies of a company in step?
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

#include "platform/Database.h"
#include "platform/Schema.h"
#include "platform/admin/AdminInternal.h"
#include "platform/admin/AdminTool.h"

namespace krna::Admin {

using namespace Internal;

namespace {

// Limits the detail lines printed for a table, not the differences counted.
constexpr int kDetailLinesPerTable = 20;
const QString kActivityDate = QStringLiteral("ActivityDate");
const QString kAttachmentType = QStringLiteral("AttachmentType");

// A column value in comparable form: "N" for NULL, "V" + the value's text otherwise,
// so that NULL and empty text differ. Dates compare as yyyy-mm-dd hh:nn:ss whichever
// engine returned them; reals to 12 significant digits.
QString Normalize(const QVariant& value, ColumnType type) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("N");
    QString text;
    bool ok = false;
    switch (type) {
    // A value that does not convert to a number is compared by its text, so it still shows up as a
    // difference instead of passing for 0.
    case ColumnType::Integer: {
        const qlonglong number = value.toLongLong(&ok);
        text = ok ? QString::number(number) : value.toString();
        break;
    }
    case ColumnType::Real: {
        // Rounding hides the noise of binary fractions: 0.1 + 0.2 and 0.3 both become "0.3".
        const double number = value.toDouble(&ok);
        text = ok ? QString::number(number, 'g', 12) : value.toString();
        break;
    }
    case ColumnType::DateTime:
        text = value.typeId() == QMetaType::QDateTime
                   ? value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                   : value.toString();
        break;
    case ColumnType::Blob: text = QString::fromLatin1(value.toByteArray().toHex()); break;
    case ColumnType::Text: text = value.toString(); break;
    }
    return QLatin1Char('V') + text;
}

// Turns a result of Normalize into text for a report line; it must follow any change to the "N"
// and "V" prefixes. Binary data is in hex there, two characters a byte, so six characters show as
// <3 bytes>. Text over 60 characters is cut to 57 plus "...", and line breaks are escaped to keep
// the report at one line per difference.
QString Shown(const QString& normalized, ColumnType type) {
    if (normalized == QLatin1String("N")) return QStringLiteral("NULL");
    const QString text = normalized.mid(1);
    if (type == ColumnType::Blob) return QStringLiteral("<%1 bytes>").arg(text.size() / 2);
    QString shown = text.size() > 60 ? text.left(57) + QStringLiteral("...") : text;
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('\'') + shown + QLatin1Char('\'');
}

// One copy's table in memory. The values of a row stand in the order of columns, so an index found
// in one is good for the other.
struct TableRows {
    QVector<ColumnDef> columns;  // every column but ID; UniqueID first
    QHash<QString, QStringList> rows;  // by upper-case UniqueID
};

// Reads a whole table into out, normalized. The column list comes from the schema and not from the
// database, so both copies give the same columns in the same order. Rows are added to what out
// already holds, so a caller hands in a fresh TableRows.
bool ReadTable(krna::Database& db, const TableDef& table, TableRows* out, QString* error) {
    out->columns.clear();
    QStringList names;
    for (const ColumnDef& column : table.columns) {
        if (column.name == QLatin1String("ID")) continue;
        out->columns.append(column);
        names.append(column.name);
    }
    QSqlQuery query(db.Connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), table.name))) {
        if (error) *error = QStringLiteral("%1: %2").arg(table.name, query.lastError().text().simplified());
        return false;
    }
    while (query.next()) {
        QStringList values;
        values.reserve(out->columns.size());
        for (int i = 0; i < out->columns.size(); ++i) values.append(Normalize(query.value(i), out->columns[i].type));
        // The first value is the UniqueID, which relies on the schema listing it ahead of the
        // other columns once ID is left out. mid(1) drops the "V". insert replaces an equal key,
        // so the IDs must be distinct regardless of case for each row to be compared.
        out->rows.insert(values.front().mid(1).toUpper(), values);
    }
    return true;
}

// What becomes of a row found in one copy only: counted as a difference, shown without being
// counted, or left out of the report.
enum class OneSided { Counted, Listed, Ignored };

}  // namespace

// This text is written by hand, while Compare goes by the schema's shared and inFullExport flags
// and by its own 30 days and types 2 and 3. A change to any of these has to be made here too.
QString CompareRules() {
    return QStringLiteral(
        "Compares every shared table of the two copies, except RoamingWorkstations (each copy\n"
        "keeps its own). Rows are matched by UniqueID; every column but ID (the local key) is\n"
        "compared. Counted as a difference:\n"
        "  - a column that differs in a row present in both copies;\n"
        "  - a row of a full-export table present in one copy only, except what the full export\n"
        "    leaves out by design: activity (EmployeeActivity, CustomerActivity, VendorActivity,\n"
        "    ProductActivity) whose ActivityDate is 30 days old or older, and Attachments of\n"
        "    AttachmentType 2 or 3; these are not reported at all;\n"
        "  - with --strict only: a row present in one copy only of a shared table outside the full\n"
        "    export (Orders, OrderItems, PurchaseOrders, PurchaseOrderItems, Measurements,\n"
        "    OrderNumberSync, PurchaseOrderNumberSync). These travel as changes only, so rows made\n"
        "    before a copy's initial sync are missing from it by design; without --strict they are\n"
        "    listed but not counted.\n"
        "Exit code: 0 when nothing is counted, 1 when something is, 2 on an error.\n");
}

// Reads each shared table from both copies, matches the rows by key and collects report lines and
// a count. Copies that differ are still a successful result; nullopt means that a database could
// not be opened or a table not read.
std::optional<CompareResult> Compare(const QString& psdA, const QString& psdB, bool strict, QString* error) {
    std::unique_ptr<krna::Database> a = OpenCompanyDatabase(psdA, error);
    if (!a) return std::nullopt;
    std::unique_ptr<krna::Database> b = OpenCompanyDatabase(psdB, error);
    if (!b) return std::nullopt;

    // In the same form as a normalized date, so that comparing the texts compares the times. It is
    // taken once, so all tables are held to the same moment.
    const QString cutoff =
        QDateTime::currentDateTimeUtc().addDays(-30).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    CompareResult result;
    result.lines.append(QStringLiteral("A = %1").arg(QFileInfo(psdA).absoluteFilePath()));
    result.lines.append(QStringLiteral("B = %1").arg(QFileInfo(psdB).absoluteFilePath()));

    for (const TableDef& table : CompanyTables()) {
        if (!table.shared || table.name == QLatin1String("RoamingWorkstations")) continue;
        TableRows rowsA, rowsB;
        QString readError;
        if (!ReadTable(*a, table, &rowsA, &readError)) {
            if (error) *error = QStringLiteral("Unable to read A: ") + readError;
            return std::nullopt;
        }
        if (!ReadTable(*b, table, &rowsB, &readError)) {
            if (error) *error = QStringLiteral("Unable to read B: ") + readError;
            return std::nullopt;
        }
        const QVector<ColumnDef>& columns = rowsA.columns;
        int activityColumn = -1, typeColumn = -1;
        for (int i = 0; i < columns.size(); ++i) {
            if (columns[i].name == kActivityDate) activityColumn = i;
            if (columns[i].name == kAttachmentType) typeColumn = i;
        }

        // Decides about a row without a partner. strict matters only for tables outside the full
        // export; the exceptions for activity and attachments apply only to tables inside it, and
        // go by column name, not by table name.
        auto oneSided = [&](const QStringList& row) {
            if (!table.inFullExport) return strict ? OneSided::Counted : OneSided::Listed;
            if (activityColumn >= 0) {
                const QString& date = row[activityColumn];
                // A missing date is treated as old. A time equal to the cutoff is ignored too; one
                // second later it counts.
                if (date == QLatin1String("N") || date.mid(1) <= cutoff) return OneSided::Ignored;
            }
            if (typeColumn >= 0) {
                const QString& type = row[typeColumn];
                if (type == QLatin1String("V2") || type == QLatin1String("V3")) return OneSided::Ignored;
            }
            return OneSided::Counted;
        };

        int tableCounted = 0, tableListed = 0, shown = 0;
        auto report = [&](const QString& line, bool counted) {
            (counted ? tableCounted : tableListed)++;
            // shown goes on counting past the limit, which gives the closing line its number: with
            // 23 lines, 20 are printed and "... and 3 more" follows.
            if (shown++ < kDetailLinesPerTable) result.lines.append(QStringLiteral("%1 %2").arg(table.name, line));
        };
        auto reportOneSided = [&](const QString& key, const QStringList& row, const char* side) {
            const OneSided kind = oneSided(row);
            if (kind == OneSided::Ignored) return;
            report(QStringLiteral("%1: only in %2%3")
                       .arg(key, QString::fromLatin1(side),
                            kind == OneSided::Listed ? QStringLiteral(" (not counted without --strict)") : QString()),
                   kind == OneSided::Counted);
        };

        // In UniqueID order, so that the report reads the same on every run.
        QStringList keysB = rowsB.rows.keys();
        keysB.sort();
        // This pass handles the pairs and the rows only in B; the pass over A's keys below is left
        // with the rows only in A, so no pair is compared twice.
        for (const QString& key : keysB) {
            const QStringList& right = rowsB.rows[key];
            const auto match = rowsA.rows.constFind(key);
            if (match == rowsA.rows.constEnd()) {
                reportOneSided(key, right, "B");
                continue;
            }
            const QStringList& left = match.value();
            // UniqueID itself (column 0) matched case-insensitively; its case is not data.
            for (int i = 1; i < columns.size(); ++i) {
                if (left[i] == right[i]) continue;
                // Each differing column counts by itself: a row with three changed columns adds 3
                // differences.
                report(QStringLiteral("%1: %2 differs: A %3, B %4")
                           .arg(key, columns[i].name, Shown(left[i], columns[i].type),
                                Shown(right[i], columns[i].type)),
                       true);
            }
        }
        QStringList keysA = rowsA.rows.keys();
        keysA.sort();
        for (const QString& key : keysA)
            if (!rowsB.rows.contains(key)) reportOneSided(key, rowsA.rows[key], "A");

        if (shown > kDetailLinesPerTable)
            result.lines.append(QStringLiteral("%1: ... and %2 more").arg(table.name).arg(shown - kDetailLinesPerTable));
        // Lines that were only listed stay out of the sum, so the copies can be reported equal
        // below such lines.
        result.differences += tableCounted;
    }
    result.equal = result.differences == 0;
    result.lines.append(result.equal
                            ? QStringLiteral("The copies are equal.")
                            : QStringLiteral("%1 difference(s).").arg(result.differences));
    return result;
}

}  // namespace krna::Admin
