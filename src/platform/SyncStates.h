#pragma once
// The sync-state model in one place: the three state values the protocol keeps (the
// company's, a workstation row's on the main system, a sync file header's), their display
// names, and the company type. The values are stored in the company database and travel
// in sync file headers, so they never change.
//
// The enums are plain (unscoped) enums inside a namespace with a 16-bit underlying type:
// a value compares with the stored integer as it is and goes into a bound SQL value
// without a cast, and the name says which model it belongs to
// (CompanySyncState::Ready, WorkstationSyncState::Ready).
#include <QString>
#include <QtGlobal>

namespace krna {

// Company.SyncState of a roaming copy (a main company stays at None).
namespace CompanySyncState {
enum Value : qint16 {
    None = 0,
    InitialSyncDue = 1,        // made by the company tool; the request is not sent yet
    InitialSyncRequested = 2,  // the request is in the SYNC folder
    Ready = 4,                 // the initial sync is taken; changes flow
    ResetDue = 5,              // a sync reset is to be asked for
    ResetRequested = 6,        // the reset request is sent; waiting for the reset data
};
}  // namespace CompanySyncState

// RoamingWorkstations.SyncState on the main system.
namespace WorkstationSyncState {
enum Value : qint16 {
    None = 0,
    InitialSyncRequested = 1,  // the workstation's request is taken
    InitialSyncSent = 3,       // the initial sync is delivered; waiting for the acknowledge
    Ready = 4,                 // changes flow
    ResetRequested = 5,        // a reset request is taken
    ResetPending = 6,          // the reset data is to be sent
};
}  // namespace WorkstationSyncState

// The SyncState of a sync file header; 0 for change files and messages.
namespace HeaderSyncState {
enum Value : qint16 {
    InitialSyncRequest = -2,
    None = 0,
    InitialSyncData = 1,
    InitialSyncAcknowledge = 4,
};
}  // namespace HeaderSyncState

// Company.CompanyType.
namespace CompanyType {
enum Value : qint16 {
    Unknown = 0,  // not readable
    Main = 1,
    Roaming = 2,
};
}  // namespace CompanyType

// Display names, e.g. CompanySyncStateName(4) == "Ready"; "(unknown)" for other values.
QString CompanySyncStateName(int state);
QString WorkstationSyncStateName(int state);

}  // namespace krna
