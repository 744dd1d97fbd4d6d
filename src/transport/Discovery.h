#pragma once
// Finding the sync files of the SYNC folder and reading their headers.
#include <QDateTime>
#include <QString>
#include <QVector>

namespace krna {

struct SyncFileEntry {
    QString Path;
    QDateTime NameDate;
    QDateTime FileDate;
    bool IsMessage = false;
    qint16 MessageCode = 0;
    QString From;
    QString Recipient;
    QString FromCompanyVersion;
    QString FromAppVersion;
    qint16 SyncState = 0;
    qint32 Sequence = 0;
    QDateTime ResetDate;
    bool IsSyncReset = false;
    quint8 ReferenceCode = 0;
    // Header key "Generation" (0 when absent: a file of an older agent, HasGeneration
    // false, which the generation rules leave alone).
    qint32 Generation = 0;
    bool HasGeneration = false;
    // True once "id.dat" was found and read; a file whose header could not be read
    // never takes a place in a sequence.
    bool HeaderRead = false;
    bool Visited = false;
    bool Delete = false;
};

// A receiving step's list; it starts with one empty entry.
using SyncFileList = QVector<SyncFileEntry>;
SyncFileList NewSyncFileList();

// Lists the SYNC folder (ascending name order) and appends one entry per valid name.
void FindSyncFiles(SyncFileList& list);
void AddSyncFileEntry(const QString& path, const QString& recipientPart, const QDateTime& nameDate,
                      const QDateTime& fileDate, SyncFileList& list);
void ReadSyncFileHeader(SyncFileEntry& entry);

}  // namespace krna
