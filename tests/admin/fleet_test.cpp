// krna5admin fleet as a process: one row per workstation, a laptop far behind told from
// one up to date, the JSON form with its version and zone-marked times, and the exit code
// a monitor reads.
#include <gtest/gtest.h>

#include <utime.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "support/TestComputer.h"

namespace krna::test {
namespace {

struct FleetRun {
    int code = -1;
    QString out;
    QString err;
};

class Fleet : public ::testing::Test {
protected:
    FleetRun Admin(const QStringList& args)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KRNA_SETTINGS_FILE"), m_computer.Paths().settingsFile);
        env.insert(QStringLiteral("KRNA_COMPUTER_NAME"), QStringLiteral("Shop-PC"));
        env.insert(QStringLiteral("KRNA_COMMON_APPDATA"), m_computer.Paths().commonAppData);
        env.insert(QStringLiteral("KRNA_ROOT_FOLDER"), m_computer.Paths().rootFolder);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_computer.Dir());
        process.start(QStringLiteral(KRNA5ADMIN_PATH), args);
        FleetRun run;
        if (!process.waitForFinished(60000)) {
            ADD_FAILURE() << "krna5admin did not finish";
            return run;
        }
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    void Sql(const QString& statement)
    {
        const FleetRun run =
            Admin({QStringLiteral("sql"), QStringLiteral("--psd"), QStringLiteral("main.psd"), statement});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
    }
    static QString Ago(qint64 seconds)
    {
        return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    void SetUp() override
    {
        FleetRun run = Admin({QStringLiteral("create-main"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
                              QStringLiteral("--database"), QStringLiteral("sqlite:main.db"), QStringLiteral("--name"),
                              QStringLiteral("Acme Drapery"), QStringLiteral("--sync-folder"), QStringLiteral("SYNC")});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        for (const char* name : {"Laptop 1", "Laptop 2"}) {
            const QString base = QString::fromLatin1(name).remove(u' ');
            run = Admin({QStringLiteral("create-roaming"), QStringLiteral("--psd"), base + QStringLiteral(".psd"),
                         QStringLiteral("--database"), QStringLiteral("sqlite:") + base + QStringLiteral(".db"),
                         QStringLiteral("--main"), QStringLiteral("main.psd"), QStringLiteral("--name"),
                         QString::fromLatin1(name), QStringLiteral("--sync-folder"), QStringLiteral("SYNC")});
            ASSERT_EQ(run.code, 0) << run.err.toStdString();
        }
        // Laptop 1 was heard a minute ago; Laptop 2 three days ago, and a file made for it
        // two days ago still waits in the SYNC folder.
        Sql(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 4, LastReceivedFrom = '%1', "
                           "LastKnownAppVersion = '5.0.169-42-gabcdef0' WHERE Name = 'Laptop 1'")
                .arg(Ago(60)));
        Sql(QStringLiteral(
                "UPDATE RoamingWorkstations SET SyncState = 4, LastReceivedFrom = '%1' WHERE Name = 'Laptop 2'")
                .arg(Ago(3 * 86400)));
        const FleetRun id = Admin({QStringLiteral("sql"), QStringLiteral("--psd"), QStringLiteral("main.psd"),
                                   QStringLiteral("SELECT UniqueID FROM RoamingWorkstations WHERE Name = 'Laptop 2'")});
        const QString uniqueId = id.out.split(u'\n').value(1).trimmed().remove(u'{').remove(u'}');
        ASSERT_FALSE(uniqueId.isEmpty()) << id.out.toStdString();
        waiting =
            m_computer.Dir() + QStringLiteral("/SYNC/") + uniqueId + QStringLiteral("~MAINTOKEN~20261201T100000.zip");
        QFile file(waiting);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK");
        file.close();
        const qint64 twoDaysAgo = QDateTime::currentSecsSinceEpoch() - 2 * 86400;
        struct utimbuf times {};
        times.actime = times.modtime = time_t(twoDaysAgo);
        ASSERT_EQ(::utime(QFile::encodeName(waiting).constData(), &times), 0);
    }

    TestComputer m_computer;
    QString waiting;
};

TEST_F(Fleet, OneRowPerWorkstationAndTheLaptopBehindNeedsAttention)
{
    FleetRun run = Admin({QStringLiteral("fleet"), QStringLiteral("--psd"), QStringLiteral("main.psd")});
    EXPECT_EQ(run.code, 1) << run.out.toStdString() << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n');
    ASSERT_GE(lines.size(), 4) << run.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("WORKSTATION"))) << run.out.toStdString();
    const QString laptop1 = lines.filter(QStringLiteral("Laptop 1  ")).value(0);
    const QString laptop2 = lines.filter(QStringLiteral("Laptop 2  ")).value(0);
    EXPECT_TRUE(laptop1.contains(QStringLiteral("1m ago")) && laptop1.endsWith(QStringLiteral("ok")))
        << laptop1.toStdString();
    EXPECT_TRUE(laptop1.contains(QStringLiteral("5.0.169-42-gabcdef0"))) << laptop1.toStdString();
    EXPECT_TRUE(laptop2.contains(QStringLiteral("3d0h ago")) && laptop2.contains(QStringLiteral("1 (oldest 2d0h)")) &&
                laptop2.endsWith(QStringLiteral("NEEDS ATTENTION")))
        << laptop2.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("'Laptop 2': silent since "))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("'Laptop 2': 1 file(s) wait for it since "))) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("'Laptop 1': "))) << run.out.toStdString();

    run =
        Admin({QStringLiteral("fleet"), QStringLiteral("--psd"), QStringLiteral("main.psd"), QStringLiteral("--json")});
    EXPECT_EQ(run.code, 1);
    const QJsonObject doc = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(doc.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_TRUE(doc.value(QStringLiteral("generatedAt")).toString().endsWith(u'Z'));
    EXPECT_TRUE(doc.value(QStringLiteral("needsAttention")).toBool());
    const QJsonArray rows = doc.value(QStringLiteral("workstations")).toArray();
    ASSERT_EQ(rows.size(), 2) << run.out.toStdString();
    const QJsonObject behind = rows[1].toObject();
    EXPECT_EQ(behind.value(QStringLiteral("name")).toString(), QStringLiteral("Laptop 2"));
    EXPECT_EQ(behind.value(QStringLiteral("filesForIt")).toObject().value(QStringLiteral("count")).toInt(), 1);
    const QDateTime oldest = QDateTime::fromString(
        behind.value(QStringLiteral("filesForIt")).toObject().value(QStringLiteral("oldest")).toString(), Qt::ISODate);
    EXPECT_EQ(oldest.timeSpec(), Qt::UTC);
    EXPECT_NEAR(double(oldest.secsTo(QDateTime::currentDateTimeUtc())), 2.0 * 86400, 120.0);
    EXPECT_TRUE(behind.value(QStringLiteral("lastSeen")).toString().endsWith(u'Z'));
    EXPECT_EQ(behind.value(QStringLiteral("attention")).toArray().size(), 2);
    EXPECT_TRUE(rows[0].toObject().value(QStringLiteral("attention")).toArray().isEmpty());
    EXPECT_TRUE(rows[0].toObject().value(QStringLiteral("lastSentTo")).isNull());

    // Laptop 2 takes its file and is heard again: nothing needs attention.
    ASSERT_TRUE(QFile::remove(waiting));
    Sql(QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = '%1' WHERE Name = 'Laptop 2'").arg(Ago(10)));
    run = Admin({QStringLiteral("fleet"), QStringLiteral("--psd"), QStringLiteral("main.psd")});
    EXPECT_EQ(run.code, 0) << run.out.toStdString();
}

TEST_F(Fleet, ARoamingCopyIsNotAFleet)
{
    const FleetRun run = Admin({QStringLiteral("fleet"), QStringLiteral("--psd"), QStringLiteral("Laptop1.psd")});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("This is not a main company"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
}

}  // namespace
}  // namespace krna::test
