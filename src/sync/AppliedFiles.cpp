/*
 * Keeps a per-sender record of which file each Sequence came in, and computes the digest that
 * identifies a file. RecordAppliedFile clears the rows that no longer count before it inserts the
 * new one; ReadAppliedFile looks a Sequence up again. Both normalize the sender's ID in the same
 * way, or the lookup would miss the stored row. Without the table, recording succeeds with nothing
 * written and a lookup finds nothing.
 */
#include "sync/AppliedFiles.h"

#include <fcntl.h>
#include <QCryptographicHash>
#include <QSqlDatabase>
#include <vector>

#include "platform/Database.h"
#include "shared/FileSystem.h"
#include "shared/Templates.h"
#include "shared/XmlFields.h"
#include "sync/StepSupport.h"

namespace krna {

namespace {

bool HasTable(Database& db)
{
    return db.Connection().tables().contains(QStringLiteral("SyncAppliedFiles"), Qt::CaseInsensitive);
}

}  // namespace

QString SyncFileDigest(const QString& path)
{
    const int fd = Fs().Open(path, O_RDONLY, 0);
    if (fd < 0)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(1 << 16);
    qint64 n = 0;
    while ((n = Fs().Read(fd, buffer.data(), qint64(buffer.size()))) > 0)
        hash.addData(QByteArrayView(buffer.data(), n));
    const bool closed = Fs().Close(fd);
    // After a read error the hash covers just part of the file and would pass for the digest of
    // other contents, so none is given.
    if (n < 0 || !closed)
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool RecordAppliedFile(Database& db, const QString& senderUniqueId, qint32 generation, qint32 sequence,
                       const AppliedFile& file, QString* error)
{
    if (!HasTable(db))
        return true;
    const QString sender = NormalizeUniqueID(senderUniqueId);
    // Removing rows from this Sequence upward makes room for the insert when a Sequence is taken
    // again. For Sequence 25000, rows 5000 to 24999 of this generation stay; below 20000 the lower
    // limit is negative and no old row goes. Deleting nothing is no failure.
    if (db.ExecuteNonQuery(QStringLiteral("DELETE FROM SyncAppliedFiles WHERE Sender = '{0}' AND (Generation <> {1} "
                                          "OR Sequence >= {2} OR Sequence < {3})"),
                           {sender, generation, sequence, sequence - kAppliedFilesKept}) < 0 ||
        db.ExecuteNonQuery(QStringLiteral("INSERT INTO SyncAppliedFiles (Sender, Generation, Sequence, FileName, "
                                          "Digest, AppliedOn) VALUES ('{0}', {1}, {2}, '{3}', '{4}', '{5}')"),
                           {sender, generation, sequence, file.FileName, file.Digest, SqlNowUtc()}) != 1) {
        *error = QStringLiteral("the file taken could not be recorded: ") + db.LastSQLErrorDescription();
        return false;
    }
    return true;
}

std::optional<AppliedFile> ReadAppliedFile(Database& db, const QString& senderUniqueId, qint32 generation,
                                           qint32 sequence)
{
    if (!HasTable(db))
        return std::nullopt;
    const XmlDocument rows = db.ExecuteRead(QStringLiteral("SELECT FileName, Digest FROM SyncAppliedFiles WHERE "
                                                           "Sender = '{0}' AND Generation = {1} AND Sequence = {2}"),
                                            {NormalizeUniqueID(senderUniqueId), generation, sequence});
    // Returns on the first pass, so this takes the first row if there is one.
    for (const pugi::xml_node& row : RecordNodes(rows))
        return AppliedFile{GetXMLField(QStringLiteral("FileName"), row), GetXMLField(QStringLiteral("Digest"), row)};
    return std::nullopt;
}

}  // namespace krna
