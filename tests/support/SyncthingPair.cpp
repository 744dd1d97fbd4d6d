/*
 * Builds a set of local Syncthing processes that replicate one folder, and drives them over their
 * HTTP interface. Make gives each instance its identity, ports and configuration, in that order
 * because every configuration names all the others, then starts them and waits for the links.
 * StartInstance, WaitConnected and Settle poll through Api and take an empty object as "no answer
 * yet". They share m_instances, whose index is the computer number in every call. Settle trusts
 * neither the status reports nor the files alone: it needs both to agree in two rounds running.
 */
#include "SyncthingPair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

namespace krna::test {

namespace {

// Every instance must know the folder under this same ID, since Syncthing matches shared folders
// by ID and not by path. It also goes into the API queries unescaped, so it may hold only
// characters that are valid in a URL.
const QString kFolderId = QStringLiteral("krna-sync");

// What a computer's copy holds, as a listing to compare: name and size of every file
// but the service's own (its folder marker, its temporary files).
QMap<QString, qint64> Listing(const QString& folder)
{
    // Keyed by the path relative to the copy, so that copies under different roots compare equal.
    // Sizes are compared but contents are not: two files of the same name and length count as the
    // same.
    QMap<QString, qint64> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString rel = QDir(folder).relativeFilePath(it.filePath());
        // The marker is matched at the start of the relative path, which also drops anything
        // inside it. Temporary files are matched by file name, so sub/.syncthing.a.zip.tmp is
        // skipped at any depth. Conflict copies match neither test and stay in the listing.
        if (rel.startsWith(QLatin1String(".stfolder")) || it.fileName().startsWith(QLatin1String(".syncthing.")))
            continue;
        files.insert(rel, it.fileInfo().size());
    }
    return files;
}

}  // namespace

// Works in passes over all instances: identities first, then ports, then configuration and start.
// A failure in any pass returns null and drops the instances made so far. On success every
// instance is running and connected to every other one.
std::unique_ptr<SyncthingPair> SyncthingPair::Make(const QString& root, int computers, QString* why)
{
    const QString program = FindProgram(QStringLiteral("syncthing"));
    if (program.isEmpty()) {
        *why = QStringLiteral("syncthing is not installed (scripts/install-deps.sh)");
        return nullptr;
    }
    std::unique_ptr<SyncthingPair> pair(new SyncthingPair);
    pair->m_root = root;
    for (int i = 0; i < computers; ++i) {
        Instance in;
        in.home = root + QStringLiteral("/syncthing-%1").arg(i);
        in.folder = root + QStringLiteral("/copy-%1/SYNC").arg(i);
        // Creates the copy and the folder marker in one call. Syncthing stops syncing a folder
        // whose marker is missing, and WriteConfig names this same marker.
        QDir().mkpath(in.folder + QStringLiteral("/.stfolder"));
        QString out;
        // Creates the certificate and key in the home folder, from which Syncthing derives the
        // device ID. The configuration it writes alongside serves only to read that ID.
        if (!RunTool(program,
                     {QStringLiteral("generate"), QStringLiteral("--home=") + in.home,
                      QStringLiteral("--no-default-folder")},
                     60000, &out)) {
            *why = QStringLiteral("syncthing generate failed: ") + out;
            return nullptr;
        }
        QFile generated(in.home + QStringLiteral("/config.xml"));
        generated.open(QIODevice::ReadOnly);
        const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("<device id=\"([A-Z0-9-]+)\""))
                                               .match(QString::fromUtf8(generated.readAll()));
        if (!id.hasMatch()) {
            *why = QStringLiteral("no device id in the configuration syncthing generated");
            return nullptr;
        }
        in.deviceId = id.captured(1);
        // Chosen here instead of taken from the generated file: WriteConfig stores it in the
        // configuration and Api sends it with each request, so both must use this field.
        in.apiKey = QStringLiteral("krna-test-key-%1").arg(i);
        in.process = std::make_unique<ServerProcess>();
        pair->m_instances.push_back(std::move(in));
    }
    // Ports are chosen once, all different, before any configuration is written.
    QList<quint16> taken;
    // FreeLoopbackPort may return the same port again while nothing listens on it yet, so a port
    // already handed out is drawn again. Two computers need four different ports. A result of 0
    // ends the loop instead of repeating it.
    for (Instance& in : pair->m_instances) {
        for (quint16* port : {&in.listenPort, &in.guiPort}) {
            do *port = FreeLoopbackPort();
            while (*port != 0 && taken.contains(*port));
            taken << *port;
        }
    }
    // Instance 0 starts before the configuration of instance 1 exists. Its first connection
    // attempts may fail, but it retries every second, and the links are checked only after this
    // loop.
    for (size_t i = 0; i < pair->m_instances.size(); ++i)
        if (!pair->WriteConfig(i, why) || !pair->StartInstance(static_cast<int>(i), why))
            return nullptr;
    if (!pair->WaitConnected(60000, why))
        return nullptr;
    return pair;
}

// Needs the device ID and listen port of every instance, not just of the one at index, so it must
// run after both have been filled in for all.
bool SyncthingPair::WriteConfig(size_t index, QString* why) const
{
    const Instance& me = m_instances[index];
    QString folderDevices, devices;
    for (const Instance& in : m_instances) {
        folderDevices += QStringLiteral("    <device id=\"%1\"></device>\n").arg(in.deviceId);
        // With discovery off, peers can be found only by a fixed address. The instance's own entry
        // needs none, because it never dials itself.
        const QString address =
            &in == &me ? QStringLiteral("dynamic") : QStringLiteral("tcp://127.0.0.1:%1").arg(in.listenPort);
        devices += QStringLiteral(
                       "  <device id=\"%1\" name=\"computer-%2\" compression=\"metadata\">"
                       "<address>%3</address></device>\n")
                       .arg(in.deviceId)
                       .arg(&in - m_instances.data())
                       .arg(address);
    }
    // A watcher delay of one second and a rescan every minute: changes travel within
    // seconds, as on an office network. Everything that would reach past loopback is off.
    const QString config =
        QStringLiteral(
            "<configuration version=\"36\">\n"
            "  <folder id=\"%1\" label=\"SYNC\" path=\"%2\" type=\"sendreceive\" rescanIntervalS=\"60\" "
            "fsWatcherEnabled=\"true\" fsWatcherDelayS=\"1\" ignorePerms=\"false\" autoNormalize=\"true\">\n"
            "%3"
            "    <markerName>.stfolder</markerName>\n"
            "  </folder>\n"
            "%4"
            "  <gui enabled=\"true\" tls=\"false\"><address>127.0.0.1:%5</address><apikey>%6</apikey></gui>\n"
            "  <options>\n"
            "    <listenAddress>tcp://127.0.0.1:%7</listenAddress>\n"
            "    <globalAnnounceServer></globalAnnounceServer>\n"
            "    <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
            "    <localAnnounceEnabled>false</localAnnounceEnabled>\n"
            "    <relaysEnabled>false</relaysEnabled>\n"
            "    <natEnabled>false</natEnabled>\n"
            "    <urAccepted>-1</urAccepted>\n"
            "    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
            "    <crashReportingEnabled>false</crashReportingEnabled>\n"
            "    <stunKeepaliveStartS>0</stunKeepaliveStartS>\n"
            "    <stunServer></stunServer>\n"
            "    <announceLANAddresses>false</announceLANAddresses>\n"
            "    <startBrowser>false</startBrowser>\n"
            "    <reconnectionIntervalS>1</reconnectionIntervalS>\n"
            "    <setLowPriority>false</setLowPriority>\n"
            "  </options>\n"
            "</configuration>\n")
            .arg(kFolderId, me.folder, folderDevices, devices)
            .arg(me.guiPort)
            .arg(me.apiKey)
            .arg(me.listenPort);
    // Replaces the generated configuration but leaves the certificate beside it untouched, so the
    // device ID read earlier stays valid.
    QFile f(me.home + QStringLiteral("/config.xml"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = QStringLiteral("cannot write ") + f.fileName();
        return false;
    }
    f.write(config.toUtf8());
    return true;
}

QString SyncthingPair::View(int index) const
{
    return m_instances.at(static_cast<size_t>(index)).folder;
}

// An instance already running counts as started and is not pinged again. Otherwise success means
// that the API answers, not that peers are connected; WaitConnected checks that.
bool SyncthingPair::StartInstance(int index, QString* why)
{
    Instance& in = m_instances.at(static_cast<size_t>(index));
    if (in.process->Running())
        return true;
    if (!in.process->Start(
            FindProgram(QStringLiteral("syncthing")),
            {QStringLiteral("serve"), QStringLiteral("--home=") + in.home, QStringLiteral("--no-browser"),
             QStringLiteral("--no-restart"), QStringLiteral("--logfile=") + in.home + QStringLiteral("/syncthing.log")},
            {QStringLiteral("STNOUPGRADE=1"), QStringLiteral("STNODEFAULTFOLDER=1")},
            in.home + QStringLiteral("/syncthing-out.txt"), why))
        return false;
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // While the process is still starting, the connection is refused and Api returns an empty
        // object, which leads to another try.
        if (!Api(index, QStringLiteral("/rest/system/ping")).isEmpty())
            return true;
        // A process that has exited will not answer any more, so the rest of the minute is not
        // waited out.
        if (!in.process->Running())
            break;
        QThread::msleep(200);
    }
    *why = QStringLiteral("syncthing did not answer on 127.0.0.1:%1 (see %2)").arg(in.guiPort).arg(in.home);
    return false;
}

bool SyncthingPair::StopInstance(int index)
{
    m_instances.at(static_cast<size_t>(index)).process->Stop();
    return true;
}

// Asks both ends of each link, since one side may report it before the other: three instances give
// six checks. A failed call or an unknown device reads as not connected. The deadline is tested
// between rounds, so a slow call can overrun it.
bool SyncthingPair::WaitConnected(int timeoutMs, QString* why)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        bool all = true;
        for (size_t i = 0; i < m_instances.size() && all; ++i) {
            const QJsonObject connections = Api(static_cast<int>(i), QStringLiteral("/rest/system/connections"))
                                                .value(QStringLiteral("connections"))
                                                .toObject();
            for (size_t j = 0; j < m_instances.size() && all; ++j)
                if (j != i &&
                    !connections.value(m_instances[j].deviceId).toObject().value(QStringLiteral("connected")).toBool())
                    all = false;
        }
        if (all)
            return true;
        QThread::msleep(250);
    }
    *why = QStringLiteral("the syncthing instances did not connect to each other on loopback");
    return false;
}

// The path is sent as given, so callers must encode it. Blocks the calling thread until the server
// closes the connection or a limit passes.
QJsonObject SyncthingPair::Api(int index, const QString& pathAndQuery, bool post) const
{
    const Instance& in = m_instances.at(static_cast<size_t>(index));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, in.guiPort);
    if (!socket.waitForConnected(2000))
        return {};
    // HTTP/1.0 without keep-alive makes the server close the connection after its answer. The read
    // loop relies on this to find the end of the reply, without parsing a length or chunks.
    const QByteArray request = (post ? QByteArrayLiteral("POST ") : QByteArrayLiteral("GET ")) + pathAndQuery.toUtf8() +
                               QByteArrayLiteral(" HTTP/1.0\r\nHost: 127.0.0.1\r\nX-API-Key: ") + in.apiKey.toUtf8() +
                               QByteArrayLiteral("\r\nContent-Length: 0\r\n\r\n");
    socket.write(request);
    QByteArray reply;
    // A scan answers when it is done; no call of a small folder takes longer than this.
    const QDeadlineTimer deadline(60000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(1000);
        reply += socket.readAll();
    }
    // Picks up bytes that arrived together with the close, after which the loop no longer runs.
    reply += socket.readAll();
    const qsizetype body = reply.indexOf("\r\n\r\n");
    // In "HTTP/1.0 200 OK" the status code starts at position 9, so a 2 there accepts any 2xx
    // answer.
    if (!reply.startsWith("HTTP/1.") || !reply.mid(9, 3).startsWith('2') || body < 0)
        return {};
    const QByteArray text = reply.mid(body + 4).trimmed();
    // Success without a JSON object still has to differ from failure, so a body that is empty or
    // not an object becomes {"ok": true}.
    if (text.isEmpty())
        return QJsonObject{{QStringLiteral("ok"), true}};
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    return doc.isObject() ? doc.object() : QJsonObject{{QStringLiteral("ok"), true}};
}

// Each round scans and questions all instances, then compares the copies. A stopped instance keeps
// every round unsettled, so after StopInstance or Interrupt this can only time out until it runs
// again.
bool SyncthingPair::Settle(int timeoutMs, QString* why)
{
    const QDeadlineTimer deadline(timeoutMs);
    int quietChecks = 0;
    QString last;
    while (!deadline.hasExpired()) {
        bool settled = true;
        for (size_t i = 0; i < m_instances.size(); ++i) {
            const int n = static_cast<int>(i);
            if (!m_instances[i].process->Running()) {
                last = QStringLiteral("instance %1 is not running").arg(n);
                settled = false;
                continue;
            }
            // The scan's own result is not used; if the instance cannot answer, the status query
            // below fails too.
            Api(n, QStringLiteral("/rest/db/scan?folder=") + kFolderId, true);
            const QJsonObject status = Api(n, QStringLiteral("/rest/db/status?folder=") + kFolderId);
            // The default of -1 matters: a failed call has no item count and must not pass for
            // "needs 0 items". The completion check below uses -1 for the same reason.
            if (status.value(QStringLiteral("state")).toString() != QLatin1String("idle") ||
                status.value(QStringLiteral("needTotalItems")).toInt(-1) != 0) {
                last = QStringLiteral("instance %1 is %2, needs %3 items")
                           .arg(n)
                           .arg(status.value(QStringLiteral("state")).toString())
                           .arg(status.value(QStringLiteral("needTotalItems")).toInt(-1));
                settled = false;
            }
            for (size_t j = 0; j < m_instances.size(); ++j) {
                if (j == i)
                    continue;
                const QJsonObject completion = Api(
                    n,
                    QStringLiteral("/rest/db/completion?folder=%1&device=%2").arg(kFolderId, m_instances[j].deviceId));
                if (completion.value(QStringLiteral("completion")).toDouble(-1) < 100.0) {
                    last = QStringLiteral("instance %1 sees instance %2 at %3%")
                               .arg(n)
                               .arg(j)
                               .arg(completion.value(QStringLiteral("completion")).toDouble(-1));
                    settled = false;
                }
            }
        }
        if (settled) {
            // Reached only when all reports are good, because a walk during a transfer would prove
            // nothing. Comparing each copy with copy 0 is enough, as equality carries over to the
            // rest.
            const QMap<QString, qint64> first = Listing(m_instances.front().folder);
            for (size_t i = 1; i < m_instances.size() && settled; ++i)
                if (Listing(m_instances[i].folder) != first) {
                    last = QStringLiteral("copies 0 and %1 list different files").arg(i);
                    settled = false;
                }
        }
        // Twice in a row: a change that lands between the calls is not missed.
        quietChecks = settled ? quietChecks + 1 : 0;
        // One unsettled round starts the count again: settled, unsettled, settled, settled counts
        // 1, 0, 1, 2 and returns after the fourth.
        if (quietChecks >= 2)
            return true;
        QThread::msleep(settled ? 100 : 250);
    }
    if (why)
        *why = QStringLiteral("the copies did not settle within %1 ms: %2").arg(timeoutMs).arg(last);
    return false;
}

bool SyncthingPair::Interrupt(QString*)
{
    for (size_t i = 0; i < m_instances.size(); ++i) StopInstance(static_cast<int>(i));
    return true;
}

// Starts with the configurations already on disk, so ports and device IDs are unchanged. Instances
// that still run are left alone, and the first one that fails to start ends the attempt.
bool SyncthingPair::Resume(QString* why)
{
    for (size_t i = 0; i < m_instances.size(); ++i)
        if (!StartInstance(static_cast<int>(i), why))
            return false;
    return WaitConnected(60000, why);
}

}  // namespace krna::test
