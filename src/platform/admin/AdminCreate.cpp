// krna5admin create-main and create-roaming, and the helpers every command uses.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>
#include <QUrl>
#include <QRandomGenerator>
#include <random>

#include "platform/CompanyManager.h"
#include "platform/Database.h"
#include "platform/Schema.h"
#include "platform/admin/AdminInternal.h"
#include "platform/admin/AdminTool.h"
#include "shared/Computer.h"
#include "shared/SettingsStore.h"

namespace krna::Admin {

namespace Internal {

// Gives a random ID as 36 characters in the 8-4-4-4-12 form, upper-case and without braces. Two
// 64-bit draws supply the 32 hexadecimal digits, and the version and variant bits are then set
// over them. The engine is thread_local, so threads share no generator state and need no lock.
QString NewUniqueID() {
    // A version 4 GUID from a generator seeded once from the system: QUuid::createUuid
    // asks the CPU's random source for every ID, which is slow where that source is
    // emulated, and the seed command makes a million of them.
    thread_local std::mt19937_64 engine = [] {
        // Four 32-bit values from the system make 128 bits of seed; seed_seq spreads them over the
        // engine's much larger state.
        std::seed_seq seed{QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate(),
                           QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate()};
        return std::mt19937_64(seed);
    }();
    quint64 high = engine(), low = engine();
    // The version is the first digit of the third group, which is bits 12 to 15 of high: a random
    // 9C3F becomes 4C3F.
    high = (high & ~quint64(0xF000)) | 0x4000;                       // version 4
    // Only the top two bits of low are fixed, to binary 10, so the fourth group starts with 8, 9,
    // A or B. A random first digit of F keeps its lower bits 3 and becomes B.
    low = (low & ~(quint64(0xC) << 60)) | (quint64(0x8) << 60);      // RFC 4122 variant
    static const char digits[] = "0123456789ABCDEF";
    char text[36];
    int pos = 0;
    // Writes the lowest nibbles of value, the highest of them first. Bits above them are masked
    // away, which is why the calls below shift a group down but need not cut off what lies over
    // it.
    auto put = [&](quint64 value, int nibbles) {
        for (int i = nibbles - 1; i >= 0; --i) text[pos++] = digits[(value >> (4 * i)) & 0xF];
    };
    put(high >> 32, 8);
    text[pos++] = '-';
    put(high >> 16, 4);
    text[pos++] = '-';
    put(high, 4);
    text[pos++] = '-';
    put(low >> 48, 4);
    text[pos++] = '-';
    put(low, 12);
    return QString::fromLatin1(text, 36);
}

// Makes a SQLite path absolute, because the text ends up in the pointer file and must name the
// same database from another working directory: sqlite:demo.db, given in /data, becomes
// sqlite:/data/demo.db. URLs pass unchanged.
QString AbsoluteConnection(const QString& connection) {
    if (!connection.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive)) return connection;
    const QString path = connection.mid(7);
    // Left as it is, for OpenConnection to refuse with its own message.
    if (path.isEmpty()) return connection;
    return QStringLiteral("sqlite:") + QFileInfo(path).absoluteFilePath();
}

// Returns an open database, or null with the reason in *error. The scheme is checked first, then
// the file, and only then is a connection tried. mustExist concerns SQLite alone; whether a
// PostgreSQL database exists shows when it is opened.
std::unique_ptr<krna::Database> OpenConnection(const QString& connection, bool mustExist,
                                               QString* error) {
    const bool sqlite = connection.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive);
    if (!sqlite && !connection.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) &&
        !connection.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive)) {
        // The text goes through DisplayConnection because even a URL of the wrong scheme may carry
        // a password.
        if (error)
            *error = QStringLiteral("The database '%1' is neither sqlite:PATH nor a postgresql:// URL.")
                         .arg(DisplayConnection(connection));
        return nullptr;
    }
    if (sqlite) {
        const QFileInfo file(connection.mid(7));
        if (connection.size() <= 7) {
            if (error) *error = QStringLiteral("The database 'sqlite:' names no file.");
            return nullptr;
        }
        // SQLite by default makes a missing file when it opens one, so a wrong path would
        // otherwise turn up as an empty database instead of this error.
        if (mustExist && !file.exists()) {
            if (error) *error = QStringLiteral("The database file '%1' does not exist.").arg(file.filePath());
            return nullptr;
        }
        // SQLite makes the file but not the folders above it. mkpath also succeeds when the folder
        // is there already.
        if (!mustExist && !QDir().mkpath(file.absolutePath())) {
            if (error) *error = QStringLiteral("The folder '%1' cannot be created.").arg(file.absolutePath());
            return nullptr;
        }
    }
    auto db = std::make_unique<krna::Database>(connection);
    if (!db->IsOpen()) {
        // simplified() folds the driver's line breaks into spaces, which keeps the error on one
        // line.
        if (error)
            *error = QStringLiteral("Unable to open the database '%1': %2")
                         .arg(DisplayConnection(connection), db->LastSQLErrorDescription().simplified());
        return nullptr;
    }
    return db;
}

// Turns a database value into text according to its type. NULL is tested first, since a null value
// still has a type and would otherwise come out as an empty string or as a bare 0x.
QString DisplayValue(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::QDateTime: return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate: return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    // The bytes 01 and FF give 0x01ff.
    case QMetaType::QByteArray: return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::Double:
    // Fifteen significant digits hide the binary rounding of a double: 0.1 prints as 0.1, where
    // seventeen digits would give 0.10000000000000001.
    case QMetaType::Float: return QString::number(value.toDouble(), 'g', 15);
    default: return value.toString();
    }
}

// Builds the settings key of a profile: Sales gives the agent key followed by \Settings (Sales).
// An empty name means the default profile, which has a key constant of its own.
QString ProfileKey(const QString& profile) {
    if (profile.isEmpty()) return kDefaultProfileKey;
    return kAgentKey + QStringLiteral("\\Settings (") + profile + QLatin1Char(')');
}

// The type is 1 for a main company and 2 for a roaming copy, as the two create functions write it.
// Text that is not a number converts to 0, which is neither.
int CompanyType(krna::Database& db) {
    return db.ExecuteScaler(QStringLiteral("SELECT CompanyType FROM Company"), {}, QStringLiteral("0")).toInt();
}

}  // namespace Internal

using namespace Internal;

namespace {

// Always returns false, so that a caller can set the error and leave in one statement. Callers may
// pass a null error when they don't want the text.
bool Fail(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

// An option of spaces alone counts as missing. The trimming serves the test only; the value itself
// is used as it was given.
bool Require(const QString& value, const char* option, QString* error) {
    if (!value.trimmed().isEmpty()) return true;
    return Fail(error, QStringLiteral("The option --%1 is required.").arg(QString::fromLatin1(option)));
}

// A PostgreSQL database named by the URL that does not exist yet is created through
// the server's maintenance database, so that a demo needs no separate step.
void CreatePostgresDatabaseIfMissing(const QString& connection) {
    QUrl url(connection);
    const QString name = url.path().mid(1);
    // The URL path /demo gives the name demo. Without a plain name nothing is tried, and the
    // OpenConnection call that follows in NewCompanyDatabase reports whatever is wrong; this
    // function has no error of its own to return.
    if (name.isEmpty() || !IsSqlIdentifier(name)) return;
    {
        // If the database opens, it exists and there is nothing to create. The inner block ends
        // the probe before the maintenance connection is made.
        krna::Database probe(connection);
        if (probe.IsOpen()) return;
    }
    // Only the path is replaced, so the server, port, user and parameters stay those of the given
    // URL.
    QUrl maintenance = url;
    maintenance.setPath(QStringLiteral("/postgres"));
    krna::Database admin(maintenance.toString());
    if (!admin.IsOpen()) return;
    // The name was checked to be a plain identifier: it cannot change the statement.
    // Run as it stands: CREATE DATABASE cannot be prepared.
    QSqlQuery create(admin.Connection());
    create.exec(QStringLiteral("CREATE DATABASE ") + name);
    admin.PreTerminate();
}

// Schema on an empty database. The database must not hold a company already.
std::unique_ptr<krna::Database> NewCompanyDatabase(const QString& connection, QString* error) {
    // The pointer file keeps the connection in the clear: a password belongs in the
    // PostgreSQL password file. Refused before anything is created.
    if (!connection.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive) &&
        !QUrl(connection).password().isEmpty()) {
        Fail(error, QStringLiteral("The database URL must not hold a password; keep it in the PostgreSQL "
                                   "password file (~/.pgpass or PGPASSFILE) instead."));
        return nullptr;
    }
    if (!connection.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive))
        CreatePostgresDatabaseIfMissing(connection);
    // mustExist is false: a SQLite file may be new, and its folder is made on the way.
    std::unique_ptr<krna::Database> db = OpenConnection(connection, false, error);
    if (!db) return nullptr;
    if (!CreateCompanySchema(*db, error)) return nullptr;
    return db;
}

// Writes the pointer file by its absolute path and makes its folder when needed. The error message
// shows the path as the user typed it.
bool WritePointerFile(const QString& psd, const QString& name, const QString& connection,
                      const QString& syncFolder, QString* error) {
    const QFileInfo info(psd);
    if (!QDir().mkpath(info.absolutePath()))
        return Fail(error, QStringLiteral("The folder '%1' cannot be created.").arg(info.absolutePath()));
    QString writeError;
    if (!PsdFile::Write(info.absoluteFilePath(), name, connection, syncFolder, &writeError))
        return Fail(error, QStringLiteral("Unable to write '%1': %2").arg(psd, writeError));
    return true;
}

// A folder that exists already is accepted, as it must be when a roaming copy names the SYNC
// folder its main company uses.
bool MakeSyncFolder(const QString& folder, QString* error) {
    if (QDir().mkpath(folder)) return true;
    return Fail(error, QStringLiteral("The sync folder '%1' cannot be created.").arg(folder));
}

}  // namespace

QString DisplayConnection(const QString& connection) {
    if (connection.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive)) return connection;
    QUrl url(connection);
    // Text that can't be parsed is not shown at all, since there is no telling which part of it is
    // a password.
    if (!url.isValid()) return QStringLiteral("(connection text)");
    // user:pw@host comes out as user:***@host; a URL without a password gets no asterisks.
    if (!url.password().isEmpty()) url.setPassword(QStringLiteral("***"));
    return url.toString();
}

std::unique_ptr<krna::Database> OpenCompanyDatabase(const QString& psd, QString* error) {
    PsdFile file;
    if (!QFileInfo::exists(psd) || !file.Load(psd)) {
        Fail(error, QStringLiteral("The company pointer file '%1' cannot be read.").arg(psd));
        return nullptr;
    }
    std::unique_ptr<krna::Database> db = OpenConnection(file.ConnectionString(), true, error);
    if (!db) return nullptr;
    // A database with the schema but no Company row is refused, so callers can count on a company
    // being there. An empty answer converts to 0 and is refused too.
    if (db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM Company"), {}, {}).toInt() < 1) {
        Fail(error, QStringLiteral("The database of '%1' holds no company.").arg(psd));
        return nullptr;
    }
    return db;
}

// The steps run from checks to database, rows, SYNC folder and pointer file, and each starts only
// after the one before it succeeded. With the pointer file last, one written here names a database
// that has its schema, Company row and options. *uniqueId is set only on success.
bool CreateMain(const CreateMainOptions& options, QString* error, QString* uniqueId) {
    if (!Require(options.psd, "psd", error) || !Require(options.database, "database", error) ||
        !Require(options.name, "name", error) || !Require(options.syncFolder, "sync-folder", error))
        return false;
    // Tested before anything is made, so an existing company's pointer file is not overwritten.
    if (QFileInfo::exists(options.psd))
        return Fail(error, QStringLiteral("The company pointer file '%1' exists already.").arg(options.psd));
    const QString connection = AbsoluteConnection(options.database);
    const QString syncFolder = QFileInfo(options.syncFolder).absoluteFilePath();

    std::unique_ptr<krna::Database> db = NewCompanyDatabase(connection, error);
    if (!db) return false;
    const QString id = NewUniqueID();
    // One inserted row is the only good result; any other count is treated as a failure.
    if (db->ExecuteNonQuery(
            QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType, SyncState, LastAuditID, "
                           "NextSequenceToMain, NextSequenceFromMain, ReferenceCode) "
                           "VALUES ('{0}', '{1}', 1, 0, 0, 0, 0, 0)"),
            {id, options.name}) != 1)
        return Fail(error, QStringLiteral("Unable to write the Company row: ") + db->LastSQLErrorDescription());
    const QString option = QStringLiteral(
        "INSERT INTO CompanyOptions (Section, Name, Value) VALUES ('Roaming Workstations', '{0}', '{1}')");
    // The || stops at the first insert that fails, so the error description read below belongs to
    // that statement.
    if (db->ExecuteNonQuery(option, {QStringLiteral("EnableSync"), QStringLiteral("1")}) != 1 ||
        db->ExecuteNonQuery(option, {QStringLiteral("SyncComputerName"), Computer::Current().computerName}) != 1)
        return Fail(error, QStringLiteral("Unable to write the company options: ") + db->LastSQLErrorDescription());
    db->PreTerminate();

    if (!MakeSyncFolder(syncFolder, error)) return false;
    if (!WritePointerFile(options.psd, options.name, connection, syncFolder, error)) return false;
    if (uniqueId) *uniqueId = id;
    return true;
}

// Works on two databases, the main company's and the new copy's, and no transaction spans them;
// the order of the steps is what keeps them in line. All checks on the main company come before
// the copy is created.
bool CreateRoaming(const CreateRoamingOptions& options, QString* error, QString* uniqueId) {
    if (!Require(options.psd, "psd", error) || !Require(options.database, "database", error) ||
        !Require(options.mainPsd, "main", error) || !Require(options.name, "name", error) ||
        !Require(options.syncFolder, "sync-folder", error))
        return false;
    if (QFileInfo::exists(options.psd))
        return Fail(error, QStringLiteral("The company pointer file '%1' exists already.").arg(options.psd));
    const QString connection = AbsoluteConnection(options.database);
    const QString syncFolder = QFileInfo(options.syncFolder).absoluteFilePath();

    std::unique_ptr<krna::Database> main = OpenCompanyDatabase(options.mainPsd, error);
    if (!main) return false;
    if (CompanyType(*main) != 1)
        return Fail(error, QStringLiteral("'%1' is not a main company.").arg(options.mainPsd));
    if (main->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations WHERE Name = '{0}'"),
                            {options.name}, QStringLiteral("0"))
            .toInt() != 0)
        return Fail(error, QStringLiteral("A roaming workstation named '%1' is registered already.").arg(options.name));

    // The lowest reference code not in use: it travels in one byte.
    QSet<int> used;
    const XmlDocument codes = main->ExecuteRead(QStringLiteral("SELECT ReferenceCode FROM RoamingWorkstations"));
    // A row without a readable code counts as 0, which blocks nothing because the search starts at
    // 1.
    for (const pugi::xml_node& row : RecordNodes(codes))
        used.insert(GetXMLFieldLong(QStringLiteral("ReferenceCode"), row, 0));
    // With 1, 2 and 4 in use the search stops at 3. With all of 1 to 255 in use it ends at 256,
    // which the next line refuses.
    int code = 1;
    while (code <= 255 && used.contains(code)) ++code;
    if (code > 255) return Fail(error, QStringLiteral("All 255 reference codes are in use."));

    // The copy first: a failure here leaves nothing registered on the main company.
    std::unique_ptr<krna::Database> copy = NewCompanyDatabase(connection, error);
    if (!copy) return false;
    // The same ID goes into the copy's Company row and the main company's RoamingWorkstations row;
    // it is what ties the two together.
    const QString id = NewUniqueID();
    // CompanyType 2 and SyncState 1 set the copy apart from a main company, which starts with 1
    // and 0. ReferenceCode stays 0 here; the code found above is stored in the main company's row.
    if (copy->ExecuteNonQuery(
            QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType, SyncState, LastAuditID, "
                           "NextSequenceToMain, NextSequenceFromMain, ReferenceCode) "
                           "VALUES ('{0}', '{1}', 2, 1, 0, 0, 0, 0)"),
            {id, options.name}) != 1)
        return Fail(error, QStringLiteral("Unable to write the Company row of the copy: ") +
                               copy->LastSQLErrorDescription());
    copy->PreTerminate();

    if (main->ExecuteNonQuery(
            QStringLiteral("INSERT INTO RoamingWorkstations (UniqueID, Name, SyncState, LastAuditID, "
                           "NextSequenceToRoaming, NextSequenceFromRoaming, ReferenceCode) "
                           "VALUES ('{0}', '{1}', 0, 0, 0, 0, {2})"),
            {id, options.name, code}) != 1)
        return Fail(error, QStringLiteral("Unable to register the workstation on the main company: ") +
                               main->LastSQLErrorDescription());
    main->PreTerminate();

    if (!MakeSyncFolder(syncFolder, error)) return false;
    if (!WritePointerFile(options.psd, options.name, connection, syncFolder, error)) return false;
    // The value name must match the RoamingWorkstation row of the table in AgentSettings.cpp,
    // whose default of 0 holds for a profile that was not marked.
    SettingsStore::WriteNumber(SettingsRoot::CurrentUser, ProfileKey(options.profile),
                               QStringLiteral("RoamingWorkstation"), 1);
    if (uniqueId) *uniqueId = id;
    return true;
}

}  // namespace krna::Admin
