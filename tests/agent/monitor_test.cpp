// What a monitor sees of real agent processes: a company whose pass ran but that needs a
// person (a stalled sequence, an initial sync that nobody answers, a workstation that has
// gone silent) is "not synced" for --once (exit 1), with a line that names it and what to
// check. The laptop's clock is moved with faketime where hours must pass.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "AgentTestSupport.h"
#include "BuildVersion.h"
#include "platform/AgentState.h"
#include "shared/SettingsStore.h"
#include "support/TestCompany.h"

namespace krna {
namespace {

const QString kAgent = QString::fromUtf8(KRNA_AGENT_BINARY);

class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAgentStateForTesting();
        office.Activate();
        officeCompanies = office.Dir() + QStringLiteral("/companies");
        sync = office.Dir() + QStringLiteral("/SYNC");
        main = test::CreateMainCompany(officeCompanies, sync);
        ASSERT_FALSE(main.psd.isEmpty());
    }
    void TearDown() override { ResetAgentStateForTesting(); }

    // The laptop registered on the main company, its copy pointed at syncFolder.
    void AddLaptop(const QString& syncFolder)
    {
        laptop.Activate();
        laptopCompanies = laptop.Dir() + QStringLiteral("/companies");
        roaming = test::CreateRoamingCompany(main.psd, laptopCompanies, syncFolder);
        ASSERT_FALSE(roaming.psd.isEmpty());
        office.Activate();
    }
    // --once of the computer's agent over its companies folder, under wrapper when given;
    // the exit code (-1 when it did not end), *errors its standard error.
    int Once(const test::TestComputer& computer, const QString& companies, QString* errors,
             const QStringList& wrapper = {})
    {
        QProcess process;
        process.setProcessEnvironment(test::ChildEnvironment(computer));
        const QStringList arguments{QStringLiteral("--once"), QStringLiteral("/Companies"), companies};
        if (wrapper.isEmpty())
            process.start(kAgent, arguments);
        else
            process.start(wrapper.front(), wrapper.mid(1) + QStringList{kAgent} + arguments);
        if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    test::TestComputer office{QStringLiteral("OFFICE")};
    test::TestComputer laptop{QStringLiteral("LAPTOP")};
    QString officeCompanies, laptopCompanies, sync;
    test::TestCompany main, roaming;
};

TEST_F(Monitor, AStalledCompanyIsNotSynced)
{
    AddLaptop(sync);
    test::PlaceStallAndDamagedFile(main, roaming, 25);
    QString errors;
    EXPECT_EQ(Once(office, officeCompanies, &errors), 1) << errors.toStdString();
    EXPECT_TRUE(
        errors.contains(QStringLiteral("krna5rwsync: needs attention: Sync stalled for 'Main Company': the "
                                       "sync file with Sequence 0 from 'Laptop1' has not arrived")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("ask for a sync reset on that workstation"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("pass done: 1 company, 1 synced, 1 fact needs attention\n")))
        << errors.toStdString();
}

TEST_F(Monitor, ALaptopOnTheWrongSyncFolderSaysSoOnceItsTimeHasPassed)
{
    const QString wrong = laptop.Dir() + QStringLiteral("/not-the-share/SYNC");
    QDir().mkpath(wrong);
    AddLaptop(wrong);
    QString errors;
    // The request goes out; nobody answers yet, which is no fault.
    ASSERT_EQ(Once(laptop, laptopCompanies, &errors), 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("initial sync pending): synced"))) << errors.toStdString();
    // The request carries this build's own version (there is no product program beside
    // the agent), which the main system keeps as LastKnownAppVersion.
    const QStringList sent = QDir(wrong).entryList({QStringLiteral("*.zip")}, QDir::Files);
    ASSERT_EQ(sent.size(), 1);
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), wrong + u'/' + sent[0], QStringLiteral("id.dat")});
    ASSERT_TRUE(unzip.waitForFinished(20000));
    EXPECT_TRUE(
        QString::fromUtf8(unzip.readAllStandardOutput())
            .contains(QStringLiteral("FromAppVersion=") + QStringLiteral(KRNA_BUILD_VERSION) + QStringLiteral("\r\n")));
    EXPECT_TRUE(QStringLiteral(KRNA_BUILD_VERSION).startsWith(QStringLiteral(KRNA_VERSION_TEXT)));

#if defined(__SANITIZE_ADDRESS__)
    // faketime preloads its library ahead of AddressSanitizer's runtime, which then refuses
    // to start the agent; the plain run covers this.
    GTEST_SKIP() << "faketime cannot run a program built with AddressSanitizer";
#endif
    const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
    if (faketime.isEmpty())
        GTEST_SKIP() << "faketime is not installed (scripts/install-deps.sh installs it)";
    // A day and an hour later the laptop still has no answer: its own problem.
    EXPECT_EQ(Once(laptop, laptopCompanies, &errors, {faketime, QStringLiteral("-f"), QStringLiteral("+25h")}), 1)
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("krna5rwsync: needs attention: The initial sync of '")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("the main system has not answered through the SYNC folder '") + wrong +
                                QStringLiteral("'. Check that this is the folder the main system uses")))
        << errors.toStdString();
    // A shorter watch set by "SilenceHours" says so sooner; 0 switches it off. The
    // heartbeat that nobody took (kept between --once runs) still tells of the folder;
    // with the heartbeat off too, nothing does.
    laptop.Activate();
    WriteAgentNumber(QStringLiteral("SilenceHours"), 0);
    EXPECT_EQ(Once(laptop, laptopCompanies, &errors, {faketime, QStringLiteral("-f"), QStringLiteral("+25h")}), 1)
        << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("the main system has not answered through the SYNC folder")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("krna5rwsync: needs attention: No response from main since ")))
        << errors.toStdString();
    laptop.Activate();
    WriteAgentNumber(QStringLiteral("EnableHeartbeat"), 0);
    EXPECT_EQ(Once(laptop, laptopCompanies, &errors, {faketime, QStringLiteral("-f"), QStringLiteral("+25h")}), 0)
        << errors.toStdString();
}

TEST_F(Monitor, AMainSystemWhoseWorkstationFellSilentSaysSo)
{
    AddLaptop(sync);
    const QString twoDaysAgo =
        QDateTime::currentDateTimeUtc().addDays(-2).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    test::RunSql(
        main.psd,
        QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 4, LastReceivedFrom = '%1'").arg(twoDaysAgo));
    QString errors;
    EXPECT_EQ(Once(office, officeCompanies, &errors), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral(
        "krna5rwsync: needs attention: The roaming workstation 'Laptop1' of 'Main Company' has sent nothing since ")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("(2 days ago) through the SYNC folder '") + sync))
        << errors.toStdString();

    // A laptop with no change to send still drops heartbeat files: the main system's agent
    // takes one, and that is word from it.
    QFile beat(sync + u'/' + roaming.uniqueId + QStringLiteral("~LAPTOPTOKEN~20261219T040000.rhb"));
    ASSERT_TRUE(beat.open(QIODevice::WriteOnly));
    beat.write("KRNA 5 Heartbeat File\r\n");
    beat.close();
    EXPECT_EQ(Once(office, officeCompanies, &errors), 0) << errors.toStdString();
    EXPECT_FALSE(beat.exists());

    // Heard from it a minute ago: all is well again.
    const QString justNow =
        QDateTime::currentDateTimeUtc().addSecs(-60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    test::RunSql(main.psd, QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = '%1'").arg(justNow));
    EXPECT_EQ(Once(office, officeCompanies, &errors), 0) << errors.toStdString();
}

// The main system's agent writes the fleet's facts for node-exporter's textfile
// collector after each pass, whole (a temporary file renamed), when "MetricsFile" names it.
TEST_F(Monitor, TheMainSystemWritesTheMetricsFileAfterEachPass)
{
    AddLaptop(sync);
    const QString metrics = office.Dir() + QStringLiteral("/textfile/krna.prom");
    QDir().mkpath(office.Dir() + QStringLiteral("/textfile"));
    WriteAgentText(QStringLiteral("MetricsFile"), metrics);
    test::PlaceStallAndDamagedFile(main, roaming, 25);
    QString errors;
    EXPECT_EQ(Once(office, officeCompanies, &errors), 1) << errors.toStdString();
    QFile file(metrics);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << errors.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    const QString labels = QStringLiteral("{company=\"Main Company\",workstation=\"Laptop1\",version=\"\"} ");
    EXPECT_TRUE(text.contains(QStringLiteral("# TYPE krna_workstation_stalled gauge\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("krna_workstation_stalled") + labels + QStringLiteral("1\n")))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains(QStringLiteral("krna_workstation_files_from_it_waiting") + labels + QStringLiteral("1\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("krna_workstation_needs_attention") + labels + QStringLiteral("1\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("krna_fleet_generated_timestamp_seconds{company=\"Main Company\"} ")))
        << text.toStdString();
    // Every sample line is a name, labels and a number (the exposition format).
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'#'))
            continue;
        bool number = false;
        line.section(u' ', -1).toLongLong(&number);
        EXPECT_TRUE(number && line.contains(QStringLiteral("{company=\""))) << line.toStdString();
    }
    EXPECT_TRUE(QDir(office.Dir() + QStringLiteral("/textfile")).entryList(QDir::Files | QDir::Hidden).size() == 1);
}

}  // namespace
}  // namespace krna
