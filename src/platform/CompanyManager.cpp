#include "platform/CompanyManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <optional>

#include "platform/Components.h"
#include "platform/Database.h"
#include "shared/Files.h"
#include "shared/IniText.h"

namespace krna {

namespace {

// A pointer file is a few lines; anything much larger is not one.
constexpr qint64 kMaxPsdSize = 64 * 1024;

const QString kSection = QStringLiteral("[Company]");
const QString kNameKey = QStringLiteral("Name");
const QString kDatabaseKey = QStringLiteral("Database");
const QString kSyncKey = QStringLiteral("UFL:Sync");

bool IsSqliteConnection(const QString& text)
{
    return text.startsWith(u"sqlite:", Qt::CaseInsensitive);
}

bool IsPostgresConnection(const QString& text)
{
    return text.startsWith(u"postgresql://", Qt::CaseInsensitive) ||
           text.startsWith(u"postgres://", Qt::CaseInsensitive);
}

// A path written relative in the pointer file is relative to the file's own folder,
// so that a company folder can be moved or shared as a whole.
QString ResolveAgainst(const QString& folder, const QString& path)
{
    if (path.isEmpty() || path == u":memory:" || QDir::isAbsolutePath(path))
        return path;
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

}  // namespace

bool PsdFile::Load(const QString& path)
{
    m_path.clear();
    m_name.clear();
    m_connection.clear();
    m_syncFolder.clear();

    // Read only when it is a regular file (a FIFO in the companies folder would wait
    // for a writer for ever) of a pointer file's size.
    const std::optional<QByteArray> content = path.isEmpty() ? std::nullopt : Files::ReadWholeFile(path, kMaxPsdSize);
    if (!content)
        return false;
    QByteArrayView bytes(*content);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);

    QString name, database, syncFolder;
    bool inCompany = false;
    bool sawCompany = false;
    // Each line is decoded on its own: UTF-8 where it is valid, else the platform's code
    // page, in which the product's own tools write the file (shared/IniText.h).
    QStringList lines;
    for (qsizetype start = 0; start <= bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        lines.append(DecodeIniLine(bytes.sliced(start, end - start)));
        start = end + 1;
    }
    for (QString line : lines) {
        // A line ends at LF or CR LF. A CR anywhere else, or a NUL, means the line was
        // cut or joined: the file is not trusted rather than read with a value that
        // is not what was written.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.contains(u'\r') || line.contains(QChar(u'\0')))
            return false;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return false;
            inCompany = line.compare(kSection, Qt::CaseInsensitive) == 0;
            sawCompany = sawCompany || inCompany;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            return false;
        if (!inCompany)
            continue;  // other sections belong to other tools
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key.compare(kNameKey, Qt::CaseInsensitive) == 0)
            name = value;
        else if (key.compare(kDatabaseKey, Qt::CaseInsensitive) == 0)
            database = value;
        else if (key.compare(kSyncKey, Qt::CaseInsensitive) == 0)
            syncFolder = value;
    }
    if (!sawCompany || database.isEmpty())
        return false;

    const QString folder = QFileInfo(path).absolutePath();
    if (IsSqliteConnection(database)) {
        const QString dbPath = database.mid(7);
        if (dbPath.isEmpty())
            return false;
        database = QStringLiteral("sqlite:") + ResolveAgainst(folder, dbPath);
    } else if (!IsPostgresConnection(database)) {
        return false;
    }

    m_path = QFileInfo(path).absoluteFilePath();
    m_name = name;
    m_connection = database;
    m_syncFolder = ResolveAgainst(folder, syncFolder);
    return true;
}

QString PsdFile::CompanyName() const
{
    return m_name;
}

QString PsdFile::ConnectionString() const
{
    return m_connection;
}

QString PsdFile::SyncFolder() const
{
    return m_syncFolder;
}

bool PsdFile::Write(const QString& path, const QString& companyName, const QString& database, const QString& syncFolder,
                    QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    for (const QString* value : {&companyName, &database, &syncFolder}) {
        if (value->contains(u'\n') || value->contains(u'\r'))
            return fail(QStringLiteral("A value of a company pointer file cannot hold a line break."));
    }
    const QString db = database.trimmed();
    if (IsSqliteConnection(db)) {
        if (db.size() <= 7)
            return fail(QStringLiteral("The SQLite database path is empty."));
    } else if (IsPostgresConnection(db)) {
        const QUrl url(db, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || url.path().size() <= 1)
            return fail(QStringLiteral("The PostgreSQL connection is not valid."));
        // The pointer file is plain text anyone with the folder can read: a password
        // belongs in the user's PostgreSQL password file (~/.pgpass), not here.
        if (!url.password().isEmpty()) {
            return fail(
                QStringLiteral("The database connection must not hold a password; keep it in the "
                               "PostgreSQL password file instead."));
        }
    } else {
        return fail(QStringLiteral("'%1' is not a database connection (sqlite:PATH or "
                                   "postgresql://user@host:port/dbname).")
                        .arg(db));
    }

    QString text = kSection + u'\n';
    text += kNameKey + u'=' + companyName.trimmed() + u'\n';
    text += kDatabaseKey + u'=' + db + u'\n';
    text += kSyncKey + u'=' + syncFolder.trimmed() + u'\n';

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("The file '%1' cannot be written: %2").arg(path, file.errorString()));
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("The file '%1' cannot be written: %2").arg(path, file.errorString()));
    return true;
}

PsdFile& CompanyManager::PSD()
{
    return m_psd;
}

bool CompanyManager::CanOpenCompany(const QString& path)
{
    m_lastError.clear();
    if (!m_psd.Load(path)) {
        m_lastError = QStringLiteral("the pointer file cannot be read");
        return false;
    }
    const QString connection = m_psd.ConnectionString();
    // Opening a SQLite path that does not exist would create an empty database.
    if (IsSqliteConnection(connection) && !QFileInfo::exists(connection.mid(7))) {
        m_lastError = QStringLiteral("the database file '%1' does not exist").arg(connection.mid(7));
        return false;
    }
    Database db(connection);
    if (!db.IsOpen()) {
        m_lastError = db.LastSQLErrorDescription().simplified();
        return false;
    }
    bool ok = false;
    const qint64 rows = db.ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM Company")).toLongLong(&ok);
    if (!ok)
        m_lastError = QStringLiteral("the Company table cannot be read: ") + db.LastSQLErrorDescription().simplified();
    else if (rows < 1)
        m_lastError = QStringLiteral("the database holds no company");
    return ok && rows >= 1;
}

void CompanyManager::PreTerminate() {}

std::unique_ptr<CompanyManager> CreateCompanyManager()
{
    if (!Components::Available(Components::kCompanyManager))
        return nullptr;
    return std::make_unique<CompanyManager>();
}

}  // namespace krna
