// krna5admin seed: sample data of a drapery and window-treatment business.
//
// Everything goes in one transaction through prepared multi-row INSERT statements,
// so that 100,000 rows per large table take seconds on either engine. Lookup tables
// are filled only while they are empty (a second seed reuses them); the large tables
// always grow.
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <functional>
#include <map>
#include <random>

#include "admin/AdminInternal.h"
#include "admin/AdminTool.h"
#include "platform/Database.h"
#include "platform/Schema.h"

namespace krna::Admin {

using namespace Internal;

namespace {

// SQLite: prepared multi-row INSERT ... VALUES statements with every value bound.
// PostgreSQL: one array parameter per column, unnested by the server
// (INSERT ... SELECT * FROM unnest($1::text[], ...)): the driver sends parameters as
// literals of one EXECUTE text, and a few large arrays parse far faster than many
// thousands of single literals.
class BulkInserter {
public:
    // The columns must be in the order of the values in each row and must not be empty, since
    // their number divides 960. For SQLite the batch is as many whole rows as fit into 960 bound
    // values, because SQLite limits the parameters of one statement: 19 columns give 50 rows, or
    // 950 values. The lower bound of 1 covers a table wider than 960 columns.
    BulkInserter(krna::Database& db, const QString& table, const QStringList& columns)
        : m_db(db.Connection()), m_postgres(db.Engine() == SqlEngine::PostgreSQL), m_table(table), m_columns(columns)
    {
        // The types matter for the array casts of PostgreSQL. A table or column missing from the
        // schema counts as text, and names are compared with their case here.
        const TableDef* def = FindTable(table);
        for (const QString& column : columns) {
            ColumnType type = ColumnType::Text;
            if (def)
                for (const ColumnDef& c : def->columns)
                    if (c.name == column)
                        type = c.type;
            m_types.append(type);
        }
        // SQLite: about 960 values per statement; PostgreSQL: rows per array.
        m_batch = m_postgres ? 5000 : qMax(1, 960 / int(columns.size()));
    }

    bool Add(QVariantList row)
    {
        // The row is kept in memory until a batch is full. A false result can therefore be about
        // any row of that batch, not just the one added last.
        m_buffer.append(std::move(row));
        return m_buffer.size() < m_batch || Flush();
    }
    // Has to be called after the last Add. Otherwise the rows of a batch that is not full are
    // dropped with the object.
    bool Finish() { return m_buffer.isEmpty() || Flush(); }
    const QString& Error() const { return m_error; }

private:
    // Names the array type that each parameter is cast to, since unnest needs to know what its
    // elements are. Integers use bigint, so the 64-bit order numbers fit.
    static QString ArrayType(ColumnType type)
    {
        switch (type) {
            case ColumnType::Integer:
                return QStringLiteral("bigint[]");
            case ColumnType::Real:
                return QStringLiteral("float8[]");
            case ColumnType::DateTime:
                return QStringLiteral("timestamp[]");
            case ColumnType::Blob:
                return QStringLiteral("bytea[]");
            case ColumnType::Text:
                break;
        }
        return QStringLiteral("text[]");
    }
    // One column of the buffered rows as a PostgreSQL array literal.
    QString ArrayLiteral(int column) const
    {
        QString text;
        // About 24 characters are assumed for each element. The guess affects the number of
        // reallocations, not the result.
        text.reserve(int(m_buffer.size()) * 24);
        text += QLatin1Char('{');
        bool first = true;
        for (const QVariantList& row : m_buffer) {
            if (!first)
                text += QLatin1Char(',');
            first = false;
            const QVariant& value = row[column];
            // NULL has to stand without quotes. In quotes, PostgreSQL would read it as a text of
            // four letters.
            if (value.isNull()) {
                text += QStringLiteral("NULL");
                continue;
            }
            QString element;
            // Binary data is written in the hex form of bytea, and a double with 17 significant
            // digits, which is enough to read back the same number. The remaining values use their
            // plain text form.
            if (value.typeId() == QMetaType::QByteArray)
                element = QStringLiteral("\\x") + QString::fromLatin1(value.toByteArray().toHex());
            else if (value.typeId() == QMetaType::Double)
                element = QString::number(value.toDouble(), 'g', 17);
            else
                element = value.toString();
            // Backslashes are doubled first. The other way round, the backslashes just added in
            // front of quotes would be doubled as well and the quotes would end the element early.
            // The bytes 0A FF go in as \x0aff and stand in the literal as "\\x0aff".
            element.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
            element.replace(QLatin1Char('"'), QStringLiteral("\\\""));
            text += QLatin1Char('"') + element + QLatin1Char('"');
        }
        text += QLatin1Char('}');
        return text;
    }
    // For columns A (integer) and B (text), PostgreSQL gets "SELECT * FROM unnest(?::bigint[],
    // ?::text[])" whatever the number of rows. SQLite gets one group of marks per row, so two rows
    // give "VALUES (?,?),(?,?)".
    QString Statement(int rows) const
    {
        if (m_postgres) {
            QStringList arrays;
            for (int i = 0; i < m_columns.size(); ++i) arrays.append(QStringLiteral("?::") + ArrayType(m_types[i]));
            return QStringLiteral("INSERT INTO %1 (%2) SELECT * FROM unnest(%3)")
                .arg(m_table, m_columns.join(QStringLiteral(", ")), arrays.join(QStringLiteral(", ")));
        }
        const QString one = QLatin1Char('(') +
                            QStringList(m_columns.size(), QStringLiteral("?")).join(QLatin1Char(',')) +
                            QLatin1Char(')');
        return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
            .arg(m_table, m_columns.join(QStringLiteral(", ")), QStringList(rows, one).join(QLatin1Char(',')));
    }
    // Sends the buffered rows as one statement and empties the buffer. Called with at least one
    // row, because Add and Finish both check first.
    bool Flush()
    {
        const int rows = int(m_buffer.size());
        QSqlQuery* query = nullptr;
        std::unique_ptr<QSqlQuery> rest;
        // The prepared statement is reused for every full batch. On PostgreSQL its text does not
        // depend on the number of rows, so the short last batch can use it too. On SQLite 120 rows
        // in batches of 50 run it twice, and the remaining 20 get a statement of their own.
        if (rows == m_batch || m_postgres) {
            if (!m_full) {
                m_full = std::make_unique<QSqlQuery>(m_db);
                if (!m_full->prepare(Statement(rows)))
                    return Failed(*m_full);
            }
            query = m_full.get();
        } else {
            rest = std::make_unique<QSqlQuery>(m_db);
            if (!rest->prepare(Statement(rows)))
                return Failed(*rest);
            query = rest.get();
        }
        // PostgreSQL binds one value per column, SQLite one per cell. The cells go row by row,
        // which is the order of the marks in the statement.
        if (m_postgres) {
            for (int column = 0; column < m_columns.size(); ++column) query->bindValue(column, ArrayLiteral(column));
        } else {
            int index = 0;
            for (const QVariantList& row : m_buffer)
                for (const QVariant& value : row) query->bindValue(index++, value);
        }
        // The query holds its own copies of the bound values, so the buffer can be emptied before
        // it runs.
        m_buffer.clear();
        return query->exec() || Failed(*query);
    }
    bool Failed(const QSqlQuery& query)
    {
        // Driver messages may span several lines; simplified() turns them into one.
        m_error = QStringLiteral("Unable to insert into %1: %2").arg(m_table, query.lastError().text().simplified());
        return false;
    }

    // Refers to the connection of the database object, which must live longer than the inserter.
    QSqlDatabase& m_db;
    bool m_postgres;
    QString m_table;
    QStringList m_columns;
    // Parallel to m_columns: the type at i belongs to the column at i.
    QVector<ColumnType> m_types;
    int m_batch = 1;
    QVector<QVariantList> m_buffer;
    // Prepared at the first batch that can use it, and kept until the inserter is destroyed.
    std::unique_ptr<QSqlQuery> m_full;
    QString m_error;
};

// Splits a list written as one literal. Empty parts are dropped, so an entry cannot be empty. In
// lists that are read in pairs or triples, an empty value would move all the entries after it.
QStringList Words(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

// A few names have accented letters, so the source has to stay UTF-8, which is how Words reads it.
// They also reach the email addresses built from first names.
const QStringList kFirstNames = Words(
    "James|Mary|Robert|Patricia|John|Jennifer|Michael|Linda|David|Elizabeth|William|Barbara|Richard|"
    "Susan|Joseph|Jessica|Thomas|Sarah|Charles|Karen|Daniel|Nancy|Matthew|Lisa|Anthony|Betty|Mark|"
    "Margaret|Steven|Sandra|Paul|Ashley|Andrew|Dorothy|Joshua|Kimberly|Kenneth|Emily|Kevin|Donna|"
    "José|Zoë|Renée|François");
// One name has an apostrophe, which is harmless to the inserts because the values are bound and
// not put into the SQL text.
const QStringList kLastNames = Words(
    "Smith|Johnson|Williams|Brown|Jones|Garcia|Miller|Davis|Rodriguez|Martinez|Hernandez|Lopez|"
    "Gonzalez|Wilson|Anderson|Thomas|Taylor|Moore|Jackson|Martin|Lee|Perez|Thompson|White|Harris|"
    "Sanchez|Clark|Ramirez|Lewis|Robinson|Walker|Young|Allen|King|Wright|Scott|Torres|Nguyen|Hill|"
    "O'Brien|Müller|García-Lee");
const QStringList kStreets = Words(
    "Maple Ave|Oak St|Elm Dr|Cedar Ln|Pine Ct|Willow Way|Birch Rd|Lakeview Blvd|Hillcrest Dr|"
    "Sunset Ave|Park Pl|River Rd|Meadow Ln|Forest Ave|Highland Dr|Spring St|Church St|Main St");
const QStringList kCities = Words(
    "Springfield|Riverside|Fairview|Franklin|Greenville|Bristol|Clinton|Madison|Georgetown|Salem|"
    "Ashland|Dover|Oxford|Milton|Newport|Burlington|Arlington|Kingston");
const QStringList kStates = Words("OH|PA|NY|NJ|MI|IN|IL|WI|KY|TN|NC|VA|GA|FL|TX|CO");
const QStringList kColors =
    Words("Ivory|Linen|Charcoal|Navy|Sage|Taupe|Ochre|Slate|Blush|Graphite|Sand|Pearl|Espresso|Teal|Cream");
const QStringList kPatterns =
    Words("Solid|Damask|Stripe|Plaid|Herringbone|Ikat|Floral|Geometric|Trellis|Chevron|Houndstooth|Paisley");
const QStringList kActivityTypes = Words("Call|Email|Visit|Note|Quote Sent|Follow-up|Meeting");
const QStringList kSubjects = Words(
    "Discussed fabric samples|Left voicemail about install date|Sent quote for living room drapes|"
    "Confirmed measurements|Customer asked about motorization|Scheduled install|Reviewed invoice|"
    "Delivered swatch book|Rush order requested|Warranty question");

// The source of the random values in the sample rows. Every call moves the same engine forward, so
// adding, removing or reordering a call changes the values that follow, even in other tables. The
// same seed repeats the picks, but not the UniqueIDs, nor the dates, which count back from the
// current time.
struct Random {
    explicit Random(quint32 seed) : engine(seed) {}
    // Both ends can come up, and low must not be greater than high.
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine); }
    // Rounds to whole cents, so that 12.3456 becomes 12.35.
    double Money(double low, double high)
    {
        return std::round(std::uniform_real_distribution<double>(low, high)(engine) * 100.0) / 100.0;
    }
    // Eighth-inch precision, as a measurer writes it down.
    double Inches(int low, int high) { return Int(low * 8, high * 8) / 8.0; }
    // The list must not be empty. The result refers to an entry of the list and is valid as long
    // as the list is.
    const QString& Pick(const QStringList& list) { return list[Int(0, int(list.size()) - 1)]; }
    // The last group is padded to four digits, so 42 is written as 0042.
    QString Phone()
    {
        return QStringLiteral("(%1) %2-%3")
            .arg(Int(201, 989))
            .arg(Int(200, 999))
            .arg(Int(0, 9999), 4, 10, QLatin1Char('0'));
    }
    // The array starts uninitialized because every byte is set in the loop.
    QByteArray Bytes(int size)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data) c = char(Int(0, 255));
        return data;
    }
    std::mt19937 engine;
};

// The UniqueIDs of one table that the seed refers to. IDs read from the database are
// kept as text. IDs this seed makes share one random stem (the first 24 characters of a
// version 4 GUID, new for every table and run) and end in a 12-digit counter: they cost
// no memory however many rows are made, and each lands at the end of its UniqueID index
// (fully random GUIDs touch a different index page for every row, which is what made a
// large seed slow unless most of the index stayed in memory).
class IdList {
public:
    // Listed and made IDs count as one list, with the listed ones first.
    int size() const { return int(m_listed.size()) + m_made; }
    QString operator[](int i) const
    {
        // Positions below the number of listed IDs come from the database. The others are
        // calculated from the stem.
        if (i < m_listed.size())
            return m_listed[i];
        // The counter starts at 0 after the listed IDs and is written as 12 upper-case hex digits.
        // With no listed IDs, position 26 ends in 00000000001A.
        return m_stem + QStringLiteral("%1").arg(qulonglong(i - m_listed.size()), 12, 16, QLatin1Char('0')).toUpper();
    }
    // Has to happen before the first MakeNext. Each ID added later would move the made ones up by
    // one position, and an index saved earlier would then mean another row.
    void AddListed(const QString& id) { m_listed.append(id); }
    QString MakeNext()
    {
        // The first 24 characters are the groups of 8, 4, 4 and 4 with their four hyphens, so the
        // 12 digits of the counter complete the ID.
        if (m_stem.isEmpty())
            m_stem = NewUniqueID().left(24);
        // Counted first, so that the new ID is the one at the last position.
        ++m_made;
        return (*this)[size() - 1];
    }

private:
    QStringList m_listed;
    QString m_stem;
    int m_made = 0;
};

// Fills the tables in the order of their references and remembers the UniqueIDs of each table,
// from which later rows take their parents. Each table goes through Insert, directly or by way of
// Lookup. The first failure stores its message and ends the run; undoing the rows is left to the
// caller's transaction.
class Seeder {
public:
    // The current time is taken once, so all the dates of a run are measured from the same moment.
    Seeder(krna::Database& db, const SeedOptions& options)
        : m_db(db),
          m_rng(options.randomSeed),
          m_n(qMax(1, options.rows)),
          m_now(QDateTime::currentDateTimeUtc()),
          m_progress(options.progress)
    {
    }

    bool Run(QString* error);
    // Counts the rows handed to the inserters, including those still in a batch, so it is the
    // number inserted only after Run has succeeded.
    qint64 Rows() const { return m_rows; }

private:
    using RowMaker = std::function<QVariantList(int)>;

    // Inserts count rows (UniqueID first, then the maker's values for columns).
    bool Insert(const QString& table, const QStringList& columns, int count, const RowMaker& make)
    {
        // Reported before the table is filled, with the planned number of rows.
        if (m_progress)
            m_progress(table, count);
        // UniqueID is put in front here, so the callers leave it out of both their columns and
        // their values.
        BulkInserter inserter(m_db, table, QStringList{QStringLiteral("UniqueID")} + columns);
        // std::map: the lists stay where they are while other tables are added, so the
        // makers may hold references to them.
        IdList& ids = m_ids[table];
        for (int i = 0; i < count; ++i) {
            // The ID is made before the maker runs and is the same one the list returns for this
            // position. This lets later tables find row i of this call at the old size of the list
            // plus i.
            QVariantList row{ids.MakeNext()};
            row += make(i);
            // The inserter is local, so its message is copied before it goes away.
            if (!inserter.Add(std::move(row)))
                return Fail(inserter.Error());
            ++m_rows;
        }
        // Sends the last, incomplete batch.
        return inserter.Finish() || Fail(inserter.Error());
    }
    // A lookup table: filled only while empty, otherwise its rows are reused.
    bool Lookup(const QString& table, const QStringList& columns, int count, const RowMaker& make)
    {
        // Reads the existing UniqueIDs even though nothing may be inserted, because later tables
        // need them as parents.
        QSqlQuery existing(m_db.Connection());
        if (!existing.exec(QStringLiteral("SELECT UniqueID FROM ") + table))
            return Fail(QStringLiteral("Unable to read %1: %2").arg(table, existing.lastError().text()));
        IdList& ids = m_ids[table];
        while (existing.next()) ids.AddListed(existing.value(0).toString());
        // One existing row is enough to leave the table alone. It is not topped up to count, so
        // later code must use the size of the list and not the number of names in this source.
        if (ids.size() > 0)
            return true;
        return Insert(table, columns, count, make);
    }
    // Keeps the message for Run to pass on and returns false, so that it can end a chain of
    // conditions.
    bool Fail(const QString& text)
    {
        m_error = text;
        return false;
    }
    // A table that has not been filled in this run gets an empty list here. That makes it possible
    // to ask for the size before the first insert.
    const IdList& Ids(const char* table) { return m_ids[QString::fromLatin1(table)]; }
    // A random parent. The table must have been filled or read before, since an empty list has no
    // valid range to pick from.
    QString Id(const char* table)
    {
        const IdList& ids = Ids(table);
        return ids[m_rng.Int(0, ids.size() - 1)];
    }
    // A fixed parent by position. The index wraps around, so position 5 in a list of 4 is the
    // entry at 1. The list must not be empty, because its size is the divisor.
    QString IdAt(const char* table, int i)
    {
        const IdList& ids = Ids(table);
        return ids[i % ids.size()];
    }
    // Both limits are days before now, the nearer one first. Negative limits give dates in the
    // future: Date(-45, -14) is about two to six weeks ahead.
    QString Date(int daysAgoLow, int daysAgoHigh)
    {
        // Picks a whole hour in the range and adds up to 59 minutes and 59 seconds, so that the
        // times are not all on the hour. The step to 64 bits comes before the multiplication by
        // 3600.
        const qint64 seconds = qint64(m_rng.Int(daysAgoLow * 24, daysAgoHigh * 24)) * 3600 + m_rng.Int(0, 3599);
        return m_now.addSecs(-seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // Activity: every third row older than 30 days (left out of the full export), the
    // others within the last 29 days; none near the boundary.
    QString ActivityDate(int i) { return i % 3 == 0 ? Date(32, 400) : Date(0, 28); }
    // Continues after the highest number in use. An empty table gives 0 and so starts at 1. Call
    // it before the rows of this run are inserted.
    qint64 NextNumber(const QString& sql) { return m_db.ExecuteScaler(sql, {}, QStringLiteral("0")).toLongLong() + 1; }

    bool SeedLookups();
    bool SeedPeople();
    bool SeedProducts();
    bool SeedOrders();
    bool SeedAttachments();

    krna::Database& m_db;
    Random m_rng;
    // The requested number of rows, at least 1. The large tables use it directly and the others a
    // fraction or multiple of it, so it can serve as a divisor.
    int m_n;
    QDateTime m_now;
    std::function<void(const QString& table, qint64 rows)> m_progress;
    std::map<QString, IdList> m_ids;  // UniqueIDs per table, for references
    qint64 m_rows = 0;
    QString m_error;
    // Set by Run before any table is filled, and read when the orders get their sync state.
    bool m_main = true;
    // Read from the Company row by Run and written to every order and purchase order.
    int m_referenceCode = 0;
};

// For tables whose first value after UniqueID is the name: puts entry i in front of the remaining
// values.
QVariantList Named(const QStringList& names, int i, QVariantList rest = {})
{
    QVariantList row{names[i]};
    row += rest;
    return row;
}

// Parents come before the tables that refer to them, for example SecurityRoles before
// SecurityRoleAccess. The makers use IdAt where a row needs a certain parent. The "||" chains stop
// at the first table that fails, so the order of the terms is the order of the inserts.
bool Seeder::SeedLookups()
{
    const QStringList productTypes = Words(
        "Drapery|Roman Shade|Roller Shade|Cellular Shade|Wood Blind|Faux Wood Blind|Shutter|"
        "Vertical Blind|Drapery Hardware|Fabric|Valance|Cornice");
    if (!Lookup(QStringLiteral("ProductTypes"),
                {QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Category"),
                 QStringLiteral("IsFabric"), QStringLiteral("SortOrder"), QStringLiteral("Inactive")},
                int(productTypes.size()), [&](int i) {
                    // Entries 0, 1 and 9 (Drapery, Roman Shade and Fabric) are the soft treatments
                    // and carry the fabric flag. The positions are tied to the list above, so a
                    // new entry belongs at its end.
                    return Named(
                        productTypes, i,
                        {productTypes[i] + QStringLiteral(" products"),
                         i < 2 || i == 9 ? QStringLiteral("Soft Treatments") : QStringLiteral("Hard Treatments"),
                         i < 2 || i == 9 ? 1 : 0, i + 1, 0});
                }))
        return false;
    const QStringList manufacturers = Words(
        "Northwind Textiles|Bellweather Shade Co.|Cardinal Drapery Works|Summit Blinds|Harbor Hardware|"
        "Lakeside Fabrics|Pinecrest Shutters|Meridian Window Fashions|Aurora Motorization|Keystone Rods");
    if (!Lookup(QStringLiteral("Manufacturers"),
                {QStringLiteral("Name"), QStringLiteral("Code"), QStringLiteral("Website"), QStringLiteral("Phone"),
                 QStringLiteral("Notes"), QStringLiteral("Inactive")},
                int(manufacturers.size()), [&](int i) {
                    // The index makes the code unique even when two names begin with the same
                    // letters: the first is NOR10, the third CAR12.
                    return Named(manufacturers, i,
                                 {manufacturers[i].left(3).toUpper() + QString::number(i + 10),
                                  QStringLiteral("https://example.com/m%1").arg(i), m_rng.Phone(),
                                  i % 3 == 0 ? QVariant() : QVariant(QStringLiteral("Dealer account")), 0});
                }))
        return false;
    const QStringList phoneLabels = Words("Home|Work|Mobile|Fax");
    const QStringList emailLabels = Words("Personal|Work|Billing");
    const QStringList roles = Words("Administrator|Sales Designer|Installer|Office Manager");
    const QStringList features = Words("Customers|Orders|Purchase Orders|Products|Reports|Setup");
    if (!Lookup(QStringLiteral("PhoneLabels"), {QStringLiteral("Name"), QStringLiteral("SortOrder")},
                int(phoneLabels.size()), [&](int i) { return Named(phoneLabels, i, {i + 1}); }) ||
        !Lookup(QStringLiteral("EmailLabels"), {QStringLiteral("Name"), QStringLiteral("SortOrder")},
                int(emailLabels.size()), [&](int i) { return Named(emailLabels, i, {i + 1}); }) ||
        !Lookup(QStringLiteral("SecurityRoles"),
                {QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("IsAdministrator")},
                int(roles.size()),
                [&](int i) {
                    return Named(roles, i, {roles[i] + QStringLiteral(" role"), i == 0 ? 1 : 0});
                }) ||
        !Lookup(QStringLiteral("SecurityRoleAccess"),
                {QStringLiteral("SecurityRoleUniqueID"), QStringLiteral("Feature"), QStringLiteral("AccessLevel")},
                int(roles.size() * features.size()), [&](int i) {
                    // One row for every pair of role and feature, 4 times 6 in all. The quotient
                    // is the role and the remainder the feature, so row 13 is role 2 (Installer)
                    // with feature 1 (Orders). The first role gets level 3 everywhere, the others
                    // a random level from 0 to 2.
                    return QVariantList{IdAt("SecurityRoles", i / int(features.size())), features[i % features.size()],
                                        i / int(features.size()) == 0 ? 3 : m_rng.Int(0, 2)};
                }))
        return false;
    if (!Lookup(QStringLiteral("DeliveryRanges"),
                {QStringLiteral("Name"), QStringLiteral("MinimumMiles"), QStringLiteral("MaximumMiles"),
                 QStringLiteral("Charge")},
                3, [&](int i) {
                    // Four bounds make three ranges that join without gaps: row 1 is "10 to 25
                    // miles" with a charge of 25.
                    static const double bounds[] = {0, 10, 25, 50};
                    return QVariantList{QStringLiteral("%1 to %2 miles").arg(bounds[i]).arg(bounds[i + 1]), bounds[i],
                                        bounds[i + 1], 25.0 * i};
                }))
        return false;
    const QStringList discountGroups = Words("Retail|Designer|Contractor|Wholesale");
    const QStringList templates = Words("Quote|Order Confirmation|Install Reminder|Thank You|Past Due Notice");
    const QStringList charges = Words("Installation|Measure Fee|Rush Fee|Removal of Old Treatments|Trip Charge");
    const QStringList groups = Words("Builders|Interior Designers|Repeat Customers|Commercial Accounts|Home Show 2025");
    if (!Lookup(QStringLiteral("DiscountGroups"),
                {QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("DiscountPercent")},
                int(discountGroups.size()),
                [&](int i) {
                    // The steps of 5 begin at 0, so the first group, Retail, gets no discount.
                    return Named(discountGroups, i, {discountGroups[i] + QStringLiteral(" pricing"), 5.0 * i});
                }) ||
        !Lookup(
            QStringLiteral("EmailTemplates"),
            {QStringLiteral("Name"), QStringLiteral("Subject"), QStringLiteral("Body"), QStringLiteral("TemplateKind")},
            int(templates.size()),
            [&](int i) {
                return Named(
                    templates, i,
                    {QStringLiteral("Your %1 from us").arg(templates[i].toLower()),
                     QStringLiteral("Dear {FirstName},\n\nThank you for choosing us.\n\n<b>Regards</b>"), i + 1});
            }) ||
        !Lookup(
            QStringLiteral("AdditionalCharges"),
            {QStringLiteral("Name"), QStringLiteral("Amount"), QStringLiteral("IsPercent"), QStringLiteral("Taxable")},
            int(charges.size()),
            [&](int i) {
                // Entry 2, the rush fee, is 10 percent. The others are amounts: 45, 60, 90 and
                // 105.
                return Named(charges, i, {i == 2 ? 10.0 : 45.0 + 15.0 * i, i == 2 ? 1 : 0, i % 2});
            }) ||
        !Lookup(QStringLiteral("Groups"), {QStringLiteral("Name"), QStringLiteral("Description")}, int(groups.size()),
                [&](int i) { return Named(groups, i, {QStringLiteral("Mailing group")}); }))
        return false;
    const QStringList orderStatus = Words("Quote|Ordered|In Production|Received|Scheduled|Installed|Closed");
    const QStringList customerTypes = Words("Residential|Commercial|Designer|Builder");
    const QStringList orderTypes = Words("Quote|Sale|Service|Warranty");
    const QStringList payments = Words("Cash|Check|Visa|MasterCard|American Express|Financing");
    const QStringList terms = Words("Due on Receipt|Net 15|Net 30|2% 10 Net 30");
    const QStringList shipping = Words("Customer Pickup|Local Delivery|Ground|Freight");
    if (!Lookup(QStringLiteral("OrderStatusCodes"),
                {QStringLiteral("Code"), QStringLiteral("Description"), QStringLiteral("IsClosed"),
                 QStringLiteral("SortOrder")},
                int(orderStatus.size()),
                [&](int i) {
                    // The code is the first four characters in upper case, so "Quote" gives QUOT.
                    // A new status must differ from the others within those characters to keep the
                    // codes apart. The last one, Closed, is the one marked as closed.
                    return QVariantList{orderStatus[i].left(4).toUpper(), orderStatus[i], i == 6 ? 1 : 0, i + 1};
                }) ||
        !Lookup(QStringLiteral("CustomerTypes"), {QStringLiteral("Name"), QStringLiteral("Description")},
                int(customerTypes.size()),
                [&](int i) { return Named(customerTypes, i, {customerTypes[i] + QStringLiteral(" customer")}); }) ||
        !Lookup(QStringLiteral("OrderTypes"),
                {QStringLiteral("Name"), QStringLiteral("Prefix"), QStringLiteral("RequiresMeasure")},
                int(orderTypes.size()),
                [&](int i) {
                    return Named(orderTypes, i, {orderTypes[i].left(1), i == 1 ? 1 : 0});
                }) ||
        !Lookup(QStringLiteral("PaymentMethods"),
                {QStringLiteral("Name"), QStringLiteral("IsCard"), QStringLiteral("Inactive")}, int(payments.size()),
                [&](int i) {
                    // Positions 2 to 4 are the cards.
                    return Named(payments, i, {i >= 2 && i <= 4 ? 1 : 0, 0});
                }) ||
        !Lookup(QStringLiteral("Terms"),
                {QStringLiteral("Name"), QStringLiteral("DueDays"), QStringLiteral("DiscountDays"),
                 QStringLiteral("DiscountPercent")},
                int(terms.size()),
                [&](int i) {
                    // Parallel to the names above. The last entry, "2% 10 Net 30", is the one with
                    // a discount: 2 percent within 10 days, and the full amount due after 30.
                    static const int due[] = {0, 15, 30, 30};
                    return Named(terms, i, {due[i], i == 3 ? 10 : 0, i == 3 ? 2.0 : 0.0});
                }) ||
        !Lookup(QStringLiteral("ShippingMethods"),
                {QStringLiteral("Name"), QStringLiteral("Carrier"), QStringLiteral("Charge")}, int(shipping.size()),
                [&](int i) {
                    // The first two methods are done without a carrier, so theirs is null. The
                    // charges go up from 0 in steps of 20.
                    return Named(shipping, i, {i >= 2 ? QVariant(QStringLiteral("UPS")) : QVariant(), 20.0 * i});
                }))
        return false;
    const QStringList setup = Words(
        "Orders|DefaultDepositPercent|50|Orders|QuoteExpiryDays|30|Measurements|Units|Inches|"
        "Measurements|RoundTo|0.125|Printing|ShowLogo|1|Printing|FooterText|Thank you for your business!|"
        "Scheduling|InstallSlotMinutes|90|Scheduling|WorkdayStart|08:00");
    if (!Lookup(QStringLiteral("SetupOptions"),
                {QStringLiteral("Section"), QStringLiteral("Name"), QStringLiteral("Value")}, int(setup.size() / 3),
                [&](int i) {
                    // The list holds section, name and value in turn, so row 1 starts at entry 3:
                    // Orders, QuoteExpiryDays, 30. An option is added as a whole triple.
                    return QVariantList{setup[3 * i], setup[3 * i + 1], setup[3 * i + 2]};
                }))
        return false;
    const QStringList taxCodes = Words("ST|County|CITY|TRANSIT");
    const QStringList taxGroups = Words("In County|Out of County|Tax Exempt");
    if (!Lookup(QStringLiteral("SalesTaxCodes"),
                {QStringLiteral("Code"), QStringLiteral("Description"), QStringLiteral("Rate"),
                 QStringLiteral("Authority")},
                int(taxCodes.size()),
                [&](int i) {
                    // Parallel to the codes above. Together the four rates make 7.75 percent, the
                    // rate that SeedOrders charges.
                    static const double rates[] = {5.75, 1.25, 0.5, 0.25};
                    return QVariantList{taxCodes[i].toUpper(), taxCodes[i] + QStringLiteral(" sales tax"), rates[i],
                                        QStringLiteral("Department of Taxation")};
                }) ||
        !Lookup(QStringLiteral("SalesTaxGroups"), {QStringLiteral("Name"), QStringLiteral("Description")},
                int(taxGroups.size()), [&](int i) { return Named(taxGroups, i, {taxGroups[i]}); }) ||
        !Lookup(
            QStringLiteral("SalesTaxGroupCodes"),
            {QStringLiteral("SalesTaxGroupUniqueID"), QStringLiteral("SalesTaxCodeUniqueID")}, 6, [&](int i) {
                // The first four rows give "In County" all four codes, 7.75 percent in all. The
                // last two give "Out of County" the first two codes, 7 percent. "Tax Exempt" gets
                // no row and so has no tax.
                return QVariantList{IdAt("SalesTaxGroups", i < 4 ? 0 : 1), IdAt("SalesTaxCodes", i < 4 ? i : i - 4)};
            }))
        return false;
    const QStringList referrals =
        Words("Website|Friend Referral|Showroom Walk-in|Yard Sign|Home Show|Designer Referral");
    const QStringList reports = Words(
        "Sales by Salesperson|Open Orders|Install Schedule|Purchase Orders Due|Customer List|Commission|"
        "Sales Tax Summary|Product Sales");
    const QStringList jobTypes = Words("Measure|Install|Service Call|Design Consultation");
    const QStringList locations = Words("Main Showroom|Warehouse|North Studio");
    if (!Lookup(QStringLiteral("ReferralMethods"), {QStringLiteral("Name"), QStringLiteral("Inactive")},
                int(referrals.size()), [&](int i) { return Named(referrals, i, {0}); }) ||
        !Lookup(QStringLiteral("Reports"),
                {QStringLiteral("Name"), QStringLiteral("Category"), QStringLiteral("Definition"),
                 QStringLiteral("IsCustom")},
                int(reports.size()),
                [&](int i) {
                    // The first four reports belong to operations, the others to accounting, and
                    // the last one is marked as custom.
                    return Named(reports, i,
                                 {i < 4 ? QStringLiteral("Operations") : QStringLiteral("Accounting"),
                                  QStringLiteral("<report name=\"r%1\"><group by=\"Employee\"/></report>").arg(i),
                                  i == 7 ? 1 : 0});
                }) ||
        !Lookup(QStringLiteral("JobTypes"),
                {QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("DefaultMinutes")},
                int(jobTypes.size()),
                [&](int i) {
                    // The default times rise by half an hour, from 60 minutes for a measure to 150
                    // for a design consultation.
                    return Named(jobTypes, i, {jobTypes[i], 60 + 30 * i});
                }) ||
        !Lookup(QStringLiteral("Locations"),
                {QStringLiteral("Name"), QStringLiteral("Address1"), QStringLiteral("City"), QStringLiteral("State"),
                 QStringLiteral("PostalCode"), QStringLiteral("Phone")},
                int(locations.size()), [&](int i) {
                    // The values in a braced list are evaluated from left to right, so the random
                    // picks are made in a fixed order.
                    return Named(
                        locations, i,
                        {QStringLiteral("%1 %2").arg(100 + 250 * i).arg(m_rng.Pick(kStreets)), m_rng.Pick(kCities),
                         m_rng.Pick(kStates), QStringLiteral("%1").arg(m_rng.Int(10000, 99999)), m_rng.Phone()});
                }))
        return false;
    const QStringList rooms =
        Words("Living Room|Dining Room|Kitchen|Master Bedroom|Bedroom 2|Bathroom|Office|Family Room|Sunroom");
    const QStringList items = Words("Window|Patio Door|Bay Window|French Door|Skylight|Sidelight");
    const QStringList mounts = Words("Inside Mount|Outside Mount|Ceiling Mount");
    const QStringList poStatus = Words("Open|Sent|Acknowledged|Partially Received|Received|Closed");
    const QStringList poItemStatus = Words("Open|Backordered|Received|Cancelled");
    if (!Lookup(QStringLiteral("MeasurementRooms"), {QStringLiteral("Name"), QStringLiteral("SortOrder")},
                int(rooms.size()), [&](int i) { return Named(rooms, i, {i + 1}); }) ||
        !Lookup(QStringLiteral("MeasurementItems"),
                {QStringLiteral("Name"), QStringLiteral("TreatmentKind"), QStringLiteral("SortOrder")},
                int(items.size()),
                [&](int i) {
                    return Named(items, i, {i % 2 ? QStringLiteral("Door") : QStringLiteral("Window"), i + 1});
                }) ||
        !Lookup(QStringLiteral("MeasurementMounts"), {QStringLiteral("Name"), QStringLiteral("Abbreviation")},
                int(mounts.size()),
                [&](int i) { return Named(mounts, i, {QStringLiteral("IM|OM|CM").split(QLatin1Char('|'))[i]}); }) ||
        !Lookup(QStringLiteral("PurchaseOrderStatusCodes"),
                {QStringLiteral("Code"), QStringLiteral("Description"), QStringLiteral("IsClosed")},
                int(poStatus.size()),
                [&](int i) {
                    // The code is the first three letters, such as ACK for "Acknowledged", which
                    // have to differ between the entries.
                    return QVariantList{poStatus[i].left(3).toUpper(), poStatus[i], i == 5 ? 1 : 0};
                }) ||
        !Lookup(QStringLiteral("PurchaseOrderItemStatusCodes"),
                {QStringLiteral("Code"), QStringLiteral("Description"), QStringLiteral("IsReceived")},
                int(poItemStatus.size()), [&](int i) {
                    return QVariantList{poItemStatus[i].left(3).toUpper(), poItemStatus[i], i == 2 ? 1 : 0};
                }))
        return false;

    const QStringList optionNames = Words("Lining|Control|Pleat Style|Hardware Finish");
    // Uses the actual number of product types, so types that were in the database before get their
    // options too. It has to be read after the ProductTypes lookup. The 12 types made here give 48
    // rows.
    const int optionRows = int(Ids("ProductTypes").size() * optionNames.size());
    // The first two values of the three option tables, which therefore cover the same pairs. Row 5
    // is product type 1 with option 1, Control.
    auto option = [&](int i) {
        return QVariantList{IdAt("ProductTypes", i / int(optionNames.size())), optionNames[i % optionNames.size()]};
    };
    if (!Lookup(QStringLiteral("Discounts"),
                {QStringLiteral("Name"), QStringLiteral("DiscountGroupUniqueID"), QStringLiteral("ProductTypeUniqueID"),
                 QStringLiteral("DiscountPercent"), QStringLiteral("StartDate"), QStringLiteral("EndDate")},
                6,
                [&](int i) {
                    // The groups wrap around, so promotions 5 and 6 use the first two groups
                    // again. Each one began 60 to 90 days ago. The odd rows ended within about the
                    // last ten days, and the even ones have no end date.
                    return QVariantList{QStringLiteral("Promotion %1").arg(i + 1),
                                        IdAt("DiscountGroups", i),
                                        IdAt("ProductTypes", i),
                                        5.0 + i,
                                        Date(60, 90),
                                        i % 2 ? QVariant(Date(0, 10)) : QVariant()};
                }) ||
        !Lookup(QStringLiteral("OptionCallouts"),
                {QStringLiteral("ProductTypeUniqueID"), QStringLiteral("OptionName"), QStringLiteral("Callout"),
                 QStringLiteral("SortOrder")},
                optionRows,
                [&](int i) {
                    // The remainder is the position of the option within its type, so the sort
                    // order starts again at 0 for each product type.
                    return option(i) +
                           QVariantList{QStringLiteral("Choose %1").arg(optionNames[i % optionNames.size()]), i % 4};
                }) ||
        !Lookup(QStringLiteral("OptionDefaults"),
                {QStringLiteral("ProductTypeUniqueID"), QStringLiteral("OptionName"), QStringLiteral("DefaultValue")},
                optionRows, [&](int i) { return option(i) + QVariantList{QStringLiteral("Standard")}; }) ||
        !Lookup(QStringLiteral("OptionDetailSettings"),
                {QStringLiteral("ProductTypeUniqueID"), QStringLiteral("OptionName"), QStringLiteral("Setting"),
                 QStringLiteral("Value")},
                optionRows, [&](int i) {
                    // There are four options, so an odd row always means an odd option: Control
                    // and Hardware Finish are required for every product type, the other two are
                    // not.
                    return option(i) + QVariantList{QStringLiteral("Required"), QString::number(i % 2)};
                }))
        return false;

    const QStringList companyFeatures =
        Words("Scheduling|Motorization|Online Quotes|Commissions|Inventory|Roaming Workstations");
    // Setting and value in turn, so every entry added needs both parts.
    const QStringList companySetup = Words(
        "CompanyName|Prairie Window Fashions|Address|1200 Commerce Pkwy|City|Springfield|State|OH|"
        "Phone|(937) 555-0142|Email|office@example.com|FiscalYearStart|01-01|Currency|USD");
    // Commissions, at position 3, is the feature that is switched off.
    return Lookup(QStringLiteral("CompanyFeatures"), {QStringLiteral("Feature"), QStringLiteral("Enabled")},
                  int(companyFeatures.size()), [&](int i) { return Named(companyFeatures, i, {i == 3 ? 0 : 1}); }) &&
           Lookup(QStringLiteral("CompanySetup"), {QStringLiteral("Setting"), QStringLiteral("Value")},
                  int(companySetup.size() / 2),
                  [&](int i) {
                      return QVariantList{companySetup[2 * i], companySetup[2 * i + 1]};
                  }) &&
           Lookup(
               QStringLiteral("RequireDepositCriteria"),
               {QStringLiteral("OrderTypeUniqueID"), QStringLiteral("MinimumTotal"), QStringLiteral("DepositPercent")},
               2,
               [&](int i) {
                   // Positions 1 and 2 are Sale and Service when the order types were made in this
                   // run. A deposit of 50 percent is due from 500 and from 2000.
                   return QVariantList{IdAt("OrderTypes", 1 + i), 500.0 + 1500.0 * i, 50.0};
               }) &&
           Lookup(QStringLiteral("FieldMeasureCriteria"),
                  {QStringLiteral("OrderTypeUniqueID"), QStringLiteral("ProductTypeUniqueID"),
                   QStringLiteral("RequiresFieldMeasure")},
                  4, [&](int i) {
                      // One order type is paired with every other product type, at positions 0, 2,
                      // 4 and 6. The two in the middle require a field measure.
                      return QVariantList{IdAt("OrderTypes", 1), IdAt("ProductTypes", i * 2), i % 3 ? 1 : 0};
                  });
}

// Employees come first because the activities of customers and vendors name one. Each customer and
// employee gets one address, which row i of the child table links to person i of this run.
bool Seeder::SeedPeople()
{
    // Small seeds still get enough people to choose from, and large ones stop at a limit. 500 rows
    // make 4 employees, 5 vendors and 50 small activities; 100,000 rows make 100, 1000 and 10,000.
    const int employees = qBound(4, m_n / 1000, 250);
    const int vendors = qBound(4, m_n / 100, 2000);
    const int smallActivity = qMax(6, m_n / 10);
    const QStringList titles = Words("Sales Designer|Installer|Office Manager|Measure Technician|Owner");
    auto person = [&]() { return QVariantList{m_rng.Pick(kFirstNames), m_rng.Pick(kLastNames)}; };
    // Starts with the ID of the owner, whose column has a different name in each table. The other
    // values follow the order of addressColumns. About one address in five has a second line.
    auto address = [&](const QString& owner, const char* type) {
        return QVariantList{
            owner,
            QString::fromLatin1(type),
            QStringLiteral("%1 %2").arg(m_rng.Int(10, 9999)).arg(m_rng.Pick(kStreets)),
            m_rng.Int(0, 4) == 0 ? QVariant(QStringLiteral("Suite %1").arg(m_rng.Int(100, 400))) : QVariant(),
            m_rng.Pick(kCities),
            m_rng.Pick(kStates),
            QString::number(m_rng.Int(10000, 99999)),
            QStringLiteral("USA")};
    };
    const QStringList addressColumns{
        QStringLiteral("AddressType"), QStringLiteral("Address1"),   QStringLiteral("Address2"), QStringLiteral("City"),
        QStringLiteral("State"),       QStringLiteral("PostalCode"), QStringLiteral("Country")};
    const QStringList activityColumns{QStringLiteral("ActivityDate"), QStringLiteral("ActivityType"),
                                      QStringLiteral("Subject"), QStringLiteral("Notes")};
    // The values for activityColumns, without the owner in front. Every fourth row has no notes.
    auto activity = [&](int i) {
        return QVariantList{
            ActivityDate(i), m_rng.Pick(kActivityTypes), m_rng.Pick(kSubjects),
            i % 4 == 0 ? QVariant() : QVariant(QStringLiteral("Follow up in %1 days").arg(m_rng.Int(1, 14)))};
    };

    // Taken before the insert: row i of this call is later found at firstEmployee + i.
    const int firstEmployee = int(Ids("Employees").size());
    if (!Insert(
            QStringLiteral("Employees"),
            {QStringLiteral("EmployeeNumber"), QStringLiteral("FirstName"), QStringLiteral("LastName"),
             QStringLiteral("Title"), QStringLiteral("Email"), QStringLiteral("Phone"), QStringLiteral("HireDate"),
             QStringLiteral("LocationUniqueID"), QStringLiteral("Inactive")},
            employees, [&](int i) {
                // The name is picked before the row is built, because the email address repeats
                // it.
                const QVariantList name = person();
                return QVariantList{QStringLiteral("E%1").arg(firstEmployee + i + 1, 4, 10, QLatin1Char('0'))} + name +
                       QVariantList{
                           m_rng.Pick(titles),
                           QStringLiteral("%1.%2@example.com").arg(name[0].toString().toLower(), name[1].toString().toLower()),
                           m_rng.Phone(),
                           Date(100, 4000),
                           Id("Locations"),
                           i % 15 == 14 ? 1 : 0};
            }))
        return false;
    // This reference stays valid while other tables are added, and it sees the list as it is now,
    // not a copy.
    const IdList& employeeIds = Ids("Employees");
    if (!Insert(QStringLiteral("EmployeeAddresses"), QStringList{QStringLiteral("EmployeeUniqueID")} + addressColumns,
                employees, [&](int i) { return address(employeeIds[firstEmployee + i], "Home"); }) ||
        !Insert(QStringLiteral("EmployeeSecurityRoles"),
                {QStringLiteral("EmployeeUniqueID"), QStringLiteral("SecurityRoleUniqueID")}, employees,
                [&](int i) {
                    // Each employee gets exactly one role, chosen at random, so there may be
                    // several administrators or none.
                    return QVariantList{employeeIds[firstEmployee + i], Id("SecurityRoles")};
                }) ||
        !Insert(QStringLiteral("EmployeeActivity"),
                {QStringLiteral("EmployeeUniqueID"), QStringLiteral("ActivityDate"), QStringLiteral("ActivityType"),
                 QStringLiteral("Subject"), QStringLiteral("Notes")},
                smallActivity, [&](int i) { return QVariantList{Id("Employees")} + activity(i); }))
        return false;

    // Serves as the start of the numbers as well as the offset into the ID list.
    const int firstCustomer = int(Ids("Customers").size());
    if (!Insert(
            QStringLiteral("Customers"),
            {QStringLiteral("CustomerNumber"), QStringLiteral("FirstName"), QStringLiteral("LastName"),
             QStringLiteral("CompanyName"), QStringLiteral("CustomerTypeUniqueID"),
             QStringLiteral("ReferralMethodUniqueID"), QStringLiteral("SalesTaxGroupUniqueID"),
             QStringLiteral("Phone1"), QStringLiteral("Phone1LabelUniqueID"), QStringLiteral("Phone2"),
             QStringLiteral("Phone2LabelUniqueID"), QStringLiteral("Email"), QStringLiteral("EmailLabelUniqueID"),
             QStringLiteral("Balance"), QStringLiteral("CreditLimit"), QStringLiteral("DateAdded"),
             QStringLiteral("Notes"), QStringLiteral("Inactive")},
            m_n, [&](int i) {
                const QVariantList name = person();
                // Every seventh customer is a business, with a company name and a credit limit.
                // Every third has a second phone. The number and its label depend on the same
                // flag, so either both are set or both are null.
                const bool business = i % 7 == 0;
                const bool second = i % 3 == 0;
                // Six digits with leading zeros, so position 0 becomes C000001. The row index in
                // the email address keeps customers with the same first name apart.
                return QVariantList{QStringLiteral("C%1").arg(firstCustomer + i + 1, 6, 10, QLatin1Char('0'))} + name +
                       QVariantList{
                           business ? QVariant(name[1].toString() + QStringLiteral(" Interiors LLC")) : QVariant(),
                           Id("CustomerTypes"),
                           Id("ReferralMethods"),
                           Id("SalesTaxGroups"),
                           m_rng.Phone(),
                           IdAt("PhoneLabels", 0),
                           second ? QVariant(m_rng.Phone()) : QVariant(),
                           second ? QVariant(IdAt("PhoneLabels", 2)) : QVariant(),
                           QStringLiteral("%1%2@example.net").arg(name[0].toString().toLower()).arg(i),
                           IdAt("EmailLabels", 0),
                           i % 5 == 0 ? m_rng.Money(0, 2500) : 0.0,
                           business ? 10000.0 : 0.0,
                           Date(0, 3000),
                           i % 6 == 0
                               ? QVariant(QStringLiteral("Prefers \"blackout\" lining;\ncall before 5pm & text <ok>"))
                               : QVariant(),
                           i % 40 == 39 ? 1 : 0};
            }))
        return false;
    const IdList& customerIds = Ids("Customers");
    if (!Insert(
            QStringLiteral("CustomerAddresses"),
            QStringList{QStringLiteral("CustomerUniqueID")} + addressColumns + QStringList{QStringLiteral("IsPrimary")},
            m_n,
            [&](int i) {
                // One address per customer, so each of them is the primary one.
                return address(customerIds[firstCustomer + i], i % 9 == 0 ? "Billing" : "Home") + QVariantList{1};
            }) ||
        !Insert(QStringLiteral("GroupedCustomers"),
                {QStringLiteral("GroupUniqueID"), QStringLiteral("CustomerUniqueID")}, qMax(1, m_n / 10),
                [&](int i) {
                    // The product and the remainder are calculated before the sum. With 100
                    // customers the ten rows take customers 0, 10, 20 up to 90, so nobody is put
                    // into a group twice. The remainder keeps the index inside this run's
                    // customers.
                    return QVariantList{Id("Groups"), customerIds[firstCustomer + i * 10 % m_n]};
                }) ||
        !Insert(QStringLiteral("CustomerActivity"),
                QStringList{QStringLiteral("CustomerUniqueID"), QStringLiteral("EmployeeUniqueID")} + activityColumns,
                m_n, [&](int i) {
                    // Exactly one activity per customer, so the share of old and recent dates is
                    // the same among the customers as among the rows.
                    return QVariantList{customerIds[firstCustomer + i], Id("Employees")} + activity(i);
                }))
        return false;

    // Vendors are numbered like customers, but with five digits, and the same offset goes into
    // their email address.
    const int firstVendor = int(Ids("Vendors").size());
    if (!Insert(QStringLiteral("Vendors"),
                {QStringLiteral("VendorNumber"), QStringLiteral("Name"), QStringLiteral("ContactName"),
                 QStringLiteral("Phone"), QStringLiteral("Email"), QStringLiteral("Address1"), QStringLiteral("City"),
                 QStringLiteral("State"), QStringLiteral("PostalCode"), QStringLiteral("TermsUniqueID"),
                 QStringLiteral("AccountNumber"), QStringLiteral("Inactive")},
                vendors,
                [&](int i) {
                    // The terms are random. They were filled by SeedLookups, which has to run
                    // before this.
                    return QVariantList{
                        QStringLiteral("V%1").arg(firstVendor + i + 1, 5, 10, QLatin1Char('0')),
                        QStringLiteral("%1 %2 Supply").arg(m_rng.Pick(kLastNames), m_rng.Pick(kPatterns)),
                        m_rng.Pick(kFirstNames) + QLatin1Char(' ') + m_rng.Pick(kLastNames),
                        m_rng.Phone(),
                        QStringLiteral("orders%1@vendor.example.com").arg(firstVendor + i),
                        QStringLiteral("%1 Industrial Dr").arg(m_rng.Int(100, 9000)),
                        m_rng.Pick(kCities),
                        m_rng.Pick(kStates),
                        QString::number(m_rng.Int(10000, 99999)),
                        Id("Terms"),
                        QStringLiteral("ACCT-%1").arg(m_rng.Int(100000, 999999)),
                        0};
                }) ||
        !Insert(QStringLiteral("VendorActivity"),
                QStringList{QStringLiteral("VendorUniqueID"), QStringLiteral("EmployeeUniqueID")} + activityColumns,
                smallActivity, [&](int i) {
                    // Both parents are random, so a vendor can have several activities or none.
                    return QVariantList{Id("Vendors"), Id("Employees")} + activity(i);
                }))
        return false;
    return true;
}

// Needs the lookup tables, the vendors and the employees. The child tables use the position of the
// product, not a random pick, so each product of this run has one vendor and one activity.
bool Seeder::SeedProducts()
{
    const QStringList units = Words("Yard|Each|Square Foot|Linear Foot");
    const int firstProduct = int(Ids("Products").size());
    if (!Insert(
            QStringLiteral("Products"),
            {QStringLiteral("SKU"), QStringLiteral("Name"), QStringLiteral("Description"),
             QStringLiteral("ProductTypeUniqueID"), QStringLiteral("ManufacturerUniqueID"), QStringLiteral("Color"),
             QStringLiteral("Pattern"), QStringLiteral("RollWidth"), QStringLiteral("UnitOfMeasure"),
             QStringLiteral("Cost"), QStringLiteral("Price"), QStringLiteral("Taxable"), QStringLiteral("Inactive")},
            m_n, [&](int i) {
                // Picked before the row is built, because color and pattern appear both in the
                // text and in columns of their own, and the price is calculated from the cost.
                const QString color = m_rng.Pick(kColors);
                const QString pattern = m_rng.Pick(kPatterns);
                const double cost = m_rng.Money(4, 180);
                // The price is 2.2 times the cost, rounded to cents: a cost of 10.00 gives 2200
                // and then 22.00.
                return QVariantList{QStringLiteral("SKU-%1").arg(firstProduct + i + 1, 7, 10, QLatin1Char('0')),
                                    QStringLiteral("%1 %2").arg(color, pattern),
                                    QStringLiteral("%1 %2, %3\" repeat").arg(pattern, color).arg(m_rng.Int(0, 27)),
                                    Id("ProductTypes"),
                                    Id("Manufacturers"),
                                    color,
                                    pattern,
                                    i % 3 == 0 ? QVariant(54.0) : QVariant(118.0),
                                    m_rng.Pick(units),
                                    cost,
                                    std::round(cost * 220.0) / 100.0,
                                    1,
                                    i % 50 == 49 ? 1 : 0};
            }))
        return false;
    const IdList& productIds = Ids("Products");
    const QStringList tags = Words("blackout|thermal|child-safe|cordless|motorized|outdoor|sheer|bestseller");
    return Insert(QStringLiteral("ProductVendors"),
                  {QStringLiteral("ProductUniqueID"), QStringLiteral("VendorUniqueID"), QStringLiteral("VendorSKU"),
                   QStringLiteral("Cost"), QStringLiteral("LeadTimeDays"), QStringLiteral("IsPreferred")},
                  m_n,
                  [&](int i) {
                      // The single vendor of a product is also the preferred one. Its cost is
                      // picked separately and need not match the cost of the product.
                      return QVariantList{productIds[firstProduct + i],
                                          Id("Vendors"),
                                          QStringLiteral("VS%1").arg(m_rng.Int(10000, 99999)),
                                          m_rng.Money(3, 150),
                                          m_rng.Int(3, 42),
                                          1};
                  }) &&
           Insert(QStringLiteral("ProductTags"), {QStringLiteral("ProductUniqueID"), QStringLiteral("Tag")},
                  qMax(1, m_n / 2),
                  [&](int i) {
                      // Every second product gets one tag: with 10 products the five rows take
                      // positions 0, 2, 4, 6 and 8. A seed of one product still makes one tag, for
                      // position 0.
                      return QVariantList{productIds[firstProduct + 2 * i % m_n], m_rng.Pick(tags)};
                  }) &&
           Insert(QStringLiteral("ProductActivity"),
                  {QStringLiteral("ProductUniqueID"), QStringLiteral("EmployeeUniqueID"),
                   QStringLiteral("ActivityDate"), QStringLiteral("ActivityType"), QStringLiteral("Notes")},
                  m_n, [&](int i) {
                      // The type is fixed here, unlike in the other activity tables, and this
                      // table has no subject.
                      return QVariantList{productIds[firstProduct + i], Id("Employees"), ActivityDate(i),
                                          QStringLiteral("Price Change"),
                                          QStringLiteral("Price updated from vendor list %1").arg(m_rng.Int(1, 12))};
                  });
}

// Measurements, orders, order items, purchase orders and their items are filled in this order,
// because each refers to rows made before it. Customers, products and vendors must exist already.
bool Seeder::SeedOrders()
{
    const int measurements = m_n;
    const int firstMeasurement = int(Ids("Measurements").size());
    if (!Insert(QStringLiteral("Measurements"),
                {QStringLiteral("CustomerUniqueID"), QStringLiteral("MeasurementRoomUniqueID"),
                 QStringLiteral("MeasurementItemUniqueID"), QStringLiteral("MeasurementMountUniqueID"),
                 QStringLiteral("EmployeeUniqueID"), QStringLiteral("MeasuredOn"), QStringLiteral("Width"),
                 QStringLiteral("Height"), QStringLiteral("Notes")},
                measurements, [&](int i) {
                    // Customers are random, so one can have several measurements and another none.
                    // The sizes are in steps of an eighth of an inch.
                    return QVariantList{Id("Customers"),
                                        Id("MeasurementRooms"),
                                        Id("MeasurementItems"),
                                        Id("MeasurementMounts"),
                                        Id("Employees"),
                                        Date(0, 200),
                                        m_rng.Inches(18, 144),
                                        m_rng.Inches(24, 120),
                                        i % 5 == 0 ? QVariant(QStringLiteral("Crank handle on left")) : QVariant()};
                }))
        return false;

    // The numbers go on from what is in the table, while the position in the ID list counts this
    // run's rows. The two starts are separate and usually differ on a second seed.
    const qint64 firstOrderNumber = NextNumber(QStringLiteral("SELECT MAX(OrderNumber) FROM Orders"));
    const int firstOrder = int(Ids("Orders").size());
    // The purchase orders below use the same state.
    const int orderSyncState = m_main ? 1 : 0;  // numbers of the main system are final
    if (!Insert(QStringLiteral("Orders"),
                {QStringLiteral("OrderNumber"), QStringLiteral("ReferenceNumber"), QStringLiteral("State"),
                 QStringLiteral("SyncState"), QStringLiteral("CustomerUniqueID"), QStringLiteral("OrderTypeUniqueID"),
                 QStringLiteral("OrderStatusCodeUniqueID"), QStringLiteral("EmployeeUniqueID"),
                 QStringLiteral("LocationUniqueID"), QStringLiteral("OrderDate"), QStringLiteral("DueDate"),
                 QStringLiteral("SubTotal"), QStringLiteral("Tax"), QStringLiteral("Total"), QStringLiteral("Deposit"),
                 QStringLiteral("Notes")},
                m_n, [&](int i) {
                    const double subTotal = m_rng.Money(150, 12000);
                    // The tax is 7.75 percent, rounded to cents, whatever the tax group of the
                    // customer. A subtotal of 200.00 gives 1550 and then 15.50, a total of 215.50
                    // and a deposit of half that, 107.75.
                    const double tax = std::round(subTotal * 7.75) / 100.0;
                    // The order date lies up to a year back and the due date two to six weeks
                    // ahead, since its limits are negative.
                    return QVariantList{
                        firstOrderNumber + i,
                        m_referenceCode,
                        m_rng.Int(1, 3),
                        orderSyncState,
                        Id("Customers"),
                        Id("OrderTypes"),
                        Id("OrderStatusCodes"),
                        Id("Employees"),
                        Id("Locations"),
                        Date(0, 365),
                        Date(-45, -14),
                        subTotal,
                        tax,
                        subTotal + tax,
                        std::round((subTotal + tax) * 50.0) / 100.0,
                        i % 4 == 0 ? QVariant(QStringLiteral("Install on 2nd floor; dog in yard")) : QVariant()};
                }))
        return false;
    const IdList& orderIds = Ids("Orders");
    const IdList& measurementIds = Ids("Measurements");
    // One item for each order and a second one for about every fourth. The sum is needed again
    // below as the limit for the item index.
    const int items = m_n + m_n / 4;
    const int firstItem = int(Ids("OrderItems").size());
    if (!Insert(
            QStringLiteral("OrderItems"),
            {QStringLiteral("OrderUniqueID"), QStringLiteral("ProductUniqueID"), QStringLiteral("MeasurementUniqueID"),
             QStringLiteral("LineNumber"), QStringLiteral("Description"), QStringLiteral("Quantity"),
             QStringLiteral("Width"), QStringLiteral("Height"), QStringLiteral("Price"), QStringLiteral("Amount")},
            items, [&](int i) {
                // The first m_n items go to one order each. The rest are second lines, spread over
                // every fourth order. With 100 orders there are 125 items: item 100 belongs to
                // order 0, item 101 to order 4 and item 124 to order 96, so no order gets a third
                // line.
                const int order = i < m_n ? i : (i - m_n) * 4 % m_n;
                const double quantity = m_rng.Int(1, 4);
                const double price = m_rng.Money(40, 1800);
                // Two of three items refer to a measurement. The amount is calculated from the
                // same quantity and price that the row stores, so it fits them, but the items do
                // not add up to the subtotal of the order.
                return QVariantList{orderIds[firstOrder + order],
                                    Id("Products"),
                                    i % 3 ? QVariant(measurementIds[firstMeasurement + i % measurements]) : QVariant(),
                                    i < m_n ? 1 : 2,
                                    QStringLiteral("Pinch pleat drapery panel"),
                                    quantity,
                                    m_rng.Inches(18, 144),
                                    m_rng.Inches(24, 120),
                                    price,
                                    quantity * price};
            }))
        return false;

    // At least two, even for a seed of one order. Both then refer to that order.
    const int purchaseOrders = qMax(2, m_n / 10);
    const qint64 firstPONumber = NextNumber(QStringLiteral("SELECT MAX(PONumber) FROM PurchaseOrders"));
    // Read before the insert, like the other starts, to find the new purchase orders again when
    // their items are made.
    const int firstPO = int(Ids("PurchaseOrders").size());
    const IdList& itemIds = Ids("OrderItems");
    return Insert(QStringLiteral("PurchaseOrders"),
                  {QStringLiteral("PONumber"), QStringLiteral("ReferenceNumber"), QStringLiteral("State"),
                   QStringLiteral("SyncState"), QStringLiteral("VendorUniqueID"), QStringLiteral("OrderUniqueID"),
                   QStringLiteral("PurchaseOrderStatusCodeUniqueID"), QStringLiteral("PODate"),
                   QStringLiteral("ExpectedDate"), QStringLiteral("Total"), QStringLiteral("Notes")},
                  purchaseOrders,
                  [&](int i) {
                      // With 100 orders, purchase order 3 refers to order 30. The expected date
                      // ranges from five days ago to 30 days ahead, so some deliveries are late.
                      return QVariantList{firstPONumber + i,
                                          m_referenceCode,
                                          m_rng.Int(1, 2),
                                          orderSyncState,
                                          Id("Vendors"),
                                          orderIds[firstOrder + i * 10 % m_n],
                                          Id("PurchaseOrderStatusCodes"),
                                          Date(0, 300),
                                          Date(-30, 5),
                                          m_rng.Money(80, 6000),
                                          i % 3 == 0 ? QVariant(QStringLiteral("Ship to warehouse")) : QVariant()};
                  }) &&
           Insert(
               QStringLiteral("PurchaseOrderItems"),
               {QStringLiteral("PurchaseOrderUniqueID"), QStringLiteral("ProductUniqueID"),
                QStringLiteral("OrderItemUniqueID"), QStringLiteral("PurchaseOrderItemStatusCodeUniqueID"),
                QStringLiteral("Quantity"), QStringLiteral("Cost")},
               purchaseOrders, [&](int i) {
                   // One item for each purchase order. The order item is found with the same step
                   // of ten: with 100 orders, purchase order 3 takes item 30, the first line of
                   // order 30, which is the order it refers to.
                   return QVariantList{
                       Ids("PurchaseOrders")[firstPO + i], Id("Products"),          itemIds[firstItem + i * 10 % items],
                       Id("PurchaseOrderItemStatusCodes"), double(m_rng.Int(1, 6)), m_rng.Money(20, 900)};
               });
}

// Runs last, because its parents are customers, orders and products.
bool Seeder::SeedAttachments()
{
    // Types 1 and 4 travel with the full export; 2 and 3 (scans and large originals)
    // stay on the computer that has them.
    static const char* const parents[] = {"Customers", "Orders", "Products"};
    // Parallel to the parents: customers get jpg files, orders pdf and products png.
    static const char* const kinds[][2] = {{"jpg", "image/jpeg"}, {"pdf", "application/pdf"}, {"png", "image/png"}};
    return Insert(QStringLiteral("Attachments"),
                  {QStringLiteral("ParentTable"), QStringLiteral("ParentUniqueID"), QStringLiteral("AttachmentType"),
                   QStringLiteral("FileName"), QStringLiteral("ContentType"), QStringLiteral("Content"),
                   QStringLiteral("AddedOn"), QStringLiteral("Description")},
                  qMax(8, m_n / 20), [&](int i) {
                      // The parent repeats every 3 rows and the type every 4, so 12 rows pass
                      // before a pair comes again, and every parent table gets all four types if
                      // the seed makes that many attachments.
                      const char* parent = parents[i % 3];
                      const auto& kind = kinds[i % 3];
                      // The content is 64 to 1024 random bytes, so it does not open as the image
                      // or document that its name and content type announce.
                      return QVariantList{QString::fromLatin1(parent),
                                          Id(parent),
                                          i % 4 + 1,
                                          QStringLiteral("attachment_%1.%2").arg(i).arg(QString::fromLatin1(kind[0])),
                                          QString::fromLatin1(kind[1]),
                                          m_rng.Bytes(m_rng.Int(64, 1024)),
                                          Date(0, 500),
                                          i % 2 ? QVariant(QStringLiteral("Photo of window %1").arg(i)) : QVariant()};
                  });
}

// Reads what the rows need from the company, then fills the tables. The stages depend on one
// another: people need the lookup tables, products need vendors and employees, orders need
// customers and products, and attachments need all three of their parent tables.
bool Seeder::Run(QString* error)
{
    // Both values have to be set before SeedOrders uses them.
    m_main = ReadCompanyType(m_db) != CompanyType::Roaming;
    m_referenceCode =
        m_db.ExecuteScaler(QStringLiteral("SELECT ReferenceCode FROM Company"), {}, QStringLiteral("0")).toInt();
    const bool ok = SeedLookups() && SeedPeople() && SeedProducts() && SeedOrders() && SeedAttachments();
    // All stages leave their message in m_error, and it is copied out here in one place.
    if (!ok && error)
        *error = m_error;
    return ok;
}

}  // namespace

// Everything is inserted in one transaction, so a failure in any table leaves none of the sample
// rows behind. The report is returned only after the commit.
std::optional<SeedReport> Seed(const QString& psd, const SeedOptions& options, QString* error)
{
    // Checked before the database is opened, so a wrong number has no effect on it.
    if (options.rows < 1) {
        if (error)
            *error = QStringLiteral("--rows must be a number of at least 1.");
        return std::nullopt;
    }
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db)
        return std::nullopt;
    // The time includes the commit but not the opening of the database.
    QElapsedTimer timer;
    timer.start();
    // The block ends the life of the query before the transaction begins.
    if (db->Engine() == SqlEngine::SQLite) {
        // References pick random parents, whose index pages a page cache of this
        // connection (up to 32 MB) keeps from being read again for every row.
        QSqlQuery pragma(db->Connection());
        // A negative cache size is in KiB, so 32768 means 32 MB. The result is not checked,
        // because without the larger cache the seed is slower but not different.
        pragma.exec(QStringLiteral("PRAGMA cache_size = -32768"));
    }
    if (!db->Begin()) {
        if (error)
            *error = QStringLiteral("Unable to start a transaction: ") + db->LastSQLErrorDescription();
        return std::nullopt;
    }
    // Done after Begin and before the first row, so that none of the inserts below reaches the
    // journal. On failure the transaction is open already and has to be rolled back.
    if (!options.journal && !db->SetJournalSuppressed(true)) {
        if (error)
            *error = QStringLiteral("Unable to suspend the journal: ") + db->LastSQLErrorDescription();
        db->Rollback();
        return std::nullopt;
    }
    Seeder seeder(*db, options);
    // Run has set *error by this point, so the failure needs a rollback but no message of its own.
    if (!seeder.Run(error)) {
        db->Rollback();
        return std::nullopt;
    }
    // The journal is resumed while the transaction is still open, before the commit.
    if (!options.journal)
        db->SetJournalSuppressed(false);
    if (!db->Commit()) {
        if (error)
            *error = QStringLiteral("Unable to commit the sample data: ") + db->LastSQLErrorDescription();
        return std::nullopt;
    }
    SeedReport report;
    report.rows = seeder.Rows();
    report.milliseconds = timer.elapsed();
    return report;
}

}  // namespace krna::Admin
