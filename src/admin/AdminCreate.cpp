// krna5admin create-main and create-roaming, and the helpers every command uses.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlQuery>
#include <QUrl>
#include <random>

#include "admin/AdminInternal.h"
#include "admin/AdminTool.h"
#include "platform/CompanyManager.h"
#include "platform/Database.h"
#include "platform/Schema.h"
#include "shared/AgentSettings.h"
#include "shared/Computer.h"
#include "shared/SettingsStore.h"

namespace krna::Admin {

namespace Internal {

// Returns 36 characters in upper case without braces, as 8-4-4-4-12 hex digits. The IDs serve to
// tell rows and files apart and are not meant as secrets.
QString NewUniqueID()
{
    // A version 4 GUID from a generator seeded once from the system: QUuid::createUuid
    // asks the CPU's random source for every ID, which is slow where that source is
    // emulated, and the seed command makes a million of them.
    thread_local std::mt19937_64 engine = [] {
        // Four 32-bit numbers give 128 bits of system randomness. Being thread_local, the engine
        // is seeded once per thread and needs no lock.
        std::seed_seq seed{QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate(),
                           QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate()};
        return std::mt19937_64(seed);
    }();
    quint64 high = engine(), low = engine();
    // Clears the lowest group's top digit and sets it to 4. If high ends in A7C3, it becomes 47C3,
    // which is printed as the third group.
    high = (high & ~quint64(0xF000)) | 0x4000;                   // version 4
    // Sets the top two bits of low to binary 10, so the fourth group starts with 8, 9, A or B. A
    // leading F (1111) becomes B (1011).
    low = (low & ~(quint64(0xC) << 60)) | (quint64(0x8) << 60);  // RFC 4122 variant
    static const char digits[] = "0123456789ABCDEF";
    char text[36];
    int pos = 0;
    // Writes the lowest nibbles of value, highest first, so the callers below need not mask off
    // the bits above: put(high >> 16, 4) prints just bits 16 to 31.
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

// Makes a SQLite path independent of the current folder, because the string is stored in the
// pointer file and read later by processes started elsewhere. Run in /srv, sqlite:demo.db becomes
// sqlite:/srv/demo.db; a PostgreSQL URL passes unchanged.
QString AbsoluteConnection(const QString& connection)
{
    if (!connection.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive))
        return connection;
    // Seven is the length of "sqlite:". OpenConnection cuts the path at the same place.
    const QString path = connection.mid(7);
    // Left as it is so that OpenConnection can refuse it: an empty path must not be turned into an
    // absolute one here.
    if (path.isEmpty())
        return connection;
    return QStringLiteral("sqlite:") + QFileInfo(path).absoluteFilePath();
}

// What is wrong with a postgresql:// URL, in words; empty when nothing is.
QString UrlProblem(const QString& connection)
{
    // Strict mode rejects malformed URLs instead of repairing them. The checks below run in order
    // and the first problem found is the one reported.
    const QUrl url(connection, QUrl::StrictMode);
    if (!url.isValid()) {
        const QString why = url.errorString();
        if (why.contains(QLatin1String("port"), Qt::CaseInsensitive))
            return QStringLiteral("its port is not a number from 1 to 65535");
        return QStringLiteral("it is not a valid URL (%1)").arg(why);
    }
    if (url.host().isEmpty())
        return QStringLiteral("it names no host (postgresql://user@HOST:port/name)");
    if (url.userName().isEmpty())
        return QStringLiteral("it names no user (postgresql://USER@host:port/name)");
    // The path begins with a slash, so /demo gives the name demo; a URL without a path gives an
    // empty name.
    const QString name = url.path().mid(1);
    if (name.isEmpty())
        return QStringLiteral("it names no database (postgresql://user@host:port/NAME)");
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("its database name '%1' holds a '/'").arg(name);
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("it has a '?' or '#' part, which is not read");
    return {};
}

// Checks the form of the connection string, then opens it; returns null with the error set on
// failure. For SQLite, mustExist decides between refusing a missing file and making its folder. It
// has no effect on a PostgreSQL URL.
std::unique_ptr<krna::Database> OpenConnection(const QString& connection, bool mustExist, QString* error)
{
    const bool sqlite = connection.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive);
    if (!sqlite && !connection.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) &&
        !connection.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive)) {
        // Messages show the masked form, because the string may hold a password.
        if (error)
            *error = QStringLiteral("The database '%1' is neither sqlite:PATH nor a postgresql:// URL.")
                         .arg(krna::Database::MaskedConnectionString(connection));
        return nullptr;
    }
    if (!sqlite) {
        const QString problem = UrlProblem(connection);
        if (!problem.isEmpty()) {
            if (error)
                *error = QStringLiteral("The database URL '%1' is wrong: %2.")
                             .arg(krna::Database::MaskedConnectionString(connection), problem);
            return nullptr;
        }
    }
    if (sqlite) {
        const QFileInfo file(connection.mid(7));
        // Seven characters or fewer means nothing follows the prefix. Without this check the empty
        // path would go on to the file tests.
        if (connection.size() <= 7) {
            if (error)
                *error = QStringLiteral("The database 'sqlite:' names no file.");
            return nullptr;
        }
        // SQLite by default creates a missing file when it opens one, so a mistyped path would
        // give an empty database instead of an error.
        if (mustExist && !file.exists()) {
            if (error)
                *error = QStringLiteral("The database file '%1' does not exist.").arg(file.filePath());
            return nullptr;
        }
        // SQLite can create the file but not the folders above it.
        if (!mustExist && !QDir().mkpath(file.absolutePath())) {
            if (error)
                *error = QStringLiteral("The folder '%1' cannot be created.").arg(file.absolutePath());
            return nullptr;
        }
    }
    auto db = std::make_unique<krna::Database>(connection);
    if (!db->IsOpen()) {
        if (error)
            *error = QStringLiteral("Unable to open the database '%1': %2")
                         .arg(krna::Database::MaskedConnectionString(connection),
                              db->LastSQLErrorDescription().simplified());
        return nullptr;
    }
    return db;
}

// Turns a database value into text for people. Dates get a fixed form that does not depend on the
// locale, and bytes are shown in hex, so the bytes 01 AB read 0x01ab.
QString DisplayValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("NULL");
    switch (value.typeId()) {
        case QMetaType::QDateTime:
            return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case QMetaType::QDate:
            return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        case QMetaType::QByteArray:
            return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
        case QMetaType::Double:
        case QMetaType::Float:
            // Fifteen significant digits hide binary rounding: 0.1 prints as 0.1 and not as
            // 0.10000000000000001.
            return QString::number(value.toDouble(), 'g', 15);
        default:
            return value.toString();
    }
}

// Maps a profile name to its settings key: a profile Sales ends in "\Settings (Sales)", and an
// empty name means the default profile.
QString ProfileKey(const QString& profile)
{
    if (profile.isEmpty())
        return kDefaultProfileKey;
    return kAgentKey + QStringLiteral("\\Settings (") + profile + QLatin1Char(')');
}

// The query has no WHERE and relies on the Company table holding one row. CreateMain writes type 1
// and CreateRoaming type 2; callers compare the result with CompanyType::Main before acting on a
// main company.
int ReadCompanyType(krna::Database& db)
{
    return db.ExecuteScaler(QStringLiteral("SELECT CompanyType FROM Company"), {}, QStringLiteral("0")).toInt();
}

}  // namespace Internal

using namespace Internal;

namespace {

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Text of blanks alone counts as missing. The option name is passed without its dashes, and the
// value itself is not trimmed for the caller.
bool Require(const QString& value, const char* option, QString* error)
{
    if (!value.trimmed().isEmpty())
        return true;
    return Fail(error, QStringLiteral("The option --%1 is required.").arg(QString::fromLatin1(option)));
}

// A PostgreSQL database named by the URL that does not exist yet is created through
// the server's maintenance database, so that a demo needs no separate step.
void CreatePostgresDatabaseIfMissing(const QString& connection)
{
    QUrl url(connection);
    const QString name = url.path().mid(1);
    // The name is joined into the statement below, so one that is not a plain identifier is left
    // alone. OpenConnection then succeeds only if that database already exists.
    if (name.isEmpty() || !IsSqlIdentifier(name))
        return;
    {
        // The inner block closes this test connection before the next one is opened. A database
        // that can be opened needs no creating.
        krna::Database probe(connection);
        if (probe.IsOpen())
            return;
    }
    // A copy of the URL with another path, so host, port and user stay the same.
    QUrl maintenance = url;
    maintenance.setPath(QStringLiteral("/postgres"));
    krna::Database admin(maintenance.toString());
    if (!admin.IsOpen())
        return;
    // The name was checked to be a plain identifier: it cannot change the statement.
    // Run as it stands: CREATE DATABASE cannot be prepared.
    QSqlQuery create(admin.Connection());
    // The result is not checked. If creation fails, NewCompanyDatabase goes on to OpenConnection,
    // which fails for the missing database and reports why.
    create.exec(QStringLiteral("CREATE DATABASE ") + name);
    admin.PreTerminate();
}

// Schema on an empty database. The database must not hold a company already.
std::unique_ptr<krna::Database> NewCompanyDatabase(const QString& connection, QString* error)
{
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
    // Passing false for mustExist lets a new SQLite file come into being and makes its folder.
    std::unique_ptr<krna::Database> db = OpenConnection(connection, false, error);
    if (!db)
        return nullptr;
    if (!CreateCompanySchema(*db, error))
        return nullptr;
    return db;
}

// Makes the folder of the pointer file if needed and writes the file. Callers pass a connection
// and sync folder already made absolute, because both are stored as given.
bool WritePointerFile(const QString& psd, const QString& name, const QString& connection, const QString& syncFolder,
                      QString* error)
{
    const QFileInfo info(psd);
    if (!QDir().mkpath(info.absolutePath()))
        return Fail(error, QStringLiteral("The folder '%1' cannot be created.").arg(info.absolutePath()));
    QString writeError;
    if (!PsdFile::Write(info.absoluteFilePath(), name, connection, syncFolder, &writeError))
        return Fail(error, QStringLiteral("Unable to write '%1': %2").arg(psd, writeError));
    return true;
}

// mkpath also succeeds when the folder exists, so calling this for an existing sync folder does no
// harm.
bool MakeSyncFolder(const QString& folder, QString* error)
{
    if (QDir().mkpath(folder))
        return true;
    return Fail(error, QStringLiteral("The sync folder '%1' cannot be created.").arg(folder));
}

// The SYNC folder must be a folder this computer can write into: every sync file and
// heartbeat goes there.
bool CheckSyncFolderWritable(const QString& folder, QString* error)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return Fail(error, QStringLiteral("The sync folder '%1' is not a folder.").arg(folder));
    // The test really creates a file, since permission flags can mislead on network shares. The
    // random ID in the name keeps two computers testing one share apart, and NewOnly refuses to
    // touch an existing file.
    QFile probe(QDir(folder).filePath(QStringLiteral(".krna5admin-write-test-") + NewUniqueID()));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Fail(error,
                    QStringLiteral("The sync folder '%1' cannot be written to: %2.").arg(folder, probe.errorString()));
    probe.close();
    probe.remove();
    return true;
}

// The roaming side's SYNC folder: refused when missing (a share that is not mounted
// would otherwise be replaced by an empty local folder that the main system never sees).
bool CheckRoamingSyncFolder(const QString& folder, bool create, QString* error)
{
    // The create option matters only for a missing folder. An existing one goes straight to the
    // write test, whichever way the option is set.
    if (!QFileInfo::exists(folder)) {
        if (!create)
            return Fail(error, QStringLiteral("The sync folder '%1' does not exist. Mount the share that holds the "
                                              "main company's SYNC folder, or pass --create-sync-folder to make it "
                                              "here.")
                                   .arg(folder));
        if (!MakeSyncFolder(folder, error))
            return false;
    }
    return CheckSyncFolderWritable(folder, error);
}

// The agent finds the company at logon only through the companies folder recorded for
// the default profile (or /Companies on its command line).
void RecordCompaniesFolder(const QString& psd, const QString& profile, QStringList* notes)
{
    // In the system's own form, as the person would type it (C:\Drapewise\Companies).
    const QString folder = QDir::toNativeSeparators(QFileInfo(psd).absolutePath());
    // The default profile is handled in every case, and a named profile's key is added to it.
    // CreateMain passes no profile, CreateRoaming passes its option.
    QStringList keys{kDefaultProfileKey};
    if (!profile.isEmpty())
        keys << ProfileKey(profile);
    for (const QString& key : keys) {
        // A folder already recorded is left alone, since other companies may depend on it; a
        // different one leads to a warning at most. The notes are tied to the default key, so a
        // named profile does not repeat them.
        const QString recorded = ReadSettingText(AgentSetting::CompaniesFolder, key);
        if (recorded.trimmed().isEmpty()) {
            WriteSettingText(AgentSetting::CompaniesFolder, folder, key);
            if (notes && key == kDefaultProfileKey)
                notes->append(QStringLiteral("The companies folder '%1' is recorded for the agent (\"UFL:Companies\"); "
                                             "the agent started without /Companies syncs the companies in it.")
                                  .arg(folder));
        } else if (QDir::cleanPath(QFileInfo(recorded).absoluteFilePath()) != QDir::cleanPath(folder) && notes &&
                   key == kDefaultProfileKey) {
            notes->append(QStringLiteral("Warning: the agent looks for companies in '%1' (\"UFL:Companies\"), not in "
                                         "'%2' where this pointer file is: start it with /Companies '%2', move the "
                                         "pointer file, or change the setting (krna5admin settings UFL:Companies "
                                         "FOLDER).")
                              .arg(recorded, folder));
        }
    }
}

}  // namespace

// Follows the pointer file to the database and makes sure a company is in it. CreateRoaming,
// RemoveRoaming, SetSyncComputer and the conflict commands start from here; they get null with the
// error set if a step fails.
std::unique_ptr<krna::Database> OpenCompanyDatabase(const QString& psd, QString* error)
{
    PsdFile file;
    if (!QFileInfo::exists(psd) || !file.Load(psd)) {
        Fail(error, QStringLiteral("The company pointer file '%1' cannot be read.").arg(psd));
        return nullptr;
    }
    // The database must exist already: a pointer to a moved file should fail and not produce a
    // new, empty database.
    std::unique_ptr<krna::Database> db = OpenConnection(file.ConnectionString(), true, error);
    if (!db)
        return nullptr;
    if (db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM Company"), {}, {}).toInt() < 1) {
        Fail(error, QStringLiteral("The database of '%1' holds no company.").arg(psd));
        return nullptr;
    }
    return db;
}

// Creates a main company: database and schema, the Company row, the sync options, the sync folder
// and, last, the pointer file. With that order no pointer file leads to a company whose earlier
// steps failed. The new ID is handed out on success alone.
bool CreateMain(const CreateMainOptions& options, QString* error, QString* uniqueId, QStringList* notes)
{
    if (!Require(options.psd, "psd", error) || !Require(options.database, "database", error) ||
        !Require(options.name, "name", error) || !Require(options.syncFolder, "sync-folder", error))
        return false;
    // Checked before the database is touched, so an existing company's pointer file is not
    // replaced.
    if (QFileInfo::exists(options.psd))
        return Fail(error, QStringLiteral("The company pointer file '%1' exists already.").arg(options.psd));
    const QString connection = AbsoluteConnection(options.database);
    // Made absolute for the same reason as the connection: the pointer file is used later from
    // other working folders.
    const QString syncFolder = QFileInfo(options.syncFolder).absoluteFilePath();

    std::unique_ptr<krna::Database> db = NewCompanyDatabase(connection, error);
    if (!db)
        return false;
    const QString id = NewUniqueID();
    if (db->ExecuteNonQuery(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType, SyncState, LastAuditID, "
                                           "NextSequenceToMain, NextSequenceFromMain, ReferenceCode) "
                                           "VALUES ('{0}', '{1}', 1, 0, 0, 0, 0, 0)"),
                            {id, options.name}) != 1)
        return Fail(error, QStringLiteral("Unable to write the Company row: ") + db->LastSQLErrorDescription());
    const QString option = QStringLiteral(
        "INSERT INTO CompanyOptions (Section, Name, Value) VALUES ('Roaming Workstations', '{0}', '{1}')");
    // The computer running this command becomes the one named for syncing. SetSyncComputer can
    // change that later.
    if (db->ExecuteNonQuery(option, {QStringLiteral("EnableSync"), QStringLiteral("1")}) != 1 ||
        db->ExecuteNonQuery(option, {QStringLiteral("SyncComputerName"), Computer::Current().computerName}) != 1)
        return Fail(error, QStringLiteral("Unable to write the company options: ") + db->LastSQLErrorDescription());
    db->PreTerminate();

    if (!MakeSyncFolder(syncFolder, error))
        return false;
    if (!CheckSyncFolderWritable(syncFolder, error))
        return false;
    if (!WritePointerFile(options.psd, options.name, connection, syncFolder, error))
        return false;
    RecordCompaniesFolder(options.psd, {}, notes);
    if (uniqueId)
        *uniqueId = id;
    return true;
}

// Builds the copy's database, registers the workstation on the main company and writes the pointer
// file. One new UniqueID goes into both the copy's Company row and the main company's
// RoamingWorkstations row, which ties the two together, so they must stay equal.
bool CreateRoaming(const CreateRoamingOptions& options, QString* error, QString* uniqueId, QStringList* notes)
{
    if (!Require(options.psd, "psd", error) || !Require(options.database, "database", error) ||
        !Require(options.mainPsd, "main", error) || !Require(options.name, "name", error) ||
        !Require(options.syncFolder, "sync-folder", error))
        return false;
    if (QFileInfo::exists(options.psd))
        return Fail(error, QStringLiteral("The company pointer file '%1' exists already.").arg(options.psd));
    const QString connection = AbsoluteConnection(options.database);
    const QString syncFolder = QFileInfo(options.syncFolder).absoluteFilePath();
    // Checked before anything is created or registered.
    if (!CheckRoamingSyncFolder(syncFolder, options.createSyncFolder, error))
        return false;

    std::unique_ptr<krna::Database> main = OpenCompanyDatabase(options.mainPsd, error);
    if (!main)
        return false;
    // Registration goes into the main company's tables, so the pointer of another roaming copy is
    // refused here.
    if (ReadCompanyType(*main) != CompanyType::Main)
        return Fail(error, QStringLiteral("'%1' is not a main company.").arg(options.mainPsd));
    // The copy carries the company's name; the workstation's own name is kept beside it.
    QString companyName = main->ExecuteScaler(QStringLiteral("SELECT Name FROM Company"));
    // If the main company's name is empty, the workstation's name takes its place, so the copy is
    // not left nameless.
    if (companyName.isEmpty())
        companyName = options.name;
    // The name must be free because RemoveRoaming finds workstations by it and refuses a name that
    // matches several.
    if (main->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations WHERE Name = '{0}'"),
                            {options.name}, QStringLiteral("0"))
            .toInt() != 0)
        return Fail(error, QStringLiteral("A roaming workstation named '%1' is registered already.").arg(options.name));

    // The lowest reference code not in use: it travels in one byte.
    QSet<int> used;
    const XmlDocument codes = main->ExecuteRead(QStringLiteral("SELECT ReferenceCode FROM RoamingWorkstations"));
    for (const pugi::xml_node& row : RecordNodes(codes))
        used.insert(GetXMLFieldLong(QStringLiteral("ReferenceCode"), row, 0));
    // Codes run from 1 to 255. With 1, 2 and 4 in use the loop stops at 3; with the whole range in
    // use it stops at 256 and the command refuses. A code of 0 read from a row has no effect,
    // since the search starts at 1.
    int code = 1;
    while (code <= 255 && used.contains(code)) ++code;
    if (code > 255)
        return Fail(error, QStringLiteral("All 255 reference codes are in use."));

    // The copy first: a failure here leaves nothing registered on the main company.
    std::unique_ptr<krna::Database> copy = NewCompanyDatabase(connection, error);
    if (!copy)
        return false;
    const QString id = NewUniqueID();
    if (copy->ExecuteNonQuery(
            QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType, SyncState, LastAuditID, "
                           "NextSequenceToMain, NextSequenceFromMain, ReferenceCode) "
                           "VALUES ('{0}', '{1}', 2, 1, 0, 0, 0, 0)"),
            {id, companyName}) != 1)
        return Fail(error,
                    QStringLiteral("Unable to write the Company row of the copy: ") + copy->LastSQLErrorDescription());
    // Company.Name in the copy holds the company's name, so the workstation's own name is kept as
    // an option.
    if (copy->ExecuteNonQuery(QStringLiteral("INSERT INTO CompanyOptions (Section, Name, Value) VALUES "
                                             "('Roaming Workstations', 'WorkstationName', '{0}')"),
                              {options.name}) != 1)
        return Fail(error, QStringLiteral("Unable to write the workstation name of the copy: ") +
                               copy->LastSQLErrorDescription());
    copy->PreTerminate();

    // Here the main company keeps its own sequence counters for this workstation, starting at 0
    // like those in the copy. The reference code goes in unquoted as a number.
    if (main->ExecuteNonQuery(QStringLiteral("INSERT INTO RoamingWorkstations (UniqueID, Name, SyncState, LastAuditID, "
                                             "NextSequenceToRoaming, NextSequenceFromRoaming, ReferenceCode) "
                                             "VALUES ('{0}', '{1}', 0, 0, 0, 0, {2})"),
                              {id, options.name, code}) != 1)
        return Fail(error, QStringLiteral("Unable to register the workstation on the main company: ") +
                               main->LastSQLErrorDescription());
    main->PreTerminate();

    // The pointer file gets the company's name, as the copy's Company row does, and not the
    // workstation's name.
    if (!WritePointerFile(options.psd, companyName, connection, syncFolder, error))
        return false;
    // The setting goes under the key of the chosen profile, or of the default profile when none is
    // given.
    WriteSetting(AgentSetting::RoamingWorkstation, 1, ProfileKey(options.profile));
    RecordCompaniesFolder(options.psd, options.profile, notes);
    if (uniqueId)
        *uniqueId = id;
    return true;
}

}  // namespace krna::Admin

namespace krna::Admin {

// Removes a workstation's registration from the main company. Unless forced, it refuses while sync
// files wait for the workstation or an initial sync or reset is under way. The workstation's own
// database and the waiting files are not touched.
bool RemoveRoaming(const RemoveRoamingOptions& options, QString* report, QString* error)
{
    if (!Require(options.mainPsd, "main", error) || !Require(options.name, "name", error))
        return false;
    std::unique_ptr<krna::Database> main = OpenCompanyDatabase(options.mainPsd, error);
    if (!main)
        return false;
    if (ReadCompanyType(*main) != CompanyType::Main)
        return Fail(error, QStringLiteral("'%1' is not a main company.").arg(options.mainPsd));
    // The same text is tried as a name and as a UniqueID, the ID without regard to case, so a
    // workstation can still be picked when its name is not unique.
    const XmlDocument found = main->ExecuteRead(
        QStringLiteral("SELECT UniqueID, Name, SyncState FROM RoamingWorkstations WHERE Name = '{0}' OR "
                       "UPPER(UniqueID) = UPPER('{0}')"),
        {options.name});
    const std::vector<pugi::xml_node> rows = RecordNodes(found);
    if (rows.empty())
        return Fail(error, QStringLiteral("No roaming workstation named '%1' is registered on '%2'.")
                               .arg(options.name, options.mainPsd));
    // Deleting on an unclear match could drop the wrong workstation, so the caller must narrow it
    // down first.
    if (rows.size() > 1)
        return Fail(error,
                    QStringLiteral("'%1' names more than one workstation; give its UniqueID.").arg(options.name));
    // The ID is taken from the row found, because the option may have held the name. The file
    // search and the DELETE both depend on it.
    const QString id = GetXMLFieldText(QStringLiteral("UniqueID"), rows.front());
    const QString name = GetXMLFieldText(QStringLiteral("Name"), rows.front());
    const int state = GetXMLFieldLong(QStringLiteral("SyncState"), rows.front(), 0);

    // Files addressed to the workstation that it has not taken yet.
    PsdFile file;
    // OpenCompanyDatabase hands back the database alone, so the pointer file is loaded again for
    // its sync folder.
    file.Load(options.mainPsd);
    QStringList waiting;
    const QString needle = id.toLower();
    // An empty needle must be kept out: every file name starts with the empty string, so the whole
    // folder would count as waiting.
    if (!file.SyncFolder().isEmpty() && !needle.isEmpty()) {
        const QFileInfoList entries = QDir(file.SyncFolder()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries)
            if (entry.fileName().toLower().startsWith(needle))
                waiting << entry.fileName();
    }
    using namespace WorkstationSyncState;
    // A reset is kept apart from an initial sync so that the message can name it, but either one
    // blocks the removal.
    const bool resetUnderWay = state == ResetRequested || state == ResetPending;
    const bool underWay = state == InitialSyncRequested || state == InitialSyncSent || resetUnderWay;
    if (!options.force && (!waiting.isEmpty() || underWay)) {
        // Both reasons may hold at once and are then joined with "and": files waiting in the
        // folder, and a sync under way with its state number.
        QString why;
        if (!waiting.isEmpty())
            why = QStringLiteral("%1 sync file(s) addressed to it wait in '%2'")
                      .arg(waiting.size())
                      .arg(file.SyncFolder());
        if (underWay)
            why += (why.isEmpty() ? QString() : QStringLiteral(" and ")) +
                   QStringLiteral("its %1 is under way (state %2)")
                       .arg(resetUnderWay ? QStringLiteral("sync reset") : QStringLiteral("initial sync"))
                       .arg(state);
        return Fail(error, QStringLiteral("The roaming workstation '%1' is not removed: %2. Let both agents run "
                                          "first, or pass --force.")
                               .arg(name, why));
    }
    // Exactly one row must go. Zero means the registration vanished after it was read, and that is
    // reported as a failure too.
    if (main->ExecuteNonQuery(QStringLiteral("DELETE FROM RoamingWorkstations WHERE UniqueID = '{0}'"), {id}) != 1)
        return Fail(error, QStringLiteral("Unable to remove the workstation: ") + main->LastSQLErrorDescription());
    main->PreTerminate();
    if (report) {
        *report = QStringLiteral("Removed roaming workstation '%1' (%2) from '%3'.\n").arg(name, id, options.mainPsd);
        // With force the waiting files stay where they are; the report gives their number and
        // folder so that someone can clear them away.
        if (!waiting.isEmpty())
            *report += QStringLiteral("%1 sync file(s) addressed to it are left in '%2'; they are never taken now.\n")
                           .arg(waiting.size())
                           .arg(file.SyncFolder());
        *report += QStringLiteral(
            "Register it again with krna5admin create-roaming (its old copy cannot be reused: "
            "make a new one).\n");
    }
    return true;
}

// Names the computer that syncs a main company and switches syncing on. Both options are written
// in one transaction, so the name does not change without the switch.
bool SetSyncComputer(const QString& psd, const QString& computer, QString* report, QString* error)
{
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db)
        return false;
    if (ReadCompanyType(*db) != CompanyType::Main)
        return Fail(error, QStringLiteral("'%1' is not a main company; only a main company is synced by a named "
                                          "computer.")
                               .arg(psd));
    // A blank argument means the computer running this command. A given name is trimmed, since
    // stray blanks would make it a different name.
    const QString name = computer.trimmed().isEmpty() ? Computer::Current().computerName : computer.trimmed();
    if (name.isEmpty())
        return Fail(error, QStringLiteral("This computer's name cannot be read; give one."));
    if (!db->Begin())
        return Fail(error, QStringLiteral("Unable to start a transaction: ") + db->LastSQLErrorDescription());
    bool ok = true;
    for (const auto& [option, value] : {std::pair{QStringLiteral("SyncComputerName"), name},
                                        std::pair{QStringLiteral("EnableSync"), QStringLiteral("1")}}) {
        // An update is tried first and its row count tells what to do next: 0 means the option
        // does not exist yet and is inserted, above 0 means it was changed. A negative count falls
        // to the last branch and fails the command.
        const qint64 updated = db->ExecuteNonQuery(
            QStringLiteral(
                "UPDATE CompanyOptions SET Value = '{1}' WHERE Section = 'Roaming Workstations' AND Name = '{0}'"),
            {option, value});
        if (updated == 0)
            ok = ok && db->ExecuteNonQuery(QStringLiteral("INSERT INTO CompanyOptions (Section, Name, Value) VALUES "
                                                          "('Roaming Workstations', '{0}', '{1}')"),
                                           {option, value}) == 1;
        else
            ok = ok && updated > 0;
    }
    if (!ok) {
        // Read before Rollback, which could replace the last error of the connection.
        const QString why = db->LastSQLErrorDescription();
        db->Rollback();
        return Fail(error, QStringLiteral("Unable to write the company options: ") + why);
    }
    if (!db->Commit())
        return Fail(error, QStringLiteral("Unable to commit: ") + db->LastSQLErrorDescription());
    if (report)
        *report = QStringLiteral(
                      "The company of '%1' is now synced by the computer '%2' (\"SyncComputerName\"; sync "
                      "enabled).\n")
                      .arg(psd, name);
    return true;
}

}  // namespace krna::Admin
