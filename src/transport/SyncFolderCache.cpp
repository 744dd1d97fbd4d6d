#include "transport/SyncFolderCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "shared/DateTime.h"
#include "shared/FileSystem.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"
#include "transport/Discovery.h"
#include "transport/SyncFileName.h"

namespace krna::SyncFolderCache {
namespace {

// The identity of a file or folder as stat() gives it; nothing where stat is not used.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> Identify(const QString& path, bool withChangeTime, QDateTime* fileDate = nullptr)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    Identity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (withChangeTime)
        id.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    if (fileDate)
        *fileDate = FileDateFromEpoch(qint64(st.st_mtim.tv_sec));
    return id;
#else
    Q_UNUSED(path);
    Q_UNUSED(withChangeTime);
    Q_UNUSED(fileDate);
    return std::nullopt;
#endif
}

// The key a recipient or sender is grouped by: IDs compare without case (SameID).
QString Key(const QString& id)
{
    return id.toLower();
}

// One file of a listing: its date and, when its name is a sync file's, the entry made
// from the name.
struct Listed {
    QDateTime fileDate;
    std::optional<SyncFileEntry> entry;
};

// The files of one recipient, grouped by sender once their headers were read.
struct SenderGroups {
    std::set<QString> unread;                       // paths not grouped yet
    std::map<QString, std::set<QString>> bySender;  // sender key -> paths
    std::map<QString, QString> senderOf;            // path -> sender key (grouped ones)
};

struct Listing {
    quint64 number = 0;
    QString folder;
    QString dir;     // the folder's clean absolute path, for OwnChange
    QString prefix;  // the folder as the listed paths spell it (empty: no file listed)
    Identity identity;
    std::chrono::steady_clock::time_point listedAt;
    // How long the listing is used: kListingMaxAge, or four times what making it took (a
    // folder of a hundred thousand files takes seconds to list; made again every 2 s it
    // would be listed all the time).
    std::chrono::steady_clock::duration maxAge = kListingMaxAge;
    std::map<QString, Listed> files;                   // path -> file, ascending name order
    std::map<QString, std::set<QString>> byRecipient;  // recipient key -> paths
    std::map<QString, SenderGroups> groups;            // recipient key -> its senders
};

struct Header {
    Identity identity;
    SyncFileEntry entry;
};

// Headers of files no longer listed are dropped when the count passes this.
constexpr size_t kMaxHeaders = 100000;

std::mutex g_mutex;
std::optional<Listing> g_listing;
quint64 g_listings = 0;
std::map<QString, Header> g_headers;

QString CleanDir(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// The entry a sync file's name makes; nothing for a name that is not one.
std::optional<SyncFileEntry> EntryOf(const QString& path, const QDateTime& fileDate)
{
    // A sync service's own files are no sync files (Discovery.h); the full listing tells of them.
    if (SyncServiceFileKind(path) != ServiceFileKind::None)
        return std::nullopt;
    const std::optional<SyncFileNameParts> parts = ParseSyncFileName(path);
    if (!parts)
        return std::nullopt;
    SyncFileEntry entry;
    entry.Path = path;
    entry.Recipient = NormalizeUniqueID(parts->Recipient);
    entry.NameDate = ParseSyncStamp(parts->Stamp, NoDate());
    entry.FileDate = fileDate;
    return entry;
}

// Takes path into the listing (caller holds the lock).
void Insert(Listing& listing, const QString& path, const QDateTime& fileDate)
{
    Listed& listed = listing.files[path];
    listed.fileDate = fileDate;
    listed.entry = EntryOf(path, fileDate);
    if (!listed.entry)
        return;
    const QString key = Key(listed.entry->Recipient);
    listing.byRecipient[key].insert(path);
    if (const auto groups = listing.groups.find(key); groups != listing.groups.end())
        groups->second.unread.insert(path);
}

// Drops path from the listing (caller holds the lock).
void Erase(Listing& listing, const QString& path)
{
    const auto found = listing.files.find(path);
    if (found == listing.files.end())
        return;
    if (found->second.entry) {
        const QString key = Key(found->second.entry->Recipient);
        listing.byRecipient[key].erase(path);
        if (const auto groups = listing.groups.find(key); groups != listing.groups.end()) {
            SenderGroups& g = groups->second;
            g.unread.erase(path);
            if (const auto sender = g.senderOf.find(path); sender != g.senderOf.end()) {
                g.bySender[sender->second].erase(path);
                g.senderOf.erase(sender);
            }
        }
    }
    listing.files.erase(found);
}

// The current listing of folder, made afresh when the folder changed or it is too old;
// false when the folder's identity cannot be read. Caller must not hold the lock.
bool Refresh(const QString& folder)
{
    // Only over the real file system: a test's file system (the file-fault sweep) sees
    // every listing the pass makes, as a pass without the cache makes it.
    if (!dynamic_cast<RealFileSystem*>(&Fs()))
        return false;
    const std::optional<Identity> before = Identify(folder, true);
    if (!before)
        return false;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (g_listing && g_listing->folder == folder && g_listing->identity == *before &&
            now - g_listing->listedAt < g_listing->maxAge)
            return true;
    }

    QStringList paths = Paths().FindFiles(folder, QStringLiteral("*.zip"), false);
    std::sort(paths.begin(), paths.end());
    Listing listing;
    listing.folder = folder;
    listing.dir = CleanDir(folder);
    listing.identity = *before;
    listing.listedAt = now;
    for (const QString& path : paths) {
        if (listing.prefix.isEmpty() && !path.isEmpty())
            listing.prefix = path.left(std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1);
        if (path.isEmpty())
            continue;
        QDateTime date;
        Identify(path, false, &date);
        Insert(listing, path, date);
    }

    std::lock_guard<std::mutex> guard(g_mutex);
    // A folder that changed while it was listed is listed again at the next look; this
    // listing still answers the look that made it.
    listing.number = ++g_listings;
    listing.maxAge =
        std::max<std::chrono::steady_clock::duration>(kListingMaxAge, 4 * (std::chrono::steady_clock::now() - now));
    if (Identify(folder, true) != before)
        listing.listedAt = now - listing.maxAge;
    g_listing = std::move(listing);
    if (g_headers.size() > kMaxHeaders) {
        std::map<QString, Header> kept;
        for (const auto& [path, listed] : g_listing->files)
            if (const auto found = g_headers.find(path); found != g_headers.end())
                kept.insert(*found);
        g_headers.swap(kept);
    }
    return true;
}

// The entries of paths, in their order (caller holds the lock).
std::vector<SyncFileEntry> EntriesOf(const Listing& listing, const std::set<QString>& paths)
{
    std::vector<SyncFileEntry> entries;
    entries.reserve(paths.size());
    for (const QString& path : paths)
        if (const auto found = listing.files.find(path); found != listing.files.end() && found->second.entry)
            entries.push_back(*found->second.entry);
    return entries;
}

}  // namespace

std::optional<std::vector<ListedFile>> ListZipFiles(const QString& folder)
{
    if (!Refresh(folder))
        return std::nullopt;
    std::lock_guard<std::mutex> guard(g_mutex);
    std::vector<ListedFile> files;
    if (!g_listing)
        return files;
    files.reserve(g_listing->files.size());
    for (const auto& [path, listed] : g_listing->files)
        files.push_back(ListedFile{path, listed.fileDate, listed.entry});
    return files;
}

std::optional<std::vector<SyncFileEntry>> ListFilesFor(const QString& folder, const QStringList& recipients)
{
    if (!Refresh(folder))
        return std::nullopt;
    std::lock_guard<std::mutex> guard(g_mutex);
    std::set<QString> paths;
    if (g_listing) {
        for (const QString& recipient : recipients)
            if (const auto found = g_listing->byRecipient.find(Key(recipient)); found != g_listing->byRecipient.end())
                paths.insert(found->second.begin(), found->second.end());
    }
    return g_listing ? EntriesOf(*g_listing, paths) : std::vector<SyncFileEntry>{};
}

std::optional<std::vector<SyncFileEntry>> ListFilesFrom(const QString& folder, const QString& recipient,
                                                        const QString& sender,
                                                        const std::function<QString(SyncFileEntry&)>& readSender)
{
    if (!Refresh(folder))
        return std::nullopt;
    const QString key = Key(recipient);
    // The files not grouped yet: their headers are read without the lock held.
    quint64 number = 0;
    std::vector<SyncFileEntry> unread;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (!g_listing)
            return std::vector<SyncFileEntry>{};
        number = g_listing->number;
        auto [groups, made] = g_listing->groups.try_emplace(key);
        if (made) {
            if (const auto found = g_listing->byRecipient.find(key); found != g_listing->byRecipient.end())
                groups->second.unread = found->second;
        }
        unread = EntriesOf(*g_listing, groups->second.unread);
    }
    std::vector<std::pair<QString, QString>> read;
    read.reserve(unread.size());
    for (SyncFileEntry& entry : unread) read.emplace_back(entry.Path, Key(readSender(entry)));

    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_listing)
        return std::vector<SyncFileEntry>{};
    const auto groups = g_listing->groups.find(key);
    if (groups == g_listing->groups.end())
        return std::vector<SyncFileEntry>{};
    SenderGroups& g = groups->second;
    if (g_listing->number == number) {
        for (const auto& [path, from] : read) {
            if (from.isEmpty())
                continue;  // no sender read: stays unread, tried again at the next call
            if (g.unread.erase(path) == 0)
                continue;  // gone meanwhile
            g.bySender[from].insert(path);
            g.senderOf[path] = from;
        }
    } else {
        // The folder was listed again meanwhile: what was read goes into the new listing's
        // groups at its next call; this call answers from what it read.
        std::set<QString> paths;
        for (const auto& [path, from] : read)
            if (from == Key(sender))
                paths.insert(path);
        return EntriesOf(*g_listing, paths);
    }
    const auto from = g.bySender.find(Key(sender));
    return from == g.bySender.end() ? std::vector<SyncFileEntry>{} : EntriesOf(*g_listing, from->second);
}

OwnChange::OwnChange(const QString& path)
{
    const QString dir = CleanDir(QFileInfo(path).absolutePath());
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_listing || g_listing->dir != dir ||
        std::chrono::steady_clock::now() - g_listing->listedAt >= g_listing->maxAge)
        return;
    m_current = Identify(g_listing->folder, true) == g_listing->identity;
    m_listing = g_listing->number;
}

namespace {
// After a change of the pass's own: the listing takes it in (change) and stays current.
void TakeOwnChange(bool current, quint64 number, const QString& path, const std::function<void(Listing&)>& change)
{
    if (!current)
        return;
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_listing || g_listing->number != number || g_listing->dir != CleanDir(QFileInfo(path).absolutePath()))
        return;
    change(*g_listing);
    const std::optional<Identity> now = Identify(g_listing->folder, true);
    if (now)
        g_listing->identity = *now;
    else
        g_listing.reset();
}
}  // namespace

void OwnChange::Added(const QString& path)
{
    TakeOwnChange(m_current, m_listing, path, [&](Listing& listing) {
        if (!path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive))
            return;
        QDateTime date;
        if (listing.prefix.isEmpty() || !Identify(path, false, &date)) {
            listing.listedAt -= listing.maxAge;  // listed again at the next look
            return;
        }
        // The path as the listing spells its files.
        Insert(listing, listing.prefix + QFileInfo(path).fileName(), date);
    });
}

void OwnChange::Removed(const QString& path)
{
    TakeOwnChange(m_current, m_listing, path, [&](Listing& listing) {
        Erase(listing, path);
        if (!listing.prefix.isEmpty())
            Erase(listing, listing.prefix + QFileInfo(path).fileName());
    });
}

bool RestoreHeader(SyncFileEntry& entry)
{
    const std::optional<Identity> now = Identify(entry.Path, false);
    if (!now)
        return false;
    std::lock_guard<std::mutex> guard(g_mutex);
    const auto found = g_headers.find(entry.Path);
    if (found == g_headers.end() || !(found->second.identity == *now))
        return false;
    SyncFileEntry restored = found->second.entry;
    // What belongs to the listing and the step, not to the header, stays as it is.
    restored.Path = entry.Path;
    restored.Recipient = entry.Recipient;
    restored.NameDate = entry.NameDate;
    restored.FileDate = entry.FileDate;
    restored.Visited = entry.Visited;
    restored.Delete = entry.Delete;
    entry = restored;
    return true;
}

void RememberHeader(const SyncFileEntry& entry)
{
    const std::optional<Identity> now = Identify(entry.Path, false);
    if (!now)
        return;
    std::lock_guard<std::mutex> guard(g_mutex);
    g_headers[entry.Path] = Header{*now, entry};
}

void Clear()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_listing.reset();
    g_headers.clear();
}

}  // namespace krna::SyncFolderCache
