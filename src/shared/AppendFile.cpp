/*
 * Appends bytes to a file with the POSIX calls, looping until all are written or a call fails.
 */
#include "shared/AppendFile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace krna {

bool AppendToFile(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        // At most 1 GiB a call: the count fits every platform's write().
        const qsizetype chunk = std::min<qsizetype>(bytes.size() - written, qsizetype(1) << 30);
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(chunk));
        // A signal interrupted the call before it wrote anything, so the same chunk is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // close() can change errno, which the caller reads for the cause.
    const int error = errno;
    ::close(fd);
    errno = error;
    return written == bytes.size();
}

}  // namespace krna
