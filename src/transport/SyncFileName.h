#pragma once
// The name of a sync file or a heartbeat file in the SYNC folder, built and read in this
// one place (format in docs/formats/sync-file.md):
//
//   <recipient>~<sender token>~<UTC stamp yyyymmddThhnnss><extension>
//
// e.g. "MAIN~PC1ID~20261217T143005.zip". The first part is the recipient of a sync file
// ("MAIN" or a workstation's UniqueID) and the sending workstation's UniqueID in a
// heartbeat file; the token is the sending computer's (GetComputerToken); the extension
// ".zip" for sync files, ".rhb" for heartbeat files. Partial files being delivered have
// names of their own (Delivery.cpp) that no reader takes for a sync file.
#include <QString>

#include <optional>

namespace krna {

struct SyncFileNameParts {
    QString Recipient;
    QString Token;
    QString Stamp;      // as written; ParseSyncStamp reads it
    QString Extension;  // with its dot; empty when the name has none

    bool operator==(const SyncFileNameParts&) const = default;
};

// Removes what could make a name part point elsewhere or break the name grammar: the
// characters not allowed in file names, "~" and control characters.
QString CleanNamePart(const QString& text);

// The final name of a file: recipient~token~stamp + extension, each part made safe
// with CleanNamePart (the extension is taken as given).
QString SyncFileName(const QString& recipient, const QString& token, const QString& stamp, const QString& extension);
inline QString SyncFileName(const SyncFileNameParts& parts)
{
    return SyncFileName(parts.Recipient, parts.Token, parts.Stamp, parts.Extension);
}

// The parts of a file name or path: the name without its folder, split at its last dot
// into the base and the extension, the base split at "~" into exactly three parts.
// Empty when the base does not have three parts. The parts are not checked further
// (an unreadable stamp is the caller's to judge).
std::optional<SyncFileNameParts> ParseSyncFileName(const QString& pathOrName);

}  // namespace krna
