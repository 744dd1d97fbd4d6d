// The crash campaign's verdicts, on histories written out by hand: each case is a small
// story of edits, trails and passes with the verdict a reader expects from it.
#include <gtest/gtest.h>

#include "Ledger.h"

namespace krna::e2e::crash {
namespace {

const QString kMain = QStringLiteral("main-pc");
const QString kA = QStringLiteral("laptop-1");
const QString kUid = QStringLiteral("UID-1");

Edit MakeEdit(int id, const QString& computer, QChar op, const QString& token, qint64 at,
              const QString& table = QStringLiteral("Customers"))
{
    Edit e;
    e.id = id;
    e.computer = computer;
    e.table = table;
    e.uid = kUid;
    e.op = op;
    e.token = token;
    e.atMs = at;
    return e;
}

TrailEvent Ev(qint64 seq, QChar op, const QString& token, qint64 at)
{
    TrailEvent e;
    e.seq = seq;
    e.table = QStringLiteral("Customers");
    e.uid = kUid;
    e.op = op;
    e.token = token;
    e.atMs = at;
    return e;
}

PassRecord CleanPass(const QString& computer, qint64 start, qint64 end)
{
    PassRecord p;
    p.computer = computer;
    p.startMs = start;
    p.endMs = end;
    p.stateAfter = 4;
    return p;
}

struct Case {
    const char* name;
    LedgerInput in;
    int lost, stale, diverged;
};

// Test listings name a story by its name.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

LedgerInput Base()
{
    LedgerInput in;
    in.mainComputer = kMain;
    in.changeOnlyTables = {QStringLiteral("Orders")};
    in.passes = {CleanPass(kA, 150, 200)};
    return in;
}

std::vector<Case> Cases()
{
    const QChar I(u'I'), U(u'U'), D(u'D');
    std::vector<Case> cases;
    {
        Case c{"EditThatReachedMainIsKept", Base(), 0, 0, 0};
        c.in.edits = {MakeEdit(1, kA, U, QStringLiteral("a1"), 100)};
        c.in.trails[kA][kUid] = {Ev(1, U, QStringLiteral("a1"), 100)};
        c.in.trails[kMain][kUid] = {Ev(1, U, QStringLiteral("a1"), 180)};
        c.in.finals[kMain][kUid] = {true, QStringLiteral("a1")};
        c.in.finals[kA][kUid] = {true, QStringLiteral("a1")};
        cases.push_back(c);
    }
    {
        Case c{"EditThatNeverLeftIsLost", Base(), 1, 0, 0};
        c.in.edits = {MakeEdit(1, kA, U, QStringLiteral("a1"), 100)};
        c.in.trails[kA][kUid] = {Ev(1, U, QStringLiteral("a1"), 100)};
        c.in.trails[kMain][kUid] = {};
        c.in.finals[kMain][kUid] = {true, QStringLiteral("a1")};
        c.in.finals[kA][kUid] = {true, QStringLiteral("a1")};
        cases.push_back(c);
    }
    {
        // The workstation took the main system's newer value before it sent its own.
        Case c{"EditOverwrittenAtHomeBeforeItCouldLeave", Base(), 0, 0, 0};
        c.in.edits = {MakeEdit(1, kA, U, QStringLiteral("a1"), 100), MakeEdit(2, kMain, U, QStringLiteral("m1"), 90)};
        c.in.trails[kA][kUid] = {Ev(1, U, QStringLiteral("a1"), 100), Ev(2, U, QStringLiteral("m1"), 170)};
        c.in.trails[kMain][kUid] = {Ev(1, U, QStringLiteral("m1"), 90)};
        c.in.finals[kMain][kUid] = {true, QStringLiteral("m1")};
        c.in.finals[kA][kUid] = {true, QStringLiteral("m1")};
        cases.push_back(c);
    }
    {
        // Overwritten only after a clean pass should have sent it: its file went astray.
        Case c{"EditOverwrittenAfterACleanPassIsLost", Base(), 1, 0, 0};
        c.in.edits = {MakeEdit(1, kA, U, QStringLiteral("a1"), 100), MakeEdit(2, kMain, U, QStringLiteral("m1"), 250)};
        c.in.trails[kA][kUid] = {Ev(1, U, QStringLiteral("a1"), 100), Ev(2, U, QStringLiteral("m1"), 300)};
        c.in.trails[kMain][kUid] = {Ev(1, U, QStringLiteral("m1"), 250)};
        c.in.finals[kMain][kUid] = {true, QStringLiteral("m1")};
        c.in.finals[kA][kUid] = {true, QStringLiteral("m1")};
        cases.push_back(c);
    }
    {
        // An old file applied again on the main system: a1 comes back over m1.
        Case c{"OlderValueTakenBackOnMain", Base(), 0, 1, 0};
        c.in.edits = {MakeEdit(1, kA, U, QStringLiteral("a1"), 100), MakeEdit(2, kMain, U, QStringLiteral("m1"), 190)};
        c.in.trails[kA][kUid] = {Ev(1, U, QStringLiteral("a1"), 100)};
        c.in.trails[kMain][kUid] = {Ev(1, U, QStringLiteral("a1"), 180), Ev(2, U, QStringLiteral("m1"), 190),
                                    Ev(3, U, QStringLiteral("a1"), 260)};
        c.in.finals[kMain][kUid] = {true, QStringLiteral("a1")};
        c.in.finals[kA][kUid] = {true, QStringLiteral("a1")};
        cases.push_back(c);
    }
    {
        // The echo of the workstation's first edit lands over its second.
        Case c{"EchoOverANewerEditAtHome", Base(), 0, 1, 0};
        c.in.edits = {MakeEdit(1, kA, U, QStringLiteral("a1"), 100), MakeEdit(2, kA, U, QStringLiteral("a2"), 210)};
        c.in.trails[kA][kUid] = {Ev(1, U, QStringLiteral("a1"), 100), Ev(2, U, QStringLiteral("a2"), 210),
                                 Ev(3, U, QStringLiteral("a1"), 220)};
        c.in.trails[kMain][kUid] = {Ev(1, U, QStringLiteral("a1"), 180)};
        c.in.passes.push_back(CleanPass(kA, 215, 300));
        c.in.finals[kMain][kUid] = {true, QStringLiteral("a1")};
        c.in.finals[kA][kUid] = {true, QStringLiteral("a1")};
        cases.push_back(c);
    }
    {
        // The workstation replays the main system's history: an older delete, then the
        // newer edit that brought the row back. Nothing older is taken back.
        Case c{"ReplayOfADeleteAndANewerEditIsNotStale", Base(), 0, 0, 0};
        const QString other = QStringLiteral("laptop-2");
        c.in.edits = {MakeEdit(1, other, D, {}, 50), MakeEdit(2, kA, U, QStringLiteral("a1"), 100)};
        c.in.trails[kA][kUid] = {Ev(1, U, QStringLiteral("a1"), 100), Ev(2, D, {}, 250),
                                 Ev(3, U, QStringLiteral("a1"), 250)};
        c.in.trails[kMain][kUid] = {Ev(1, D, {}, 120), Ev(2, I, QStringLiteral("a1"), 180)};
        c.in.trails[other][kUid] = {Ev(1, D, {}, 50), Ev(2, I, QStringLiteral("a1"), 260)};
        c.in.passes.push_back(CleanPass(other, 60, 110));
        c.in.finals[kMain][kUid] = {true, QStringLiteral("a1")};
        c.in.finals[kA][kUid] = {true, QStringLiteral("a1")};
        c.in.finals[other][kUid] = {true, QStringLiteral("a1")};
        cases.push_back(c);
    }
    {
        // The workstation's update was made before another workstation's delete of the
        // row, but reached the main system after it: there it brings the row back, and
        // the workstation, which took the delete meanwhile, ends with its own value
        // again. By the main system's order of arrival the update is the later edit.
        Case c{"AnUpdateThatReachedMainAfterADeleteIsNotStale", Base(), 0, 0, 0};
        const QString other = QStringLiteral("laptop-2");
        c.in.edits = {MakeEdit(1, kMain, I, QStringLiteral("m0"), 10), MakeEdit(2, kA, U, QStringLiteral("a1"), 100),
                      MakeEdit(3, other, D, {}, 110)};
        c.in.trails[kMain][kUid] = {Ev(1, I, QStringLiteral("m0"), 10), Ev(2, D, {}, 120),
                                    Ev(3, I, QStringLiteral("a1"), 125)};
        c.in.trails[kA][kUid] = {Ev(1, I, QStringLiteral("m0"), 20), Ev(2, U, QStringLiteral("a1"), 100),
                                 Ev(3, D, {}, 130), Ev(4, I, QStringLiteral("a1"), 200)};
        c.in.trails[other][kUid] = {Ev(1, I, QStringLiteral("m0"), 20), Ev(2, D, {}, 110),
                                    Ev(3, I, QStringLiteral("a1"), 140)};
        c.in.passes.push_back(CleanPass(other, 115, 118));
        for (const QString& copy : {kMain, kA, other}) c.in.finals[copy][kUid] = {true, QStringLiteral("a1")};
        cases.push_back(c);
    }
    {
        // The same history, but the older value comes back over a newer one of the main
        // system's order: a1 reached the main system before m1 did.
        Case c{"AValueThatReachedMainBeforeItsReplacementIsStale", Base(), 0, 1, 0};
        c.in.edits = {MakeEdit(1, kA, U, QStringLiteral("a1"), 100), MakeEdit(2, kMain, U, QStringLiteral("m1"), 90)};
        c.in.trails[kMain][kUid] = {Ev(1, U, QStringLiteral("a1"), 120), Ev(2, U, QStringLiteral("m1"), 130)};
        c.in.trails[kA][kUid] = {Ev(1, U, QStringLiteral("a1"), 100), Ev(2, U, QStringLiteral("m1"), 140),
                                 Ev(3, U, QStringLiteral("a1"), 150)};
        c.in.finals[kMain][kUid] = {true, QStringLiteral("m1")};
        c.in.finals[kA][kUid] = {true, QStringLiteral("a1")};
        c.diverged = 1;
        cases.push_back(c);
    }
    {
        // The main system deletes the row after the workstation's edit was made, and the
        // edit reaches it after the delete and brings the row back: a copy that takes the
        // delete and then the edit replays the main system's history.
        Case c{"ReplayOfADeleteAndAnEditThatArrivedAfterItIsNotStale", Base(), 0, 0, 0};
        c.in.edits = {MakeEdit(1, kA, U, QStringLiteral("a1"), 100), MakeEdit(2, kMain, D, {}, 150)};
        const QString other = QStringLiteral("laptop-2");
        c.in.trails[kA][kUid] = {Ev(1, U, QStringLiteral("a1"), 100)};
        c.in.trails[kMain][kUid] = {Ev(1, D, {}, 150), Ev(2, I, QStringLiteral("a1"), 180)};
        c.in.trails[other][kUid] = {Ev(1, U, QStringLiteral("a1"), 200), Ev(2, D, {}, 260),
                                    Ev(3, I, QStringLiteral("a1"), 260)};
        c.in.finals[kMain][kUid] = {true, QStringLiteral("a1")};
        c.in.finals[kA][kUid] = {true, QStringLiteral("a1")};
        c.in.finals[other][kUid] = {true, QStringLiteral("a1")};
        cases.push_back(c);
    }
    {
        // A delete of the workstation's own row comes back from the main system's echo.
        Case c{"DeletedRowResurrectedByAnOlderValue", Base(), 0, 1, 0};
        c.in.edits = {MakeEdit(1, kA, U, QStringLiteral("a1"), 100), MakeEdit(2, kA, D, {}, 210)};
        c.in.trails[kA][kUid] = {Ev(1, U, QStringLiteral("a1"), 100), Ev(2, D, {}, 210),
                                 Ev(3, I, QStringLiteral("a1"), 230)};
        c.in.trails[kMain][kUid] = {Ev(1, U, QStringLiteral("a1"), 180), Ev(2, D, {}, 290)};
        c.in.passes.push_back(CleanPass(kA, 220, 300));
        c.in.finals[kMain][kUid] = {false, {}};
        c.in.finals[kA][kUid] = {true, QStringLiteral("a1")};
        c.diverged = 1;
        cases.push_back(c);
    }
    {
        Case c{"DeleteThatNeverReachedMainIsLost", Base(), 1, 0, 1};
        c.in.edits = {MakeEdit(1, kMain, I, QStringLiteral("m1"), 10), MakeEdit(2, kA, D, {}, 100)};
        c.in.trails[kA][kUid] = {Ev(1, I, QStringLiteral("m1"), 20), Ev(2, D, {}, 100)};
        c.in.trails[kMain][kUid] = {Ev(1, I, QStringLiteral("m1"), 10)};
        c.in.finals[kMain][kUid] = {true, QStringLiteral("m1")};
        c.in.finals[kA][kUid] = {false, {}};
        cases.push_back(c);
    }
    {
        // Rows of a table that travels only as changes, last written on the main system
        // before the workstation's full copy, are missing there by design.
        Case c{"ChangeOnlyRowOlderThanTheFullCopyIsNotDiverged", Base(), 0, 0, 0};
        c.in.edits = {MakeEdit(1, kMain, I, QStringLiteral("m1"), 10, QStringLiteral("Orders"))};
        c.in.trails[kMain][kUid] = {Ev(1, I, QStringLiteral("m1"), 10)};
        c.in.lastFullCopyMs[kA] = 50;
        c.in.finals[kMain][kUid] = {true, QStringLiteral("m1")};
        c.in.finals[kA];
        cases.push_back(c);
    }
    {
        Case c{"FullExportRowMissingOnACopyIsDiverged", Base(), 0, 0, 1};
        c.in.edits = {MakeEdit(1, kMain, I, QStringLiteral("m1"), 10)};
        c.in.trails[kMain][kUid] = {Ev(1, I, QStringLiteral("m1"), 10)};
        c.in.lastFullCopyMs[kA] = 50;
        c.in.finals[kMain][kUid] = {true, QStringLiteral("m1")};
        c.in.finals[kA];
        cases.push_back(c);
    }
    return cases;
}

class LedgerVerdict : public ::testing::TestWithParam<Case> {};

TEST_P(LedgerVerdict, CountsWhatTheStoryShows)
{
    const Case& c = GetParam();
    const Verdict v = Judge(c.in);
    QString findings;
    for (const Finding& f : v.findings) findings += f.kind + QStringLiteral(": ") + f.text + QLatin1Char('\n');
    EXPECT_EQ(v.lost, c.lost) << findings.toStdString();
    EXPECT_EQ(v.stale, c.stale) << findings.toStdString();
    EXPECT_EQ(v.diverged, c.diverged) << findings.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stories, LedgerVerdict, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace krna::e2e::crash
