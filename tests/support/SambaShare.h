#pragma once
// A Windows file share on loopback: smbd with a smb.conf, pid, lock, state and cache
// folders of its own (nothing of the system's Samba set-up is read or changed) serves
// one guest share on a free port of 127.0.0.1; each computer mounts it through FUSE
// with an smbnetfs of its own (its own configuration and caches, as each office
// computer is a client of its own) and sees the SYNC folder at
// <mount>/127.0.0.1:<port>/sync. smbd runs as root here (the test runs as root).
// Linux only.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "ShareProcesses.h"
#include "Shares.h"

namespace krna::test {

class SambaShare final : public Share {
public:
    // Empty with the reason in *why when smbd, smbnetfs or FUSE is missing or a part
    // would not start.
    static std::unique_ptr<SambaShare> Make(const QString& root, int computers, QString* why);
    ~SambaShare() override;

    ShareKind Kind() const override { return ShareKind::Smb; }
    QString View(int index) const override;
    bool Settle(int timeoutMs, QString* why) override;
    // The server stopped and started again (on the same port; the mounts stay).
    bool Interrupt(QString* why) override;
    bool Resume(QString* why) override;
    // One computer's mount taken away and made again.
    bool Unmount(int index, QString* why);
    bool Mount(int index, QString* why);
    // Another client of the share (smbclient) that opens the file `name` of the share,
    // as an antivirus or a backup program would, without letting others delete or
    // rename it, and holds it open until the returned process is ended.
    std::unique_ptr<QProcess> HoldOpen(const QString& name, QString* why) const;
    // The share's own folder on the server (what smbd serves).
    QString ServerFolder() const { return m_root + QStringLiteral("/server/share"); }

private:
    SambaShare() = default;
    bool StartServer(QString* why);
    QString MountPoint(int index) const;

    QString m_root;
    quint16 m_port = 0;
    ServerProcess m_smbd;
    std::vector<std::unique_ptr<ServerProcess>> m_mounts;
    std::vector<bool> m_mounted;
};

}  // namespace krna::test
