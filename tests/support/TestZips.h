#pragma once
// Zip archives for the tests, made and read with libzip directly rather than through
// the product's zip component, so that a fault of the component cannot hide in both the
// file a test makes and the reading it checks.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace krna::test {

// A path as libzip's char* calls take it: UTF-8 on Windows (libzip opens the file with the
// wide calls), the file system's bytes elsewhere.
QByteArray LibzipPath(const QString& path);

// A zip archive at path (replaced when it exists) of the entries, name and content,
// stored compressed. True on success.
bool MakeZip(const QString& path, const QList<std::pair<QString, QByteArray>>& entries);

// The entry names of an archive, in archive order; empty when it cannot be opened.
QStringList ZipEntryNames(const QString& path);

}  // namespace krna::test
