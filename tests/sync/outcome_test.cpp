// What a pass reports when a sync file it had to send could not be made or sent: each
// sender's step returns what it left, the sequence collects it, and the pass reports the
// company "not synced", naming the file. Once the fault is gone the next pass sends it
// and reports the company synced.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "agent/SyncRun.h"
#include "platform/Components.h"
#include "platform/SyncStates.h"
#include "shared/FileSystem.h"
#include "support/SyncFleet.h"
#include "sync/Steps.h"

namespace krna::test {
namespace {

const QString kRowState = QStringLiteral("SELECT SyncState FROM RoamingWorkstations WHERE UniqueID = '{0}'");

// A fleet of one workstation through its initial sync.
void Ready(SyncFleet& fleet)
{
    ASSERT_TRUE(fleet.Handshake());
}

// The workstation asks for a sync reset, the main system takes the request and, after
// five quiet minutes on the database's clock, is due to send the reset data.
void ResetDataDue(SyncFleet& fleet)
{
    Ready(fleet);
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = 5")), 1);
    fleet.RunRoaming(fleet.m_aPc, fleet.m_a);
    ASSERT_EQ(fleet.CompanyNumber(fleet.m_a, QStringLiteral("SyncState")), 6);
    fleet.AsMain([&](OpenedCompany&) { CheckForSyncResets(&fleet.m_status); });
    ASSERT_EQ(fleet.MainExec(QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = "
                                            "DATEADD(minute,-6,GETUTCDATE()) WHERE UniqueID = '{0}'"),
                             {fleet.m_a.uniqueId}),
              1);
    fleet.AsMain([&](OpenedCompany&) { ProcessPendingSyncResets(&fleet.m_status); });
    ASSERT_EQ(fleet.MainNumber(kRowState, {fleet.m_a.uniqueId}), WorkstationSyncState::ResetRequested);
}

struct SenderCase {
    const char* name;
    std::function<void(SyncFleet&)> arrange;  // brings the sender's file due
    bool mainPass;                            // the pass that sends it: the main system's, else the workstation's
    const char* item;                         // the file the failing pass names
    // The zip library is also needed by the step before the sender (the acknowledge
    // follows the import of the initial sync): that sender is tried with the SYNC folder only.
    bool withoutZip = true;
};

const SenderCase kSenders[] = {
    {"InitialSyncRequest", [](SyncFleet&) {}, false, "the initial sync request for the main system"},
    {"InitialSync",
     [](SyncFleet& fleet) {
         fleet.RunRoaming(fleet.m_aPc, fleet.m_a);
         fleet.AsMain([&](OpenedCompany&) { ReceiveInitialSyncRequests(&fleet.m_status); });
         ASSERT_EQ(fleet.MainNumber(kRowState, {fleet.m_a.uniqueId}), WorkstationSyncState::InitialSyncRequested);
     },
     true, "the initial sync for the workstation 'LaptopA'"},
    {"SyncResetRequest",
     [](SyncFleet& fleet) {
         Ready(fleet);
         ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = 5")), 1);
     },
     false, "the sync reset request for the main system"},
    {"InitialSyncAcknowledge",
     [](SyncFleet& fleet) {
         fleet.RunRoaming(fleet.m_aPc, fleet.m_a);
         fleet.RunMain();
         ASSERT_EQ(fleet.MainNumber(kRowState, {fleet.m_a.uniqueId}), WorkstationSyncState::InitialSyncSent);
     },
     false, "the initial sync acknowledge for the main system", false},
    {"SyncResetData", ResetDataDue, true, "the sync reset data for the workstation 'LaptopA'"},
    {"ChangeFileToMain",
     [](SyncFleet& fleet) {
         Ready(fleet);
         NewCustomer(fleet.m_a.psd, QStringLiteral("OUT-1"));
     },
     false, "the change file for the main system"},
    {"ChangeFileToWorkstation",
     [](SyncFleet& fleet) {
         Ready(fleet);
         NewCustomer(fleet.m_main.psd, QStringLiteral("OUT-2"));
     },
     true, "the change file for the workstation 'LaptopA'"},
};

void PrintTo(const SenderCase& sender, std::ostream* out)
{
    *out << sender.name;
}

CompanyReport Pass(SyncFleet& fleet, bool mainPass)
{
    return mainPass ? fleet.RunMain() : fleet.RunRoaming(fleet.m_aPc, fleet.m_a);
}

class SenderOutcome : public ::testing::TestWithParam<SenderCase> {};
class SenderOutcomeWithoutZip : public ::testing::TestWithParam<SenderCase> {};

// The failing pass is not synced and names the file; once the fault is gone, the next
// pass sends it and is synced.
void ExpectNamedThenSent(SyncFleet& fleet, const SenderCase& sender, const CompanyReport& failed, const QString& how)
{
    const QString item = QString::fromUtf8(sender.item) + how;
    EXPECT_EQ(failed.outcome, CompanyOutcome::FilesLeft) << failed.detail.toStdString();
    EXPECT_TRUE(failed.detail.contains(item)) << item.toStdString() << " in: " << failed.detail.toStdString();
    EXPECT_TRUE(CompanySummaryLine(failed).contains(QStringLiteral(": not synced: ")))
        << CompanySummaryLine(failed).toStdString();

    const QStringList before = fleet.SyncFilePaths();
    const CompanyReport next = Pass(fleet, sender.mainPass);
    EXPECT_EQ(next.outcome, CompanyOutcome::Synced) << next.detail.toStdString();
    qsizetype added = 0;
    for (const QString& path : fleet.SyncFilePaths()) added += !before.contains(path);
    EXPECT_GT(added, 0) << "the file left by the failing pass went out";
}

TEST_P(SenderOutcomeWithoutZip, ThePassIsNotSyncedAndNamesTheFile)
{
    const SenderCase& sender = GetParam();
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    sender.arrange(fleet);
    if (::testing::Test::HasFatalFailure())
        return;

    Components::SetMissingForTesting({Components::kZip});
    const CompanyReport failed = Pass(fleet, sender.mainPass);
    Components::SetMissingForTesting({});
    // Not made, or (a reset request behind a change file that was not made) not sent.
    ExpectNamedThenSent(fleet, sender, failed, QStringLiteral(" (not"));
}

// The SYNC share refuses every write (full): what was received is read, nothing is sent.
TEST_P(SenderOutcome, WithASyncFolderThatRefusesWritesThePassIsNotSyncedAndNamesTheFile)
{
    const SenderCase& sender = GetParam();
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    sender.arrange(fleet);
    if (::testing::Test::HasFatalFailure())
        return;

    RealFileSystem real;
    FailingFileSystem full(real);
    full.FailPath(fleet.m_sync, ENOSPC, FileOp::Write);
    CompanyReport failed;
    {
        ScopedFileSystem use(full);
        failed = Pass(fleet, sender.mainPass);
    }
    EXPECT_GT(full.Refused(), 0) << "the delivery's copy goes through the file system";
    ExpectNamedThenSent(fleet, sender, failed, QStringLiteral(" (not sent)"));
}

std::string CaseName(const ::testing::TestParamInfo<SenderCase>& one)
{
    return one.param.name;
}

std::vector<SenderCase> WithoutZip()
{
    std::vector<SenderCase> cases;
    for (const SenderCase& sender : kSenders)
        if (sender.withoutZip)
            cases.push_back(sender);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EverySender, SenderOutcome, ::testing::ValuesIn(kSenders), CaseName);
INSTANTIATE_TEST_SUITE_P(EverySender, SenderOutcomeWithoutZip, ::testing::ValuesIn(WithoutZip()), CaseName);

// The sequences keep their steps and their order, and the outcome shows each step that ran.
TEST(SequenceOutcome, CollectsEveryStepInOrder)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    SequenceOutcome roaming, main;
    fleet.AsCompany(fleet.m_aPc, fleet.m_a, [&] { roaming = SyncAsRoaming(&fleet.m_status); });
    fleet.AsCompany(fleet.m_mainPc, fleet.m_main, [&] { main = SyncAsMain(&fleet.m_status); });
    auto names = [](const SequenceOutcome& sequence) {
        QStringList list;
        for (const SequenceOutcome::Step& step : sequence.steps) list << QString::fromUtf8(step.name);
        return list;
    };
    EXPECT_TRUE(roaming.ran);
    EXPECT_EQ(names(roaming),
              (QStringList{QStringLiteral("SendInitialSyncRequest"), QStringLiteral("ReceiveInitialSync"),
                           QStringLiteral("SendSyncReset"), QStringLiteral("SyncOrderNumbers"),
                           QStringLiteral("ApplyChangesFromMain"), QStringLiteral("SendChangesToMain")}));
    EXPECT_TRUE(roaming.Left().isEmpty()) << roaming.Left().join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(main.ran);
    EXPECT_EQ(
        names(main),
        (QStringList{QStringLiteral("ReceiveInitialSyncRequests"), QStringLiteral("SendInitialSyncs"),
                     QStringLiteral("ReceiveInitialSyncAcknowledges"), QStringLiteral("CheckForSyncResets"),
                     QStringLiteral("ProcessPendingSyncResets"), QStringLiteral("ApplyChangesFromRoamingWorkstations"),
                     QStringLiteral("SendChangesToRoamingWorkstations")}));
    // A sequence of the other type runs no step.
    SequenceOutcome none;
    fleet.AsCompany(fleet.m_aPc, fleet.m_a, [&] { none = SyncAsMain(&fleet.m_status); });
    EXPECT_FALSE(none.ran);
    EXPECT_TRUE(none.steps.empty());
}

}  // namespace
}  // namespace krna::test
