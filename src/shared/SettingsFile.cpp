#include "shared/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#ifdef Q_OS_WIN
#include "shared/WindowsApi.h"
#endif

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace krna::SettingsFile {
namespace {

constexpr int kLockTimeoutMs = 10000;
// How long a write keeps trying to replace the file, and a read to open it, while another
// process holds it. On Windows a file that a reader has open cannot be replaced (Qt opens
// files without FILE_SHARE_DELETE), and for the moment of a replace the file cannot be
// opened; both pass within milliseconds, as every holder reads the file and closes it.
// Elsewhere neither happens, and a failure (no right to read, a full disk) is final.
#ifdef Q_OS_WIN
constexpr std::chrono::milliseconds kBusyTimeout{10000};
#else
constexpr std::chrono::milliseconds kBusyTimeout{0};
#endif
constexpr std::chrono::milliseconds kBusyPause{5};

bool MustEscape(char16_t c, bool inSection)
{
    return c < 0x20 || c == 0x7f || c == u'%' || c == u'=' || c == u'[' || c == u']' || c == u';' || c == u'#' ||
           (inSection && c == u'\\');
}

QString Escape(const QString& text, bool inSection = false)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (MustEscape(c.unicode(), inSection))
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

QString Unescape(const QString& text)
{
    if (!text.contains(u'%'))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'%' && i + 2 < text.size()) {
            bool ok = false;
            const int code = text.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 2;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

// The section header text of a key path: "[Software\Vellacor\Drapewise\5.0]".
QString SectionHeader(const QString& keyPath)
{
    QStringList parts;
    for (const QString& part : keyPath.split(u'\\', Qt::SkipEmptyParts)) parts << Escape(part, true);
    return u'[' + parts.join(u'\\') + u']';
}

struct Lines {
    std::vector<QString> lines;
    bool existed = false;
};

// Reads the file into lines; nothing when it exists but cannot be read.
std::optional<Lines> Load(const QString& file)
{
    Lines result;
    const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
#ifdef Q_OS_WIN
    // Read through a handle that lets a writer replace the file meanwhile.
    std::optional<QByteArray> bytes;
    for (;;) {
        bool missing = false;
        bytes = Windows::ReadSharedFile(file, &missing);
        if (bytes)
            break;
        if (missing)
            return result;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kBusyPause);
    }
    result.existed = true;
    const QString text = QString::fromUtf8(*bytes);
#else
    QFile f(file);
    for (;;) {
        if (!f.exists())
            return result;
        if (f.open(QIODevice::ReadOnly))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kBusyPause);
    }
    result.existed = true;
    const QString text = QString::fromUtf8(f.readAll());
#endif
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        result.lines.push_back(line);
    }
    while (!result.lines.empty() && result.lines.back().isEmpty()) result.lines.pop_back();
    return result;
}

// What a reader keeps of the file it parsed last. A writer replaces the file (new inode),
// so the identity below changes with every write; it is checked with one stat() per
// read instead of opening and parsing the file again. An identity can come back in a
// rare case (a freed inode number reused for a same-size file within one tick of the
// file system's clock), so a parse is also never trusted for longer than kCacheMaxAge:
// a change is seen at once, or within that time at the worst.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

constexpr std::chrono::milliseconds kCacheMaxAge{1000};

struct CachedLines {
    FileIdentity identity;
    std::chrono::steady_clock::time_point parsedAt;
    Lines lines;
};

std::mutex g_cacheMutex;
std::map<QString, CachedLines> g_cache;

std::optional<FileIdentity> Identify(const QString& file)
{
#ifndef Q_OS_UNIX
    Q_UNUSED(file);
    return std::nullopt;  // no identity: every read parses the file
#else
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return std::nullopt;
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
#endif
}

// Load() for readers: the parse of the file as it is now, from the cache while the file
// is the one parsed.
std::optional<Lines> LoadForReading(const QString& file)
{
    const std::optional<FileIdentity> before = Identify(file);
    if (!before)
        return Load(file);  // missing (an empty result) or unreadable
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(g_cacheMutex);
        const auto found = g_cache.find(file);
        if (found != g_cache.end() && found->second.identity == *before && now - found->second.parsedAt < kCacheMaxAge)
            return found->second.lines;
    }
    std::optional<Lines> loaded = Load(file);
    // Kept only when the file did not change while it was read.
    if (loaded && Identify(file) == before) {
        std::lock_guard<std::mutex> guard(g_cacheMutex);
        g_cache[file] = CachedLines{*before, now, *loaded};
    }
    return loaded;
}

void Forget(const QString& file)
{
    std::lock_guard<std::mutex> guard(g_cacheMutex);
    g_cache.erase(file);
}

// Writes the whole new text beside the file and puts it in the file's place, trying again
// while another process holds the file (kBusyTimeout). False when the text could not be
// written (a full disk, no right to the folder) or the file could not be replaced in
// time: the file is then as it was.
bool Replace(const QString& file, const QByteArray& bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    for (;;) {
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        if (out.write(bytes) != bytes.size()) {
            out.cancelWriting();
            return false;
        }
        if (out.commit())
            return true;
        // Only a failed rename over the file is tried again: the text itself was written.
        if (out.error() != QFileDevice::RenameError || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kBusyPause);
    }
}

bool IsSectionLine(const QString& line)
{
    return line.startsWith(u'[') && line.endsWith(u']');
}

// The index of the header line of a section, or -1.
qsizetype FindSection(const Lines& file, const QString& header)
{
    for (size_t i = 0; i < file.lines.size(); ++i)
        if (IsSectionLine(file.lines[i]) && file.lines[i].compare(header, Qt::CaseInsensitive) == 0)
            return static_cast<qsizetype>(i);
    return -1;
}

// The index of a value line inside the section starting at sectionIndex, or -1.
qsizetype FindValue(const Lines& file, qsizetype sectionIndex, const QString& valueName, qsizetype* sectionEnd)
{
    qsizetype i = sectionIndex + 1;
    qsizetype found = -1;
    for (; i < static_cast<qsizetype>(file.lines.size()); ++i) {
        const QString& line = file.lines[static_cast<size_t>(i)];
        if (IsSectionLine(line))
            break;
        const qsizetype eq = line.indexOf(u'=');
        if (found < 0 && eq > 0 && Unescape(line.left(eq)).compare(valueName, Qt::CaseInsensitive) == 0)
            found = i;
    }
    if (sectionEnd)
        *sectionEnd = i;
    return found;
}

}  // namespace

std::optional<QString> Read(const QString& file, const QString& keyPath, const QString& valueName)
{
    if (file.isEmpty() || valueName.isEmpty())
        return std::nullopt;
    const auto loaded = LoadForReading(file);
    if (!loaded)
        return std::nullopt;
    const qsizetype section = FindSection(*loaded, SectionHeader(keyPath));
    if (section < 0)
        return std::nullopt;
    const qsizetype at = FindValue(*loaded, section, valueName, nullptr);
    if (at < 0)
        return std::nullopt;
    const QString& line = loaded->lines[static_cast<size_t>(at)];
    return Unescape(line.mid(line.indexOf(u'=') + 1));
}

bool Write(const QString& file, const QString& keyPath, const QString& valueName, const QString& value)
{
    if (file.isEmpty() || valueName.isEmpty())
        return false;
    // A value that already reads as given is left as it is: no lock file, no new copy of the
    // file, no flush to disk (the agent sets several flags on every pass, mostly to what they
    // hold already). The file is read afresh for this, never from the cache; a writer that
    // changes it just after this read is ordered after this write, as with the lock.
    if (const std::optional<Lines> current = Load(file)) {
        const qsizetype section = FindSection(*current, SectionHeader(keyPath));
        const qsizetype at = section < 0 ? -1 : FindValue(*current, section, valueName, nullptr);
        if (at >= 0) {
            const QString& line = current->lines[static_cast<size_t>(at)];
            if (Unescape(line.mid(line.indexOf(u'=') + 1)) == value)
                return true;
        }
    }
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QLockFile lock(file + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockTimeoutMs))
        return false;
    auto loaded = Load(file);
    if (!loaded)
        return false;
    const QString header = SectionHeader(keyPath);
    QString line = Escape(valueName) + u'=' + Escape(value);
    qsizetype section = FindSection(*loaded, header);
    if (section < 0) {
        if (!loaded->lines.empty())
            loaded->lines.emplace_back();
        loaded->lines.push_back(header);
        loaded->lines.push_back(line);
    } else {
        qsizetype end = 0;
        const qsizetype at = FindValue(*loaded, section, valueName, &end);
        if (at >= 0) {
            // Keep the spelling of the name as first written.
            const QString& old = loaded->lines[static_cast<size_t>(at)];
            line = old.left(old.indexOf(u'=')) + u'=' + Escape(value);
            loaded->lines[static_cast<size_t>(at)] = line;
        } else {
            // After the section's last value, before any blank lines that end it.
            qsizetype insertAt = end;
            while (insertAt > section + 1 && loaded->lines[static_cast<size_t>(insertAt - 1)].isEmpty()) --insertAt;
            loaded->lines.insert(loaded->lines.begin() + insertAt, line);
        }
    }
    QString text;
    for (const QString& l : loaded->lines) text += l + u'\n';
    Forget(file);
    const bool replaced = Replace(file, text.toUtf8());
    Forget(file);
    return replaced;
}

}  // namespace krna::SettingsFile
