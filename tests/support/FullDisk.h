#pragma once
// A small file system of its own (a tmpfs mounted on a folder) that a test fills to the
// brim and frees again: the real "no space left on device" for a database, a SYNC share
// or a local folder. Mounting needs root; a test skips itself when Mounted() is false.
// Linux only.
#include <QString>

namespace krna::test {

class FullDisk {
public:
    // Mounts a tmpfs of `megabytes` on `folder` (made when missing).
    explicit FullDisk(const QString& folder, int megabytes = 6);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    QString Folder() const { return m_folder; }
    // Writes a filler file until not one more byte fits.
    bool Fill();
    // Removes the filler file.
    bool Free();

private:
    QString m_folder;
    bool m_mounted = false;
};

}  // namespace krna::test
