// The company database schema on both engines: tables, defaults, views, journal
// triggers and their suppression.
#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include "database_fixture.h"
#include "platform/Schema.h"
#include "shared/XmlFields.h"
#include "support/ExpectedLists.h"

namespace krna::test {
namespace {

const QRegularExpression kGuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

class CompanySchema : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QString error;
        ASSERT_TRUE(CreateCompanySchema(*m_db, &error)) << error.toStdString();
    }

    QString Scalar(const QString& sql, const QVariantList& values = {})
    {
        return m_db->ExecuteScaler(sql, values, QStringLiteral("<none>"));
    }
    int Count(const QString& sql, const QVariantList& values = {}) { return Scalar(sql, values).toInt(); }
    int AuditCount() { return Count(QStringLiteral("SELECT COUNT(*) FROM AuditLog")); }

    struct Entry {
        QString table, uniqueId, data;
        int recordId = 0, type = 0;
    };
    // The journal entries above afterId, in ID order.
    std::vector<Entry> EntriesAfter(int afterId)
    {
        std::vector<Entry> entries;
        const XmlDocument rows =
            m_db->ExecuteRead(QStringLiteral("SELECT * FROM AuditLog WHERE ID > {0} ORDER BY ID"), {afterId});
        for (const pugi::xml_node& row : RecordNodes(rows)) {
            entries.push_back({GetXMLFieldText(QStringLiteral("TableName"), row),
                               GetXMLFieldText(QStringLiteral("AuditUniqueID"), row),
                               GetXMLFieldText(QStringLiteral("AuditData"), row, QStringLiteral("<null>")),
                               GetXMLFieldLong(QStringLiteral("RecordID"), row, -1),
                               GetXMLFieldInteger(QStringLiteral("AuditType"), row, -1)});
        }
        return entries;
    }
    int MaxAuditId()
    {
        return m_db->ExecuteScaler(QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog"), {}, QStringLiteral("0"))
            .toInt();
    }
};

TEST(CompanySchemaDefinition, FullExportTablesAndSharedTableLayout)
{
    const QStringList exported = FullExportTables();
    ASSERT_EQ(exported, FullExportElementNames()) << "the tables the full export fills, in its order";
    QSet<QString> names;
    for (const TableDef& table : CompanyTables()) {
        EXPECT_FALSE(names.contains(table.name.toLower())) << table.name.toStdString();
        names.insert(table.name.toLower());
        EXPECT_TRUE(IsSqlIdentifier(table.name));
        if (table.inFullExport) {
            EXPECT_TRUE(table.shared) << table.name.toStdString();
        }
        if (!table.shared)
            continue;
        ASSERT_GE(table.columns.size(), 3) << table.name.toStdString();
        EXPECT_EQ(table.columns[0].name, QStringLiteral("ID"));
        EXPECT_EQ(table.columns[1].name, QStringLiteral("UniqueID"));
        for (const ColumnDef& column : table.columns) {
            // References are made by unique ID, never by the local key.
            EXPECT_FALSE(column.name != QLatin1String("ID") && column.name.endsWith(QLatin1String("ID")) &&
                         !column.name.endsWith(QLatin1String("UniqueID")) &&
                         column.name != QLatin1String("LastAuditID"))
                << table.name.toStdString() << "." << column.name.toStdString();
        }
    }
    for (const char* local :
         {"Company", "AuditLog", "Events", "CompanyOptions", "JournalControl", "cacheProductStyles"}) {
        const TableDef* table = FindTable(QString::fromLatin1(local));
        ASSERT_NE(table, nullptr) << local;
        EXPECT_FALSE(table->shared) << local;
    }
    ASSERT_NE(FindTable(QStringLiteral("roamingworkstations")), nullptr);
    EXPECT_TRUE(FindTable(QStringLiteral("RoamingWorkstations"))->shared);
    EXPECT_FALSE(FindTable(QStringLiteral("RoamingWorkstations"))->inFullExport);
    EXPECT_EQ(FindTable(QStringLiteral("NoSuchTable")), nullptr);
    EXPECT_EQ(CanonicalIdentifier(QStringLiteral("nextsequencefrommain")), QStringLiteral("NextSequenceFromMain"));
    EXPECT_EQ(CanonicalIdentifier(QStringLiteral("vwexporting_orders")), QStringLiteral("vwExporting_Orders"));
    EXPECT_EQ(CanonicalIdentifier(QStringLiteral("deletedon")), QStringLiteral("DeletedOn"));
    EXPECT_EQ(CanonicalIdentifier(QStringLiteral("whatever")), QStringLiteral("whatever"));
}

TEST_P(CompanySchema, EveryTableAndColumnExists)
{
    for (const TableDef& table : CompanyTables()) {
        QStringList columns;
        for (const ColumnDef& column : table.columns) columns.append(column.name);
        const QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QStringLiteral(", ")), table.name);
        EXPECT_TRUE(m_db->ExecuteRead(sql) != nullptr)
            << sql.toStdString() << ": " << m_db->LastSQLErrorDescription().toStdString();
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Suppressed FROM JournalControl")), QStringLiteral("0"));
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM JournalControl")), 1);
    EXPECT_EQ(Scalar(QStringLiteral(
                  "SELECT Value FROM CompanyOptions WHERE Section = 'Database' AND Name = 'SchemaVersion'")),
              SchemaVersion());
}

TEST_P(CompanySchema, SecondCreationIsRefusedAndChangesNothing)
{
    QString error;
    EXPECT_FALSE(CreateCompanySchema(*m_db, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM JournalControl")), 1);
}

// Every shared table: an insert that leaves UniqueID out gets a fresh upper-case GUID,
// and the insert is journalled under the table's canonical name.
TEST_P(CompanySchema, GeneratedUniqueIdAndInsertJournalOnEverySharedTable)
{
    QSet<QString> ids;
    for (const TableDef& table : CompanyTables()) {
        if (!table.shared)
            continue;
        const int before = MaxAuditId();
        ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table.name)), 1)
            << table.name.toStdString() << ": " << m_db->LastSQLErrorDescription().toStdString();
        const QString id = Scalar(QStringLiteral("SELECT UniqueID FROM %1").arg(table.name));
        EXPECT_TRUE(kGuid.match(id).hasMatch()) << table.name.toStdString() << ": " << id.toStdString();
        EXPECT_FALSE(ids.contains(id));
        ids.insert(id);
        const std::vector<Entry> entries = EntriesAfter(before);
        ASSERT_EQ(entries.size(), 1u) << table.name.toStdString();
        EXPECT_EQ(entries[0].table, table.name);
        EXPECT_EQ(entries[0].uniqueId, id);
        EXPECT_EQ(entries[0].type, 1);
        EXPECT_EQ(entries[0].recordId, Count(QStringLiteral("SELECT ID FROM %1").arg(table.name)));
    }
}

TEST_P(CompanySchema, LocalTablesAreNotJournalled)
{
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("UPDATE Company SET SyncState = 4")), 0);
    ASSERT_EQ(m_db->ExecuteNonQuery(
                  QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType) VALUES ('{0}', 'X', 1)"),
                  {QStringLiteral("ABC")}),
              1);
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO Events (Kind, Message) VALUES (2, 'x')")), 1);
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO cacheProductStyles (StyleName) VALUES ('x')")), 1);
    ASSERT_EQ(m_db->ExecuteNonQuery(
                  QStringLiteral("INSERT INTO CompanyOptions (Section, Name, Value) VALUES ('a', 'b', 'c')")),
              1);
    EXPECT_EQ(AuditCount(), 0);
    // Local defaults: counters start at 0, events are dated.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT NextSequenceToMain FROM Company")), QStringLiteral("0"));
    EXPECT_NE(Scalar(QStringLiteral("SELECT AddedOn FROM Events")), QStringLiteral("<none>"));
}

struct JournalCase {
    const char* name;
    const char* table;
    const char* insert;  // {0} = UniqueID
    const char* update;  // {0} = UniqueID
    const char* data;    // AuditData expected on every entry; "<null>" for none
};

TEST_P(CompanySchema, JournalOfInsertUpdateDelete)
{
    const JournalCase cases[] = {
        {"Customers", "Customers", "INSERT INTO Customers (UniqueID, FirstName, LastName) VALUES ('{0}', 'Ann', 'Lee')",
         "UPDATE Customers SET LastName = 'Leigh' WHERE UniqueID = '{0}'", "<null>"},
        {"Orders name the order", "Orders",
         "INSERT INTO Orders (UniqueID, OrderNumber, ReferenceNumber, State) VALUES ('{0}', 512, 0, 1)",
         "UPDATE Orders SET Total = 99.5 WHERE UniqueID = '{0}'", "512"},
        {"RoamingWorkstations", "RoamingWorkstations",
         "INSERT INTO RoamingWorkstations (UniqueID, Name) VALUES ('{0}', 'Laptop')",
         "UPDATE RoamingWorkstations SET SyncState = 4 WHERE UniqueID = '{0}'", "<null>"},
        {"OrderNumberSync", "OrderNumberSync",
         "INSERT INTO OrderNumberSync (UniqueID, State, OrderUniqueID, ReferenceNumber, OrderNumber) "
         "VALUES ('{0}', 1, 'X', 3, 77)",
         "UPDATE OrderNumberSync SET State = 2 WHERE UniqueID = '{0}'", "<null>"},
    };
    int index = 0;
    for (const JournalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("0000AAAA-1111-4222-8333-%1").arg(++index, 12, 10, QLatin1Char('0'));
        const QString table = QString::fromLatin1(c.table);
        const int before = MaxAuditId();
        ASSERT_EQ(m_db->ExecuteNonQuery(QString::fromLatin1(c.insert), {id}), 1)
            << m_db->LastSQLErrorDescription().toStdString();
        const int rowId = Count(QStringLiteral("SELECT ID FROM %1 WHERE UniqueID = '{0}'").arg(table), {id});
        ASSERT_EQ(m_db->ExecuteNonQuery(QString::fromLatin1(c.update), {id}), 1);
        ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("DELETE FROM %1 WHERE UniqueID = '{0}'").arg(table), {id}), 1);
        const std::vector<Entry> entries = EntriesAfter(before);
        ASSERT_EQ(entries.size(), 3u);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].type, static_cast<int>(i) + 1);
            EXPECT_EQ(entries[i].table, table);
            EXPECT_EQ(entries[i].uniqueId, id);
            EXPECT_EQ(entries[i].recordId, rowId);
            EXPECT_EQ(entries[i].data, QString::fromLatin1(c.data));
        }
        // Journal dates are the current UTC time in the date-time form of the engine.
        const QString added = Scalar(QStringLiteral("SELECT AddedOn FROM AuditLog WHERE ID = {0}"), {before + 1});
        const QDateTime when = QDateTime::fromString(added, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        ASSERT_TRUE(when.isValid()) << added.toStdString();
        EXPECT_LE(qAbs(QDateTime(when.date(), when.time(), Qt::UTC).secsTo(QDateTime::currentDateTimeUtc())), 120);
    }
}

TEST_P(CompanySchema, SuppressedTransactionWritesNoJournalAndJournalResumesAfter)
{
    ASSERT_TRUE(m_db->Begin());
    ASSERT_TRUE(m_db->SetJournalSuppressed(true));
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO Customers (FirstName) VALUES ('Quiet')")), 1);
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("UPDATE Customers SET LastName = 'Still'")), 1);
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO Orders (OrderNumber) VALUES (1)")), 1);
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("DELETE FROM Orders")), 1);
    ASSERT_TRUE(m_db->SetJournalSuppressed(false));
    ASSERT_TRUE(m_db->Commit());
    EXPECT_EQ(AuditCount(), 0);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM Customers")), 1);

    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("UPDATE Customers SET LastName = 'Loud'")), 1);
    EXPECT_EQ(AuditCount(), 1);
}

TEST_P(CompanySchema, AuditIdsKeepGrowingAfterTheJournalIsEmptied)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO PhoneLabels (Name) VALUES ('L')")), 1);
    const int high = MaxAuditId();
    ASSERT_EQ(high, 3);
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("DELETE FROM AuditLog")), 3);
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO PhoneLabels (Name) VALUES ('M')")), 1);
    EXPECT_GT(MaxAuditId(), high);
}

TEST_P(CompanySchema, UniqueIdIsRequiredAndUnique)
{
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO Vendors (UniqueID, Name) VALUES ('{0}', 'A')"),
                                    {QStringLiteral("V-1")}),
              1);
    EXPECT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO Vendors (UniqueID, Name) VALUES ('{0}', 'B')"),
                                    {QStringLiteral("V-1")}),
              -1);
    EXPECT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO Vendors (UniqueID, Name) VALUES (NULL, 'C')")), -1);
}

TEST_P(CompanySchema, ExportViewsOfEverySharedTableShowItsRows)
{
    for (const TableDef& table : CompanyTables()) {
        if (!table.shared)
            continue;
        ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table.name)), 1);
        const XmlDocument doc =
            m_db->ExecuteRead(QStringLiteral("SELECT * FROM vwExporting_%1 WHERE ID = {0}").arg(table.name),
                              {Count(QStringLiteral("SELECT MAX(ID) FROM %1").arg(table.name))});
        const std::vector<pugi::xml_node> rows = RecordNodes(doc);
        ASSERT_EQ(rows.size(), 1u) << table.name.toStdString() << ": " << m_db->LastSQLErrorDescription().toStdString();
        EXPECT_TRUE(kGuid.match(GetXMLFieldText(QStringLiteral("UniqueID"), rows[0])).hasMatch())
            << table.name.toStdString();
    }
}

TEST_P(CompanySchema, NumberSyncViewsOfferTheOrderMarks)
{
    ASSERT_EQ(m_db->ExecuteNonQuery(
                  QStringLiteral("INSERT INTO Orders (OrderNumber, ReferenceNumber, State) VALUES (41, 3, 1)")),
              1);
    ASSERT_EQ(m_db->ExecuteNonQuery(QStringLiteral(
                  "INSERT INTO PurchaseOrders (PONumber, ReferenceNumber, State, SyncState) VALUES (9, 3, 2, 1)")),
              1);
    const XmlDocument orderRows =
        m_db->ExecuteRead(QStringLiteral("SELECT * FROM vwExporting_Orders_NumberSync WHERE SyncState = 0"));
    const std::vector<pugi::xml_node> orders = RecordNodes(orderRows);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(GetXMLFieldText(QStringLiteral("OrderNumber"), orders[0]), QStringLiteral("41"));
    EXPECT_EQ(GetXMLFieldText(QStringLiteral("ReferenceNumber"), orders[0]), QStringLiteral("3"));
    EXPECT_EQ(GetXMLFieldText(QStringLiteral("State"), orders[0]), QStringLiteral("1"));
    EXPECT_TRUE(kGuid.match(GetXMLFieldText(QStringLiteral("UniqueID"), orders[0])).hasMatch());
    EXPECT_FALSE(GetXMLFieldText(QStringLiteral("ID"), orders[0]).isEmpty());
    EXPECT_EQ(Count(QStringLiteral(
                  "SELECT COUNT(*) AS MyCount FROM vwExporting_PurchaseOrders_NumberSync WHERE SyncState = 0")),
              0);
    const XmlDocument poRows = m_db->ExecuteRead(QStringLiteral("SELECT * FROM vwExporting_PurchaseOrders_NumberSync"));
    const std::vector<pugi::xml_node> pos = RecordNodes(poRows);
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_EQ(GetXMLFieldText(QStringLiteral("PONumber"), pos[0]), QStringLiteral("9"));
}

// The queries of the full export and the statements of a sync reset, as the agent
// runs them, work on an empty company.
TEST_P(CompanySchema, FullExportQueriesAndResetStatementsRun)
{
    for (const QString& sql : FullExportQueries())
        EXPECT_TRUE(m_db->ExecuteRead(sql) != nullptr)
            << sql.toStdString() << ": " << m_db->LastSQLErrorDescription().toStdString();
    for (const QString& statement : ResetStatements())
        EXPECT_GE(m_db->ExecuteNonQuery(statement), 0) << statement.toStdString();
}

TEST_P(CompanySchema, DatesAndBinaryContentKeepTheirValues)
{
    QByteArray content(300, '\0');
    for (int i = 0; i < content.size(); ++i) content[i] = char(i * 7);
    ASSERT_EQ(m_db->ExecuteNonQuery(
                  QStringLiteral("INSERT INTO CustomerActivity (ActivityDate, Subject) VALUES ('{0}', 'x')"),
                  {QStringLiteral("20261217 14:30:05")}),
              1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT ActivityDate FROM CustomerActivity")),
              QStringLiteral("2026-12-17 14:30:05"));
    QSqlQuery insert(m_db->Connection());
    ASSERT_TRUE(insert.prepare(QStringLiteral("INSERT INTO Attachments (AttachmentType, Content) VALUES (1, ?)")));
    insert.addBindValue(content);
    ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
    QSqlQuery read(m_db->Connection());
    ASSERT_TRUE(read.exec(QStringLiteral("SELECT Content FROM Attachments")));
    ASSERT_TRUE(read.next());
    EXPECT_EQ(read.value(0).toByteArray(), content);
}

KRNA_ON_BOTH_ENGINES(CompanySchema);

}  // namespace
}  // namespace krna::test
