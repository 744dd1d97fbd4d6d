// Helper process of the settings tests, as one agent instance would use the store:
//   shared_settings_writer <settings file> <value prefix> <count>
//       writes <count> distinct values; exit 1 when a write reported failure.
//   shared_settings_writer --read <settings file> <value name> <stop file>
//       reads <value name> over and over (and holds the file open a few milliseconds
//       now and then, as a slower reader would) until <stop file> exists; prints how
//       many reads gave the default instead of the value.
#include "shared/Computer.h"
#include "shared/SettingsStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

int Write(const QStringList& args)
{
    const QString prefix = args[1];
    const int count = args[2].toInt();
    bool allStored = true;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            allStored = krna::WriteAgentNumber(prefix + QString::number(i), i) && allStored;
        else
            allStored = krna::WriteAgentText(prefix + QString::number(i),
                                             prefix + QStringLiteral(" text ") + QString::number(i)) &&
                        allStored;
    }
    return allStored ? 0 : 1;
}

int Read(const QStringList& args)
{
    const QString file = args[0];
    const QString name = args[1];
    const QString stop = args[2];
    int defaults = 0;
    for (int round = 0; !QFileInfo::exists(stop); ++round) {
        if (krna::ReadAgentText(name, QStringLiteral("(missing)")) == QStringLiteral("(missing)"))
            ++defaults;
        // As often as a busy reader reads (a tray window, status commands in a loop),
        // leaving a writer the moments between reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (round % 8 == 0) {
            QFile held(file);
            if (held.open(QIODevice::ReadOnly)) {
                held.read(16);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        }
    }
    std::printf("%d\n", defaults);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The arguments as the system has them (wide on Windows, where argv is the ANSI
    // code page's lossy form of a path).
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool read = !args.isEmpty() && args[0] == QStringLiteral("--read");
    if (read)
        args.removeFirst();
    if (args.size() != 3)
        return 2;
    krna::ComputerPaths paths = krna::Computer::FromEnvironment();
    paths.settingsFile = args[0];
    krna::Computer::Use(paths);
    return read ? Read(args) : Write(args);
}
