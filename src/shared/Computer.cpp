// Computer's system places on Linux: the XDG base folders of the user (Linux has no
// folder that every user may write program data into, so the per-user data home stands
// for the shared one), the system temporary folder, the host name and the machine id.
#include "shared/Computer.h"
#include "shared/ComputerPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>

namespace krna::computer_platform {
namespace {

QString EnvText(const char* name)
{
    return qEnvironmentVariable(name).trimmed();
}

QString HomeFolder()
{
    const QString home = EnvText("HOME");
    return home.isEmpty() ? QDir::homePath() : home;
}

// The per-user configuration home of the XDG base-directory rules. Read straight
// from the environment so that a change of HOME or XDG_CONFIG_HOME takes effect at once.
QString ConfigHome()
{
    const QString xdg = EnvText("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return HomeFolder() + QStringLiteral("/.config");
}

// The per-user data home (~/.local/share).
QString DataHome()
{
    const QString xdg = EnvText("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    const QStringList found = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (!found.isEmpty() && !found.first().isEmpty())
        return found.first();
    return HomeFolder() + QStringLiteral("/.local/share");
}

}  // namespace

QString GivenFolder(const QString& path)
{
    QString p = QDir::cleanPath(path);
    while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    return p;
}

QString DefaultSettingsFile()
{
    return ConfigHome() + QStringLiteral("/Vellacor/Registry.conf");
}

QString DefaultCommonAppData()
{
    return GivenFolder(DataHome());
}

bool CreateCommonAppData(bool given)
{
    // The data home may not exist yet on a fresh account; a folder the environment
    // names is the caller's to provide.
    return !given;
}

QString DefaultRootFolder(const QString&)
{
    // Below the data home, also where KRNA_COMMON_APPDATA moves the logs elsewhere.
    return GivenFolder(DefaultCommonAppData() + QStringLiteral("/Vellacor/Drapewise"));
}

QString SystemTemporaryFolder()
{
    const QString temp = QDir::tempPath();
    return GivenFolder(temp.isEmpty() ? QStringLiteral("/tmp") : temp);
}

QString SystemComputerName()
{
    return QSysInfo::machineHostName();
}

QString MachineIdFallback()
{
    QFile file(QStringLiteral("/etc/machine-id"));
    QString id;
    if (file.open(QIODevice::ReadOnly))
        id = QString::fromLatin1(file.readAll()).trimmed();
    return id.isEmpty() ? QSysInfo::machineHostName() : id;
}

QString ProgramFilePath()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

}  // namespace krna::computer_platform
