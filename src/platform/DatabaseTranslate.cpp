/*
 * Turns statement templates in SQL Server's dialect into text for SQLite or PostgreSQL with the
 * values to bind beside it. CompileTemplate swaps placeholders for numbered marks, hands the
 * marked text to Translate, which rewrites date calls and date literals, and then turns the marks
 * into "?" in the order they ended up in. StatementIdentifiers is a separate scan over the same
 * kind of text. These scanners go left to right and share the small helpers for quotes, comments
 * and placeholders, so a change to a helper reaches all of them. Nothing is kept between calls
 * except constant tables and patterns.
 */
#include "platform/DatabaseTranslate.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTime>
#include <cmath>
#include <limits>

namespace krna::sql {

namespace {

// Placeholders run from {0} to {16}, as in every template of the system; a higher
// number is ordinary text.
constexpr int kMaxPlaceholder = 16;

// Marks a bound value in a compiled text until the dialect translation is done: the
// translation may move expressions around (DATEADD takes its date last, the engines
// want it first), so the positional order is only known afterwards.
constexpr char16_t kMark = u'\x01';

// Letters are Unicode letters, so an accented name stays one word. A digit cannot start a word but
// may continue it.
bool IsIdentStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool IsIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// End (one past the closing quote) of the quoted text starting at start; doubled quotes
// stay inside. An unterminated text runs to the end.
qsizetype QuotedEnd(const QString& s, qsizetype start, QChar quote)
{
    // For 'it''s' starting at 0, the quote at 3 is followed by another at 4, so i jumps to 5; the
    // quote at 6 stands alone and the result is 7.
    qsizetype i = start + 1;
    while (i < s.size()) {
        if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

qsizetype LineEnd(const QString& s, qsizetype start)
{
    // The line break itself is not included, so the caller's scan meets it next as ordinary text.
    const qsizetype nl = s.indexOf(u'\n', start);
    return nl < 0 ? s.size() : nl;
}

// A quoted identifier or a line comment at s[i] passes through both scanners untouched:
// copies it to out, moves i past it and returns true; false when s[i] starts neither.
bool CopyInertText(const QString& s, qsizetype& i, QString& out)
{
    // A real end lies past i and is never negative, so -1 can mean "neither". Single-quoted text
    // is left out because both callers handle it before they come here.
    qsizetype end = -1;
    if (s[i] == u'"')
        end = QuotedEnd(s, i, s[i]);
    else if (s[i] == u'-' && i + 1 < s.size() && s[i + 1] == u'-')
        end = LineEnd(s, i);
    if (end < 0)
        return false;
    out += QStringView(s).mid(i, end - i);
    i = end;
    return true;
}

qsizetype SkipSpaces(const QString& s, qsizetype i)
{
    while (i < s.size() && s[i].isSpace()) ++i;
    return i;
}

// A placeholder {n} with n from 0 to 16 at position i: its number, and its length.
bool PlaceholderAt(const QString& s, qsizetype i, int* number, qsizetype* length)
{
    if (i >= s.size() || s[i] != u'{')
        return false;
    // The count limit lets at most three digits through. In {1234} the fourth digit stands where
    // the brace should be, so it is ordinary text; {007} reads as 7.
    qsizetype j = i + 1;
    while (j < s.size() && s[j].isDigit() && j - i <= 3) ++j;
    if (j == i + 1 || j >= s.size() || s[j] != u'}')
        return false;
    bool ok = false;
    const int n = s.mid(i + 1, j - i - 1).toInt(&ok);
    if (!ok || n > kMaxPlaceholder)
        return false;
    *number = n;
    *length = j - i + 1;
    return true;
}

struct Unit {
    const char16_t* name;      // SQL Server's name and abbreviations
    const char16_t* sqlite;    // SQLite modifier word
    const char16_t* postgres;  // PostgreSQL interval unit
};

// "m" and "mm" are months here, while minutes are "mi" or "n". A DATEADD with a unit that has no
// row is left as it was written, so supporting another unit takes a row for each of its spellings.
const Unit kUnits[] = {
    {u"day", u"days", u"day"},      {u"dd", u"days", u"day"},      {u"d", u"days", u"day"},
    {u"hour", u"hours", u"hour"},   {u"hh", u"hours", u"hour"},    {u"minute", u"minutes", u"minute"},
    {u"mi", u"minutes", u"minute"}, {u"n", u"minutes", u"minute"}, {u"second", u"seconds", u"second"},
    {u"ss", u"seconds", u"second"}, {u"s", u"seconds", u"second"}, {u"month", u"months", u"month"},
    {u"mm", u"months", u"month"},   {u"m", u"months", u"month"},   {u"year", u"years", u"year"},
    {u"yy", u"years", u"year"},     {u"yyyy", u"years", u"year"},
};

// Spaces around the unit and its case do not matter. The pointer leads into the constant table and
// stays valid; null means an unknown unit.
const Unit* FindUnit(const QString& text)
{
    const QString t = text.trimmed();
    for (const Unit& u : kUnits) {
        if (t.compare(QString::fromUtf16(u.name), Qt::CaseInsensitive) == 0)
            return &u;
    }
    return nullptr;
}

// The arguments of a call whose "(" is at open, split at top-level commas; end is one
// past the closing ")". False when the parentheses do not close.
bool CallArguments(const QString& s, qsizetype open, QStringList* args, qsizetype* end)
{
    // The scan begins on the opening parenthesis itself, which raises depth to 1, so only commas
    // at depth 1 split. "(day, 1, f(a, b))" gives "day", " 1" and " f(a, b)": spaces are kept for
    // the caller to trim. "()" gives one empty argument. When the result is false, args may
    // already hold some pieces and must not be used.
    int depth = 0;
    qsizetype argStart = open + 1;
    qsizetype i = open;
    while (i < s.size()) {
        const QChar c = s[i];
        // Quoted text is jumped over as a whole, so a comma or parenthesis inside it neither
        // splits nor closes anything.
        if (c == u'\'' || c == u'"') {
            i = QuotedEnd(s, i, c);
            continue;
        }
        if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            --depth;
            if (depth == 0) {
                args->append(s.mid(argStart, i - argStart));
                *end = i + 1;
                return true;
            }
        } else if (c == u',' && depth == 1) {
            args->append(s.mid(argStart, i - argStart));
            argStart = i + 1;
        }
        ++i;
    }
    return false;
}

// Both forms give the time in UTC without a zone. SQLite's result is text like 2026-12-17
// 14:30:05, the same form BoundText writes, so the two compare correctly as text.
QString UtcNow(SqlEngine engine)
{
    return engine == SqlEngine::SQLite ? QStringLiteral("datetime('now')")
                                       : QStringLiteral("(now() AT TIME ZONE 'utc')");
}

QString DateAdd(const Unit& unit, const QString& number, const QString& date, SqlEngine engine)
{
    // Decides between a number that can be written out and an expression the engine has to work
    // out. A mark left by CompileTemplate is not an integer, so bound numbers take the expression
    // path.
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    const QString n = number.trimmed();
    const bool literal = integer.match(n).hasMatch();
    if (engine == SqlEngine::SQLite) {
        const QString word = QString::fromUtf16(unit.sqlite);
        // DATEADD(day, -7, GETUTCDATE()) arrives with its date already translated and becomes
        // datetime(datetime('now'), '-7 days').
        if (literal) {
            return QStringLiteral("datetime(%1, '%2 %3')").arg(date.trimmed(), QString::number(n.toLongLong()), word);
        }
        // The modifier is joined while the statement runs. The parentheses are needed because ||
        // binds tighter than + in SQLite: without them a + 1 would add a to the text '1 days'. The
        // texts go to one arg() call, which fills the places in a single pass, so a %1 inside the
        // date expression is not filled in by mistake.
        return QStringLiteral("datetime(%1, (%2) || ' %3')").arg(date.trimmed(), n, word);
    }
    // The cast lets a date given as text take part in the sum. Multiplying an interval of one unit
    // works for negative numbers and expressions alike: 2 hours become (2) * INTERVAL '1 hour'.
    return QStringLiteral("(CAST(%1 AS timestamp) + (%2) * INTERVAL '1 %3')")
        .arg(date.trimmed(), literal ? QString::number(n.toLongLong()) : n, QString::fromUtf16(unit.postgres));
}

// The set is built on the first call and kept. The words are upper case, so a word has to be
// upper-cased before it is looked up. StatementIdentifiers reports a word missing from this list
// as a name.
const QSet<QString>& Keywords()
{
    static const QSet<QString> words = [] {
        QSet<QString> set;
        const char* list[] = {
            "ADD",     "ALL",         "ALTER",   "AND",        "ANY",      "AS",      "ASC",       "AUTOINCREMENT",
            "BEGIN",   "BETWEEN",     "BIGINT",  "BLOB",       "BY",       "BYTEA",   "CASCADE",   "CASE",
            "CHECK",   "COLLATE",     "COMMIT",  "CONSTRAINT", "CREATE",   "CROSS",   "DEFAULT",   "DELETE",
            "DESC",    "DISTINCT",    "DOUBLE",  "DROP",       "EACH",     "ELSE",    "END",       "ESCAPE",
            "EXCEPT",  "EXECUTE",     "EXISTS",  "FOR",        "FOREIGN",  "FROM",    "FULL",      "FUNCTION",
            "GROUP",   "HAVING",      "IF",      "IMMEDIATE",  "IN",       "INDEX",   "INNER",     "INSERT",
            "INSTEAD", "INT",         "INTEGER", "INTERSECT",  "INTERVAL", "INTO",    "IS",        "JOIN",
            "KEY",     "LEFT",        "LIKE",    "LIMIT",      "NEW",      "NOT",     "NULL",      "OF",
            "OFFSET",  "OLD",         "ON",      "OR",         "ORDER",    "OUTER",   "PRECISION", "PRIMARY",
            "REAL",    "REFERENCES",  "REPLACE", "RETURNING",  "RETURNS",  "RIGHT",   "ROLLBACK",  "ROW",
            "SELECT",  "SERIAL",      "SET",     "TABLE",      "TEXT",     "THEN",    "TIMESTAMP", "TO",
            "TOP",     "TRANSACTION", "TRIGGER", "UNION",      "UNIQUE",   "UPDATE",  "USING",     "VALUES",
            "VARCHAR", "VIEW",        "WHEN",    "WHERE",      "WITH",     "WITHOUT", "ZONE",
        };
        for (const char* w : list) set.insert(QString::fromLatin1(w));
        return set;
    }();
    return words;
}

QString NumberError(int n)
{
    return QStringLiteral("The value for {%1} is not a number.").arg(n);
}

QString MissingError(int n)
{
    return QStringLiteral("There is no value for {%1}.").arg(n);
}

// A list that is too short, an invalid variant and a null variant all count as missing, so a null
// is refused and not bound as NULL. An empty text is still a value.
bool HasValue(const QVariantList& values, int n)
{
    return n < values.size() && values[n].isValid() && !values[n].isNull();
}

// A bare {n}: a number, or a text that reads as one. Anything else is refused so
// that no value can change what the statement does.
bool BoundNumber(const QVariant& value, QVariant* out)
{
    // Whatever type comes in, only a qint64 or a double goes out. *out is written only when the
    // result is true.
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::SChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            *out = QVariant::fromValue<qint64>(value.toLongLong());
            return true;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong v = value.toULongLong();
            // Above 9223372036854775807 the cast to a signed number would give a negative one, so
            // such values are refused.
            if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return false;
            *out = QVariant::fromValue<qint64>(static_cast<qint64>(v));
            return true;
        }
        case QMetaType::Bool:
            *out = QVariant::fromValue<qint64>(value.toBool() ? 1 : 0);
            return true;
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = value.toDouble();
            // Infinity and NaN are not ordinary numbers and are refused, as they are for texts
            // further down.
            if (!std::isfinite(d))
                return false;
            *out = d;
            return true;
        }
        case QMetaType::QString:
        case QMetaType::QByteArray: {
            const QString text = value.toString().trimmed();
            bool ok = false;
            // Whole numbers are tried first because a double cannot hold them all:
            // 9007199254740993 would come out as 9007199254740992. A whole number too large for
            // qint64 fails here and goes on to the decimal check.
            const qint64 whole = text.toLongLong(&ok, 10);
            if (ok) {
                *out = QVariant::fromValue<qint64>(whole);
                return true;
            }
            static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
            if (!decimal.match(text).hasMatch())
                return false;
            const double d = text.toDouble(&ok);
            // "1e999" has the right shape but is too large for a double, so the result of the
            // conversion still has to be checked.
            if (!ok || !std::isfinite(d))
                return false;
            *out = d;
            return true;
        }
        // Other types end here, dates among them: a date has to stand between quotes in the
        // template to be bound.
        default:
            return false;
    }
}

}  // namespace

QString IsoDateText(const QString& text)
{
    // Only the shape is tested, not the ranges. 20261217 14:30:05 becomes 2026-12-17 14:30:05,
    // while 20261217 without a time stays as it is.
    static const QRegularExpression sqlDate(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = sqlDate.match(text);
    if (!m.hasMatch())
        return text;
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5), m.captured(6));
}

QString BoundText(const QVariant& value)
{
    // Dates and times are written as they stand, with no change of time zone, so a caller who
    // wants UTC in the database has to pass UTC. Fractions of a second are dropped.
    switch (value.typeId()) {
        case QMetaType::QDateTime:
            return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case QMetaType::QDate:
            return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        case QMetaType::QTime:
            return value.toTime().toString(QStringLiteral("HH:mm:ss"));
        default:
            // Text values get the same date conversion as the literals in Translate, so a bound
            // date and a written one have the same form.
            return IsoDateText(value.toString());
    }
}

// One pass with four cases: quoted text, quoted names and comments, words, and single characters.
// The marks of CompileTemplate fall under the last case and come through unchanged. Anything that
// cannot be translated is copied as written, and no error is reported.
QString Translate(const QString& sql, SqlEngine engine)
{
    QString out;
    out.reserve(sql.size() + 32);
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql[i];
        if (c == u'\'') {
            const qsizetype end = QuotedEnd(sql, i, c);
            // The size is tested below because a lone quote at the very end is one character long
            // and would otherwise count as its own closing quote.
            const QString quoted = sql.mid(i, end - i);
            // A whole date text of SQL Server's unseparated form becomes the ISO form
            // both engines read (and that SQLite compares correctly as text).
            if (quoted.size() >= 2 && quoted.endsWith(u'\''))
                out += u'\'' + IsoDateText(quoted.mid(1, quoted.size() - 2)) + u'\'';
            else
                out += quoted;
            i = end;
            continue;
        }
        if (CopyInertText(sql, i, out))
            continue;
        // The look back at the previous character keeps the tail of something like 7d from being
        // taken for a word of its own.
        if (IsIdentStart(c) && (i == 0 || !IsIdentChar(sql[i - 1]))) {
            qsizetype j = i;
            while (j < sql.size() && IsIdentChar(sql[j])) ++j;
            const QString word = sql.mid(i, j - i);
            const qsizetype open = SkipSpaces(sql, j);
            if (open < sql.size() && sql[open] == u'(') {
                if (word.compare(u"GETUTCDATE", Qt::CaseInsensitive) == 0) {
                    // Only empty parentheses are accepted, with or without spaces in them. With
                    // anything else between them the word is copied and the scan goes on behind
                    // it.
                    const qsizetype close = SkipSpaces(sql, open + 1);
                    if (close < sql.size() && sql[close] == u')') {
                        out += UtcNow(engine);
                        i = close + 1;
                        continue;
                    }
                } else if (word.compare(u"DATEADD", Qt::CaseInsensitive) == 0) {
                    QStringList args;
                    qsizetype end = 0;
                    // If the call does not close, has other than three arguments or names an
                    // unknown unit, only the word DATEADD is copied. The scan then goes on at its
                    // parenthesis, so calls nested in the arguments are still translated.
                    if (CallArguments(sql, open, &args, &end) && args.size() == 3) {
                        if (const Unit* unit = FindUnit(args[0])) {
                            // The scan jumps past the whole call, so the number and the date have
                            // to be translated here. This is what makes a GETUTCDATE() or a second
                            // DATEADD inside the call work.
                            out += DateAdd(*unit, Translate(args[1], engine), Translate(args[2], engine), engine);
                            i = end;
                            continue;
                        }
                    }
                }
            }
            out += word;
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// With the values 7 and "Ann", the template UPDATE t SET Name = '{1}' WHERE ID = {0} becomes
// UPDATE t SET Name = ? WHERE ID = ? with the binds "Ann", 7. *out is written only on success.
// error is written without a test for null, so the caller has to pass one.
bool CompileTemplate(const QString& sqlTemplate, const QVariantList& values, SqlEngine engine, CompiledStatement* out,
                     QString* error)
{
    // First pass: placeholders to marks (\x01k\x01, k the index into `binds`), then the
    // dialect translation, then the marks to "?" in their final order.
    QVariantList binds;
    QString marked;
    marked.reserve(sqlTemplate.size());
    // The number in the mark is the size of binds before the append, which is the index the value
    // then gets. A placeholder used twice gets two marks and two entries, since each "?" takes a
    // value of its own.
    auto mark = [&](const QVariant& v) {
        marked += kMark + QString::number(binds.size()) + kMark;
        binds.append(v);
    };
    auto textValue = [&](int n) -> bool {
        if (!HasValue(values, n)) {
            *error = MissingError(n);
            return false;
        }
        mark(BoundText(values[n]));
        return true;
    };

    // A mark character already in the template would be read as the start of a placeholder in the
    // last pass. The values need no such check, because they never enter the text.
    if (sqlTemplate.contains(kMark)) {
        *error = QStringLiteral("The statement holds a control character.");
        return false;
    }
    qsizetype i = 0;
    const QString& s = sqlTemplate;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c == u'\'') {
            const qsizetype end = QuotedEnd(s, i, c);
            const bool closed = end - i >= 2 && s[end - 1] == u'\'';
            const QString inner = closed ? s.mid(i + 1, end - i - 2) : QString();
            int n = 0;
            qsizetype len = 0;
            // The placeholder fills the whole quoted text, so the quotes go away with it: a "?"
            // between quotes would be plain text to the engine.
            if (closed && PlaceholderAt(inner, 0, &n, &len) && len == inner.size()) {
                if (!textValue(n))
                    return false;
                i = end;
                continue;
            }
            // A placeholder inside a longer text: the text is split and concatenated
            // with the bound value, so the value still never becomes SQL text.
            QStringList parts;
            bool any = false;
            if (closed) {
                QString piece;
                qsizetype k = 0;
                while (k < inner.size()) {
                    if (PlaceholderAt(inner, k, &n, &len)) {
                        any = true;
                        if (!piece.isEmpty())
                            parts.append(u'\'' + piece + u'\'');
                        piece.clear();
                        if (!HasValue(values, n)) {
                            *error = MissingError(n);
                            return false;
                        }
                        // '%{0}%' becomes ('%' || CAST(? AS TEXT) || '%'). The cast gives the
                        // parameter a definite type inside the concatenation. The index is read
                        // from binds.size(), so the mark has to be built before the value is
                        // appended.
                        parts.append(
                            QStringLiteral("CAST(%1%2%1 AS TEXT)").arg(QString(kMark), QString::number(binds.size())));
                        binds.append(BoundText(values[n]));
                        k += len;
                        continue;
                    }
                    // Doubled quotes were left doubled in inner, so a piece can be put between
                    // quotes again without further escaping.
                    piece += inner[k];
                    ++k;
                }
                if (!piece.isEmpty())
                    parts.append(u'\'' + piece + u'\'');
            }
            // The parentheses hold the concatenation together beside other operators. A text
            // without placeholders, or one that does not close, is copied with its quotes as it
            // was.
            if (any)
                marked += u'(' + parts.join(QStringLiteral(" || ")) + u')';
            else
                marked += QStringView(s).mid(i, end - i);
            i = end;
            continue;
        }
        // A placeholder in a double-quoted name or in a comment is therefore not replaced and
        // needs no value.
        if (CopyInertText(s, i, marked))
            continue;
        int n = 0;
        qsizetype len = 0;
        if (PlaceholderAt(s, i, &n, &len)) {
            if (!HasValue(values, n)) {
                *error = MissingError(n);
                return false;
            }
            QVariant number;
            if (!BoundNumber(values[n], &number)) {
                *error = NumberError(n);
                return false;
            }
            mark(number);
            i += len;
            continue;
        }
        marked += c;
        ++i;
    }

    const QString translated = Translate(marked, engine);
    CompiledStatement result;
    result.text.reserve(translated.size());
    for (qsizetype k = 0; k < translated.size(); ++k) {
        if (translated[k] != kMark) {
            result.text += translated[k];
            continue;
        }
        // The marks come in pairs, because the template held none of its own and Translate moves
        // an argument as a whole.
        const qsizetype close = translated.indexOf(kMark, k + 1);
        const int index = translated.mid(k + 1, close - k - 1).toInt();
        result.text += u'?';
        // The values are collected in the order the marks are met. For SQLite, DATEADD(day, {0},
        // '{1}') becomes datetime(?, (?) || ' days'), so value 1 is bound first and value 0
        // second.
        result.binds.append(binds.value(index));
        k = close;
    }
    *out = result;
    return true;
}

// Columns, tables and aliases are not told apart. SELECT c.Name, COUNT(ID) FROM Company c gives c,
// Name, ID, Company. Repeats are dropped only when the case is the same, so Name and name would
// both be listed.
QStringList StatementIdentifiers(const QString& sql)
{
    QStringList names;
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            i = QuotedEnd(sql, i, c);
            continue;
        }
        if (c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') {
            i = LineEnd(sql, i);
            continue;
        }
        if (c == u'{') {
            // Skip placeholders: their digits are no names.
            int n = 0;
            qsizetype len = 0;
            if (PlaceholderAt(sql, i, &n, &len)) {
                i += len;
                continue;
            }
        }
        if (IsIdentStart(c) && (i == 0 || !IsIdentChar(sql[i - 1]))) {
            qsizetype j = i;
            while (j < sql.size() && IsIdentChar(sql[j])) ++j;
            const QString word = sql.mid(i, j - i);
            const qsizetype next = SkipSpaces(sql, j);
            // A word before a parenthesis counts as a function. The table in INSERT INTO t (a) is
            // left out by the same rule.
            const bool call = next < sql.size() && sql[next] == u'(';
            if (!call && !Keywords().contains(word.toUpper()) && !names.contains(word))
                names.append(word);
            i = j;
            continue;
        }
        ++i;
    }
    return names;
}

}  // namespace krna::sql
