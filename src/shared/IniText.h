#pragma once
// The text of one line of an INI-layout file (a sync file's id.dat, a sequence file, a
// company pointer file) as the writers of every system of the company write it: this
// program writes UTF-8; the platform's private-profile writer writes its ANSI code page
// (Windows-1252 on the systems of origin). Each line is decoded on its own, so that one
// line in the code page (a date in a locale whose time marker is not ASCII) changes
// nothing of the others:
//   - bytes that are valid UTF-8 as a whole, to their last byte, read as UTF-8;
//   - any other line (also one that ends inside a UTF-8 sequence) reads as Windows-1252,
//     in which every byte is a character (the five bytes the code page leaves out read
//     as the control characters of the same number, as the platform reads them).
// The text never holds a replacement character that the file did not: nothing is
// dropped, and a reader that needs a value checks it as it would any other.
#include <QByteArrayView>
#include <QString>

namespace krna {

QString DecodeIniLine(QByteArrayView bytes);

// Windows-1252 on its own (every byte one character), for tests and writers.
QString FromWindows1252(QByteArrayView bytes);
// The text in Windows-1252; characters the code page lacks become '?', as the
// platform's writer makes them.
QByteArray ToWindows1252(const QString& text);

}  // namespace krna
