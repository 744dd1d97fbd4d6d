#pragma once
// The database engine parameter of the tests: one value per engine a case runs on.
//
// A fixture that takes the parameter derives from ::testing::TestWithParam<SqlEngine>
// (or ::testing::WithParamInterface<SqlEngine>), calls KRNA_SKIP_UNLESS_ENGINE first in
// SetUp and makes its databases with NewDatabase(); the suite is instantiated with
// KRNA_ON_BOTH_ENGINES(Suite). Cases are named ".../SQLite" and ".../PostgreSQL"; the
// PostgreSQL cases are skipped, with the reason, when no test server is given
// (KRNA_TEST_PG_URL, see TestPostgres.h).
//
// A table of cases that also runs on both engines takes a (row, engine) pair:
// ::testing::Combine(::testing::ValuesIn(rows), BothEngines()), named with
// RowOnEngineName (the row's `name`, then the engine), its engine read with EngineOf().
#include <gtest/gtest.h>
#include <QString>
#include <ostream>
#include <string>
#include <tuple>

#include "platform/Database.h"
#include "support/TestPostgres.h"

namespace krna {

// Test listings name an engine parameter by its name rather than by its bytes.
inline void PrintTo(SqlEngine engine, std::ostream* os)
{
    *os << (engine == SqlEngine::PostgreSQL ? "PostgreSQL" : "SQLite");
}

}  // namespace krna

namespace krna::test {

// "SQLite" or "PostgreSQL".
std::string EngineName(SqlEngine engine);

// The case name of a single engine parameter.
std::string EngineCaseName(const ::testing::TestParamInfo<SqlEngine>& info);

// The two engines, SQLite first.
inline auto BothEngines()
{
    return ::testing::Values(SqlEngine::SQLite, SqlEngine::PostgreSQL);
}

// The engine of a parameter: the engine itself, or the engine of a (row, engine) pair.
inline SqlEngine EngineOf(SqlEngine engine)
{
    return engine;
}
template <class Row>
SqlEngine EngineOf(const std::tuple<Row, SqlEngine>& param)
{
    return std::get<1>(param);
}

// The case name of a (row, engine) pair: "<row.name>_<engine>".
template <class Row>
std::string RowOnEngineName(const ::testing::TestParamInfo<std::tuple<Row, SqlEngine>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + EngineName(std::get<1>(info.param));
}

// True when cases on the engine can run here; otherwise false with the reason.
bool EngineAvailable(SqlEngine engine, std::string* whyNot);

// A fresh, empty database on the engine: the SQLite file "<folder>/<name>.db", or a new
// database "<name>_<random>" on the test server. Its connection string; empty with a
// test failure when the test server is wanted and not there, or refuses the database.
QString NewDatabase(SqlEngine engine, const QString& folder, const QString& name);

}  // namespace krna::test

// Ends the calling SetUp (or test body) with a skip, and its reason, when cases on the
// engine cannot run here.
#define KRNA_SKIP_UNLESS_ENGINE(engine)                             \
    do {                                                            \
        std::string krnaWhyNot_;                                    \
        if (!::krna::test::EngineAvailable((engine), &krnaWhyNot_)) \
            GTEST_SKIP() << krnaWhyNot_;                            \
    } while (false)

// Instantiates a suite of TEST_P cases over the single engine parameter.
#define KRNA_ON_BOTH_ENGINES(Suite) \
    INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::krna::test::BothEngines(), ::krna::test::EngineCaseName)
