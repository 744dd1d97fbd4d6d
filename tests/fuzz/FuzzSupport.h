#pragma once
// What every fuzz target shares: one computer of its own for the whole process (its
// folders in a temporary folder removed at exit, the debug log off), and a scratch
// folder emptied between inputs. A target's LLVMFuzzerTestOneInput takes outside bytes
// through one entry point of the agent and checks what must hold for any input; a
// broken rule ends the process (FuzzCheck), so that libFuzzer and the corpus replay
// both report it with the input.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "shared/Computer.h"

namespace krna::fuzz {

class FuzzComputer {
public:
    static FuzzComputer& Get()
    {
        static FuzzComputer computer;
        return computer;
    }
    QString Dir() const { return m_dir.path(); }
    // An empty folder for one input.
    QString Scratch()
    {
        const QString path = m_dir.filePath(QStringLiteral("scratch"));
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

private:
    FuzzComputer()
    {
        ComputerPaths paths;
        for (const char* folder : {"settings", "common", "root", "tmp"})
            QDir().mkpath(m_dir.filePath(QString::fromLatin1(folder)));
        paths.settingsFile = m_dir.filePath(QStringLiteral("settings/Registry.conf"));
        paths.commonAppData = m_dir.filePath(QStringLiteral("common"));
        paths.rootFolder = m_dir.filePath(QStringLiteral("root"));
        paths.tempFolder = m_dir.filePath(QStringLiteral("tmp"));
        paths.computerName = QStringLiteral("FUZZPC");
        paths.computerId = QStringLiteral("FUZZPC-0001");
        paths.programName = QStringLiteral("krna5rwsync");
        Computer::Use(paths);
    }
    QTemporaryDir m_dir;
};

inline bool WriteFile(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

// A rule that holds for every input; a broken one ends the process.
#define FuzzCheck(condition, what)                                                             \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

}  // namespace krna::fuzz
