#include "transport/Discovery.h"

#include <QFile>
#include <QFileInfo>
#ifdef Q_OS_UNIX
#include <dirent.h>
#endif
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"
#include "shared/Wait.h"
#include "transport/SyncFileHeader.h"
#include "transport/SyncFileName.h"
#include "transport/SyncFolderCache.h"
#include "transport/ZipComponent.h"

namespace krna {

namespace {

const QString kGeneral = QStringLiteral("GENERAL");
// An id.dat is a dozen short lines; the INI reader takes no more than this either.
constexpr qint64 kMaxHeaderBytes = 64 * 1024;

// A header value as a whole number; nothing when it is not one.
std::optional<qint64> WholeNumber(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// Stores a number into a field when it converts and fits; otherwise the field keeps its value.
template <typename T>
void ReadNumberInto(const QString& text, T& field)
{
    const auto value = WholeNumber(text);
    if (value && *value >= qint64(std::numeric_limits<T>::min()) && *value <= qint64(std::numeric_limits<T>::max()))
        field = T(*value);
}

// Reads the keys into entry; false when a value is not sound (it holds a NUL or a
// lone CR, or the file is not UTF-8): that value is not used (its field keeps what it
// had), the others are, and the keys at fault are named in *damaged.
bool ReadHeaderKeys(const Ini::Contents& file, SyncFileEntry& entry, QStringList* damaged)
{
    auto read = [&](const QString& key, const QString& def) {
        const Ini::ReadResult result = Ini::ValueIn(file, kGeneral, key);
        if (result.state == Ini::ValueState::Invalid) {
            if (!damaged->contains(key))
                damaged->append(key);
            return QString();  // converts to nothing: the field keeps what it had
        }
        return result.state == Ini::ValueState::Valid ? result.text : def;
    };
    const QString zero = QStringLiteral("0");

    const auto messageCode = WholeNumber(read(QStringLiteral("MessageCode"), zero));
    entry.IsMessage = messageCode && *messageCode != 0;
    ReadNumberInto(read(QStringLiteral("MessageCode"), zero), entry.MessageCode);
    entry.From = read(QStringLiteral("From"), QString());
    entry.FromCompanyVersion = read(QStringLiteral("FromCompanyVersion"), QString());
    entry.FromAppVersion = read(QStringLiteral("FromAppVersion"), QString());
    ReadNumberInto(read(QStringLiteral("ReferenceCode"), zero), entry.ReferenceCode);
    ReadNumberInto(read(QStringLiteral("SyncState"), zero), entry.SyncState);
    ReadNumberInto(read(QStringLiteral("Sequence"), zero), entry.Sequence);
    const auto isSyncReset = WholeNumber(read(QStringLiteral("IsSyncReset"), zero));
    entry.IsSyncReset = isSyncReset && *isSyncReset == 1;
    if (!read(QStringLiteral("ResetDate"), QString()).isEmpty()) {
        if (const auto date = ParseGeneralDate(read(QStringLiteral("ResetDate"), QString())))
            entry.ResetDate = *date;
    }
    const QString generation = read(QStringLiteral("Generation"), QString());
    entry.HasGeneration = false;
    if (const auto value = WholeNumber(generation);
        value && *value >= 0 && *value <= std::numeric_limits<qint32>::max()) {
        entry.Generation = qint32(*value);
        entry.HasGeneration = true;
    }
    for (auto [key, field] : {std::pair{QStringLiteral("AuditTo"), &entry.AuditTo},
                              std::pair{QStringLiteral("AppliedAuditTo"), &entry.AppliedAuditTo},
                              std::pair{QStringLiteral("ResetRequest"), &entry.ResetRequest}}) {
        const auto value = WholeNumber(read(key, QString()));
        *field = value && *value >= 0 ? *value : -1;
    }
    // A header with a damaged value is not one to take a place in a sequence.
    entry.HeaderRead = damaged->isEmpty();
    return entry.HeaderRead;
}

}  // namespace

namespace {

// True when the folder is there and opens for listing. A network share whose server is
// gone can still stat as a folder from the client's cache while every listing fails.
bool FolderCanBeListed(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
#ifdef Q_OS_UNIX
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
#else
    return info.isReadable();
#endif
}

}  // namespace

ServiceFileKind SyncServiceFileKind(const QString& pathOrName)
{
    const QString name = Files::FileNamePart(pathOrName);
    if (name.startsWith(QLatin1String(".syncthing."), Qt::CaseInsensitive) ||
        name.startsWith(QLatin1String("~syncthing~"), Qt::CaseInsensitive))
        return ServiceFileKind::Temporary;
    if (name.contains(QLatin1String(".sync-conflict-"), Qt::CaseInsensitive) ||
        name.contains(QLatin1String("(conflicted copy"), Qt::CaseInsensitive))
        return ServiceFileKind::Conflict;
    return ServiceFileKind::None;
}

SyncFileList NewSyncFileList()
{
    return SyncFileList(1);
}

bool FindSyncFiles(SyncFileList& list)
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    const QString folder = library ? library->Options().UserFileLocation(QStringLiteral("Sync")) : QString();
    if (folder.isEmpty()) {
        DebugLog(QStringLiteral("Error: No sync files could be found because no sync folder has been identified."));
        return true;
    }
    // A share that went away (the server stopped, the mount or the VPN gone) lists as
    // empty: the pass must not count the company as synced when it could not look.
    if (!FolderCanBeListed(folder)) {
        DebugLog(QStringLiteral("Error: No sync files could be found because the sync folder '") + folder +
                 QStringLiteral("' could not be reached."));
        return false;
    }

    // Ascending name order: the stamp has a fixed width, so the files one computer sent
    // to one recipient come in the order of their delivery. A pass over many workstations
    // looks at the folder many times: the listing is reused while the folder is unchanged.
    std::vector<SyncFolderCache::ListedFile> files;
    if (std::optional<std::vector<SyncFolderCache::ListedFile>> cached = SyncFolderCache::ListZipFiles(folder)) {
        files = std::move(*cached);
    } else {
        QStringList paths = Paths().FindFiles(folder, QStringLiteral("*") + QStringLiteral(".zip"), false);
        std::sort(paths.begin(), paths.end());
        for (const QString& path : paths)
            if (!path.isEmpty())
                files.push_back(SyncFolderCache::ListedFile{path, Files::FileDate(path), std::nullopt});
    }
    if (files.empty())
        DebugLog(QStringLiteral("No sync files were found for processing."));
    else
        DebugLog(QString::number(files.size()) + QStringLiteral(" sync files were found for processing."));

    for (size_t i = 0; i < files.size(); ++i) {
        const QString& path = files[i].Path;
        const ServiceFileKind serviceFile = SyncServiceFileKind(path);
        if (serviceFile == ServiceFileKind::None) {
            if (const std::optional<SyncFileEntry>& parsed = files[i].Entry) {
                // Parsed once when the folder was listed.
                AddSyncFileEntry(path, parsed->Recipient, parsed->NameDate, parsed->FileDate, list);
                if (i % 5 == 0)
                    LetMessageQueueRun();
                continue;
            }
        }
        const std::optional<SyncFileNameParts> parts =
            serviceFile == ServiceFileKind::None ? ParseSyncFileName(path) : std::nullopt;
        if (serviceFile == ServiceFileKind::Temporary) {
            DebugLog(QStringLiteral("The file '") + path +
                     QStringLiteral("' is a file that a file-sync service is still bringing into the sync folder and "
                                    "will be ignored."));
        } else if (serviceFile == ServiceFileKind::Conflict) {
            DebugLog(QStringLiteral("Error: The file '") + path +
                     QStringLiteral("' is a conflict copy that a file-sync service made in the sync folder. It is not "
                                    "taken as a sync file and is left where it is: two computers wrote one name. "
                                    "Compare it with the sync file of its name, then remove it."));
        } else if (!parts) {
            DebugLog(
                QStringLiteral("The file '") + path +
                QStringLiteral("' is in the sync folder however it is not a valid sync file and will be ignored."));
        } else {
            const QDateTime nameDate = ParseSyncStamp(parts->Stamp, NoDate());
            AddSyncFileEntry(path, parts->Recipient, nameDate, files[i].FileDate, list);
        }
        if (i % 5 == 0)
            LetMessageQueueRun();
    }
    return true;
}

namespace {

QString CompanySyncFolderOrLog()
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    const QString folder = library ? library->Options().UserFileLocation(QStringLiteral("Sync")) : QString();
    if (folder.isEmpty())
        DebugLog(QStringLiteral("Error: No sync files could be found because no sync folder has been identified."));
    return folder;
}

// Appends the entries found (or, where the folder's identity cannot be read, takes them
// from the whole listing).
void AddFound(SyncFileList& list, const std::optional<std::vector<SyncFileEntry>>& found,
              const std::function<bool(SyncFileEntry&)>& wanted)
{
    std::vector<SyncFileEntry> entries;
    if (found) {
        entries = *found;
    } else {
        SyncFileList all = NewSyncFileList();
        FindSyncFiles(all);
        for (SyncFileEntry& entry : all)
            if (!entry.Path.isEmpty() && wanted(entry))
                entries.push_back(entry);
    }
    if (entries.empty())
        DebugLog(QStringLiteral("No sync files were found for processing."));
    else
        DebugLog(QString::number(entries.size()) + QStringLiteral(" sync files were found for processing."));
    for (size_t i = 0; i < entries.size(); ++i) {
        const SyncFileEntry& entry = entries[i];
        AddSyncFileEntry(entry.Path, entry.Recipient, entry.NameDate, entry.FileDate, list);
        if (i % 5 == 4)
            LetMessageQueueRun();
    }
}

bool SameIdText(const QString& a, const QString& b)
{
    return a.toLower() == b.toLower();
}

}  // namespace

void FindSyncFilesFor(SyncFileList& list, const QStringList& recipients)
{
    const QString folder = CompanySyncFolderOrLog();
    if (folder.isEmpty())
        return;
    AddFound(list, SyncFolderCache::ListFilesFor(folder, recipients), [&](SyncFileEntry& entry) {
        return std::any_of(recipients.begin(), recipients.end(),
                           [&](const QString& recipient) { return SameIdText(entry.Recipient, recipient); });
    });
}

void FindSyncFilesFrom(SyncFileList& list, const QString& recipient, const QString& sender)
{
    const QString folder = CompanySyncFolderOrLog();
    if (folder.isEmpty())
        return;
    auto readSender = [](SyncFileEntry& entry) {
        ReadSyncFileHeader(entry);
        return entry.From;
    };
    AddFound(list, SyncFolderCache::ListFilesFrom(folder, recipient, sender, readSender), [&](SyncFileEntry& entry) {
        return SameIdText(entry.Recipient, recipient) && !readSender(entry).isEmpty() && SameIdText(entry.From, sender);
    });
}

void AddSyncFileEntry(const QString& path, const QString& recipientPart, const QDateTime& nameDate,
                      const QDateTime& fileDate, SyncFileList& list)
{
    if (list.isEmpty() || !list.last().Recipient.isEmpty())
        list.append(SyncFileEntry{});
    SyncFileEntry& entry = list.last();
    entry.Path = path;
    entry.Recipient = NormalizeUniqueID(recipientPart);
    entry.NameDate = nameDate;
    entry.FileDate = fileDate;
}

namespace {

ZipFault ReadHeader(SyncFileEntry& entry)
{
    const QString name = Files::FileNamePart(entry.Path);
    if (entry.Path.isEmpty() || !Files::FileExists(entry.Path)) {
        DebugLog(QStringLiteral("Error: The sync file '") + name +
                 QStringLiteral("' will not be read because it does not exist."));
        return ZipFault::Transient;
    }
    // A file's header is read once; sync files are never changed in place.
    if (SyncFolderCache::RestoreHeader(entry))
        return ZipFault::None;
    std::unique_ptr<ZipComponent> zip = CreateZipComponent();
    if (!zip) {
        DebugLog(
            QStringLiteral("Error: Unable to create a sync file because the Zip library could not be accessed. (5)"));
        return ZipFault::Transient;
    }
    if (zip->OpenArchive(entry.Path) == 0) {
        DebugLog(QStringLiteral("Error: Unable to read the sync file '") + name +
                 QStringLiteral("' becuase it could not be opened. More information to follow."));
        DebugLog(zip->LastErrorText());
        return zip->LastFault();
    }

    const std::optional<qint64> idEntry = zip->FindEntry(QStringLiteral("id.dat"));
    if (!idEntry) {
        DebugLog(QStringLiteral("Error: Unable to read the sync file '") + name +
                 QStringLiteral("' becuase its id.dat file could not be found."));
        zip->CloseArchive();
        return ZipFault::Damaged;
    }
    const QString folder = Paths().CreateTemporaryFolder(QString(), QStringLiteral("~suz"), true);
    if (folder.isEmpty()) {
        zip->CloseArchive();
        return ZipFault::Transient;
    }

    ZipFault fault = ZipFault::None;
    if (zip->ExtractEntry(*idEntry, folder, kMaxHeaderBytes) != 1) {
        DebugLog(QStringLiteral("Error: Unable to read the sync file '") + name +
                 QStringLiteral("' becuase its id.dat file could not read. More information to follow."));
        DebugLog(zip->LastErrorText());
        fault = zip->LastFault();
    } else {
        const QString file = Paths().FixPath(folder, true) + QStringLiteral("id.dat");
        if (!Files::FileExists(file)) {
            DebugLog(QStringLiteral("Error: Unable to read the sync file '") + name +
                     QStringLiteral("' becuase its id.dat file could not extracted to '") + file + QStringLiteral("."));
            fault = ZipFault::Transient;
        } else {
            // Every key from one reading: a reading that fails is a failure of the
            // moment, never a header whose keys are missing.
            const Ini::Contents header = Ini::ReadContents(file);
            QStringList damaged;
            if (!header.read && !header.damaged) {
                DebugLog(QStringLiteral("Error: Unable to read the sync file '") + name +
                         QStringLiteral("' becuase its id.dat file could not read. More information to follow."));
                DebugLog(QStringLiteral("The file '") + file + QStringLiteral("' could not be read: ") +
                         QString::fromLocal8Bit(std::strerror(header.error)));
                fault = ZipFault::Transient;
            } else if (!ReadHeaderKeys(header, entry, &damaged)) {
                DebugLog(
                    QStringLiteral("Error: The sync file '") + name +
                    QStringLiteral("' has a damaged id.dat file: the value of ") + damaged.join(QStringLiteral(", ")) +
                    QStringLiteral(" holds a NUL character or a lone carriage return, or the file is not UTF-8 text."));
                fault = ZipFault::Damaged;
            } else {
                SyncFolderCache::RememberHeader(entry);
            }
            Files::DeleteFile(file);
        }
    }
    Paths().DeleteFolder(folder, true);
    zip->CloseArchive();
    return fault;
}

}  // namespace

ZipFault ReadSyncFileHeader(SyncFileEntry& entry)
{
    return ReadHeader(entry);
}

}  // namespace krna
