#pragma once
// What a company's sequence had to leave for the next pass although it was its to do now:
// a received sync file it could not take (the database or the local disk failed, the zip
// library or the engine was missing, or its content was refused on fewer passes than set
// it aside), or a sync file of its own it could not make, book or deliver (the SYNC share
// full, gone or read-only, the local disk full). Nothing of it is lost: the received file
// stays in the SYNC folder, what was to be sent is sent by a later pass. But the pass does
// not count the company as synced meanwhile (agent/SyncRun.h).
#include <QStringList>

namespace krna {

// Called where the work is left: what, in a few words, e.g. "'<file name>' (not taken)".
void NoteLeftForLater(const QString& what);
// What was noted since the last clear, each once, in the order noted.
QStringList LeftForLater();
// At the start of each company's sequence.
void ClearLeftForLater();

}  // namespace krna
