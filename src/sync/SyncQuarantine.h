#pragma once
// Taking one sync file's payload, and what happens to files that will not import.
//
// A failure of the database or of the local disk (busy, locked, disk full, I/O error,
// connection lost) never consumes a file: it stays and is taken on a later pass. Only
// a file whose content is refused (not an archive, no data.xml, a payload the engine
// rejects) is counted, once per pass, and set aside (copied into the quarantine folder
// with an event, then consumed) once it has been refused on kRefusedPassesBeforeQuarantine
// passes. A file is never consumed while its quarantine copy or its event could not be
// written.
#include <QString>
#include "platform/DataXmlImport.h"
#include "sync/StepOutcome.h"
#include "transport/Discovery.h"

namespace krna {

constexpr int kRefusedPassesBeforeQuarantine = 3;

// The product's local root folder + "Sync Local/Quarantine/yyyy/mm/" for the current
// local date; empty when the root folder is unknown.
QString QuarantineFolder();

// Copies the entry's file into the quarantine folder under its own name, then, in one
// transaction, runs consume (the caller's counter move; may be empty) and records an
// event naming the file, its sender (the header's From when it was read), the reason
// and the remedy. False (logged) when the copy, consume or the event failed: then
// nothing was consumed.
bool QuarantineSyncFile(const SyncFileEntry& entry, const QString& reason, const DataXml::ImportHook& consume = {});

// The caller's work around one import (see DataXml::ImportHook): beforeRows and afterRows
// run inside the import's transaction; consume runs when the file is set aside instead,
// in one transaction with the quarantine event.
struct ImportSteps {
    DataXml::ImportHook beforeRows;
    DataXml::ImportHook afterRows;
    DataXml::ImportHook consume;
};

enum class ImportOutcome {
    Imported,  // the payload is in, and afterRows with it
    SetAside,  // refused on enough passes: quarantined, consume run
    Stays,     // not taken this time; the file stays for a later pass
};

// Stays, for a file that is still in the SYNC folder, leaves outcome "'<file name>' (not taken)".
ImportOutcome ImportSyncFile(const SyncFileEntry& entry, const ImportSteps& steps, StepOutcome& outcome);

// Passes on which the content of the file of that name has been refused so far; 0 when
// none is recorded.
int RefusedPasses(const QString& fileName);

}  // namespace krna
