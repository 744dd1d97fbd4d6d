// Computer's system places on Windows, used where the environment gives none:
//
//   settings store      the current user's registry (settingsFile stays empty)
//   common app data     FOLDERID_ProgramData (C:\ProgramData)
//   root folder         <common app data>\Vellacor\Drapewise
//   temporary folder    GetTempPathW (the user's %TEMP%)
//   computer name       GetComputerNameW
//   computer id         the machine GUID of the installation
//
// The system's paths are in the native form ("\" separators, drive letters); a path
// given by the environment is kept as written, less any trailing separator.
#include "shared/Computer.h"
#include "shared/ComputerPlatform.h"

#include "shared/WindowsApi.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>

namespace krna::computer_platform {
namespace {

// Native separators, no trailing one (a drive root keeps its "\": C:\).
QString NativeFolder(const QString& path)
{
    if (path.isEmpty())
        return {};
    QString p = QDir::toNativeSeparators(QDir::cleanPath(path));
    while (p.size() > 3 && p.endsWith(u'\\')) p.chop(1);
    return p;
}

}  // namespace

QString GivenFolder(const QString& path)
{
    QString p = path;
    while (p.size() > 3 && (p.endsWith(u'\\') || p.endsWith(u'/'))) p.chop(1);
    return p;
}

QString DefaultSettingsFile()
{
    return {};
}

QString DefaultCommonAppData()
{
    return NativeFolder(Windows::ProgramDataFolder());
}

bool CreateCommonAppData(bool given)
{
    // ProgramData is a system folder that always exists; a folder given by the
    // environment may not exist yet.
    return given;
}

QString DefaultRootFolder(const QString& commonAppData)
{
    return commonAppData + QStringLiteral("\\Vellacor\\Drapewise");
}

QString SystemTemporaryFolder()
{
    const QString temp = NativeFolder(Windows::TemporaryFolder());
    return temp.isEmpty() ? NativeFolder(QDir::tempPath()) : temp;
}

QString SystemComputerName()
{
    const QString name = Windows::ComputerName();
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

QString MachineIdFallback()
{
    return Windows::ComputerName();
}

QString ProgramFilePath()
{
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    return path.isEmpty() ? Windows::ProgramFilePath() : path;
}

}  // namespace krna::computer_platform
