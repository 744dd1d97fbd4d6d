/*
 * Mounts a size-limited tmpfs, fills it through one filler file and detaches it when the object is
 * destroyed.
 */
#include "FullDisk.h"

#include <sys/mount.h>
#include <QDir>
#include <QFile>

namespace krna::test {

FullDisk::FullDisk(const QString& folder, int megabytes) : m_folder(folder)
{
    QDir().mkpath(folder);
    const QByteArray options = "size=" + QByteArray::number(megabytes) + "m";
    m_mounted = mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

FullDisk::~FullDisk()
{
    if (m_mounted)
        umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool FullDisk::Fill()
{
    QFile filler(m_folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(64 * 1024, 'f');
    // Blocks of 64 KiB take up the space quickly until one no longer fits whole; single bytes then
    // use the rest, each flushed because QFile buffers small writes.
    while (filler.write(block) == block.size()) {
    }
    const QByteArray byte(1, 'f');
    while (filler.write(byte) == 1 && filler.flush()) {
    }
    return true;
}

bool FullDisk::Free()
{
    return QFile::remove(m_folder + QStringLiteral("/filler"));
}

}  // namespace krna::test
