#include "transport/Delivery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "shared/Clock.h"
#include "shared/Computer.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Wait.h"
#include "shared/XmlFields.h"
#include "transport/Retiring.h"

namespace krna {

namespace {

// A final name is never reused: when it exists, delivery waits a second and takes a
// later stamp, this many times at most.
constexpr int kNameTries = 5;
constexpr qint64 kCopyChunk = 1024 * 1024;

// Removes what could make a name part point elsewhere or break the name grammar:
// the characters not allowed in file names, "~" and control characters.
QString SafeNamePart(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('~') || c.unicode() < 0x20 || !Paths().CharacterIsAllowedForFileName(QString(c)))
            continue;
        result += c;
    }
    return result;
}

QString CompanySyncFolder()
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    if (!library)
        return {};
    return library->Options().UserFileLocation(QStringLiteral("Sync"));
}

#ifdef Q_OS_UNIX
void SyncFolderEntry(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames without ever replacing an existing destination.
bool RenameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
#endif
    // File systems without the no-replace rename: a hard link fails on an existing name.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    if (errno == EEXIST)
        return false;
    // Neither is supported (some network shares): test, then rename.
    if (QFileInfo::exists(to))
        return false;
    return ::rename(source.constData(), target.constData()) == 0;
}
#else
bool RenameNoReplace(const QString& from, const QString& to)
{
    return QFile::rename(from, to);  // refuses an existing destination
}
#endif

// A delivery that died half-way (the computer lost power, the share went away) leaves its
// temporary file behind. Nothing lists such a file; one older than a day belongs to no
// delivery still running, on any computer, and is removed by the next delivery.
void RemoveStalePartials(const QString& folder)
{
    const QDateTime limit = Clock::Now().addDays(-1);
    const QFileInfoList stale = QDir(folder).entryInfoList({QStringLiteral(".~partial-*.tmp")},
                                                          QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& info : stale) {
        if (info.lastModified() < limit)
            QFile::remove(info.absoluteFilePath());
    }
}

// Copies source into the destination's folder under a name that discovery never lists
// (dot first, no ".zip" or ".rhb" end), flushes it to disk, then renames it to the
// final name. A receiver therefore sees either no file or the whole file.
bool CopyIntoPlace(const QString& source, const QString& destination)
{
    const QFileInfo target(destination);
    const QString folder = target.absolutePath();
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return false;

    RemoveStalePartials(folder);
    const QString partial = Paths().FixPath(folder, true) + QStringLiteral(".~partial-") +
                            QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".tmp");
    QFile output(partial);
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    bool ok = true;
    while (ok && !input.atEnd()) {
        const QByteArray chunk = input.read(kCopyChunk);
        if (chunk.isEmpty() && input.error() != QFileDevice::NoError)
            ok = false;
        else if (output.write(chunk) != chunk.size())
            ok = false;
    }
    ok = ok && output.flush();
#ifdef Q_OS_UNIX
    ok = ok && ::fsync(output.handle()) == 0;
#endif
    output.close();
    ok = ok && output.error() == QFileDevice::NoError;
    if (!ok || !RenameNoReplace(partial, destination)) {
        QFile::remove(partial);
        return false;
    }
#ifdef Q_OS_UNIX
    SyncFolderEntry(folder);
#endif
    return true;
}

// Delivers file into folder as recipient~token~stamp + extension. destination receives
// the final path used (or the last one tried), for the caller's message.
//
// The stamp has whole seconds, and the files one computer sends to one recipient must
// have distinct names in ascending order. That is the only reason to wait: when the name
// is taken (a second file to the same recipient within the same second), wait for the
// next second and take a later stamp. Deliveries to different recipients, and the first
// file of a second, wait for nothing.
bool Publish(const QString& file, const QString& folder, const QString& recipient, const QString& extension,
             bool keepHistory, QString& destination)
{
    const QString base = Paths().FixPath(folder, true);
    const QString token = GetComputerToken();
    QDateTime stamp = LocalToUTC(Clock::Now());
    destination = base + SyncFileName(recipient, token, FormatSyncStamp(stamp), extension);
    for (int tries = 1; QFileInfo::exists(destination); ++tries) {
        if (tries == kNameTries)
            return false;
        WaitSeconds(1);
        // Later than the name just refused even when the clock has not moved (waits
        // shortened in tests), so stamps stay in delivery order.
        stamp = std::max(LocalToUTC(Clock::Now()), stamp.addSecs(1));
        destination = base + SyncFileName(recipient, token, FormatSyncStamp(stamp), extension);
    }
    // Copying can take a while on a slow share: the window's queue runs first, as it did
    // while the fixed wait before every delivery ran.
    LetMessageQueueRun();
    if (keepHistory)
        KeepSyncFileHistory(file, destination);
    return CopyIntoPlace(file, destination);
}

}  // namespace

QString SyncFileName(const QString& recipient, const QString& token, const QString& stamp, const QString& extension)
{
    return SafeNamePart(recipient) + QLatin1Char('~') + SafeNamePart(token) + QLatin1Char('~') + SafeNamePart(stamp) +
           extension;
}

QString GetComputerToken()
{
    QString id = Computer::Current().computerId;
    id.remove(QLatin1Char('-'));
    id.remove(QLatin1Char(':'));
    return SafeNamePart(id);
}

bool DeliverToRoamingWorkstation(const QString& file, const pugi::xml_node& row, QString* delivered)
{
    const QString uniqueId = GetXMLField(QStringLiteral("UniqueID"), row);
    const QString folder = CompanySyncFolder();
    if (folder.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
                 QStringLiteral("' for the Roaming Workstation '") + uniqueId +
                 QStringLiteral("' because the 'SYNC' folder could not be identified."));
        return false;
    }
    QString destination;
    if (Publish(file, folder, uniqueId, QStringLiteral(".zip"), true, destination)) {
        DebugLog(QStringLiteral("The sync file '") + file + QStringLiteral("' for the Roaming Workstation '") +
                 uniqueId + QStringLiteral("' was copied to '") + destination + QStringLiteral("'."));
        if (delivered)
            *delivered = destination;
        return true;
    }
    DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
             QStringLiteral("' for the Roaming Workstation '") + uniqueId + QStringLiteral("' to '") + destination +
             QStringLiteral("'."));
    return false;
}

bool DeliverToMain(const QString& file, QString* delivered)
{
    const QString folder = CompanySyncFolder();
    if (folder.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
                 QStringLiteral("' for the main system because the 'SYNC' folder could not be identified."));
        return false;
    }
    // Before the initial sync the main system's unique ID is not known yet.
    QString recipient;
    if (CompanyLibrary* library = Agent().CompanyLibrary; library && library->Database()) {
        Database* db = library->Database();
        recipient = db->ExecuteScaler(QStringLiteral("SELECT MainUniqueID FROM Company"), {}, QStringLiteral("MAIN"));
        // Only a value that is not there means "not known yet": a file addressed to MAIN
        // because the read was refused would never be taken by the main system, while
        // the sender books its sequence as delivered.
        if (!db->LastSQLErrorDescription().isEmpty()) {
            DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
                     QStringLiteral("' for the main system because the unique ID of the main system could not be "
                                    "read. More information to follow."));
            DebugLog(db->LastSQLErrorDescription());
            return false;
        }
    }
    if (recipient.trimmed().isEmpty())
        recipient = QStringLiteral("MAIN");

    QString destination;
    if (Publish(file, folder, recipient, QStringLiteral(".zip"), true, destination)) {
        DebugLog(QStringLiteral("The sync file '") + file + QStringLiteral("' was copied for the main system as '") +
                 destination + QStringLiteral("'."));
        if (delivered)
            *delivered = destination;
        return true;
    }
    DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
             QStringLiteral("' for the main system as '") + destination + QStringLiteral("'."));
    return false;
}

bool TakeBackSyncFile(const QString& destination)
{
    if (Files::DeleteFile(destination)) {
#ifdef Q_OS_UNIX
        SyncFolderEntry(QFileInfo(destination).absolutePath());
#endif
        DebugLog(QStringLiteral("The sync file '") + destination +
                 QStringLiteral("' was taken back from the sync folder so that it is sent again with the next changes."));
        return true;
    }
    // Gone already: most likely a receiver took it in the moment since delivery (applied
    // and retired it, so its counter is now ahead of ours). A share that has just become
    // unreachable looks the same from here.
    if (!QFileInfo::exists(destination)) {
        DebugLog(QStringLiteral("Error: The sync file '") + destination +
                 QStringLiteral("' could not be taken back because it is no longer in the sync folder; the receiver "
                                "has probably taken it already. The roaming workstation may need a sync reset."));
        return false;
    }
    DebugLog(QStringLiteral("Error: The sync file '") + destination +
             QStringLiteral("' could not be taken back from the sync folder. The roaming workstation may need a sync "
                            "reset."));
    return false;
}

bool DeliverHeartbeat(const QString& file, QString& destination)
{
    const QString folder = Agent().SyncFolder;
    if (folder.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to copy a roaming workstation heartbeat file '") + file +
                 QStringLiteral("' for the main system because the 'SYNC' folder could not be identified."));
        return false;
    }
    QString path;
    if (Publish(file, folder, Agent().LocalUniqueID, QStringLiteral(".rhb"), false, path)) {
        destination = path;
        DebugLog(QStringLiteral("The roaming workstation heartbeat file '") + file +
                 QStringLiteral("' was copied for the main system as '") + path + QStringLiteral("'."));
        return true;
    }
    DebugLog(QStringLiteral("Error: Unable to copy a roaming workstation heartbeat file '") + file +
             QStringLiteral("' for the main system as '") + path + QStringLiteral("'."));
    return false;
}

}  // namespace krna
