#include <ostream>
// A change file whose sending the sender cannot book (the update of its range and
// sequence counter fails) is withdrawn from the SYNC folder before any receiver can see
// it, so that the next run's file is the only one under that Sequence and the receiver
// gets every change.
#include <QSqlError>
#include <QSqlQuery>

#include "support/SyncFleet.h"

namespace krna::test {
namespace {

const QString kRefusal = QStringLiteral("counter update refused by the test");
const QString kMainUpdateError = QStringLiteral(
    "Error: There was a problem updating the Company table when sending changes from the main system. More "
    "information to follow.");
const QString kRowUpdateError = QStringLiteral(
    "Error: There was a problem updating the RoamingWorkstations table when sending changes to a Roaming "
    "Workstation. More information to follow.");

// From now on the database refuses every update of table that moves counter (where
// condition holds for the old row), as a real database refusing the write would.
void RefuseCounterUpdates(const QString& psd, const QString& table, const QString& counter,
                          const QString& condition = QStringLiteral("1"))
{
    RunDdl(psd, QStringLiteral("CREATE TRIGGER test_refuse_counter BEFORE UPDATE ON %1 "
                               "WHEN NEW.%2 <> OLD.%2 AND (%3) BEGIN SELECT RAISE(ABORT, '%4'); END")
                    .arg(table, counter, condition, kRefusal));
}

void AllowCounterUpdates(const QString& psd)
{
    RunDdl(psd, QStringLiteral("DROP TRIGGER test_refuse_counter"));
}

// The debug log of a computer, one entry per line (date stamps kept).
QStringList LogLines(const TestComputer& pc)
{
    return pc.LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

qsizetype IndexEndingWith(const QStringList& lines, const QString& message, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines[i].endsWith(message))
            return i;
    }
    return -1;
}

// The staged file named by the last line that placed a sync file in the sync folder
// before line `before`.
QString StagedBefore(const QStringList& lines, qsizetype before)
{
    const QString marker = QStringLiteral("' was placed in the sync folder as '");
    for (qsizetype i = before - 1; i >= 0; --i) {
        const qsizetype at = lines[i].indexOf(marker);
        if (at < 0)
            continue;
        const qsizetype from = at + marker.size();
        const qsizetype end = lines[i].indexOf(QLatin1Char('\''), from);
        return end > from ? lines[i].mid(from, end - from) : QString();
    }
    return {};
}

class TakeBack : public FleetTest {
protected:
    // The failed update's three lines, then the line that withdraws the staged file; the
    // file is gone from the SYNC folder and no receiver ever saw it under a final name.
    // statementStart: how the logged statement begins.
    void ExpectTakenBack(const QStringList& log, const QString& updateError, const QString& statementStart)
    {
        const qsizetype at = IndexEndingWith(log, updateError);
        ASSERT_GE(at, 0) << log.join(u'\n').toStdString();
        ASSERT_GT(log.size(), at + 3);
        EXPECT_TRUE(log[at + 1].contains(statementStart)) << log[at + 1].toStdString();
        EXPECT_TRUE(log[at + 2].contains(kRefusal)) << log[at + 2].toStdString();
        const QString staged = StagedBefore(log, at);
        ASSERT_FALSE(staged.isEmpty());
        EXPECT_TRUE(staged.startsWith(m_sync + QLatin1Char('/'))) << staged.toStdString();
        EXPECT_TRUE(log[at + 3].endsWith(QStringLiteral("The sync file '") + staged +
                                         QStringLiteral("' was withdrawn from the sync folder because its sending was "
                                                        "not recorded; what it holds is sent again with the next "
                                                        "file.")))
            << log[at + 3].toStdString();
        EXPECT_FALSE(QFileInfo::exists(staged));
        EXPECT_EQ(IndexEndingWith(log, QStringLiteral("may need a sync reset.")), -1);
    }
};

TEST_F(TakeBack, AChangeFileToMainWhoseCounterCannotMoveIsTakenBackAndSentWholeNextTime)
{
    const qint64 sequence = CompanyNumber(m_a, QStringLiteral("NextSequenceToMain"));
    const qint64 lastAuditId = CompanyNumber(m_a, QStringLiteral("LastAuditID"));
    ASSERT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceFromRoaming")), sequence);
    NewCustomer(m_a.psd, QStringLiteral("TB-1"), QStringLiteral("Before"));
    const qint64 firstMark = HighWaterMark(m_a.psd);
    const QStringList syncBefore = FileNames(m_sync);

    RefuseCounterUpdates(m_a.psd, QStringLiteral("Company"), QStringLiteral("NextSequenceToMain"));
    const qsizetype logFrom = LogLines(m_aPc).size();
    AsCompany(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });

    ExpectTakenBack(LogLines(m_aPc).mid(logFrom), kMainUpdateError,
                    QStringLiteral("UPDATE Company SET LastAuditID = %1, NextSequenceToMain = NextSequenceToMain + 1")
                        .arg(firstMark));
    EXPECT_EQ(FileNames(m_sync).join(u',').toStdString(), syncBefore.join(u',').toStdString());
    EXPECT_TRUE(FilesFromTo(m_a, m_main).isEmpty());
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("LastAuditID")), lastAuditId);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceToMain")), sequence);
    EXPECT_TRUE(TempLeftovers(m_aPc).isEmpty()) << TempLeftovers(m_aPc).join(u',').toStdString();

    // The database takes writes again; a newer change joins the range.
    AllowCounterUpdates(m_a.psd);
    NewCustomer(m_a.psd, QStringLiteral("TB-2"), QStringLiteral("After"));
    AsCompany(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
    const SyncFileList sent = FilesFromTo(m_a, m_main);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].Sequence, sequence);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("LastAuditID")), HighWaterMark(m_a.psd));
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceToMain")), sequence + 1);

    // That one file carries both changes, and the main system's counter stays in step.
    AsCompany(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });
    EXPECT_TRUE(HasCustomer(m_main, QStringLiteral("TB-1")));
    EXPECT_TRUE(HasCustomer(m_main, QStringLiteral("TB-2")));
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceFromRoaming")), sequence + 1);
    EXPECT_TRUE(FilesFromTo(m_a, m_main).isEmpty());

    // Later changes keep flowing under the next sequence.
    NewCustomer(m_a.psd, QStringLiteral("TB-3"));
    Cycle();
    ExpectCopiesEqual();
    for (const TestCompany* copy : {&m_main, &m_b}) {
        for (const char* number : {"TB-1", "TB-2", "TB-3"})
            EXPECT_TRUE(HasCustomer(*copy, QString::fromLatin1(number))) << copy->name.toStdString() << " " << number;
    }
}

// A row in Ready receives a change file; a row in ResetRequested the reset data.
struct RowCase {
    const char* name;
    bool resetRequested;
};

void PrintTo(const RowCase& row, std::ostream* os)
{
    *os << row.name;
}

class TakeBackToRoaming : public TakeBack, public ::testing::WithParamInterface<RowCase> {};

TEST_P(TakeBackToRoaming, AFileWhoseRowCannotBeUpdatedIsTakenBackAndSentWholeNextTime)
{
    const bool reset = GetParam().resetRequested;
    if (reset) {
        // A's reset request has been taken: every counter of the pair is 0.
        ExecUnjournalled(m_main.psd,
                         QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 5, NextSequenceToRoaming = 0, "
                                        "NextSequenceFromRoaming = 0 WHERE UniqueID = '{0}'"),
                         {m_a.uniqueId});
        Exec(m_a.psd,
             QStringLiteral("UPDATE Company SET SyncState = 6, NextSequenceToMain = 0, NextSequenceFromMain = 0"));
    }
    const QString rowId = RowId(m_a);
    ASSERT_FALSE(rowId.isEmpty());
    const qint64 sequence = RowNumber(m_a, QStringLiteral("NextSequenceToRoaming"));
    const qint64 lastAuditId = RowNumber(m_a, QStringLiteral("LastAuditID"));
    const qint64 state = RowNumber(m_a, QStringLiteral("SyncState"));
    const QString lastSentToQuery = QStringLiteral("SELECT LastSentTo FROM RoamingWorkstations WHERE UniqueID = '{0}'");
    const QString lastSentTo = Scalar(m_main.psd, lastSentToQuery, {m_a.uniqueId});
    ASSERT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceFromMain")), sequence);
    const qint64 sequenceB = RowNumber(m_b, QStringLiteral("NextSequenceToRoaming"));
    NewCustomer(m_main.psd, QStringLiteral("TM-1"), QStringLiteral("Before"));

    // Only A's row refuses: B's file goes out and is booked as usual.
    RefuseCounterUpdates(m_main.psd, QStringLiteral("RoamingWorkstations"), QStringLiteral("NextSequenceToRoaming"),
                         QStringLiteral("OLD.ID = ") + rowId);
    const qsizetype logFrom = LogLines(m_mainPc).size();
    AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });

    ExpectTakenBack(LogLines(m_mainPc).mid(logFrom), kRowUpdateError,
                    QStringLiteral("UPDATE RoamingWorkstations SET LastAuditID = "));
    EXPECT_TRUE(FilesFromTo(m_main, m_a).isEmpty());
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceToRoaming")), sequence);
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("LastAuditID")), lastAuditId);
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("SyncState")), state);
    EXPECT_EQ(Scalar(m_main.psd, lastSentToQuery, {m_a.uniqueId}), lastSentTo);
    EXPECT_EQ(FilesFromTo(m_main, m_b).size(), 1);
    EXPECT_EQ(RowNumber(m_b, QStringLiteral("NextSequenceToRoaming")), sequenceB + 1);
    EXPECT_TRUE(TempLeftovers(m_mainPc).isEmpty()) << TempLeftovers(m_mainPc).join(u',').toStdString();

    AllowCounterUpdates(m_main.psd);
    NewCustomer(m_main.psd, QStringLiteral("TM-2"), QStringLiteral("After"));
    AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });
    const SyncFileList sent = FilesFromTo(m_main, m_a);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].Sequence, sequence);
    EXPECT_EQ(sent[0].IsSyncReset, reset);
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("NextSequenceToRoaming")), sequence + 1);
    EXPECT_EQ(RowNumber(m_a, QStringLiteral("SyncState")), 4);

    // The workstation applies that one file and has both changes.
    AsCompany(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
    EXPECT_TRUE(HasCustomer(m_a, QStringLiteral("TM-1")));
    EXPECT_TRUE(HasCustomer(m_a, QStringLiteral("TM-2")));
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("NextSequenceFromMain")), sequence + 1);
    EXPECT_EQ(CompanyNumber(m_a, QStringLiteral("SyncState")), 4);
    EXPECT_TRUE(FilesFromTo(m_main, m_a).isEmpty());

    NewCustomer(m_main.psd, QStringLiteral("TM-3"));
    Cycle();
    ExpectCopiesEqual();
    for (const TestCompany* copy : {&m_a, &m_b}) {
        for (const char* number : {"TM-1", "TM-2", "TM-3"})
            EXPECT_TRUE(HasCustomer(*copy, QString::fromLatin1(number))) << copy->name.toStdString() << " " << number;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TakeBackToRoaming,
                         ::testing::Values(RowCase{"Ready", false}, RowCase{"ResetRequested", true}),
                         [](const ::testing::TestParamInfo<RowCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace krna::test
