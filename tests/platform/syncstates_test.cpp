// The stored values of the sync-state model and their names: the values are in company
// databases and sync file headers of every copy, so they are written out here by hand.
#include <gtest/gtest.h>

#include "platform/SyncStates.h"

using namespace krna;

namespace {

// Pairs a number written by hand (stored) with the constant from the header (value), so
// renumbering the constants fails the test.
struct StateRow {
    const char* name;
    int stored;
    int value;
    QString displayName;
};

TEST(SyncStates, CompanyStatesKeepTheirStoredValuesAndNames)
{
    // Nothing is stored as 3, and Ready stays 4: closing the gap would change the meaning of
    // numbers already stored.
    const StateRow rows[] = {
        {"None", 0, CompanySyncState::None, QStringLiteral("None")},
        {"InitialSyncDue", 1, CompanySyncState::InitialSyncDue, QStringLiteral("InitialSyncDue")},
        {"InitialSyncRequested", 2, CompanySyncState::InitialSyncRequested, QStringLiteral("InitialSyncRequested")},
        {"Ready", 4, CompanySyncState::Ready, QStringLiteral("Ready")},
        {"ResetDue", 5, CompanySyncState::ResetDue, QStringLiteral("ResetDue")},
        {"ResetRequested", 6, CompanySyncState::ResetRequested, QStringLiteral("ResetRequested")},
    };
    for (const StateRow& row : rows) {
        // The checks below are non-fatal, so a failing row does not hide the later ones, and the
        // trace tells which row it was.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value, row.stored);
        EXPECT_EQ(CompanySyncStateName(row.stored), row.displayName);
    }
    // The gap and a number below the range must give the placeholder text, not the name of a
    // neighbouring state.
    EXPECT_EQ(CompanySyncStateName(3), QStringLiteral("(unknown)"));
    EXPECT_EQ(CompanySyncStateName(-1), QStringLiteral("(unknown)"));
}

TEST(SyncStates, WorkstationStatesKeepTheirStoredValuesAndNames)
{
    // The same names have other numbers than in the company states: InitialSyncRequested is 1 here
    // and 2 there, ResetRequested 5 here and 6 there. The two models cannot share a naming
    // function.
    const StateRow rows[] = {
        {"None", 0, WorkstationSyncState::None, QStringLiteral("None")},
        {"InitialSyncRequested", 1, WorkstationSyncState::InitialSyncRequested, QStringLiteral("InitialSyncRequested")},
        {"InitialSyncSent", 3, WorkstationSyncState::InitialSyncSent, QStringLiteral("InitialSyncSent")},
        {"Ready", 4, WorkstationSyncState::Ready, QStringLiteral("Ready")},
        {"ResetRequested", 5, WorkstationSyncState::ResetRequested, QStringLiteral("ResetRequested")},
        {"ResetPending", 6, WorkstationSyncState::ResetPending, QStringLiteral("ResetPending")},
    };
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value, row.stored);
        EXPECT_EQ(WorkstationSyncStateName(row.stored), row.displayName);
    }
    // 2 is the gap of this model, though it is a valid company state.
    EXPECT_EQ(WorkstationSyncStateName(2), QStringLiteral("(unknown)"));
}

TEST(SyncStates, HeaderStatesAndCompanyTypesKeepTheirStoredValues)
{
    EXPECT_EQ(HeaderSyncState::InitialSyncRequest, -2);
    EXPECT_EQ(HeaderSyncState::None, 0);
    EXPECT_EQ(HeaderSyncState::InitialSyncData, 1);
    EXPECT_EQ(HeaderSyncState::InitialSyncAcknowledge, 4);
    EXPECT_EQ(CompanyType::Main, 1);
    EXPECT_EQ(CompanyType::Roaming, 2);
}

}  // namespace
