#pragma once
// Small file helpers of the shared-services tests.
#include "shared/Computer.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace krna::test {

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Where the debug log of a computer goes.
inline QString LogFolder(const ComputerPaths& paths)
{
    return paths.commonAppData + QStringLiteral("/Vellacor/Logs");
}

}  // namespace krna::test
