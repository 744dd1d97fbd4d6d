#include "transport/Delivery.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#endif

#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "shared/Clock.h"
#include "shared/Computer.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/FileSystem.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Progress.h"
#include "shared/Templates.h"
#include "shared/Umask.h"
#include "shared/Wait.h"
#include "shared/XmlFields.h"
#include "transport/Retiring.h"
#include "transport/SyncFileName.h"
#include "transport/SyncFolderCache.h"

namespace krna {

namespace {

// A final name is never reused: when it exists, delivery waits a second and takes a
// later stamp, this many times at most.
constexpr int kNameTries = 5;
constexpr qint64 kCopyChunk = 1024 * 1024;

QString CompanySyncFolder()
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    if (!library)
        return {};
    return library->Options().UserFileLocation(QStringLiteral("Sync"));
}

#ifdef Q_OS_UNIX
// Makes a new or removed name in the folder durable (the folder's entry synced).
void SyncFolderEntry(const QString& folder)
{
    const int fd = Fs().Open(folder, O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0) {
        Fs().Sync(fd);
        Fs().Close(fd);
    }
}
#endif

// Renames without ever replacing an existing destination (FileSystem::Rename).
bool RenameNoReplace(const QString& from, const QString& to)
{
    return Fs().Rename(from, to, false);
}

// The partial names. This computer's: ".~<token>~<sender>~<tag>~<final name>.partial",
// where the tag tells what the file is: "m<SyncState>_<Sequence>" (to the main system)
// or "r<SyncState>_<Sequence>" (to a roaming workstation) for a staged file that its
// sender books, "x" for an immediate delivery that nothing books. Older agents wrote
// ".~partial-<hex>.tmp"; no reader lists either (dot first, no ".zip" or ".rhb" end).
const QString kPartialPrefix = QStringLiteral(".~");
const QString kPartialSuffix = QStringLiteral(".partial");
const QString kOldPartialPattern = QStringLiteral(".~partial-*.tmp");
const QString kImmediateTag = QStringLiteral("x");
const QString kNoSender = QStringLiteral("0");

QString OsReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

void LogOsReason(const QString& reason)
{
    DebugLog(QStringLiteral("The reason given by the operating system: ") + reason);
}

QString BookedTag(bool toMain, qint16 syncState, qint32 sequence)
{
    return (toMain ? QStringLiteral("m") : QStringLiteral("r")) + QString::number(syncState) + QLatin1Char('_') +
           QString::number(sequence);
}

QString PartialFileName(const QString& token, const QString& sender, const QString& tag, const QString& finalName)
{
    return kPartialPrefix + token + QLatin1Char('~') + sender + QLatin1Char('~') + tag + QLatin1Char('~') + finalName +
           kPartialSuffix;
}

// The staged file a partial name of this computer's describes; nothing for an immediate
// delivery's partial or a name that does not parse.
std::optional<StagedSyncFile> ParsePartialName(const QString& folder, const QString& fileName)
{
    if (!fileName.startsWith(kPartialPrefix) || !fileName.endsWith(kPartialSuffix))
        return std::nullopt;
    const QStringList parts =
        fileName.mid(kPartialPrefix.size(), fileName.size() - kPartialPrefix.size() - kPartialSuffix.size())
            .split(QLatin1Char('~'));
    if (parts.size() != 6 || parts[2].size() < 4)
        return std::nullopt;
    const QString tag = parts[2];
    const QChar direction = tag[0];
    if (direction != QLatin1Char('m') && direction != QLatin1Char('r'))
        return std::nullopt;
    const qsizetype split = tag.indexOf(QLatin1Char('_'));
    bool stateOk = false;
    bool sequenceOk = false;
    const int syncState = split > 1 ? tag.mid(1, split - 1).toInt(&stateOk) : 0;
    const qint32 sequence = split > 1 ? tag.mid(split + 1).toInt(&sequenceOk) : 0;
    if (!stateOk || !sequenceOk || syncState < -32768 || syncState > 32767)
        return std::nullopt;
    StagedSyncFile staged;
    staged.Path = Paths().FixPath(folder, true) + fileName;
    staged.Destination = Paths().FixPath(folder, true) + parts.mid(3).join(QLatin1Char('~'));
    staged.Recipient = parts[3];
    staged.Sender = parts[1];
    staged.ToMain = direction == QLatin1Char('m');
    staged.SyncState = qint16(syncState);
    staged.Sequence = sequence;
    return staged;
}

// Partial files that belong to no delivery still running. Their age is judged by the
// share's own clock (the time the share gave the file just written, shareNow), never by
// this computer's, whose clock may run ahead: an older agent's ".~partial-*.tmp" files
// (they name no owner) once older than a day, and this computer's own immediate partials
// (nothing books them) once older than an hour, or at once when they are for the same
// recipient as the delivery under way (at worst another delivery of that kind fails and
// is made again by the next pass). Other computers' partials are never touched, nor this
// computer's staged files, which their sending steps settle.
void RemoveStalePartials(const QString& folder, const QDateTime& shareNow, const QString& keep,
                         const QString& recipient)
{
    if (!shareNow.isValid())
        return;
    const QDir dir(folder);
    const QDir::Filters filter = QDir::Files | QDir::Hidden | QDir::NoSymLinks;
    for (const QFileInfo& info : dir.entryInfoList({kOldPartialPattern}, filter)) {
        if (info.isFile() && info.lastModified() < shareNow.addDays(-1))
            Files::DeleteFile(info.absoluteFilePath());
    }
    const QString own = kPartialPrefix + GetComputerToken() + QStringLiteral("~*~") + kImmediateTag + QLatin1Char('~');
    const QString sameRecipient = own + CleanNamePart(recipient) + QStringLiteral("~*") + kPartialSuffix;
    for (const QFileInfo& info : dir.entryInfoList({own + QStringLiteral("*") + kPartialSuffix}, filter)) {
        if (!info.isFile() || info.absoluteFilePath() == QFileInfo(keep).absoluteFilePath())
            continue;
        if (QDir::match(sameRecipient, info.fileName()) || info.lastModified() < shareNow.addSecs(-3600))
            Files::DeleteFile(info.absoluteFilePath());
    }
}

// A booked delivery sweeps the folder for stale partials (a look at every entry of a
// folder that may hold many thousands) at its first delivery into that folder in this
// process and then once a minute, not at every delivery: what the sweep removes is left
// only by a process that died (this one removes its own partial when a delivery fails),
// so the first sweep finds it, and a pass over a thousand workstations does not look at
// the whole folder a thousand times. An immediate delivery sweeps every time.
bool BookedSweepDue(const QString& folder)
{
    constexpr std::chrono::seconds kBookedSweepInterval{60};
    static std::mutex s_mutex;
    static QHash<QString, std::chrono::steady_clock::time_point> s_swept;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(s_mutex);
    const auto found = s_swept.constFind(folder);
    if (found != s_swept.constEnd() && now - *found < kBookedSweepInterval)
        return false;
    s_swept.insert(folder, now);
    return true;
}

// Copies source whole into partial (a new file), flushed to disk. On failure nothing is
// left and reason holds the operating system's reason.
bool WriteWhole(const QString& source, const QString& partial, QString& reason)
{
    FsFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        reason = input.errorString();
        return false;
    }
    FsFile output(partial);
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        reason = output.errorString();
        return false;
    }
    bool ok = true;
#ifdef Q_OS_UNIX
    // Other computers' agents, perhaps running as other users on the share, read the file:
    // it gets the mode the user's own mask gives, not the agent's private one.
    if (!Fs().SetMode(partial, SharedFileMode())) {
        reason = OsReason();
        ok = false;
    }
#endif
    const qint64 total = input.size();
    qint64 copied = 0;
    std::vector<char> buffer(static_cast<size_t>(kCopyChunk));
    while (ok) {
        const qint64 n = input.read(buffer.data(), kCopyChunk);
        if (n < 0) {
            reason = input.errorString();
            ok = false;
        } else if (n == 0) {
            break;
        } else if (output.write(buffer.data(), n) != n) {
            reason = output.errorString();
            ok = false;
        } else {
            copied += n;
            ReportProgress(QStringLiteral("Delivering"), copied, std::max(copied, total), QStringLiteral("bytes"));
        }
    }
    if (ok && !output.SyncToDisk()) {
        reason = output.errorString();
        ok = false;
    }
    if (!output.CloseChecked() && ok) {
        reason = output.errorString();
        ok = false;
    }
    if (!ok)
        Files::DeleteFile(partial);
    return ok;
}

// The final path for recipient in folder: recipient~token~stamp + extension, at the
// current UTC time or, when that name is taken, a second later (at most kNameTries).
// False when no free name was found; destination then holds the last one tried.
//
// The stamp has whole seconds, and the files one computer sends to one recipient must
// have distinct names in ascending order. That is the only reason to wait: when the name
// is taken (a second file to the same recipient within the same second), wait for the
// next second and take a later stamp. Deliveries to different recipients, and the first
// file of a second, wait for nothing.
// Final names of files this process has staged and not yet published or withdrawn. A file
// staged by an earlier process is settled (published or withdrawn) by the sending step
// before it stages anything new for the same recipient, so only this process's own staged
// files can still claim a name.
QSet<QString>& PendingFinalNames()
{
    static QSet<QString> names;
    return names;
}

// A final name is taken when a file has it or a staged file of this process will.
bool FinalNameTaken(const QString& destination)
{
    return QFileInfo::exists(destination) || PendingFinalNames().contains(QFileInfo(destination).fileName());
}

bool FreeFinalName(const QString& folder, const QString& recipient, const QString& extension, QDateTime stamp,
                   QString& destination)
{
    const QString base = Paths().FixPath(folder, true);
    const QString token = GetComputerToken();
    destination = base + SyncFileName(recipient, token, FormatSyncStamp(stamp), extension);
    for (int tries = 1; FinalNameTaken(destination); ++tries) {
        if (tries == kNameTries)
            return false;
        WaitSeconds(1);
        // Later than the name just refused even when the clock has not moved (waits
        // shortened in tests), so stamps stay in delivery order.
        stamp = std::max(LocalToUTC(Clock::Now()), stamp.addSecs(1));
        destination = base + SyncFileName(recipient, token, FormatSyncStamp(stamp), extension);
    }
    return true;
}

// What to stage: file into folder, for the final name recipient~token~stamp + extension,
// under the partial name of sender and tag; keepHistory keeps a copy in the local history.
struct StageRequest {
    QString file;
    QString folder;
    QString recipient;
    QString extension;
    bool keepHistory = false;
    QString sender;
    QString tag;
};

// What staging gave: the final path chosen (or, on failure, the last one tried, for the
// caller's message), the staged file, and on failure the operating system's reason.
struct StageResult {
    bool staged = false;
    QString destination;
    QString path;
    QString reason;
};

// Writes the file into the folder under its partial name.
StageResult Stage(const StageRequest& request)
{
    StageResult result;
    if (!FreeFinalName(request.folder, request.recipient, request.extension, LocalToUTC(Clock::Now()),
                       result.destination)) {
        result.reason = QString::fromLocal8Bit(std::strerror(EEXIST));
        return result;
    }
    result.path =
        Paths().FixPath(request.folder, true) + PartialFileName(GetComputerToken(), CleanNamePart(request.sender),
                                                                request.tag, QFileInfo(result.destination).fileName());
    // Copying can take a while on a slow share: the window's queue runs first, as it did
    // while the fixed wait before every delivery ran.
    LetMessageQueueRun();
    if (request.keepHistory)
        KeepSyncFileHistory(request.file, result.destination);
    SyncFolderCache::OwnChange change(result.path);
    const bool written = WriteWhole(request.file, result.path, result.reason);
    change.Added(result.path);
    if (!written)
        return result;
    PendingFinalNames().insert(QFileInfo(result.destination).fileName());
    if (request.tag == kImmediateTag || BookedSweepDue(request.folder))
        RemoveStalePartials(request.folder, QFileInfo(result.path).lastModified(), result.path, request.recipient);
    result.staged = true;
    return result;
}

// Renames staged to destination, never replacing a file; when the name is taken, a name
// with a later stamp is tried (at most kNameTries). destination receives the name used.
bool RenameIntoPlace(const QString& staged, QString& destination, QString& reason)
{
    const QString reserved = QFileInfo(destination).fileName();
    const QFileInfo target(destination);
    const std::optional<SyncFileNameParts> parts = ParseSyncFileName(destination);
    QDateTime stamp = parts ? ParseSyncStamp(parts->Stamp, QDateTime()) : QDateTime();
    SyncFolderCache::OwnChange change(destination);
    for (int tries = 1;; ++tries) {
        errno = 0;
        if (RenameNoReplace(staged, destination)) {
            change.Added(destination);
            PendingFinalNames().remove(reserved);
#ifdef Q_OS_UNIX
            SyncFolderEntry(target.absolutePath());
#endif
            return true;
        }
        reason = errno ? OsReason() : QStringLiteral("The file name is taken.");
        if (!QFileInfo::exists(destination) || !parts || tries == kNameTries)
            return false;
        stamp = std::max(LocalToUTC(Clock::Now()), stamp.isValid() ? stamp.addSecs(1) : stamp);
        destination = target.absolutePath() + QLatin1Char('/') +
                      SyncFileName(parts->Recipient, parts->Token, FormatSyncStamp(stamp), parts->Extension);
    }
}

// Immediate delivery: stage, then publish at once.
bool Publish(const QString& file, const QString& folder, const QString& recipient, const QString& extension,
             bool keepHistory, QString& destination, QString& reason)
{
    const StageResult result = Stage({file, folder, recipient, extension, keepHistory, kNoSender, kImmediateTag});
    destination = result.destination;
    reason = result.reason;
    if (!result.staged)
        return false;
    const QString& staged = result.path;
    const QString reserved = QFileInfo(destination).fileName();
    if (RenameIntoPlace(staged, destination, reason))
        return true;
    Files::DeleteFile(staged);
    PendingFinalNames().remove(reserved);
    return false;
}

// The UniqueID of the open company, normalised, or empty (logged by the caller) when it
// cannot be read.
QString SenderUniqueID()
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    Database* db = library ? library->Database() : nullptr;
    if (!db)
        return {};
    return NormalizeUniqueID(db->ExecuteScaler(QStringLiteral("SELECT UniqueID FROM Company")));
}

struct SendStop {
    bool armed = false;
    SendPoint point = SendPoint::BeforeBooking;
    int skip = 0;
};

SendStop& SendStopState()
{
    static SendStop stop;
    return stop;
}

}  // namespace

void StopSendingForTesting(SendPoint point, int skip)
{
    SendStopState() = SendStop{true, point, skip};
}

void ClearSendStopForTesting()
{
    SendStopState() = SendStop{};
}

bool SendStopsHere(SendPoint point)
{
    SendStop& stop = SendStopState();
    if (!stop.armed || stop.point != point)
        return false;
    if (stop.skip > 0) {
        --stop.skip;
        return false;
    }
    stop = SendStop{};
    DebugLog(QStringLiteral("Stopped for testing ") +
             (point == SendPoint::BeforeBooking ? QStringLiteral("before") : QStringLiteral("after")) +
             QStringLiteral(" booking a sync file."));
    return true;
}

QString GetComputerToken()
{
    QString id = Computer::Current().computerId;
    id.remove(QLatin1Char('-'));
    id.remove(QLatin1Char(':'));
    return CleanNamePart(id);
}

namespace {

const QString kNoSyncFolderForRoaming = QStringLiteral("' because the 'SYNC' folder could not be identified.");

// The recipient part for the main system: MainUniqueID, or MAIN while there is none.
// False (logged) when it cannot be read: a file addressed to MAIN because the read was
// refused would never be taken by the main system, while the sender books it as sent.
bool MainRecipient(const QString& file, QString& recipient)
{
    recipient.clear();
    if (CompanyLibrary* library = Agent().CompanyLibrary; library && library->Database()) {
        Database* db = library->Database();
        recipient = db->ExecuteScaler(QStringLiteral("SELECT MainUniqueID FROM Company"), {}, QStringLiteral("MAIN"));
        if (!db->LastSQLErrorDescription().isEmpty()) {
            DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
                     QStringLiteral("' for the main system because the unique ID of the main system could not be "
                                    "read. More information to follow."));
            DebugLog(db->LastSQLErrorDescription());
            return false;
        }
    }
    // Before the initial sync the main system's unique ID is not known yet.
    if (recipient.trimmed().isEmpty())
        recipient = QStringLiteral("MAIN");
    return true;
}

// The SYNC folder and the recipient part of a file for the main system; false (logged)
// when either is not known.
bool MainDestination(const QString& file, QString& folder, QString& recipient)
{
    folder = CompanySyncFolder();
    if (folder.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
                 QStringLiteral("' for the main system because the 'SYNC' folder could not be identified."));
        return false;
    }
    return MainRecipient(file, recipient);
}

void LogCopiedForRoaming(const QString& file, const QString& uniqueId, const QString& destination)
{
    DebugLog(QStringLiteral("The sync file '") + file + QStringLiteral("' for the Roaming Workstation '") + uniqueId +
             QStringLiteral("' was copied to '") + destination + QStringLiteral("'."));
}

void LogCopiedForMain(const QString& file, const QString& destination)
{
    DebugLog(QStringLiteral("The sync file '") + file + QStringLiteral("' was copied for the main system as '") +
             destination + QStringLiteral("'."));
}

void LogCopyFailedForRoaming(const QString& file, const QString& uniqueId, const QString& destination,
                             const QString& reason)
{
    DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
             QStringLiteral("' for the Roaming Workstation '") + uniqueId + QStringLiteral("' to '") + destination +
             QStringLiteral("'."));
    LogOsReason(reason);
}

void LogCopyFailedForMain(const QString& file, const QString& destination, const QString& reason)
{
    DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
             QStringLiteral("' for the main system as '") + destination + QStringLiteral("'."));
    LogOsReason(reason);
}

void LogStaged(const QString& file, const QString& staged)
{
    DebugLog(QStringLiteral("The sync file '") + file + QStringLiteral("' was placed in the sync folder as '") +
             staged + QStringLiteral("'. It is delivered once its sending has been recorded."));
}

bool StageFor(const QString& file, const QString& folder, const QString& recipient, bool toMain,
              const SyncFileHeader& header, StagedSyncFile& staged, QString& destination, QString& reason)
{
    const QString sender = SenderUniqueID();
    if (sender.isEmpty()) {
        reason = QStringLiteral("The unique ID of the sending company could not be read.");
        destination = Paths().FixPath(folder, true) + SyncFileName(recipient, GetComputerToken(),
                                                                   FormatSyncStamp(LocalToUTC(Clock::Now())),
                                                                   QStringLiteral(".zip"));
        return false;
    }
    const StageResult result = Stage({file, folder, recipient, QStringLiteral(".zip"), true, sender,
                                      BookedTag(toMain, header.SyncState, header.Sequence)});
    destination = result.destination;
    reason = result.reason;
    if (!result.staged)
        return false;
    staged = StagedSyncFile{result.path, destination,      CleanNamePart(recipient), CleanNamePart(sender),
                            toMain,      header.SyncState, header.Sequence};
    LogStaged(file, result.path);
    return true;
}

}  // namespace

bool StageForRoamingWorkstation(const QString& file, const pugi::xml_node& row, const SyncFileHeader& header,
                                StagedSyncFile& staged)
{
    const QString uniqueId = GetXMLField(QStringLiteral("UniqueID"), row);
    const QString folder = CompanySyncFolder();
    if (folder.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
                 QStringLiteral("' for the Roaming Workstation '") + uniqueId + kNoSyncFolderForRoaming);
        return false;
    }
    QString destination;
    QString reason;
    if (StageFor(file, folder, uniqueId, false, header, staged, destination, reason))
        return true;
    LogCopyFailedForRoaming(file, uniqueId, destination, reason);
    return false;
}

bool StageForMain(const QString& file, const SyncFileHeader& header, StagedSyncFile& staged)
{
    QString folder;
    QString recipient;
    if (!MainDestination(file, folder, recipient))
        return false;
    QString destination;
    QString reason;
    if (StageFor(file, folder, recipient, true, header, staged, destination, reason))
        return true;
    LogCopyFailedForMain(file, destination, reason);
    return false;
}

bool PublishStagedSyncFile(const StagedSyncFile& staged)
{
    QString destination = staged.Destination;
    QString reason;
    if (RenameIntoPlace(staged.Path, destination, reason)) {
        if (staged.ToMain)
            LogCopiedForMain(staged.Path, destination);
        else
            LogCopiedForRoaming(staged.Path, staged.Recipient, destination);
        return true;
    }
    DebugLog(QStringLiteral("Error: Unable to deliver the sync file '") + staged.Path + QStringLiteral("' as '") +
             destination + QStringLiteral("'. It stays in the sync folder as it is and is delivered by a later sync."));
    LogOsReason(reason);
    return false;
}

bool WithdrawStagedSyncFile(const StagedSyncFile& staged)
{
    PendingFinalNames().remove(QFileInfo(staged.Destination).fileName());
    if (Files::DeleteFile(staged.Path) || !Files::FileExists(staged.Path)) {
#ifdef Q_OS_UNIX
        SyncFolderEntry(QFileInfo(staged.Path).absolutePath());
#endif
        DebugLog(QStringLiteral("The sync file '") + staged.Path +
                 QStringLiteral("' was withdrawn from the sync folder because its sending was not recorded; what it "
                                "holds is sent again with the next file."));
        return true;
    }
    const QString reason = OsReason();
    DebugLog(QStringLiteral("Error: The sync file '") + staged.Path +
             QStringLiteral("' could not be withdrawn from the sync folder. Nothing more is sent to its recipient "
                            "until it can be."));
    LogOsReason(reason);
    return false;
}

QVector<StagedSyncFile> StagedSyncFiles(const QString& sender)
{
    QVector<StagedSyncFile> result;
    const QString folder = CompanySyncFolder();
    if (folder.isEmpty())
        return result;
    const QString pattern = kPartialPrefix + GetComputerToken() + QLatin1Char('~') +
                            (sender.isEmpty() ? QString() : CleanNamePart(sender) + QLatin1Char('~')) +
                            QStringLiteral("*") + kPartialSuffix;
    const QFileInfoList infos =
        QDir(folder).entryInfoList({pattern}, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& info : infos) {
        if (!info.isFile())
            continue;
        if (std::optional<StagedSyncFile> staged = ParsePartialName(folder, info.fileName()))
            result.append(*staged);
    }
    return result;
}

bool DeliverToRoamingWorkstation(const QString& file, const pugi::xml_node& row, QString* delivered)
{
    const QString uniqueId = GetXMLField(QStringLiteral("UniqueID"), row);
    const QString folder = CompanySyncFolder();
    if (folder.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to copy a sync file '") + file +
                 QStringLiteral("' for the Roaming Workstation '") + uniqueId + kNoSyncFolderForRoaming);
        return false;
    }
    QString destination;
    QString reason;
    if (Publish(file, folder, uniqueId, QStringLiteral(".zip"), true, destination, reason)) {
        LogCopiedForRoaming(file, uniqueId, destination);
        if (delivered)
            *delivered = destination;
        return true;
    }
    LogCopyFailedForRoaming(file, uniqueId, destination, reason);
    return false;
}

bool DeliverToMain(const QString& file, QString* delivered)
{
    QString folder;
    QString recipient;
    if (!MainDestination(file, folder, recipient))
        return false;
    QString destination;
    QString reason;
    if (Publish(file, folder, recipient, QStringLiteral(".zip"), true, destination, reason)) {
        LogCopiedForMain(file, destination);
        if (delivered)
            *delivered = destination;
        return true;
    }
    LogCopyFailedForMain(file, destination, reason);
    return false;
}

bool TakeBackSyncFile(const QString& destination)
{
    if (Files::DeleteFile(destination)) {
#ifdef Q_OS_UNIX
        SyncFolderEntry(QFileInfo(destination).absolutePath());
#endif
        DebugLog(
            QStringLiteral("The sync file '") + destination +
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
    QString reason;
    if (Publish(file, folder, Agent().LocalUniqueID, QStringLiteral(".rhb"), false, path, reason)) {
        destination = path;
        DebugLog(QStringLiteral("The roaming workstation heartbeat file '") + file +
                 QStringLiteral("' was copied for the main system as '") + path + QStringLiteral("'."));
        return true;
    }
    DebugLog(QStringLiteral("Error: Unable to copy a roaming workstation heartbeat file '") + file +
             QStringLiteral("' for the main system as '") + path + QStringLiteral("'."));
    LogOsReason(reason);
    return false;
}

}  // namespace krna
