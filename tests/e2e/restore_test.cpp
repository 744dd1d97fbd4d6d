// A copy put back to an older backup, under real agent processes. Its counters go back with
// it, so its next file carries a Sequence its peer has taken already, under a new name. That
// file was never applied: it must not be retired as "applied already" (its edits would be
// lost without a trace), but set aside with the edits kept and an event naming both files.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include "ProcessFleet.h"

namespace krna::e2e {
namespace {

// The company database files of the computer (the database and any journal beside it).
QStringList DatabaseFiles(const SimComputer& pc)
{
    return QDir(pc.DataDir()).entryList({QStringLiteral("acme.db*")}, QDir::Files);
}

bool CopyDatabase(const SimComputer& pc, const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QString& name : QDir(to).entryList({QStringLiteral("acme.db*")}, QDir::Files))
        QFile::remove(to + QLatin1Char('/') + name);
    for (const QString& name : QDir(from).entryList({QStringLiteral("acme.db*")}, QDir::Files))
        if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    return !DatabaseFiles(pc).isEmpty();
}

// The data.xml texts of the files in the computer's quarantine folders.
QString QuarantinedData(const SimComputer& pc)
{
    QString text;
    QDirIterator it(pc.Home(), QDir::Files | QDir::Hidden | QDir::AllDirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isFile() || !path.contains(QStringLiteral("/Quarantine/")))
            continue;
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("data.xml")});
        unzip.waitForFinished(30000);
        text += QString::fromUtf8(unzip.readAllStandardOutput());
    }
    return text;
}

struct RestoreCase {
    const char* name;
    bool restoreMain;  // else the laptop is put back
};

class RestoredCopy : public ::testing::TestWithParam<RestoreCase> {
protected:
    void SetUp() override { qputenv("QT_QPA_PLATFORM", "offscreen"); }
};

// The restored computer edits once before the backup is put back (that edit reaches the
// peer) and once after (that file reuses the Sequence). Checked on the peer: the first
// edit is there, the second is not applied but kept in the quarantine copy, one event
// names both files, and the pass says a file was set aside.
TEST_P(RestoredCopy, ItsNextFileIsSetAsideWithItsEditsNotRetiredAsApplied)
{
    ProcessFleet fleet(1);
    QString why_;
    ASSERT_TRUE(fleet.Create(10, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();
    SimComputer& restored = GetParam().restoreMain ? fleet.Main() : fleet.Laptop(1);
    SimComputer& peer = GetParam().restoreMain ? fleet.Laptop(1) : fleet.Main();
    for (SimComputer* pc : {&restored, &peer}) pc->WriteAgentNumber(QStringLiteral("DebugSyncAgent"), 1);
    const QString backup = fleet.Root() + QStringLiteral("/backup");
    ASSERT_TRUE(CopyDatabase(restored, restored.DataDir(), backup));

    ASSERT_TRUE(fleet.Sql(restored, QStringLiteral("UPDATE Customers SET Notes = 'made before' WHERE ID = 1"), &why_))
        << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(restored, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(peer, &why_)) << why_.toStdString();
    ASSERT_EQ(fleet.Value(peer, QStringLiteral("SELECT Notes FROM Customers WHERE ID = 1")),
              QStringLiteral("made before"));

    ASSERT_TRUE(CopyDatabase(restored, backup, restored.DataDir()));
    ASSERT_TRUE(fleet.Sql(restored,
                          QStringLiteral("UPDATE Customers SET Notes = 'made after the restore' WHERE ID = 2"), &why_))
        << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(restored, &why_)) << why_.toStdString();
    const RunResult r = peer.Pass();
    EXPECT_TRUE(r.err.contains(QStringLiteral("1 sync file(s) set aside"))) << Describe(r).toStdString();

    EXPECT_EQ(fleet.Value(peer, QStringLiteral("SELECT Notes FROM Customers WHERE ID = 1")),
              QStringLiteral("made before"));
    EXPECT_NE(fleet.Value(peer, QStringLiteral("SELECT Notes FROM Customers WHERE ID = 2")),
              QStringLiteral("made after the restore"));
    EXPECT_EQ(peer.QuarantinedFiles(), 1);
    EXPECT_TRUE(QuarantinedData(peer).contains(QStringLiteral("made after the restore")))
        << "the edit is kept in the copy";
    EXPECT_EQ(fleet.Value(peer, QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message LIKE '%was taken already "
                                               "from another sync file%put back to an older backup%'")),
              QStringLiteral("1"));
    EXPECT_FALSE(peer.LogText().contains(QStringLiteral("was applied already"))) << "never retired as applied";
}

const RestoreCase kCases[] = {{"Laptop", false}, {"MainSystem", true}};

INSTANTIATE_TEST_SUITE_P(Computers, RestoredCopy, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace krna::e2e
