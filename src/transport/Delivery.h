#pragma once
// Delivery into the SYNC folder under the final name recipient~token~UTCstamp.ext.
// A file is copied under a temporary name that discovery never lists and then renamed
// to its final name, so that no receiver ever opens a half-copied sync file.
#include <QString>
#include <pugixml.hpp>

namespace krna {

bool DeliverToRoamingWorkstation(const QString& file, const pugi::xml_node& row);
bool DeliverToMain(const QString& file);
bool DeliverHeartbeat(const QString& file, QString& destination);
QString GetComputerToken();

// The final name of a file: recipient~token~stamp + extension (".zip" or ".rhb").
QString SyncFileName(const QString& recipient, const QString& token, const QString& stamp,
                     const QString& extension);

}  // namespace krna
