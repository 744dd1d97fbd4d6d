#include "agent/FileLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "shared/Computer.h"

namespace krna {

bool FileLock::TryLock(const QString& path)
{
    Unlock();
    m_busy = false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock(2) needs no write access: a lock file that another OS user made (and may
    // write) is locked through a read-only descriptor, so that both users' agents
    // exclude each other on the very same file.
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_busy = errno == EWOULDBLOCK;
        ::close(fd);
        return false;
    }
    m_handle = fd;
    m_path = path;
    return true;
}

void FileLock::Unlock()
{
    if (m_handle == kNoHandle)
        return;
    const int fd = static_cast<int>(m_handle);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    m_handle = kNoHandle;
    m_path.clear();
}

QString InstanceLockPath()
{
    // A fixed name, not the program file name: a renamed copy of the agent is still the agent.
    return QFileInfo(Computer::Current().settingsFile).absolutePath() + QStringLiteral("/krna5rwsync.instance.lock");
}

}  // namespace krna
