// krna5admin compare: are two copies of a company in step?
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

#include "admin/AdminInternal.h"
#include "admin/AdminTool.h"
#include "platform/Database.h"
#include "platform/Schema.h"

namespace krna::Admin {

using namespace Internal;

namespace {

// Limits the printed lines only; the counts go on past it. Listed rows share the limit with
// counted differences under --verbose. CompareRules states the number in words and must be changed
// along with it.
constexpr int kDetailLinesPerTable = 20;
// The age and type rules depend on these column names, not on table names: a full-export table
// that gains such a column falls under the rule.
const QString kActivityDate = QStringLiteral("ActivityDate");
const QString kAttachmentType = QStringLiteral("AttachmentType");

// A column value in comparable form: "N" for NULL, "V" + the value's text otherwise,
// so that NULL and empty text differ. Dates compare as yyyy-mm-dd hh:nn:ss whichever
// engine returned them; reals to 12 significant digits.
QString Normalize(const QVariant& value, ColumnType type)
{
    // Must come first, as a null QVariant would convert to 0 or to empty text and then equal a
    // real value.
    if (!value.isValid() || value.isNull())
        return QStringLiteral("N");
    QString text;
    bool ok = false;
    switch (type) {
        case ColumnType::Integer: {
            // A value that isn't a number is compared as its text instead of becoming 0, which
            // matters on SQLite, where an integer column can hold text.
            const qlonglong number = value.toLongLong(&ok);
            text = ok ? QString::number(number) : value.toString();
            break;
        }
        case ColumnType::Real: {
            const double number = value.toDouble(&ok);
            // Hides rounding noise: 0.30000000000000004 and 0.3 both become "0.3".
            text = ok ? QString::number(number, 'g', 12) : value.toString();
            break;
        }
        case ColumnType::DateTime:
            // Fractions of a second are dropped. A value that arrives as text is kept as it is, so
            // it matches only when it is already written in this form.
            text = value.typeId() == QMetaType::QDateTime
                       ? value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                       : value.toString();
            break;
        case ColumnType::Blob:
            // Two hex digits a byte; Shown relies on that to work out the size.
            text = QString::fromLatin1(value.toByteArray().toHex());
            break;
        case ColumnType::Text:
            text = value.toString();
            break;
    }
    // The prefix also keeps the text "N" apart from NULL: it becomes "VN".
    return QLatin1Char('V') + text;
}

// Turns the result of Normalize into text for the report. It is for reading only: two long texts
// or two blobs of equal size can look the same here and still differ.
QString Shown(const QString& normalized, ColumnType type)
{
    if (normalized == QLatin1String("N"))
        return QStringLiteral("NULL");
    const QString text = normalized.mid(1);
    if (type == ColumnType::Blob)
        return QStringLiteral("<%1 bytes>").arg(text.size() / 2);
    // Text of 60 characters stays whole; 61 become the first 57 plus three dots. Line breaks are
    // replaced after the cut, so that each difference stays on one line.
    QString shown = text.size() > 60 ? text.left(57) + QStringLiteral("...") : text;
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('\'') + shown + QLatin1Char('\'');
}

// One table of one copy, read in key order: UPPER(UniqueID) as the database computes
// it, compared byte by byte (SQLite's BINARY collation, PostgreSQL's "C"), so that the
// two copies can be walked side by side with one row of each in memory.
class TableCursor {
public:
    // Keeps a reference to columns, so the caller's list must outlive the cursor and stay
    // unchanged.
    TableCursor(krna::Database& db, const QVector<ColumnDef>& columns) : m_query(db.Connection()), m_columns(columns)
    {
        // Has to be set before the query runs. It tells the driver that rows are read once in
        // order and need not be cached.
        m_query.setForwardOnly(true);
        m_postgres = db.Engine() == SqlEngine::PostgreSQL;
    }
    // Runs the query and moves to the first row, so a cursor is ready to read after it returns
    // true. For an empty table it also returns true, with Valid() false.
    bool Open(const QString& table, QString* error)
    {
        QStringList names;
        for (const ColumnDef& column : m_columns) names.append(column.name);
        // Both engines must sort by bytes. Under a language-dependent collation PostgreSQL could
        // order keys differently from SQLite, and the walk in Compare would pass over matching
        // rows and report them as missing on each side.
        const QString order =
            m_postgres ? QStringLiteral("UPPER(UniqueID) COLLATE \"C\"") : QStringLiteral("UPPER(UniqueID)");
        if (!m_query.exec(QStringLiteral("SELECT UPPER(UniqueID), %1 FROM %2 ORDER BY %3")
                              .arg(names.join(QStringLiteral(", ")), table, order))) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(table, m_query.lastError().text().simplified());
            return false;
        }
        // Loads the first row; without it a filled table would look empty.
        Next();
        return true;
    }
    // Key, SortKey and Values describe a row only while this is true; at the end they still hold
    // the last row.
    bool Valid() const { return m_valid; }
    const QString& Key() const { return m_key; }
    // The key as UTF-8 bytes, compared in Compare in the same order the database sorted by.
    const QByteArray& SortKey() const { return m_sortKey; }
    const QStringList& Values() const { return m_values; }
    // Rows read so far, which is the table's total only once Valid() is false.
    qint64 Rows() const { return m_rows; }
    void Next()
    {
        m_valid = m_query.next();
        if (!m_valid)
            return;
        ++m_rows;
        m_key = m_query.value(0).toString();
        m_sortKey = m_key.toUtf8();
        m_values.clear();
        // Shifted by one, because column 0 of the query is the upper-case key and the table's
        // columns follow it.
        for (int i = 0; i < m_columns.size(); ++i) m_values.append(Normalize(m_query.value(i + 1), m_columns[i].type));
    }

private:
    QSqlQuery m_query;
    const QVector<ColumnDef>& m_columns;
    bool m_postgres = false;
    bool m_valid = false;
    QString m_key;
    QByteArray m_sortKey;
    QStringList m_values;
    qint64 m_rows = 0;
};

// What happens to a row that only one copy has: Counted makes the copies differ, Listed goes into
// a separate count and is printed with --verbose, Ignored leaves no trace.
enum class OneSided { Counted, Listed, Ignored };

}  // namespace

// The help text of compare in the command table. It repeats the rules that Compare applies,
// including the 30 days and the 20 lines, so both must be changed together.
QString CompareRules()
{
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
        "    not counted, and listed only with --verbose.\n"
        "Prints each counted difference (at most 20 lines a table) and a summary line; --json prints\n"
        "the same as one JSON document with the row counts of every table; --progress names each\n"
        "table on standard error as it is read. Both copies are read once, side by side.\n"
        "Exit code: 0 when nothing is counted, 1 when something is, 2 on an error.\n");
}

// Short form that turns verbose on, so rows that aren't counted still appear in the lines.
std::optional<CompareResult> Compare(const QString& psdA, const QString& psdB, bool strict, QString* error)
{
    CompareOptions options;
    options.strict = strict;
    options.verbose = true;
    return Compare(psdA, psdB, options, error);
}

// Returns nothing only when a copy can't be opened or read; copies that differ are a normal result
// with equal set to false. Each table is walked like a merge of two sorted lists, and the first
// read error ends the whole comparison.
std::optional<CompareResult> Compare(const QString& psdA, const QString& psdB, const CompareOptions& options,
                                     QString* error)
{
    std::unique_ptr<krna::Database> a = OpenCompanyDatabase(psdA, error);
    if (!a)
        return std::nullopt;
    std::unique_ptr<krna::Database> b = OpenCompanyDatabase(psdB, error);
    if (!b)
        return std::nullopt;

    // Taken once, so every table is judged by the same moment. It has the form Normalize gives
    // dates, with the largest unit first, so comparing the texts compares the times.
    const QString cutoff = QDateTime::currentDateTimeUtc().addDays(-30).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    CompareResult result;
    result.lines.append(QStringLiteral("A = %1").arg(QFileInfo(psdA).absoluteFilePath()));
    result.lines.append(QStringLiteral("B = %1").arg(QFileInfo(psdB).absoluteFilePath()));

    // Holds pointers into the list of CompanyTables(), which therefore has to live on after the
    // loop. Collecting them first gives the total for the progress call.
    QVector<const TableDef*> tables;
    for (const TableDef& table : CompanyTables())
        if (table.shared && table.name != QLatin1String("RoamingWorkstations"))
            tables.append(&table);

    for (int t = 0; t < tables.size(); ++t) {
        const TableDef& table = *tables[t];
        if (options.progress)
            options.progress(table.name, t, int(tables.size()));
        QVector<ColumnDef> columns;  // every column but ID; UniqueID first
        for (const ColumnDef& column : table.columns)
            if (column.name != QLatin1String("ID"))
                columns.append(column);
        // Declared after columns, which both cursors refer to, and closed at the end of each
        // table, before the databases.
        TableCursor left(*a, columns), right(*b, columns);
        QString readError;
        if (!left.Open(table.name, &readError)) {
            if (error)
                *error = QStringLiteral("Unable to read A: ") + readError;
            return std::nullopt;
        }
        if (!right.Open(table.name, &readError)) {
            if (error)
                *error = QStringLiteral("Unable to read B: ") + readError;
            return std::nullopt;
        }
        // -1 means that the table has no such column and the rule is skipped. The positions also
        // fit Values(), which follows the order of columns.
        int activityColumn = -1, typeColumn = -1;
        for (int i = 0; i < columns.size(); ++i) {
            if (columns[i].name == kActivityDate)
                activityColumn = i;
            if (columns[i].name == kAttachmentType)
                typeColumn = i;
        }

        auto oneSided = [&](const QStringList& row) {
            // Decided first, so tables outside the full export are never judged by age or type.
            if (!table.inFullExport)
                return options.strict ? OneSided::Counted : OneSided::Listed;
            if (activityColumn >= 0) {
                const QString& date = row[activityColumn];
                // Skips the leading "V" before comparing. A row dated exactly at the cutoff is
                // ignored, and so is one without a date.
                if (date == QLatin1String("N") || date.mid(1) <= cutoff)
                    return OneSided::Ignored;
            }
            if (typeColumn >= 0) {
                const QString& type = row[typeColumn];
                // A missing type is "N" and matches neither, so such a row is counted.
                if (type == QLatin1String("V2") || type == QLatin1String("V3"))
                    return OneSided::Ignored;
            }
            return OneSided::Counted;
        };

        CompareTable summary;
        summary.name = table.name;
        // Counts the lines that were due, including those beyond the limit, to tell how many were
        // left out.
        int shown = 0;
        auto report = [&](const QString& line, bool counted) {
            (counted ? summary.differences : summary.listed)++;
            // Leaves before shown is raised, so hidden rows don't use up the table's lines.
            if (!counted && !options.verbose)
                return;
            if (shown++ < kDetailLinesPerTable)
                result.lines.append(QStringLiteral("%1 %2").arg(table.name, line));
        };
        auto reportOneSided = [&](const QString& key, const QStringList& row, const char* side) {
            const OneSided kind = oneSided(row);
            if (kind == OneSided::Ignored)
                return;
            report(QStringLiteral("%1: only in %2%3")
                       .arg(key, QString::fromLatin1(side),
                            kind == OneSided::Listed ? QStringLiteral(" (not counted without --strict)") : QString()),
                   kind == OneSided::Counted);
        };

        // Both sides in key order, so that the report reads the same on every run.
        while (left.Valid() || right.Valid()) {
            // A side that has run out counts as the larger one, so the rest of the other side is
            // reported. With keys 1, 2, 4 in A and 2, 3 in B: 1 is only in A, 2 matches, 3 is only
            // in B, 4 is only in A.
            const int order = !left.Valid()    ? 1
                              : !right.Valid() ? -1
                                               : std::clamp(left.SortKey().compare(right.SortKey()), -1, 1);
            if (order < 0) {
                reportOneSided(left.Key(), left.Values(), "A");
                // Only this side moves on; the row waiting on the other side may still match the
                // next one.
                left.Next();
                continue;
            }
            if (order > 0) {
                reportOneSided(right.Key(), right.Values(), "B");
                right.Next();
                continue;
            }
            // UniqueID itself (column 0) matched case-insensitively; its case is not data.
            for (int i = 1; i < columns.size(); ++i) {
                // Each differing column is a difference of its own, so one row with three changed
                // columns adds three.
                if (left.Values()[i] == right.Values()[i])
                    continue;
                report(QStringLiteral("%1: %2 differs: A %3, B %4")
                           .arg(left.Key(), columns[i].name, Shown(left.Values()[i], columns[i].type),
                                Shown(right.Values()[i], columns[i].type)),
                       true);
            }
            left.Next();
            right.Next();
        }
        // Both cursors are at their end here, so these are full row counts.
        summary.rowsA = left.Rows();
        summary.rowsB = right.Rows();

        // With 25 lines due, 20 were printed and this one says "and 5 more".
        if (shown > kDetailLinesPerTable)
            result.lines.append(
                QStringLiteral("%1: ... and %2 more").arg(table.name).arg(shown - kDetailLinesPerTable));
        result.differences += summary.differences;
        result.listed += summary.listed;
        result.tables.append(summary);
    }
    // Listed rows don't count here: without --strict, copies that differ only in those are still
    // equal.
    result.equal = result.differences == 0;
    QString summaryLine = result.equal ? QStringLiteral("The copies are equal.")
                                       : QStringLiteral("%1 difference(s).").arg(result.differences);
    // With --strict the listed count is 0, since such rows are counted instead, so this hint can't
    // appear together with it.
    if (result.listed > 0 && !options.verbose)
        result.lines.append(QStringLiteral("%1 row(s) present in one copy only are not counted (--verbose lists them, "
                                           "--strict counts them).")
                                .arg(result.listed));
    result.lines.append(summaryLine);
    return result;
}

// The counts are complete, while "report" holds the same lines as the text output, with the same
// limit for each table. "notCounted" is the listed count.
QByteArray CompareResultJson(const CompareResult& result)
{
    QJsonArray tables;
    for (const CompareTable& table : result.tables)
        tables.append(QJsonObject{{QStringLiteral("name"), table.name},
                                  {QStringLiteral("rowsA"), table.rowsA},
                                  {QStringLiteral("rowsB"), table.rowsB},
                                  {QStringLiteral("differences"), table.differences},
                                  {QStringLiteral("notCounted"), table.listed}});
    QJsonObject object{{QStringLiteral("equal"), result.equal},
                       {QStringLiteral("differences"), result.differences},
                       {QStringLiteral("notCounted"), result.listed},
                       {QStringLiteral("tables"), tables},
                       {QStringLiteral("report"), QJsonArray::fromStringList(result.lines)}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

}  // namespace krna::Admin
