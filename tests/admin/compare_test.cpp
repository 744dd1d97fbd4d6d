// krna5admin compare: what counts as a difference between two copies.
#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include "admin/AdminTool.h"
#include "platform/CompanyManager.h"
#include "support/TestCompany.h"
#include "support/TestComputer.h"

namespace krna::test {
namespace {

// One row of the rule table: a single SQL change made to copy B and the verdict expected from both
// ways of comparing. The texts are tested by their first character, so an unused one must be ""
// and not null. The two verdicts differ only for rows such as a missing order, which are reported
// without --strict but count only with it.
struct CompareCase {
    const char* name;
    const char* statementOnB;  // run on copy B; empty: none
    bool equal;                // without --strict
    bool equalStrict;          // with --strict
    const char* reportHas;     // a part of the report; empty: nothing to look for
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const CompareCase& c, std::ostream* os)
{
    *os << c.name;
}

// A seeded main company A and a byte-for-byte copy B of its database (so every row,
// UniqueID and local ID is the same), then one change to B.
class AdminCompare : public ::testing::TestWithParam<CompareCase> {
protected:
    // Runs once for all cases, because creating and seeding a company is the shared part; the
    // cases change only their own copy, so the main company stays as seeded. The roaming company
    // is made from A but is not copy B: only its creation is checked here, and B is copied from
    // A's database in SetUp.
    static void SetUpTestSuite()
    {
        s_computer = new TestComputer();
        const QString dir = s_computer->Dir();
        s_main = CreateMainCompany(dir, dir + QStringLiteral("/SYNC"));
        ASSERT_FALSE(s_main.psd.isEmpty());
        ASSERT_FALSE(CreateRoamingCompany(s_main.psd, dir, dir + QStringLiteral("/SYNC")).psd.isEmpty());
        ASSERT_TRUE(SeedCompany(s_main.psd, 24));
    }
    static void TearDownTestSuite()
    {
        delete s_computer;
        s_computer = nullptr;
    }
    // Gives each case a fresh copy in its own temporary folder, so a change made by one case
    // cannot reach the next and the cases can run in any order.
    void SetUp() override
    {
        // A fatal assertion in SetUpTestSuite leaves only that function, so the company is checked
        // again before its paths are used.
        ASSERT_FALSE(s_main.psd.isEmpty());
        s_computer->Activate();
        // The database value starts with "sqlite:", which is 7 characters; mid(7) leaves the plain
        // file path, and the same prefix is put back when the copy's .psd is written.
        const QString base = m_dir.path() + QStringLiteral("/copy");
        // The database and, should one be left, its write-ahead log.
        ASSERT_TRUE(QFile::copy(s_main.database.mid(7), base + QStringLiteral(".db")));
        // SQLite can hold committed rows in the -wal file until a checkpoint, so copying the .db
        // alone could lose seeded rows. The log must carry the copy's own base name (copy.db-wal),
        // or SQLite would not find it.
        if (QFile::exists(s_main.database.mid(7) + QStringLiteral("-wal"))) {
            ASSERT_TRUE(QFile::copy(s_main.database.mid(7) + QStringLiteral("-wal"), base + QStringLiteral(".db-wal")));
        }
        m_copy = base + QStringLiteral(".psd");
        QString error;
        ASSERT_TRUE(PsdFile::Write(m_copy, QStringLiteral("Copy"),
                                   QStringLiteral("sqlite:") + base + QStringLiteral(".db"), m_dir.path(), &error))
            << error.toStdString();
    }

    static TestComputer* s_computer;
    static TestCompany s_main;
    QTemporaryDir m_dir;
    QString m_copy;
};

TestComputer* AdminCompare::s_computer = nullptr;
TestCompany AdminCompare::s_main;

// Compares the same pair twice, loosely and strictly, since a rule may give different verdicts.
// The report text is checked on the loose run only.
TEST_P(AdminCompare, CountsWhatTheRulesCount)
{
    const CompareCase& c = GetParam();
    if (*c.statementOnB) {
        // The change must touch something, or the case proves nothing.
        const QString changed = RunSql(m_copy, QString::fromLatin1(c.statementOnB));
        // An empty result is taken as a failed statement and ends the case; "0\n" means that it
        // ran but matched no row.
        ASSERT_FALSE(changed.isEmpty());
        EXPECT_NE(changed, QStringLiteral("0\n")) << "the change matched no row";
    }

    QString report, strictReport;
    EXPECT_EQ(CompaniesEqual(s_main.psd, m_copy, &report, false), c.equal) << report.toStdString();
    EXPECT_EQ(CompaniesEqual(s_main.psd, m_copy, &strictReport, true), c.equalStrict) << strictReport.toStdString();
    if (*c.reportHas) {
        EXPECT_TRUE(report.contains(QString::fromLatin1(c.reportHas))) << report.toStdString();
    }
    // Limited to cases equal both ways with no expected text: a row that is reported but not
    // counted makes the copies equal too, yet such a case looks for its own line instead.
    if (c.equal && c.equalStrict && !*c.reportHas) {
        EXPECT_TRUE(report.endsWith(QStringLiteral("The copies are equal."))) << report.toStdString();
    }
}

// The activity cases stay a day clear of a 30-day limit on either side: rows older than 31 days
// may be missing, rows newer than 29 days may not. Attachments of type 2 may be missing from one
// copy, but when both have the row its columns are still compared. LocalIdsDoNotCount moves ID 1
// to 1001 and expects equality, so rows have to be paired by something other than ID.
const CompareCase kCases[] = {
    {"IdenticalCopies", "", true, true, ""},
    {"ChangedColumn", "UPDATE Customers SET LastName = 'Changed' WHERE ID = 1", false, false, "LastName differs"},
    {"EmptyTextIsNotNull", "UPDATE Customers SET CompanyName = '' WHERE ID = 2", false, false,
     "CompanyName differs: A NULL, B ''"},
    {"ChangedReal", "UPDATE Products SET Price = Price + 0.01 WHERE ID = 3", false, false, "Price differs"},
    {"ChangedBinaryContent", "UPDATE Attachments SET Content = X'00FF' WHERE AttachmentType = 1", false, false,
     "Content differs"},
    {"MissingCustomer", "DELETE FROM Customers WHERE ID IN (SELECT MIN(ID) FROM Customers)", false, false,
     ": only in A"},
    {"ExtraLookupRow", "INSERT INTO PhoneLabels (Name) VALUES ('Pager')", false, false, ": only in B"},
    {"OldActivityLeftOut", "DELETE FROM CustomerActivity WHERE ActivityDate < DATEADD(day,-31,GETUTCDATE())", true,
     true, ""},
    {"OldEmployeeActivityLeftOut", "DELETE FROM EmployeeActivity WHERE ActivityDate < DATEADD(day,-31,GETUTCDATE())",
     true, true, ""},
    {"RecentActivityMissing", "DELETE FROM ProductActivity WHERE ActivityDate > DATEADD(day,-29,GETUTCDATE())", false,
     false, "ProductActivity"},
    {"AttachmentsOfTypes2And3LeftOut", "DELETE FROM Attachments WHERE AttachmentType IN (2, 3)", true, true, ""},
    {"AttachmentOfType1Missing", "DELETE FROM Attachments WHERE AttachmentType = 1", false, false, "Attachments"},
    {"Type2AttachmentOnBothSidesStillCompared",
     "UPDATE Attachments SET Description = 'edited' WHERE AttachmentType = 2", false, false, "Description differs"},
    {"OrderMissingCountsOnlyWhenStrict", "DELETE FROM Orders WHERE ID IN (SELECT MIN(ID) FROM Orders)", true, false,
     "only in A (not counted without --strict)"},
    {"MeasurementExtraCountsOnlyWhenStrict", "INSERT INTO Measurements (Width, Height) VALUES (36.5, 60)", true, false,
     "only in B (not counted without --strict)"},
    {"ChangedOrderAlwaysCounts", "UPDATE Orders SET Total = 1.5 WHERE ID = 1", false, false, "Orders"},
    {"LocalIdsDoNotCount", "UPDATE Customers SET ID = ID + 1000 WHERE ID < 1000", true, true, ""},
    {"UniqueIdCaseDoesNotCount", "UPDATE Vendors SET UniqueID = lower(UniqueID) WHERE UniqueID <> lower(UniqueID)",
     true, true, ""},
    {"RoamingWorkstationsAreNotCompared", "UPDATE RoamingWorkstations SET SyncState = 4, NextSequenceToRoaming = 9",
     true, true, ""},
    {"LocalTablesAreNotCompared", "UPDATE Company SET SyncState = 4, LastAuditID = 99", true, true, ""},
};

// Uses the case name as the test's suffix, so names must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AdminCompare, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CompareCase>& row) { return std::string(row.param.name); });

// A is seeded with 30 and B is left unseeded, so A's customers are all on one side. The report
// lists 20 of them and sums up the rest: 30 - 20 = 10 more.
TEST(AdminCompareReport, LongListsAreCutPerTable)
{
    TestComputer computer;
    const TestCompany a =
        CreateMainCompany(computer.Dir() + QStringLiteral("/a"), computer.Dir() + QStringLiteral("/SYNC"));
    const TestCompany b =
        CreateMainCompany(computer.Dir() + QStringLiteral("/b"), computer.Dir() + QStringLiteral("/SYNC"));
    ASSERT_FALSE(a.psd.isEmpty());
    ASSERT_FALSE(b.psd.isEmpty());
    ASSERT_TRUE(SeedCompany(a.psd, 30));
    QString error;
    const std::optional<Admin::CompareResult> result = Admin::Compare(a.psd, b.psd, false, &error);
    ASSERT_TRUE(result) << error.toStdString();
    EXPECT_FALSE(result->equal);
    const QString text = result->lines.join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("Customers: ... and 10 more"))) << text.toStdString();
    // The anchors match whole lines, so the "... and 10 more" line and lines of other tables are
    // left out of the 20.
    EXPECT_EQ(result->lines.filter(QRegularExpression(QStringLiteral("^Customers [0-9A-F-]{36}: only in A$"))).size(),
              20);
}

// The command line: differences interleaved with rows on one side only, walked in key
// order; what is not counted is summed up (and listed only with --verbose); --json gives
// the same counts with each table's rows.
TEST(AdminCompareReport, CommandLineSummaryVerboseAndJson)
{
    TestComputer computer;
    const TestCompany a =
        CreateMainCompany(computer.Dir() + QStringLiteral("/a"), computer.Dir() + QStringLiteral("/SYNC"));
    ASSERT_FALSE(a.psd.isEmpty());
    ASSERT_TRUE(SeedCompany(a.psd, 24));
    const QString base = computer.Dir() + QStringLiteral("/copy");
    ASSERT_TRUE(QFile::copy(a.database.mid(7), base + QStringLiteral(".db")));
    if (QFile::exists(a.database.mid(7) + QStringLiteral("-wal"))) {
        ASSERT_TRUE(QFile::copy(a.database.mid(7) + QStringLiteral("-wal"), base + QStringLiteral(".db-wal")));
    }
    const QString copy = base + QStringLiteral(".psd");
    QString output, error;
    ASSERT_TRUE(PsdFile::Write(copy, QStringLiteral("Copy"), QStringLiteral("sqlite:") + base + QStringLiteral(".db"),
                               computer.Dir() + QStringLiteral("/SYNC"), &error))
        << error.toStdString();
    // Customers gives 4 counted differences: one changed, one deleted, two inserted. The two
    // deleted orders are the 2 rows not counted. The inserted UniqueIDs begin with 00000000 and
    // FFFFFFFF so that rows found only in B come at both ends of the key order, not just between
    // shared rows.
    for (const char* statement :
         {"UPDATE Customers SET LastName = 'Changed' WHERE ID = 3", "DELETE FROM Customers WHERE ID = 5",
          "INSERT INTO Customers (UniqueID, LastName) VALUES ('00000000-0000-4000-8000-000000000001', 'Early')",
          "INSERT INTO Customers (UniqueID, LastName) VALUES ('FFFFFFFF-0000-4000-8000-000000000001', 'Late')",
          "DELETE FROM Orders WHERE ID IN (1, 2)"})
        ASSERT_TRUE(Admin::RunSql(copy, QString::fromLatin1(statement), &output, &error)) << error.toStdString();

    // Runs compare on the two copies with extra switches added at the end, hands back standard
    // output through text and returns the exit code, which is 1 when differences are found.
    auto run = [&](QStringList extra, QString* text) {
        QString outText, errText;
        QTextStream out(&outText), err(&errText);
        const int code = Admin::RunCommandLine(
            QStringList{QStringLiteral("compare"), QStringLiteral("--psd"), a.psd, QStringLiteral("--psd"), copy} +
                extra,
            out, err);
        *text = outText;
        return code;
    };
    QString plain, verbose, json;
    EXPECT_EQ(run({}, &plain), 1);
    EXPECT_TRUE(plain.contains(QStringLiteral("LastName differs"))) << plain.toStdString();
    EXPECT_TRUE(plain.contains(QStringLiteral("00000000-0000-4000-8000-000000000001: only in B")))
        << plain.toStdString();
    EXPECT_TRUE(plain.contains(QStringLiteral("FFFFFFFF-0000-4000-8000-000000000001: only in B")))
        << plain.toStdString();
    // The line break right after "only in A" matters: a row that is not counted has a remark in
    // that place, so this matches only the deleted customer's kind of line.
    EXPECT_TRUE(plain.contains(QStringLiteral(": only in A\n"))) << plain.toStdString();
    EXPECT_FALSE(plain.contains(QStringLiteral("not counted without --strict"))) << plain.toStdString();
    EXPECT_TRUE(plain.contains(QStringLiteral("2 row(s) present in one copy only are not counted")))
        << plain.toStdString();
    EXPECT_TRUE(plain.endsWith(QStringLiteral("4 difference(s).\n"))) << plain.toStdString();

    EXPECT_EQ(run({QStringLiteral("--verbose")}, &verbose), 1);
    // The same two orders that the plain run only sums up are now listed one by one, while the
    // exit code stays 1.
    EXPECT_EQ(verbose.count(QStringLiteral("(not counted without --strict)")), 2) << verbose.toStdString();

    EXPECT_EQ(run({QStringLiteral("--json")}, &json), 1);
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(object.value(QStringLiteral("differences")).toInt(), 4) << json.toStdString();
    EXPECT_EQ(object.value(QStringLiteral("notCounted")).toInt(), 2);
    // The default is true, so a missing "equal" key fails the test instead of passing as false.
    EXPECT_FALSE(object.value(QStringLiteral("equal")).toBool(true));
    // Without this flag, a missing or empty tables array would skip the loop and its checks would
    // pass unseen.
    bool sawCustomers = false;
    for (const QJsonValue& table : object.value(QStringLiteral("tables")).toArray()) {
        if (table[QStringLiteral("name")].toString() != QLatin1String("Customers"))
            continue;
        sawCustomers = true;
        // One customer was deleted from B and two were added, so B has -1 + 2 = 1 row more than A,
        // although the table has 4 differences.
        EXPECT_EQ(table[QStringLiteral("rowsB")].toInt(), table[QStringLiteral("rowsA")].toInt() + 1);
        EXPECT_EQ(table[QStringLiteral("differences")].toInt(), 4);
    }
    EXPECT_TRUE(sawCustomers) << json.toStdString();
}

}  // namespace
}  // namespace krna::test
