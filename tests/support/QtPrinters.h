#pragma once
// Readable Qt values in the tests' failure messages: GoogleTest finds these by the
// argument's type, so a QString (and every QStringList element) prints as its text
// rather than as its bytes.
#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
