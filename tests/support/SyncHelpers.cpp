/*
 * Gives tests short ways to read and change a company's database and to list or hand-make sync
 * files. The database helpers open a connection of their own through OpenDb for each call, so they
 * see committed data and not the open transaction of another connection. Failures are recorded in
 * the running test, mostly without stopping it, so results still need a check.
 */
#include "SyncHelpers.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "TestCompany.h"
#include "TestComputer.h"
#include "admin/AdminTool.h"
#include "platform/Database.h"
#include "platform/ImportExportEngine.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"

namespace krna::test {

// Returns null after recording the failure, so callers test the pointer before use.
std::unique_ptr<Database> OpenDb(const QString& psd)
{
    QString error;
    std::unique_ptr<Database> db = Admin::OpenCompanyDatabase(psd, &error);
    EXPECT_TRUE(db) << psd.toStdString() << ": " << error.toStdString();
    return db;
}

QString Scalar(const QString& psd, const QString& sql, const QVariantList& values)
{
    std::unique_ptr<Database> db = OpenDb(psd);
    // An empty text also stands for a database that would not open, and Number turns it into 0.
    return db ? db->ExecuteScaler(sql, values) : QString();
}

qint64 Number(const QString& psd, const QString& sql, const QVariantList& values)
{
    return Scalar(psd, sql, values).toLongLong();
}

qint64 Exec(const QString& psd, const QString& sql, const QVariantList& values)
{
    std::unique_ptr<Database> db = OpenDb(psd);
    if (!db)
        return -1;
    const qint64 rows = db->ExecuteNonQuery(sql, values);
    EXPECT_GE(rows, 0) << Database::DisplayText(sql, values).toStdString() << ": "
                       << db->LastSQLErrorDescription().toStdString();
    return rows;
}

void ExecUnjournalled(const QString& psd, const QString& sql, const QVariantList& values)
{
    std::unique_ptr<Database> db = OpenDb(psd);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Begin());
    ASSERT_TRUE(db->SetJournalSuppressed(true));
    // An EXPECT and not an ASSERT, so that after a failed statement the journal is still switched
    // on again before the commit.
    EXPECT_GE(db->ExecuteNonQuery(sql, values), 0) << db->LastSQLErrorDescription().toStdString();
    ASSERT_TRUE(db->SetJournalSuppressed(false));
    ASSERT_TRUE(db->Commit());
}

void RunDdl(const QString& psd, const QString& sql)
{
    std::unique_ptr<Database> db = OpenDb(psd);
    ASSERT_TRUE(db);
    // The text goes straight to Qt's query, so placeholders such as {0} are not filled in.
    QSqlQuery query(db->Connection());
    ASSERT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
}

QString NewCustomer(const QString& psd, const QString& number, const QString& firstName)
{
    Exec(psd,
         QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName, LastName, Balance) "
                        "VALUES ('{0}', '{1}', '{2}', {3})"),
         {number, firstName, QStringLiteral("Tester"), 12.5});
    // The insert sets no UniqueID; it is read back by customer number, so the number should be new
    // to the company.
    return Scalar(psd, QStringLiteral("SELECT UniqueID FROM Customers WHERE CustomerNumber = '{0}'"), {number});
}

qint64 HighWaterMark(const QString& psd)
{
    return Number(psd, QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog"));
}

bool WriteBlob(const QString& psd, const QString& table, const QString& column, const QString& uniqueId,
               const QByteArray& content)
{
    std::unique_ptr<Database> db = OpenDb(psd);
    if (!db)
        return false;
    QSqlQuery query(db->Connection());
    // Names of tables and columns cannot be bound and are put into the text; the bytes and the ID
    // are bound.
    if (!query.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE UniqueID = ?").arg(table, column)))
        return false;
    query.addBindValue(content);
    query.addBindValue(uniqueId);
    // An unknown ID updates 0 rows without an SQL error, so the count is checked too.
    return query.exec() && query.numRowsAffected() == 1;
}

// An empty result can mean an empty value, no such row or a failed query.
QByteArray ReadBlob(const QString& psd, const QString& table, const QString& column, const QString& uniqueId)
{
    std::unique_ptr<Database> db = OpenDb(psd);
    if (!db)
        return {};
    QSqlQuery query(db->Connection());
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE UniqueID = ?").arg(column, table));
    query.addBindValue(uniqueId);
    if (!query.exec() || !query.next())
        return {};
    return query.value(0).toByteArray();
}

QStringList FileNames(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList TempLeftovers(const TestComputer& pc)
{
    return QDir(pc.Paths().tempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

SyncFileList SyncFilesFor(const QString& recipientUniqueId)
{
    SyncFileList all = NewSyncFileList();
    // No folder is passed, so the right computer must be in force before the call.
    FindSyncFiles(all);
    SyncFileList mine;
    for (SyncFileEntry& entry : all) {
        // A non-zero compare means another recipient. Headers are read after this test, so other
        // computers' files are not opened.
        if (entry.Path.isEmpty() || entry.Recipient.compare(NormalizeUniqueID(recipientUniqueId), Qt::CaseInsensitive))
            continue;
        ReadSyncFileHeader(entry);
        mine.append(entry);
    }
    return mine;
}

// There is one hook for the process, and the destructor clears it instead of putting an earlier
// one back, so two of these must not overlap.
StatementHook::StatementHook(std::function<void(const QString&)> hook)
{
    Database::SetStatementHookForTesting(std::move(hook));
}

StatementHook::~StatementHook()
{
    Database::SetStatementHookForTesting({});
}

QString MakeSyncFile(OpenedCompany& company, const QString& folder, const HandMadeFile& file)
{
    QList<std::pair<QString, QByteArray>> entries;
    QByteArray header("[GENERAL]\r\n");
    // A single header line "A=1" gives "[GENERAL]\r\nA=1\r\n" as id.dat.
    for (const QString& line : file.headerLines) header += line.toUtf8() + "\r\n";
    entries.append({QStringLiteral("id.dat"), header});
    if (!file.pairs.isEmpty()) {
        QTemporaryDir work;
        const QString dataPath = work.filePath(QStringLiteral("data.xml"));
        // Drops exports left in the company's engine, which would otherwise go into this file too.
        company.engine->ClearExports();
        for (const auto& [element, query] : file.pairs) company.engine->AddToExport(element, query, false, file.values);
        if (!company.engine->DoExport(dataPath)) {
            ADD_FAILURE() << "export failed: " << company.engine->LastError().toStdString();
            return {};
        }
        QFile data(dataPath);
        if (!data.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "no data.xml";
            return {};
        }
        // The content is read into memory here because the temporary folder is deleted at the end
        // of this block, before the zip is made.
        entries.append({QStringLiteral("data.xml"), data.readAll()});
    }
    const QString path = QDir(folder).filePath(file.name);
    if (!MakeZip(path, entries)) {
        ADD_FAILURE() << "cannot pack " << path.toStdString();
        return {};
    }
    return path;
}

}  // namespace krna::test
