#include "shared/Computer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <mutex>
#include <optional>

namespace krna {
namespace {

std::mutex g_mutex;
std::optional<ComputerPaths> g_override;

QString EnvText(const char* name) {
    return qEnvironmentVariable(name).trimmed();
}

QString WithoutTrailingSeparator(QString path) {
    path = QDir::cleanPath(path);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString HomeFolder() {
    const QString home = EnvText("HOME");
    return home.isEmpty() ? QDir::homePath() : home;
}

// The per-user configuration home of the XDG base-directory rules. Read straight
// from the environment so that a change of HOME or XDG_CONFIG_HOME takes effect at once.
QString ConfigHome() {
    const QString xdg = EnvText("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return HomeFolder() + QStringLiteral("/.config");
}

// The per-user data home (~/.local/share). Linux has no folder that every user may
// write program data into, so the per-user one stands for the shared one.
QString DataHome() {
    const QString xdg = EnvText("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    const QStringList found = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (!found.isEmpty() && !found.first().isEmpty())
        return found.first();
    return HomeFolder() + QStringLiteral("/.local/share");
}

QString MachineId() {
    QString id = QString::fromLatin1(QSysInfo::machineUniqueId()).trimmed();
    if (!id.isEmpty())
        return id;
    QFile file(QStringLiteral("/etc/machine-id"));
    if (file.open(QIODevice::ReadOnly))
        id = QString::fromLatin1(file.readAll()).trimmed();
    if (!id.isEmpty())
        return id;
    return QSysInfo::machineHostName();
}

QString ProgramName() {
    if (QCoreApplication::instance()) {
        const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
        if (!base.isEmpty())
            return base;
    }
    return QStringLiteral("krna5rwsync");
}

}  // namespace

ComputerPaths Computer::FromEnvironment() {
    ComputerPaths p;
    const QString settings = EnvText("KRNA_SETTINGS_FILE");
    p.settingsFile = settings.isEmpty() ? ConfigHome() + QStringLiteral("/Vellacor/Registry.conf") : settings;

    const QString dataHome = WithoutTrailingSeparator(DataHome());
    const QString common = EnvText("KRNA_COMMON_APPDATA");
    p.commonAppData = WithoutTrailingSeparator(common.isEmpty() ? dataHome : common);
    p.createCommonAppData = common.isEmpty();
    const QString root = EnvText("KRNA_ROOT_FOLDER");
    p.rootFolder = WithoutTrailingSeparator(root.isEmpty() ? dataHome + QStringLiteral("/Vellacor/Drapewise") : root);
    // TMPDIR as given (QDir::tempPath() drops one that does not exist yet).
    QString temp = EnvText("TMPDIR");
    if (temp.isEmpty())
        temp = QDir::tempPath();
    if (temp.isEmpty())
        temp = QStringLiteral("/tmp");
    p.tempFolder = WithoutTrailingSeparator(temp);

    const QString name = EnvText("KRNA_COMPUTER_NAME");
    p.computerName = name.isEmpty() ? QSysInfo::machineHostName() : name;
    const QString id = EnvText("KRNA_COMPUTER_ID");
    p.computerId = id.isEmpty() ? MachineId() : id;
    const QString program = EnvText("KRNA_PROGRAM_NAME");
    p.programName = program.isEmpty() ? ProgramName() : program;
    return p;
}

ComputerPaths Computer::Current() {
    {
        std::lock_guard lock(g_mutex);
        if (g_override)
            return *g_override;
    }
    return FromEnvironment();
}

void Computer::Use(const ComputerPaths& paths) {
    std::lock_guard lock(g_mutex);
    g_override = paths;
}

void Computer::Reset() {
    std::lock_guard lock(g_mutex);
    g_override.reset();
}

}  // namespace krna
