// The receiving side of the exchange between a main system and two workstations, with
// the files the race of a reset, a second initial sync, a lost or damaged file and a
// refused counter move leave behind: nothing stale is applied, nothing is applied
// twice, a stall is told once, and every copy ends equal.
#include <QDate>
#include <QFile>
#include <QFileInfo>

#include "admin/AdminTool.h"
#include "platform/SyncSenders.h"
#include "support/SyncFleet.h"
#include "sync/SyncQuarantine.h"
#include "transport/SyncFolderCache.h"

namespace krna::test {
namespace {

// Makes a file hours old. The folder's listing is remembered for a moment with the
// files' dates, so it is forgotten here (the next pass then sees the new date at once).
bool SetFileAge(const QString& path, int hours)
{
    QFile file(path);
    const bool done =
        file.open(QIODevice::ReadWrite) && file.setFileTime(QDateTime::currentDateTime().addSecs(-qint64(hours) * 3600),
                                                            QFileDevice::FileModificationTime);
    SyncFolderCache::Clear();
    return done;
}

class Receiving : public FleetTest {
protected:
    // The change files in the SYNC folder addressed to a copy, in name order.
    QStringList PathsTo(const TestCompany& to)
    {
        QStringList paths;
        AsCompany(m_mainPc, m_main, [&] {
            for (const SyncFileEntry& entry : SyncFilesFor(to.uniqueId)) paths << entry.Path;
        });
        return paths;
    }

    qint64 Events(const TestCompany& copy, const QString& like)
    {
        return Number(copy.psd, QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message LIKE '{0}'"), {like});
    }

    // The main system takes A's reset request, waits out the quiet period and sends the
    // reset data.
    void MainAnswersReset()
    {
        RunMain();
        ASSERT_EQ(RowNumber(m_a, QStringLiteral("SyncState")), 6);
        ExecUnjournalled(m_main.psd,
                         QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = '20000101 00:00:00' WHERE "
                                        "UniqueID = '{0}'"),
                         {m_a.uniqueId});
        RunMain();
    }

    void ExpectNothingWaiting()
    {
        for (const TestCompany* copy : {&m_main, &m_a, &m_b})
            EXPECT_TRUE(PathsTo(*copy).isEmpty())
                << copy->name.toStdString() << ": " << PathsTo(*copy).join(QLatin1Char(' ')).toStdString();
    }
};

TEST_F(Receiving, AFileBuiltBeforeAResetIsNeverAppliedAfterIt)
{
    // The main system's first change file to A (Sequence 0) is on its way when A asks
    // for a reset: it lands after A cleared its files.
    Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = 'before the reset' WHERE ID = 1"));
    RunMain();
    const QStringList late = PathsTo(m_a);
    ASSERT_EQ(late.size(), 1);
    const QString aside = m_dir.path() + QStringLiteral("/in-flight.zip");
    ASSERT_TRUE(QFile::rename(late[0], aside));

    ASSERT_EQ(Exec(m_a.psd, QStringLiteral("UPDATE Company SET SyncState = 5")), 1);
    RunRoaming(m_aPc, m_a);
    ASSERT_EQ(CompanyNumber(m_a, QStringLiteral("SyncState")), 6);
    ASSERT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceFromMain")), 0);
    ASSERT_TRUE(QFile::rename(aside, late[0]));

    // The stale file has the Sequence the reset data will carry; it must not take it.
    const qsizetype log = m_aPc.LogText().size();
    RunRoaming(m_aPc, m_a);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("SyncState")), 6);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceFromMain")), 0);
    EXPECT_FALSE(QFileInfo::exists(late[0]));
    EXPECT_TRUE(
        m_aPc.LogText().mid(log).contains(QStringLiteral("' will be retired because it was built before this "
                                                         "copy's last initial sync or reset")));

    MainAnswersReset();
    RunRoaming(m_aPc, m_a);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("SyncState")), 4) << "the reset data took their place";
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("SyncGeneration")), RowNumber(m_a, QStringLiteral("SyncGeneration")));

    // After the reset, changes flow both ways again.
    NewCustomer(m_a.psd, QStringLiteral("AFTER-A"));
    Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = 'after the reset' WHERE ID = 2"));
    Cycle();
    ExpectCopiesEqual();
    EXPECT_TRUE(HasCustomer(m_main, QStringLiteral("AFTER-A")));
    ExpectNothingWaiting();
}

TEST_F(Receiving, ASecondInitialSyncRestartsTheCountersOfBothSides)
{
    // Traffic both ways first, so that every counter of the pair is past 0.
    NewCustomer(m_a.psd, QStringLiteral("EARLY-A"));
    Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = 'early' WHERE ID = 1"));
    Cycle();
    ASSERT_GT(RowNumber(m_a, QStringLiteral("NextSequenceFromRoaming")), 0);
    ASSERT_GT(RowNumber(m_a, QStringLiteral("NextSequenceToRoaming")), 0);

    // A asks for an initial sync again while a change file of the main system is on its
    // way to it.
    ASSERT_EQ(Exec(m_a.psd, QStringLiteral("UPDATE Company SET SyncState = 1")), 1);
    Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = 'in flight' WHERE ID = 2"));
    RunMain();
    ASSERT_EQ(PathsTo(m_a).size(), 1);
    for (int round = 0; round < 2; ++round) {
        RunRoaming(m_aPc, m_a);
        RunMain();
    }
    ASSERT_EQ(CompanyNumber(m_a, QStringLiteral("SyncState")), 4);
    ASSERT_EQ(RowNumber(m_a, QStringLiteral("SyncState")), 4);
    AsCompany(m_mainPc, m_main, [&] {
        for (const SyncFileEntry& entry : SyncFilesFor(m_a.uniqueId))
            EXPECT_EQ(entry.Generation, RowNumber(m_a, QStringLiteral("SyncGeneration")))
                << "a file of the old generation is retired: " << entry.Path.toStdString();
    });

    NewCustomer(m_a.psd, QStringLiteral("LATE-A"));
    Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = 'late' WHERE ID = 3"));
    Cycle();
    EXPECT_TRUE(HasCustomer(m_main, QStringLiteral("LATE-A")));
    EXPECT_EQ(Scalar(m_a.psd, QStringLiteral("SELECT Notes FROM Customers WHERE UniqueID = '{0}'"),
                     {Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Customers WHERE ID = 3"))}),
              QStringLiteral("late"));
    ExpectCopiesEqual();
    ExpectNothingWaiting();
}

TEST_F(Receiving, AFileWhoseHeaderCannotBeReadNeverTakesAPlaceAndIsSetAsideWhenOld)
{
    // A's first file from the main system is Sequence 0; an unreadable file addressed to
    // A sorts before it.
    const QString damaged =
        m_sync + QStringLiteral("/") + NormalizeUniqueID(m_a.uniqueId) + QStringLiteral("~MAINPC~20000101T000000.zip");
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK\x03\x04 this archive was cut short");
    }
    ASSERT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceFromMain")), 0);
    Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = 'first change' WHERE ID = 1"));
    RunMain();
    RunRoaming(m_aPc, m_a);
    const QString customer = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Customers WHERE ID = 1"));
    EXPECT_EQ(Scalar(m_a.psd, QStringLiteral("SELECT Notes FROM Customers WHERE UniqueID = '{0}'"), {customer}),
              QStringLiteral("first change"))
        << "the real file 0 keeps its place";
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceFromMain")), 1);
    EXPECT_TRUE(QFileInfo::exists(damaged)) << "left for now";
    // The census keeps one row for the files without a readable sender, however many
    // passes see them.
    const QString census = QStringLiteral("SELECT COUNT(*) FROM SyncSenders WHERE coalesce(Sender, '') = ''");
    RunRoaming(m_aPc, m_a);
    RunRoaming(m_aPc, m_a);
    EXPECT_EQ(Number(m_a.psd, census), 1);
    EXPECT_EQ(Number(m_a.psd, QStringLiteral("SELECT COUNT(*) FROM SyncSenders WHERE Sender IS NULL")), 0);

    // Once older than a day it is set aside: a quarantine copy, an event, retired.
    ASSERT_TRUE(SetFileAge(damaged, 25));
    RunRoaming(m_aPc, m_a);
    RunRoaming(m_aPc, m_a);
    EXPECT_EQ(Number(m_a.psd, census), 0) << "cleared once the file is gone";
    EXPECT_FALSE(QFileInfo::exists(damaged));
    EXPECT_TRUE(
        QFileInfo::exists(m_aPc.Paths().rootFolder +
                          QDate::currentDate().toString(QStringLiteral("'/Sync Local/Quarantine/'yyyy'/'MM'/'")) +
                          QFileInfo(damaged).fileName()));
    EXPECT_EQ(
        Events(m_a, QStringLiteral("%") + QFileInfo(damaged).fileName() + QStringLiteral("%header could not be read%")),
        1);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceFromMain")), 1) << "never counted";
}

TEST_F(Receiving, AStallIsToldOnceNamingTheSenderTheMissingSequenceAndTheRemedy)
{
    // Two files from the main system to A; the first is lost on the share.
    for (const char* note : {"one", "two"}) {
        Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = '{0}' WHERE ID = 1"),
             {QString::fromLatin1(note)});
        RunMain();
    }
    const QStringList files = PathsTo(m_a);
    ASSERT_EQ(files.size(), 2);
    ASSERT_TRUE(QFile::remove(files[0]));

    // Waiting for less than the stall age is no stall.
    RunRoaming(m_aPc, m_a);
    const QString like =
        QStringLiteral("%the main system cannot be applied: the file with Sequence 0 has not arrived%");
    EXPECT_EQ(Events(m_a, like), 0);

    ASSERT_TRUE(SetFileAge(files[1], 25));
    RunRoaming(m_aPc, m_a);
    RunRoaming(m_aPc, m_a);
    EXPECT_EQ(Events(m_a, like), 1) << "one event, however many passes see the stall";
    EXPECT_EQ(Events(m_a, like + QFileInfo(files[1]).fileName() + QStringLiteral("%sync reset%")), 1);

    QString status, error;
    ASSERT_TRUE(Admin::Status(m_a.psd, &status, &error)) << error.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("'the main system' (") + m_main.uniqueId +
                                QStringLiteral("): 1 waiting for Sequence 0, 0 stale, 0 unreadable; STALLED since ")))
        << status.toStdString();

    // The same on the main system for A's files.
    for (const char* number : {"ST-1", "ST-2"}) {
        NewCustomer(m_a.psd, QString::fromLatin1(number));
        AsCompany(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
    }
    const QStringList fromA = PathsTo(m_main);
    ASSERT_EQ(fromA.size(), 2);
    ASSERT_TRUE(QFile::remove(fromA[0]));
    ASSERT_TRUE(SetFileAge(fromA[1], 25));
    RunMain();
    RunMain();
    EXPECT_EQ(Events(m_main, QStringLiteral("%Roaming Workstation 'LaptopA' cannot be applied: the file with "
                                            "Sequence %has not arrived%sync reset%")),
              1);
    ASSERT_TRUE(Admin::Status(m_main.psd, &status, &error)) << error.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("Sync files from 'LaptopA' (") + m_a.uniqueId +
                                QStringLiteral("): 1 waiting for Sequence ")))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("; STALLED since "))) << status.toStdString();
    ASSERT_TRUE(Admin::Status(m_main.psd, &status, &error, true)) << error.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("\"stalled\": true"))) << status.toStdString();
}

// The counter move that consumes a file is refused by the database: the import must be
// gone with it, so that the next pass applies the file once, not on top of itself.
TEST_F(Receiving, AFilesImportAndItsCounterMoveStandOrFallTogether)
{
    struct Case {
        const char* name;
        const TestCompany* receiver;
        QString trigger;
    };
    const Case cases[] = {
        {"on a workstation", &m_a,
         QStringLiteral("CREATE TRIGGER RefuseCount BEFORE UPDATE OF NextSequenceFromMain ON Company BEGIN SELECT "
                        "RAISE(ABORT, 'the counter is refused'); END")},
        {"on the main system", &m_main,
         QStringLiteral("CREATE TRIGGER RefuseCount BEFORE UPDATE OF NextSequenceFromRoaming ON RoamingWorkstations "
                        "BEGIN SELECT RAISE(ABORT, 'the counter is refused'); END")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool toMain = c.receiver == &m_main;
        const QString number = QStringLiteral("TX-") + QString::fromLatin1(c.name).right(4);
        QString changed;
        if (toMain) {
            NewCustomer(m_a.psd, number);
            AsCompany(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
        } else {
            NewCustomer(m_main.psd, number);
            RunMain();
        }
        const QStringList files = PathsTo(*c.receiver);
        ASSERT_EQ(files.size(), 1);
        const QString counter =
            toMain ? QStringLiteral("NextSequenceFromRoaming") : QStringLiteral("NextSequenceFromMain");
        const auto count = [&] { return toMain ? RowNumber(m_a, counter) : CompanyNumber(m_a, counter); };
        const qint64 before = count();

        Exec(c.receiver->psd, c.trigger);
        if (toMain)
            AsCompany(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });
        else
            AsCompany(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
        EXPECT_FALSE(HasCustomer(*c.receiver, number)) << "imported, the file would be applied again";
        EXPECT_EQ(count(), before);
        EXPECT_TRUE(QFileInfo::exists(files[0]));
        EXPECT_EQ(Number(c.receiver->psd, QStringLiteral("SELECT COUNT(*) FROM SyncFileAttempts")), 0)
            << "the database's refusal is not held against the file";

        Exec(c.receiver->psd, QStringLiteral("DROP TRIGGER RefuseCount"));
        if (toMain)
            AsCompany(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });
        else
            AsCompany(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
        EXPECT_TRUE(HasCustomer(*c.receiver, number));
        EXPECT_EQ(count(), before + 1);
        EXPECT_FALSE(QFileInfo::exists(files[0]));
    }
    Cycle();
    ExpectCopiesEqual();
}

TEST_F(Receiving, FilesThatWillNeverBeTakenAreRetiredOnceOldWithOneLine)
{
    // An acknowledge addressed to A (a workstation never takes one) and a file from a
    // company A does not exchange with.
    const QString ackName = NormalizeUniqueID(m_a.uniqueId) + QStringLiteral("~MAINPC~20000101T000001.zip");
    const QString foreignName = NormalizeUniqueID(m_a.uniqueId) + QStringLiteral("~OTHER~20000101T000002.zip");
    ASSERT_TRUE(MakeZip(
        m_sync + QLatin1Char('/') + ackName,
        {{QStringLiteral("id.dat"),
          (QStringLiteral("[GENERAL]\r\nSyncState=4\r\nFrom=") + m_main.uniqueId + QStringLiteral("\r\n")).toUtf8()}}));
    ASSERT_TRUE(MakeZip(m_sync + QLatin1Char('/') + foreignName,
                        {{QStringLiteral("id.dat"), QByteArray("[GENERAL]\r\nSequence=0\r\nFrom={0THER}\r\n")}}));
    RunRoaming(m_aPc, m_a);
    EXPECT_EQ(PathsTo(m_a).size(), 2) << "young files stay";

    for (const QString& name : {ackName, foreignName}) ASSERT_TRUE(SetFileAge(m_sync + QLatin1Char('/') + name, 25));
    const qsizetype log = m_aPc.LogText().size();
    RunRoaming(m_aPc, m_a);
    EXPECT_TRUE(PathsTo(m_a).isEmpty());
    const QString text = m_aPc.LogText().mid(log);
    EXPECT_EQ(text.count(QStringLiteral("The sync file '") + ackName +
                         QStringLiteral("' will be retired because it is "
                                        "not a change file and it has "
                                        "been in the sync folder for "
                                        "more than 24 hours.")),
              1)
        << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("The sync file '") + foreignName +
                         QStringLiteral("' will be retired because it was not sent by this company's main system")),
              1);

    // On the main system: a file from a sender that is not registered.
    const QString strayName = NormalizeUniqueID(m_main.uniqueId) + QStringLiteral("~STRAY~20000101T000003.zip");
    ASSERT_TRUE(MakeZip(m_sync + QLatin1Char('/') + strayName,
                        {{QStringLiteral("id.dat"), QByteArray("[GENERAL]\r\nSequence=0\r\nFrom={NOBODY}\r\n")}}));
    ASSERT_TRUE(SetFileAge(m_sync + QLatin1Char('/') + strayName, 25));
    RunMain();
    EXPECT_FALSE(QFileInfo::exists(m_sync + QLatin1Char('/') + strayName));
}

// A pass killed after it took its initial sync and before it retired the file leaves
// the file in the SYNC folder: the copy, Ready now, retires it at once as taken (it is
// never taken again), instead of leaving it until the stray age.
TEST_F(Receiving, AnInitialSyncAlreadyTakenIsRetiredAtOnce)
{
    ASSERT_TRUE(PathsTo(m_a).isEmpty());
    const qint64 generation = Number(m_a.psd, QStringLiteral("SELECT SyncGeneration FROM Company"));
    const QString name = NormalizeUniqueID(m_a.uniqueId) + QStringLiteral("~MAINPC~20000101T000001.zip");
    ASSERT_TRUE(MakeZip(m_sync + QLatin1Char('/') + name,
                        {{QStringLiteral("id.dat"),
                          (QStringLiteral("[GENERAL]\r\nSyncState=1\r\nFrom=") + m_main.uniqueId +
                           QStringLiteral("\r\nGeneration=") + QString::number(generation) + QStringLiteral("\r\n"))
                              .toUtf8()}}));
    SyncFolderCache::Clear();
    RunRoaming(m_aPc, m_a);
    EXPECT_TRUE(PathsTo(m_a).isEmpty());
    EXPECT_EQ(Number(m_a.psd, QStringLiteral("SELECT SyncState FROM Company")), 4);
}

}  // namespace
}  // namespace krna::test
