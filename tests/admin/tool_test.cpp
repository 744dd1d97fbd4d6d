// The company tool's commands, through its library API (krna::Admin) on both engines,
// and a few through the krna5admin executable as a real process.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>

#include "admin/AdminTool.h"
#include "platform/CompanyManager.h"
#include "platform/Database.h"
#include "platform/Schema.h"
#include "shared/SettingsStore.h"
#include "support/Engines.h"
#include "support/ExpectedLists.h"
#include "support/TestCompany.h"
#include "support/TestComputer.h"

namespace krna::test {
namespace {

class AdminTool : public ::testing::TestWithParam<SqlEngine> {
protected:
    void SetUp() override
    {
        KRNA_SKIP_UNLESS_ENGINE(GetParam());
        m_dir = m_computer.Dir() + QStringLiteral("/companies");
        m_sync = m_computer.Dir() + QStringLiteral("/SYNC");
    }
    // A new database for a company: a SQLite file or a fresh PostgreSQL database.
    QString NewConnection(const QString& base)
    {
        return NewDatabase(GetParam(), m_dir,
                           GetParam() == SqlEngine::PostgreSQL ? QStringLiteral("krna_admin_") + base : base);
    }
    QString Psd(const QString& base) const { return QStringLiteral("%1/%2.psd").arg(m_dir, base); }
    TestCompany Main() { return CreateMainCompany(m_dir, m_sync, NewConnection(QStringLiteral("main"))); }
    TestCompany Roaming(const TestCompany& main, const QString& name, const QString& profile = {})
    {
        return CreateRoamingCompany(main.psd, m_dir, m_sync, NewConnection(name.toLower()), name, name.toLower(),
                                    profile);
    }
    static QString Scalar(const QString& psd, const QString& sql)
    {
        QString error;
        std::unique_ptr<Database> db = Admin::OpenCompanyDatabase(psd, &error);
        if (!db) {
            ADD_FAILURE() << error.toStdString();
            return {};
        }
        return db->ExecuteScaler(sql, {}, QStringLiteral("<none>"));
    }
    static int Count(const QString& psd, const QString& sql) { return Scalar(psd, sql).toInt(); }

    TestComputer m_computer{QStringLiteral("Office-PC")};
    QString m_dir, m_sync;
};

TEST_P(AdminTool, CreateMainMakesCompanyOptionsPointerFileAndSyncFolder)
{
    const TestCompany main = Main();
    ASSERT_FALSE(main.psd.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}$")).match(main.uniqueId).hasMatch());
    EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT UniqueID FROM Company")), main.uniqueId);
    EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT CompanyType FROM Company")), QStringLiteral("1"));
    EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT SyncState FROM Company")), QStringLiteral("0"));
    EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT Name FROM Company")), QStringLiteral("Main Company"));
    EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT Value FROM CompanyOptions WHERE Section = 'Roaming Workstations' "
                                              "AND Name = 'EnableSync'")),
              QStringLiteral("1"));
    EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT Value FROM CompanyOptions WHERE Section = 'Roaming Workstations' "
                                              "AND Name = 'SyncComputerName'")),
              QStringLiteral("Office-PC"));
    EXPECT_TRUE(QDir(m_sync).exists());
    PsdFile psd;
    ASSERT_TRUE(psd.Load(main.psd));
    EXPECT_EQ(psd.CompanyName(), QStringLiteral("Main Company"));
    EXPECT_EQ(QDir(psd.SyncFolder()).absolutePath(), QDir(m_sync).absolutePath());
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM AuditLog")), 0);
}

TEST_P(AdminTool, CreateRoamingRegistersTheWorkstationAndMakesItsCopy)
{
    const TestCompany main = Main();
    ASSERT_FALSE(main.psd.isEmpty());
    const TestCompany first = Roaming(main, QStringLiteral("Laptop1"));
    const TestCompany second = Roaming(main, QStringLiteral("Laptop2"), QStringLiteral("Field"));
    ASSERT_FALSE(first.psd.isEmpty());
    ASSERT_FALSE(second.psd.isEmpty());

    for (const TestCompany* copy : {&first, &second}) {
        SCOPED_TRACE(copy->name.toStdString());
        EXPECT_EQ(Scalar(copy->psd, QStringLiteral("SELECT UniqueID FROM Company")), copy->uniqueId);
        EXPECT_EQ(Scalar(copy->psd, QStringLiteral("SELECT CompanyType FROM Company")), QStringLiteral("2"));
        EXPECT_EQ(Scalar(copy->psd, QStringLiteral("SELECT SyncState FROM Company")), QStringLiteral("1"));
        // The copy carries the company's name; the workstation's name is kept beside it.
        EXPECT_EQ(Scalar(copy->psd, QStringLiteral("SELECT Name FROM Company")), main.name);
        EXPECT_EQ(Scalar(copy->psd, QStringLiteral("SELECT Value FROM CompanyOptions WHERE Name = 'WorkstationName'")),
                  copy->name);
        PsdFile pointer;
        ASSERT_TRUE(pointer.Load(copy->psd));
        EXPECT_EQ(pointer.CompanyName(), main.name);
        EXPECT_EQ(Scalar(copy->psd, QStringLiteral("SELECT MainUniqueID FROM Company")), QStringLiteral("<none>"));
        EXPECT_EQ(Count(copy->psd, QStringLiteral("SELECT COUNT(*) FROM Customers")), 0);
        const QString row = QStringLiteral(" FROM RoamingWorkstations WHERE UniqueID = '%1'").arg(copy->uniqueId);
        EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT Name") + row), copy->name);
        EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT SyncState") + row), QStringLiteral("0"));
        EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT NextSequenceToRoaming") + row), QStringLiteral("0"));
    }
    EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT ReferenceCode FROM RoamingWorkstations WHERE Name = 'Laptop1'")),
              QStringLiteral("1"));
    EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT ReferenceCode FROM RoamingWorkstations WHERE Name = 'Laptop2'")),
              QStringLiteral("2"));

    // The lowest free code is taken again once its workstation is gone.
    ASSERT_EQ(RunSql(main.psd, QStringLiteral("DELETE FROM RoamingWorkstations WHERE Name = 'Laptop1'")),
              QStringLiteral("1\n"));
    ASSERT_FALSE(Roaming(main, QStringLiteral("Laptop3")).psd.isEmpty());
    EXPECT_EQ(Scalar(main.psd, QStringLiteral("SELECT ReferenceCode FROM RoamingWorkstations WHERE Name = 'Laptop3'")),
              QStringLiteral("1"));

    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, kDefaultProfileKey,
                                        QStringLiteral("RoamingWorkstation"), 0),
              1);
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, kAgentKey + QStringLiteral("\\Settings (Field)"),
                                        QStringLiteral("RoamingWorkstation"), 0),
              1);
}

TEST_P(AdminTool, ResetAndStatus)
{
    const TestCompany main = Main();
    ASSERT_FALSE(main.psd.isEmpty());
    const TestCompany laptop = Roaming(main, QStringLiteral("Laptop1"));
    ASSERT_FALSE(laptop.psd.isEmpty());

    QString error, text;
    EXPECT_FALSE(Admin::Reset(main.psd, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a roaming copy"))) << error.toStdString();
    ASSERT_TRUE(Admin::Reset(laptop.psd, &error)) << error.toStdString();
    EXPECT_EQ(Scalar(laptop.psd, QStringLiteral("SELECT SyncState FROM Company")), QStringLiteral("5"));

    ASSERT_TRUE(Admin::Status(laptop.psd, &text, &error)) << error.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Type: 2 (roaming)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Sync state: 5 (ResetDue)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Journal high-water mark: 0"))) << text.toStdString();

    ASSERT_EQ(
        RunSql(main.psd, QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 4, NextSequenceToRoaming = 7, "
                                        "LastSentTo = '20261217 14:30:05'")),
        QStringLiteral("1\n"));
    ASSERT_TRUE(Admin::Status(main.psd, &text, &error)) << error.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Type: 1 (main)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Roaming workstations: 1"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("'Laptop1' %1 state 4 (Ready)").arg(laptop.uniqueId)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("NextSequenceToRoaming 7"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("LastSentTo 2026-12-17"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("LastReceivedFrom never"))) << text.toStdString();
    // Registration and the update above are journalled on the main company.
    EXPECT_TRUE(text.contains(QStringLiteral("Journal high-water mark: 2"))) << text.toStdString();
}

TEST_P(AdminTool, SqlPrintsRowsOrTheRowCount)
{
    const TestCompany main = Main();
    ASSERT_FALSE(main.psd.isEmpty());
    EXPECT_EQ(RunSql(main.psd, QStringLiteral("INSERT INTO PhoneLabels (Name, SortOrder) VALUES ('Home', 1)")),
              QStringLiteral("1\n"));
    EXPECT_EQ(RunSql(main.psd, QStringLiteral("INSERT INTO PhoneLabels (Name) VALUES ('Tab\there')")),
              QStringLiteral("1\n"));
    EXPECT_EQ(RunSql(main.psd, QStringLiteral("SELECT Name, SortOrder FROM PhoneLabels ORDER BY ID")),
              QStringLiteral("Name\tSortOrder\nHome\t1\nTab\\there\tNULL\n"));
    EXPECT_EQ(RunSql(main.psd, QStringLiteral("UPDATE PhoneLabels SET SortOrder = 5")), QStringLiteral("2\n"));
    EXPECT_EQ(RunSql(main.psd, QStringLiteral("SELECT COUNT(*) AS MyCount FROM AuditLog WHERE AuditType = 2")),
              QStringLiteral("MyCount\n2\n"));

    QString output, error;
    EXPECT_FALSE(Admin::RunSql(main.psd, QStringLiteral("SELECT * FROM NoSuchTable"), &output, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains(QLatin1Char('\n')));
    EXPECT_FALSE(Admin::RunSql(m_dir + QStringLiteral("/missing.psd"), QStringLiteral("SELECT 1"), &output, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.psd")));
}

TEST_P(AdminTool, SeedFillsEveryExportedTableWithRealisticData)
{
    const TestCompany main = Main();
    ASSERT_FALSE(main.psd.isEmpty());
    constexpr int kRows = 30;
    QString error;
    const std::optional<Admin::SeedReport> report = Admin::Seed(main.psd, {kRows, true, 7}, &error);
    ASSERT_TRUE(report) << error.toStdString();

    for (const QString& table : FullExportElementNames())
        EXPECT_GT(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM ") + table), 0) << table.toStdString();
    for (const char* table : {"Customers", "CustomerAddresses", "CustomerActivity", "Products", "ProductActivity",
                              "Orders", "Measurements"})
        EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table))), kRows)
            << table;
    EXPECT_GT(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM OrderItems")), kRows);
    EXPECT_GT(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM PurchaseOrderItems")), 0);
    // Every order's items and customer exist; order numbers are unique.
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM OrderItems WHERE OrderUniqueID NOT IN "
                                             "(SELECT UniqueID FROM Orders)")),
              0);
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM Orders WHERE CustomerUniqueID NOT IN "
                                             "(SELECT UniqueID FROM Customers)")),
              0);
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(DISTINCT OrderNumber) FROM Orders")), kRows);
    // Activity both sides of the 30-day line.
    for (const char* table : {"EmployeeActivity", "CustomerActivity", "VendorActivity", "ProductActivity"}) {
        const QString name = QString::fromLatin1(table);
        EXPECT_GT(
            Count(
                main.psd,
                QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())").arg(name)),
            0)
            << table;
        EXPECT_GT(
            Count(
                main.psd,
                QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ActivityDate < DATEADD(day,-30,GETUTCDATE())").arg(name)),
            0)
            << table;
    }
    for (int type = 1; type <= 4; ++type)
        EXPECT_GT(
            Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM Attachments WHERE AttachmentType = %1").arg(type)), 0)
            << type;
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM Attachments WHERE Content IS NULL")), 0);
    // Journalled: one insert entry per row.
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE AuditType = 1")), report->rows);

    // A second seed without the journal: lookups are reused, large tables grow.
    const int types = Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM ProductTypes"));
    const int journal = Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM AuditLog"));
    ASSERT_TRUE(Admin::Seed(main.psd, {kRows, false, 8}, &error)) << error.toStdString();
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM ProductTypes")), types);
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM Customers")), 2 * kRows);
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(DISTINCT OrderNumber) FROM Orders")), 2 * kRows);
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM AuditLog")), journal);
    // The journal is on again afterwards.
    ASSERT_EQ(RunSql(main.psd, QStringLiteral("UPDATE Customers SET Inactive = 1 WHERE ID = 1")),
              QStringLiteral("1\n"));
    EXPECT_EQ(Count(main.psd, QStringLiteral("SELECT COUNT(*) FROM AuditLog")), journal + 1);
}

TEST_P(AdminTool, CopiesOnDifferentEnginesCompareByValue)
{
    // The same rows written into a SQLite copy and into the copy under test compare equal:
    // dates, reals and NULLs are compared by value, not by the engine's types.
    const TestCompany left = CreateMainCompany(m_dir + QStringLiteral("/left"), m_sync);
    const TestCompany right = Main();
    ASSERT_FALSE(left.psd.isEmpty());
    ASSERT_FALSE(right.psd.isEmpty());
    for (const TestCompany* c : {&left, &right}) {
        ASSERT_EQ(RunSql(c->psd, QStringLiteral(
                                     "INSERT INTO Customers (UniqueID, FirstName, Balance, DateAdded, Notes, Inactive) "
                                     "VALUES ('C-1', 'Ann', 12.5, '20261201 10:00:00', NULL, 0)")),
                  QStringLiteral("1\n"));
        ASSERT_EQ(
            RunSql(c->psd, QStringLiteral("INSERT INTO Orders (UniqueID, OrderNumber, Total) VALUES ('O-1', 7, 0.1)")),
            QStringLiteral("1\n"));
    }
    QString report;
    EXPECT_TRUE(CompaniesEqual(left.psd, right.psd, &report, true)) << report.toStdString();
    ASSERT_EQ(RunSql(right.psd, QStringLiteral("UPDATE Customers SET DateAdded = '20261201 10:00:01'")),
              QStringLiteral("1\n"));
    EXPECT_FALSE(CompaniesEqual(left.psd, right.psd, &report));
    EXPECT_TRUE(report.contains(
        QStringLiteral("Customers C-1: DateAdded differs: A '2026-12-01 10:00:00', B '2026-12-01 10:00:01'")))
        << report.toStdString();
}

KRNA_ON_BOTH_ENGINES(AdminTool);

// --- errors (engine-independent) -----------------------------------------------------

TEST(AdminToolErrors, CreateCommandsRefuseWhatTheyCannotDoCleanly)
{
    TestComputer computer;
    const QString dir = computer.Dir();
    const TestCompany main = CreateMainCompany(dir + QStringLiteral("/m"), dir + QStringLiteral("/SYNC"));
    ASSERT_FALSE(main.psd.isEmpty());
    const TestCompany laptop =
        CreateRoamingCompany(main.psd, dir + QStringLiteral("/r"), dir + QStringLiteral("/SYNC"));
    ASSERT_FALSE(laptop.psd.isEmpty());

    struct Case {
        const char* name;
        std::function<bool(QString*)> run;
        const char* expected;  // part of the error line
    };
    const Case cases[] = {
        {"pointer file exists",
         [&](QString* e) {
             return Admin::CreateMain(
                 {main.psd, QStringLiteral("sqlite:") + dir + QStringLiteral("/x.db"), QStringLiteral("X"), dir}, e);
         },
         "exists already"},
        {"option missing",
         [&](QString* e) {
             return Admin::CreateMain({dir + QStringLiteral("/n.psd"), {}, QStringLiteral("X"), dir}, e);
         },
         "--database"},
        {"database holds a company",
         [&](QString* e) {
             return Admin::CreateMain({dir + QStringLiteral("/n.psd"), main.database, QStringLiteral("X"), dir}, e);
         },
         "already holds a company"},
        {"not a connection text",
         [&](QString* e) {
             return Admin::CreateMain(
                 {dir + QStringLiteral("/n.psd"), QStringLiteral("mysql://h/db"), QStringLiteral("X"), dir}, e);
         },
         "neither sqlite"},
        {"password in the URL",
         [&](QString* e) {
             return Admin::CreateMain(
                 {dir + QStringLiteral("/n.psd"), QStringLiteral("postgresql://u:s3cr3t@127.0.0.1:1/db"),
                  QStringLiteral("X"), dir},
                 e);
         },
         "password file"},
        {"main is a roaming copy",
         [&](QString* e) {
             return Admin::CreateRoaming({dir + QStringLiteral("/n.psd"),
                                          QStringLiteral("sqlite:") + dir + QStringLiteral("/n.db"),
                                          laptop.psd,
                                          QStringLiteral("L2"),
                                          dir,
                                          {}},
                                         e);
         },
         "not a main company"},
        {"name registered already",
         [&](QString* e) {
             return Admin::CreateRoaming({dir + QStringLiteral("/n.psd"),
                                          QStringLiteral("sqlite:") + dir + QStringLiteral("/n.db"),
                                          main.psd,
                                          laptop.name,
                                          dir,
                                          {}},
                                         e);
         },
         "registered already"},
        {"sync folder missing (a share not mounted)",
         [&](QString* e) {
             return Admin::CreateRoaming({dir + QStringLiteral("/n.psd"),
                                          QStringLiteral("sqlite:") + dir + QStringLiteral("/n.db"),
                                          main.psd,
                                          QStringLiteral("L2"),
                                          dir + QStringLiteral("/unmounted/SYNC"),
                                          {}},
                                         e);
         },
         "does not exist. Mount the share"},
        {"URL without a database",
         [&](QString* e) {
             return Admin::CreateMain({dir + QStringLiteral("/n.psd"), QStringLiteral("postgresql://u@127.0.0.1:5432"),
                                       QStringLiteral("X"), dir},
                                      e);
         },
         "names no database"},
        {"URL with a bad port",
         [&](QString* e) {
             return Admin::CreateMain({dir + QStringLiteral("/n.psd"),
                                       QStringLiteral("postgresql://u@127.0.0.1:54x/db"), QStringLiteral("X"), dir},
                                      e);
         },
         "port"},
        {"URL without a host",
         [&](QString* e) {
             return Admin::CreateMain(
                 {dir + QStringLiteral("/n.psd"), QStringLiteral("postgresql:///db"), QStringLiteral("X"), dir}, e);
         },
         "names no host"},
        {"main pointer file missing",
         [&](QString* e) {
             return Admin::CreateRoaming({dir + QStringLiteral("/n.psd"),
                                          QStringLiteral("sqlite:") + dir + QStringLiteral("/n.db"),
                                          dir + QStringLiteral("/none.psd"),
                                          QStringLiteral("L2"),
                                          dir,
                                          {}},
                                         e);
         },
         "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(c.run(&error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.expected))) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n')));
        EXPECT_FALSE(error.contains(QStringLiteral("s3cr3t")));
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/n.psd")));
    }
    // Nothing was registered by the failed attempts, and no folder made in place of the share.
    EXPECT_EQ(RunSql(main.psd, QStringLiteral("SELECT COUNT(*) AS N FROM RoamingWorkstations")),
              QStringLiteral("N\n1\n"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/unmounted")));

    // Asked for, the folder is made.
    QString error;
    EXPECT_TRUE(Admin::CreateRoaming({dir + QStringLiteral("/n.psd"),
                                      QStringLiteral("sqlite:") + dir + QStringLiteral("/n.db"),
                                      main.psd,
                                      QStringLiteral("L2"),
                                      dir + QStringLiteral("/local/SYNC"),
                                      {},
                                      true},
                                     &error))
        << error.toStdString();
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/local/SYNC")).isDir());
}

// The agent started at logon has no /Companies: it finds the companies only through the
// folder recorded for the default profile.
TEST(AdminToolSetUp, CreateCommandsRecordTheCompaniesFolder)
{
    // Stored as the person writes the folder on this system (C:\...\companies on Windows).
    TestComputer computer;
    const QString dir = computer.Dir();
    QString error;
    QStringList notes;
    ASSERT_TRUE(Admin::CreateMain(
        {dir + QStringLiteral("/companies/main.psd"), QStringLiteral("sqlite:") + dir + QStringLiteral("/main.db"),
         QStringLiteral("Acme"), dir + QStringLiteral("/SYNC")},
        &error, nullptr, &notes))
        << error.toStdString();
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, kDefaultProfileKey, QStringLiteral("UFL:Companies")),
              QDir::toNativeSeparators(dir + QStringLiteral("/companies")));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].contains(QStringLiteral("is recorded for the agent"))) << notes[0].toStdString();

    // A pointer file written elsewhere leaves the recorded folder and warns.
    notes.clear();
    ASSERT_TRUE(Admin::CreateRoaming(
        {dir + QStringLiteral("/elsewhere/laptop.psd"), QStringLiteral("sqlite:") + dir + QStringLiteral("/l.db"),
         dir + QStringLiteral("/companies/main.psd"), QStringLiteral("Laptop 1"), dir + QStringLiteral("/SYNC"),
         QStringLiteral("Field")},
        &error, nullptr, &notes))
        << error.toStdString();
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, kDefaultProfileKey, QStringLiteral("UFL:Companies")),
              QDir::toNativeSeparators(dir + QStringLiteral("/companies")));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("Warning: the agent looks for companies in '") +
                                    QDir::toNativeSeparators(dir + QStringLiteral("/companies")) + u'\''))
        << notes[0].toStdString();
    // The profile of the workstation gets its own folder.
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, kAgentKey + QStringLiteral("\\Settings (Field)"),
                                      QStringLiteral("UFL:Companies")),
              QDir::toNativeSeparators(dir + QStringLiteral("/elsewhere")));
}

TEST(AdminToolSetUp, RemoveRoamingRefusesWhileFilesWaitUnlessForced)
{
    TestComputer computer;
    const QString dir = computer.Dir();
    const TestCompany main = CreateMainCompany(dir + QStringLiteral("/m"), dir + QStringLiteral("/SYNC"));
    const TestCompany laptop =
        CreateRoamingCompany(main.psd, dir + QStringLiteral("/r"), dir + QStringLiteral("/SYNC"));
    ASSERT_FALSE(laptop.psd.isEmpty());
    // A file addressed to the workstation waits in the SYNC folder.
    QFile waiting(dir + QStringLiteral("/SYNC/") + laptop.uniqueId.toLower() +
                  QStringLiteral("~abc~20260101T000000.zip"));
    ASSERT_TRUE(waiting.open(QIODevice::WriteOnly));
    waiting.close();
    QString report, error;
    EXPECT_FALSE(Admin::RemoveRoaming({main.psd, laptop.name, false}, &report, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("1 sync file(s) addressed to it wait"))) << error.toStdString();
    EXPECT_EQ(RunSql(main.psd, QStringLiteral("SELECT COUNT(*) AS N FROM RoamingWorkstations")),
              QStringLiteral("N\n1\n"));
    EXPECT_FALSE(Admin::RemoveRoaming({main.psd, QStringLiteral("Nobody"), false}, &report, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("No roaming workstation named 'Nobody'"))) << error.toStdString();

    ASSERT_TRUE(Admin::RemoveRoaming({main.psd, laptop.name, true}, &report, &error)) << error.toStdString();
    EXPECT_EQ(RunSql(main.psd, QStringLiteral("SELECT COUNT(*) AS N FROM RoamingWorkstations")),
              QStringLiteral("N\n0\n"));
    EXPECT_TRUE(report.contains(QStringLiteral("are left in"))) << report.toStdString();
    // Registered again under the same name.
    const TestCompany again =
        CreateRoamingCompany(main.psd, dir + QStringLiteral("/r2"), dir + QStringLiteral("/SYNC"));
    EXPECT_FALSE(again.psd.isEmpty());
}

TEST(AdminToolSetUp, SetSyncComputerNamesTheComputerAndEnablesSync)
{
    TestComputer computer{QStringLiteral("Office-PC")};
    const QString dir = computer.Dir();
    const TestCompany main = CreateMainCompany(dir + QStringLiteral("/m"), dir + QStringLiteral("/SYNC"));
    RunSql(main.psd, QStringLiteral("DELETE FROM CompanyOptions WHERE Name = 'EnableSync'"));
    RunSql(main.psd, QStringLiteral("UPDATE CompanyOptions SET Value = 'OLD-SERVER' WHERE Name = 'SyncComputerName'"));
    QString report, error;
    ASSERT_TRUE(Admin::SetSyncComputer(main.psd, {}, &report, &error)) << error.toStdString();
    EXPECT_EQ(
        RunSql(main.psd, QStringLiteral("SELECT Name, Value FROM CompanyOptions WHERE Section = 'Roaming Workstations' "
                                        "ORDER BY Name")),
        QStringLiteral("Name\tValue\nEnableSync\t1\nSyncComputerName\tOffice-PC\n"));
    ASSERT_TRUE(Admin::SetSyncComputer(main.psd, QStringLiteral("server-2"), &report, &error));
    EXPECT_TRUE(RunSql(main.psd, QStringLiteral("SELECT Value FROM CompanyOptions WHERE Name = 'SyncComputerName'"))
                    .contains(QStringLiteral("server-2")));
    const TestCompany laptop =
        CreateRoamingCompany(main.psd, dir + QStringLiteral("/r"), dir + QStringLiteral("/SYNC"));
    EXPECT_FALSE(Admin::SetSyncComputer(laptop.psd, {}, &report, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a main company")));
}

TEST(AdminToolSetUp, SettingsAreReadAndCheckedAndWritten)
{
    TestComputer computer;
    QString out, error;
    ASSERT_TRUE(Admin::Settings({}, std::nullopt, &out, &error));
    for (const char* name : {"SyncFrequency=5", "DebugSyncAgent=0", "KeepSyncFiles=0", "EnableHeartbeat=1",
                             "BackupOrderData=1", "ManageDeleting=1", "UFL:Companies="})
        EXPECT_TRUE(out.contains(QString::fromLatin1(name))) << name << "\n" << out.toStdString();

    ASSERT_TRUE(Admin::Settings(QStringLiteral("syncfrequency"), QStringLiteral("15"), &out, &error));
    EXPECT_EQ(out, QStringLiteral("SyncFrequency=15\n"));
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("SyncFrequency"), 0), 15);
    ASSERT_TRUE(Admin::Settings(QStringLiteral("DebugSyncAgent"), QStringLiteral("1"), &out, &error));
    EXPECT_FALSE(ReadAgentText(QStringLiteral("DebugSyncAgentStartDate")).isEmpty());
    ASSERT_TRUE(Admin::Settings(QStringLiteral("SyncFrequency"), std::nullopt, &out, &error));
    EXPECT_EQ(out, QStringLiteral("15\n"));

    struct Bad {
        QString name, value, says;
    };
    const Bad bad[] = {
        {QStringLiteral("SyncFrequency"), QStringLiteral("0"), QStringLiteral("1 to 60")},
        {QStringLiteral("SyncFrequency"), QStringLiteral("often"), QStringLiteral("1 to 60")},
        {QStringLiteral("KeepSyncFiles"), QStringLiteral("yes"), QStringLiteral("0 (off) or 1 (on)")},
        {QStringLiteral("UFL:Companies"), computer.Dir() + QStringLiteral("/none"), QStringLiteral("does not exist")},
        {QStringLiteral("Colour"), QStringLiteral("1"), QStringLiteral("There is no agent setting 'Colour'")},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name.toStdString() + " " + b.value.toStdString());
        EXPECT_FALSE(Admin::Settings(b.name, b.value, &out, &error));
        EXPECT_TRUE(error.contains(b.says)) << error.toStdString();
    }
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("SyncFrequency"), 0), 15);  // unchanged by the refusals
    // The hours and minutes that the README names are settings too; so is the metrics file.
    ASSERT_TRUE(Admin::Settings(QStringLiteral("SyncStallHours"), QStringLiteral("6"), &out, &error))
        << error.toStdString();
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("SyncStallHours"), -1), 6);
    ASSERT_TRUE(Admin::Settings(QStringLiteral("SilenceHours"), QStringLiteral("0"), &out, &error));
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("SilenceHours"), -1), 0);
    EXPECT_FALSE(Admin::Settings(QStringLiteral("ClockSkewMinutes"), QStringLiteral("-3"), &out, &error));
    EXPECT_FALSE(
        Admin::Settings(QStringLiteral("MetricsFile"), computer.Dir() + QStringLiteral("/none/k.prom"), &out, &error));
    ASSERT_TRUE(
        Admin::Settings(QStringLiteral("MetricsFile"), computer.Dir() + QStringLiteral("/k.prom"), &out, &error));
    EXPECT_EQ(ReadAgentText(QStringLiteral("MetricsFile")), computer.Dir() + QStringLiteral("/k.prom"));
    ASSERT_TRUE(Admin::Settings({}, std::nullopt, &out, &error));
    for (const char* name : {"StraySyncFileHours=24", "ClockSkewMinutes=10", "SyncStallHours=6"})
        EXPECT_TRUE(out.contains(QString::fromLatin1(name))) << name << "\n" << out.toStdString();
    // Stored as the person writes it on this system (backslashes on Windows).
    ASSERT_TRUE(Admin::Settings(QStringLiteral("UFL:Companies"), computer.Dir(), &out, &error));
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, kDefaultProfileKey, QStringLiteral("UFL:Companies")),
              QDir::toNativeSeparators(computer.Dir()));
}

// A connection that cannot be used is named in the error without its password, also
// when it does not parse as a URL.
TEST(AdminToolErrors, ConnectionsAreShownWithoutPassword)
{
    TestComputer computer;
    const QString dir = computer.Dir();
    struct Case {
        const char* connection;
        const char* expected;  // part of the error line
    };
    const Case cases[] = {
        {"postgresql://krna:topsecret@db.example:54x/acme", "password file"},
        // Read as host "krna" with port "top": the URL is named, its password masked.
        {"postgresql://krna:top/secret@127.0.0.1:1/acme", "'postgresql://krna:***@127.0.0.1:1/acme' is wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        QString error;
        EXPECT_FALSE(Admin::CreateMain(
            {dir + QStringLiteral("/n.psd"), QString::fromLatin1(c.connection), QStringLiteral("X"), dir}, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.expected))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("secret"))) << error.toStdString();
    }
}

// --- the executable ---------------------------------------------------------------------

struct ProcessRun {
    int code = -1;
    QString out, err;
};

class AdminProcess : public ::testing::Test {
protected:
    ProcessRun Admin(const QStringList& args)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KRNA_SETTINGS_FILE"), m_computer.Paths().settingsFile);
        env.insert(QStringLiteral("KRNA_COMPUTER_NAME"), QStringLiteral("Shop-PC"));
        env.insert(QStringLiteral("KRNA_COMMON_APPDATA"), m_computer.Paths().commonAppData);
        env.insert(QStringLiteral("KRNA_ROOT_FOLDER"), m_computer.Paths().rootFolder);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_computer.Dir());
        process.start(QStringLiteral(KRNA5ADMIN_PATH), args);
        ProcessRun run;
        if (!process.waitForFinished(60000)) {
            ADD_FAILURE() << "krna5admin did not finish";
            return run;
        }
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    TestComputer m_computer;
};

TEST_F(AdminProcess, HelpAndUsageErrors)
{
    ProcessRun run = Admin({QStringLiteral("--help")});
    EXPECT_EQ(run.code, 0);
    for (const char* command : {"create-main", "create-roaming", "sql", "reset", "seed", "compare", "status"})
        EXPECT_TRUE(run.out.contains(QString::fromLatin1(command))) << command;
    run = Admin({QStringLiteral("compare"), QStringLiteral("--help")});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("--strict")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("AttachmentType 2 or 3")));

    const QStringList wrong[] = {
        {QStringLiteral("frobnicate")},
        {QStringLiteral("status")},
        {QStringLiteral("status"), QStringLiteral("--psd")},
        {QStringLiteral("status"), QStringLiteral("--bogus"), QStringLiteral("x")},
        {QStringLiteral("seed"), QStringLiteral("--psd"), QStringLiteral("a.psd"), QStringLiteral("--rows"),
         QStringLiteral("many")},
        {QStringLiteral("compare"), QStringLiteral("--psd"), QStringLiteral("a.psd")},
    };
    for (const QStringList& args : wrong) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        run = Admin(args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    run = Admin({QStringLiteral("status"), QStringLiteral("--psd"), QStringLiteral("none.psd")});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, QStringLiteral("krna5admin status: The company pointer file 'none.psd' cannot be read.\n"));
}

TEST_F(AdminProcess, MainAndRoamingCreatedSeededComparedAndShown)
{
    ProcessRun run =
        Admin({QStringLiteral("create-main"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
               QStringLiteral("--database"), QStringLiteral("sqlite:main.db"), QStringLiteral("--name"),
               QStringLiteral("Prairie Window Fashions"), QStringLiteral("--sync-folder"), QStringLiteral("SYNC")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    run = Admin({QStringLiteral("create-roaming"), QStringLiteral("--psd"), QStringLiteral("laptop.psd"),
                 QStringLiteral("--database"), QStringLiteral("sqlite:laptop.db"), QStringLiteral("--main"),
                 QStringLiteral("main.psd"), QStringLiteral("--name"), QStringLiteral("Laptop1"),
                 QStringLiteral("--sync-folder"), QStringLiteral("SYNC")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(QDir(m_computer.Dir() + QStringLiteral("/SYNC")).exists());
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, kDefaultProfileKey,
                                        QStringLiteral("RoamingWorkstation"), 0),
              1);

    run = Admin({QStringLiteral("sql"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
                 QStringLiteral("SELECT Value FROM CompanyOptions WHERE Name = 'SyncComputerName'")});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, QStringLiteral("Value\nShop-PC\n"));

    run = Admin({QStringLiteral("seed"), QStringLiteral("--psd"), QStringLiteral("main.psd"), QStringLiteral("--rows"),
                 QStringLiteral("20")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Inserted "))) << run.out.toStdString();

    // The empty copy differs from the seeded main in the exported tables.
    run = Admin({QStringLiteral("compare"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
                 QStringLiteral("--psd"), QStringLiteral("laptop.psd")});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("only in A"))) << run.out.toStdString();
    run = Admin({QStringLiteral("compare"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
                 QStringLiteral("--psd"), QStringLiteral("main.psd"), QStringLiteral("--strict")});
    EXPECT_EQ(run.code, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("The copies are equal.")));

    run = Admin({QStringLiteral("reset"), QStringLiteral("--psd"), QStringLiteral("laptop.psd")});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    run = Admin({QStringLiteral("status"), QStringLiteral("--psd"), QStringLiteral("laptop.psd")});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("Sync state: 5 (ResetDue)"))) << run.out.toStdString();
    run = Admin({QStringLiteral("status"), QStringLiteral("--psd"), QStringLiteral("main.psd")});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("'Laptop1'"))) << run.out.toStdString();
    run = Admin({QStringLiteral("status"), QStringLiteral("--psd"), QStringLiteral("laptop.psd")});
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Company: Prairie Window Fashions (workstation 'Laptop1')\n")))
        << run.out.toStdString();

    // The same as JSON, for scripts and monitoring.
    run = Admin(
        {QStringLiteral("status"), QStringLiteral("--psd"), QStringLiteral("main.psd"), QStringLiteral("--json")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    QJsonParseError parseError;
    const QJsonObject status = QJsonDocument::fromJson(run.out.toUtf8(), &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << run.out.toStdString();
    EXPECT_EQ(status.value(QStringLiteral("name")).toString(), QStringLiteral("Prairie Window Fashions"));
    EXPECT_EQ(status.value(QStringLiteral("role")).toString(), QStringLiteral("main"));
    const QJsonArray workstations = status.value(QStringLiteral("roamingWorkstations")).toArray();
    ASSERT_EQ(workstations.size(), 1);
    EXPECT_EQ(workstations[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Laptop1"));
    EXPECT_TRUE(workstations[0].toObject().value(QStringLiteral("lastSentTo")).isNull());
    run = Admin(
        {QStringLiteral("status"), QStringLiteral("--psd"), QStringLiteral("laptop.psd"), QStringLiteral("--json")});
    const QJsonObject laptop = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(laptop.value(QStringLiteral("workstationName")).toString(), QStringLiteral("Laptop1"));
    EXPECT_EQ(laptop.value(QStringLiteral("syncStateName")).toString(), QStringLiteral("ResetDue"));

    // The settings without the window, through the executable.
    run = Admin({QStringLiteral("settings"), QStringLiteral("EnableHeartbeat"), QStringLiteral("0")});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("EnableHeartbeat=0\n"));
    run = Admin({QStringLiteral("settings"), QStringLiteral("EnableHeartbeat"), QStringLiteral("2")});
    EXPECT_EQ(run.code, 1);
    // The recorded companies folder is where the pointer files were written, in the
    // system's own form.
    run = Admin({QStringLiteral("settings"), QStringLiteral("UFL:Companies")});
    EXPECT_EQ(run.out, QDir::toNativeSeparators(m_computer.Dir()) + QStringLiteral("\n"));
}

// Long work of the tool says how far it is on standard error (--progress), in the form
// compare uses, and leaves standard output as it is.
TEST_F(AdminProcess, SeedAndSqlTellTheirProgressOnStandardError)
{
    ProcessRun run =
        Admin({QStringLiteral("create-main"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
               QStringLiteral("--database"), QStringLiteral("sqlite:main.db"), QStringLiteral("--name"),
               QStringLiteral("Prairie Window Fashions"), QStringLiteral("--sync-folder"), QStringLiteral("SYNC")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    run = Admin({QStringLiteral("seed"), QStringLiteral("--psd"), QStringLiteral("main.psd"), QStringLiteral("--rows"),
                 QStringLiteral("10500"), QStringLiteral("--progress")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Inserted "))) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("Seeding Customers (10500 rows)...\n"))) << run.err.toStdString();
    EXPECT_GT(run.err.count(QStringLiteral("Seeding ")), 10) << "one line per table";

    const QStringList select{QStringLiteral("sql"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
                             QStringLiteral("SELECT CustomerNumber FROM Customers")};
    run = Admin(select + QStringList{});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << "nothing without --progress";
    const QString rows = run.out;
    QStringList withProgress = select;
    withProgress.insert(3, QStringLiteral("--progress"));
    run = Admin(withProgress);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, rows);
    EXPECT_EQ(run.err,
              QStringLiteral("Running the statement...\nReading rows (10000 so far)...\nDone (10500 rows).\n"));
    run = Admin({QStringLiteral("sql"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
                 QStringLiteral("--progress"), QStringLiteral("UPDATE Customers SET Notes = 'x' WHERE ID <= 5")});
    EXPECT_EQ(run.out, QStringLiteral("5\n"));
    EXPECT_EQ(run.err, QStringLiteral("Running the statement...\nDone (5 rows).\n"));
}

TEST_F(AdminProcess, VersionAndHelpWithoutAPasswordInTheUrl)
{
    ProcessRun run = Admin({QStringLiteral("--version")});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("krna5admin "))) << run.out.toStdString();
    run = Admin({QStringLiteral("create-main"), QStringLiteral("--help")});
    EXPECT_EQ(run.code, 0);
    EXPECT_FALSE(run.out.contains(QStringLiteral(":password"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("~/.pgpass")));
    run = Admin({QStringLiteral("--help")});
    for (const char* command : {"remove-roaming", "set-sync-computer", "settings"})
        EXPECT_TRUE(run.out.contains(QString::fromLatin1(command))) << command;
}

// The rejected rows and the upgrader from the command line: listing, re-applying a
// mended row, and the usage errors of both.
TEST_F(AdminProcess, RejectedRowsAreListedAndAppliedAgainAndTheUpgraderRuns)
{
    ProcessRun run =
        Admin({QStringLiteral("create-main"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
               QStringLiteral("--database"), QStringLiteral("sqlite:main.db"), QStringLiteral("--name"),
               QStringLiteral("Prairie Window Fashions"), QStringLiteral("--sync-folder"), QStringLiteral("SYNC")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QStringList rejected{QStringLiteral("rejected"), QStringLiteral("--psd"), QStringLiteral("main.psd")};
    run = Admin(rejected);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("0 rejected row(s), 0 not applied.\n"));
    run = Admin({QStringLiteral("upgrade"), QStringLiteral("--psd"), QStringLiteral("main.psd")});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("The company database is up to date.\n"));

    // A row as the import keeps it: a text where the number belongs.
    run =
        Admin({QStringLiteral("sql"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
               QStringLiteral(
                   "INSERT INTO RejectedRows (SyncFile, SenderUniqueID, SenderName, TableName, RowUniqueID, Deletion, "
                   "Reason, RowData) VALUES ('suz1.zip', 'WS-1', 'Laptop1', 'Customers', 'C-9', 0, 'wrong type', "
                   "'<?xml version=\"1.0\"?><KrnaData formatVersion=\"1\"><Table name=\"Customers\" deletions=\"0\">"
                   "<Columns><Column name=\"UniqueID\"/><Column name=\"LastName\"/><Column name=\"Inactive\"/>"
                   "</Columns><Row><s>C-9</s><s>Lee</s><s>no</s></Row></Table></KrnaData>')")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    run = Admin(rejected);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("1 rejected row(s), 1 not applied.\n#1  "))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("from Laptop1 (WS-1)  file suz1.zip\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("    Customers 'C-9', not applied: wrong type\n")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("    UniqueID='C-9'  LastName='Lee'  Inactive='no'\n")))
        << run.out.toStdString();

    const struct {
        const char* name;
        QStringList args;
        int code;
        const char* error;
    } cases[] = {
        {"--set without --retry", {QStringLiteral("--set"), QStringLiteral("Inactive=1")}, 2, "go with --retry"},
        {"--retry without a number", {QStringLiteral("--retry"), QStringLiteral("first")}, 2, "number"},
        {"no such row", {QStringLiteral("--retry"), QStringLiteral("7")}, 1, "There is no rejected row #7."},
        {"still refused", {QStringLiteral("--retry"), QStringLiteral("1")}, 1, "was not applied"},
        {"--set without a value",
         {QStringLiteral("--retry"), QStringLiteral("1"), QStringLiteral("--set"), QStringLiteral("Inactive")},
         1,
         "COLUMN=VALUE"},
        {"mended to a text again",
         {QStringLiteral("--retry"), QStringLiteral("1"), QStringLiteral("--set"), QStringLiteral("Inactive=no")},
         1,
         "not an integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run = Admin(rejected + c.args);
        EXPECT_EQ(run.code, c.code) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.error))) << run.err.toStdString();
    }
    run = Admin({QStringLiteral("sql"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
                 QStringLiteral("SELECT COUNT(*) FROM Customers WHERE UniqueID = 'C-9'")});
    EXPECT_EQ(run.out, QStringLiteral("COUNT(*)\n0\n")) << "nothing went in while it was refused";

    run = Admin(rejected + QStringList{QStringLiteral("--retry"), QStringLiteral("1"), QStringLiteral("--set"),
                                       QStringLiteral("Inactive=1"), QStringLiteral("--set-null"),
                                       QStringLiteral("LastName")});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("The Customers row 'C-9' was applied (rejected row #1).\n"));
    run = Admin({QStringLiteral("sql"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
                 QStringLiteral("SELECT Inactive, LastName FROM Customers WHERE UniqueID = 'C-9'")});
    EXPECT_EQ(run.out, QStringLiteral("Inactive\tLastName\n1\tNULL\n"));
    run = Admin(rejected);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("1 rejected row(s), 0 not applied.\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Customers 'C-9', applied again on "))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Inactive=1"))) << run.out.toStdString();
}

}  // namespace
}  // namespace krna::test
