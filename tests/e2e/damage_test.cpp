// A sync file damaged on its way through the share, under real agent processes: one byte
// of the compressed data.xml changed, so that the archive opens and its header reads, but
// the data never extract. Such a file must not hold up its sender's later files, nor the
// reset that brings its changes back, for ever: it is counted as refused on each pass,
// set aside with its event once refused often enough, and the files behind it are taken.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>

#include "ProcessFleet.h"

namespace krna::e2e {
namespace {

QSet<QString> SyncFiles(const SimComputer& pc)
{
    const QStringList names = QDir(pc.SyncFolder()).entryList({QStringLiteral("*.zip")}, QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

// Changes one byte in the middle of the compressed data of the entry `name`, leaving the
// archive's directory, names and sizes as they were. False when the entry is not found.
bool DamageEntryData(const QString& path, const QByteArray& name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const QByteArray signature("PK\x03\x04", 4);
    for (qsizetype at = bytes.indexOf(signature); at >= 0 && at + 30 <= bytes.size();
         at = bytes.indexOf(signature, at + 1)) {
        const auto byte = [&](qsizetype off) { return quint32(quint8(bytes.at(at + off))); };
        const auto u16 = [&](qsizetype off) { return byte(off) | byte(off + 1) << 8; };
        const auto u32 = [&](qsizetype off) { return u16(off) | u16(off + 2) << 16; };
        if (bytes.mid(at + 30, u16(26)) != name)
            continue;
        const qsizetype data = at + 30 + u16(26) + u16(28);
        const qsizetype size = u32(18);
        if (size < 4 || data + size > bytes.size())
            return false;
        bytes[data + size / 2] = char(bytes[data + size / 2] ^ 0xFF);
        file.seek(0);
        return file.write(bytes) == bytes.size();
    }
    return false;
}

class DamagedFile : public ::testing::Test {
protected:
    void SetUp() override { qputenv("QT_QPA_PLATFORM", "offscreen"); }
};

// The main system's change file is damaged; the next one is sound. The laptop's passes say
// "not synced" while the damaged file is refused, then it is set aside, the sound file is
// taken, and a sync reset brings the damaged file's change back. Checked row by row: the
// edit of each file on the laptop, the counter, the quarantine copy and its event.
TEST_F(DamagedFile, IsSetAsideAndNeitherTheFilesBehindItNorTheResetWaitForEver)
{
    ProcessFleet fleet(1);
    QString why_;
    ASSERT_TRUE(fleet.Create(10, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();
    SimComputer& main = fleet.Main();
    SimComputer& laptop = fleet.Laptop(1);
    const QString next = QStringLiteral("SELECT NextSequenceFromMain FROM Company");
    const QString taken = fleet.Value(laptop, next);

    // Two change files from the main system: the first damaged on the share.
    ASSERT_TRUE(
        fleet.Sql(main, QStringLiteral("UPDATE Customers SET Notes = 'in the damaged file' WHERE ID = 1"), &why_))
        << why_.toStdString();
    const QSet<QString> before = SyncFiles(main);
    ASSERT_TRUE(fleet.Pass(main, &why_)) << why_.toStdString();
    const QSet<QString> made = SyncFiles(main) - before;
    ASSERT_EQ(made.size(), 1) << "one change file for the laptop";
    const QString damaged = *made.begin();
    ASSERT_TRUE(DamageEntryData(main.SyncFolder() + QLatin1Char('/') + damaged, "data.xml"));
    ASSERT_TRUE(fleet.Sql(main, QStringLiteral("UPDATE Customers SET Notes = 'in the sound file' WHERE ID = 2"), &why_))
        << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(main, &why_)) << why_.toStdString();

    const QString notesOf1 = QStringLiteral("SELECT Notes FROM Customers WHERE ID = 1");
    const QString notesOf2 = QStringLiteral("SELECT Notes FROM Customers WHERE ID = 2");
    // Refused on the first passes: not synced, the file stays, nothing taken.
    for (int pass = 1; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        const RunResult r = laptop.Pass();
        EXPECT_EQ(r.exitCode, 1) << Describe(r).toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("not synced"))) << Describe(r).toStdString();
        EXPECT_TRUE(QFile::exists(laptop.SyncFolder() + QLatin1Char('/') + damaged));
        EXPECT_EQ(fleet.Value(laptop, next), taken);
        EXPECT_EQ(fleet.Value(laptop, QStringLiteral("SELECT Attempts FROM SyncFileAttempts WHERE FileName = '") +
                                          damaged + QLatin1Char('\'')),
                  QString::number(pass));
        EXPECT_NE(fleet.Value(laptop, notesOf2), QStringLiteral("in the sound file"));
    }
    // The third refusal sets it aside; the sound file behind it is taken.
    for (int pass = 0; pass < 2; ++pass) (void)laptop.Pass();
    EXPECT_FALSE(QFile::exists(laptop.SyncFolder() + QLatin1Char('/') + damaged));
    EXPECT_EQ(laptop.QuarantinedFiles(), 1);
    EXPECT_EQ(fleet.Value(laptop, QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message LIKE '%") + damaged +
                                      QStringLiteral("%its changes are missing from this company%'")),
              QStringLiteral("1"));
    EXPECT_EQ(fleet.Value(laptop, next), QString::number(taken.toInt() + 2));
    EXPECT_EQ(fleet.Value(laptop, notesOf2), QStringLiteral("in the sound file"));
    EXPECT_NE(fleet.Value(laptop, notesOf1), QStringLiteral("in the damaged file")) << "its change is in quarantine";
    const RunResult settled = laptop.Pass();
    EXPECT_EQ(settled.exitCode, 0) << Describe(settled).toStdString();

    // The remedy the event names: a sync reset, which nothing holds up.
    ASSERT_TRUE(laptop.Admin({QStringLiteral("reset"), QStringLiteral("--psd"), laptop.Psd()}).ok());
    ASSERT_TRUE(fleet.Pass(laptop, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(main, &why_)) << why_.toStdString();  // takes the request
    // The main system waits for the workstation's quiet (6 minutes, through the database's clock).
    ASSERT_TRUE(fleet.Sql(main,
                          QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = "
                                         "DATEADD(minute,-6,GETUTCDATE()) WHERE Name = 'laptop-1'"),
                          &why_))
        << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(main, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(laptop, &why_)) << why_.toStdString();
    EXPECT_EQ(fleet.Value(laptop, QStringLiteral("SELECT SyncState FROM Company")), QStringLiteral("4"));
    EXPECT_EQ(fleet.Value(laptop, notesOf1), QStringLiteral("in the damaged file"));
    EXPECT_EQ(fleet.Value(laptop, notesOf2), QStringLiteral("in the sound file"));
    EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();
}

}  // namespace
}  // namespace krna::e2e
