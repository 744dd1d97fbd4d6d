#include "transport/Discovery.h"

#include <algorithm>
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
#include "transport/SyncFolderCache.h"
#include "transport/ZipComponent.h"

namespace krna {

namespace {

const QString kGeneral = QStringLiteral("GENERAL");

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

void ReadHeaderKeys(const QString& file, SyncFileEntry& entry)
{
    auto read = [&](const QString& key, const QString& def) { return Ini::ReadValue(kGeneral, key, def, file); };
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
}

}  // namespace

SyncFileList NewSyncFileList()
{
    return SyncFileList(1);
}

void FindSyncFiles(SyncFileList& list)
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    const QString folder = library ? library->Options().UserFileLocation(QStringLiteral("Sync")) : QString();
    if (folder.isEmpty()) {
        DebugLog(QStringLiteral("Error: No sync files could be found because no sync folder has been identified."));
        return;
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
                files.push_back(SyncFolderCache::ListedFile{path, Files::FileDate(path)});
    }
    if (files.empty())
        DebugLog(QStringLiteral("No sync files were found for processing."));
    else
        DebugLog(QString::number(files.size()) + QStringLiteral(" sync files were found for processing."));

    for (size_t i = 0; i < files.size(); ++i) {
        const QString& path = files[i].Path;
        const QStringList parts = Files::BaseName(path).split(QLatin1Char('~'));
        if (parts.size() != 3) {
            DebugLog(QStringLiteral("The file '") + path +
                     QStringLiteral("' is in the sync folder however it is not a valid sync file and will be ignored."));
        } else {
            const QDateTime nameDate = ParseSyncStamp(parts[2], NoDate());
            AddSyncFileEntry(path, parts[0], nameDate, files[i].FileDate, list);
        }
        if (i % 5 == 0)
            LetMessageQueueRun();
    }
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

void ReadSyncFileHeader(SyncFileEntry& entry)
{
    const QString name = Files::FileNamePart(entry.Path);
    if (entry.Path.isEmpty() || !Files::FileExists(entry.Path)) {
        DebugLog(QStringLiteral("Error: The sync file '") + name +
                 QStringLiteral("' will not be read because it does not exist."));
        return;
    }
    // A file's header is read once; sync files are never changed in place.
    if (SyncFolderCache::RestoreHeader(entry))
        return;
    std::unique_ptr<ZipComponent> zip = CreateZipComponent();
    if (!zip) {
        DebugLog(QStringLiteral("Error: Unable to create a sync file because the Zip library could not be accessed. (5)"));
        return;
    }
    if (zip->OpenArchive(entry.Path) == 0) {
        DebugLog(QStringLiteral("Error: Unable to read the sync file '") + name +
                 QStringLiteral("' becuase it could not be opened. More information to follow."));
        DebugLog(zip->LastErrorText());
        return;
    }

    const std::optional<qint64> idEntry = zip->FindEntry(QStringLiteral("id.dat"));
    if (!idEntry) {
        DebugLog(QStringLiteral("Error: Unable to read the sync file '") + name +
                 QStringLiteral("' becuase its id.dat file could not be found."));
        zip->CloseArchive();
        return;
    }
    const QString folder = Paths().CreateTemporaryFolder(QString(), QStringLiteral("~suz"), true);
    if (folder.isEmpty()) {
        zip->CloseArchive();
        return;
    }

    if (zip->ExtractEntry(*idEntry, folder) != 1) {
        DebugLog(QStringLiteral("Error: Unable to read the sync file '") + name +
                 QStringLiteral("' becuase its id.dat file could not read. More information to follow."));
        DebugLog(zip->LastErrorText());
    } else {
        const QString file = Paths().FixPath(folder, true) + QStringLiteral("id.dat");
        if (Files::FileExists(file)) {
            ReadHeaderKeys(file, entry);
            SyncFolderCache::RememberHeader(entry);
            Files::DeleteFile(file);
        } else {
            DebugLog(QStringLiteral("Error: Unable to read the sync file '") + name +
                     QStringLiteral("' becuase its id.dat file could not extracted to '") + file +
                     QStringLiteral("."));
        }
    }
    Paths().DeleteFolder(folder, true);
    zip->CloseArchive();
}

}  // namespace krna
