// What an office's SYNC folder does to the agent, with the real thing: a Samba share on
// loopback that each computer mounts through smbnetfs, and a folder that Syncthing
// instances on loopback replicate between the computers (support/Shares.h). Each test
// skips, with the reason, where its share cannot be set up.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <cstdio>

#include "ProcessFleet.h"
#include "shared/FileSystem.h"
#include "support/SambaShare.h"
#include "support/SyncthingPair.h"

namespace krna::e2e {
namespace {

QStringList SyncFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A main system and one laptop after their initial sync over a share of the kind.
class OverShare : public ::testing::Test {
protected:
    void Make(test::ShareKind kind)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_fleet = std::make_unique<ProcessFleet>(1, QString(), kind);
        if (!m_fleet->ShareProblem().isEmpty())
            return;
        QString why;
        ASSERT_TRUE(m_fleet->Create(10, &why)) << why.toStdString();
        ASSERT_TRUE(m_fleet->InitialSync(&why)) << why.toStdString();
    }
    SimComputer& Main() { return m_fleet->Main(); }
    SimComputer& Laptop() { return m_fleet->Laptop(1); }
    qint64 Number(SimComputer& pc, const QString& select) { return m_fleet->Value(pc, select).toLongLong(); }
    // A new customer on the laptop and its pass: one change file for the main system.
    QString LaptopSendsCustomer(const QString& number)
    {
        QString why;
        EXPECT_TRUE(m_fleet->Sql(Laptop(),
                                 QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName, LastName, Notes, "
                                                "Balance) VALUES ('%1', 'Ann', 'Share', 'Over the share', 0)")
                                     .arg(number),
                                 &why))
            << why.toStdString();
        const QStringList before = SyncFiles(Main().SyncFolder());
        EXPECT_TRUE(m_fleet->Pass(Laptop(), &why)) << why.toStdString();
        QStringList after = SyncFiles(Main().SyncFolder());
        for (const QString& f : before) after.removeAll(f);
        EXPECT_EQ(after.size(), 1) << after.join(QLatin1Char(' ')).toStdString();
        return after.value(0);
    }
    qint64 Customers(SimComputer& pc, const QString& number)
    {
        return Number(pc, QStringLiteral("SELECT COUNT(*) FROM Customers WHERE CustomerNumber = '%1'").arg(number));
    }

    std::unique_ptr<ProcessFleet> m_fleet;
};

#define KRNA_MAKE_OR_SKIP(kind)             \
    Make(kind);                             \
    if (HasFatalFailure())                  \
        return;                             \
    if (!m_fleet->ShareProblem().isEmpty()) \
    GTEST_SKIP() << m_fleet->ShareProblem().toStdString()

// The fixtures themselves: each computer its own view, the same files in the end.
TEST(ShareFixtures, EveryComputerSeesWhatAnotherWrote)
{
    QStringList missing;
    for (test::ShareKind kind : {test::ShareKind::Smb, test::ShareKind::Syncthing}) {
        SCOPED_TRACE(test::ShareKindName(kind).toStdString());
        QTemporaryDir dir;
        QString why;
        std::unique_ptr<test::Share> share = test::MakeShare(kind, dir.path(), 2, &why);
        if (!share) {
            missing << test::ShareKindName(kind) + QStringLiteral(": ") + why;
            continue;
        }
        EXPECT_NE(share->View(0), share->View(1));
        ASSERT_TRUE(WriteFile(share->View(0) + QStringLiteral("/MAIN~PC~20261219T031900.zip"), "zip bytes"));
        ASSERT_TRUE(share->Settle(60000, &why)) << why.toStdString();
        EXPECT_EQ(ReadFile(share->View(1) + QStringLiteral("/MAIN~PC~20261219T031900.zip")), "zip bytes");
        // Over smbnetfs a file just closed stays open on the server for a moment (FUSE
        // releases a file after close returns), and the server refuses to delete an open
        // file: the delete is tried again for a few seconds, as the next pass would.
        bool removed = false;
        for (int attempt = 0; attempt < 25 && !removed; ++attempt) {
            removed = QFile::remove(share->View(1) + QStringLiteral("/MAIN~PC~20261219T031900.zip"));
            if (!removed)
                QThread::msleep(200);
        }
        ASSERT_TRUE(removed);
        ASSERT_TRUE(share->Settle(60000, &why)) << why.toStdString();
        EXPECT_FALSE(QFileInfo::exists(share->View(0) + QStringLiteral("/MAIN~PC~20261219T031900.zip")));
    }
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.join(QStringLiteral("; ")).toStdString();
}

// A no-replace rename over SMB: the client library would replace (it deletes the target
// and renames again) and FUSE offers neither the no-replace flag nor hard links; the
// agent's rename still never replaces a file, also one whose name differs only in case.
TEST(ShareFixtures, NoReplaceRenameOverSmbNeverReplaces)
{
    QTemporaryDir dir;
    QString why;
    std::unique_ptr<test::Share> share = test::MakeShare(test::ShareKind::Smb, dir.path(), 2, &why);
    if (!share)
        GTEST_SKIP() << why.toStdString();
    const QString a = share->View(0), b = share->View(1);
    ASSERT_TRUE(WriteFile(a + QStringLiteral("/MAIN~PC~20261219T031900.zip"), "first"));
    ASSERT_TRUE(WriteFile(a + QStringLiteral("/.partial-1.tmp"), "second"));
    ASSERT_TRUE(WriteFile(b + QStringLiteral("/.partial-2.tmp"), "third"));
    ASSERT_TRUE(share->Settle(60000, &why)) << why.toStdString();
    RealFileSystem fs;
    EXPECT_FALSE(
        fs.Rename(a + QStringLiteral("/.partial-1.tmp"), a + QStringLiteral("/MAIN~PC~20261219T031900.zip"), false));
    EXPECT_FALSE(
        fs.Rename(b + QStringLiteral("/.partial-2.tmp"), b + QStringLiteral("/main~pc~20261219t031900.ZIP"), false));
    ASSERT_TRUE(share->Settle(60000, &why)) << why.toStdString();
    EXPECT_EQ(ReadFile(a + QStringLiteral("/MAIN~PC~20261219T031900.zip")), "first");
    EXPECT_EQ(ReadFile(b + QStringLiteral("/.partial-2.tmp")), "third");
    // A free name is taken, and the other computer sees it there.
    EXPECT_TRUE(
        fs.Rename(b + QStringLiteral("/.partial-2.tmp"), b + QStringLiteral("/MAIN~PC~20261219T031901.zip"), false));
    ASSERT_TRUE(share->Settle(60000, &why)) << why.toStdString();
    EXPECT_EQ(ReadFile(a + QStringLiteral("/MAIN~PC~20261219T031901.zip")), "third");
}

// A Windows share keeps names case-insensitive: a name looked up in another case finds
// the file, and a rename that only changes the case is one file, not two.
TEST_F(OverShare, SmbNamesAreCaseInsensitiveAndSyncFilesStillPassOnce)
{
    KRNA_MAKE_OR_SKIP(test::ShareKind::Smb);
    const QString sent = LaptopSendsCustomer(QStringLiteral("CASE-1"));
    ASSERT_FALSE(sent.isEmpty());
    const QString folder = Main().SyncFolder();
    EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + sent.toLower()));
    EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + sent.toUpper()));
    // Someone in the office renamed it in capitals (a rename only of case: one file).
    ASSERT_EQ(std::rename(QFile::encodeName(folder + QLatin1Char('/') + sent).constData(),
                          QFile::encodeName(folder + QLatin1Char('/') + sent.toUpper()).constData()),
              0);
    EXPECT_EQ(SyncFiles(folder).size(), 1);
    QString why;
    ASSERT_TRUE(m_fleet->Pass(Main(), &why)) << why.toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("CASE-1")), 1);
    EXPECT_TRUE(SyncFiles(folder).isEmpty()) << SyncFiles(folder).join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(m_fleet->Pass(Laptop(), &why)) << why.toStdString();
    EXPECT_TRUE(m_fleet->AllEqual(&why)) << why.toStdString();
}

// Another client of the share holds a sync file open (an antivirus, a backup): the main
// system can read it but not retire it. The change is applied once, the file is retired
// once it is let go, and nothing is taken twice meanwhile.
TEST_F(OverShare, SmbFileHeldOpenByAnotherClientIsTakenOnce)
{
    KRNA_MAKE_OR_SKIP(test::ShareKind::Smb);
    auto* share = static_cast<test::SambaShare*>(m_fleet->SyncShare());
    const QString sent = LaptopSendsCustomer(QStringLiteral("HELD-1"));
    ASSERT_FALSE(sent.isEmpty());
    QString why;
    std::unique_ptr<QProcess> holder = share->HoldOpen(sent, &why);
    ASSERT_TRUE(holder) << why.toStdString();
    const RunResult held = Main().Pass();
    EXPECT_FALSE(QFile::remove(Main().SyncFolder() + QLatin1Char('/') + sent)) << "the file is held";
    const RunResult again = Main().Pass();
    // Read and applied once; the file that cannot be retired is reported on each pass.
    EXPECT_EQ(Customers(Main(), QStringLiteral("HELD-1")), 1) << Describe(held).toStdString();
    EXPECT_TRUE(held.err.contains(QStringLiteral("could not be deleted"))) << Describe(held).toStdString();
    EXPECT_EQ(again.exitCode, 0) << Describe(again).toStdString();
    holder->write("close 1\nquit\n");
    holder->closeWriteChannel();
    if (!holder->waitForFinished(15000))
        holder->kill();
    holder->waitForFinished(5000);
    for (SimComputer* pc : {&Main(), &Laptop(), &Main()})
        ASSERT_TRUE(m_fleet->Pass(*pc, &why)) << pc->Name().toStdString() << ": " << why.toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("HELD-1")), 1)
        << Describe(held).toStdString() << Describe(again).toStdString();
    EXPECT_TRUE(SyncFiles(share->ServerFolder()).isEmpty())
        << SyncFiles(share->ServerFolder()).join(u' ').toStdString();
    EXPECT_TRUE(m_fleet->AllEqual(&why)) << why.toStdString();
}

// The server stops while the SYNC folder is in use: the pass says "not synced", takes
// nothing away, and the pass after the server is back catches up, each change once.
TEST_F(OverShare, SmbServerStoppedIsNotSyncedAndCaughtUpAfter)
{
    KRNA_MAKE_OR_SKIP(test::ShareKind::Smb);
    auto* share = static_cast<test::SambaShare*>(m_fleet->SyncShare());
    const QString sent = LaptopSendsCustomer(QStringLiteral("GONE-1"));
    ASSERT_FALSE(sent.isEmpty());
    QString why;
    ASSERT_TRUE(m_fleet->Sql(
        Main(), QStringLiteral("UPDATE Customers SET Notes = 'while the server was down' WHERE ID = 3"), &why))
        << why.toStdString();

    ASSERT_TRUE(share->Interrupt(&why)) << why.toStdString();
    for (SimComputer* pc : {&Main(), &Laptop()}) {
        const RunResult run = pc->Pass();
        EXPECT_EQ(run.exitCode, 1) << pc->Name().toStdString() << ": " << Describe(run).toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral(": synced"))) << Describe(run).toStdString();
    }
    // Nothing was taken from the share while it was away.
    EXPECT_EQ(SyncFiles(share->ServerFolder()), QStringList{sent});
    EXPECT_EQ(Customers(Main(), QStringLiteral("GONE-1")), 0);

    ASSERT_TRUE(share->Resume(&why)) << why.toStdString();
    for (SimComputer* pc : {&Main(), &Laptop(), &Main(), &Laptop()})
        ASSERT_TRUE(m_fleet->Pass(*pc, &why)) << pc->Name().toStdString() << ": " << why.toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("GONE-1")), 1);
    EXPECT_EQ(m_fleet->Value(Laptop(), QStringLiteral("SELECT Notes FROM Customers WHERE ID = 3")),
              QStringLiteral("while the server was down"));
    EXPECT_TRUE(m_fleet->AllEqual(&why)) << why.toStdString();
}

// The share unmounted under a computer (the VPN dropped): the same as a server stopped.
TEST_F(OverShare, SmbUnmountedIsNotSyncedAndCaughtUpAfter)
{
    KRNA_MAKE_OR_SKIP(test::ShareKind::Smb);
    auto* share = static_cast<test::SambaShare*>(m_fleet->SyncShare());
    const QString sent = LaptopSendsCustomer(QStringLiteral("UNMOUNT-1"));
    ASSERT_FALSE(sent.isEmpty());
    QString why;
    ASSERT_TRUE(share->Unmount(0, &why)) << why.toStdString();
    const RunResult run = Main().Pass();
    EXPECT_EQ(run.exitCode, 1) << Describe(run).toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral(": synced"))) << Describe(run).toStdString();
    EXPECT_EQ(SyncFiles(share->ServerFolder()), QStringList{sent});
    ASSERT_TRUE(share->Mount(0, &why)) << why.toStdString();
    ASSERT_TRUE(m_fleet->Pass(Main(), &why)) << why.toStdString();
    ASSERT_TRUE(m_fleet->Pass(Laptop(), &why)) << why.toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("UNMOUNT-1")), 1);
    EXPECT_TRUE(m_fleet->AllEqual(&why)) << why.toStdString();
}

// A conflict copy Syncthing made of a sync file arrives beside it: it is reported, left
// where it is, and never taken; the sync file itself is taken once.
TEST_F(OverShare, SyncthingConflictCopyIsReportedAndNeverTaken)
{
    KRNA_MAKE_OR_SKIP(test::ShareKind::Syncthing);
    const QString sent = LaptopSendsCustomer(QStringLiteral("CONFLICT-1"));
    ASSERT_FALSE(sent.isEmpty());
    // The copy as Syncthing names it, written on the laptop's side and replicated.
    const QString conflict =
        QString(sent).replace(QStringLiteral(".zip"), QStringLiteral(".sync-conflict-20261219-031900-ABCDEFG.zip"));
    ASSERT_TRUE(QFile::copy(Laptop().SyncFolder() + QLatin1Char('/') + sent,
                            Laptop().SyncFolder() + QLatin1Char('/') + conflict));
    QString why;
    ASSERT_TRUE(m_fleet->Settle(&why)) << why.toStdString();
    ASSERT_TRUE(QFileInfo::exists(Main().SyncFolder() + QLatin1Char('/') + conflict));

    const RunResult run = Main().Pass();
    EXPECT_EQ(run.exitCode, 0) << Describe(run).toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("is a conflict copy"))) << Describe(run).toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("CONFLICT-1")), 1);
    ASSERT_TRUE(m_fleet->Settle(&why)) << why.toStdString();
    EXPECT_EQ(SyncFiles(Main().SyncFolder()), QStringList{conflict});
    // Later passes still leave it alone and still take nothing twice.
    for (SimComputer* pc : {&Laptop(), &Main()}) ASSERT_TRUE(m_fleet->Pass(*pc, &why)) << why.toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("CONFLICT-1")), 1);
    EXPECT_TRUE(QFileInfo::exists(Main().SyncFolder() + QLatin1Char('/') + conflict));
    EXPECT_TRUE(m_fleet->AllEqual(&why)) << why.toStdString();
}

// A deletion that arrives late: the main system took a file and retired it, and the
// file comes back from a copy that had not heard of the deletion yet. It is not taken
// twice.
TEST_F(OverShare, SyncthingRetiredFileComingBackIsNotTakenTwice)
{
    KRNA_MAKE_OR_SKIP(test::ShareKind::Syncthing);
    auto* pair = static_cast<test::SyncthingPair*>(m_fleet->SyncShare());
    const QString sent = LaptopSendsCustomer(QStringLiteral("LATE-1"));
    ASSERT_FALSE(sent.isEmpty());
    const QByteArray bytes = ReadFile(Laptop().SyncFolder() + QLatin1Char('/') + sent);
    ASSERT_FALSE(bytes.isEmpty());
    QString why;
    ASSERT_TRUE(m_fleet->Pass(Main(), &why)) << why.toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("LATE-1")), 1);
    ASSERT_FALSE(QFileInfo::exists(Main().SyncFolder() + QLatin1Char('/') + sent));

    // The laptop's copy was away when the deletion travelled, and brings the file back.
    ASSERT_TRUE(pair->StopInstance(1));
    ASSERT_TRUE(WriteFile(Laptop().SyncFolder() + QLatin1Char('/') + sent, bytes));
    ASSERT_TRUE(pair->StartInstance(1, &why)) << why.toStdString();
    ASSERT_TRUE(m_fleet->Settle(&why)) << why.toStdString();
    ASSERT_TRUE(QFileInfo::exists(Main().SyncFolder() + QLatin1Char('/') + sent)) << "the file came back";
    const RunResult run = Main().Pass();
    EXPECT_EQ(run.exitCode, 0) << Describe(run).toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("LATE-1")), 1);
    ASSERT_TRUE(m_fleet->Pass(Laptop(), &why)) << why.toStdString();
    ASSERT_TRUE(m_fleet->Pass(Main(), &why)) << why.toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("LATE-1")), 1);
    // The file that came back was retired again, not left waiting.
    EXPECT_TRUE(SyncFiles(Main().SyncFolder()).isEmpty()) << SyncFiles(Main().SyncFolder()).join(u' ').toStdString();
    EXPECT_TRUE(m_fleet->AllEqual(&why)) << why.toStdString();
}

// The sync service stopped on the main system's side mid-traffic: its copy stops
// filling in; passes there find nothing new, lose nothing, and catch up once it runs.
TEST_F(OverShare, SyncthingStoppedServiceLosesNothingAndCatchesUp)
{
    KRNA_MAKE_OR_SKIP(test::ShareKind::Syncthing);
    auto* pair = static_cast<test::SyncthingPair*>(m_fleet->SyncShare());
    ASSERT_TRUE(pair->StopInstance(0));
    QString why;
    ASSERT_TRUE(m_fleet->Sql(Laptop(),
                             QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName, LastName, Notes, "
                                            "Balance) VALUES ('AWAY-1', 'Bo', 'Share', 'Service away', 0)"),
                             &why))
        << why.toStdString();
    RunResult run = Laptop().Pass();
    EXPECT_EQ(run.exitCode, 0) << Describe(run).toStdString();
    run = Main().Pass();
    EXPECT_EQ(run.exitCode, 0) << Describe(run).toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("AWAY-1")), 0);
    ASSERT_TRUE(pair->StartInstance(0, &why)) << why.toStdString();
    for (SimComputer* pc : {&Main(), &Laptop(), &Main()}) ASSERT_TRUE(m_fleet->Pass(*pc, &why)) << why.toStdString();
    EXPECT_EQ(Customers(Main(), QStringLiteral("AWAY-1")), 1);
    EXPECT_TRUE(m_fleet->AllEqual(&why)) << why.toStdString();
}

}  // namespace
}  // namespace krna::e2e
