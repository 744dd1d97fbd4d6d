/*
 * Names the engines for test listings, tells whether an engine's cases can run here and supplies
 * connection strings for new databases.
 */
#include "Engines.h"

#include <QDir>

namespace krna::test {

std::string EngineName(SqlEngine engine)
{
    return engine == SqlEngine::PostgreSQL ? "PostgreSQL" : "SQLite";
}

std::string EngineCaseName(const ::testing::TestParamInfo<SqlEngine>& info)
{
    return EngineName(info.param);
}

bool EngineAvailable(SqlEngine engine, std::string* whyNot)
{
    if (engine == SqlEngine::PostgreSQL && !PostgresAvailable()) {
        *whyNot = "no PostgreSQL test server: KRNA_TEST_PG_URL is not set";
        return false;
    }
    return true;
}

QString NewDatabase(SqlEngine engine, const QString& folder, const QString& name)
{
    if (engine == SqlEngine::PostgreSQL)
        return NewPostgresDatabase(name);
    // Only composes the string: no file is created or checked here, and the folder is not made
    // either.
    return QStringLiteral("sqlite:") + QDir(folder).filePath(name + QStringLiteral(".db"));
}

}  // namespace krna::test
