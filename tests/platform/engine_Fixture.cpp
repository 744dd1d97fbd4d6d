/*
 * Builds company databases for tests of the import/export engine and gives them helpers to run
 * SQL, read single values and turn tables into comparable text. NewCompany goes through a fixed
 * chain: database, library, schema, Company row, engine. The helpers reach the database through
 * the library, so they need a company whose library has opened. SQL run here goes straight to the
 * connection rather than through the engine, which lets a test check the engine's work
 * independently. Dumps are plain strings, so comparing one from before an operation with one from
 * after shows what changed.
 */
#include "engine_Fixture.h"

#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <cstring>

#include "platform/Schema.h"
#include "support/Engines.h"
#include "support/TestCompany.h"

namespace krna::test {

namespace {

// The prefix keeps the type visible: integer 1 gives i:1 but text 1 gives s:'1', and a database
// NULL stays distinct from the text 'NULL', which is quoted.
QString TypedText(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return QStringLiteral("i:") + value.toString();
        case QMetaType::Bool:
            // Written like an integer, so a true boolean and a stored 1 both give i:1 whichever
            // form the driver returns.
            return QStringLiteral("i:") + QString::number(value.toBool() ? 1 : 0);
        case QMetaType::Double: {
            const double d = value.toDouble();
            quint64 bits = 0;
            // The raw bits go beside the decimal text, so doubles compare exactly: 12.5 gives
            // r:12.5(4029000000000000), and 0.0 differs from -0.0.
            std::memcpy(&bits, &d, sizeof bits);
            return QStringLiteral("r:%1(%2)").arg(QString::number(d, 'g', 17)).arg(bits, 16, 16, QLatin1Char('0'));
        }
        case QMetaType::QByteArray:
            return QStringLiteral("b:") + QString::fromLatin1(value.toByteArray().toHex());
        default: {
            // Text with every character that is not plain printable ASCII spelled out, so a
            // lost CR or a changed control character shows in the difference.
            QString out = QStringLiteral("s:'");
            for (const QChar c : value.toString()) {
                if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'\\')
                    out += c;
                else
                    out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            }
            return out + u'\'';
        }
    }
}

}  // namespace

qint64 EngineCompany::Exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(db().Connection());
    bool ok = false;
    if (values.isEmpty()) {
        ok = query.exec(sql);  // PostgreSQL prepares no DDL
    } else {
        ok = query.prepare(sql);
        for (const QVariant& value : values) query.addBindValue(value);
        // A failed prepare skips exec, so lastError() still holds the reason for the failed
        // prepare.
        ok = ok && query.exec();
    }
    if (!ok) {
        ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
        return -1;
    }
    // A SELECT is counted by stepping through it, because numRowsAffected() is meaningless for one
    // and the SQLite driver does not report a result size.
    if (query.isSelect()) {
        qint64 rows = 0;
        while (query.next()) ++rows;
        return rows;
    }
    return query.numRowsAffected();
}

QVariant EngineCompany::Scalar(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(db().Connection());
    bool ok = query.prepare(sql);
    for (const QVariant& value : values) query.addBindValue(value);
    ok = ok && query.exec();
    if (!ok) {
        ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
        return {};
    }
    // A row holding NULL gives a valid but null QVariant, while no row gives an invalid one;
    // LastNameOf relies on that difference.
    return query.next() ? query.value(0) : QVariant();
}

qint64 EngineCompany::Count(const QString& table)
{
    // The table name is concatenated because a placeholder cannot stand for an identifier. A
    // failed query yields 0 here, along with the test failure from Scalar.
    return Scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toLongLong();
}

QStringList EngineCompany::Tables()
{
    QStringList tables;
    QSqlQuery query(db().Connection());
    // Sorting by name keeps the order of DumpAll stable. The SQLite filter leaves out internal
    // tables such as sqlite_sequence.
    query.exec(db().Engine() == SqlEngine::PostgreSQL
                   ? QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                                    "current_schema() AND table_type = 'BASE TABLE' ORDER BY table_name")
                   : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                    "'sqlite%' ORDER BY name"));
    while (query.next()) tables.append(query.value(0).toString());
    return tables;
}

QString EngineCompany::Dump(const QString& table, bool withId)
{
    const bool pg = db().Engine() == SqlEngine::PostgreSQL;
    // Columns and their types, from the database itself.
    QSqlQuery columns(db().Connection());
    // PostgreSQL folds unquoted names to lower case, so both sides are lowered: Customers finds
    // customers. The column checks below ignore case for the same reason.
    columns.prepare(pg ? QStringLiteral("SELECT column_name, data_type FROM information_schema.columns WHERE "
                                        "table_schema = current_schema() AND lower(table_name) = lower(?) "
                                        "ORDER BY ordinal_position")
                       : QStringLiteral("SELECT name, type FROM pragma_table_info(?)"));
    columns.addBindValue(table);
    // An unknown table is no error at this point; it just yields no columns, and the rows query
    // below then fails and reports it.
    if (!columns.exec()) {
        ADD_FAILURE() << "columns of " << table.toStdString() << ": " << columns.lastError().text().toStdString();
        return {};
    }
    QStringList select;
    QString order;
    while (columns.next()) {
        const QString column = columns.value(0).toString();
        const QString type = columns.value(1).toString().toLower();
        if (!withId && column.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0)
            continue;
        if (column.compare(QLatin1String("UniqueID"), Qt::CaseInsensitive) == 0)
            order = column;
        // Date-times compared as the database's own text (the driver would make them
        // local times of this computer).
        select.append(pg && type.startsWith(QLatin1String("timestamp")) ? QStringLiteral("CAST(%1 AS TEXT)").arg(column)
                                                                        : column);
    }
    if (order.isEmpty())
        order = QStringLiteral("1");
    QSqlQuery rows(db().Connection());
    if (!rows.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(select.join(u", "), table, order))) {
        ADD_FAILURE() << "rows of " << table.toStdString() << ": " << rows.lastError().text().toStdString();
        return {};
    }
    QString out = table + QStringLiteral(":\n");
    while (rows.next()) {
        QStringList values;
        for (int i = 0; i < rows.record().count(); ++i) values.append(TypedText(rows.value(i)));
        out += QStringLiteral("  ") + values.join(QStringLiteral(" | ")) + u'\n';
    }
    return out;
}

QString EngineCompany::DumpAll()
{
    QString out;
    // An empty table still adds its heading line, so a table created or dropped shows as a
    // difference too.
    for (const QString& table : Tables()) out += Dump(table, true);
    return out;
}

void EngineCompany::AddCustomer(const QString& uniqueId, const QString& lastName)
{
    Exec(QStringLiteral("INSERT INTO Customers (UniqueID, LastName) VALUES (?, ?)"), {uniqueId, lastName});
}

QString EngineCompany::LastNameOf(const QString& uniqueId)
{
    const QVariant value = Scalar(QStringLiteral("SELECT LastName FROM Customers WHERE UniqueID = ?"), {uniqueId});
    // A NULL last name comes back as an empty string, not as "(no row)".
    return value.isValid() ? value.toString() : QStringLiteral("(no row)");
}

bool EngineCompany::Export(const QString& path, const QList<QPair<QString, QString>>& pairs)
{
    engine->ClearExports();
    for (const auto& pair : pairs) engine->AddToExport(pair.first, pair.second);
    if (engine->DoExport(path))
        return true;
    ADD_FAILURE() << "export failed: " << engine->LastError().toStdString();
    return false;
}

void EngineTest::SetUp()
{
    qputenv("KRNA_WAIT_SCALE", "0");
    // A skip ends only this function, so a derived SetUp has to test IsSkipped() before it goes
    // on.
    KRNA_SKIP_UNLESS_ENGINE(GetParam());
}

std::unique_ptr<EngineCompany> EngineTest::NewCompany(const QString& name, int companyType)
{
    auto company = std::make_unique<EngineCompany>();
    company->name = name;
    company->connection = NewDatabase(GetParam(), m_computer.Dir(), IsPg() ? QStringLiteral("krna_iee_") + name : name);
    // No failure is recorded here, so callers must check the returned pointer.
    if (company->connection.isEmpty())
        return nullptr;
    company->lib = CreateCompanyLibrary();
    if (!company->lib) {
        ADD_FAILURE() << "no company library";
        return nullptr;
    }
    company->lib->SetOperatingMode(qint16(companyType));
    company->lib->SetConnectionString(company->connection);
    company->lib->SetPSDFile(PathOf(name + QStringLiteral(".psd")));
    // The mode, connection and PSD file are set before the database is first asked for. db()
    // dereferences this pointer, so nothing below may run when it is null.
    if (!company->lib->Database()) {
        ADD_FAILURE() << "company " << name.toStdString() << " did not open";
        return nullptr;
    }
    QString error;
    if (!CreateCompanySchema(company->db(), &error)) {
        ADD_FAILURE() << "schema: " << error.toStdString();
        return nullptr;
    }
    company->Exec(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType, SyncState, LastAuditID, "
                                 "NextSequenceToMain, NextSequenceFromMain, ReferenceCode) "
                                 "VALUES (?, ?, ?, 4, 0, 0, 0, 0)"),
                  {NewID(), name, companyType});
    company->engine = CreateImportExportEngine();
    if (!company->engine) {
        ADD_FAILURE() << "no engine";
        return nullptr;
    }
    // EngineCompany declares lib before engine, so the engine is destroyed first, while the
    // library it was initialised on still exists. Keep that order.
    company->engine->Initialize(*company->lib);
    company->engine->SetVerbose(false);
    company->engine->SetIgnoreUnknownTables(true);
    return company;
}

QString EngineTest::PathOf(const QString& fileName) const
{
    return m_computer.Dir() + u'/' + fileName;
}

QString EngineTest::ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty text, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void EngineTest::WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // ASSERT macros need a void function and leave only this one; the caller carries on after a
    // failure. The file is closed on return, so it can be read straight away.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace krna::test
