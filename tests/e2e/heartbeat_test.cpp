// The heartbeat across real processes: a roaming agent left running reports "no response
// from main" (SyncHeartbeat 2) once its heartbeat file has waited two sync intervals, and
// "OK" (1) after a pass of the main system's agent has taken the file away.
// This runs at the shortest frequency the agent allows (1 minute) and takes several
// minutes: a run is due one minute after the end of the previous one and the sync timer
// ticks once a minute, so runs come about two minutes apart.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include "ProcessFleet.h"

namespace krna::e2e {
namespace {

int HeartbeatFiles(const SimComputer& pc)
{
    return static_cast<int>(QDir(pc.SyncFolder()).entryList({QStringLiteral("*.rhb")}, QDir::Files).size());
}

// Waits until the computer's "SyncHeartbeat" has the value; false after the deadline.
bool WaitForHeartbeat(const SimComputer& pc, int value, int seconds)
{
    QDeadlineTimer deadline(seconds * 1000LL);
    while (!deadline.hasExpired()) {
        if (pc.ReadAgentNumber(QStringLiteral("SyncHeartbeat"), -1) == value)
            return true;
        QThread::msleep(2000);
    }
    return false;
}

class Heartbeat : public ::testing::TestWithParam<test::ShareKind> {};

TEST_P(Heartbeat, RoamingAgentNoticesTheMainSystemsAgent)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ProcessFleet fleet(1, {}, GetParam());
    KRNA_SKIP_WITHOUT_SHARE(fleet);
    QString why;
    ASSERT_TRUE(fleet.Create(5, &why)) << why.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why)) << why.toStdString();
    SimComputer& laptop = fleet.Laptop(1);

    laptop.WriteAgentNumber(QStringLiteral("SyncFrequency"), 1);
    laptop.WriteAgentNumber(QStringLiteral("EnableHeartbeat"), 1);
    // No schedule left by the passes above: the first run comes one minute after start.
    laptop.WriteAgentText(QStringLiteral("NextSync"), QString());
    auto agent = laptop.Start({QStringLiteral("--headless"), QStringLiteral("/Companies"), laptop.CompaniesDir()});
    ASSERT_EQ(agent->state(), QProcess::Running);

    // The first run delivers a heartbeat file; no main agent runs, so after two intervals
    // the workstation reports that the main system does not answer.
    EXPECT_TRUE(WaitForHeartbeat(laptop, 2, 480)) << agent->readAll().toStdString();
    ASSERT_TRUE(fleet.Settle(&why)) << why.toStdString();
    EXPECT_EQ(HeartbeatFiles(laptop), 1);

    // One pass of the main system's agent takes the file away; the next run of the
    // workstation sees it gone, reports OK and sends a new one.
    ASSERT_TRUE(fleet.Pass(fleet.Main(), &why)) << why.toStdString();
    EXPECT_EQ(HeartbeatFiles(laptop), 0);
    EXPECT_TRUE(WaitForHeartbeat(laptop, 1, 300)) << agent->readAll().toStdString();

    // Ask the running agent to stop, as the tray menu's Exit does.
    laptop.WriteAgentNumber(QStringLiteral("StopSync"), 1);
    EXPECT_TRUE(agent->waitForFinished(60000));
    if (agent->state() != QProcess::NotRunning) {
        agent->kill();
        agent->waitForFinished(5000);
    }
}

std::string ShareName(const ::testing::TestParamInfo<test::ShareKind>& param)
{
    return test::ShareKindName(param.param).toStdString();
}

INSTANTIATE_TEST_SUITE_P(, Heartbeat,
                         ::testing::Values(test::ShareKind::Local, test::ShareKind::Smb, test::ShareKind::Syncthing),
                         ShareName);

}  // namespace
}  // namespace krna::e2e
