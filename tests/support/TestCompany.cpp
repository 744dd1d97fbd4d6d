/*
 * Creates test companies through the Admin functions and opens one with the library and engine
 * that agent code expects to find in Agent(). The creating helpers return a filled TestCompany,
 * whose psd path is the handle that all other helpers take. OpenedCompany goes from pointer file
 * to operating mode to database to engine, and publishes its pointers only once all of that has
 * worked. Its destructor withdraws them before shutting down the objects behind them.
 */
#include "TestCompany.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QUuid>

#include "admin/AdminTool.h"
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/CompanyManager.h"
#include "platform/Database.h"
#include "platform/ImportExportEngine.h"

namespace krna::test {

namespace {

// For dir /t/main and fileBase main this gives sqlite:/t/main/main.db. The path is made absolute
// so that the connection string does not depend on the working directory.
QString SqliteIn(const QString& dir, const QString& fileBase)
{
    return QStringLiteral("sqlite:") + QDir(dir).absoluteFilePath(fileBase + QStringLiteral(".db"));
}

}  // namespace

QString NewID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

TestCompany CreateMainCompany(const QString& dir, const QString& syncFolder, const QString& connection,
                              const QString& name, const QString& fileBase)
{
    // Stays empty until creation has succeeded; its empty psd is how callers detect a failure.
    TestCompany company;
    const QString psd = QDir(dir).absoluteFilePath(fileBase + QStringLiteral(".psd"));
    const QString database = connection.isEmpty() ? SqliteIn(dir, fileBase) : connection;
    QString error, id;
    // The braces fill the parameters by position and all are strings, so a swapped pair would
    // still compile. The same holds for the TestCompany built below.
    if (!Admin::CreateMain({psd, database, name, syncFolder}, &error, &id)) {
        ADD_FAILURE() << "CreateMainCompany: " << error.toStdString();
        return company;
    }
    company = {psd, database, name, id, QDir(syncFolder).absolutePath()};
    return company;
}

TestCompany CreateRoamingCompany(const QString& mainPsd, const QString& dir, const QString& syncFolder,
                                 const QString& connection, const QString& name, const QString& fileBase,
                                 const QString& profile)
{
    TestCompany company;
    const QString psd = QDir(dir).absoluteFilePath(fileBase + QStringLiteral(".psd"));
    const QString database = connection.isEmpty() ? SqliteIn(dir, fileBase) : connection;
    QString error, id;
    // The main company's pointer file comes third here, ahead of the name, unlike in CreateMain.
    if (!Admin::CreateRoaming({psd, database, mainPsd, name, syncFolder, profile}, &error, &id)) {
        ADD_FAILURE() << "CreateRoamingCompany: " << error.toStdString();
        return company;
    }
    company = {psd, database, name, id, QDir(syncFolder).absolutePath()};
    return company;
}

CompanyPair CreateCompanyPair(const QString& dir, const QString& mainConnection, const QString& roamingConnection)
{
    const QString sync = QDir(dir).absoluteFilePath(QStringLiteral("SYNC"));
    CompanyPair pair;
    pair.main = CreateMainCompany(QDir(dir).absoluteFilePath(QStringLiteral("main")), sync, mainConnection);
    // The roaming copy is registered on the main company, so nothing can be made without it. If
    // only the roaming step fails, main is filled and roaming is empty; callers need to check
    // both.
    if (pair.main.psd.isEmpty())
        return pair;
    pair.roaming = CreateRoamingCompany(pair.main.psd, QDir(dir).absoluteFilePath(QStringLiteral("roaming")), sync,
                                        roamingConnection);
    return pair;
}

bool SeedCompany(const QString& psd, int rows)
{
    Admin::SeedOptions options;
    options.rows = rows;
    QString error;
    if (!Admin::Seed(psd, options, &error)) {
        ADD_FAILURE() << "SeedCompany: " << error.toStdString();
        return false;
    }
    return true;
}

QString RunSql(const QString& psd, const QString& statement)
{
    QString output, error;
    if (!Admin::RunSql(psd, statement, &output, &error)) {
        ADD_FAILURE() << "RunSql(" << statement.toStdString() << "): " << error.toStdString();
        return {};
    }
    return output;
}

// Only a comparison that could not run fails the test here. Copies that differ just return false,
// and the caller has to assert on that.
bool CompaniesEqual(const QString& psdA, const QString& psdB, QString* report, bool strict)
{
    QString error;
    const std::optional<Admin::CompareResult> result = Admin::Compare(psdA, psdB, strict, &error);
    if (!result) {
        ADD_FAILURE() << "CompaniesEqual: " << error.toStdString();
        if (report)
            *report = error;
        return false;
    }
    if (report)
        *report = result->lines.join(QLatin1Char('\n'));
    return result->equal;
}

// Every early return leaves lib and engine null, so IsOpen() is false and the destructor has
// nothing to withdraw from Agent().
OpenedCompany::OpenedCompany(const QString& psdPath, const QString& profile)
{
    m_lib = CreateCompanyLibrary();
    if (!m_lib) {
        ADD_FAILURE() << "OpenedCompany: no company library";
        return;
    }
    if (!profile.isEmpty())
        m_lib->Profiles().SetProfile(profile);
    std::unique_ptr<CompanyManager> manager = CreateCompanyManager();
    // The order counts: the manager must exist before its pointer file is loaded, and the file is
    // loaded before the company is checked.
    if (!manager || !manager->PSD().Load(psdPath) || !manager->CanOpenCompany(psdPath)) {
        ADD_FAILURE() << "OpenedCompany: cannot open " << psdPath.toStdString();
        if (manager)
            manager->PreTerminate();
        m_lib.reset();
        return;
    }
    // The role before the company is opened, as the sync run sets it; taken from the
    // company itself so that main and roaming copies may share one test computer.
    {
        // A short-lived connection apart from the library's, closed again before the library opens
        // the same database.
        krna::Database probe(manager->PSD().ConnectionString());
        const qint16 type = qint16(
            probe.ExecuteScaler(QStringLiteral("SELECT CompanyType FROM Company"), {}, QStringLiteral("0")).toInt());
        probe.PreTerminate();
        // Only type 2 selects roaming mode. A missing row yields "0" and therefore mode 1, like
        // any other value.
        m_lib->SetOperatingMode(type == 2 ? 2 : 1);
    }
    m_lib->SetConnectionString(manager->PSD().ConnectionString());
    m_lib->SetPSDFile(psdPath);
    // Comes after the last use of the manager's connection string.
    manager->PreTerminate();
    if (!m_lib->Database() || !m_lib->Database()->IsOpen()) {
        ADD_FAILURE() << "OpenedCompany: the database of " << psdPath.toStdString() << " did not open";
        m_lib.reset();
        return;
    }
    m_engine = CreateImportExportEngine();
    // Here the library is already open, but lib is still null. The destructor shuts it down
    // through m_lib.
    if (!m_engine) {
        ADD_FAILURE() << "OpenedCompany: no import/export engine";
        return;
    }
    m_engine->Initialize(*m_lib);
    m_engine->SetVerbose(false);
    m_engine->SetIgnoreUnknownTables(true);
    lib = m_lib.get();
    engine = m_engine.get();

    AgentState& agent = Agent();
    // Agent() is shared by the whole process, so a company opened later replaces these entries.
    agent.CompanyLibrary = lib;
    agent.ImportExportEngine = engine;
    agent.OperatingMode = lib->OperatingMode();
    agent.SyncFolder = lib->Options().UserFileLocation(QStringLiteral("Sync"));
}

OpenedCompany::~OpenedCompany()
{
    AgentState& agent = Agent();
    // Clears an entry only while it still points to this object's own library or engine, so one
    // set since then by another OpenedCompany survives.
    if (agent.CompanyLibrary == lib)
        agent.CompanyLibrary = nullptr;
    if (agent.ImportExportEngine == engine)
        agent.ImportExportEngine = nullptr;
    if (lib)
        agent.SyncFolder.clear();
    // The engine was initialised with the library and goes first. The member order gives the same
    // sequence on destruction, as m_engine is declared after m_lib.
    if (m_engine)
        m_engine->PreTerminate();
    if (m_lib)
        m_lib->PreTerminate();
}

// The library keeps ownership; the pointer must not be used after this object is gone.
krna::Database* OpenedCompany::db() const
{
    return lib ? lib->Database() : nullptr;
}

}  // namespace krna::test
