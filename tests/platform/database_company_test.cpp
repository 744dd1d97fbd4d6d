// The company pointer file, the company manager and library, the components and
// the small platform objects around them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "database_fixture.h"
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/CompanyManager.h"
#include "platform/Components.h"
#include "platform/FileManager.h"
#include "platform/Schema.h"
#include "shared/DebugLog.h"
#include "shared/SettingsStore.h"

namespace krna::test {
namespace {

bool WriteText(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// --- The pointer file --------------------------------------------------------------

struct PsdCase {
    const char* name;
    const char* content;     // {dir} stands for the folder of the file
    const char* connection;  // expected; nullptr: Load fails
    const char* company;
    const char* sync;
};

TEST(DatabasePsdFile, LoadCases)
{
    const PsdCase cases[] = {
        {"relative sqlite path", "[Company]\nName=Acme Drapery\nDatabase=sqlite:acme.db\nUFL:Sync=/srv/sync/acme\n",
         "sqlite:{dir}/acme.db", "Acme Drapery", "/srv/sync/acme"},
        {"absolute path, CRLF, BOM, comments, any key case",
         "\xEF\xBB\xBF; pointer\r\n[company]\r\n# x\r\nNAME = Zed \r\ndatabase=sqlite:/data/zed.db\r\n",
         "sqlite:/data/zed.db", "Zed", ""},
        {"path up and down", "[Company]\nDatabase=sqlite:../db/./c.db\n", "sqlite:{up}/db/c.db", "", ""},
        {"postgresql stays as written", "[Company]\nName=P\nDatabase=postgresql://krna@db.local:5433/acme\n",
         "postgresql://krna@db.local:5433/acme", "P", ""},
        {"relative sync folder", "[Company]\nDatabase=sqlite:a.db\nUFL:Sync=SYNC\n", "sqlite:{dir}/a.db", "",
         "{dir}/SYNC"},
        {"other sections ignored", "[Other]\nDatabase=sqlite:no.db\n[Company]\nDatabase=sqlite:yes.db\nExtra=1\n",
         "sqlite:{dir}/yes.db", "", ""},
        {"no section", "Name=A\nDatabase=sqlite:a.db\n", nullptr, nullptr, nullptr},
        {"database only in another section", "[Other]\nDatabase=sqlite:a.db\n[Company]\nName=A\n", nullptr, nullptr,
         nullptr},
        {"no database line", "[Company]\nName=A\nUFL:Sync=/s\n", nullptr, nullptr, nullptr},
        {"empty database", "[Company]\nDatabase=\n", nullptr, nullptr, nullptr},
        {"empty sqlite path", "[Company]\nDatabase=sqlite:\n", nullptr, nullptr, nullptr},
        {"unknown engine", "[Company]\nDatabase=mysql://a@b/c\n", nullptr, nullptr, nullptr},
        {"line without value", "[Company]\nDatabase=sqlite:a.db\nrubbish\n", nullptr, nullptr, nullptr},
        {"broken section", "[Company\nDatabase=sqlite:a.db\n", nullptr, nullptr, nullptr},
        // A line that is not UTF-8 is the platform's code page (Windows-1252): as the
        // product's own tools write the file.
        {"a line in the code page", "[Company]\nName=\xff\xfe\nDatabase=sqlite:a.db\n", "sqlite:{dir}/a.db",
         "\xc3\xbf\xc3\xbe", ""},
        {"empty file", "", nullptr, nullptr, nullptr},
    };
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/companies");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString up = QFileInfo(tmp.path()).absoluteFilePath();
    auto expand = [&](const char* text) {
        return QString::fromUtf8(text).replace(QStringLiteral("{dir}"), dir).replace(QStringLiteral("{up}"), up);
    };
    for (const PsdCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/acme.psd");
        ASSERT_TRUE(WriteText(path, QByteArray(c.content)));
        PsdFile psd;
        const bool loaded = psd.Load(path);
        if (!c.connection) {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(psd.ConnectionString().isEmpty());
            continue;
        }
        ASSERT_TRUE(loaded);
        EXPECT_EQ(expand(c.connection), psd.ConnectionString());
        EXPECT_EQ(expand(c.company), psd.CompanyName());
        EXPECT_EQ(expand(c.sync), psd.SyncFolder());
    }
}

// Committed pointer files: one as the platform's INI writer writes it (its code page,
// CRLF), one that ends inside a UTF-8 sequence, which reads as the same byte would in
// the middle of the file (not dropped).
TEST(DatabasePsdFile, FilesOfThePlatformsWriter)
{
    const QString data = QStringLiteral(KRNA_TEST_DATA_DIR);
    struct Row {
        const char* file;
        QString connection;  // below the fixture folder
        QString name;
    } rows[] = {
        {"company-windows1252.psd", QStringLiteral("côté.db"), QStringLiteral("Côté Décor")},
        {"company-ends-inside-utf8.psd", QStringLiteral("acme.db"), QStringLiteral("CafÃ")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        PsdFile psd;
        ASSERT_TRUE(psd.Load(data + u'/' + QLatin1String(row.file)));
        EXPECT_EQ(psd.ConnectionString(), QStringLiteral("sqlite:") + data + u'/' + row.connection);
        EXPECT_EQ(psd.CompanyName(), row.name);
    }
}

TEST(DatabasePsdFile, MissingFileAndStaleValues)
{
    QTemporaryDir tmp;
    const QString good = tmp.path() + QStringLiteral("/good.psd");
    ASSERT_TRUE(WriteText(good, "[Company]\nName=A\nDatabase=sqlite:a.db\nUFL:Sync=/s\n"));
    PsdFile psd;
    ASSERT_TRUE(psd.Load(good));
    // A failed load leaves nothing of the previous file behind.
    EXPECT_FALSE(psd.Load(tmp.path() + QStringLiteral("/missing.psd")));
    EXPECT_TRUE(psd.ConnectionString().isEmpty());
    EXPECT_TRUE(psd.CompanyName().isEmpty());
    EXPECT_TRUE(psd.SyncFolder().isEmpty());
    EXPECT_FALSE(psd.Load(QString()));
    EXPECT_FALSE(psd.Load(tmp.path()));  // a folder
}

TEST(DatabasePsdFile, WriteKeepsTheKeyOrderAndReadsBack)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/acme.psd");
    QString error;
    ASSERT_TRUE(PsdFile::Write(path, QStringLiteral("Acme Drapery"), QStringLiteral("sqlite:acme.db"),
                               QStringLiteral("/srv/sync/acme"), &error))
        << error.toStdString();
    EXPECT_EQ(QByteArray("[Company]\nName=Acme Drapery\nDatabase=sqlite:acme.db\nUFL:Sync=/srv/sync/acme\n"),
              ReadBytes(path));
    PsdFile psd;
    ASSERT_TRUE(psd.Load(path));
    EXPECT_EQ(QStringLiteral("sqlite:") + tmp.path() + QStringLiteral("/acme.db"), psd.ConnectionString());
    EXPECT_EQ(QStringLiteral("Acme Drapery"), psd.CompanyName());

    ASSERT_TRUE(PsdFile::Write(path, QStringLiteral("Naïve Ünïcode"),
                               QStringLiteral("postgresql://krna@127.0.0.1:5432/acme"), QString(), &error));
    ASSERT_TRUE(psd.Load(path));
    EXPECT_EQ(QStringLiteral("Naïve Ünïcode"), psd.CompanyName());
    EXPECT_EQ(QStringLiteral("postgresql://krna@127.0.0.1:5432/acme"), psd.ConnectionString());
}

TEST(DatabasePsdFile, WriteRefusesWhatWouldBreakOrLeakTheFile)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/acme.psd");
    const struct {
        const char* name;
        QString company, database, sync;
    } cases[] = {
        {"line break in a value", QStringLiteral("A\nDatabase=sqlite:/etc/x"), QStringLiteral("sqlite:a.db"), {}},
        {"password in the file", QStringLiteral("A"), QStringLiteral("postgresql://krna:secret@host/acme"), {}},
        {"not a connection", QStringLiteral("A"), QStringLiteral("acme.db"), {}},
        {"empty sqlite path", QStringLiteral("A"), QStringLiteral("sqlite:"), {}},
        {"no database name", QStringLiteral("A"), QStringLiteral("postgresql://krna@host"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(PsdFile::Write(path, c.company, c.database, c.sync, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains(u"secret")) << error.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
}

// --- Company manager and library on both engines -----------------------------------

class DatabaseCompany : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Exec(QStringLiteral("CREATE TABLE Company (ID INTEGER PRIMARY KEY, UniqueID TEXT, Name TEXT, "
                            "CompanyType INTEGER)"),
             QStringLiteral("CREATE TABLE Company (ID bigserial PRIMARY KEY, UniqueID text, Name text, "
                            "CompanyType bigint)"));
        Exec(QStringLiteral("CREATE TABLE CompanyOptions (ID INTEGER PRIMARY KEY, Section TEXT, Name TEXT, "
                            "Value TEXT)"),
             QStringLiteral("CREATE TABLE CompanyOptions (ID bigserial PRIMARY KEY, Section text, Name text, "
                            "Value text)"));
        Exec(QStringLiteral("CREATE TABLE Events (ID INTEGER PRIMARY KEY, AddedOn TEXT, Kind INTEGER, "
                            "Message TEXT)"),
             QStringLiteral("CREATE TABLE Events (ID bigserial PRIMARY KEY, AddedOn timestamp(0), Kind bigint, "
                            "Message text)"));
        Exec(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType) VALUES ('C-1', 'Acme', 1)"));
        m_psd = m_computer.Dir() + QStringLiteral("/acme.psd");
        QString error;
        ASSERT_TRUE(
            PsdFile::Write(m_psd, QStringLiteral("Acme"), PsdDatabase(), QStringLiteral("/srv/sync/acme"), &error))
            << error.toStdString();
    }

    // The connection as the pointer file holds it: SQLite relative to the file.
    QString PsdDatabase() const { return IsPg() ? m_connection : QStringLiteral("sqlite:company.db"); }

    std::unique_ptr<CompanyLibrary> OpenLibrary(const QString& profile = {})
    {
        auto lib = CreateCompanyLibrary();
        EXPECT_TRUE(lib);
        if (!lib)
            return nullptr;
        if (!profile.isEmpty())
            lib->Profiles().SetProfile(profile);
        CompanyManager manager;
        EXPECT_TRUE(manager.PSD().Load(m_psd));
        EXPECT_TRUE(manager.CanOpenCompany(m_psd));
        lib->SetConnectionString(manager.PSD().ConnectionString());
        lib->SetPSDFile(m_psd);
        manager.PreTerminate();
        return lib;
    }

    QString m_psd;
};

TEST_P(DatabaseCompany, CanOpenCompanyNeedsACompanyRow)
{
    CompanyManager manager;
    EXPECT_TRUE(manager.CanOpenCompany(m_psd));
    EXPECT_EQ(QStringLiteral("Acme"), manager.PSD().CompanyName());

    Exec(QStringLiteral("DELETE FROM Company"));
    EXPECT_FALSE(manager.CanOpenCompany(m_psd));
    Exec(QStringLiteral("DROP TABLE Company"));
    EXPECT_FALSE(manager.CanOpenCompany(m_psd));
}

TEST_P(DatabaseCompany, LibraryOpensWithBothTextsAndCloses)
{
    auto lib = CreateCompanyLibrary();
    ASSERT_TRUE(lib);
    EXPECT_EQ(nullptr, lib->Database());
    EXPECT_EQ(nullptr, lib->KRNASQL());
    CompanyManager manager;
    ASSERT_TRUE(manager.PSD().Load(m_psd));
    lib->SetConnectionString(manager.PSD().ConnectionString());
    EXPECT_EQ(nullptr, lib->Database());  // not before the .psd path
    lib->SetPSDFile(m_psd);
    ASSERT_NE(nullptr, lib->Database());
    EXPECT_EQ(m_psd, lib->PSDFile());
    EXPECT_EQ(QStringLiteral("1"), lib->Database()->ExecuteScaler(QStringLiteral("SELECT CompanyType FROM Company"), {},
                                                                  QStringLiteral("0")));

    // KRNASQL is a connection of its own on the same company.
    std::unique_ptr<Database> second = lib->KRNASQL();
    ASSERT_TRUE(second);
    EXPECT_NE(second->Connection().connectionName(), lib->Database()->Connection().connectionName());
    EXPECT_EQ(1, second->ExecuteNonQuery(QStringLiteral("UPDATE Company SET Name = '{0}'"), {QStringLiteral("B")}));
    EXPECT_EQ(QStringLiteral("B"), lib->Database()->ExecuteScaler(QStringLiteral("SELECT Name FROM Company")));

    lib->PreTerminate();
    EXPECT_EQ(nullptr, lib->Database());
    EXPECT_EQ(nullptr, lib->KRNASQL());
    // The second object outlives the library's own connection.
    EXPECT_EQ(QStringLiteral("B"), second->ExecuteScaler(QStringLiteral("SELECT Name FROM Company")));
}

TEST_P(DatabaseCompany, CompanyOptionsAreReadWithBoundValues)
{
    Exec(
        QStringLiteral("INSERT INTO CompanyOptions (Section, Name, Value) VALUES "
                       "('Roaming Workstations', 'EnableSync', '1'), "
                       "('Roaming Workstations', 'SyncComputerName', 'PC1'), "
                       "('Other''s', 'It''s', 'quoted')"));
    auto lib = OpenLibrary();
    ASSERT_TRUE(lib && lib->Database());
    auto& options = lib->Options();
    const QString section = QStringLiteral("Roaming Workstations");
    EXPECT_EQ(QStringLiteral("1"),
              options.GetCompanyOption(section, QStringLiteral("EnableSync"), QStringLiteral("0")));
    EXPECT_EQ(QStringLiteral("PC1"), options.GetCompanyOption(section, QStringLiteral("SyncComputerName")));
    // Names are matched without regard to case.
    EXPECT_EQ(QStringLiteral("PC1"), options.GetCompanyOption(section.toUpper(), QStringLiteral("synccomputername")));
    EXPECT_EQ(QStringLiteral("0"),
              options.GetCompanyOption(section, QStringLiteral("ResetSyncDate"), QStringLiteral("0")));
    EXPECT_EQ(QString(), options.GetCompanyOption(section, QStringLiteral("ResetSyncDate")));
    EXPECT_EQ(QStringLiteral("quoted"), options.GetCompanyOption(QStringLiteral("Other's"), QStringLiteral("It's")));
    EXPECT_EQ(QStringLiteral("dflt"),
              options.GetCompanyOption(section, QStringLiteral("x' OR '1'='1"), QStringLiteral("dflt")));

    lib->PreTerminate();
    EXPECT_EQ(QStringLiteral("0"),
              options.GetCompanyOption(section, QStringLiteral("EnableSync"), QStringLiteral("0")));
}

TEST_P(DatabaseCompany, RecordEventWritesKindMessageAndUtcTime)
{
    auto lib = OpenLibrary();
    ASSERT_TRUE(lib && lib->Database());
    const QString message = QStringLiteral("A sync reset was received from Roaming Workstation O'Brien's laptop");
    lib->RecordEvent(message, 2);
    lib->RecordEvent(QStringLiteral("Unable to export."));
    Database* db = lib->Database();
    EXPECT_EQ(QStringLiteral("1"),
              db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM Events WHERE Kind = {0} AND Message = '{1}' AND "
                                               "AddedOn > DATEADD(minute,-1,GETUTCDATE()) AND "
                                               "AddedOn <= DATEADD(second,1,GETUTCDATE())"),
                                {2, message}));
    EXPECT_EQ(QStringLiteral("0"), db->ExecuteScaler(QStringLiteral("SELECT Kind FROM Events WHERE Message = '{0}'"),
                                                     {QStringLiteral("Unable to export.")}));
}

TEST_P(DatabaseCompany, SyncFolderFromThePointerFileElseTheProfile)
{
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kDefaultProfileKey, QStringLiteral("UFL:Sync"),
                             QStringLiteral("/profile/sync"));
    auto lib = OpenLibrary();
    ASSERT_TRUE(lib);
    EXPECT_EQ(QStringLiteral("/srv/sync/acme"), lib->Options().UserFileLocation(QStringLiteral("Sync")));

    // Read afresh: a pointer file without the line falls back to the profile's value.
    QString error;
    ASSERT_TRUE(PsdFile::Write(m_psd, QStringLiteral("Acme"), PsdDatabase(), QString(), &error));
    EXPECT_EQ(QStringLiteral("/profile/sync"), lib->Options().UserFileLocation(QStringLiteral("Sync")));
    lib->Profiles().SetProfile(QStringLiteral("Field"));
    EXPECT_EQ(QString(), lib->Options().UserFileLocation(QStringLiteral("Sync")));
}

TEST_P(DatabaseCompany, CanOpenCompanyRefusesMissingDatabase)
{
    const QString psd = m_computer.Dir() + QStringLiteral("/other.psd");
    QString error;
    const QString database =
        IsPg() ? QUrl(m_connection).adjusted(QUrl::RemovePath).toString() + QStringLiteral("/no_such_database_here")
               : QStringLiteral("sqlite:missing.db");
    ASSERT_TRUE(PsdFile::Write(psd, QStringLiteral("X"), database, QString(), &error)) << error.toStdString();
    CompanyManager manager;
    EXPECT_TRUE(manager.PSD().Load(psd));
    EXPECT_FALSE(manager.CanOpenCompany(psd));
    // Asking does not create an empty database file.
    EXPECT_FALSE(QFile::exists(m_computer.Dir() + QStringLiteral("/missing.db")));
}

KRNA_ON_BOTH_ENGINES(DatabaseCompany);

// --- Profiles, roles, components ---------------------------------------------------

TEST(DatabaseCompanyLibrary, ProfilesAndRoamingFlag)
{
    TestComputer computer;
    const QString fieldKey = QStringLiteral("Software\\Vellacor\\Drapewise\\5.0\\Settings (Field)");
    SettingsStore::WriteNumber(SettingsRoot::CurrentUser, fieldKey, QStringLiteral("RoamingWorkstation"), 1);
    SettingsStore::WriteNumber(SettingsRoot::CurrentUser,
                               QStringLiteral("Software\\Vellacor\\Drapewise\\5.0\\Settings (Odd)"),
                               QStringLiteral("RoamingWorkstation"), 2);

    CompanyLibrary lib;
    EXPECT_EQ(kDefaultProfileKey, lib.Profiles().KeyPath());
    EXPECT_EQ(QString(), lib.Profiles().Name());
    EXPECT_FALSE(lib.Security().IsRoamingWorkstation());

    lib.Profiles().SetProfile(QStringLiteral("Field"));
    EXPECT_EQ(fieldKey, lib.Profiles().KeyPath());
    EXPECT_TRUE(lib.Security().IsRoamingWorkstation());
    // Only 1 means yes.
    lib.Profiles().SetProfile(QStringLiteral("Odd"));
    EXPECT_FALSE(lib.Security().IsRoamingWorkstation());

    // Read afresh on every call.
    SettingsStore::WriteNumber(SettingsRoot::CurrentUser, kDefaultProfileKey, QStringLiteral("RoamingWorkstation"), 1);
    lib.Profiles().SetProfile(QString());
    EXPECT_TRUE(lib.Security().IsRoamingWorkstation());

    EXPECT_EQ(0, lib.OperatingMode());
    lib.SetOperatingMode(2);
    EXPECT_EQ(2, lib.OperatingMode());
}

TEST(DatabaseComponents, MissingComponentsCannotBeCreated)
{
    TestComputer computer;
    EXPECT_TRUE(CreateCompanyLibrary());
    EXPECT_TRUE(CreateCompanyManager());
    EXPECT_TRUE(CreateFileManager());
    EXPECT_TRUE(CreateUpgrader());

    Components::SetMissingForTesting({Components::kCompanyLibrary, QStringLiteral("KRNAFM5.library")});
    EXPECT_FALSE(CreateCompanyLibrary());
    EXPECT_FALSE(CreateFileManager());
    EXPECT_EQ(QString(), GetProductRootFolder(nullptr));
    EXPECT_TRUE(CreateCompanyManager());
    EXPECT_TRUE(Components::Available(Components::kZip));
    Components::SetMissingForTesting({});
    EXPECT_TRUE(CreateCompanyLibrary());

    qputenv("KRNA_MISSING_COMPONENTS", "krnacmgr5.Library, krnacup5.Upgrader");
    EXPECT_FALSE(CreateCompanyManager());
    EXPECT_FALSE(CreateUpgrader());
    EXPECT_FALSE(Components::Available(Components::kUpgrader));
    EXPECT_TRUE(CreateCompanyLibrary());
    qunsetenv("KRNA_MISSING_COMPONENTS");
    EXPECT_TRUE(CreateCompanyManager());
}

TEST(DatabaseComponents, FileManagerAndUpgrader)
{
    TestComputer computer;
    EXPECT_EQ(computer.Paths().rootFolder, GetProductRootFolder(nullptr));
    auto manager = CreateFileManager();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(QDir(computer.Paths().rootFolder).removeRecursively());
    EXPECT_EQ(computer.Paths().rootFolder, manager->GetRootFolderPath(false));
    EXPECT_FALSE(QFileInfo::exists(computer.Paths().rootFolder));
    EXPECT_EQ(computer.Paths().rootFolder, manager->GetRootFolderPath(true));
    EXPECT_TRUE(QFileInfo(computer.Paths().rootFolder).isDir());

    auto upgrader = CreateUpgrader();
    ASSERT_TRUE(upgrader);
    EXPECT_FALSE(upgrader->LatestVersion().isEmpty());
    EXPECT_EQ(SchemaVersion(), upgrader->LatestVersion());
}

TEST(DatabaseComponents, AgentStateResets)
{
    CompanyLibrary lib;
    Agent().ProfileName = QStringLiteral("Field");
    Agent().CompanyLibrary = &lib;
    Agent().OperatingMode = 2;
    Agent().SyncFolder = QStringLiteral("/s");
    EXPECT_EQ(&lib, Agent().CompanyLibrary);
    ResetAgentStateForTesting();
    EXPECT_EQ(nullptr, Agent().CompanyLibrary);
    EXPECT_EQ(0, Agent().OperatingMode);
    EXPECT_TRUE(Agent().ProfileName.isEmpty());
    EXPECT_TRUE(Agent().SyncFolder.isEmpty());
}

// --- Test support itself -----------------------------------------------------------

TEST(DatabaseTestSupport, ComputersKeepTheirOwnLocations)
{
    TestComputer first(QStringLiteral("LAPTOP7"));
    EXPECT_EQ(QStringLiteral("LAPTOP7"), Computer::Current().computerName);
    EXPECT_EQ(QStringLiteral("LAPTOP7-ID"), Computer::Current().computerId);
    EXPECT_EQ(QStringLiteral("krna5rwsync"), Computer::Current().programName);
    for (const QString& path :
         {first.Paths().settingsFile, first.Paths().commonAppData, first.Paths().rootFolder, first.Paths().tempFolder})
        EXPECT_TRUE(path.startsWith(first.Dir())) << path.toStdString();
    WriteAgentNumber(QStringLiteral("SyncFrequency"), 9);

    {
        TestComputer second(QStringLiteral("MAIN"));
        EXPECT_EQ(QStringLiteral("MAIN"), Computer::Current().computerName);
        EXPECT_EQ(5, ReadAgentNumber(QStringLiteral("SyncFrequency"), 5));
        second.EnableDebugLog();
        DebugLog(QStringLiteral("line of the main system"));
        EXPECT_TRUE(second.LogText().contains(u"line of the main system"));
        first.Activate();
        EXPECT_EQ(9, ReadAgentNumber(QStringLiteral("SyncFrequency"), 5));
        // Logging is off on the first computer; asking the other does not switch.
        DebugLog(QStringLiteral("not written"));
        EXPECT_FALSE(second.LogText().contains(u"not written"));
        EXPECT_EQ(QStringLiteral("LAPTOP7"), Computer::Current().computerName);
    }
    EXPECT_EQ(QStringLiteral("LAPTOP7"), Computer::Current().computerName);
    first.EnableDebugLog();
    EXPECT_EQ(1, ReadAgentNumber(QStringLiteral("DebugSyncAgent"), 0));
    EXPECT_FALSE(ReadAgentText(QStringLiteral("DebugSyncAgentStartDate")).isEmpty());
}

TEST(DatabaseTestSupport, FreshPostgresDatabases)
{
    KRNA_SKIP_UNLESS_ENGINE(SqlEngine::PostgreSQL);
    const QString a = NewPostgresDatabase(QStringLiteral("Support Test"));
    const QString b = NewPostgresDatabase(QStringLiteral("Support Test"));
    ASSERT_FALSE(a.isEmpty());
    ASSERT_NE(a, b);
    Database db(a);
    ASSERT_TRUE(db.IsOpen()) << db.LastSQLErrorDescription().toStdString();
    EXPECT_TRUE(db.ExecuteScaler(QStringLiteral("SELECT current_database()")).startsWith(u"support_test_"));
    EXPECT_EQ(QStringLiteral("0"),
              db.ExecuteScaler(
                  QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'public'")));
}

}  // namespace
}  // namespace krna::test
