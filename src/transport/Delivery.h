#pragma once
// Delivery into the SYNC folder under the final name recipient~token~UTCstamp.ext.
// A file is copied under a temporary name that discovery never lists and then renamed
// to its final name, so that no receiver ever opens a half-copied sync file.
#include <QString>
#include <pugixml.hpp>

namespace krna {

// destination, when given, receives the full path of the delivered file on success and
// is left as it was otherwise; a caller that must undo the delivery passes it to
// TakeBackSyncFile.
bool DeliverToRoamingWorkstation(const QString& file, const pugi::xml_node& row, QString* destination = nullptr);
bool DeliverToMain(const QString& file, QString* destination = nullptr);
bool DeliverHeartbeat(const QString& file, QString& destination);
QString GetComputerToken();

// Removes from the SYNC folder a sync file this computer has just delivered, when the
// bookkeeping that should follow the delivery (the sender's range and sequence
// counter) could not be written. Without it the next run would deliver a second file
// under the same sequence, which the receiver refuses for ever once it has applied the
// first. True when the file was removed. A file that can no longer be removed (the
// receiver may already have taken it) is logged as an error: the pair may then need a
// sync reset. The history copy made at delivery is kept.
bool TakeBackSyncFile(const QString& destination);

// Test seam: where a sending step can be stopped as if its process had been killed
// there. BeforeBooking: the file has been made and handed to delivery, and the sender's
// range and counter have not moved yet. AfterBooking: they have moved, and the step has
// not finished yet. A step that arrives at the point set returns at once and leaves
// everything as it is (temporary files included). The stop fires once, at the arrival
// after `skip` earlier arrivals at the same point; then it is cleared.
enum class SendPoint { BeforeBooking, AfterBooking };
void StopSendingForTesting(SendPoint point, int skip = 0);
void ClearSendStopForTesting();
// True when the step must stop here (see above); the caller returns at once.
bool SendStopsHere(SendPoint point);

// The final name of a file: recipient~token~stamp + extension (".zip" or ".rhb").
QString SyncFileName(const QString& recipient, const QString& token, const QString& stamp,
                     const QString& extension);

}  // namespace krna
