/*
 * Runs a private Samba server on loopback and gives each simulated computer its own FUSE mount of
 * the one share, so that tests meet the behaviour of a real network share. Make checks the
 * programs and rights, starts the server and then mounts the clients one by one. The client paths
 * contain the server's port, so it has to be settled before the first mount and kept afterwards. A
 * test can then wait out the client caches, or stop the server and bring it back.
 */
#include "SambaShare.h"

#include <sys/mount.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace krna::test {

namespace {

constexpr unsigned long kClientCacheMs = 3500;

bool WriteText(const QString& path, const QString& text, QFileDevice::Permissions permissions = {})
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(text.toUtf8());
    f.close();
    if (permissions)
        f.setPermissions(permissions);
    return true;
}

}  // namespace

// Returns null, with the reason in why, when a requirement is missing or a start fails; the checks
// come before anything is written under root. The unique_ptr owns the share from the beginning, so
// a failure halfway runs the destructor, which unmounts the clients mounted so far and stops the
// server.
std::unique_ptr<SambaShare> SambaShare::Make(const QString& root, int computers, QString* why)
{
    const QString smbd = FindProgram(QStringLiteral("smbd"));
    const QString smbnetfs = FindProgram(QStringLiteral("smbnetfs"));
    if (smbd.isEmpty() || smbnetfs.isEmpty()) {
        *why = QStringLiteral("smbd or smbnetfs is not installed (scripts/install-deps.sh)");
        return nullptr;
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")) || FindProgram(QStringLiteral("fusermount")).isEmpty()) {
        *why = QStringLiteral("no FUSE here (/dev/fuse or fusermount missing)");
        return nullptr;
    }
    if (geteuid() != 0) {
        *why = QStringLiteral("the Samba share runs smbd, which needs root here");
        return nullptr;
    }
    std::unique_ptr<SambaShare> share(new SambaShare);
    share->m_root = root;
    for (const char* d : {"server/share", "server/private", "server/lock", "server/state", "server/cache", "server/pid",
                          "server/ncalrpc", "server/log"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(d));
    if (!share->StartServer(why))
        return nullptr;
    for (int i = 0; i < computers; ++i) {
        // Both lists must have their entry before Mount runs, since it looks them up by index with
        // at().
        share->m_mounts.push_back(std::make_unique<ServerProcess>());
        share->m_mounted.push_back(false);
        if (!share->Mount(i, why))
            return nullptr;
    }
    return share;
}

// Tries up to five times, because another process can take the free port before smbd binds it. An
// smbd that does not listen within 15 seconds is stopped and the next attempt picks a new port; a
// failed write or process start gives up at once.
bool SambaShare::StartServer(QString* why)
{
    const QString s = m_root + QStringLiteral("/server");
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (m_port == 0 || attempt > 0)
            m_port = FreeLoopbackPort();
        // Loopback only, no NetBIOS, no printers; one guest share that maps every client
        // to root so that the test's own files stay readable by the test.
        const QString conf = QStringLiteral(
                                 "[global]\n"
                                 "  interfaces = 127.0.0.1\n"
                                 "  bind interfaces only = yes\n"
                                 "  smb ports = %1\n"
                                 "  disable netbios = yes\n"
                                 "  server role = standalone server\n"
                                 "  map to guest = Bad User\n"
                                 "  guest account = root\n"
                                 "  server min protocol = SMB2\n"
                                 "  pid directory = %2/pid\n"
                                 "  lock directory = %2/lock\n"
                                 "  state directory = %2/state\n"
                                 "  cache directory = %2/cache\n"
                                 "  private dir = %2/private\n"
                                 "  ncalrpc dir = %2/ncalrpc\n"
                                 "  log file = %2/log/smbd.log\n"
                                 "  load printers = no\n"
                                 "  printing = bsd\n"
                                 "  printcap name = /dev/null\n"
                                 "  disable spoolss = yes\n"
                                 "[sync]\n"
                                 "  path = %2/share\n"
                                 "  guest ok = yes\n"
                                 "  guest only = yes\n"
                                 "  read only = no\n"
                                 "  force user = root\n")
                                 .arg(m_port)
                                 .arg(s);
        if (!WriteText(s + QStringLiteral("/smb.conf"), conf)) {
            *why = QStringLiteral("cannot write smb.conf under ") + s;
            return false;
        }
        // In the foreground smbd does not detach itself, so m_smbd keeps hold of the real server
        // process and can stop it later.
        if (!m_smbd.Start(
                FindProgram(QStringLiteral("smbd")),
                {QStringLiteral("--foreground"), QStringLiteral("--no-process-group"), QStringLiteral("--debug-stdout"),
                 QStringLiteral("-d1"), QStringLiteral("-s"), s + QStringLiteral("/smb.conf")},
                {}, s + QStringLiteral("/log/smbd-out.txt"), why))
            return false;
        if (WaitForLoopbackPort(m_port, 15000))
            return true;
        m_smbd.Stop();
    }
    *why = QStringLiteral("smbd did not listen on loopback (see %1/log)").arg(s);
    return false;
}

QString SambaShare::MountPoint(int index) const
{
    return m_root + QStringLiteral("/client-%1/mount").arg(index);
}

// The folder through which one computer sees the share. With index 0 and port 40000 it is
// client-0/mount under root, then the loopback address followed by :40000, then sync. It depends
// on m_port, so it is useful only once StartServer has succeeded.
QString SambaShare::View(int index) const
{
    return MountPoint(index) + QStringLiteral("/127.0.0.1:%1/sync").arg(m_port);
}

bool SambaShare::Mount(int index, QString* why)
{
    const QString client = m_root + QStringLiteral("/client-%1").arg(index);
    const QString conf = client + QStringLiteral("/.smb");
    QDir().mkpath(conf);
    QDir().mkpath(MountPoint(index));
    // The client's own Samba settings and smbnetfs settings: no browsing of the
    // network (it would broadcast), names only as addresses, guest access.
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!WriteText(conf + QStringLiteral("/smb.conf"),
                   QStringLiteral("[global]\n  disable netbios = yes\n  name resolve order = host\n"
                                  "  client min protocol = SMB2\n  workgroup = WORKGROUP\n"),
                   owner) ||
        !WriteText(conf + QStringLiteral("/smbnetfs.conf"),
                   QStringLiteral("smb_query_browsers false\nauth \"guest\" \"\"\n"), owner)) {
        *why = QStringLiteral("cannot write the smbnetfs settings under ") + conf;
        return false;
    }
    ServerProcess& p = *m_mounts.at(static_cast<size_t>(index));
    // HOME is the client's own folder, so the Samba client library reads the .smb/smb.conf written
    // above and not the user's. The option -f keeps smbnetfs in the foreground as a child of this
    // process.
    if (!p.Start(FindProgram(QStringLiteral("smbnetfs")),
                 {MountPoint(index), QStringLiteral("-f"), QStringLiteral("-o"),
                  QStringLiteral("smb_query_browsers=false,config=%1/smbnetfs.conf,log_file=%2/smbnetfs.log")
                      .arg(conf, client)},
                 {QStringLiteral("HOME=") + client}, client + QStringLiteral("/smbnetfs-out.txt"), why))
        return false;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // The process can be running before its mount is usable, so the share folder itself is
        // polled, every 200 ms for up to 20 seconds.
        if (QFileInfo(View(index)).isDir()) {
            m_mounted.at(static_cast<size_t>(index)) = true;
            return true;
        }
        QThread::msleep(200);
    }
    *why = QStringLiteral("the share did not appear at %1 (see %2/smbnetfs.log)").arg(View(index), client);
    return false;
}

// Detaches the mount before stopping smbnetfs, since a FUSE mount whose process has gone answers
// with errors. The lazy umount2 is the fallback when fusermount fails, for example because a file
// is still open. The flag is cleared either way, so a second call returns true at once; why may be
// null.
bool SambaShare::Unmount(int index, QString* why)
{
    if (!m_mounted.at(static_cast<size_t>(index)))
        return true;
    QString out;
    const bool ok =
        RunTool(FindProgram(QStringLiteral("fusermount")), {QStringLiteral("-u"), MountPoint(index)}, 15000, &out) ||
        umount2(QFile::encodeName(MountPoint(index)).constData(), MNT_DETACH) == 0;
    m_mounts.at(static_cast<size_t>(index))->Stop();
    m_mounted.at(static_cast<size_t>(index)) = false;
    if (!ok && why)
        *why = QStringLiteral("could not unmount %1: %2").arg(MountPoint(index), out);
    return ok;
}

bool SambaShare::Settle(int, QString*)
{
    // Every computer reaches the one folder on the server, but each client keeps what it
    // saw of names and attributes for a moment (the kernel's FUSE caches, a second by
    // default, and smbnetfs's own): after this long every computer sees the others' work.
    QThread::msleep(kClientCacheMs);
    return true;
}

// The mounts stay in place, so the clients find their server gone; the port and smb.conf are kept
// for Resume.
bool SambaShare::Interrupt(QString*)
{
    m_smbd.Stop();
    return true;
}

// Starts smbd again with the smb.conf already written, and so on the same port. A new port would
// change every View path under the running clients, which is why there is no retry with another
// one as in StartServer.
bool SambaShare::Resume(QString* why)
{
    if (m_smbd.Running())
        return true;
    if (!m_smbd.Start(
            FindProgram(QStringLiteral("smbd")),
            {QStringLiteral("--foreground"), QStringLiteral("--no-process-group"), QStringLiteral("--debug-stdout"),
             QStringLiteral("-d1"), QStringLiteral("-s"), m_root + QStringLiteral("/server/smb.conf")},
            {}, m_root + QStringLiteral("/server/log/smbd-out.txt"), why))
        return false;
    if (!WaitForLoopbackPort(m_port, 15000)) {
        *why = QStringLiteral("smbd did not come back on port %1").arg(m_port);
        return false;
    }
    return true;
}

// Opens a file of the share in an interactive smbclient and returns that running process. The file
// is held only while the process lives, so the caller has to keep the pointer; destroying a
// QProcess kills its program.
std::unique_ptr<QProcess> SambaShare::HoldOpen(const QString& name, QString* why) const
{
    const QString smbclient = FindProgram(QStringLiteral("smbclient"));
    if (smbclient.isEmpty()) {
        *why = QStringLiteral("smbclient is not installed (scripts/install-deps.sh)");
        return nullptr;
    }
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    // Line-buffered, so that its answer to "open" comes while it holds the file.
    const QString stdbuf = FindProgram(QStringLiteral("stdbuf"));
    QStringList args{QStringLiteral("-N"), QStringLiteral("-p"), QString::number(m_port),
                     QStringLiteral("//127.0.0.1/sync")};
    if (!stdbuf.isEmpty())
        args = QStringList{QStringLiteral("-oL"), smbclient} + args;
    p->start(stdbuf.isEmpty() ? smbclient : stdbuf, args);
    if (!p->waitForStarted(10000)) {
        *why = QStringLiteral("could not start smbclient");
        return nullptr;
    }
    // smbclient's "open" asks for read and write access and shares reading and writing
    // only: no other client may delete or rename the file while it is open.
    p->write(QStringLiteral("open \"%1\"\n").arg(name).toUtf8());
    QByteArray said;
    const QDeadlineTimer deadline(20000);
    // An answer containing fnum means the file is open. Output may arrive in pieces, so it is
    // gathered and searched as a whole; the loop also ends after 20 seconds or when smbclient
    // exits.
    while (!said.contains("fnum") && !deadline.hasExpired() && p->state() == QProcess::Running) {
        p->waitForReadyRead(500);
        said += p->readAll();
    }
    if (!said.contains("fnum")) {
        *why = QStringLiteral("smbclient could not open %1: %2").arg(name, QString::fromLocal8Bit(said));
        p->kill();
        p->waitForFinished(5000);
        return nullptr;
    }
    return p;
}

SambaShare::~SambaShare()
{
    // The clients go first, while the server still answers them; entries that were never marked as
    // mounted return at once.
    for (size_t i = 0; i < m_mounts.size(); ++i) Unmount(static_cast<int>(i), nullptr);
    m_smbd.Stop();
}

}  // namespace krna::test
