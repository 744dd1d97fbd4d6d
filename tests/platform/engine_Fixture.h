#pragma once
// Fixture of the import/export engine tests: company databases made with the company
// schema, each opened through a company library with an engine initialised on it,
// on SQLite and (when the test server is up) on PostgreSQL from the engine parameter
// (support/Engines.h; suites instantiated with KRNA_ON_BOTH_ENGINES).
#include <gtest/gtest.h>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>

#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "platform/ImportExportEngine.h"
#include "support/Engines.h"
#include "support/QtPrinters.h"
#include "support/TestComputer.h"

namespace krna::test {

constexpr int kMainCompany = 1;
constexpr int kRoamingCompany = 2;

struct EngineCompany {
    QString name;
    QString connection;
    std::unique_ptr<CompanyLibrary> lib;
    std::unique_ptr<ImportExportEngine> engine;

    Database& db() { return *lib->Database(); }
    // Runs a statement with positional "?" values straight on the connection; rows
    // affected (or rows read), -1 with a test failure when it does not run.
    qint64 Exec(const QString& sql, const QVariantList& values = {});
    // First column of the first row; invalid QVariant when there is none.
    QVariant Scalar(const QString& sql, const QVariantList& values = {});
    qint64 Count(const QString& table);
    // Every row of the table as typed text, ordered by UniqueID (ID, when it has no
    // UniqueID); withId false leaves ID out (it differs between copies by design).
    QString Dump(const QString& table, bool withId = false);
    // Every table of the database, IDs included: equal dumps mean nothing changed.
    QString DumpAll();
    QStringList Tables();
    // A customer row with the given UniqueID and last name (other columns NULL).
    void AddCustomer(const QString& uniqueId, const QString& lastName);
    QString LastNameOf(const QString& uniqueId);
    // Exports the pairs (element, query) to path; false with a test failure.
    bool Export(const QString& path, const QList<QPair<QString, QString>>& pairs);
};

class EngineTest : public ::testing::TestWithParam<SqlEngine> {
protected:
    void SetUp() override;
    bool IsPg() const { return GetParam() == SqlEngine::PostgreSQL; }

    // A new company of the given type (1 main, 2 roaming) with the company schema and
    // its Company row (LastAuditID 0).
    std::unique_ptr<EngineCompany> NewCompany(const QString& name, int companyType);
    QString PathOf(const QString& fileName) const;
    static QString ReadFile(const QString& path);
    static void WriteFile(const QString& path, const QByteArray& bytes);

    TestComputer m_computer;
};

}  // namespace krna::test
