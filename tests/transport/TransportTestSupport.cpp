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
    Agent().CompanyLibrary = nullptr;
    if (library)
        library->PreTerminate();
    library.reset();
    ResetAgentStateForTesting();
    Components::SetMissingForTesting({});
    Clock::ClearForTesting();
    computer.reset();
}

void TransportTest::OpenCompany(const QString& uniqueId, int companyType, const QVariant& mainUniqueId,
                                const QString& syncFolder)
{
    const QString dbPath = companyDir.filePath(QStringLiteral("company.db"));
    {
        Database db(QStringLiteral("sqlite:") + dbPath);
        ASSERT_TRUE(db.IsOpen()) << db.LastSQLErrorDescription().toStdString();
        ASSERT_GE(db.ExecuteNonQuery(QStringLiteral("CREATE TABLE Company (ID INTEGER PRIMARY KEY, UniqueID TEXT, "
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
    ASSERT_TRUE(PsdFile::Write(psd, QStringLiteral("Test Company"), QStringLiteral("sqlite:") + dbPath, syncFolder,
                               &error))
        << error.toStdString();
    library = CreateCompanyLibrary();
    ASSERT_TRUE(library);
    library->SetOperatingMode(companyType == 1 ? 1 : 2);
    library->SetConnectionString(QStringLiteral("sqlite:") + dbPath);
    library->SetPSDFile(psd);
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
    for (const QString& line : lines)
        messages << line.mid(kStampWidth);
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
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList TransportTest::Entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

bool MakeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto& [name, content] : entries) {
        // libzip copies nothing at this point: the data must live until zip_close.
        zip_source_t* source = zip_source_buffer(archive, content.constData(), zip_uint64_t(content.size()), 0);
        if (!source || zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

QStringList ZipEntryNames(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        names << QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
    zip_discard(archive);
    return names;
}

}  // namespace krna::test
