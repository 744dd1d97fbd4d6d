#include "transport/ZipComponent.h"

#include "shared/Progress.h"

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Components.h"
#include "shared/FileSystem.h"

namespace krna {

namespace {

constexpr qint64 kReadChunk = 64 * 1024;
// Deflate level of the entries written. libzip's default is 9; on a full company export
// (168 MB of data.xml) level 6 packed in 2.3 s instead of 8.0 s for 5.5 % more bytes
// (18.6 MB against 17.7 MB), and every zip reader reads either.
constexpr zip_uint32_t kDeflateLevel = 6;

// A path as libzip's char* calls read it. On Windows libzip takes UTF-8 and opens the
// file with the wide calls, so every letter of a user's name reaches the system; the
// ANSI code page (QFile::encodeName there) cannot hold most of them, and a letter it does
// hold, such as the "ü" of "Jürgen", is no UTF-8 and fails as "Invalid argument". On
// Linux the bytes go to open() as they are: the file system's own encoding.
QByteArray Encoded(const QString& path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

QString LibzipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// The kind of a libzip error on an archive this component has opened itself (so the
// file is there): a failure to read, seek or get memory may pass later, when it comes
// with a system error; everything else (also "no such file" for an entry the central
// directory names) is the archive's content.
ZipFault FaultOf(int code, int systemError = 0)
{
    switch (code) {
        case ZIP_ER_MEMORY:
        case ZIP_ER_CANCELLED:
            return ZipFault::Transient;
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
        case ZIP_ER_WRITE:
        case ZIP_ER_CLOSE:
        case ZIP_ER_TMPOPEN:
            return systemError != 0 ? ZipFault::Transient : ZipFault::Damaged;
        default:
            return ZipFault::Damaged;
    }
}

ZipFault FaultOf(zip_error_t* error)
{
    if (!error)
        return ZipFault::Damaged;
    const int system = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    return FaultOf(zip_error_code_zip(error), system);
}

// An errno of this computer's file system: every one may pass later.
QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// An entry name the agent accepts for extraction: a plain file name. The agent's own
// archives hold no folders, so anything that could point elsewhere is refused.
bool IsPlainEntryName(const QString& name)
{
    if (name.isEmpty() || name == QStringLiteral(".") || name.contains(QStringLiteral("..")) ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20; });
}

// The 22-byte end-of-central-directory record of an archive without entries. libzip
// removes the file instead of writing an empty archive.
bool WriteEmptyArchive(const QString& path)
{
    static constexpr char kEmpty[22] = {'P', 'K', 5, 6};
    // Written beside the target and renamed over it, so no half-written archive shows.
    const QString partial = path + QStringLiteral(".part");
    Fs().Delete(partial);
    FsFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = file.write(kEmpty, sizeof kEmpty) == qint64(sizeof kEmpty);
    if (file.CloseChecked() && written && Fs().Rename(partial, path, true))
        return true;
    Fs().Delete(partial);
    return false;
}

}  // namespace

ZipComponent::ZipComponent() = default;

ZipComponent::~ZipComponent()
{
    CloseArchive();
}

int ZipComponent::NewArchive(const QString& path)
{
    CloseArchive();
    m_path = path;
    int error = 0;
    m_archive = zip_open(Encoded(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!m_archive) {
        m_lastError = QStringLiteral("The zip file '") + path + QStringLiteral("' could not be created: ") +
                      LibzipErrorText(error) + QLatin1Char('.');
        return 0;
    }
    m_forWriting = true;
    return 1;
}

int ZipComponent::AddFiles(const QString& folderPattern, int includeSubfolders)
{
    if (!m_archive || !m_forWriting) {
        m_lastError = QStringLiteral("No new zip file has been started.");
        return 0;
    }
    // folderPattern is a folder followed by a file pattern ("*.*" for every file).
    const QFileInfo patternInfo(folderPattern);
    const QString pattern = patternInfo.fileName();
    const QString folder = patternInfo.path();
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir()) {
        m_lastError = QStringLiteral("The folder '") + folder + QStringLiteral("' does not exist.");
        return 0;
    }
    const bool everyFile = pattern.isEmpty() || pattern == QStringLiteral("*.*") || pattern == QStringLiteral("*");
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
                                   QRegularExpression::CaseInsensitiveOption);

    const QDir base(folder);
    const QString archivePath = QFileInfo(m_path).absoluteFilePath();
    std::vector<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    includeSubfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo info(file);
        if (info.absoluteFilePath() == archivePath)
            continue;  // never the archive being written
        if (!everyFile && !match.match(info.fileName()).hasMatch())
            continue;
        files.push_back(info.absoluteFilePath());
    }
    std::sort(files.begin(), files.end());

    for (const QString& file : files) {
        const QString name = base.relativeFilePath(file);  // always "/" between folders
        zip_source_t* source = zip_source_file(m_archive, Encoded(file).constData(), 0, -1);
        if (!source) {
            m_lastError = QStringLiteral("The file '") + file + QStringLiteral("' could not be added: ") +
                          QString::fromUtf8(zip_strerror(m_archive)) + QLatin1Char('.');
            return 0;
        }
        const zip_int64_t index =
            zip_file_add(m_archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            m_lastError = QStringLiteral("The file '") + file + QStringLiteral("' could not be added: ") +
                          QString::fromUtf8(zip_strerror(m_archive)) + QLatin1Char('.');
            zip_source_free(source);
            return 0;
        }
        if (zip_set_file_compression(m_archive, zip_uint64_t(index), ZIP_CM_DEFLATE, kDeflateLevel) != 0) {
            m_lastError = QStringLiteral("The file '") + file + QStringLiteral("' could not be added: ") +
                          QString::fromUtf8(zip_strerror(m_archive)) + QLatin1Char('.');
            return 0;
        }
    }
    return 1;
}

int ZipComponent::WriteAndClose()
{
    if (!m_archive || !m_forWriting) {
        m_lastError = QStringLiteral("No new zip file has been started.");
        return 0;
    }
    if (zip_get_num_entries(m_archive, 0) == 0) {
        zip_discard(m_archive);
        m_archive = nullptr;
        m_forWriting = false;
        if (!WriteEmptyArchive(m_path)) {
            m_lastError = QStringLiteral("The zip file '") + m_path + QStringLiteral("' could not be written.");
            return 0;
        }
        return 1;
    }
    // Writing the archive is where a large sync file takes its time.
    zip_register_progress_callback_with_state(
        m_archive, 0.01,
        [](zip_t*, double fraction, void*) {
            ReportProgress(QStringLiteral("Packing"), qint64(fraction * 100), 100, QStringLiteral("%"));
        },
        nullptr, nullptr);
    if (zip_close(m_archive) != 0) {
        m_lastError = QStringLiteral("The zip file '") + m_path + QStringLiteral("' could not be written: ") +
                      QString::fromUtf8(zip_strerror(m_archive)) + QLatin1Char('.');
        zip_discard(m_archive);
        m_archive = nullptr;
        m_forWriting = false;
        return 0;
    }
    m_archive = nullptr;
    m_forWriting = false;
    return 1;
}

int ZipComponent::Failed(ZipFault fault, const QString& text)
{
    m_lastFault = fault;
    m_lastError = text;
    return 0;
}

int ZipComponent::OpenArchive(const QString& path)
{
    CloseArchive();
    m_path = path;
    m_lastFault = ZipFault::None;
    // Opened without waiting (a FIFO named like a sync file would wait for a writer for
    // ever) and taken only when it is a regular file.
    const int fd = Fs().Open(path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return Failed(ZipFault::Transient,
                          QStringLiteral("The zip file '") + path + QStringLiteral("' does not exist."));
        return Failed(ZipFault::Transient, QStringLiteral("The zip file '") + path +
                                               QStringLiteral("' could not be opened: ") + SystemErrorText(error) +
                                               QLatin1Char('.'));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Fs().Close(fd);
        return Failed(ZipFault::Damaged,
                      QStringLiteral("The zip file '") + path + QStringLiteral("' is not a regular file."));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int error = 0;
    m_archive = zip_fdopen(fd, ZIP_CHECKCONS, &error);
    if (!m_archive) {
        Fs().Close(fd);
        // zip_fdopen gives only libzip's code: a read or seek failure on a file that
        // opened is taken as passing (an I/O error), the rest as the content.
        return Failed(FaultOf(error, error == ZIP_ER_READ || error == ZIP_ER_SEEK || error == ZIP_ER_TELL),
                      QStringLiteral("The zip file '") + path + QStringLiteral("' could not be opened: ") +
                          LibzipErrorText(error) + QLatin1Char('.'));
    }
    m_forWriting = false;
    return 1;
}

std::optional<qint64> ZipComponent::FindEntry(const QString& name) const
{
    if (!m_archive || m_forWriting || name.isEmpty())
        return std::nullopt;
    // Exact, case-sensitive comparison of the whole entry name.
    const zip_int64_t index = zip_name_locate(m_archive, name.toUtf8().constData(), 0);
    if (index < 0)
        return std::nullopt;
    return qint64(index);
}

int ZipComponent::ExtractEntry(qint64 entry, const QString& folder, qint64 limit)
{
    const qint64 ceiling = std::clamp<qint64>(limit, 0, kMaxEntryBytes);
    m_lastFault = ZipFault::None;
    if (!m_archive || m_forWriting)
        return Failed(ZipFault::Transient, QStringLiteral("No zip file has been opened."));
    if (entry < 0 || entry >= zip_get_num_entries(m_archive, 0))
        return Failed(ZipFault::Damaged, QStringLiteral("The zip file '") + m_path +
                                             QStringLiteral("' holds no entry ") + QString::number(entry) +
                                             QLatin1Char('.'));
    const char* rawName = zip_get_name(m_archive, zip_uint64_t(entry), 0);
    const QString name = rawName ? QString::fromUtf8(rawName) : QString();
    const QString described =
        QStringLiteral("The entry '") + name + QStringLiteral("' of the zip file '") + m_path + QStringLiteral("'");
    if (!IsPlainEntryName(name))
        return Failed(ZipFault::Damaged,
                      described + QStringLiteral(" was refused because its name is not a plain file name."));
    struct stat folderInfo {};
    if (!Fs().Stat(folder, &folderInfo, true) || !S_ISDIR(folderInfo.st_mode))
        return Failed(ZipFault::Transient, described + QStringLiteral(" could not be extracted because the folder '") +
                                               folder + QStringLiteral("' does not exist."));

    // The declared sizes only serve to refuse early; the limits below count real output.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, zip_uint64_t(entry), 0, &stat) != 0)
        return Failed(FaultOf(zip_get_error(m_archive)), described + QStringLiteral(" could not be read: ") +
                                                             QString::fromUtf8(zip_strerror(m_archive)) +
                                                             QLatin1Char('.'));
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(ceiling))
        return Failed(ZipFault::Damaged, described + QStringLiteral(" was refused because it is larger than ") +
                                             QString::number(ceiling) +
                                             QStringLiteral(" bytes; the archive looks like a zip bomb."));
    // What the folder can take and still keep its reserve free.
    qint64 room = ceiling;
    bool roomIsFreeSpace = false;
    const std::optional<qint64> freeSpace = Fs().FreeSpace(folder);
    if (freeSpace) {
        const qint64 total = Fs().TotalSpace(folder).value_or(0);
        const qint64 reserve = std::min<qint64>(kFreeSpaceReserve, total / 10);
        const qint64 usable = std::max<qint64>(0, *freeSpace - reserve);
        if (usable < room) {
            room = usable;
            roomIsFreeSpace = true;
        }
    }
    if ((stat.valid & ZIP_STAT_SIZE) && roomIsFreeSpace && stat.size > zip_uint64_t(room))
        return Failed(ZipFault::Transient, described + QStringLiteral(" could not be extracted: it needs ") +
                                               QString::number(stat.size) + QStringLiteral(" bytes and the folder '") +
                                               folder + QStringLiteral("' has room for ") + QString::number(room) +
                                               QStringLiteral("."));

    zip_file_t* input = zip_fopen_index(m_archive, zip_uint64_t(entry), 0);
    if (!input)
        return Failed(FaultOf(zip_get_error(m_archive)), described + QStringLiteral(" could not be opened: ") +
                                                             QString::fromUtf8(zip_strerror(m_archive)) +
                                                             QLatin1Char('.'));

    // Written under a temporary name beside the target and renamed into place; a
    // refused or failed entry leaves nothing behind. Not synced to the disk: an entry
    // is extracted into a working folder and extracted again after a crash.
    const QString target = QDir(folder).filePath(name);
    const QString partial = QDir(folder).filePath(QStringLiteral(".") + name + QStringLiteral(".part"));
    Fs().Delete(partial);
    const int output = Fs().Open(partial, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (output < 0) {
        const int error = errno;
        zip_fclose(input);
        return Failed(ZipFault::Transient, described + QStringLiteral(" could not be extracted to '") + folder +
                                               QStringLiteral("': ") + SystemErrorText(error) + QLatin1Char('.'));
    }

    std::vector<char> buffer(static_cast<size_t>(kReadChunk));
    qint64 produced = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    QString failure;
    ZipFault fault = ZipFault::None;
    while (failure.isEmpty()) {
        const zip_int64_t n = zip_fread(input, buffer.data(), zip_uint64_t(buffer.size()));
        if (n < 0) {
            fault = FaultOf(zip_file_get_error(input));
            failure =
                QStringLiteral(" could not be read: ") + QString::fromUtf8(zip_file_strerror(input)) + QLatin1Char('.');
            break;
        }
        if (n == 0)
            break;
        produced += n;
        if (produced > room) {
            if (roomIsFreeSpace) {
                fault = ZipFault::Transient;
                failure = QStringLiteral(" could not be extracted: it expands to more than the ") +
                          QString::number(room) + QStringLiteral(" bytes the folder '") + folder +
                          QStringLiteral("' has room for.");
            } else {
                fault = ZipFault::Damaged;
                failure = QStringLiteral(" was refused because it expands to more than ") + QString::number(ceiling) +
                          QStringLiteral(" bytes; the archive looks like a zip bomb.");
            }
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
        if (Fs().Write(output, buffer.data(), n) != n) {
            fault = ZipFault::Transient;
            failure = QStringLiteral(" could not be written to '") + folder + QStringLiteral("': ") +
                      SystemErrorText(errno) + QLatin1Char('.');
            break;
        }
    }
    const int closeError = zip_fclose(input);
    if (failure.isEmpty() && closeError != 0) {
        fault = FaultOf(closeError, 0);
        failure = QStringLiteral(" could not be read: ") + LibzipErrorText(closeError) + QLatin1Char('.');
    }
    // The reader stops at the size the archive declares: an entry whose data holds more
    // than that (or other bytes) is caught by its checksum.
    if (failure.isEmpty() && (stat.valid & ZIP_STAT_CRC) && zip_uint32_t(crc) != stat.crc) {
        fault = ZipFault::Damaged;
        failure = QStringLiteral(" could not be read: its checksum does not match its data (the archive is damaged).");
    }
    const int closeErrno = Fs().Close(output) ? 0 : errno;
    if (failure.isEmpty() && closeErrno != 0) {
        fault = ZipFault::Transient;
        failure = QStringLiteral(" could not be written to '") + folder + QStringLiteral("': ") +
                  SystemErrorText(closeErrno) + QLatin1Char('.');
    }
    if (failure.isEmpty() && !Fs().Rename(partial, target, true)) {
        fault = ZipFault::Transient;
        failure = QStringLiteral(" could not be written to '") + folder + QStringLiteral("': ") +
                  SystemErrorText(errno) + QLatin1Char('.');
    }
    if (!failure.isEmpty()) {
        Fs().Delete(partial);
        return Failed(fault, described + failure);
    }
    return 1;
}

void ZipComponent::CloseArchive()
{
    // Reading leaves the file untouched; an unfinished new archive is abandoned.
    if (m_archive)
        zip_discard(m_archive);
    m_archive = nullptr;
    m_forWriting = false;
}

QString ZipComponent::LastErrorText() const
{
    return m_lastError;
}

ZipFault ZipComponent::LastFault() const
{
    return m_lastFault;
}

std::unique_ptr<ZipComponent> CreateZipComponent()
{
    if (!Components::Available(Components::kZip))
        return nullptr;
    return std::make_unique<ZipComponent>();
}

}  // namespace krna
