#pragma once
// A main system and two roaming workstations of one company, each a computer of its
// own (TestComputer), sharing one real SYNC folder. The copies are made with the
// company tool's code and brought to Ready through the real initial-sync steps; the
// step sequences are run here in their fixed order, one computer at a time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "TestCompany.h"
#include "TestComputer.h"
#include "TestPostgres.h"
#include "housekeeping/Cleanup.h"
#include "platform/AgentState.h"
#include "platform/Database.h"
#include "admin/AdminTool.h"
#include "shared/Clock.h"
#include "shared/Paths2.h"
#include "shared/Status.h"
#include "shared/Templates.h"
#include "sync/Steps.h"
#include "transport/Discovery.h"

namespace krna::test {

// A database connection of its own to a copy, for the test's reads and edits. Edits
// made here are journalled by the copy's triggers like the business application's.
inline std::unique_ptr<Database> OpenDb(const QString& psd)
{
    QString error;
    std::unique_ptr<Database> db = Admin::OpenCompanyDatabase(psd, &error);
    EXPECT_TRUE(db) << error.toStdString();
    return db;
}

inline QString Scalar(const QString& psd, const QString& sql, const QVariantList& values = {})
{
    std::unique_ptr<Database> db = OpenDb(psd);
    return db ? db->ExecuteScaler(sql, values) : QString();
}

inline qint64 Number(const QString& psd, const QString& sql, const QVariantList& values = {})
{
    return Scalar(psd, sql, values).toLongLong();
}

inline qint64 Exec(const QString& psd, const QString& sql, const QVariantList& values = {})
{
    std::unique_ptr<Database> db = OpenDb(psd);
    if (!db)
        return -1;
    const qint64 rows = db->ExecuteNonQuery(sql, values);
    EXPECT_GE(rows, 0) << Database::DisplayText(sql, values).toStdString() << ": "
                       << db->LastSQLErrorDescription().toStdString();
    return rows;
}

// An edit made outside the agent that must not itself become a journal entry (the
// bookkeeping columns of RoamingWorkstations are journalled like shared data).
inline void ExecUnjournalled(const QString& psd, const QString& sql, const QVariantList& values = {})
{
    std::unique_ptr<Database> db = OpenDb(psd);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Begin());
    ASSERT_TRUE(db->SetJournalSuppressed(true));
    EXPECT_GE(db->ExecuteNonQuery(sql, values), 0) << db->LastSQLErrorDescription().toStdString();
    ASSERT_TRUE(db->SetJournalSuppressed(false));
    ASSERT_TRUE(db->Commit());
}

// A new customer; its UniqueID.
inline QString NewCustomer(const QString& psd, const QString& number, const QString& firstName = QStringLiteral("Ann"))
{
    Exec(psd,
         QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName, LastName, Balance) "
                        "VALUES ('{0}', '{1}', '{2}', {3})"),
         {number, firstName, QStringLiteral("Tester"), 12.5});
    return Scalar(psd, QStringLiteral("SELECT UniqueID FROM Customers WHERE CustomerNumber = '{0}'"), {number});
}

inline qint64 HighWaterMark(const QString& psd)
{
    return Number(psd, QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog"));
}

// Writes binary content into one column of one row (the template binding carries text
// only).
inline bool WriteBlob(const QString& psd, const QString& table, const QString& column, const QString& uniqueId,
                      const QByteArray& content)
{
    std::unique_ptr<Database> db = OpenDb(psd);
    if (!db)
        return false;
    QSqlQuery query(db->Connection());
    if (!query.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE UniqueID = ?").arg(table, column)))
        return false;
    query.addBindValue(content);
    query.addBindValue(uniqueId);
    return query.exec() && query.numRowsAffected() == 1;
}

inline QByteArray ReadBlob(const QString& psd, const QString& table, const QString& column, const QString& uniqueId)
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

// The files of a folder (names only), sorted.
inline QStringList FileNames(const QString& folder, const QString& pattern = QStringLiteral("*"))
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// What the agent left in a computer's temporary folder.
inline QStringList TempLeftovers(const TestComputer& pc)
{
    return QDir(pc.Paths().tempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The sync files addressed to a recipient, with their headers read.
inline SyncFileList SyncFilesFor(const QString& recipientUniqueId)
{
    SyncFileList all = NewSyncFileList();
    FindSyncFiles(all);
    SyncFileList mine;
    for (SyncFileEntry& entry : all) {
        if (entry.Path.isEmpty() || entry.Recipient.compare(NormalizeUniqueID(recipientUniqueId), Qt::CaseInsensitive))
            continue;
        ReadSyncFileHeader(entry);
        mine.append(entry);
    }
    return mine;
}

class Fleet : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("KRNA_WAIT_SCALE", "0");
        ASSERT_TRUE(m_dir.isValid());
        m_sync = m_dir.path() + QStringLiteral("/SYNC");

        m_mainPc.Activate();
        m_mainPc.EnableDebugLog();
        const QString connection = MainConnection();
        m_main = CreateMainCompany(m_dir.path() + QStringLiteral("/main"), m_sync, connection);
        ASSERT_FALSE(m_main.psd.isEmpty());
        ASSERT_TRUE(SeedCompany(m_main.psd, 4));

        m_aPc.Activate();
        m_aPc.EnableDebugLog();
        m_a = CreateRoamingCompany(m_main.psd, m_dir.path() + QStringLiteral("/a"), m_sync, {},
                                   QStringLiteral("LaptopA"), QStringLiteral("roaming"));
        ASSERT_FALSE(m_a.psd.isEmpty());
        m_bPc.Activate();
        m_bPc.EnableDebugLog();
        m_b = CreateRoamingCompany(m_main.psd, m_dir.path() + QStringLiteral("/b"), m_sync, {},
                                   QStringLiteral("LaptopB"), QStringLiteral("roaming"));
        ASSERT_FALSE(m_b.psd.isEmpty());

        // The initial-sync handshake: request, receive and send, take and acknowledge,
        // receive the acknowledge.
        for (int round = 0; round < 2; ++round) {
            RunRoaming(m_aPc, m_a);
            RunRoaming(m_bPc, m_b);
            RunMain();
        }
        for (const TestCompany* copy : {&m_a, &m_b}) {
            ASSERT_EQ(Number(copy->psd, QStringLiteral("SELECT SyncState FROM Company")), 4) << copy->name.toStdString();
            ASSERT_EQ(Number(m_main.psd, QStringLiteral("SELECT SyncState FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                             {copy->uniqueId}),
                      4)
                << copy->name.toStdString();
        }
    }

    void TearDown() override
    {
        Clock::ClearForTesting();
        ResetAgentStateForTesting();
    }

    // The main system's database: empty for SQLite in the test folder.
    virtual QString MainConnection() { return {}; }

    // Runs the given work with the company opened on its computer as the sync run opens it.
    void AsCompany(TestComputer& pc, const TestCompany& company, const std::function<void()>& work)
    {
        pc.Activate();
        OpenedCompany opened(company.psd);
        ASSERT_TRUE(opened.IsOpen()) << company.psd.toStdString();
        work();
    }

    // The roaming-side steps in sequence order, on the company open at the time (the stop
    // checks never fire here).
    void RoamingStepsInOrder()
    {
        SendInitialSyncRequest(&m_status);
        ReceiveInitialSync(&m_status);
        SendSyncReset(&m_status);
        SyncOrderNumbers(&m_status);
        ApplyChangesFromMain(&m_status);
        SendChangesToMain(&m_status);
        CleanUpTempFiles(&m_status);
        CleanUpSyncBackups(&m_status);
        CleanUpOrderBackups(&m_status);
        CleanUpDeletedSyncFiles(&m_status);
    }

    // The main-side steps in sequence order, on the company open at the time.
    void MainStepsInOrder()
    {
        ReceiveInitialSyncRequests(&m_status);
        SendInitialSyncs(&m_status);
        ReceiveInitialSyncAcknowledges(&m_status);
        CheckForSyncResets(&m_status);
        ProcessPendingSyncResets(&m_status);
        ApplyChangesFromRoamingWorkstations(&m_status);
        SendChangesToRoamingWorkstations(&m_status);
        CleanUpTempFiles(&m_status);
        CleanUpSyncBackups(&m_status);
        CleanUpOrderBackups(&m_status);
        CleanUpDeletedSyncFiles(&m_status);
    }

    void RunRoaming(TestComputer& pc, const TestCompany& company)
    {
        AsCompany(pc, company, [this] { RoamingStepsInOrder(); });
    }

    void RunMain()
    {
        AsCompany(m_mainPc, m_main, [this] { MainStepsInOrder(); });
    }

    // The change files in the SYNC folder that one copy sent to another.
    SyncFileList FilesFromTo(const TestCompany& from, const TestCompany& to)
    {
        SyncFileList result;
        AsCompany(m_mainPc, m_main, [&] {
            for (const SyncFileEntry& entry : SyncFilesFor(to.uniqueId)) {
                if (entry.From.compare(from.uniqueId, Qt::CaseInsensitive) == 0)
                    result.append(entry);
            }
        });
        return result;
    }

    qint64 CompanyNumber(const TestCompany& copy, const QString& column)
    {
        return Number(copy.psd, QStringLiteral("SELECT ") + column + QStringLiteral(" FROM Company"));
    }

    bool HasCustomer(const TestCompany& copy, const QString& number)
    {
        return Number(copy.psd, QStringLiteral("SELECT COUNT(*) FROM Customers WHERE CustomerNumber = '{0}'"),
                      {number}) == 1;
    }

    // Workstations send, the main system applies and answers, the workstations apply:
    // twice, so that what one workstation sent reaches the other and every echo settles.
    void Cycle(int rounds = 2)
    {
        for (int i = 0; i < rounds; ++i) {
            RunRoaming(m_aPc, m_a);
            RunRoaming(m_bPc, m_b);
            RunMain();
        }
        RunRoaming(m_aPc, m_a);
        RunRoaming(m_bPc, m_b);
    }

    void ExpectCopiesEqual()
    {
        for (const TestCompany* copy : {&m_a, &m_b}) {
            QString report;
            EXPECT_TRUE(CompaniesEqual(m_main.psd, copy->psd, &report)) << report.toStdString();
        }
    }

    QString RowId(const TestCompany& workstation)
    {
        return Scalar(m_main.psd, QStringLiteral("SELECT ID FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                      {workstation.uniqueId});
    }

    qint64 RowNumber(const TestCompany& workstation, const QString& column)
    {
        return Number(m_main.psd,
                      QStringLiteral("SELECT ") + column + QStringLiteral(" FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                      {workstation.uniqueId});
    }

    QTemporaryDir m_dir;
    QString m_sync;
    TestComputer m_mainPc{QStringLiteral("MAINPC")};
    TestComputer m_aPc{QStringLiteral("LAPTOPA")};
    TestComputer m_bPc{QStringLiteral("LAPTOPB")};
    TestCompany m_main, m_a, m_b;
    TextStatus m_status;
};

}  // namespace krna::test
