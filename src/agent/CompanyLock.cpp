#include "agent/CompanyLock.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>

#include "platform/Database.h"
#include "shared/DebugLog.h"

using namespace Qt::StringLiterals;

namespace krna {

namespace {

bool IsSqlite(const QString& connection) { return connection.startsWith(u"sqlite:"_s, Qt::CaseInsensitive); }

}  // namespace

QString SqliteCompanyLockPath(const QString& connectionString) {
    return connectionString.mid(7) + u".krna5rwsync-lock"_s;
}

qint32 CompanyLockClass() {
    return 0x4B524E35;  // "KRN5"
}

qint32 CompanyLockKey(const QString& uniqueId) {
    const QByteArray hash =
        QCryptographicHash::hash(uniqueId.trimmed().toUpper().toUtf8(), QCryptographicHash::Sha1);
    qint32 key = 0;
    for (int i = 0; i < 4; ++i) key = qint32((quint32(key) << 8) | quint8(hash[i]));
    return key;
}

CompanyLock::CompanyLock() = default;
CompanyLock::~CompanyLock() { Unlock(); }

CompanyLock::Result CompanyLock::TryLock(const QString& connectionString, const QString& uniqueId) {
    Unlock();
    if (IsSqlite(connectionString)) {
        const QString path = SqliteCompanyLockPath(connectionString);
        // Another OS user's agent must be able to open (and lock) the same file.
        const mode_t old = static_cast<mode_t>(::umask(0022));  // an int on Windows
        const bool locked = m_file.TryLock(path);
        ::umask(old);
        if (locked) {
            ::chmod(QFile::encodeName(path).constData(), 0644);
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
            const QString got = m_session->ExecuteScaler(u"SELECT pg_try_advisory_lock({0}, {1})"_s,
                                                         {CompanyLockClass(), m_key}, u"error"_s);
            m_where = u"advisory lock ("_s + QString::number(CompanyLockClass()) + u", "_s + QString::number(m_key) +
                      u") of "_s + m_session->DisplayConnectionString();
            if (got == u"1"_s || got == u"true"_s || got == u"t"_s) return Result::Locked;
            if (got == u"0"_s || got == u"false"_s || got == u"f"_s) {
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

void CompanyLock::Unlock() {
    m_file.Unlock();
    if (m_session) {
        m_session->ExecuteScaler(u"SELECT pg_advisory_unlock({0}, {1})"_s, {CompanyLockClass(), m_key});
        m_session->PreTerminate();
        m_session.reset();
    }
}

}  // namespace krna
