// What the two forms of FileLock share (FileLock.cpp, FileLockWin.cpp).
#include <QCryptographicHash>
#include <QDir>

#include "agent/FileLock.h"
#include "shared/Computer.h"

namespace krna {

FileLock::~FileLock()
{
    // Does nothing when no lock is held.
    Unlock();
}

QString CompanyLockPath(const QString& connectionString)
{
    // The hash gives a name of 40 hex digits, so slashes and colons of the connection string never
    // reach the file name.
    const QByteArray hash = QCryptographicHash::hash(connectionString.toUtf8(), QCryptographicHash::Sha1).toHex();
    return Computer::Current().rootFolder +
           QDir::toNativeSeparators(QStringLiteral("/Sync Local/Locks/") + QString::fromLatin1(hash) +
                                    QStringLiteral(".lock"));
}

}  // namespace krna
