#pragma once
// The header of a sync file being built ("id.dat") and its sequence file
// ("sequence.dat"). See docs/formats/sync-file.md.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace krna {

struct SyncFileHeader {
    bool IsMessage = false;
    qint16 MessageCode = 0;
    qint16 SyncState = 0;
    qint32 Sequence = 0;
    QDateTime ResetDate;  // NoDate() after InitSyncFileHeader
    bool IsSyncReset = false;
    quint8 ReferenceCode = 0;
    // The exchange generation the file belongs to. The main system raises it for a
    // workstation with every initial sync and every set of reset data; a receiver never
    // applies a file of an older generation. A roaming workstation's files always carry
    // its own (Company.SyncGeneration, read when the header is written); the main
    // system's steps set the generation of the workstation's row.
    qint32 Generation = 0;
    // The sender's journal position the file stands for, written when set (AuditTo >= 0):
    // a roaming workstation's change file, its reset request and its initial sync
    // acknowledge carry the last of its AuditLog entries they cover (its LastAuditID as
    // booked). The main system stores it as the workstation's AppliedAuditID once the
    // file is taken.
    qint64 AuditTo = -1;
    // The main system's files to a workstation carry back the last of that workstation's
    // AuditLog entries the main system had applied when it built the file (written when
    // known, >= 0). The workstation keeps its own value of a row it changed after that
    // entry: the main system's value of that row does not hold its change yet.
    qint64 AppliedAuditTo = -1;
    // A workstation's reset request carries its number (from 1, per copy); reset data
    // carry back the number of the request they answer (sync/ResetRequests.h). Written
    // when >= 0.
    qint64 ResetRequest = -1;
    QStringList PayloadFiles;  // one empty entry after InitSyncFileHeader
};

void InitSyncFileHeader(SyncFileHeader& header);
void AddPayloadFile(const QString& path, SyncFileHeader& header);
bool WriteHeaderFile(const QString& folder, const SyncFileHeader& header);
bool WriteSequenceFile(const QString& folder, const SyncFileHeader& header);

QString GetCompanyVersion();
QString GetAppVersion();
// The version a program sends as FromAppVersion when no product program lies beside it
// (GetAppVersion is empty): the agent sets its own build version (KRNA_BUILD_VERSION)
// at start, so that the main system records which build each workstation runs. Empty
// until set: nothing is sent then.
void SetOwnAppVersion(const QString& version);
QString OwnAppVersion();
QString GetFileVersion(const QString& path);

// The INI component: one section of key = value lines. A line ends at LF or CR LF and is
// decoded on its own: UTF-8 where it is valid, else the platform's code page
// (Windows-1252, shared/IniText.h), as the platform's INI writer writes it. A value
// holding a NUL or a lone CR, or any value of a file larger than 64 KiB, is invalid:
// ReadValue gives the default for it, ReadValueChecked says so. Only the value read is
// judged: an unsound line elsewhere costs no other value.
namespace Ini {
enum class ValueState { Absent, Valid, Invalid };
struct ReadResult {
    ValueState state = ValueState::Absent;
    QString text;  // the value as read (also when invalid, for messages)
};
bool WriteValue(const QString& section, const QString& key, const QString& value, const QString& path);
// Several keys in one write of the file, in the order given (each replaced where it
// stands, else added at the end of the section): a failure leaves the file as it was
// or holding all of them, never a part.
bool WriteValues(const QString& section, const QVector<QPair<QString, QString>>& values, const QString& path);
QString ReadValue(const QString& section, const QString& key, const QString& defaultText, const QString& path);
ReadResult ReadValueChecked(const QString& section, const QString& key, const QString& path);
// A file read once, for reading several values that must come from one and the same
// reading (a sync file's header): a failure to read is then seen as such, never as
// keys that are absent.
struct Contents {
    QStringList lines;
    bool damaged = false;  // too large: no value of it reads as valid
    bool read = false;     // the file was read (false: missing or unreadable)
    int error = 0;         // errno of the failed read
};
Contents ReadContents(const QString& path);
ReadResult ValueIn(const Contents& contents, const QString& section, const QString& key);
}  // namespace Ini

}  // namespace krna
