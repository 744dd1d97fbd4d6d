#pragma once
// Helpers shared by the company tool's commands; not part of its interface.
#include <QString>
#include <QVariant>
#include <memory>

namespace krna {
class Database;
}

namespace krna::Admin::Internal {

// A new unique ID: upper-case 8-4-4-4-12 text, no braces.
QString NewUniqueID();

// "sqlite:PATH" with PATH made absolute; other connection texts unchanged.
QString AbsoluteConnection(const QString& connection);

// Opens a connection. mustExist: a SQLite file that is not there is an error rather
// than a new empty database. Null with *error set.
std::unique_ptr<krna::Database> OpenConnection(const QString& connection, bool mustExist, QString* error);

// A value as the tool prints it: NULL, date-times as yyyy-mm-dd hh:nn:ss, binary as
// 0x + hex, reals with up to 15 significant digits.
QString DisplayValue(const QVariant& value);

// Settings key of a profile: "...\5.0\Settings (Default)" for the empty name.
QString ProfileKey(const QString& profile);

// The CompanyType of the open company; 0 when it cannot be read.
int ReadCompanyType(krna::Database& db);

}  // namespace krna::Admin::Internal
