#include "agent/FileLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "shared/Computer.h"

namespace krna {

FileLock::~FileLock()
{
    Unlock();
}

bool FileLock::TryLock(const QString& path)
{
    Unlock();
    m_busy = false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_busy = errno == EWOULDBLOCK;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void FileLock::Unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

QString CompanyLockPath(const QString& connectionString)
{
    const QByteArray hash = QCryptographicHash::hash(connectionString.toUtf8(), QCryptographicHash::Sha1).toHex();
    return Computer::Current().rootFolder + QStringLiteral("/Sync Local/Locks/") + QString::fromLatin1(hash) +
           QStringLiteral(".lock");
}

QString InstanceLockPath()
{
    // A fixed name, not the program file name: a renamed copy of the agent is still the agent.
    return QFileInfo(Computer::Current().settingsFile).absolutePath() + QStringLiteral("/krna5rwsync.instance.lock");
}

}  // namespace krna
