#pragma once
// Appending whole records to a file that any number of processes append to at once (the
// debug log): each call's bytes land in one piece at the end of the file, never split by
// or written over another process's. POSIX: one write() on a descriptor opened with
// O_APPEND. Windows (AppendFileWin.cpp): the C runtime's append mode seeks, then writes,
// so two processes can write at the same offset; there the file is opened with only
// FILE_APPEND_DATA, for which the system makes every write an append, the appenders take
// turns by a byte-range lock as well, and the file is shared for reading, writing and
// renaming (a rotation of the log while another process writes).
#include <QByteArray>
#include <QString>

namespace krna {

// Creates the file when missing. False when it cannot be opened or not every byte was
// written (a full disk); the system error is in errno.
bool AppendToFile(const QString& path, const QByteArray& bytes);

}  // namespace krna
