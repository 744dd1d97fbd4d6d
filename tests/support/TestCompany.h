#pragma once
// Company fixtures for the tests: a main company and its roaming copies, created in
// a folder through the company tool's library code (krna::Admin), and a company
// opened the way the sync run opens one.
//
// Databases are SQLite files in the given folder unless a connection string is
// passed (e.g. a fresh PostgreSQL database from NewPostgresDatabase()).
// Every helper reports a failure with ADD_FAILURE() (the test fails, the helper
// returns an empty psd path) so that callers can ASSERT_FALSE(x.psd.isEmpty()).
#include <QString>
#include <memory>

namespace krna {
class CompanyLibrary;
class Database;
class ImportExportEngine;
}  // namespace krna

namespace krna::test {

// A new unique ID in the form the company tool writes: upper case, without braces.
QString NewID();

struct TestCompany {
    QString psd;         // the company pointer file
    QString database;    // its connection string
    QString name;        // Company.Name (main) / RoamingWorkstations.Name (roaming)
    QString uniqueId;    // Company.UniqueID of this copy
    QString syncFolder;  // UFL:Sync of the pointer file
};

struct CompanyPair {
    TestCompany main;
    TestCompany roaming;
};

// A new main company: <dir>/<fileBase>.psd, database "sqlite:<dir>/<fileBase>.db" when
// connection is empty. CompanyType 1, EnableSync 1, SyncComputerName = the name of the
// computer in force (Computer::Current()). Creates syncFolder.
TestCompany CreateMainCompany(const QString& dir, const QString& syncFolder, const QString& connection = {},
                              const QString& name = QStringLiteral("Main Company"),
                              const QString& fileBase = QStringLiteral("main"));

// Registers a roaming workstation on the main company of mainPsd (RoamingWorkstations
// row, SyncState 0, next free ReferenceCode) and creates its empty copy: CompanyType 2,
// SyncState 1 (InitialSyncDue), that UniqueID. Marks the profile (empty: default) of
// the computer in force as a roaming workstation.
TestCompany CreateRoamingCompany(const QString& mainPsd, const QString& dir, const QString& syncFolder,
                                 const QString& connection = {}, const QString& name = QStringLiteral("Laptop1"),
                                 const QString& fileBase = QStringLiteral("roaming"), const QString& profile = {});

// Main and one roaming copy sharing one SYNC folder <dir>/SYNC; the main in <dir>/main,
// the roaming copy in <dir>/roaming. Connections as above (empty: SQLite).
CompanyPair CreateCompanyPair(const QString& dir, const QString& mainConnection = {},
                              const QString& roamingConnection = {});

// Fills the company with realistic data (krna::Admin::Seed); false with ADD_FAILURE.
bool SeedCompany(const QString& psd, int rows);

// Runs one statement with the company tool's `sql` command; its output text
// (rows tab-separated with a header line, or the row count). Empty with ADD_FAILURE
// on error.
QString RunSql(const QString& psd, const QString& statement);

// Compares two copies like `krna5admin compare`; true when equal. The readable
// difference list goes to *report (also printed into the test output on failure
// when the caller streams it: EXPECT_TRUE(CompaniesEqual(a, b, &r)) << r).
bool CompaniesEqual(const QString& psdA, const QString& psdB, QString* report = nullptr, bool strict = false);

// A company opened as the sync run opens it: company library created, profile applied,
// operating mode set (from the company's CompanyType: 1 main, 2 roaming), opened
// through the company manager (ConnectionString + PSDFile), import/export engine
// created and initialised (Verbose off, IgnoreUnknownTables on). Sets
// krna::Agent().CompanyLibrary, .ImportExportEngine, .OperatingMode and .SyncFolder;
// the destructor calls PreTerminate on both and clears those fields again.
class OpenedCompany {
public:
    explicit OpenedCompany(const QString& psdPath, const QString& profile = {});
    ~OpenedCompany();
    OpenedCompany(const OpenedCompany&) = delete;
    OpenedCompany& operator=(const OpenedCompany&) = delete;

    bool IsOpen() const { return lib != nullptr && engine != nullptr; }
    krna::Database* db() const;  // lib->Database(); null when not open

    krna::CompanyLibrary* lib = nullptr;
    krna::ImportExportEngine* engine = nullptr;

private:
    std::unique_ptr<krna::CompanyLibrary> m_lib;
    std::unique_ptr<krna::ImportExportEngine> m_engine;
};

}  // namespace krna::test
