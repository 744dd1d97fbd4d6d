#pragma once
// What the receiving database holds, learnt from the live database itself: its tables
// and their columns (SQLite: sqlite_master and pragma_table_info; PostgreSQL:
// information_schema of the current schema, whose unquoted names are lower case).
// Names match without regard to case; the names handed out are the database's own.
#include <QHash>
#include <QString>
#include <memory>
#include <vector>

namespace krna {
class Database;
}

namespace krna::DataXml {

struct TargetColumn {
    QString name;
    QString type;  // declared type, lower case ("integer", "timestamp without time zone")
};

struct TargetTable {
    QString name;
    std::vector<TargetColumn> columns;
    QHash<QString, int> byLowerName;

    // Index into columns, -1 when the table has no such column.
    int Find(const QString& column) const { return byLowerName.value(column.toLower(), -1); }
};

class TargetTables {
public:
    explicit TargetTables(Database& db);

    // The table, loaded on first use; null when the database has no such table, or
    // when the look-up failed (then *error is set).
    const TargetTable* Find(const QString& name, QString* error);

private:
    bool LoadNames(QString* error);

    Database& m_db;
    bool m_namesLoaded = false;
    QHash<QString, QString> m_names;  // lower case -> the database's spelling
    QHash<QString, std::shared_ptr<TargetTable>> m_tables;
};

}  // namespace krna::DataXml
