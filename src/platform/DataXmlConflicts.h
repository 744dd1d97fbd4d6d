#pragma once
// The conflicts an import finds (docs/conflicts.md): a field both copies changed since
// the sender last had this copy's change, or a row one copy deleted while the other
// edited it. The import applies the documented rule (the change that reaches the main
// system last wins; a roaming copy keeps its own change that it has not sent yet) and
// keeps the losing side here, to be written into SyncConflicts in the import's own
// transaction.
#include <QString>
#include <QVariant>
#include <vector>

namespace krna {
class Database;
}

namespace krna::DataXml {

enum class ConflictKind {
    Field = 1,           // both changed one field: LostValue is the value that lost
    UndoneDeletion = 2,  // a deletion lost against an edit: the row stands again
    DeletedEdit = 3,     // an edit lost against a deletion: RowData holds the row as it stood
};

struct Conflict {
    ConflictKind kind = ConflictKind::Field;
    QString table;
    QString uniqueId;
    QString field;  // Field only
    QVariant kept;
    QVariant lost;
    QString keptBy;
    QString lostBy;
    QString keptOn;  // yyyy-mm-dd hh:nn:ss UTC; empty: the time of the import
    QString lostOn;
    QString rowData;  // DeletedEdit: the row as a JSON object of column to value
};

// The conflicts neither restored nor cleared; 0 without SyncConflicts (or when it
// cannot be read).
qint64 OpenConflictCount(Database& db);

// A value as SyncConflicts keeps it: text; a date-time as yyyy-mm-dd hh:nn:ss, a
// boolean as 0/1, binary as base64. Null stays null.
QVariant ConflictValueText(const QVariant& value);

// Writes the conflicts into SyncConflicts and one line for them into the debug log;
// nothing when there are none or the database has no SyncConflicts yet (an older database: the rule is applied
// all the same). False with *error when a statement fails.
bool WriteConflicts(Database& db, const std::vector<Conflict>& conflicts, const QString& sourceFile, QString* error);

}  // namespace krna::DataXml
