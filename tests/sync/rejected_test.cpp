// A laptop whose copy still takes any value in any column (an older program made its
// tables) sends a change file with a text in a number column among good edits. The main
// system applies the good edits, keeps the refused row whole with an event naming the
// laptop, and moves on; once the row is mended and applied again, it reaches every copy.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include "admin/AdminTool.h"

#include "support/SyncFleet.h"

namespace krna::test {
namespace {

// The main system on each engine, the workstations on SQLite.
class Rejected : public FleetTest, public ::testing::WithParamInterface<SqlEngine> {
protected:
    Rejected() : FleetTest(GetParam()) {}

    // Workstation A's Customers table as an older program made it: without type rules.
    void MakeCustomersTakeAnyValue(const TestCompany& copy)
    {
        std::unique_ptr<Database> db = OpenDb(copy.psd);
        ASSERT_TRUE(db);
        QSqlQuery query(db->Connection());
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA writable_schema = ON")));
        ASSERT_TRUE(
            query.exec(QStringLiteral("UPDATE sqlite_master SET sql = substr(sql, 1, length(sql) - length(' STRICT')) "
                                      "WHERE type = 'table' AND name = 'Customers' AND sql LIKE '%) STRICT'")));
        ASSERT_EQ(query.numRowsAffected(), 1);
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA writable_schema = OFF")));
    }

    void LaptopTextInANumberColumnCostsOnlyThatRow();
};

TEST_P(Rejected, ALaptopsTextInANumberColumnCostsOnlyThatRow)
{
    LaptopTextInANumberColumnCostsOnlyThatRow();
}

KRNA_ON_BOTH_ENGINES(Rejected);

void Rejected::LaptopTextInANumberColumnCostsOnlyThatRow()
{
    MakeCustomersTakeAnyValue(m_a);
    const QString product = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Products ORDER BY ID"));
    ASSERT_FALSE(product.isEmpty());
    Exec(m_a.psd, QStringLiteral("UPDATE Products SET Description = 'Lined, 118 in wide' WHERE UniqueID = '{0}'"),
         {product});
    NewCustomer(m_a.psd, QStringLiteral("A-GOOD"), QStringLiteral("Gina"));
    Exec(m_a.psd,
         QStringLiteral("INSERT INTO Customers (CustomerNumber, LastName, Inactive) VALUES ('A-BAD', 'Typo', 'no')"));
    ASSERT_EQ(Scalar(m_a.psd, QStringLiteral("SELECT typeof(Inactive) FROM Customers WHERE CustomerNumber = 'A-BAD'")),
              QStringLiteral("text"));
    const QString bad =
        Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Customers WHERE CustomerNumber = 'A-BAD'"));

    RunRoaming(m_aPc, m_a);
    ASSERT_EQ(FilesFromTo(m_a, m_main).size(), 1);
    const CompanyReport pass = RunMain();

    // The pass says so, and where to look.
    EXPECT_EQ(pass.outcome, CompanyOutcome::Synced) << pass.detail.toStdString();
    EXPECT_EQ(pass.rowsSetAside, 1);
    EXPECT_TRUE(CompanySummaryLine(pass).endsWith(QStringLiteral(": synced, 1 row set aside: krna5admin rejected")))
        << CompanySummaryLine(pass).toStdString();

    // The good edits arrived, the file was taken in its place in the sequence.
    EXPECT_TRUE(HasCustomer(m_main, QStringLiteral("A-GOOD")));
    EXPECT_EQ(Scalar(m_main.psd, QStringLiteral("SELECT Description FROM Products WHERE UniqueID = '{0}'"), {product}),
              QStringLiteral("Lined, 118 in wide"));
    EXPECT_FALSE(HasCustomer(m_main, QStringLiteral("A-BAD")));
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceFromRoaming")), 1);
    EXPECT_TRUE(FilesFromTo(m_a, m_main).isEmpty());

    // The refused row is kept whole, and the event names the laptop.
    EXPECT_EQ(Number(m_main.psd, QStringLiteral("SELECT COUNT(*) FROM RejectedRows")), 1);
    EXPECT_EQ(Scalar(m_main.psd, QStringLiteral("SELECT SenderName FROM RejectedRows")), QStringLiteral("LaptopA"));
    EXPECT_EQ(Scalar(m_main.psd, QStringLiteral("SELECT RowUniqueID FROM RejectedRows")), bad);
    EXPECT_EQ(Number(m_main.psd, QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message LIKE '%''LaptopA''%' "
                                                "AND Message LIKE '%1 row(s)%'")),
              1);

    QString listing;
    QString error;
    ASSERT_TRUE(Admin::Status(m_main.psd, &listing, &error)) << error.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("\nRejected rows not applied: 1 (krna5admin rejected)\n")))
        << listing.toStdString();
    ASSERT_TRUE(Admin::Status(m_main.psd, &listing, &error, true)) << error.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(listing.toUtf8()).object().value(QStringLiteral("rejectedRowsNotApplied")),
              QJsonValue(1))
        << listing.toStdString();
    ASSERT_TRUE(Admin::ListRejected(m_main.psd, &listing, &error)) << error.toStdString();
    EXPECT_TRUE(listing.startsWith(QStringLiteral("1 rejected row(s), 1 not applied.\n"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("from LaptopA (%1)").arg(m_a.uniqueId))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("Customers '%1', not applied: ").arg(bad))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("Inactive='no'"))) << listing.toStdString();
    const QString id = Scalar(m_main.psd, QStringLiteral("SELECT ID FROM RejectedRows"));

    // As it is, the row is refused again and nothing changes; mended, it goes in.
    EXPECT_FALSE(Admin::RetryRejected(m_main.psd, id.toLongLong(), {}, {}, &listing, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("was not applied"))) << error.toStdString();
    EXPECT_FALSE(HasCustomer(m_main, QStringLiteral("A-BAD")));
    EXPECT_FALSE(
        Admin::RetryRejected(m_main.psd, id.toLongLong(), {QStringLiteral("NoSuchColumn=1")}, {}, &listing, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no column 'NoSuchColumn'"))) << error.toStdString();
    ASSERT_TRUE(Admin::RetryRejected(m_main.psd, id.toLongLong(), {QStringLiteral("Inactive=0")}, {}, &listing, &error))
        << error.toStdString();
    EXPECT_TRUE(HasCustomer(m_main, QStringLiteral("A-BAD")));
    EXPECT_EQ(Number(m_main.psd, QStringLiteral("SELECT Inactive FROM Customers WHERE CustomerNumber = 'A-BAD'")), 0);
    EXPECT_FALSE(Admin::RetryRejected(m_main.psd, id.toLongLong(), {}, {}, &listing, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("applied already"))) << error.toStdString();
    ASSERT_TRUE(Admin::ListRejected(m_main.psd, &listing, &error)) << error.toStdString();
    EXPECT_TRUE(listing.startsWith(QStringLiteral("1 rejected row(s), 0 not applied.\n"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("Inactive=0"))) << listing.toStdString();
    ASSERT_TRUE(Admin::Status(m_main.psd, &listing, &error)) << error.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("\nRejected rows not applied: 0 (krna5admin rejected)\n")))
        << listing.toStdString();

    // The mended row travels on like any edit of the main system: every copy ends equal,
    // the laptop's own copy of the row mended too.
    Cycle();
    EXPECT_TRUE(HasCustomer(m_b, QStringLiteral("A-BAD")));
    EXPECT_EQ(Scalar(m_a.psd, QStringLiteral("SELECT Inactive FROM Customers WHERE CustomerNumber = 'A-BAD'")),
              QStringLiteral("0"));
    ExpectCopiesEqual();
}

}  // namespace
}  // namespace krna::test
