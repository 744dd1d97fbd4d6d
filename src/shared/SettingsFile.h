#pragma once
// The per-user settings store file of the Linux build: an INI-style text file of
// sections (key paths) holding name=value lines. Written down here because several
// processes share it:
//
//   [Software\Vellacor\Drapewise\5.0]
//   StopSync=1
//   NextSync=17 Dec 2026 14:35:00
//
//   [Software\Vellacor\Drapewise\5.0\Settings (Default)]
//   UFL:Companies=/srv/drapewise/companies
//
// - A section header is the key path with its parts joined by "\" (empty parts dropped).
// - Names and values are stored as UTF-8 with "%", "=", "[", "]", ";", "#", "\" (in
//   section parts) and control characters written as %XX; nothing is trimmed, so
//   blanks at either end survive. Values are untyped text: a number is stored as
//   its decimal text.
// - Key paths and value names compare without regard to case, as the registry does;
//   the spelling of the first write is kept.
// - A read sees every write that came before it: it parses the file afresh unless the
//   file is still the very file (device, inode, size, modification and change times)
//   it parsed less than a second ago. A write holds the lock file
//   "<file>.lock", re-reads the file, changes the one line and replaces the file
//   atomically, so concurrent writers of different values keep all their writes and
//   a reader never sees a half-written file. Lines it does not understand are kept.
// - On Windows a reader opens the file sharing it for deletion, so that a writer can put
//   the new file in its place while it reads. Where another program holds the file
//   without that (an editor, a scanner), the replace is tried again for up to ten
//   seconds, and so is a read's open; a write that could not be made in that time
//   reports false.
#include <QString>

#include <optional>

namespace krna::SettingsFile {

// The stored text of a value; nothing when the file, key or value is missing or
// the file cannot be read.
std::optional<QString> Read(const QString& file, const QString& keyPath, const QString& valueName);

// Creates the file, key and value as needed; true once the value is in the file, false
// when the write failed (nothing changed).
bool Write(const QString& file, const QString& keyPath, const QString& valueName, const QString& value);

}  // namespace krna::SettingsFile
