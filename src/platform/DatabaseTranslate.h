#pragma once
// The statement compiler behind Database: template placeholders to bound parameters,
// and the SQL Server dialect to the engine's own. Kept apart so that the rules can be
// tested without a connection.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include "platform/Database.h"

namespace krna::sql {

// A statement ready for QSqlQuery: the text with positional "?" markers and the values
// in marker order.
struct CompiledStatement {
    QString text;
    QVariantList binds;
};

// The dialect translation of Database::Translate (also applied to compiled statements).
QString Translate(const QString& sql, SqlEngine engine);

// Compiles a template: '{n}' (exactly the placeholder between quotes) binds value n as
// text, a placeholder inside a longer quoted text binds it as text concatenated with the
// rest, and a bare {n} binds value n as a number. False with *error set when a value is
// missing or a bare value is not a number; nothing is to run then.
bool CompileTemplate(const QString& sqlTemplate, const QVariantList& values, SqlEngine engine, CompiledStatement* out,
                     QString* error);

// The text of a bound text value: dates as yyyy-mm-dd hh:nn:ss, and a text of the
// form yyyymmdd hh:nn:ss converted to that form.
QString BoundText(const QVariant& value);

// 'yyyymmdd hh:nn:ss' to 'yyyy-mm-dd hh:nn:ss'; other texts unchanged.
QString IsoDateText(const QString& text);

// The identifiers a statement names (outside quotes, not function names, not keywords),
// in order of appearance; used to give result columns the case the statement wrote.
QStringList StatementIdentifiers(const QString& sql);

}  // namespace krna::sql
