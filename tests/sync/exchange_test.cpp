// Changes travelling between a main system and two roaming workstations through whole
// step runs on real databases and a real SYNC folder, and the edge cases of sending
// and applying change files.
#include <QFile>

#include "platform/CompanyLibrary.h"

#include "support/SyncFleet.h"

namespace krna::test {
namespace {

// The default engine makes this fixture default-constructible, which TEST_F needs, so the plain
// tests below run with SQLite as the main system. The engine-parameterised fixture passes its own
// choice and reuses ChangesFlowBothWays as its test body.
class Exchange : public FleetTest {
protected:
    explicit Exchange(SqlEngine mainEngine = SqlEngine::SQLite) : FleetTest(mainEngine) {}
    void ChangesFlowBothWays();

    // Takes the SYNC folder away (an unreachable share) for the life of the object.
    struct SyncFolderAway {
        // EXPECT is used because GoogleTest's fatal ASSERT macros contain a return statement and
        // can't be used in a constructor or destructor. Renaming keeps the folder's contents, so
        // files delivered earlier are still there when the folder comes back.
        explicit SyncFolderAway(const QString& path) : folder(path)
        {
            EXPECT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
        }
        // The folder returns at the end of the enclosing block. Checks that need to read SYNC
        // therefore belong after that block, and checks made during the outage belong inside it.
        ~SyncFolderAway() { EXPECT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder)); }
        QString folder;
    };
};

// The main system on each engine, the workstations on SQLite.
class ExchangeOnEngine : public Exchange, public ::testing::WithParamInterface<SqlEngine> {
protected:
    // GetParam is a static member of WithParamInterface, so it may be called here although that
    // base is constructed after Exchange.
    ExchangeOnEngine() : Exchange(GetParam()) {}
};

TEST_P(ExchangeOnEngine, ChangesFlowBothWaysAndTheCopiesCompareEqual)
{
    ChangesFlowBothWays();
}

KRNA_ON_BOTH_ENGINES(ExchangeOnEngine);

// All edits on A and on the main system are made before the first cycle, so they cross each other
// in it. Rows are remembered by UniqueID, which finds the same row in every copy. B makes no
// change in the first round, so whatever it shows afterwards was received. An ASSERT here leaves
// only this function, which is enough because the caller does nothing after it.
void Exchange::ChangesFlowBothWays()
{
    // On workstation A: an insert, an update, a delete, an order with its items and a
    // binary attachment.
    const QString customer = NewCustomer(m_a.psd, QStringLiteral("A-1"), QStringLiteral("Ada"));
    const QString product = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Products ORDER BY ID"));
    ASSERT_FALSE(product.isEmpty());
    Exec(m_a.psd, QStringLiteral("UPDATE Products SET Price = {0} WHERE UniqueID = '{1}'"), {99.5, product});
    const QString phoneLabel = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM PhoneLabels ORDER BY ID"));
    // Without this check an empty id would make the DELETE match nothing, and the later count of 0
    // on the other copies would pass without any deletion having travelled.
    ASSERT_FALSE(phoneLabel.isEmpty());
    Exec(m_a.psd, QStringLiteral("DELETE FROM PhoneLabels WHERE UniqueID = '{0}'"), {phoneLabel});
    Exec(m_a.psd,
         QStringLiteral("INSERT INTO Orders (OrderNumber, ReferenceNumber, State, CustomerUniqueID, Total) "
                        "VALUES ({0}, {1}, {2}, '{3}', {4})"),
         {5001, 7, 1, customer, 250.0});
    const QString order = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Orders WHERE OrderNumber = 5001"));
    for (int line = 1; line <= 2; ++line)
        Exec(m_a.psd,
             QStringLiteral("INSERT INTO OrderItems (OrderUniqueID, LineNumber, Description, Quantity, Price) "
                            "VALUES ('{0}', {1}, '{2}', {3}, {4})"),
             {order, line, QStringLiteral("Drape %1").arg(line), 2, 40.25});
    // The row is inserted without its content, which WriteBlob adds afterwards by UniqueID. The
    // receiving copies must therefore end up with both the row and the later blob.
    Exec(m_a.psd,
         QStringLiteral("INSERT INTO Attachments (ParentTable, ParentUniqueID, AttachmentType, FileName) "
                        "VALUES ('Customers', '{0}', 1, 'photo.bin')"),
         {customer});
    const QString attachment =
        Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Attachments WHERE FileName = 'photo.bin'"));
    QByteArray content;
    // 1024 bytes give each byte value from 0 to 255 four times. Zero bytes and bytes above 127 are
    // included, so content cut at a zero or passed through a text encoding would no longer compare
    // equal.
    for (int i = 0; i < 1024; ++i) content.append(static_cast<char>(i % 256));
    ASSERT_TRUE(WriteBlob(m_a.psd, QStringLiteral("Attachments"), QStringLiteral("Content"), attachment, content));

    // On the main system: an insert, an update and a delete.
    NewCustomer(m_main.psd, QStringLiteral("M-1"), QStringLiteral("Max"));
    const QString mainCustomer = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Customers ORDER BY ID"));
    Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = '{0}' WHERE UniqueID = '{1}'"),
         {QStringLiteral("changed on main"), mainCustomer});
    const QString terms = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Terms ORDER BY ID"));
    ASSERT_FALSE(terms.isEmpty());
    Exec(m_main.psd, QStringLiteral("DELETE FROM Terms WHERE UniqueID = '{0}'"), {terms});

    Cycle();

    ExpectCopiesEqual();
    // Only the two copies that did not make A's changes are checked here; on A the same checks
    // would pass without any exchange. The main system gets the changes straight from A, and B
    // gets them one step later.
    for (const TestCompany* copy : {&m_main, &m_b}) {
        SCOPED_TRACE(copy->name.toStdString());
        EXPECT_TRUE(HasCustomer(*copy, QStringLiteral("A-1")));
        // The price is compared as text. 99.5 has an exact binary form, so no rounding digits can
        // creep in on the way.
        EXPECT_EQ(Scalar(copy->psd, QStringLiteral("SELECT Price FROM Products WHERE UniqueID = '{0}'"), {product}),
                  QStringLiteral("99.5"));
        EXPECT_EQ(
            Number(copy->psd, QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {phoneLabel}),
            0);
        EXPECT_EQ(
            Number(copy->psd, QStringLiteral("SELECT COUNT(*) FROM OrderItems WHERE OrderUniqueID = '{0}'"), {order}),
            2);
        EXPECT_EQ(ReadBlob(copy->psd, QStringLiteral("Attachments"), QStringLiteral("Content"), attachment), content);
    }
    // The same idea in the other direction: M-1, the note and the deleted terms row were made on
    // the main system, so the two workstations are the ones that must have learnt them.
    for (const TestCompany* copy : {&m_a, &m_b}) {
        SCOPED_TRACE(copy->name.toStdString());
        EXPECT_TRUE(HasCustomer(*copy, QStringLiteral("M-1")));
        EXPECT_EQ(
            Scalar(copy->psd, QStringLiteral("SELECT Notes FROM Customers WHERE UniqueID = '{0}'"), {mainCustomer}),
            QStringLiteral("changed on main"));
        EXPECT_EQ(Number(copy->psd, QStringLiteral("SELECT COUNT(*) FROM Terms WHERE UniqueID = '{0}'"), {terms}), 0);
    }
    // B learnt A's changes from the main system's files.
    EXPECT_GT(CompanyNumber(m_b, QStringLiteral("NextSequenceFromMain")), 0);
    // Building and reading change files must leave no temporary files on any of the three
    // computers after a successful cycle.
    for (TestComputer* pc : {&m_mainPc, &m_aPc, &m_bPc})
        EXPECT_TRUE(TempLeftovers(*pc).isEmpty()) << TempLeftovers(*pc).join(u',').toStdString();

    // A second round with changes on every copy keeps them equal.
    NewCustomer(m_b.psd, QStringLiteral("B-1"));
    // Deletes a row that reached the other copies in the first round, so B's count must fall from
    // 2 to 1. This shows that a deletion of received data travels as well as one of data present
    // from the start.
    Exec(m_a.psd, QStringLiteral("DELETE FROM OrderItems WHERE OrderUniqueID = '{0}' AND LineNumber = 2"), {order});
    Cycle();
    ExpectCopiesEqual();
    EXPECT_TRUE(HasCustomer(m_a, QStringLiteral("B-1")));
    EXPECT_EQ(Number(m_b.psd, QStringLiteral("SELECT COUNT(*) FROM OrderItems WHERE OrderUniqueID = '{0}'"), {order}),
              1);
}

// Both updates hit the same column of the same row before anything is sent. If a receiver applied
// them out of order, or kept the earlier one, it would end with "First" while A holds "Second".
TEST_F(Exchange, ASecondEditWithinOneCycleWinsEverywhere)
{
    const QString customer = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Customers ORDER BY ID"));
    ASSERT_FALSE(customer.isEmpty());
    for (const char* name : {"First", "Second"})
        Exec(m_a.psd, QStringLiteral("UPDATE Customers SET FirstName = '{0}' WHERE UniqueID = '{1}'"),
             {QString::fromLatin1(name), customer});

    Cycle();

    for (const TestCompany* copy : {&m_main, &m_a, &m_b})
        EXPECT_EQ(
            Scalar(copy->psd, QStringLiteral("SELECT FirstName FROM Customers WHERE UniqueID = '{0}'"), {customer}),
            QStringLiteral("Second"))
            << copy->name.toStdString();
    ExpectCopiesEqual();
}

// The range end (LastAuditID) and the file counter (NextSequenceToMain) must move together, and
// only once the file is in the folder. If the counter starts at 3, the first run sends file 3 and
// leaves 4. The empty run and the failed run both keep 4, the next good run sends file 4 and
// leaves 5, and the main system ends up expecting 5.
TEST_F(Exchange, SendChangesToMainAdvancesRangeAndCounterOnlyAfterDelivery)
{
    const qint64 sequence = CompanyNumber(m_a, QStringLiteral("NextSequenceToMain"));
    NewCustomer(m_a.psd, QStringLiteral("R-1"));
    NewCustomer(m_a.psd, QStringLiteral("R-2"));
    const qint64 mark = HighWaterMark(m_a.psd);
    // Guards the setup: if the journal had nothing beyond LastAuditID, the first run would have
    // nothing to send and the checks below would be meaningless.
    ASSERT_GT(mark, CompanyNumber(m_a, QStringLiteral("LastAuditID")));

    AsCompany(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
    // The file stays in the folder because the main system does not run until the end of the test,
    // so later counts include it.
    SyncFileList sent = FilesFromTo(m_a, m_main);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].Sequence, sequence);
    EXPECT_FALSE(sent[0].IsSyncReset);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("LastAuditID")), mark);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceToMain")), sequence + 1);
    EXPECT_TRUE(TempLeftovers(m_aPc).isEmpty());
    EXPECT_EQ(m_status.Text(), QStringLiteral("Sending changes to main."));
    EXPECT_TRUE(m_aPc.LogText().contains(QStringLiteral("Changes up to AuditLog entry '%1 will be sent to the main "
                                                        "system.")
                                             .arg(mark)));

    // Nothing new: nothing sent, nothing logged, nothing changed.
    const QString logBefore = m_aPc.LogText();
    AsCompany(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
    EXPECT_EQ(FilesFromTo(m_a, m_main).size(), 1);
    EXPECT_EQ(m_aPc.LogText(), logBefore);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceToMain")), sequence + 1);

    // A failed delivery changes nothing and leaves nothing behind.
    NewCustomer(m_a.psd, QStringLiteral("R-3"));
    {
        SyncFolderAway away(m_sync);
        AsCompany(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
        // Had LastAuditID moved here, R-3 would lie before the start of the next range and would
        // not be sent again. Had the counter moved, the main system would wait for a sequence that
        // was never delivered.
        EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("LastAuditID")), mark);
        EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceToMain")), sequence + 1);
        EXPECT_TRUE(TempLeftovers(m_aPc).isEmpty()) << TempLeftovers(m_aPc).join(u',').toStdString();
    }
    // The next run sends the range under the next sequence.
    AsCompany(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
    sent = FilesFromTo(m_a, m_main);
    // The first file came through the folder's renaming and the second carries R-3. The failed
    // attempt used up no number, so the two sequences follow on without a gap.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].Sequence, sequence + 1);
    // The journal mark is read after the send and still equals LastAuditID, so updating the
    // workstation's own Company row must not add a journal entry. If it did, each run would find
    // something new to send.
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("LastAuditID")), HighWaterMark(m_a.psd));
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceToMain")), sequence + 2);

    // Not Ready (a reset is awaited): nothing is sent.
    Exec(m_a.psd, QStringLiteral("UPDATE Company SET SyncState = 6"));
    // R-4 puts a fresh entry after LastAuditID, so there is something to send and the state alone
    // must hold it back.
    NewCustomer(m_a.psd, QStringLiteral("R-4"));
    AsCompany(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
    EXPECT_EQ(FilesFromTo(m_a, m_main).size(), 2);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceToMain")), sequence + 2);

    // The main system applies both files in order.
    AsCompany(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });
    for (const char* number : {"R-1", "R-2", "R-3"})
        EXPECT_TRUE(HasCustomer(m_main, QString::fromLatin1(number))) << number;
    EXPECT_FALSE(HasCustomer(m_main, QStringLiteral("R-4")));
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceFromRoaming")), sequence + 2);
    // Applied files are taken out of the folder, so none is left to be met again by the next run.
    EXPECT_TRUE(FilesFromTo(m_a, m_main).isEmpty());
}

// The main system compares each file's sequence with NextSequenceFromRoaming in that workstation's
// row. A lower sequence means the file is retired unapplied, and an equal one means it is applied
// and the counter steps by one. Each workstation has its own counter, so trouble with A's file
// must not hold up B's.
TEST_F(Exchange, ApplyChangesFromRoamingTakesOnlyTheExpectedSequence)
{
    NewCustomer(m_a.psd, QStringLiteral("S-1"));
    NewCustomer(m_b.psd, QStringLiteral("S-2"));
    AsCompany(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
    AsCompany(m_bPc, m_b, [this] { SendChangesToMain(&m_status); });
    const SyncFileList fromA = FilesFromTo(m_a, m_main);
    ASSERT_EQ(fromA.size(), 1);
    const qint64 expected = RowNumber(m_a, QStringLiteral("NextSequenceFromRoaming"));
    ASSERT_EQ(fromA[0].Sequence, expected);
    const qint64 bExpected = RowNumber(m_b, QStringLiteral("NextSequenceFromRoaming"));

    // A's counter ahead of its file: the file was applied already as far as the main
    // system knows, so it is retired unapplied; B's file is taken.
    const QString copy = fromA[0].Path + QStringLiteral(".kept");
    // The run below removes the original, so a copy is kept for the second half. The copy lies in
    // the same folder during that run and must be passed over because of its changed name, or the
    // later rename would fail.
    ASSERT_TRUE(QFile::copy(fromA[0].Path, copy));
    // If the expected sequence is 0, the counter becomes 5. The file with sequence 0 then counts
    // as applied already, and the log names 0 as its sequence and 5 as the next.
    ExecUnjournalled(
        m_main.psd,
        QStringLiteral("UPDATE RoamingWorkstations SET NextSequenceFromRoaming = {0} WHERE UniqueID = '{1}'"),
        {expected + 5, m_a.uniqueId});
    AsCompany(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });
    const QString name = QFileInfo(fromA[0].Path).fileName();
    EXPECT_TRUE(m_mainPc.LogText().contains(QStringLiteral("The sync file '%1' will be retired because its sequence, "
                                                           "%2, was applied already (the next is %3).")
                                                .arg(name)
                                                .arg(expected)
                                                .arg(expected + 5)));
    EXPECT_FALSE(QFileInfo::exists(fromA[0].Path));
    EXPECT_FALSE(HasCustomer(m_main, QStringLiteral("S-1")));
    // Retiring a file does not step the counter, while B's counter, for a file that was applied in
    // the same run, goes up by one.
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceFromRoaming")), expected + 5);
    EXPECT_TRUE(HasCustomer(m_main, QStringLiteral("S-2")));
    EXPECT_EQ(RowNumber(m_b, QStringLiteral("NextSequenceFromRoaming")), bExpected + 1);
    EXPECT_TRUE(
        m_mainPc.LogText().contains(QStringLiteral("Start applying changes from roaming workstation 'LaptopA'.")));

    // Counter back in step: applied, counted, stamped and retired.
    ASSERT_TRUE(QFile::rename(copy, fromA[0].Path));
    // LastReceivedFrom is cleared so that a value found after the next run can only have been
    // written by that run.
    ExecUnjournalled(m_main.psd,
                     QStringLiteral("UPDATE RoamingWorkstations SET NextSequenceFromRoaming = {0}, "
                                    "LastReceivedFrom = NULL WHERE UniqueID = '{1}'"),
                     {expected, m_a.uniqueId});
    AsCompany(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });
    EXPECT_TRUE(HasCustomer(m_main, QStringLiteral("S-1")));
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceFromRoaming")), expected + 1);
    EXPECT_FALSE(QFileInfo::exists(fromA[0].Path));
    EXPECT_FALSE(Scalar(m_main.psd,
                        QStringLiteral("SELECT LastReceivedFrom FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                        {m_a.uniqueId})
                     .isEmpty());
    // The version comes from the header of the change file itself. The list read at the start
    // still holds it, although the file is gone by now.
    EXPECT_EQ(
        Scalar(m_main.psd, QStringLiteral("SELECT LastKnownAppVersion FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
               {m_a.uniqueId}),
        fromA[0].FromAppVersion);
}

// With the counter at 0, taking the acknowledge would step it to 1. A's real first file, with
// sequence 0, would then look applied already and be retired, and its changes would be lost. The
// state must therefore be tested as well as the sequence.
TEST_F(Exchange, AnAcknowledgeLeftInTheFolderDoesNotTakeTheFirstChangeFilesPlace)
{
    // An acknowledge carries no Sequence, so it reads as 0: with A's counter at 0 it would
    // pass the sequence test and use up the place of A's first change file.
    ExecUnjournalled(
        m_main.psd, QStringLiteral("UPDATE RoamingWorkstations SET NextSequenceFromRoaming = 0 WHERE UniqueID = '{0}'"),
        {m_a.uniqueId});
    AsCompany(m_aPc, m_a, [] { SendInitialSyncAcknowledge(); });
    const SyncFileList acks = FilesFromTo(m_a, m_main);
    ASSERT_EQ(acks.size(), 1);
    ASSERT_EQ(acks[0].SyncState, 4);

    AsCompany(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });
    // The file is ignored, not retired: it stays in the folder and the counter does not move.
    EXPECT_TRUE(QFileInfo::exists(acks[0].Path));
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceFromRoaming")), 0);
    EXPECT_TRUE(m_mainPc.LogText().contains(QStringLiteral("The sync file '%1' will be ignored because its state, 4 is "
                                                           "not that of a change file.")
                                                .arg(QFileInfo(acks[0].Path).fileName())));
}

TEST_F(Exchange, EachWorkstationGetsItsOwnRange)
{
    // The two marks lie on either side of W-1's journal entry. Starting a range at beforeFirst
    // includes W-1, and starting it at afterFirst leaves it out.
    const qint64 beforeFirst = HighWaterMark(m_main.psd);
    NewCustomer(m_main.psd, QStringLiteral("W-1"));
    const qint64 afterFirst = HighWaterMark(m_main.psd);
    NewCustomer(m_main.psd, QStringLiteral("W-2"));
    // A already has W-1's entry; B has neither.
    ExecUnjournalled(m_main.psd,
                     QStringLiteral("UPDATE RoamingWorkstations SET LastAuditID = {0} WHERE UniqueID = '{1}'"),
                     {afterFirst, m_a.uniqueId});
    ExecUnjournalled(m_main.psd,
                     QStringLiteral("UPDATE RoamingWorkstations SET LastAuditID = {0} WHERE UniqueID = '{1}'"),
                     {beforeFirst, m_b.uniqueId});
    // Read last, directly before the run, so that it is the mark A's row must be given. If it is
    // 40, A's row ends at 40 and B's at 41.
    const qint64 mark = HighWaterMark(m_main.psd);
    const qint64 sequenceA = RowNumber(m_a, QStringLiteral("NextSequenceToRoaming"));
    const qint64 sequenceB = RowNumber(m_b, QStringLiteral("NextSequenceToRoaming"));

    AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });

    // Each row takes the journal's high-water mark when its own turn comes: B's turn
    // comes after A's row update, which is itself one (never exported) journal entry.
    struct Expected {
        const TestCompany* copy;
        qint64 sequence;
        qint64 lastAuditId;
    };
    for (const Expected& e : {Expected{&m_a, sequenceA, mark}, Expected{&m_b, sequenceB, mark + 1}}) {
        const TestCompany* copy = e.copy;
        const qint64 sequence = e.sequence;
        SCOPED_TRACE(copy->name.toStdString());
        const SyncFileList files = FilesFromTo(m_main, *copy);
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files[0].Sequence, sequence);
        EXPECT_FALSE(files[0].IsSyncReset);
        EXPECT_EQ(RowNumber(*copy, QStringLiteral("LastAuditID")), e.lastAuditId);
        EXPECT_EQ(RowNumber(*copy, QStringLiteral("NextSequenceToRoaming")), sequence + 1);
        EXPECT_EQ(RowNumber(*copy, QStringLiteral("SyncState")), 4);
        EXPECT_FALSE(Scalar(m_main.psd,
                            QStringLiteral("SELECT LastSentTo FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                            {copy->uniqueId})
                         .isEmpty());
    }
    // This message is checked with A's mark; the one for B names the next entry.
    EXPECT_TRUE(m_mainPc.LogText().contains(
        QStringLiteral("Changes up to AuditLog entry '%1 will be sent to this Roaming Workstation.").arg(mark)));
    EXPECT_TRUE(
        m_mainPc.LogText().contains(QStringLiteral("Finish sending changes to roaming workstation 'LaptopB'.")));

    AsCompany(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
    AsCompany(m_bPc, m_b, [this] { ApplyChangesFromMain(&m_status); });
    // A's row only claims that W-1 was delivered, and A never received it. Its absence shows that
    // the file starts after the row's LastAuditID and does not hold the whole journal.
    EXPECT_FALSE(HasCustomer(m_a, QStringLiteral("W-1")));
    EXPECT_TRUE(HasCustomer(m_a, QStringLiteral("W-2")));
    EXPECT_TRUE(HasCustomer(m_b, QStringLiteral("W-1")));
    EXPECT_TRUE(HasCustomer(m_b, QStringLiteral("W-2")));
}

TEST_F(Exchange, NoChangesOrAFailedDeliveryLeaveTheRowsAlone)
{
    const qint64 mark = HighWaterMark(m_main.psd);
    // There is no WHERE clause, so both workstations' rows are moved to the end of the journal and
    // neither has anything to receive.
    ExecUnjournalled(m_main.psd, QStringLiteral("UPDATE RoamingWorkstations SET LastAuditID = {0}"), {mark});
    struct Row {
        qint64 lastAuditId, sequence;
        QString lastSentTo;
    };
    // Returns the values by copy, so a0 and b0 keep the state from before the runs while the
    // database moves on.
    auto rowOf = [this](const TestCompany& copy) {
        return Row{
            RowNumber(copy, QStringLiteral("LastAuditID")), RowNumber(copy, QStringLiteral("NextSequenceToRoaming")),
            Scalar(m_main.psd, QStringLiteral("SELECT LastSentTo FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                   {copy.uniqueId})};
    };
    const Row a0 = rowOf(m_a), b0 = rowOf(m_b);

    const QString noChanges = QStringLiteral("No changes were found to be sent to this Roaming Workstation.");
    // The log may already hold this message from earlier runs, so only the increase is counted:
    // one for each workstation makes 2.
    const qsizetype noChangesBefore = m_mainPc.LogText().count(noChanges);
    AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });
    EXPECT_EQ(m_mainPc.LogText().count(noChanges) - noChangesBefore, 2);
    EXPECT_TRUE(FilesFromTo(m_main, m_a).isEmpty());
    EXPECT_TRUE(FilesFromTo(m_main, m_b).isEmpty());

    // Gives both workstations something to receive, so that the next run really tries to deliver
    // and fails on the folder, instead of stopping because there are no changes.
    NewCustomer(m_main.psd, QStringLiteral("F-1"));
    {
        SyncFolderAway away(m_sync);
        AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });
    }
    for (const auto& [copy, before] : {std::pair{&m_a, a0}, std::pair{&m_b, b0}}) {
        const Row after = rowOf(*copy);
        // An unmoved LastAuditID keeps F-1 inside the next range, and an unmoved sequence makes
        // the next file the one the workstation expects.
        EXPECT_EQ(after.lastAuditId, before.lastAuditId) << copy->name.toStdString();
        EXPECT_EQ(after.sequence, before.sequence) << copy->name.toStdString();
        EXPECT_EQ(after.lastSentTo, before.lastSentTo) << copy->name.toStdString();
        EXPECT_TRUE(FilesFromTo(m_main, *copy).isEmpty());
    }
    EXPECT_TRUE(TempLeftovers(m_mainPc).isEmpty()) << TempLeftovers(m_mainPc).join(u',').toStdString();

    // Reachable again: the change goes out under the same sequence.
    Cycle(1);
    EXPECT_TRUE(HasCustomer(m_a, QStringLiteral("F-1")));
    EXPECT_TRUE(HasCustomer(m_b, QStringLiteral("F-1")));
    // Only one number has been used since a0 was taken, although delivery was tried twice.
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceToRoaming")), a0.sequence + 1);
}

TEST_F(Exchange, AWorkstationAwaitingResetReceivesTheResetData)
{
    // Together with the next statement this puts both sides in the waiting position: state 5 in
    // the main system's row, state 6 on the workstation, and all four counters at 0, so the reset
    // data can go out as sequence 0.
    ExecUnjournalled(m_main.psd,
                     QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 5, NextSequenceToRoaming = 0, "
                                    "NextSequenceFromRoaming = 0 WHERE UniqueID = '{0}'"),
                     {m_a.uniqueId});
    Exec(m_a.psd, QStringLiteral("UPDATE Company SET SyncState = 6, NextSequenceToMain = 0, NextSequenceFromMain = 0"));
    const qint64 range = RowNumber(m_a, QStringLiteral("LastAuditID"));
    // A deletion the full export cannot carry, after the row's range.
    const QString label = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Manufacturers ORDER BY ID"));
    ASSERT_FALSE(label.isEmpty());
    Exec(m_main.psd, QStringLiteral("DELETE FROM Manufacturers WHERE UniqueID = '{0}'"), {label});

    AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });

    const SyncFileList files = FilesFromTo(m_main, m_a);
    // The reset data goes out alone; no ordinary change file is sent to A in the same run.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].IsSyncReset);
    EXPECT_EQ(files[0].Sequence, 0);
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("SyncState")), 4);
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceToRoaming")), 1);
    // The range stays: the next change file brings what reset data cannot (deletions,
    // the order tables) from there.
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("LastAuditID")), range);

    AsCompany(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
    // Taking the reset data brings the workstation from 6 back to 4, which lets it take part in
    // the next cycle.
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("SyncState")), 4);
    Cycle(1);
    // The manufacturer was deleted after the start of the kept range, so the deletion arrives with
    // the change file that follows the reset. Had LastAuditID been moved to the end of the
    // journal, A would have kept the row.
    EXPECT_EQ(Number(m_a.psd, QStringLiteral("SELECT COUNT(*) FROM Manufacturers WHERE UniqueID = '{0}'"), {label}), 0);
    ExpectCopiesEqual();
}

TEST_F(Exchange, AResetAnswerWaitsWhenTheStateCannotBeRead)
{
    ExecUnjournalled(m_main.psd,
                     QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 5, NextSequenceToRoaming = 0, "
                                    "NextSequenceFromRoaming = 0 WHERE UniqueID = '{0}'"),
                     {m_a.uniqueId});
    Exec(m_a.psd, QStringLiteral("UPDATE Company SET SyncState = 6, NextSequenceToMain = 0, NextSequenceFromMain = 0"));

    // Read as 0, the refused state would send a change file and set the row Ready, and
    // the workstation would wait for its reset data for ever.
    AsCompany(m_mainPc, m_main, [this] {
        // The row is fetched before the failure is set up, so that this read is not the statement
        // that fails. The document must stay alive as long as the nodes are used, since pugixml
        // nodes only point into it.
        const XmlDocument doc = Agent().CompanyLibrary->Database()->ExecuteRead(
            QStringLiteral("SELECT * FROM RoamingWorkstations WHERE UniqueID = '{0}'"), {m_a.uniqueId});
        const std::vector<pugi::xml_node> rows = RecordNodes(doc);
        ASSERT_EQ(rows.size(), 1u);
        // The position counts from one, so 1 refuses the first statement that
        // SendChangesToRoamingWorkstation runs.
        Database::FailStatementForTesting(1, true);
        SendChangesToRoamingWorkstation(rows.front());
        const QStringList run = Database::StatementsRecordedForTesting();
        Database::FailStatementForTesting(0);
        ASSERT_FALSE(run.isEmpty());
        // Makes sure the refused statement was the state read. If another statement is ever put in
        // front of it, this check fails and the position above has to be adjusted.
        EXPECT_TRUE(run.first().startsWith(QStringLiteral("SELECT SyncState FROM RoamingWorkstations")));
    });
    EXPECT_TRUE(FilesFromTo(m_main, m_a).isEmpty());
    // The row must still be waiting with its counter at 0, because that is what lets the next run
    // answer with the reset data.
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("SyncState")), 5);
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceToRoaming")), 0);
    EXPECT_TRUE(m_mainPc.LogText().contains(
        QStringLiteral("Error: The sync state of the Roaming Workstation could not be read. Nothing will be sent to it "
                       "this time.")));

    // The next run answers with the reset data.
    AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });
    const SyncFileList files = FilesFromTo(m_main, m_a);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].IsSyncReset);
    EXPECT_EQ(files[0].Sequence, 0);
}

TEST_F(Exchange, AStaleFileIsNotAppliedWhenTheCounterCannotBeRead)
{
    // A copy of A's first file, Sequence 0, left in the folder after A has taken it.
    Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = 'first' WHERE ID = 1"));
    AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });
    const SyncFileList sent = FilesFromTo(m_main, m_a);
    ASSERT_EQ(sent.size(), 1);
    const QString stale = sent[0].Path + QStringLiteral(".copy");
    // Copied before A's run, which takes the original away. Under its changed name the copy must
    // be passed over by that run.
    ASSERT_TRUE(QFile::copy(sent[0].Path, stale));
    AsCompany(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
    const qint64 counter = CompanyNumber(m_a, QStringLiteral("NextSequenceFromMain"));
    // After the first file the counter is 1 and the stale copy still carries 0. A failed read
    // taken as 0 would match the copy and apply old changes a second time.
    ASSERT_EQ(counter, sent[0].Sequence + 1);
    ASSERT_TRUE(QFile::rename(stale, sent[0].Path));

    // The counter read is refused: the file must be left alone, not applied as Sequence 0.
    AsCompany(m_aPc, m_a, [&] {
        // Four statements run before the counter is read, so the fifth is refused. The check on
        // run.at(4) ties this number to the right statement and fails if the order of statements
        // changes.
        Database::FailStatementForTesting(5, true);
        ApplyChangesFromMain(&m_status);
        const QStringList run = Database::StatementsRecordedForTesting();
        Database::FailStatementForTesting(0);
        // The size is asserted first because at(4) needs at least five entries. As this is inside
        // a lambda, a failure leaves only the lambda and the checks after it still run.
        ASSERT_GE(run.size(), 5);
        EXPECT_TRUE(run.at(4).startsWith(QStringLiteral("SELECT NextSequenceFromMain FROM Company")));
    });
    EXPECT_TRUE(QFileInfo::exists(sent[0].Path));
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceFromMain")), counter);
}

// SyncOrderNumbers writes a row for each new order number into a local table and marks the order
// with SyncState 1. Those rows then travel to the main system like other changes. The mark is what
// keeps a number from being recorded twice.
TEST_F(Exchange, OrderNumbersAreQueuedOnceAndArriveOnTheMainSystem)
{
    for (const auto& [number, reference] : {std::pair{7001, 11}, std::pair{7002, 12}})
        Exec(m_a.psd, QStringLiteral("INSERT INTO Orders (OrderNumber, ReferenceNumber, State) VALUES ({0}, {1}, {2})"),
             {number, reference, 1});
    Exec(m_a.psd,
         QStringLiteral("INSERT INTO PurchaseOrders (PONumber, ReferenceNumber, State) VALUES ({0}, {1}, {2})"),
         {8001, 21, 2});

    AsCompany(m_aPc, m_a, [this] { SyncOrderNumbers(&m_status); });
    EXPECT_EQ(m_status.Text(), QStringLiteral("Sending order number syncs to main"));
    for (const int number : {7001, 7002}) {
        const QString order =
            Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Orders WHERE OrderNumber = {0}"), {number});
        // One string checks three columns at once. For order 7001 it is "1/11/7001", since 7001 -
        // 6990 gives the reference number 11. In SQLite, joining with NULL gives NULL, so a
        // missing value would fail as well.
        EXPECT_EQ(
            Scalar(m_a.psd,
                   QStringLiteral("SELECT State || '/' || ReferenceNumber || '/' || OrderNumber FROM OrderNumberSync "
                                  "WHERE OrderUniqueID = '{0}'"),
                   {order}),
            QStringLiteral("1/%1/%2").arg(number - 6990).arg(number));
        EXPECT_EQ(Number(m_a.psd, QStringLiteral("SELECT SyncState FROM Orders WHERE UniqueID = '{0}'"), {order}), 1);
    }
    EXPECT_EQ(Scalar(m_a.psd, QStringLiteral("SELECT State || '/' || ReferenceNumber || '/' || PONumber FROM "
                                             "PurchaseOrderNumberSync")),
              QStringLiteral("2/21/8001"));

    // Reported once: a second run adds nothing.
    AsCompany(m_aPc, m_a, [this] { SyncOrderNumbers(&m_status); });
    EXPECT_EQ(Number(m_a.psd, QStringLiteral("SELECT COUNT(*) FROM OrderNumberSync")), 2);
    EXPECT_EQ(Number(m_a.psd, QStringLiteral("SELECT COUNT(*) FROM PurchaseOrderNumberSync")), 1);

    // An order whose number row cannot be written stays unreported and is offered again.
    Exec(m_a.psd, QStringLiteral("INSERT INTO Orders (OrderNumber, State) VALUES (7003, 1)"));
    AsCompany(m_aPc, m_a, [this] { SyncOrderNumbers(&m_status); });
    // The mark must be set only after the number row is written. Setting it first would leave the
    // order marked as reported with its number recorded nowhere.
    EXPECT_EQ(Number(m_a.psd, QStringLiteral("SELECT SyncState FROM Orders WHERE OrderNumber = 7003")), 0);
    EXPECT_EQ(Number(m_a.psd, QStringLiteral("SELECT COUNT(*) FROM OrderNumberSync")), 2);
    EXPECT_TRUE(m_aPc.LogText().contains(QStringLiteral("Error: The number of an order could not be recorded")));
    // Removed so that an order that can't be recorded plays no part in the cycle and the counts
    // that follow.
    Exec(m_a.psd, QStringLiteral("DELETE FROM Orders WHERE OrderNumber = 7003"));

    Cycle(1);
    EXPECT_EQ(
        Number(m_main.psd, QStringLiteral("SELECT COUNT(*) FROM OrderNumberSync WHERE OrderNumber IN (7001, 7002)")),
        2);
    EXPECT_EQ(Number(m_main.psd, QStringLiteral("SELECT COUNT(*) FROM PurchaseOrderNumberSync WHERE PONumber = 8001")),
              1);
    // The orders arrive with their mark set, so the main system also sees them as already
    // reported.
    EXPECT_EQ(Number(m_main.psd, QStringLiteral("SELECT COUNT(*) FROM Orders WHERE OrderNumber IN (7001, 7002) AND "
                                                "SyncState = 1")),
              2);

    // Not Ready: no view is read.
    Exec(m_a.psd, QStringLiteral("UPDATE Company SET SyncState = 6"));
    // This order has a reference number and could be recorded, so only the workstation's state can
    // be the reason that it stays unmarked and the table keeps its 2 rows.
    Exec(m_a.psd, QStringLiteral("INSERT INTO Orders (OrderNumber, ReferenceNumber, State) VALUES (7004, 14, 1)"));
    AsCompany(m_aPc, m_a, [this] { SyncOrderNumbers(&m_status); });
    EXPECT_EQ(Number(m_a.psd, QStringLiteral("SELECT SyncState FROM Orders WHERE OrderNumber = 7004")), 0);
    EXPECT_EQ(Number(m_a.psd, QStringLiteral("SELECT COUNT(*) FROM OrderNumberSync")), 2);
}

}  // namespace
}  // namespace krna::test
