#pragma once
// Which sync reset request a set of reset data answers.
//
// A workstation may ask for a reset again while the main system is still building the
// data of its first request. The main system takes the second request once the first
// data are out, and answers it with a generation of its own. Without telling the two
// apart the workstation would take the first data, be Ready a generation behind the
// main system's row, ignore the second data as unasked, and every change file it sent
// from then on would be retired unread by the main system as built before its last reset.
//
// So a workstation numbers its requests (header key "ResetRequest", counting from 1 on
// each copy) and the main system's reset data carry back the number of the request they
// answer. The workstation takes only the data of its latest request; data of an earlier
// one are stale. Reset data without the key (an older main system) are taken as before,
// and so is a request without it (an older workstation): its data then carry none.
//
// Both sides keep the numbers in the local table CompanyOptions, section
// "Sync Reset Requests": the workstation its latest request under "Sent", the main system
// the latest request it took from each workstation under the workstation's UniqueID.
#include <QString>
#include <optional>

namespace krna {

class Database;

// The number kept under name; empty when none is kept or it cannot be read.
std::optional<qint64> ReadResetRequestNumber(Database& db, const QString& name);
// Keeps number (>= 0) under name, or forgets it (number < 0). False when it could not be
// written (the database's error text is left for the caller's log line).
bool KeepResetRequestNumber(Database& db, const QString& name, qint64 number);

// The name a workstation keeps its latest request under.
QString SentResetRequestName();

}  // namespace krna
