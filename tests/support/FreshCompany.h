#pragma once
// A fresh company database file with the company schema and its Company row, for
// tests and fuzz targets that need a real copy to import into. Header only: the fuzz
// targets use it without the test support library.
#include <QString>

#include "platform/Database.h"
#include "platform/Schema.h"

namespace krna::test {

// Makes a roaming copy (CompanyType 2) at path, a new SQLite file. False with *error.
inline bool MakeFreshRoamingCopy(const QString& path, QString* error)
{
    Database db(QStringLiteral("sqlite:") + path);
    if (!db.IsOpen()) {
        *error = QStringLiteral("The database '%1' does not open.").arg(path);
        return false;
    }
    if (!CreateCompanySchema(db, error))
        return false;
    if (db.ExecuteNonQuery(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType, SyncState, LastAuditID, "
                                          "NextSequenceToMain, NextSequenceFromMain, ReferenceCode) "
                                          "VALUES ('{0}', 'Fresh copy', 2, 4, 0, 0, 0, 1)"),
                           {QStringLiteral("9A3B6E10-0000-4000-8000-00000000F0F0")}) != 1) {
        *error = QStringLiteral("The Company row could not be written.");
        return false;
    }
    return true;
}

}  // namespace krna::test
