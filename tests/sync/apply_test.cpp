// Applying the main system's files on a roaming workstation: strict sequence order
// across runs, files that are not sequenced, and the emptying of the reset tables.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/ExpectedLists.h"
#include "support/SyncFleet.h"
#include "sync/Receiving.h"
#include "sync/Steps.h"
#include "sync/SyncResetTables.h"

namespace krna::test {
namespace {

// Each test puts sync files into the shared SYNC folder, runs ApplyChangesFromMain with the
// workstation's computer in force, and then reads the outcome from three places: the workstation's
// database, the files left in the folder and the part of the debug log written since the run
// began. A phone label with a fresh ID is the usual payload, so finding that ID in PhoneLabels
// shows that the file carrying it was imported. googletest builds a new fixture object for each
// test, so sequence numbers and files do not carry over.
class ApplyFromMain : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body. The update must report exactly one
    // changed row, since the sequence number and the state are read back from Company without a
    // WHERE clause.
    void SetUp() override
    {
        ASSERT_TRUE(fleet.Create(0));
        // A synchronised workstation that expects the main system's file 3 next.
        ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = 4, MainUniqueID = '{0}', "
                                                   "NextSequenceFromMain = 3"),
                                    {fleet.m_main.uniqueId}),
                  1);
    }

    // A change file from the main system carrying one new phone label.
    QString ChangeFile(const QString& stamp, const QString& headerLine, const QString& label)
    {
        // The row has to exist on the main side before the export can pick it up. The header line
        // doubles as the label's name. EXPECT is used because ASSERT returns without a value,
        // which a function returning QString does not allow.
        EXPECT_EQ(fleet.MainExec(QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES ('{0}', "
                                                "'{1}', 1)"),
                                 {label, headerLine}),
                  1);
        QString path;
        // The file name is recipient, sender token and stamp joined by ~. Two files made by one
        // test differ only in the stamp, so the stamp alone decides their place in name order. The
        // WHERE clause matters because the main side gathers labels from call to call: at a fourth
        // call four labels exist there, and the file must still carry just its own.
        fleet.AsMain([&](OpenedCompany& company) {
            path = MakeSyncFile(company, fleet.m_sync,
                                {fleet.m_a.uniqueId + QStringLiteral("~MAINPC~") + stamp + QStringLiteral(".zip"),
                                 {headerLine, QStringLiteral("From=") + fleet.m_main.uniqueId},
                                 {{QStringLiteral("PhoneLabels"),
                                   QStringLiteral("SELECT * FROM vwExporting_PhoneLabels WHERE UniqueID = '{0}'")}},
                                 {label}});
        });
        EXPECT_FALSE(path.isEmpty());
        return path;
    }

    // A count of exactly 1 is required, so a label that is missing gives false, and so would one
    // present twice.
    bool HasLabel(const QString& label)
    {
        return fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"),
                                   {label}) == 1;
    }

    // Read from the database at each call and not kept in the test, so it shows the number the
    // next run will start from.
    qint64 Expected() { return fleet.RoamingNumber(QStringLiteral("SELECT NextSequenceFromMain FROM Company")); }

    SyncFleet fleet;
};

// The workstation starts out expecting 3 and meets the files as 2, 4, 3, 5. In the first run 2 is
// below 3 and is retired, 4 is passed over, 3 is applied and moves the number to 4, and 5 is
// passed over. File 4 is not looked at again in that run although it has become the next one. The
// second run finds 4 and 5 in order, applies both and ends at 6.
TEST_F(ApplyFromMain, FilesListedOutOfOrderAreAppliedStrictlyInSequenceAcrossRuns)
{
    // Four separate IDs, so each later check can tell which of the four files was applied.
    const QString stale = NewID(), label4 = NewID(), label3 = NewID(), label5 = NewID();
    // Name order, which is discovery's order: 2 (stale), 4, 3, 5.
    const QString f2 = ChangeFile(QStringLiteral("20260101T000000"), QStringLiteral("Sequence=2"), stale);
    // Sequence 4 gets the earlier stamp on purpose: with stamps in sequence order the first run
    // would apply everything and prove nothing about waiting.
    const QString f4 = ChangeFile(QStringLiteral("20260101T000001"), QStringLiteral("Sequence=4"), label4);
    const QString f3 = ChangeFile(QStringLiteral("20260101T000002"), QStringLiteral("Sequence=3"), label3);
    const QString f5 = ChangeFile(QStringLiteral("20260101T000003"), QStringLiteral("Sequence=5"), label5);
    // The expectations below hold only for this listing order, so the test stops here if the
    // folder lists the files differently.
    ASSERT_EQ(fleet.SyncFilePaths(), (QStringList{f2, f4, f3, f5}));
    const auto name = [](const QString& path) { return QFileInfo(path).fileName(); };

    // The length is taken before the run, so that the text checks cannot be met by lines written
    // earlier.
    qsizetype log = fleet.m_aPc.LogText().size();
    fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });
    QString text = fleet.RoamingLogSince(log);
    EXPECT_TRUE(HasLabel(label3));
    EXPECT_FALSE(HasLabel(label4));
    EXPECT_FALSE(HasLabel(label5));
    EXPECT_FALSE(HasLabel(stale));
    // One file was applied, so the number moves by one, from 3 to 4. Retiring file 2 does not move
    // it.
    EXPECT_EQ(Expected(), 4);
    // A file below the expected sequence was applied already: it is retired at once.
    EXPECT_EQ(fleet.SyncFilePaths(), (QStringList{f4, f5}));
    // The message names 3 as the next sequence because file 2 is met first, before file 3 has been
    // applied.
    EXPECT_TRUE(text.contains(QStringLiteral("The sync file '%1' will be retired because its sequence, 2, was applied "
                                             "already (the next is 3).")
                                  .arg(name(f2))))
        << text.toStdString();
    // The quoted parts of the date format are literal text, so a run in March 2026 looks in /Sync
    // Local/Deleted/2026/03/ below the computer's root folder.
    EXPECT_TRUE(QFileInfo::exists(fleet.m_aPc.Paths().rootFolder +
                                  QDate::currentDate().toString(QStringLiteral("'/Sync Local/Deleted/'yyyy'/'MM'/'")) +
                                  name(f2)))
        << "a retired file is kept as every retired file is";
    // The expected number in each message is the one in force when the file was met: 4 is met
    // while 3 is still due, 5 after 3 has been applied and 4 is due.
    for (const auto& [path, sequence, expected] : {std::tuple{f4, 4, 3}, std::tuple{f5, 5, 4}}) {
        EXPECT_TRUE(text.contains(QStringLiteral("The sync file '%1' will be ignored because its sequence, %2 is not "
                                                 "the next sequence to be processed - %3")
                                      .arg(name(path))
                                      .arg(sequence)
                                      .arg(expected)))
            << text.toStdString();
    }
    EXPECT_TRUE(text.contains(QStringLiteral("The sync file '") + name(f3) + QStringLiteral("' was processed.")));
    // Applied in list order: 3 before the report on 5.
    EXPECT_LT(text.indexOf(name(f3) + QStringLiteral("' was processed.")), text.indexOf(name(f5)));

    // Nothing is added to the folder between the runs; the files left waiting by the first run are
    // enough for the second to go on.
    log = fleet.m_aPc.LogText().size();
    fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });
    text = fleet.RoamingLogSince(log);
    EXPECT_TRUE(HasLabel(label4));
    EXPECT_TRUE(HasLabel(label5));
    EXPECT_FALSE(HasLabel(stale));
    EXPECT_EQ(Expected(), 6);
    EXPECT_TRUE(fleet.SyncFilePaths().isEmpty()) << "a stale file is never applied, and it does not stay";
    // Both messages must come from this run, and the position of 4 before 5 shows the order in
    // which they were applied.
    EXPECT_LT(text.indexOf(name(f4) + QStringLiteral("' was processed.")),
              text.indexOf(name(f5) + QStringLiteral("' was processed.")));
    EXPECT_TRUE(SyncFleet::WorkingFolders(fleet.m_aPc).isEmpty());
}

// The late file has a SyncState line in its header and no Sequence line. It must be left alone
// without using up the number that the first change file needs.
TEST_F(ApplyFromMain, AnInitialSyncFileThatArrivesLateDoesNotTakeASequenceNumber)
{
    // Zero is the telling value here: if a header without a Sequence line were read as sequence 0,
    // the late file would look like the one expected next.
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET NextSequenceFromMain = 0")), 1);
    const QString initial = NewID(), change = NewID();
    // The earlier stamp puts the initial-sync file ahead of the change file, so it is met while 0
    // is still due.
    const QString late = ChangeFile(QStringLiteral("20260101T000001"), QStringLiteral("SyncState=1"), initial);
    const QString first = ChangeFile(QStringLiteral("20260101T000002"), QStringLiteral("Sequence=0"), change);

    const qsizetype log = fleet.m_aPc.LogText().size();
    fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });
    EXPECT_TRUE(fleet.RoamingLogSince(log).contains(QStringLiteral("The sync file '") + QFileInfo(late).fileName() +
                                                    QStringLiteral("' will be ignored because its state, 1")));
    EXPECT_FALSE(HasLabel(initial));
    EXPECT_TRUE(HasLabel(change)) << "the first change file keeps its place";
    EXPECT_EQ(Expected(), 1);
    // The ignored file stays in the folder, while the applied one has left it.
    EXPECT_EQ(fleet.SyncFilePaths(), QStringList{late});
}

// The states 4 and 6 are left out of the loop because other tests here apply files in them. The
// file carries exactly the expected sequence, 3, so the state alone can be the reason for passing
// it over.
TEST_F(ApplyFromMain, OutsideReadyAndResetRequestedNothingIsApplied)
{
    for (const int state : {0, 1, 2, 3, 5}) {
        ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = {0}"), {state}), 1);
        const QString label = NewID();
        // The state is the last digit of the stamp, so state 5 gives 20260101T000005 and no round
        // overwrites the file of another.
        const QString file =
            ChangeFile(QStringLiteral("20260101T00000%1").arg(state), QStringLiteral("Sequence=3"), label);
        const qsizetype log = fleet.m_aPc.LogText().size();
        fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });
        EXPECT_TRUE(fleet.RoamingLogSince(log).contains(QStringLiteral(
            "Changes from the main system will be ignored because an initial sync has not be performed.")))
            << "state " << state;
        EXPECT_FALSE(HasLabel(label)) << "state " << state;
        EXPECT_EQ(Expected(), 3);
        // Checked with contains and not as a whole list, because the files of earlier rounds are
        // still there: in the last round the folder holds five.
        EXPECT_TRUE(fleet.SyncFilePaths().contains(file));
    }
}

// The eighteen tables are emptied, and the journal keeps only what this copy has not
// sent yet of the tables outside them.
TEST_F(ApplyFromMain, ClearTablesForSyncResetEmptiesTheNineteenTablesOnly)
{
    // Compares the statements with the expected list as text and in order, before any of them is
    // run on data.
    EXPECT_EQ(ResetTableStatements(), ResetStatements()) << "the statements, in order";
    const QStringList emptied = ResetTableNames(18);
    // Seeding gives the tables rows, without which finding them empty at the end would mean
    // nothing. The loop over the emptied tables further down stops the test if one of them has
    // none.
    ASSERT_TRUE(SeedCompany(fleet.m_a.psd, 5));
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("INSERT INTO cacheProductStyles (ProductUniqueID, StyleName) VALUES "
                                               "('{0}', 'x')"),
                                {NewID()}),
              1);
    // Everything journalled so far counts as sent; then one edit in a reset table and
    // one outside them that are not.
    const qint64 sent = fleet.RoamingNumber(QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog"));
    ASSERT_GT(sent, 0);
    // LastAuditID marks how far the journal has been sent. Entries with a higher ID count as
    // unsent, so the two inserts after this line are the unsent ones.
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET LastAuditID = {0}"), {sent}), 1);
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES ('{0}', "
                                               "'Unsent', 5)"),
                                {NewID()}),
              1);
    const QString unsentCustomer = NewCustomer(fleet.m_a.psd, QStringLiteral("UNSENT-1"));
    ASSERT_FALSE(unsentCustomer.isEmpty());
    for (const QString& table : emptied)
        ASSERT_GT(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM ") + table), 0) << table.toStdString();
    // Names are put in lower case here and compared with LOWER(TableName), so PhoneLabels matches
    // whatever case the journal used for it.
    QStringList lowerNames;
    for (const QString& table : emptied) lowerNames << QStringLiteral("'") + table.toLower() + QStringLiteral("'");
    const QString inEmptied =
        QStringLiteral("LOWER(TableName) IN (") + lowerNames.join(QStringLiteral(", ")) + QStringLiteral(")");
    // Without such an entry the test could not show that unsent entries are dropped too when their
    // table is being emptied.
    ASSERT_GT(
        fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE ID > {0} AND ") + inEmptied, {sent}), 0)
        << "an unsent entry of a reset table";
    // This is the exact number of journal entries that must survive. It is counted before the
    // clearing, since afterwards there is nothing left to compare with.
    const qint64 unsentElsewhere = fleet.RoamingNumber(
        QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE ID > {0} AND NOT ") + inEmptied, {sent});
    ASSERT_GT(unsentElsewhere, 0);
    // Tables outside the list, one of them shared like the reset tables.
    const QStringList kept{QStringLiteral("Customers"), QStringLiteral("Products"), QStringLiteral("EmployeeActivity")};
    // Holds the row counts in the same order as the table names in kept, so index i means the same
    // table in both.
    std::vector<qint64> keptRows;
    for (const QString& table : kept) {
        keptRows.push_back(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM ") + table));
        ASSERT_GT(keptRows.back(), 0) << table.toStdString();
    }

    fleet.AsRoaming([&](OpenedCompany&) { ClearTablesForSyncReset(); });
    for (const QString& table : emptied)
        EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM ") + table), 0) << table.toStdString();
    for (size_t i = 0; i < keptRows.size(); ++i)
        EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM ") + kept[qsizetype(i)]), keptRows[i])
            << "tables outside the list keep their rows: " << kept[qsizetype(i)].toStdString();
    // The count has no WHERE clause, so a sent entry left behind, or an unsent one of a reset
    // table, would make it too high.
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM AuditLog")), unsentElsewhere)
        << "the journal keeps the unsent entries of the other tables, and only those";
    // The total alone could be right with the wrong entries in it, so the entry of the new
    // customer is looked up by its ID.
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE AuditUniqueID = '{0}'"),
                                  {unsentCustomer}),
              1);
}

// Reset data empty the reset tables only inside their own import, only when this
// company asked for a reset and only when its main system sent them; refused, they are
// neither counted nor called complete.
TEST_F(ApplyFromMain, ResetDataEmptyTheResetTablesOnlyWhenAskedForAndTaken)
{
    // Good is a real export from the main company. Damaged has a readable header and a data.xml
    // that breaks off, so the failure comes while importing and not while reading the header.
    enum class Payload { Good, Damaged };
    struct Case {
        const char* name;
        int state;
        bool fromMain;
        Payload payload;
        bool taken;
    };
    // Each refused case fails one condition and meets the others: a damaged payload, state 4 where
    // no reset was asked for, or a foreign sender. The last case meets all of them and is the only
    // one taken.
    const Case cases[] = {
        {"DamagedWhileAskedFor", 6, true, Payload::Damaged, false},
        {"NotAskedFor", 4, true, Payload::Good, false},
        {"FromAnotherSender", 6, false, Payload::Good, false},
        {"AskedForAndGood", 6, true, Payload::Good, true},
    };
    int stamp = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused files stay in the folder, so they must go before the next case. The good file of
        // NotAskedFor, for example, was refused only for state 4 and would be taken in the next
        // case, which runs in state 6.
        for (const QString& file : fleet.SyncFilePaths()) QFile::remove(file);
        // The expected sequence goes back to 0 for each case to match the Sequence=0 header, so a
        // refusal cannot be due to the sequence.
        ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = {0}, NextSequenceFromMain = 0"),
                                    {c.state}),
                  1);
        // A set-up row of this copy's own and the journal entry of its unsent edit.
        const QString marker = NewID();
        ASSERT_EQ(fleet.RoamingExec(QStringLiteral("INSERT INTO SetupOptions (UniqueID, Section, Name, Value) VALUES "
                                                   "('{0}', 'Test', 'Marker', '1')"),
                                    {marker}),
                  1);
        // Counted after the marker row is inserted, so the number includes its entry and can be
        // compared unchanged when the file is refused.
        const qint64 journal = fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM AuditLog"));
        ASSERT_GT(journal, 0);

        // Only the From line changes between senders. The file name says MAINPC in each case, so
        // the decision has to come from the header.
        const QString from =
            c.fromMain ? fleet.m_main.uniqueId : QStringLiteral("{0DD0DD00-0000-0000-0000-000000000000}");
        // The counter becomes the day in the stamp: the first case gives 20260101T000001, the
        // fourth 20260104T000001. The pattern has room for one digit.
        const QString name = fleet.m_a.uniqueId + QStringLiteral("~MAINPC~2026010%1T000001.zip").arg(++stamp);
        const QStringList header{QStringLiteral("Sequence=0"), QStringLiteral("IsSyncReset=1"),
                                 QStringLiteral("From=") + from, QStringLiteral("Generation=1")};
        QString path;
        if (c.payload == Payload::Good) {
            const QString label = NewID();
            ASSERT_EQ(fleet.MainExec(QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES "
                                                    "('{0}', 'Reset', 1)"),
                                     {label}),
                      1);
            fleet.AsMain([&](OpenedCompany& company) {
                // The query has no WHERE clause, unlike the one in ChangeFile: reset data carry
                // the whole table and not one changed row.
                path = MakeSyncFile(
                    company, fleet.m_sync,
                    {name,
                     header,
                     {{QStringLiteral("PhoneLabels"), QStringLiteral("SELECT * FROM vwExporting_PhoneLabels")}},
                     {}});
            });
        } else {
            // Built by hand, because an export would give well-formed XML. The three elements
            // opened in data.xml are never closed.
            path = fleet.m_sync + QLatin1Char('/') + name;
            const QString id =
                QStringLiteral("[GENERAL]\r\n") + header.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
            ASSERT_TRUE(MakeZip(path, {{QStringLiteral("id.dat"), id.toUtf8()},
                                       {QStringLiteral("data.xml"), QByteArray("<Records><PhoneLabels><Record>")}}));
        }
        ASSERT_FALSE(path.isEmpty());
        // Compared as a difference, so that events recorded before this run do not count.
        const qint64 completed = fleet.RoamingNumber(
            QStringLiteral("SELECT COUNT(*) FROM Events WHERE Kind = 2 AND Message = 'Sync reset complete.'"));

        fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });

        const qint64 markers =
            fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM SetupOptions WHERE UniqueID = '{0}'"), {marker});
        EXPECT_EQ(markers, c.taken ? 0 : 1);
        // When the file is refused the count must be exactly as before, so a failed import may
        // neither drop entries nor leave any of its own.
        EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM AuditLog")), c.taken ? 0 : journal);
        // A reset that is taken brings the state from 6 to 4. A refused one leaves the state as
        // the case set it, so a workstation that asked goes on waiting.
        EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), c.taken ? 4 : c.state);
        EXPECT_EQ(Expected(), c.taken ? 1 : 0);
        EXPECT_EQ(fleet.RoamingNumber(QStringLiteral(
                      "SELECT COUNT(*) FROM Events WHERE Kind = 2 AND Message = 'Sync reset complete.'")),
                  completed + (c.taken ? 1 : 0));
        // A refused file keeps its place in the folder, and only the taken one disappears.
        EXPECT_EQ(QFileInfo::exists(path), !c.taken);
        if (c.payload == Payload::Damaged) {
            EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message LIKE '{0}'"),
                                          {QStringLiteral("%") + name + QStringLiteral("%could not be imported%")}),
                      1)
                << "an event says what happened";
        }
    }
}

// The data arrive intact, but the change of SyncState fails. The run must then leave state,
// sequence and file as they were, so that the next run can apply the same file from the start.
TEST_F(ApplyFromMain, ResetDataWhoseCompletionCannotBeRecordedAreAppliedAgainNextRun)
{
    // Has to come before the trigger is created, since this statement sets SyncState itself and
    // would be blocked too.
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = 6, NextSequenceFromMain = 0")), 1);
    const QString label = NewID();
    ASSERT_EQ(fleet.MainExec(QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES ('{0}', "
                                            "'Reset', 1)"),
                             {label}),
              1);
    QString reset;
    fleet.AsMain([&](OpenedCompany& company) {
        reset =
            MakeSyncFile(company, fleet.m_sync,
                         {fleet.m_a.uniqueId + QStringLiteral("~MAINPC~20260101T000001.zip"),
                          {QStringLiteral("Sequence=0"), QStringLiteral("IsSyncReset=1"),
                           QStringLiteral("From=") + fleet.m_main.uniqueId},
                          {{QStringLiteral("PhoneLabels"), QStringLiteral("SELECT * FROM vwExporting_PhoneLabels")}},
                          {}});
    });
    ASSERT_FALSE(reset.isEmpty());
    // RAISE(ABORT) in SQLite makes the triggering statement fail and undoes what that statement
    // changed. The trigger names SyncState, so updates of Company that leave this column out still
    // work.
    fleet.RoamingExec(
        QStringLiteral("CREATE TRIGGER BlockForTest BEFORE UPDATE OF SyncState ON Company BEGIN SELECT "
                       "RAISE(ABORT, 'blocked for the test'); END"));
    const QString completed =
        QStringLiteral("SELECT COUNT(*) FROM Events WHERE Kind = 2 AND Message = 'Sync reset complete.'");

    const qsizetype log = fleet.m_aPc.LogText().size();
    fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });
    const QString text = fleet.RoamingLogSince(log);
    EXPECT_TRUE(
        text.contains(QStringLiteral("Error: There was a problem updating the Company table when processing "
                                     "changes from the main system. More information to follow.")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("blocked for the test")));
    // Events are checked as well as the state, because a success event written before the failing
    // update would tell the user something untrue.
    EXPECT_EQ(fleet.RoamingNumber(completed), 0) << "no success is recorded for a reset that did not complete";
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 6);
    // The number must stay at 0: had it moved to 1, the waiting file with Sequence=0 would be
    // below the expected one and be retired unapplied.
    EXPECT_EQ(Expected(), 0);
    EXPECT_EQ(fleet.SyncFilePaths(), QStringList{reset});

    // Removing the trigger is the only change between the runs, so the second succeeds with the
    // very file the first left behind.
    fleet.RoamingExec(QStringLiteral("DROP TRIGGER BlockForTest"));
    fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 4);
    // Exactly one event over both runs, which shows that the first attempt left none.
    EXPECT_EQ(fleet.RoamingNumber(completed), 1);
    EXPECT_EQ(Expected(), 1);
    EXPECT_TRUE(HasLabel(label));
    EXPECT_TRUE(fleet.SyncFilePaths().isEmpty());
}

// Sending a reset request takes the workstation from state 5 to 6 and removes the files waiting
// for it. If the new state cannot be stored, those files must still be there and no request may
// remain for the main system.
TEST_F(ApplyFromMain, AResetRequestWhoseStateCannotBeRecordedDiscardsNothing)
{
    const QString waiting = ChangeFile(QStringLiteral("20260101T000001"), QStringLiteral("Sequence=3"), NewID());
    // Set before the trigger exists, which would refuse this update as well.
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = 5")), 1);
    fleet.RoamingExec(
        QStringLiteral("CREATE TRIGGER BlockForTest BEFORE UPDATE OF SyncState ON Company BEGIN SELECT "
                       "RAISE(ABORT, 'blocked for the test'); END"));
    fleet.AsRoaming([&](OpenedCompany&) { SendSyncReset(&fleet.m_status); });
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 5);
    EXPECT_EQ(fleet.SyncFilePathsFor(fleet.m_a.uniqueId), QStringList{waiting});
    // A request whose state could not be recorded never reaches the main system.
    EXPECT_EQ(fleet.SyncFilePathsFor(fleet.m_main.uniqueId).size(), 0) << "the request was withdrawn";
    // Hidden files are listed too, so a half-written request cannot escape the check by its name.
    EXPECT_TRUE(QDir(fleet.m_sync).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".partial")).isEmpty());

    fleet.RoamingExec(QStringLiteral("DROP TRIGGER BlockForTest"));
    fleet.AsRoaming([&](OpenedCompany&) { SendSyncReset(&fleet.m_status); });
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 6);
    // Once state 6 is recorded the waiting change file is gone, the same file that had to survive
    // the failed attempt.
    EXPECT_TRUE(fleet.SyncFilePathsFor(fleet.m_a.uniqueId).isEmpty());
    EXPECT_EQ(fleet.SyncFilePathsFor(fleet.m_main.uniqueId).size(), 1);
}

// The receive loop: each file addressed to the recipient is taken once, in listing order
// (IDs compared with case ignored); every entry is visited; the empty first entry
// and entries visited before are passed over.
TEST(ReceiveLoop, TakesEachFileForTheRecipientOnceInListingOrder)
{
    // A new list already holds one empty entry at index 0, so the files added here start at index
    // 1.
    SyncFileList list = NewSyncFileList();
    // The prefix /sync/ is six characters long, which is why the callbacks cut the path with
    // mid(6) to get the bare name.
    auto add = [&](const QString& name, const QString& recipient, bool visited = false) {
        SyncFileEntry entry;
        entry.Path = QStringLiteral("/sync/") + name;
        entry.Recipient = recipient;
        entry.Visited = visited;
        list.append(entry);
    };
    add(QStringLiteral("1.zip"), QStringLiteral("ABC-1"));
    add(QStringLiteral("2.zip"), QStringLiteral("OTHER"));
    add(QStringLiteral("3.zip"), QStringLiteral("abc-1"));
    add(QStringLiteral("4.zip"), QStringLiteral("ABC-1"), true);
    add(QStringLiteral("5.zip"), QStringLiteral("MAIN"));
    QStringList taken;
    ForEachFileFor(list, QStringLiteral("ABC-1"), [&](SyncFileEntry& entry) { taken << entry.Path.mid(6); });
    EXPECT_EQ(taken, (QStringList{QStringLiteral("1.zip"), QStringLiteral("3.zip")}));
    // Entries for other recipients are marked as visited too, so 2.zip and 5.zip count as seen
    // although they were not taken.
    for (qsizetype i = 1; i < list.size(); ++i) EXPECT_TRUE(list[i].Visited) << i;
    EXPECT_FALSE(list[0].Visited) << "the empty first entry is no file";

    // A second pass over the same listing takes nothing again; several recipients.
    taken.clear();
    ForEachFileFor(list, QStringLiteral("ABC-1"), [&](SyncFileEntry& entry) { taken << entry.Path; });
    EXPECT_TRUE(taken.isEmpty());
    // Clearing the flags also frees 4.zip, which was added as visited, and so it turns up in the
    // next pass.
    for (SyncFileEntry& entry : list) entry.Visited = false;
    // With two recipients 5.zip is now taken as well; 2.zip is addressed to neither and stays out.
    ForEachFileFor(list, QStringList{QStringLiteral("abc-1"), QStringLiteral("main")},
                   [&](SyncFileEntry& entry) { taken << entry.Path.mid(6); });
    EXPECT_EQ(taken, (QStringList{QStringLiteral("1.zip"), QStringLiteral("3.zip"), QStringLiteral("4.zip"),
                                  QStringLiteral("5.zip")}));
}

}  // namespace
}  // namespace krna::test
