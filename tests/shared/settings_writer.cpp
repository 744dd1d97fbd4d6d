// Helper process of the settings tests: writes <count> distinct values into the
// settings store file given, as one agent instance would.
//   shared_settings_writer <settings file> <value prefix> <count>
#include "shared/Computer.h"
#include "shared/SettingsStore.h"

#include <QString>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    krna::ComputerPaths paths = krna::Computer::FromEnvironment();
    paths.settingsFile = QString::fromLocal8Bit(argv[1]);
    krna::Computer::Use(paths);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            krna::WriteAgentNumber(prefix + QString::number(i), i);
        else
            krna::WriteAgentText(prefix + QString::number(i), prefix + QStringLiteral(" text ") + QString::number(i));
    }
    return 0;
}
