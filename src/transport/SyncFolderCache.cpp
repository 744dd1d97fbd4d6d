#include "transport/SyncFolderCache.h"

#include <QFile>
#include <algorithm>
#include <map>
#include <mutex>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "shared/Files.h"
#include "shared/Paths2.h"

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

std::optional<Identity> Identify(const QString& path, bool withChangeTime)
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
    return id;
#else
    Q_UNUSED(path);
    Q_UNUSED(withChangeTime);
    return std::nullopt;
#endif
}

struct Listing {
    QString folder;
    Identity identity;
    std::chrono::steady_clock::time_point listedAt;
    std::vector<ListedFile> files;
};

struct Header {
    Identity identity;
    SyncFileEntry entry;
};

// Headers of files no longer listed are dropped when the count passes this.
constexpr size_t kMaxHeaders = 100000;

std::mutex g_mutex;
std::optional<Listing> g_listing;
std::map<QString, Header> g_headers;

}  // namespace

std::optional<std::vector<ListedFile>> ListZipFiles(const QString& folder)
{
    const std::optional<Identity> before = Identify(folder, true);
    if (!before)
        return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (g_listing && g_listing->folder == folder && g_listing->identity == *before &&
            now - g_listing->listedAt < kListingMaxAge)
            return g_listing->files;
    }

    QStringList paths = Paths().FindFiles(folder, QStringLiteral("*.zip"), false);
    std::sort(paths.begin(), paths.end());
    std::vector<ListedFile> files;
    files.reserve(size_t(paths.size()));
    for (const QString& path : paths)
        if (!path.isEmpty())
            files.push_back(ListedFile{path, Files::FileDate(path)});

    if (Identify(folder, true) == before) {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_listing = Listing{folder, *before, now, files};
        if (g_headers.size() > kMaxHeaders) {
            std::map<QString, Header> kept;
            for (const ListedFile& file : files)
                if (const auto found = g_headers.find(file.Path); found != g_headers.end())
                    kept.insert(*found);
            g_headers.swap(kept);
        }
    }
    return files;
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
