#include "agent/CompanyLock.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>

#include "platform/Database.h"
#include "shared/DebugLog.h"

namespace krna {

namespace {

bool IsSqlite(const QString& connection)
{
    return connection.startsWith(QStringLiteral("sqlite:"), Qt::CaseInsensitive);
}

}  // namespace

QString SqliteCompanyLockPath(const QString& connectionString)
{
    return connectionString.mid(7) + QStringLiteral(".krna5rwsync-lock");
}

qint32 CompanyLockClass()
{
    return 0x4B524E35;  // "KRN5"
}

qint32 CompanyLockKey(const QString& uniqueId)
{
    const QByteArray hash = QCryptographicHash::hash(uniqueId.trimmed().toUpper().toUtf8(), QCryptographicHash::Sha1);
    qint32 key = 0;
    for (int i = 0; i < 4; ++i) key = qint32((quint32(key) << 8) | quint8(hash[i]));
    return key;
}

CompanyLock::CompanyLock() = default;
CompanyLock::~CompanyLock()
{
    Unlock();
}

CompanyLock::Result CompanyLock::TryLock(const QString& connectionString, const QString& uniqueId)
{
    Unlock();
    if (IsSqlite(connectionString)) {
        const QString path = SqliteCompanyLockPath(connectionString);
        // Another OS user's agent must be able to open (and lock) the same file.
        const mode_t old = static_cast<mode_t>(::umask(0022));
        const bool locked = m_file.TryLock(path);
        ::umask(old);
        if (locked) {
#ifndef Q_OS_WIN
            // (Windows files have no such mode: who may open the lock is the folder's access
            // list; the C runtime's chmod would also take the path in the ANSI code page.)
            ::chmod(QFile::encodeName(path).constData(), 0644);
#endif
            m_where = path;
            return Result::Locked;
        }
        if (m_file.Busy()) {
            m_where = path;
            return Result::Busy;
        }
    } else {
        m_session = std::make_unique<Database>(connectionString);
        if (m_session->IsOpen()) {
            m_key = CompanyLockKey(uniqueId);
            const QString got = m_session->ExecuteScaler(QStringLiteral("SELECT pg_try_advisory_lock({0}, {1})"),
                                                         {CompanyLockClass(), m_key}, QStringLiteral("error"));
            m_where = QStringLiteral("advisory lock (") + QString::number(CompanyLockClass()) + QStringLiteral(", ") +
                      QString::number(m_key) + QStringLiteral(") of ") + m_session->DisplayConnectionString();
            if (got == QStringLiteral("1") || got == QStringLiteral("true") || got == QStringLiteral("t"))
                return Result::Locked;
            if (got == QStringLiteral("0") || got == QStringLiteral("false") || got == QStringLiteral("f")) {
                m_session.reset();
                return Result::Busy;
            }
        }
        m_session.reset();
    }
    // The lock cannot be taken where others see it: at least keep this user's agents apart.
    const QString fallback = CompanyLockPath(connectionString);
    if (m_file.TryLock(fallback)) {
        m_where = fallback;
        return Result::Fallback;
    }
    m_where = fallback;
    return m_file.Busy() ? Result::Busy : Result::Unlocked;
}

void CompanyLock::Unlock()
{
    m_file.Unlock();
    if (m_session) {
        m_session->ExecuteScaler(QStringLiteral("SELECT pg_advisory_unlock({0}, {1})"), {CompanyLockClass(), m_key});
        m_session->PreTerminate();
        m_session.reset();
    }
}

}  // namespace krna
