#include "platform/Database.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QThread>
#include <QTime>
#include <QUrl>
#include <atomic>
#include <optional>
#ifdef KRNA_HAVE_LIBPQ
#include <libpq-fe.h>
#endif
#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <sys/vfs.h>
#elif defined(Q_OS_UNIX)
#include <sys/mount.h>
#include <sys/param.h>
#endif

#include "platform/DatabaseTranslate.h"
#include "platform/JournalSamples.h"
#include "platform/Schema.h"
#include "shared/Templates.h"

namespace krna {

namespace {

const QString kNotOpen = QStringLiteral("The database is not open.");

std::atomic<quint64> g_nextConnection{1};

// The fault-injection seam of the tests (FailStatementForTesting).
std::atomic<int> g_statementsRun{0};
std::atomic<int> g_failStatement{0};
std::atomic<bool> g_recordStatements{false};
QMutex g_recordedMutex;
QStringList g_recordedStatements;
const QString kInjectedFailure = QStringLiteral("Injected failure for testing.");

// The statement hook of the tests (SetStatementHookForTesting).
QMutex g_hookMutex;
std::function<void(const QString&)> g_statementHook;
thread_local bool t_inStatementHook = false;

void RunStatementHook(const QString& sqlTemplate)
{
    if (t_inStatementHook)
        return;
    std::function<void(const QString&)> hook;
    {
        QMutexLocker lock(&g_hookMutex);
        hook = g_statementHook;
    }
    if (!hook)
        return;
    t_inStatementHook = true;
    hook(sqlTemplate);
    t_inStatementHook = false;
}

// Counts one statement about to go to the database; true when it is the one that must fail.
bool InjectedFailure(const QString& sqlTemplate)
{
    const int number = g_statementsRun.fetch_add(1) + 1;
    if (g_recordStatements.load()) {
        QMutexLocker lock(&g_recordedMutex);
        g_recordedStatements.append(sqlTemplate);
    }
    const int failAt = g_failStatement.load();
    return failAt > 0 && number == failAt;
}

// Result column names in the case the program writes them. PostgreSQL folds unquoted
// names to lower case, so a row read there names "uniqueid" where the statement and
// the schema say "UniqueID". A statement's own names come first, then the schema's
// (CanonicalIdentifier), then any name an earlier statement of this process used
// (tables a tool or test created itself).
class LearnedNames {
public:
    static LearnedNames& Instance()
    {
        static LearnedNames instance;
        return instance;
    }

    void Learn(const QStringList& names)
    {
        QMutexLocker lock(&m_mutex);
        for (const QString& name : names) {
            const QString lower = name.toLower();
            if (name != lower && !m_known.contains(lower))
                m_known.insert(lower, name);
        }
    }

    QString Canonical(const QString& lower) const
    {
        const QString known = CanonicalIdentifier(lower);
        if (known != lower)
            return known;
        QMutexLocker lock(&m_mutex);
        return m_known.value(lower, lower);
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, QString> m_known;
};

bool StartsWithAggregate(const QString& sql)
{
    static const QRegularExpression aggregate(QStringLiteral("^\\s*SELECT\\s+(MAX|MIN|SUM|AVG|COUNT)\\s*\\("),
                                              QRegularExpression::CaseInsensitiveOption);
    return aggregate.match(sql).hasMatch();
}

// One column value as the text of a result: dates in the ISO form both engines use,
// binary as base64, booleans as 1 and 0, reals in their shortest exact form.
QString ValueText(const QVariant& value)
{
    switch (value.typeId()) {
        case QMetaType::QDateTime:
            return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case QMetaType::QDate:
            return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        case QMetaType::QTime:
            return value.toTime().toString(QStringLiteral("HH:mm:ss"));
        case QMetaType::QByteArray:
            return QString::fromLatin1(value.toByteArray().toBase64());
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case QMetaType::Double:
        case QMetaType::Float:
            return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        default:
            return value.toString();
    }
}

#ifdef KRNA_HAVE_LIBPQ
// PostgreSQL's "timestamp without time zone" (OID 1114) as the server wrote it. The Qt
// driver of this Qt version reads it as a local time, and a UTC time that falls into
// the local clock's spring-forward gap comes back invalid; the server's own text is
// always right.
constexpr Oid kTimestampOid = 1114;

std::optional<QString> RawTimestampText(const QSqlQuery& query, int column)
{
    const QSqlResult* result = query.result();
    if (!result)
        return std::nullopt;
    const QVariant handle = result->handle();
    // The driver hands out its PGresult (registered under the struct's name).
    if (qstrcmp(handle.typeName(), "pg_result*") != 0 && qstrcmp(handle.typeName(), "PGresult*") != 0)
        return std::nullopt;
    PGresult* pg = *static_cast<PGresult* const*>(handle.constData());
    if (!pg || column < 0 || column >= PQnfields(pg) || PQftype(pg, column) != kTimestampOid)
        return std::nullopt;
    // Forward-only queries fetch one row per result.
    const int row = query.isForwardOnly() ? 0 : query.at();
    if (row < 0 || row >= PQntuples(pg) || PQgetisnull(pg, row, column))
        return std::nullopt;
    // Fractions of a second are cut: dates travel to the second.
    return QString::fromLatin1(PQgetvalue(pg, row, column)).left(19);
}
#else
// A build without libpq (the Windows build has no PostgreSQL driver) reads every
// timestamp through the Qt driver.
std::optional<QString> RawTimestampText(const QSqlQuery&, int)
{
    return std::nullopt;
}
#endif

struct ParsedConnection {
    bool valid = false;
    SqlEngine engine = SqlEngine::SQLite;
    QString path;  // SQLite
    QString host, user, password, dbName;
    int port = 5432;
};

ParsedConnection ParseConnection(const QString& text)
{
    ParsedConnection c;
    const QString t = text.trimmed();
    if (t.startsWith(u"sqlite:", Qt::CaseInsensitive)) {
        c.engine = SqlEngine::SQLite;
        c.path = t.mid(7);
        c.valid = !c.path.isEmpty();
        return c;
    }
    if (t.startsWith(u"postgresql://", Qt::CaseInsensitive) || t.startsWith(u"postgres://", Qt::CaseInsensitive)) {
        const QUrl url(t, QUrl::StrictMode);
        c.engine = SqlEngine::PostgreSQL;
        c.host = url.host();
        c.user = url.userName(QUrl::FullyDecoded);
        c.password = url.password(QUrl::FullyDecoded);
        c.port = url.port(5432);
        c.dbName = url.path(QUrl::FullyDecoded);
        if (c.dbName.startsWith(u'/'))
            c.dbName.remove(0, 1);
        c.valid = url.isValid() && !c.host.isEmpty() && !c.dbName.isEmpty();
        return c;
    }
    return c;
}

// The journal lock of a PostgreSQL mark (see JournalReadSnapshot). A writer that asks
// for the journal while the lock is wanted or held waits behind it, so the wait is
// kept short and tried a few times rather than once for long: business writes never
// wait more than one short timeout at a time.
constexpr int kJournalLockTries = 4;
const QString kJournalLockTimeout = QStringLiteral("SET LOCAL lock_timeout = '250ms'");
constexpr unsigned long kJournalLockPauseMs = 250;

const QString kMarkQuery = QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog");

// A whole number from a scalar text; empty when there is none (a failed read).
std::optional<qint64> MarkValue(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Once the journal lock could not be had, further marks of the same connection give up
// at once for this long (the rest of the pass), instead of holding the business
// application's writers back again for every workstation.
constexpr qint64 kJournalBusyBackOffMs = 30 * 1000;

}  // namespace

// Holds AuditLog in SHARE mode on a second session of the same database: the lock waits
// for every open transaction that has written journal entries and holds new ones back
// until Release(). The session's statements go through Database, so the test seam sees
// them too.
class Database::JournalLock {
public:
    explicit JournalLock(Database& session) : m_session(session) {}
    ~JournalLock() { Release(); }

    bool Take(QString* error)
    {
        if (!m_session.IsOpen()) {
            *error = QStringLiteral("A second connection for the journal lock could not be opened: ") +
                     m_session.LastSQLErrorDescription();
            return false;
        }
        QString last;
        for (int attempt = 1; attempt <= kJournalLockTries; ++attempt) {
            if (attempt > 1)
                QThread::msleep(kJournalLockPauseMs);
            if (m_session.ExecuteNonQuery(QStringLiteral("BEGIN")) < 0) {
                last = m_session.LastSQLErrorDescription();
                continue;
            }
            if (m_session.ExecuteNonQuery(kJournalLockTimeout) >= 0 &&
                m_session.ExecuteNonQuery(QStringLiteral("LOCK TABLE AuditLog IN SHARE MODE")) >= 0) {
                m_held = true;
                return true;
            }
            last = m_session.LastSQLErrorDescription();
            m_session.ExecuteNonQuery(QStringLiteral("ROLLBACK"));
        }
        *error = QStringLiteral(
                     "The journal could not be read up to a safe point because a transaction that writes "
                     "it stayed open (") +
                 last + QStringLiteral(").");
        return false;
    }

    void Release()
    {
        if (!m_held)
            return;
        m_held = false;
        if (m_session.ExecuteNonQuery(QStringLiteral("COMMIT")) < 0)
            m_session.ExecuteNonQuery(QStringLiteral("ROLLBACK"));
    }

private:
    Database& m_session;
    bool m_held = false;
};

bool IsSqlIdentifier(const QString& text)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(text).hasMatch();
}

Database::Database(const QString& connectionString)
    : m_connectionString(connectionString),
      m_connectionName(QStringLiteral("krna-db-%1").arg(g_nextConnection.fetch_add(1)))
{
    const ParsedConnection c = ParseConnection(connectionString);
    m_engine = c.engine;
    if (!c.valid) {
        m_lastError = QStringLiteral("The connection text is not a valid database connection.");
        return;
    }
    if (c.engine == SqlEngine::SQLite) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        m_db.setDatabaseName(c.path);
        // Another process (the product, a second agent) may hold the write lock for a
        // moment; wait for it instead of failing the statement.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    } else {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
        m_db.setHostName(c.host);
        m_db.setPort(c.port);
        m_db.setDatabaseName(c.dbName);
        m_db.setUserName(c.user);
        if (!c.password.isEmpty())
            m_db.setPassword(c.password);
        // Without a password in the text, libpq takes it from the user's password file.
        m_db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    if (!m_db.open()) {
        SetLastError(m_db.lastError().text());
        return;
    }
    if (c.engine == SqlEngine::SQLite) {
        QSqlQuery pragma(m_db);
        pragma.exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
        // On a local disk, readers (the product, a second agent) are not blocked by the
        // writer. On a network share the write-ahead log would corrupt the database
        // (SQLite cannot share its index there), so the rollback journal is kept, and a
        // file switched to the log while it lay on a local disk goes back to it.
        pragma.exec(OnLocalFileSystem(c.path) ? QStringLiteral("PRAGMA journal_mode = WAL")
                                              : QStringLiteral("PRAGMA journal_mode = DELETE"));
    }
}

Database::~Database()
{
    m_journalLockSession.reset();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
}

bool Database::IsLocalFileSystemType(qint64 type)
{
    // Linux statfs magic numbers of file systems that are not of this computer.
    static constexpr qint64 kNotLocal[] = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x564C,      // NCP (NetWare)
        0x73757245,  // Coda
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x00C36400,  // Ceph
        0x01021997,  // 9P
        0x65735546,  // FUSE (sshfs, rclone, ... : unknown, so not local)
        0x0BD00BD0,  // Lustre
        0x47504653,  // GPFS
        0x01161970,  // GFS2
        0x7461636F,  // OCFS2
        0x20030528,  // OrangeFS
    };
    for (const qint64 notLocal : kNotLocal) {
        if (type == notLocal)
            return false;
    }
    return true;
}

bool Database::OnLocalFileSystem(const QString& path)
{
    if (path.isEmpty() || path == QLatin1String(":memory:"))
        return true;
    const QFileInfo info(path);
    const QString existing = info.exists() ? info.absoluteFilePath() : info.absolutePath();
#if defined(Q_OS_WIN)
    const QString native = QDir::toNativeSeparators(existing);
    if (native.startsWith(QLatin1String("\\\\")) && !native.startsWith(QLatin1String("\\\\?\\")))
        return false;  // a UNC path: \\server\share
    if (native.startsWith(QLatin1String("\\\\?\\UNC\\"), Qt::CaseInsensitive))
        return false;
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(reinterpret_cast<const wchar_t*>(native.utf16()), volume, MAX_PATH))
        return false;
    const UINT type = GetDriveTypeW(volume);
    return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK || type == DRIVE_CDROM;
#elif defined(Q_OS_LINUX)
    struct statfs fs {};
    if (statfs(QFile::encodeName(existing).constData(), &fs) != 0)
        return false;
    return IsLocalFileSystemType(static_cast<qint64>(static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul));
#elif defined(Q_OS_UNIX)
    struct statfs fs {};
    if (statfs(QFile::encodeName(existing).constData(), &fs) != 0)
        return false;
    return (fs.f_flags & MNT_LOCAL) != 0;
#else
    return true;
#endif
}

bool Database::IsOpen() const
{
    return m_db.isValid() && m_db.isOpen();
}

SqlEngine Database::Engine() const
{
    return m_engine;
}

QString Database::ConnectionString() const
{
    return m_connectionString;
}

QString Database::DisplayConnectionString() const
{
    return MaskedConnectionString(m_connectionString);
}

namespace {

const QString kMask = QStringLiteral("***");

// The text between the first ':' of the user part and the last '@' before the query,
// the password of "scheme://user:password@host/...", replaced by the mask. Read from the
// text alone, so that a text QUrl does not take as a URL (a password with an unencoded
// '/' or '@', a missing database name, a bad port) is masked as well. A '@' further on
// (in a database name) makes more of the text masked, never less.
QString MaskUserPassword(const QString& text)
{
    const qsizetype queryAt = text.indexOf(u'?');
    const qsizetype at = text.lastIndexOf(u'@', queryAt >= 0 ? queryAt : -1);
    if (at < 0)
        return text;
    const qsizetype schemeEnd = text.indexOf(u"://");
    qsizetype userStart = 0;
    if (schemeEnd >= 0 && schemeEnd < at)
        userStart = schemeEnd + 3;
    else if (const qsizetype slash = text.lastIndexOf(u'/', at); slash >= 0)
        userStart = slash + 1;
    const qsizetype colon = text.indexOf(u':', userStart);
    if (colon < 0 || colon > at)
        return text;
    return text.left(colon + 1) + kMask + text.mid(at);
}

// The value of every "password=" option (a URL's query, libpq's key=value form).
QString MaskPasswordOptions(const QString& text)
{
    static const QRegularExpression option(QStringLiteral(R"((password\s*=\s*)('(?:[^'\\]|\\.)*'|[^\s&]+))"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString masked = text;
    return masked.replace(option, QStringLiteral("\\1***"));
}

}  // namespace

QString Database::MaskedConnectionString(const QString& connectionString)
{
    const QString t = connectionString.trimmed();
    if (t.startsWith(u"sqlite:", Qt::CaseInsensitive))
        return connectionString;
    QString masked = t;
    const QUrl url(t, QUrl::StrictMode);
    const QString password = url.isValid() ? url.password(QUrl::FullyDecoded) : QString();
    if (!password.isEmpty()) {
        QUrl shown = url;
        shown.setPassword(kMask);
        masked = shown.toString().replace(password, kMask);
    } else if (url.isValid() && !url.host().isEmpty()) {
        masked = url.toString();
    }
    return MaskPasswordOptions(MaskUserPassword(masked));
}

QString Database::Translate(const QString& sql) const
{
    return sql::Translate(sql, m_engine);
}

QString Database::DisplayText(const QString& sqlTemplate, const QVariantList& values)
{
    return FillTemplate(sqlTemplate, values);
}

QString Database::LastSQLErrorDescription() const
{
    return m_lastError;
}

bool Database::LastErrorTransient() const
{
    return m_lastErrorTransient;
}

bool Database::IsTransientSqliteCode(int code)
{
    switch (code & 0xff) {
        case 5:   // SQLITE_BUSY
        case 6:   // SQLITE_LOCKED
        case 7:   // SQLITE_NOMEM
        case 8:   // SQLITE_READONLY
        case 9:   // SQLITE_INTERRUPT
        case 10:  // SQLITE_IOERR
        case 11:  // SQLITE_CORRUPT: the database's fault, never the incoming file's
        case 13:  // SQLITE_FULL
        case 14:  // SQLITE_CANTOPEN
        case 15:  // SQLITE_PROTOCOL
        case 26:  // SQLITE_NOTADB
            return true;
        default:
            return false;
    }
}

bool Database::IsTransientError(SqlEngine engine, const QSqlError& error)
{
    if (error.type() == QSqlError::NoError)
        return false;
    if (error.type() == QSqlError::ConnectionError)
        return true;
    const QString code = error.nativeErrorCode().trimmed();
    if (engine == SqlEngine::SQLite) {
        bool ok = false;
        const int value = code.toInt(&ok);
        return ok && IsTransientSqliteCode(value);
    }
    // PostgreSQL SQLSTATE classes: connection exception, transaction rollback
    // (serialization, deadlock), insufficient resources (disk full, out of memory),
    // operator intervention (shutdown, cancel), system error (I/O), and a lock not
    // granted in time. An empty code is a client-side failure: the connection.
    if (code.isEmpty())
        return true;
    static const QStringList kClasses{QStringLiteral("08"), QStringLiteral("40"), QStringLiteral("53"),
                                      QStringLiteral("57"), QStringLiteral("58"), QStringLiteral("XX")};
    return kClasses.contains(code.left(2)) || code == QLatin1String("55P03") || code == QLatin1String("55006");
}

void Database::SetLastError(const QString& text)
{
    QString clean = text.trimmed();
    // A driver's message must never carry the password into a log line.
    const ParsedConnection c = ParseConnection(m_connectionString);
    if (!c.password.isEmpty()) {
        clean.replace(c.password, QStringLiteral("***"));
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(c.password));
        clean.replace(encoded, QStringLiteral("***"));
    }
    m_lastError = clean;
}

QSqlDatabase& Database::Connection()
{
    return m_db;
}

bool Database::Compile(QSqlQuery& query, const QString& sqlTemplate, const QVariantList& values,
                       sql::CompiledStatement* statement)
{
    m_lastError.clear();
    m_lastErrorTransient = false;
    if (!IsOpen()) {
        m_lastError = kNotOpen;
        m_lastErrorTransient = true;
        return false;
    }
    QString error;
    if (!sql::CompileTemplate(sqlTemplate, values, m_engine, statement, &error)) {
        m_lastError = error;
        return false;
    }
    if (InjectedFailure(sqlTemplate)) {
        // A refusal of the database, never of the values a statement carries.
        m_lastError = kInjectedFailure;
        m_lastErrorTransient = true;
        return false;
    }
    RunStatementHook(sqlTemplate);
    LearnedNames::Instance().Learn(sql::StatementIdentifiers(sqlTemplate));
    query.setForwardOnly(true);
    return true;
}

bool Database::Prepare(QSqlQuery& query, const QString& sqlTemplate, const QVariantList& values)
{
    sql::CompiledStatement statement;
    if (!Compile(query, sqlTemplate, values, &statement))
        return false;
    if (!query.prepare(statement.text)) {
        SetLastError(query.lastError().text());
        m_lastErrorTransient = IsTransientError(m_engine, query.lastError());
        return false;
    }
    for (const QVariant& v : statement.binds) query.addBindValue(v);
    return true;
}

bool Database::Run(QSqlQuery& query, const QString& sqlTemplate, const QVariantList& values)
{
    sql::CompiledStatement statement;
    if (!Compile(query, sqlTemplate, values, &statement))
        return false;
    bool ok = false;
    if (statement.binds.isEmpty()) {
        // Statements without values run as they stand (PostgreSQL cannot prepare
        // every kind of statement, e.g. CREATE TABLE).
        ok = query.exec(statement.text);
    } else {
        ok = query.prepare(statement.text);
        if (ok) {
            for (const QVariant& v : statement.binds) query.addBindValue(v);
            ok = query.exec();
        }
    }
    if (!ok) {
        SetLastError(query.lastError().text());
        m_lastErrorTransient = IsTransientError(m_engine, query.lastError());
    }
    return ok;
}

QString Database::ExecuteScaler(const QString& sqlTemplate, const QVariantList& values, const QString& defaultText)
{
    QSqlQuery query(m_db);
    if (!Run(query, sqlTemplate, values))
        return defaultText;
    if (!query.next())
        return defaultText;
    bool isNull = false;
    const QString text = ColumnText(query, 0, &isNull);
    if (isNull) {
        // MAX(ID) of an empty table reads as 0: the callers put the value into a
        // statement as a number (e.g. LastAuditID = {1}) and need one there.
        if (defaultText.isEmpty() && StartsWithAggregate(sqlTemplate))
            return QStringLiteral("0");
        return defaultText;
    }
    return text;
}

qint64 Database::ExecuteNonQuery(const QString& sqlTemplate, const QVariantList& values)
{
    QSqlQuery query(m_db);
    if (!Run(query, sqlTemplate, values))
        return -1;
    if (query.isSelect()) {
        qint64 rows = 0;
        while (query.next()) ++rows;
        return rows;
    }
    return query.numRowsAffected();
}

XmlDocument Database::ExecuteRead(const QString& sqlTemplate, const QVariantList& values)
{
    QSqlQuery query(m_db);
    if (!Run(query, sqlTemplate, values))
        return nullptr;

    const QSqlRecord record = query.record();
    const QStringList stated = sql::StatementIdentifiers(sqlTemplate);
    QHash<QString, QString> statedCase;
    for (const QString& name : stated) {
        if (!statedCase.contains(name.toLower()))
            statedCase.insert(name.toLower(), name);
    }
    QVector<QByteArray> names;
    names.reserve(record.count());
    for (int i = 0; i < record.count(); ++i) {
        QString name = record.fieldName(i);
        if (m_engine == SqlEngine::PostgreSQL && name == name.toLower()) {
            const QString lower = name;
            name = statedCase.value(lower, LearnedNames::Instance().Canonical(lower));
        }
        // An unnamed expression column ("COUNT(*)") cannot be an element name.
        if (!IsSqlIdentifier(name))
            name = QStringLiteral("Column%1").arg(i + 1);
        names.append(name.toUtf8());
    }

    auto doc = std::make_shared<pugi::xml_document>();
    pugi::xml_node records = doc->append_child("Records");
    while (query.next()) {
        pugi::xml_node row = records.append_child("Record");
        for (int i = 0; i < names.size(); ++i) {
            bool isNull = false;
            const QString text = ColumnText(query, i, &isNull);
            if (isNull)
                continue;
            // Values stay as they are in the document (line breaks included); the
            // field readers return them unchanged.
            row.append_child(names[i].constData()).text().set(text.toUtf8().constData());
        }
    }
    if (query.lastError().isValid()) {
        SetLastError(query.lastError().text());
        return nullptr;
    }
    return doc;
}

QString Database::ColumnText(const QSqlQuery& query, int column, bool* isNull)
{
    const QVariant value = query.value(column);
    if (isNull)
        *isNull = value.isNull();
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime) {
        if (const std::optional<QString> raw = RawTimestampText(query, column))
            return *raw;
    }
    return ValueText(value);
}

bool Database::Begin()
{
    // SQLite: take the write lock now, so that a transaction never fails half-way
    // because another connection wrote after it began reading.
    return ExecuteNonQuery(m_engine == SqlEngine::SQLite ? QStringLiteral("BEGIN IMMEDIATE")
                                                         : QStringLiteral("BEGIN")) >= 0;
}

bool Database::Commit()
{
    return ExecuteNonQuery(QStringLiteral("COMMIT")) >= 0;
}

bool Database::Rollback()
{
    return ExecuteNonQuery(QStringLiteral("ROLLBACK")) >= 0;
}

bool Database::SetJournalSuppressed(bool suppressed)
{
    if (m_engine == SqlEngine::SQLite) {
        // The single row of JournalControl is read by the journal triggers.
        return ExecuteNonQuery(QStringLiteral("UPDATE JournalControl SET Suppressed = {0}"), {suppressed ? 1 : 0}) == 1;
    }
    // Transaction-local: it ends with the transaction whatever happens.
    const QString result = ExecuteScaler(QStringLiteral("SELECT set_config('krna.suppress_journal', '{0}', true)"),
                                         {suppressed ? QStringLiteral("1") : QStringLiteral("0")});
    return result == (suppressed ? u"1" : u"0");
}

bool Database::SetJournalOrigin(const QString& workstationUniqueId)
{
    if (m_engine == SqlEngine::SQLite) {
        if (workstationUniqueId.isEmpty())
            return ExecuteNonQuery(QStringLiteral("UPDATE JournalControl SET Origin = NULL")) == 1;
        return ExecuteNonQuery(QStringLiteral("UPDATE JournalControl SET Origin = '{0}'"), {workstationUniqueId}) == 1;
    }
    const QString result = ExecuteScaler(QStringLiteral("SELECT set_config('krna.journal_origin', '{0}', true)"),
                                         {workstationUniqueId}, QStringLiteral("-"));
    return result == workstationUniqueId;
}

bool Database::JournalNamesOrigin()
{
    if (m_journalNamesOrigin)
        return true;
    const QString count =
        m_engine == SqlEngine::SQLite
            ? ExecuteScaler(QStringLiteral("SELECT (SELECT COUNT(*) FROM pragma_table_info('AuditLog') WHERE "
                                           "LOWER(name) = 'originuniqueid') + (SELECT COUNT(*) FROM "
                                           "pragma_table_info('JournalControl') WHERE LOWER(name) = 'origin')"))
            : ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                                           "current_schema() AND table_name = 'auditlog' AND column_name = "
                                           "'originuniqueid'"));
    m_journalNamesOrigin = count.trimmed() == (m_engine == SqlEngine::SQLite ? u"2" : u"1");
    return m_journalNamesOrigin;
}

Database& Database::JournalLockSession()
{
    if (!m_journalLockSession || !m_journalLockSession->IsOpen())
        m_journalLockSession = std::make_unique<Database>(m_connectionString);
    return *m_journalLockSession;
}

bool Database::TakeJournalLock(JournalLock& lock, QString* error)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now < m_journalBusyUntilMs) {
        *error = m_journalBusyError;
        return false;
    }
    if (lock.Take(error))
        return true;
    m_journalBusyUntilMs = now + kJournalBusyBackOffMs;
    m_journalBusyError = *error;
    return false;
}

std::optional<qint64> Database::ReadSafeAuditMarkInOwnTransaction()
{
    // The lock is this transaction's own (it never conflicts with the transaction's own
    // journal writes) and lasts until it ends; each try is a savepoint, so that a lock
    // not granted in time does not abort the transaction.
    const QString previous = ExecuteScaler(QStringLiteral("SELECT current_setting('lock_timeout')"));
    QString last;
    bool locked = false;
    for (int attempt = 1; attempt <= kJournalLockTries && !locked; ++attempt) {
        if (attempt > 1)
            QThread::msleep(kJournalLockPauseMs);
        if (ExecuteNonQuery(QStringLiteral("SAVEPOINT krna_journal_mark")) < 0)
            return std::nullopt;
        if (ExecuteScaler(QStringLiteral("SELECT set_config('lock_timeout', '250ms', true)")).isEmpty() ||
            ExecuteNonQuery(QStringLiteral("LOCK TABLE AuditLog IN SHARE MODE")) < 0) {
            last = LastSQLErrorDescription();
            ExecuteNonQuery(QStringLiteral("ROLLBACK TO SAVEPOINT krna_journal_mark"));
            continue;
        }
        locked = ExecuteNonQuery(QStringLiteral("RELEASE SAVEPOINT krna_journal_mark")) >= 0;
        if (!locked)
            last = LastSQLErrorDescription();
    }
    if (!locked) {
        SetLastError(QStringLiteral("The journal could not be read up to a safe point because a transaction that "
                                    "writes it stayed open (") +
                     last + QStringLiteral(")."));
        return std::nullopt;
    }
    if (!previous.isEmpty())
        ExecuteScaler(QStringLiteral("SELECT set_config('lock_timeout', '{0}', true)"), {previous});
    return MarkValue(ExecuteScaler(kMarkQuery));
}

std::optional<qint64> Database::ReadSafeAuditMark()
{
    if (m_engine == SqlEngine::SQLite)
        return MarkValue(ExecuteScaler(kMarkQuery));
    // Inside a transaction of this connection that has written the journal (the reset
    // data of a roaming copy empties it), a second session would wait for this one.
    const QString own = ExecuteScaler(
        QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE pid = pg_backend_pid() AND locktype = 'relation' AND "
                       "relation = to_regclass('auditlog') AND mode = 'RowExclusiveLock'"));
    if (own.trimmed().toLongLong() > 0)
        return ReadSafeAuditMarkInOwnTransaction();
    SampleJournal(*this, JournalLockSession());
    JournalLock lock(JournalLockSession());
    QString error;
    if (!TakeJournalLock(lock, &error)) {
        // A writer stays open: the unbroken run of committed entries above the known
        // mark is final (JournalSamples.h).
        const OpenJournalWriters writers = FindOpenJournalWriters(*this, JournalLockSession());
        if (writers.mark) {
            if (const std::optional<qint64> run = CommittedRunEnd(*this, *writers.mark)) {
                KeepSafeJournalMark(JournalLockSession(), *run);
                return run;
            }
        }
        SetLastError(
            writers.blocker.isEmpty() ? error : error + QStringLiteral(" Open: ") + writers.blocker + QLatin1Char('.'));
        return std::nullopt;
    }
    // Read after the lock was granted: every entry up to the value has committed.
    const std::optional<qint64> mark = MarkValue(ExecuteScaler(kMarkQuery));
    lock.Release();
    if (mark)
        KeepSafeJournalMark(JournalLockSession(), *mark);
    return mark;
}

JournalReadSnapshot::JournalReadSnapshot(Database& db) : m_db(db)
{
    if (!db.IsOpen()) {
        m_error = QStringLiteral("The database is not open.");
        return;
    }
    if (db.m_inReadSnapshot) {
        m_error = QStringLiteral("A read snapshot is already open on this connection.");
        return;
    }
    std::optional<Database::JournalLock> lock;
    // PostgreSQL with a journal writer that stays open: the snapshot is taken after the
    // writers were looked at, and the mark stands below the oldest (JournalSamples.h).
    std::optional<qint64> belowWriters;
    if (db.Engine() == SqlEngine::PostgreSQL) {
        SampleJournal(db, db.JournalLockSession());
        lock.emplace(db.JournalLockSession());
        if (!db.TakeJournalLock(*lock, &m_error)) {
            lock.reset();
            const OpenJournalWriters writers = FindOpenJournalWriters(db, db.JournalLockSession());
            if (!writers.mark) {
                if (!writers.blocker.isEmpty())
                    m_error += QStringLiteral(" Open: ") + writers.blocker + QLatin1Char('.');
                return;
            }
            belowWriters = writers.mark;
            m_heldBack = writers.blocker;
            m_error.clear();
        }
    }
    const QString begin = db.Engine() == SqlEngine::SQLite ? QStringLiteral("BEGIN")
                                                           : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ");
    if (db.ExecuteNonQuery(begin) < 0) {
        m_error = QStringLiteral("A read transaction could not be started: ") + db.LastSQLErrorDescription();
        return;
    }
    // The first read fixes the snapshot (on PostgreSQL while the lock is held).
    const std::optional<qint64> mark = MarkValue(db.ExecuteScaler(kMarkQuery));
    if (lock)
        lock->Release();
    if (!mark) {
        m_error = QStringLiteral("The journal's high-water mark could not be read: ") + db.LastSQLErrorDescription();
        db.ExecuteNonQuery(QStringLiteral("ROLLBACK"));
        return;
    }
    m_mark = *mark;
    if (belowWriters) {
        // In the snapshot: the run of committed entries above the known mark.
        const std::optional<qint64> run = CommittedRunEnd(db, *belowWriters);
        if (!run) {
            m_error =
                QStringLiteral("The journal could not be read up to a safe point: ") + db.LastSQLErrorDescription();
            db.ExecuteNonQuery(QStringLiteral("ROLLBACK"));
            return;
        }
        m_mark = std::min(*mark, *run);
    }
    if (db.Engine() == SqlEngine::PostgreSQL)
        KeepSafeJournalMark(db.JournalLockSession(), m_mark);
    m_open = true;
    db.m_inReadSnapshot = true;
}

JournalReadSnapshot::~JournalReadSnapshot()
{
    End();
}

bool JournalReadSnapshot::End()
{
    if (!m_open)
        return true;
    m_open = false;
    m_db.m_inReadSnapshot = false;
    // Committed rather than rolled back: a notice recorded meanwhile is kept.
    if (m_db.ExecuteNonQuery(QStringLiteral("COMMIT")) >= 0)
        return true;
    m_db.ExecuteNonQuery(QStringLiteral("ROLLBACK"));
    return false;
}

void Database::FailStatementForTesting(int n, bool record)
{
    QMutexLocker lock(&g_recordedMutex);
    g_failStatement.store(n > 0 ? n : 0);
    g_statementsRun.store(0);
    g_recordStatements.store(record);
    g_recordedStatements.clear();
}

void Database::SetStatementHookForTesting(std::function<void(const QString& sqlTemplate)> hook)
{
    QMutexLocker lock(&g_hookMutex);
    g_statementHook = std::move(hook);
}

QStringList Database::StatementsRecordedForTesting()
{
    QMutexLocker lock(&g_recordedMutex);
    return g_recordedStatements;
}

void Database::PreTerminate()
{
    if (m_db.isValid())
        m_db.close();
}

}  // namespace krna
