// Database access on both engines: binding, refusal of bad values, dialect
// translation with the date comparisons the sync steps make, result documents.
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <ctime>

#include "database_fixture.h"
#include "platform/DatabaseTranslate.h"
#include "shared/XmlFields.h"

namespace krna::test {
namespace {

class DatabaseAccess : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Exec(QStringLiteral("CREATE TABLE RoamingWorkstations (ID INTEGER PRIMARY KEY, UniqueID TEXT, "
                            "Name TEXT, SyncState INTEGER, LastReceivedFrom TEXT, PhotoData BLOB, "
                            "Balance REAL)"),
             QStringLiteral("CREATE TABLE RoamingWorkstations (ID bigint PRIMARY KEY, UniqueID text, "
                            "Name text, SyncState bigint, LastReceivedFrom timestamp(0), "
                            "PhotoData bytea, Balance double precision)"));
        for (int id = 1; id <= 3; ++id) {
            ASSERT_EQ(1,
                      m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO RoamingWorkstations (ID, UniqueID, Name, "
                                                           "SyncState) VALUES ({0}, '{1}', '{2}', 0)"),
                                            {id, QStringLiteral("WS-%1").arg(id), QStringLiteral("Laptop%1").arg(id)}))
                << m_db->LastSQLErrorDescription().toStdString();
        }
    }

    int SyncStateOf(int id)
    {
        return m_db
            ->ExecuteScaler(QStringLiteral("SELECT SyncState FROM RoamingWorkstations WHERE ID = {0}"), {id},
                            QStringLiteral("-1"))
            .toInt();
    }

    int CountWithState(int state)
    {
        return m_db
            ->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations WHERE SyncState = {0}"), {state})
            .toInt();
    }
};

TEST_P(DatabaseAccess, TextValueIsBoundAndChangesOnlyTheMatchingRow)
{
    const QString update = QStringLiteral("UPDATE RoamingWorkstations SET SyncState = {0} WHERE UniqueID = '{1}'");
    EXPECT_EQ(1, m_db->ExecuteNonQuery(update, {1, QStringLiteral("WS-2")}));
    EXPECT_EQ(1, SyncStateOf(2));
    EXPECT_EQ(0, SyncStateOf(1));

    // The classic injection text is just a unique ID that no row has.
    EXPECT_EQ(0, m_db->ExecuteNonQuery(update, {4, QStringLiteral("x' OR '1'='1")}));
    EXPECT_EQ(0, CountWithState(4));

    // Quotes and backslashes in a value arrive as they are.
    const QString name = QStringLiteral("O'Brien's \\ \"laptop\"; DROP TABLE RoamingWorkstations; --");
    EXPECT_EQ(1, m_db->ExecuteNonQuery(QStringLiteral("UPDATE RoamingWorkstations SET Name = '{0}' WHERE ID = {1}"),
                                       {name, 3}));
    EXPECT_EQ(name, m_db->ExecuteScaler(QStringLiteral("SELECT Name FROM RoamingWorkstations WHERE ID = {0}"), {3}));
}

TEST_P(DatabaseAccess, PlaceholderInsideLongerTextIsBoundToo)
{
    EXPECT_EQ(QStringLiteral("Laptop2"),
              m_db->ExecuteScaler(QStringLiteral("SELECT Name FROM RoamingWorkstations WHERE Name LIKE '%{0}'"),
                                  {QStringLiteral("top2")}));
    EXPECT_EQ(QString(),
              m_db->ExecuteScaler(QStringLiteral("SELECT Name FROM RoamingWorkstations WHERE Name LIKE 'Lap{0}'"),
                                  {QStringLiteral("%' OR '1'='1")}));
}

struct NumberCase {
    const char* name;
    QVariant value;
    bool accepted;
};

TEST_P(DatabaseAccess, BareValueMustBeANumber)
{
    const NumberCase cases[] = {
        {"int", 5, true},
        {"qint64", QVariant::fromValue<qint64>(6), true},
        {"text digits", QStringLiteral("7"), true},
        {"text with blanks", QStringLiteral(" 8 "), true},
        {"negative text", QStringLiteral("-2"), true},
        {"injection", QStringLiteral("1 OR 1=1"), false},
        {"statement", QStringLiteral("1; DELETE FROM RoamingWorkstations"), false},
        {"empty text", QStringLiteral(""), false},
        {"word", QStringLiteral("abc"), false},
        {"hex", QStringLiteral("0x10"), false},
        {"infinity", QStringLiteral("inf"), false},
        {"date", QDateTime::currentDateTime(), false},
    };
    const QString update = QStringLiteral("UPDATE RoamingWorkstations SET SyncState = {0} WHERE ID = 1");
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 rows = m_db->ExecuteNonQuery(update, {c.value});
        if (c.accepted) {
            EXPECT_EQ(1, rows) << m_db->LastSQLErrorDescription().toStdString();
            EXPECT_EQ(c.value.toString().trimmed().toInt(), SyncStateOf(1));
        } else {
            EXPECT_EQ(-1, rows);
            EXPECT_EQ(QStringLiteral("The value for {0} is not a number."), m_db->LastSQLErrorDescription());
        }
    }
    // Nothing ran for a refused value: all three rows are still there.
    EXPECT_EQ(QStringLiteral("3"), m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations")));

    // A real number goes into a real column.
    EXPECT_EQ(1, m_db->ExecuteNonQuery(QStringLiteral("UPDATE RoamingWorkstations SET Balance = {0} WHERE ID = {1}"),
                                       {QStringLiteral("12.5"), 2}));
    EXPECT_EQ(QStringLiteral("12.5"),
              m_db->ExecuteScaler(QStringLiteral("SELECT Balance FROM RoamingWorkstations WHERE ID = 2")));
}

TEST_P(DatabaseAccess, MissingValueFailsTheStatement)
{
    EXPECT_EQ(-1, m_db->ExecuteNonQuery(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = {0} WHERE ID = {1}"),
                                        {5}));
    EXPECT_TRUE(m_db->LastSQLErrorDescription().contains(u"{1}")) << m_db->LastSQLErrorDescription().toStdString();
    EXPECT_EQ(-1, m_db->ExecuteNonQuery(QStringLiteral("UPDATE RoamingWorkstations SET Name = '{0}' WHERE ID = 1"),
                                        {QVariant()}));
    EXPECT_EQ(0, CountWithState(5));
}

TEST_P(DatabaseAccess, SqlDateTextsCompareAsDates)
{
    // Written the way the steps write LastReceivedFrom: '{0}' with FormatSQLDate's text.
    const QDateTime now = DbUtcNow();
    ASSERT_TRUE(now.isValid());
    const QString set = QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = '{0}' WHERE ID = {1}");
    ASSERT_EQ(1, m_db->ExecuteNonQuery(set, {SqlDate(now.addSecs(-4 * 60)), 1}));
    ASSERT_EQ(1, m_db->ExecuteNonQuery(set, {SqlDate(now.addSecs(-6 * 60)), 2}));
    // Row 3 was last heard of long ago, across a year boundary.
    ASSERT_EQ(1, m_db->ExecuteNonQuery(set, {QStringLiteral("20251231 23:59:59"), 3}));

    const QString silent = QStringLiteral(
        "SELECT COUNT(*) AS theCount FROM RoamingWorkstations WHERE ID = {0} AND "
        "LastReceivedFrom < DATEADD(minute,-5,GETUTCDATE())");
    EXPECT_EQ(QStringLiteral("0"), m_db->ExecuteScaler(silent, {1}, QStringLiteral("x")));
    EXPECT_EQ(QStringLiteral("1"), m_db->ExecuteScaler(silent, {2}, QStringLiteral("x")));
    EXPECT_EQ(QStringLiteral("1"), m_db->ExecuteScaler(silent, {3}, QStringLiteral("x")));

    // Stored dates read back in one form on both engines.
    EXPECT_EQ(QStringLiteral("2025-12-31 23:59:59"),
              m_db->ExecuteScaler(QStringLiteral("SELECT LastReceivedFrom FROM RoamingWorkstations WHERE ID = 3")));
    // Literal date texts in a statement compare the same way.
    EXPECT_EQ(QStringLiteral("1"), m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations WHERE "
                                                                      "LastReceivedFrom < '20260101 00:00:00'")));
    EXPECT_EQ(QStringLiteral("1"), m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations WHERE "
                                                                      "LastReceivedFrom >= '{0}' AND ID = 3"),
                                                       {QStringLiteral("20251231 23:59:59")}));
}

TEST_P(DatabaseAccess, ActivityOfTheLastThirtyDays)
{
    Exec(QStringLiteral("CREATE TABLE CustomerActivity (ID INTEGER, ActivityDate TEXT)"),
         QStringLiteral("CREATE TABLE CustomerActivity (ID bigint, ActivityDate timestamp(0))"));
    const QDateTime now = DbUtcNow();
    const struct {
        int id;
        qint64 ageSeconds;
    } rows[] = {{1, 29 * 86400}, {2, 30 * 86400 + 3600}, {3, 60}, {4, 400 * 86400}};
    for (const auto& r : rows) {
        ASSERT_EQ(1, m_db->ExecuteNonQuery(
                         QStringLiteral("INSERT INTO CustomerActivity (ID, ActivityDate) VALUES ({0}, '{1}')"),
                         {r.id, SqlDate(now.addSecs(-r.ageSeconds))}));
    }
    const XmlDocument doc = m_db->ExecuteRead(QStringLiteral(
        "SELECT * FROM CustomerActivity WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE()) ORDER BY ID"));
    ASSERT_TRUE(doc);
    QStringList ids;
    for (const pugi::xml_node& row : RecordNodes(doc)) ids << GetXMLField(QStringLiteral("ID"), row);
    EXPECT_EQ(QStringList({QStringLiteral("1"), QStringLiteral("3")}), ids);
}

struct DateAddCase {
    const char* expression;
    const char* expected;
};

TEST_P(DatabaseAccess, DateAddArithmetic)
{
    const DateAddCase cases[] = {
        {"DATEADD(second, 1, '20261231 23:59:59')", "2027-01-01 00:00:00"},
        {"DATEADD(MINUTE, -5, '20260301 00:02:00')", "2026-02-28 23:57:00"},
        {"DATEADD(Hour, 25, '20260110 10:00:00')", "2026-01-11 11:00:00"},
        {"DATEADD(day, -30, '20260315 12:00:00')", "2026-02-13 12:00:00"},
        {"DATEADD(month, 1, '20260115 08:30:00')", "2026-02-15 08:30:00"},
        {"DATEADD(year, -1, '20240229 00:00:00')", "2023-03-01 00:00:00"},
        {"DATEADD(day, 1, DATEADD(hour, -1, '20260101 00:30:00'))", "2026-01-01 23:30:00"},
    };
    for (const DateAddCase& c : cases) {
        SCOPED_TRACE(c.expression);
        const QString sql = QStringLiteral("SELECT %1 AS Result").arg(QString::fromLatin1(c.expression));
        QString expected = QString::fromLatin1(c.expected);
        // SQL Server (and PostgreSQL) clamp 29 February minus a year to the 28th;
        // SQLite rolls over to 1 March. No step adds months or years.
        if (IsPg() && expected == u"2023-03-01 00:00:00")
            expected = QStringLiteral("2023-02-28 00:00:00");
        EXPECT_EQ(expected, m_db->ExecuteScaler(sql)) << m_db->LastSQLErrorDescription().toStdString();
    }
    // The number may be a bound value.
    EXPECT_EQ(QStringLiteral("2026-01-01 00:10:00"),
              m_db->ExecuteScaler(QStringLiteral("SELECT DATEADD(minute, {0}, '{1}') AS Result"),
                                  {10, QStringLiteral("20260101 00:00:00")}))
        << m_db->LastSQLErrorDescription().toStdString();
}

// Sets the process's local time zone for one test.
class LocalZone {
public:
    explicit LocalZone(const char* zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

TEST_P(DatabaseAccess, UtcTimeInTheLocalClockGapReadsBackUnchanged)
{
    // 02:30 on 8 March 2026 does not exist on a New York clock, but it is a fine UTC time.
    LocalZone zone("America/New_York");
    ASSERT_EQ(1, m_db->ExecuteNonQuery(
                     QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = '{0}' WHERE ID = {1}"),
                     {QStringLiteral("20260308 02:30:00"), 1}));
    EXPECT_EQ(QStringLiteral("2026-03-08 02:30:00"),
              m_db->ExecuteScaler(QStringLiteral("SELECT LastReceivedFrom FROM RoamingWorkstations WHERE ID = 1")));
    const XmlDocument doc =
        m_db->ExecuteRead(QStringLiteral("SELECT ID, LastReceivedFrom FROM RoamingWorkstations ORDER BY ID"));
    ASSERT_TRUE(doc);
    ASSERT_EQ(3u, RecordNodes(doc).size());
    EXPECT_EQ(QStringLiteral("2026-03-08 02:30:00"),
              GetXMLField(QStringLiteral("LastReceivedFrom"), RecordNodes(doc)[0]));
    EXPECT_TRUE(RecordNodes(doc)[1].child("LastReceivedFrom").empty());
}

TEST_P(DatabaseAccess, ReadDocumentShapeAndValues)
{
    QSqlQuery blob(m_db->Connection());
    ASSERT_TRUE(m_db->Prepare(blob,
                              QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = '{0}', "
                                             "Balance = {1}, Name = '{2}' WHERE ID = {3}"),
                              {QStringLiteral("20260102 03:04:05"), 0.25, QStringLiteral("a<b & \"c\"\r\nline2"), 1}));
    ASSERT_TRUE(blob.exec()) << blob.lastError().text().toStdString();
    // Binary data comes back as base64.
    QSqlQuery photo(m_db->Connection());
    photo.prepare(QStringLiteral("UPDATE RoamingWorkstations SET PhotoData = ? WHERE ID = 1"));
    photo.addBindValue(QByteArray("\x00\x01\xfe\xff", 4));
    ASSERT_TRUE(photo.exec()) << photo.lastError().text().toStdString();

    const XmlDocument doc =
        m_db->ExecuteRead(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0} ORDER BY ID"), {0});
    ASSERT_TRUE(doc) << m_db->LastSQLErrorDescription().toStdString();
    ASSERT_STREQ("Records", doc->document_element().name());
    const std::vector<pugi::xml_node> rows = RecordNodes(doc);
    ASSERT_EQ(3u, rows.size());
    const pugi::xml_node first = rows[0];
    EXPECT_STREQ("Record", first.name());
    // Column names as the table was created, also where PostgreSQL folds them.
    QStringList names;
    for (pugi::xml_node child : first.children()) names << QString::fromUtf8(child.name());
    EXPECT_EQ(QStringList({QStringLiteral("ID"), QStringLiteral("UniqueID"), QStringLiteral("Name"),
                           QStringLiteral("SyncState"), QStringLiteral("LastReceivedFrom"), QStringLiteral("PhotoData"),
                           QStringLiteral("Balance")}),
              names);
    EXPECT_EQ(QStringLiteral("WS-1"), GetXMLField(QStringLiteral("UniqueID"), first));
    EXPECT_EQ(QStringLiteral("a<b & \"c\"\r\nline2"), GetXMLField(QStringLiteral("Name"), first));
    EXPECT_EQ(QStringLiteral("2026-01-02 03:04:05"), GetXMLField(QStringLiteral("LastReceivedFrom"), first));
    EXPECT_EQ(QStringLiteral("AAH+/w=="), GetXMLField(QStringLiteral("PhotoData"), first));
    EXPECT_EQ(QStringLiteral("0.25"), GetXMLField(QStringLiteral("Balance"), first));
    EXPECT_EQ(1, GetXMLFieldLong(QStringLiteral("ID"), first, -1));
    // NULL columns are left out of the row.
    EXPECT_TRUE(rows[1].child("LastReceivedFrom").empty());
    EXPECT_TRUE(rows[1].child("PhotoData").empty());
    EXPECT_EQ(QStringLiteral("none"), GetXMLField(QStringLiteral("Balance"), rows[1], QStringLiteral("none")));
}

TEST_P(DatabaseAccess, ReadUsesTheCaseOfNamesAndAliasesInTheStatement)
{
    const XmlDocument doc = m_db->ExecuteRead(QStringLiteral(
        "SELECT UniqueID, Name AS DisplayName, MAX(ID) AS MaxID, COUNT(*) AS theCount FROM RoamingWorkstations "
        "GROUP BY UniqueID, Name ORDER BY UniqueID"));
    ASSERT_TRUE(doc) << m_db->LastSQLErrorDescription().toStdString();
    const auto rows = RecordNodes(doc);
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(QStringLiteral("WS-3"), GetXMLField(QStringLiteral("UniqueID"), rows[2]));
    EXPECT_EQ(QStringLiteral("Laptop3"), GetXMLField(QStringLiteral("DisplayName"), rows[2]));
    EXPECT_EQ(QStringLiteral("3"), GetXMLField(QStringLiteral("MaxID"), rows[2]));
    EXPECT_EQ(QStringLiteral("1"), GetXMLField(QStringLiteral("theCount"), rows[2]));

    // Element names are valid for an unnamed expression too.
    const XmlDocument unnamed = m_db->ExecuteRead(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations"));
    ASSERT_TRUE(unnamed);
    ASSERT_EQ(1u, RecordNodes(unnamed).size());
    const pugi::xml_node only = RecordNodes(unnamed)[0].first_child();
    EXPECT_EQ(QStringLiteral("3"), QString::fromUtf8(only.text().get()));
    EXPECT_TRUE(IsSqlIdentifier(QString::fromUtf8(only.name()))) << only.name();
}

TEST_P(DatabaseAccess, EmptyAndFailingReads)
{
    const XmlDocument none =
        m_db->ExecuteRead(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0}"), {6});
    ASSERT_TRUE(none);
    EXPECT_TRUE(RecordNodes(none).empty());
    EXPECT_TRUE(m_db->LastSQLErrorDescription().isEmpty());

    EXPECT_FALSE(m_db->ExecuteRead(QStringLiteral("SELECT * FROM NoSuchTable")));
    EXPECT_FALSE(m_db->LastSQLErrorDescription().isEmpty());
    EXPECT_EQ(-1, m_db->ExecuteNonQuery(QStringLiteral("UPDATE NoSuchTable SET X = 1")));
    EXPECT_EQ(QStringLiteral("dflt"), m_db->ExecuteScaler(QStringLiteral("SELEC 1"), {}, QStringLiteral("dflt")));
    EXPECT_FALSE(m_db->LastSQLErrorDescription().isEmpty());
    // The next good statement clears it.
    EXPECT_EQ(QStringLiteral("3"), m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations")));
    EXPECT_TRUE(m_db->LastSQLErrorDescription().isEmpty());
}

TEST_P(DatabaseAccess, ScalerDefaultsAndHighWaterMark)
{
    Exec(QStringLiteral("CREATE TABLE AuditLog (ID INTEGER PRIMARY KEY, TableName TEXT)"),
         QStringLiteral("CREATE TABLE AuditLog (ID bigint PRIMARY KEY, TableName text)"));
    const QString maxId = QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog");
    // An empty journal has high-water mark 0, so that "LastAuditID = {1}" gets a number.
    EXPECT_EQ(QStringLiteral("0"), m_db->ExecuteScaler(maxId));
    EXPECT_EQ(QStringLiteral("7"), m_db->ExecuteScaler(maxId, {}, QStringLiteral("7")));
    ASSERT_EQ(1,
              m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO AuditLog (ID, TableName) VALUES (41, 'Customers')")));
    ASSERT_EQ(1, m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO AuditLog (ID) VALUES (42)")));
    EXPECT_EQ(QStringLiteral("42"), m_db->ExecuteScaler(maxId));
    // No row, or a NULL value: the default.
    EXPECT_EQ(QStringLiteral("MAIN"),
              m_db->ExecuteScaler(QStringLiteral("SELECT TableName FROM AuditLog WHERE ID = {0}"), {1},
                                  QStringLiteral("MAIN")));
    EXPECT_EQ(QString(), m_db->ExecuteScaler(QStringLiteral("SELECT TableName FROM AuditLog WHERE ID = 42")));
    // Rows affected.
    EXPECT_EQ(3, m_db->ExecuteNonQuery(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 4")));
    EXPECT_EQ(0, m_db->ExecuteNonQuery(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 4 WHERE ID = 99")));
}

TEST_P(DatabaseAccess, TransactionsAndJournalSuppression)
{
    Exec(QStringLiteral("CREATE TABLE JournalControl (Suppressed INTEGER)"),
         QStringLiteral("CREATE TABLE JournalControl (Suppressed bigint)"));
    Exec(QStringLiteral("INSERT INTO JournalControl (Suppressed) VALUES (0)"));
    const QString suppressed =
        IsPg() ? QStringLiteral("SELECT coalesce(current_setting('krna.suppress_journal', true), '') AS S")
               : QStringLiteral("SELECT Suppressed FROM JournalControl");

    ASSERT_TRUE(m_db->Begin());
    ASSERT_TRUE(m_db->SetJournalSuppressed(true)) << m_db->LastSQLErrorDescription().toStdString();
    EXPECT_EQ(QStringLiteral("1"), m_db->ExecuteScaler(suppressed));
    EXPECT_EQ(1, m_db->ExecuteNonQuery(QStringLiteral("DELETE FROM RoamingWorkstations WHERE ID = 1")));
    ASSERT_TRUE(m_db->Rollback());
    // Both the change and the switch went with the transaction.
    EXPECT_NE(QStringLiteral("1"), m_db->ExecuteScaler(suppressed));
    EXPECT_EQ(QStringLiteral("3"), m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations")));

    ASSERT_TRUE(m_db->Begin());
    EXPECT_TRUE(m_db->SetJournalSuppressed(true));
    EXPECT_TRUE(m_db->SetJournalSuppressed(false));
    EXPECT_EQ(QStringLiteral("0"), m_db->ExecuteScaler(suppressed));
    EXPECT_EQ(1, m_db->ExecuteNonQuery(QStringLiteral("DELETE FROM RoamingWorkstations WHERE ID = 1")));
    ASSERT_TRUE(m_db->Commit());
    EXPECT_EQ(QStringLiteral("2"), m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations")));

    // A second connection sees the committed change.
    Database other(m_connection);
    ASSERT_TRUE(other.IsOpen());
    EXPECT_EQ(QStringLiteral("2"), other.ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations")));
}

TEST_P(DatabaseAccess, ConnectionsAreIndependent)
{
    auto second = std::make_unique<Database>(m_connection);
    ASSERT_TRUE(second->IsOpen());
    EXPECT_NE(second->Connection().connectionName(), m_db->Connection().connectionName());
    EXPECT_EQ(1, second->ExecuteNonQuery(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 6 WHERE ID = 2")));
    second->PreTerminate();
    EXPECT_FALSE(second->IsOpen());
    EXPECT_EQ(-1, second->ExecuteNonQuery(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 5")));
    second.reset();
    // The first connection is untouched by the other's end.
    EXPECT_EQ(6, SyncStateOf(2));
}

TEST_P(DatabaseAccess, PreparedQueryForStreaming)
{
    QSqlQuery query(m_db->Connection());
    ASSERT_TRUE(m_db->Prepare(query,
                              QStringLiteral("SELECT Name FROM RoamingWorkstations WHERE ID > {0} AND "
                                             "UniqueID <> '{1}' ORDER BY ID"),
                              {1, QStringLiteral("WS-3")}));
    ASSERT_TRUE(query.exec());
    ASSERT_TRUE(query.next());
    EXPECT_EQ(QStringLiteral("Laptop2"), query.value(0).toString());
    EXPECT_FALSE(query.next());

    QSqlQuery refused(m_db->Connection());
    EXPECT_FALSE(m_db->Prepare(refused, QStringLiteral("SELECT * FROM RoamingWorkstations WHERE ID = {0}"),
                               {QStringLiteral("1 OR 1=1")}));
    EXPECT_EQ(QStringLiteral("The value for {0} is not a number."), m_db->LastSQLErrorDescription());
}

KRNA_ON_BOTH_ENGINES(DatabaseAccess);

// --- Connections -------------------------------------------------------------------

TEST(DatabaseConnection, SqliteFailureIsReported)
{
    TestComputer computer;
    Database db(QStringLiteral("sqlite:") + computer.Dir() + QStringLiteral("/no/such/folder/x.db"));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.LastSQLErrorDescription().isEmpty());
    EXPECT_EQ(QString(), db.ExecuteScaler(QStringLiteral("SELECT 1")));
    EXPECT_EQ(-1, db.ExecuteNonQuery(QStringLiteral("SELECT 1")));
    EXPECT_FALSE(db.ExecuteRead(QStringLiteral("SELECT 1")));
}

TEST(DatabaseConnection, MalformedConnectionTexts)
{
    for (const QString& text : {QString(), QStringLiteral("sqlite:"), QStringLiteral("mysql://a@b/c"),
                                QStringLiteral("postgresql://"), QStringLiteral("postgresql://user@host")}) {
        SCOPED_TRACE(text.toStdString());
        Database db(text);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_FALSE(db.LastSQLErrorDescription().isEmpty());
    }
}

TEST(DatabaseConnection, SqliteSettings)
{
    TestComputer computer;
    Database db(QStringLiteral("sqlite:") + computer.Dir() + QStringLiteral("/settings.db"));
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(SqlEngine::SQLite, db.Engine());
    EXPECT_EQ(QStringLiteral("wal"), db.ExecuteScaler(QStringLiteral("PRAGMA journal_mode")));
    EXPECT_EQ(QStringLiteral("0"), db.ExecuteScaler(QStringLiteral("PRAGMA foreign_keys")));
    EXPECT_EQ(QStringLiteral("10000"), db.ExecuteScaler(QStringLiteral("PRAGMA busy_timeout")));
}

TEST(DatabaseConnection, PasswordNeverShows)
{
    KRNA_SKIP_UNLESS_ENGINE(SqlEngine::PostgreSQL);
    QUrl url(qEnvironmentVariable("KRNA_TEST_PG_URL"));
    // The driver's message names the missing database, which here holds the password.
    const QString password = QStringLiteral("Sekr3tPassw0rd");
    url.setPassword(password);
    url.setPath(QStringLiteral("/db_") + password);
    Database db(url.toString());
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(SqlEngine::PostgreSQL, db.Engine());
    EXPECT_FALSE(db.LastSQLErrorDescription().isEmpty());
    EXPECT_FALSE(db.LastSQLErrorDescription().contains(password)) << db.LastSQLErrorDescription().toStdString();
    EXPECT_FALSE(db.DisplayConnectionString().contains(password));
    EXPECT_TRUE(db.DisplayConnectionString().contains(u"***")) << db.DisplayConnectionString().toStdString();
}

// A connection text is shown with its password masked, whether or not it parses as a URL.
TEST(DatabaseConnection, MaskedConnectionStringAlwaysMasksThePassword)
{
    struct Case {
        const char* name;
        const char* connection;
        const char* shown;
    };
    const Case cases[] = {
        {"url with a password", "postgresql://krna:topsecret@db.example:5433/acme",
         "postgresql://krna:***@db.example:5433/acme"},
        {"short scheme", "postgres://krna:topsecret@db.example/acme", "postgres://krna:***@db.example/acme"},
        {"url without a password", "postgresql://krna@db.example/acme", "postgresql://krna@db.example/acme"},
        {"sqlite file", "sqlite:/data/a.db", "sqlite:/data/a.db"},
        {"bad port", "postgresql://krna:topsecret@db.example:54x/acme", "postgresql://krna:***@db.example:54x/acme"},
        {"no database name", "postgresql://krna:topsecret@db.example", "postgresql://krna:***@db.example"},
        {"slash in the password", "postgresql://krna:top/secret@db.example/acme",
         "postgresql://krna:***@db.example/acme"},
        {"at sign in the password", "postgresql://krna:top@secret@db.example/acme",
         "postgresql://krna:***@db.example/acme"},
        {"space in the password", "postgresql://krna:top secret@db.example/acme",
         "postgresql://krna:***@db.example/acme"},
        {"one slash after the scheme", "postgresql:/krna:topsecret@db.example/acme",
         "postgresql:/krna:***@db.example/acme"},
        {"password option", "postgresql://krna@db.example/acme?password=topsecret&sslmode=require",
         "postgresql://krna@db.example/acme?password=***&sslmode=require"},
        {"key and value form", "host=db.example user=krna password='top secret' dbname=acme",
         "host=db.example user=krna password=*** dbname=acme"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = Database::MaskedConnectionString(QString::fromLatin1(c.connection));
        EXPECT_EQ(shown.toStdString(), c.shown);
        EXPECT_FALSE(shown.contains(u"secret")) << shown.toStdString();
    }
    // The object's own form is the same masker.
    const Database db(QStringLiteral("postgresql://krna:topsecret@127.0.0.1:1/"));
    EXPECT_EQ(db.DisplayConnectionString(), QStringLiteral("postgresql://krna:***@127.0.0.1:1/"));
}

// --- Translation (no connection) ---------------------------------------------------

struct TranslateCase {
    const char* name;
    const char* input;
    const char* sqlite;
    const char* postgres;
};

TEST(DatabaseTranslate, DialectTable)
{
    const TranslateCase cases[] = {
        {"utc now", "SELECT GETUTCDATE()", "SELECT datetime('now')", "SELECT (now() AT TIME ZONE 'utc')"},
        {"lower case", "select getutcdate ( )", "select datetime('now')", "select (now() AT TIME ZONE 'utc')"},
        {"minutes", "X < DATEADD(minute,-5,GETUTCDATE())", "X < datetime(datetime('now'), '-5 minutes')",
         "X < (CAST((now() AT TIME ZONE 'utc') AS timestamp) + (-5) * INTERVAL '1 minute')"},
        {"days any case", "DATEADD(DAY, 30, D)", "datetime(D, '30 days')",
         "(CAST(D AS timestamp) + (30) * INTERVAL '1 day')"},
        {"nested", "DATEADD(hour, 1, DATEADD(second, +2, T))", "datetime(datetime(T, '2 seconds'), '1 hours')",
         "(CAST((CAST(T AS timestamp) + (2) * INTERVAL '1 second') AS timestamp) + (1) * INTERVAL '1 hour')"},
        {"month year", "DATEADD(Month,1,A) + DATEADD(year,-2,B)", "datetime(A, '1 months') + datetime(B, '-2 years')",
         "(CAST(A AS timestamp) + (1) * INTERVAL '1 month') + (CAST(B AS timestamp) + (-2) * INTERVAL '1 year')"},
        {"date text", "WHERE D < '20261226 14:30:05'", "WHERE D < '2026-12-26 14:30:05'",
         "WHERE D < '2026-12-26 14:30:05'"},
        {"other texts untouched", "WHERE N = 'GETUTCDATE()' AND M = '2026122614:30:05'",
         "WHERE N = 'GETUTCDATE()' AND M = '2026122614:30:05'", "WHERE N = 'GETUTCDATE()' AND M = '2026122614:30:05'"},
        {"unknown unit stays", "DATEADD(fortnight, 1, D)", "DATEADD(fortnight, 1, D)", "DATEADD(fortnight, 1, D)"},
        {"name containing the word", "SELECT MyGETUTCDATE() FROM T", "SELECT MyGETUTCDATE() FROM T",
         "SELECT MyGETUTCDATE() FROM T"},
    };
    for (const TranslateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = QString::fromLatin1(c.input);
        EXPECT_EQ(QString::fromLatin1(c.sqlite), sql::Translate(in, SqlEngine::SQLite));
        EXPECT_EQ(QString::fromLatin1(c.postgres), sql::Translate(in, SqlEngine::PostgreSQL));
    }
}

TEST(DatabaseTranslate, CompiledOrderFollowsTheTranslation)
{
    // DATEADD puts its date first on both engines, so the markers are renumbered.
    sql::CompiledStatement st;
    QString error;
    ASSERT_TRUE(sql::CompileTemplate(QStringLiteral("SELECT DATEADD(minute, {0}, '{1}') WHERE N = '{2}'"),
                                     {5, QStringLiteral("20260101 00:00:00"), QStringLiteral("x")}, SqlEngine::SQLite,
                                     &st, &error));
    EXPECT_EQ(QStringLiteral("SELECT datetime(?, (?) || ' minutes') WHERE N = ?"), st.text);
    ASSERT_EQ(3, st.binds.size());
    EXPECT_EQ(QVariant(QStringLiteral("2026-01-01 00:00:00")), st.binds[0]);
    EXPECT_EQ(5, st.binds[1].toLongLong());
    EXPECT_EQ(QVariant(QStringLiteral("x")), st.binds[2]);
    // Placeholders above 16 are text, as in FillTemplate.
    ASSERT_TRUE(sql::CompileTemplate(QStringLiteral("SELECT '{17}'"), {}, SqlEngine::SQLite, &st, &error));
    EXPECT_EQ(QStringLiteral("SELECT '{17}'"), st.text);
    EXPECT_TRUE(st.binds.isEmpty());
}

TEST(DatabaseTranslate, DisplayTextFillsTheTemplate)
{
    EXPECT_EQ(
        QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 1 WHERE UniqueID = 'ABC'"),
        Database::DisplayText(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = {0} WHERE UniqueID = '{1}'"),
                              {1, QStringLiteral("ABC")}));
}

TEST(DatabaseTranslate, Identifiers)
{
    EXPECT_TRUE(IsSqlIdentifier(QStringLiteral("Customers")));
    EXPECT_TRUE(IsSqlIdentifier(QStringLiteral("_x1")));
    EXPECT_FALSE(IsSqlIdentifier(QStringLiteral("1x")));
    EXPECT_FALSE(IsSqlIdentifier(QStringLiteral("Orders; DROP TABLE Orders")));
    EXPECT_FALSE(IsSqlIdentifier(QString()));
    EXPECT_FALSE(IsSqlIdentifier(QStringLiteral("Kunden\u00e4")));
}

}  // namespace
}  // namespace krna::test
