/*
 * Turns stored sync-state numbers into the names shown to people. The two models number their
 * states differently, so a value must go to the function of its own model: 5 is ResetDue for a
 * company but ResetRequested for a workstation.
 */
#include "platform/SyncStates.h"

namespace krna {

// Takes a plain int, so that any stored number may be passed; 3 is not a company state and gives
// "(unknown)".
QString CompanySyncStateName(int state)
{
    switch (state) {
        case CompanySyncState::None:
            return QStringLiteral("None");
        case CompanySyncState::InitialSyncDue:
            return QStringLiteral("InitialSyncDue");
        case CompanySyncState::InitialSyncRequested:
            return QStringLiteral("InitialSyncRequested");
        case CompanySyncState::Ready:
            return QStringLiteral("Ready");
        case CompanySyncState::ResetDue:
            return QStringLiteral("ResetDue");
        case CompanySyncState::ResetRequested:
            return QStringLiteral("ResetRequested");
        default:
            return QStringLiteral("(unknown)");
    }
}

// Here 3 is InitialSyncSent, while 2 has no state and gives "(unknown)".
QString WorkstationSyncStateName(int state)
{
    switch (state) {
        case WorkstationSyncState::None:
            return QStringLiteral("None");
        case WorkstationSyncState::InitialSyncRequested:
            return QStringLiteral("InitialSyncRequested");
        case WorkstationSyncState::InitialSyncSent:
            return QStringLiteral("InitialSyncSent");
        case WorkstationSyncState::Ready:
            return QStringLiteral("Ready");
        case WorkstationSyncState::ResetRequested:
            return QStringLiteral("ResetRequested");
        case WorkstationSyncState::ResetPending:
            return QStringLiteral("ResetPending");
        default:
            return QStringLiteral("(unknown)");
    }
}

}  // namespace krna
