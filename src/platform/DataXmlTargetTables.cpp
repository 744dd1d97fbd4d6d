/*
 * Finds the database's tables and their columns by name without regard to case, reading the
 * catalogue of either PostgreSQL or SQLite. Find lists the table names once through LoadNames,
 * then reads a table's columns when it is first asked for and answers from memory after that.
 * Neither cache is refreshed, so a table or column added later goes unseen by the same object.
 */
#include "platform/DataXmlTargetTables.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "platform/Database.h"

namespace krna::DataXml {

TargetTables::TargetTables(Database& db) : m_db(db) {}

bool TargetTables::LoadNames(QString* error)
{
    if (m_namesLoaded)
        return true;
    QSqlQuery query(m_db.Connection());
    query.setForwardOnly(true);
    // In LIKE a bare "_" matches any character; escaped, it leaves out SQLite's own "sqlite_"
    // tables but keeps one named "sqliteXdata".
    const QString sql =
        m_db.Engine() == SqlEngine::PostgreSQL
            ? QStringLiteral(
                  "SELECT table_name FROM information_schema.tables "
                  "WHERE table_schema = current_schema() AND table_type = 'BASE TABLE'")
            : QStringLiteral(
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    if (!query.exec(sql)) {
        *error = QStringLiteral("The tables of the database could not be listed: ") + query.lastError().text();
        return false;
    }
    while (query.next()) {
        const QString name = query.value(0).toString();
        m_names.insert(name.toLower(), name);
    }
    m_namesLoaded = true;
    return true;
}

const TargetTable* TargetTables::Find(const QString& name, QString* error)
{
    const QString key = name.toLower();
    if (const auto found = m_tables.constFind(key); found != m_tables.constEnd())
        return found.value().get();
    if (!LoadNames(error))
        return nullptr;
    const auto actual = m_names.constFind(key);
    // Null with *error untouched means an unknown table, null with *error set a failed query;
    // callers need an empty *error beforehand to tell them apart.
    if (actual == m_names.constEnd())
        return nullptr;

    QSqlQuery query(m_db.Connection());
    query.setForwardOnly(true);
    const bool pg = m_db.Engine() == SqlEngine::PostgreSQL;
    query.prepare(pg ? QStringLiteral("SELECT column_name, data_type FROM information_schema.columns "
                                      "WHERE table_schema = current_schema() AND table_name = ? "
                                      "ORDER BY ordinal_position")
                     : QStringLiteral("SELECT name, type FROM pragma_table_info(?)"));
    // Binds the spelling found in the catalogue, since PostgreSQL compares table_name
    // case-sensitively.
    query.addBindValue(actual.value());
    if (!query.exec()) {
        *error = QStringLiteral("The columns of the table '%1' could not be read: %2")
                     .arg(actual.value(), query.lastError().text());
        return nullptr;
    }
    auto table = std::make_shared<TargetTable>();
    table->name = actual.value();
    while (query.next()) {
        TargetColumn column{query.value(0).toString(), query.value(1).toString().toLower()};
        // The size before push_back is the index the column is about to get, 0 for the first; the
        // name must be read before the move.
        table->byLowerName.insert(column.name.toLower(), int(table->columns.size()));
        table->columns.push_back(std::move(column));
    }
    // Taken before the shared pointer is moved away. The table itself stays in place when the map
    // grows, so the pointer holds as long as its entry.
    const TargetTable* result = table.get();
    m_tables.insert(key, std::move(table));
    return result;
}

}  // namespace krna::DataXml
