#pragma once
// The sync files a company's sequence had to leave in the SYNC folder although they
// were its to take: this system could not take them now (the database or the local
// disk failed, the zip library or the engine was missing) or their content was refused
// on fewer passes than set them aside. Each stays and is tried on the next pass; the
// pass does not count the company as synced meanwhile.
#include <QStringList>

namespace krna {

// Called where a file is left (its name, without folder).
void NoteFileLeftForLater(const QString& fileName);
// The names noted since the last clear, each once, in the order noted.
QStringList FilesLeftForLater();
// At the start of each company's sequence.
void ClearFilesLeftForLater();

}  // namespace krna
