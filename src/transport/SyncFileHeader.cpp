#include "transport/SyncFileHeader.h"

#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QVariantList>

#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/FileManager.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/FileSystem.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"

#ifdef Q_OS_WIN
#include "shared/WindowsApi.h"
#endif

namespace krna {

namespace {

const QString kGeneral = QStringLiteral("GENERAL");

// Reads the text sent by the sending company's own database; empty when no company
// is open or the query yields nothing. *error, when given, receives the database's
// error text when the statement itself failed (empty otherwise).
QString CompanyScalar(const QString& sql, QString* error = nullptr)
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    if (!library)
        return {};
    Database* db = library->Database();
    if (!db)
        return {};
    const QString value = db->ExecuteScaler(sql);
    if (error)
        *error = db->LastSQLErrorDescription();
    return value;
}

}  // namespace

void InitSyncFileHeader(SyncFileHeader& header)
{
    header.IsMessage = false;
    header.MessageCode = 0;
    header.SyncState = 0;
    header.Sequence = 0;
    header.ResetDate = NoDate();
    header.IsSyncReset = false;
    header.ReferenceCode = 0;
    header.Generation = 0;
    header.AuditTo = -1;
    header.AppliedAuditTo = -1;
    header.ResetRequest = -1;
    header.PayloadFiles = QStringList{QString()};
}

void AddPayloadFile(const QString& path, SyncFileHeader& header)
{
    if (header.PayloadFiles.isEmpty())
        header.PayloadFiles.append(QString());
    if (!header.PayloadFiles.last().isEmpty())
        header.PayloadFiles.append(QString());
    header.PayloadFiles.last() = path;
}

bool WriteHeaderFile(const QString& folder, const SyncFileHeader& header)
{
    const QString file = Paths().FixPath(folder, true) + QStringLiteral("id.dat");
    // A file without its sender is taken by no receiver, while the sender books it as
    // delivered: its sequence would then never arrive. A refused read of the sender's
    // identity therefore fails the header, and the sending step tries again next run.
    QString fromError;
    const QString from = CompanyScalar(QStringLiteral("SELECT UniqueID FROM Company"), &fromError);
    if (!fromError.isEmpty()) {
        DebugLog(QStringLiteral("Error: The id file could not be added to '") + folder +
                 QStringLiteral("' because the unique ID of the sending company could not be read. More information "
                                "to follow."));
        DebugLog(fromError);
        return false;
    }
    // A roaming workstation's files carry the generation it took last. Unreadable, the
    // header fails: a file stamped 0 would be retired as stale by the main system.
    qint32 generation = header.Generation;
    QString typeError;
    const QString fromType = CompanyScalar(QStringLiteral("SELECT CompanyType FROM Company"), &typeError);
    if (!typeError.isEmpty()) {
        DebugLog(QStringLiteral("Error: The id file could not be added to '") + folder +
                 QStringLiteral("' because the type of the sending company could not be read. More information to "
                                "follow."));
        DebugLog(typeError);
        return false;
    }
    if (fromType == u"2") {
        QString generationError;
        const QString text = CompanyScalar(QStringLiteral("SELECT SyncGeneration FROM Company"), &generationError);
        bool ok = false;
        generation = text.toInt(&ok);
        if (!generationError.isEmpty() || !ok) {
            DebugLog(QStringLiteral("Error: The id file could not be added to '") + folder +
                     QStringLiteral("' because the sync generation of the sending company could not be read. More "
                                    "information to follow."));
            DebugLog(generationError);
            return false;
        }
    }
    // All keys go into the file in one write, so a header is whole or not written: a
    // file that lacked its Sequence or its sender (a write of one key refused by a full
    // or failing disk, or a read of the file so far refused) would be booked as sent and
    // then never taken.
    QVector<QPair<QString, QString>> keys;
    auto write = [&](const QString& key, const QString& value) { keys.append({key, value}); };

    if (header.IsMessage) {
        write(QStringLiteral("MessageCode"), QString::number(header.MessageCode));
    } else {
        if (header.SyncState != 0)
            write(QStringLiteral("SyncState"), QString::number(header.SyncState));
        else
            write(QStringLiteral("Sequence"), QString::number(header.Sequence));
        if (header.Sequence == -1)
            write(QStringLiteral("ResetDate"), GeneralDateText(header.ResetDate));
    }
    if (header.IsSyncReset)
        write(QStringLiteral("IsSyncReset"), QStringLiteral("1"));
    if (header.ReferenceCode > 0)
        write(QStringLiteral("ReferenceCode"), QString::number(header.ReferenceCode));

    // Identity and versions are those of the moment of writing, not of InitSyncFileHeader.
    write(QStringLiteral("From"), from);
    write(QStringLiteral("FromType"), fromType);
    write(QStringLiteral("FromCompanyVersion"), GetCompanyVersion());
    const QString appVersion = GetAppVersion();
    write(QStringLiteral("FromAppVersion"), appVersion.isEmpty() ? OwnAppVersion() : appVersion);
    write(QStringLiteral("SentOn"), GeneralDateText(LocalToUTC(Clock::Now())));
    // Last, so that readers that do not know the key see the keys they know in their order.
    write(QStringLiteral("Generation"), QString::number(generation));
    if (header.AuditTo >= 0)
        write(QStringLiteral("AuditTo"), QString::number(header.AuditTo));
    if (header.AppliedAuditTo >= 0)
        write(QStringLiteral("AppliedAuditTo"), QString::number(header.AppliedAuditTo));
    if (header.ResetRequest >= 0)
        write(QStringLiteral("ResetRequest"), QString::number(header.ResetRequest));
    if (!Ini::WriteValues(kGeneral, keys, file)) {
        QStringList names;
        for (const auto& [key, value] : keys) names << key;
        DebugLog(QStringLiteral("Error: The id file could not be added to '") + folder +
                 QStringLiteral("' because its keys ") + names.join(QStringLiteral(", ")) +
                 QStringLiteral(" could not be written."));
        return false;
    }

    DebugLog(QStringLiteral("The id file was added to '") + folder + QStringLiteral("'. Details to follow:"));
    DebugLog(FillTemplate(QStringLiteral("SyncState = {0}, Sequence = {1}, ReferenceCode = {2}"),
                          QVariantList{int(header.SyncState), int(header.Sequence), int(header.ReferenceCode)}));
    return true;
}

bool WriteSequenceFile(const QString& folder, const SyncFileHeader& header)
{
    QString text;
    for (const QString& entry : header.PayloadFiles) {
        if (entry.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QStringLiteral("\r\n");
        text += Files::FileNamePart(entry);
    }
    if (text.isEmpty())
        return true;

    const QString file = Paths().FixPath(folder, true) + QStringLiteral("sequence.dat");
    if (Files::WriteTextFile(file, text) == 1) {
        DebugLog(QStringLiteral("The sequence file was added to '") + folder + QStringLiteral("'."));
        return true;
    }
    DebugLog(QStringLiteral("A sequence file '") + file + QStringLiteral("' could not be written to."));
    return false;
}

QString GetCompanyVersion()
{
    std::unique_ptr<Upgrader> upgrader = CreateUpgrader();
    if (!upgrader)
        return QStringLiteral("(Unknown)");
    const QString version = upgrader->LatestVersion();
    upgrader->PreTerminate();
    return version;
}

namespace {
std::mutex g_ownVersionMutex;
QString& OwnAppVersionSlot()
{
    static QString version;
    return version;
}
}  // namespace

void SetOwnAppVersion(const QString& version)
{
    std::lock_guard guard(g_ownVersionMutex);
    OwnAppVersionSlot() = version;
}

QString OwnAppVersion()
{
    std::lock_guard guard(g_ownVersionMutex);
    return OwnAppVersionSlot();
}

QString GetAppVersion()
{
    // The product's main program is expected beside the agent.
    QString folder;
    if (QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath();
    else
#ifdef Q_OS_WIN
        folder = QFileInfo(Windows::ProgramFilePath()).absolutePath();
#else
        folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
#endif
    if (folder.isEmpty())
        return {};
    const QString base = Paths().FixPath(QDir::toNativeSeparators(folder), true);

    QStringList candidates{QStringLiteral("krna5.exe")};
#ifndef Q_OS_WIN
    candidates << QStringLiteral("krna5");
#endif
    for (const QString& name : candidates) {
        const QString path = base + name;
        if (Files::FileExists(path))
            return GetFileVersion(path);
    }
    return {};
}

QString GetFileVersion(const QString& path)
{
#ifdef Q_OS_WIN
    // The platform reads the version resource (GetFileVersionInfoW, VerQueryValueW).
    return Windows::FileVersion(QDir::toNativeSeparators(path));
#else
    // The fixed file information block of a version resource starts with the signature
    // 0xFEEF04BD (little endian), then dwStrucVersion, dwFileVersionMS, dwFileVersionLS.
    static constexpr unsigned char kSignature[4] = {0xBD, 0x04, 0xEF, 0xFE};
    static constexpr qint64 kBlockTail = 12;  // signature + struct version + MS + LS = 16 bytes
    FsFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};

    static constexpr qint64 kChunk = 1024 * 1024;
    QByteArray carry;  // the last bytes of the previous chunk, so a block across chunks is found
    while (true) {
        const QByteArray chunk = file.read(kChunk);
        if (chunk.isEmpty() && carry.size() < 4 + kBlockTail)
            return {};
        QByteArray data = carry + chunk;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
        const qint64 size = data.size();
        for (qint64 i = 0; i + 4 <= size; ++i) {
            if (bytes[i] != kSignature[0] || bytes[i + 1] != kSignature[1] || bytes[i + 2] != kSignature[2] ||
                bytes[i + 3] != kSignature[3])
                continue;
            if (i + 4 + kBlockTail > size) {
                if (chunk.isEmpty())
                    return {};  // the file ends inside the block
                break;          // read on, the block continues in the next chunk
            }
            auto dword = [&](qint64 at) {
                return quint32(bytes[at]) | (quint32(bytes[at + 1]) << 8) | (quint32(bytes[at + 2]) << 16) |
                       (quint32(bytes[at + 3]) << 24);
            };
            const quint32 ms = dword(i + 8);
            const quint32 ls = dword(i + 12);
            return QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFFu).arg(ls >> 16).arg(ls & 0xFFFFu);
        }
        if (chunk.isEmpty())
            return {};
        // Keep enough of the tail to find a block that starts near the end of this chunk.
        const qint64 keep = std::min<qint64>(size, 4 + kBlockTail - 1);
        carry = data.right(keep);
    }
#endif
}

}  // namespace krna
