/*
 * Prepares the global state a transport test runs in, clears it again, and offers small helpers
 * for files and the log. SetUp comes first because it makes the computer whose folders and log the
 * other methods use. OpenCompany then builds a database and a pointer file in companyDir and puts
 * the library and the sync folder into the agent state, where the transport code under test finds
 * them. TearDown clears these globals so that one test does not affect the next.
 */
#include "TransportTestSupport.h"

#include <zip.h>

#include <QDir>
#include <QFile>

#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/CompanyManager.h"
#include "platform/Components.h"
#include "platform/Database.h"
#include "shared/Clock.h"

namespace krna::test {

namespace {
constexpr int kStampWidth = 25;  // log lines: the date stamp padded to 25 characters
}

void TransportTest::SetUp()
{
    qputenv("KRNA_WAIT_SCALE", "0");
    ResetAgentStateForTesting();
    Components::SetMissingForTesting({});
    computer = std::make_unique<TestComputer>(QStringLiteral("PC1"));
    computer->EnableDebugLog();
    ASSERT_TRUE(companyDir.isValid());
}

void TransportTest::TearDown()
{
    // The agent state holds a plain pointer to a library that this fixture owns, so the pointer
    // goes before the library does. A test that opened no company has a null library here.
    Agent().CompanyLibrary = nullptr;
    if (library)
        library->PreTerminate();
    library.reset();
    ResetAgentStateForTesting();
    Components::SetMissingForTesting({});
    // SetUp does not reset the clock, so a time fixed by one test would otherwise stay in force
    // for the next.
    Clock::ClearForTesting();
    computer.reset();
}

void TransportTest::OpenCompany(const QString& uniqueId, int companyType, const QVariant& mainUniqueId,
                                const QString& syncFolder)
{
    const QString dbPath = companyDir.filePath(QStringLiteral("company.db"));
    {
        // The scope closes this connection before the library opens the same file below.
        Database db(QStringLiteral("sqlite:") + dbPath);
        ASSERT_TRUE(db.IsOpen()) << db.LastSQLErrorDescription().toStdString();
        ASSERT_GE(db.ExecuteNonQuery(QStringLiteral(
                      "CREATE TABLE Company (ID INTEGER PRIMARY KEY, UniqueID TEXT, "
                      "CompanyType INTEGER, MainUniqueID TEXT, SyncGeneration INTEGER NOT NULL DEFAULT 0)")),
                  0)
            << db.LastSQLErrorDescription().toStdString();
        if (mainUniqueId.isNull()) {
            ASSERT_EQ(db.ExecuteNonQuery(QStringLiteral("INSERT INTO Company (UniqueID, CompanyType, MainUniqueID) "
                                                        "VALUES ('{0}', {1}, NULL)"),
                                         {uniqueId, companyType}),
                      1);
        } else {
            ASSERT_EQ(db.ExecuteNonQuery(QStringLiteral("INSERT INTO Company (UniqueID, CompanyType, MainUniqueID) "
                                                        "VALUES ('{0}', {1}, '{2}')"),
                                         {uniqueId, companyType, mainUniqueId.toString()}),
                      1);
        }
        db.PreTerminate();
    }
    const QString psd = companyDir.filePath(QStringLiteral("company.psd"));
    QString error;
    ASSERT_TRUE(
        PsdFile::Write(psd, QStringLiteral("Test Company"), QStringLiteral("sqlite:") + dbPath, syncFolder, &error))
        << error.toStdString();
    library = CreateCompanyLibrary();
    ASSERT_TRUE(library);
    library->SetOperatingMode(companyType == 1 ? 1 : 2);
    library->SetConnectionString(QStringLiteral("sqlite:") + dbPath);
    library->SetPSDFile(psd);
    // A failed ASSERT leaves only this method, before the library reaches the agent state.
    ASSERT_NE(library->Database(), nullptr);
    Agent().CompanyLibrary = library.get();
    Agent().SyncFolder = syncFolder;
}

void TransportTest::OpenDefaultCompany()
{
    OpenCompany(QStringLiteral("{C0FFEE00-0000-0000-0000-000000000001}"), 1, QVariant(), SyncFolder());
}

QString TransportTest::SyncFolder() const
{
    const QString folder = computer->Dir() + QStringLiteral("/SYNC");
    QDir().mkpath(folder);
    return folder;
}

QString TransportTest::TempFolder() const
{
    return computer->Paths().tempFolder;
}

QStringList TransportTest::LogMessages() const
{
    QStringList messages;
    const QStringList lines = computer->LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // A line shorter than the stamp becomes an empty message rather than being dropped, so indexes
    // still match the log's lines.
    for (const QString& line : lines) messages << line.mid(kStampWidth);
    return messages;
}

qsizetype TransportTest::IndexOfMessage(const QString& text) const
{
    return LogMessages().indexOf(text);
}

bool TransportTest::WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray TransportTest::ReadBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads like an empty one, so callers compare with content that
    // is not empty.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList TransportTest::Entries(const QString& folder)
{
    // Hidden names are included so that a left-over partial file, whose name begins with a dot, is
    // seen.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

}  // namespace krna::test
