// The main system's journal as the change exchange reads it: marks that never pass an
// entry that may still commit (a second PostgreSQL writer committing out of order), a
// change file whose rows are those of the end of its range (an edit committed while the
// file is built), and no echo of a workstation's own changes back to it. Each case runs
// with the main company on SQLite and, when the test server is up, on PostgreSQL.
#include <QFile>
#include <atomic>

#include "platform/CompanyLibrary.h"
#include "platform/DataXmlReader.h"
#include "shared/Paths2.h"
#include "support/SyncFleet.h"
#include "sync/ChangeExport.h"

namespace krna::test {
namespace {

class Journal : public FleetTest, public ::testing::WithParamInterface<SqlEngine> {
protected:
    Journal() : FleetTest(GetParam()) {}

    QString FirstName(const TestCompany& copy, const QString& number)
    {
        return Scalar(copy.psd, QStringLiteral("SELECT FirstName FROM Customers WHERE CustomerNumber = '{0}'"),
                      {number});
    }

    // The open company's own connection (inside AsCompany).
    static Database* OpenedDb()
    {
        CompanyLibrary* library = Agent().CompanyLibrary;
        return library ? library->Database() : nullptr;
    }

    void SetFirstName(const QString& psd, const QString& number, const QString& name)
    {
        EXPECT_EQ(Exec(psd, QStringLiteral("UPDATE Customers SET FirstName = '{0}' WHERE CustomerNumber = '{1}'"),
                       {name, number}),
                  1);
    }
};

// The cases of a second PostgreSQL writer committing out of order: PostgreSQL only.
class JournalOnPostgres : public Journal {};

// A journal entry handed out before the mark whose transaction commits after the main
// system's pass read the mark still reaches the workstations.
TEST_P(JournalOnPostgres, AnEntryCommittedAfterALaterOneIsStillSent)
{
    NewCustomer(m_main.psd, QStringLiteral("J-1"));
    NewCustomer(m_main.psd, QStringLiteral("J-2"));
    Cycle();
    ASSERT_TRUE(HasCustomer(m_a, QStringLiteral("J-1")));

    // The business application: one transaction takes a journal ID and stays open, a
    // second one takes the next ID and commits first.
    std::unique_ptr<Database> slow = OpenDb(m_main.psd);
    ASSERT_TRUE(slow);
    ASSERT_TRUE(slow->Begin());
    ASSERT_EQ(
        slow->ExecuteNonQuery(QStringLiteral("UPDATE Customers SET FirstName = 'Slow' WHERE CustomerNumber = 'J-1'")),
        1);
    SetFirstName(m_main.psd, QStringLiteral("J-2"), QStringLiteral("Fast"));

    RunMain();  // a pass while the first transaction is open
    ASSERT_TRUE(slow->Commit()) << slow->LastSQLErrorDescription().toStdString();
    slow.reset();
    Cycle();

    for (const TestCompany* copy : {&m_a, &m_b}) {
        EXPECT_EQ(FirstName(*copy, QStringLiteral("J-1")), QStringLiteral("Slow")) << copy->name.toStdString();
        EXPECT_EQ(FirstName(*copy, QStringLiteral("J-2")), QStringLiteral("Fast")) << copy->name.toStdString();
    }
    ExpectCopiesEqual();
}

// The same for the mark an initial sync books: an edit whose transaction is open while
// the main system builds the initial sync reaches the new workstation all the same.
TEST_P(JournalOnPostgres, AnInitialSyncDoesNotBookPastAnOpenJournalWriter)
{
    NewCustomer(m_main.psd, QStringLiteral("I-1"));
    NewCustomer(m_main.psd, QStringLiteral("I-2"));
    TestComputer cPc{QStringLiteral("LAPTOPC")};
    cPc.Activate();
    const TestCompany c = CreateRoamingCompany(m_main.psd, m_dir.path() + QStringLiteral("/c"), m_sync, {},
                                               QStringLiteral("LaptopC"), QStringLiteral("roaming"));
    ASSERT_FALSE(c.psd.isEmpty());
    RunRoaming(cPc, c);  // the request
    AsCompany(m_mainPc, m_main, [this] { ReceiveInitialSyncRequests(&m_status); });

    std::unique_ptr<Database> slow = OpenDb(m_main.psd);
    ASSERT_TRUE(slow && slow->Begin());
    ASSERT_EQ(
        slow->ExecuteNonQuery(QStringLiteral("UPDATE Customers SET FirstName = 'Slow' WHERE CustomerNumber = 'I-1'")),
        1);
    SetFirstName(m_main.psd, QStringLiteral("I-2"), QStringLiteral("Fast"));  // a later ID, committed first
    RunMain();
    ASSERT_TRUE(slow->Commit());
    slow.reset();
    for (int round = 0; round < 3; ++round) {
        RunMain();
        RunRoaming(cPc, c);
    }
    ASSERT_EQ(Number(c.psd, QStringLiteral("SELECT SyncState FROM Company")), 4);
    EXPECT_EQ(FirstName(c, QStringLiteral("I-1")), QStringLiteral("Slow"));
    EXPECT_EQ(FirstName(c, QStringLiteral("I-2")), QStringLiteral("Fast"));
    QString report;
    EXPECT_TRUE(CompaniesEqual(m_main.psd, c.psd, &report)) << report.toStdString();
}

// The safe mark itself: while a journal writer is open the PostgreSQL mark never reaches
// its entry (it stands at the end of the entries committed before it, and the snapshot
// names the writer); once it has committed the mark covers its entry, also on the
// connection that could not have the journal lock.
TEST_P(JournalOnPostgres, TheSafeMarkWaitsForAnOpenJournalWriter)
{
    NewCustomer(m_main.psd, QStringLiteral("M-1"));
    std::unique_ptr<Database> slow = OpenDb(m_main.psd);
    std::unique_ptr<Database> reader = OpenDb(m_main.psd);
    ASSERT_TRUE(slow && reader);
    ASSERT_TRUE(reader->ReadSafeAuditMark().has_value());  // a mark known to be final
    ASSERT_TRUE(slow->Begin());
    ASSERT_EQ(
        slow->ExecuteNonQuery(QStringLiteral("UPDATE Customers SET FirstName = 'S' WHERE CustomerNumber = 'M-1'")), 1);
    const qint64 committedBefore = HighWaterMark(m_main.psd);

    const std::optional<qint64> held = reader->ReadSafeAuditMark();
    ASSERT_TRUE(held.has_value()) << reader->LastSQLErrorDescription().toStdString();
    EXPECT_EQ(*held, committedBefore);
    {
        JournalReadSnapshot snapshot(*reader);
        ASSERT_TRUE(snapshot.IsOpen()) << snapshot.ErrorText().toStdString();
        EXPECT_EQ(snapshot.Mark(), committedBefore);
        EXPECT_FALSE(snapshot.HeldBack().isEmpty());
    }
    ASSERT_TRUE(slow->Commit());
    const std::optional<qint64> mark = reader->ReadSafeAuditMark();
    ASSERT_TRUE(mark.has_value()) << reader->LastSQLErrorDescription().toStdString();
    EXPECT_GT(*mark, committedBefore);
    EXPECT_EQ(*mark, HighWaterMark(m_main.psd));
}

// An edit committed while the change file is being built travels in the next file, not
// in this one: the file holds every row as it stood at the end of its range.
TEST_P(Journal, AChangeFileCarriesTheRowsAsAtTheEndOfItsRange)
{
    NewCustomer(m_main.psd, QStringLiteral("R-1"));
    Cycle();
    SetFirstName(m_main.psd, QStringLiteral("R-1"), QStringLiteral("InRange"));

    std::atomic<bool> edited{false};
    const QString mainPsd = m_main.psd;
    {
        // The business application commits a newer edit of the same row the moment the
        // export first reads the customers' view.
        StatementHook hook([&](const QString& sql) {
            if (edited || !sql.contains(QStringLiteral("vwExporting_Customers")))
                return;
            edited = true;
            std::unique_ptr<Database> other = OpenDb(mainPsd);
            ASSERT_TRUE(other);
            EXPECT_EQ(other->ExecuteNonQuery(
                          QStringLiteral("UPDATE Customers SET FirstName = 'Later' WHERE CustomerNumber = 'R-1'")),
                      1)
                << other->LastSQLErrorDescription().toStdString();
        });
        AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });
    }
    ASSERT_TRUE(edited);

    // Workstation A applies that one file: the row as at the end of its range.
    AsCompany(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
    EXPECT_EQ(FirstName(m_a, QStringLiteral("R-1")), QStringLiteral("InRange"));

    Cycle();
    EXPECT_EQ(FirstName(m_a, QStringLiteral("R-1")), QStringLiteral("Later"));
    EXPECT_EQ(FirstName(m_b, QStringLiteral("R-1")), QStringLiteral("Later"));
    ExpectCopiesEqual();
}

// What the main system imported from workstation A is sent on to B, not back to A.
TEST_P(Journal, AWorkstationsOwnChangesAreNotSentBackToIt)
{
    Cycle();
    ASSERT_TRUE(FilesFromTo(m_main, m_a).isEmpty());
    NewCustomer(m_a.psd, QStringLiteral("O-1"));
    RunRoaming(m_aPc, m_a);
    RunMain();

    EXPECT_EQ(FilesFromTo(m_main, m_a).size(), 0) << "the change came from A";
    EXPECT_EQ(FilesFromTo(m_main, m_b).size(), 1);
    EXPECT_GT(
        Number(m_main.psd, QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE UPPER(OriginUniqueID) = UPPER('{0}')"),
               {m_a.uniqueId}),
        0);

    // An edit of the main system to the same row travels to both.
    SetFirstName(m_main.psd, QStringLiteral("O-1"), QStringLiteral("FromMain"));
    RunMain();
    EXPECT_EQ(FilesFromTo(m_main, m_a).size(), 1);
    Cycle();
    EXPECT_EQ(FirstName(m_a, QStringLiteral("O-1")), QStringLiteral("FromMain"));
    ExpectCopiesEqual();
}

// A row the workstation deleted (and sent) does not come back with the echo of its own
// earlier insert, when the main system's passes and the workstation's overlap.
TEST_P(Journal, AnEchoDoesNotBringBackARowTheWorkstationDeleted)
{
    NewCustomer(m_a.psd, QStringLiteral("E-1"));
    RunRoaming(m_aPc, m_a);  // the insert goes to the main system
    AsCompany(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });

    // Meanwhile A deletes the row and sends the deletion.
    EXPECT_EQ(Exec(m_a.psd, QStringLiteral("DELETE FROM Customers WHERE CustomerNumber = 'E-1'")), 1);
    RunRoaming(m_aPc, m_a);
    AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });

    RunRoaming(m_aPc, m_a);
    EXPECT_FALSE(HasCustomer(m_a, QStringLiteral("E-1")));
    Cycle();
    for (const TestCompany* copy : {&m_main, &m_a, &m_b})
        EXPECT_FALSE(HasCustomer(*copy, QStringLiteral("E-1"))) << copy->name.toStdString();
    ExpectCopiesEqual();
}

// An idle main system sends nothing: its own bookkeeping of the workstations' rows is
// not a change for them.
TEST_P(Journal, AnIdleMainSystemSendsNothing)
{
    Cycle();
    const qint64 rowEntries = Number(
        m_main.psd, QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE LOWER(TableName) = 'roamingworkstations'"));
    ASSERT_GT(rowEntries, 0) << "the passes journal their bookkeeping of RoamingWorkstations";
    std::unique_ptr<Database> db = OpenDb(m_main.psd);
    ASSERT_TRUE(db);
    for (const TestCompany* copy : {&m_a, &m_b}) {
        const qint64 last = RowNumber(*copy, QStringLiteral("LastAuditID"));
        EXPECT_EQ(CountChangesFor(*db, last, HighWaterMark(m_main.psd), copy->uniqueId), std::optional<qint64>(0))
            << copy->name.toStdString();
    }
    db.reset();
    RunMain();
    EXPECT_TRUE(FilesFromTo(m_main, m_a).isEmpty());
    EXPECT_TRUE(FilesFromTo(m_main, m_b).isEmpty());
}

// The rows of data.xml as "table:UniqueID" ("table:-UniqueID" for a deletion record).
QStringList PayloadRows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no data.xml)")};
    DataXml::Reader reader(&file);
    QStringList rows;
    if (!reader.ReadStart())
        return {reader.ErrorText()};
    DataXml::TableHeader header;
    while (reader.NextTable(&header)) {
        const qsizetype key =
            header.columns.indexOf(header.columns.filter(QStringLiteral("uniqueid"), Qt::CaseInsensitive).value(0));
        std::vector<DataXml::Value> row;
        while (reader.NextRow(&row)) {
            const QString id = key >= 0 ? row[size_t(key)].data.toString() : QStringLiteral("?");
            rows.append(header.name + (header.deletions ? QStringLiteral(":-") : QStringLiteral(":")) + id);
        }
    }
    if (reader.HasError())
        rows.append(reader.ErrorText());
    return rows;
}

// Every entry of the range is in the file (a row changed three times three times), and
// the copy that applies it ends with the rows of the end of the range, also where a row
// was deleted and made again, or made and deleted, within the range.
TEST_P(Journal, TheFileKeepsEveryEntryAndEndsWithTheRowsOfTheRange)
{
    const QString kept = NewCustomer(m_main.psd, QStringLiteral("G-1"));
    const QString remade = NewCustomer(m_main.psd, QStringLiteral("G-2"));
    Cycle();
    const qint64 from = HighWaterMark(m_main.psd);
    const QString product = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Products ORDER BY ID"));
    for (const char* name : {"One", "Two", "Three"}) {
        SetFirstName(m_main.psd, QStringLiteral("G-1"), QString::fromLatin1(name));
        Exec(m_main.psd, QStringLiteral("UPDATE Products SET Description = '{0}' WHERE UniqueID = '{1}'"),
             {QString::fromLatin1(name), product});
    }
    Exec(m_main.psd, QStringLiteral("DELETE FROM Customers WHERE UniqueID = '{0}'"), {remade});
    Exec(m_main.psd,
         QStringLiteral("INSERT INTO Customers (UniqueID, CustomerNumber, FirstName) VALUES ('{0}', 'G-2', 'Again')"),
         {remade});
    const QString gone = NewCustomer(m_main.psd, QStringLiteral("G-3"));
    Exec(m_main.psd, QStringLiteral("DELETE FROM Customers WHERE UniqueID = '{0}'"), {gone});

    QStringList rows;
    AsCompany(m_mainPc, m_main, [&] {
        Database* db = OpenedDb();
        ASSERT_TRUE(db);
        const QString folder = Paths().CreateTemporaryFolder(QString(), QStringLiteral("~suz"), true);
        SyncFileHeader header;
        InitSyncFileHeader(header);
        JournalReadSnapshot snapshot(*db);
        ASSERT_TRUE(snapshot.IsOpen()) << snapshot.ErrorText().toStdString();
        ASSERT_TRUE(ExportChangesFor(folder, header, from, snapshot.Mark(), m_a.uniqueId));
        rows = PayloadRows(folder + QStringLiteral("/data.xml"));
        Paths().DeleteFolder(folder, true);
    });
    rows.sort();
    QStringList expected{QStringLiteral("Customers:") + kept,    QStringLiteral("Customers:") + kept,
                         QStringLiteral("Customers:") + kept,    QStringLiteral("Customers:") + remade,
                         QStringLiteral("Customers:-") + remade, QStringLiteral("Customers:-") + gone,
                         QStringLiteral("Products:") + product,  QStringLiteral("Products:") + product,
                         QStringLiteral("Products:") + product};
    expected.sort();
    EXPECT_EQ(rows, expected);

    Cycle();
    EXPECT_EQ(FirstName(m_a, QStringLiteral("G-1")), QStringLiteral("Three"));
    EXPECT_EQ(FirstName(m_a, QStringLiteral("G-2")), QStringLiteral("Again"));
    EXPECT_FALSE(HasCustomer(m_a, QStringLiteral("G-3")));
    ExpectCopiesEqual();
}

KRNA_ON_BOTH_ENGINES(Journal);
INSTANTIATE_TEST_SUITE_P(Engines, JournalOnPostgres, ::testing::Values(SqlEngine::PostgreSQL), EngineCaseName);

}  // namespace
}  // namespace krna::test
