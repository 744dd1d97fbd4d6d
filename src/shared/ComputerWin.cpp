// Windows form of Computer: the same overrides as elsewhere (KRNA_SETTINGS_FILE,
// KRNA_COMMON_APPDATA, KRNA_ROOT_FOLDER, KRNA_COMPUTER_NAME, KRNA_COMPUTER_ID,
// KRNA_PROGRAM_NAME), and the system's own places when they are not given:
//
//   settings store      the current user's registry (settingsFile stays empty)
//   common app data     FOLDERID_ProgramData (C:\ProgramData)
//   root folder         <common app data>\Vellacor\Drapewise
//   temporary folder    TMPDIR when set, else GetTempPathW (the user's %TEMP%)
//   computer name       GetComputerNameW
//   computer id         the machine GUID of the installation
//
// The system's paths are in the native form ("\" separators, drive letters); a path
// given by the environment is kept as written, less any trailing separator.
#include "shared/Computer.h"

#include "shared/WindowsApi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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

// Native separators, no trailing one (a drive root keeps its "\": C:\).
QString NativeFolder(const QString& path) {
    if (path.isEmpty())
        return {};
    QString p = QDir::toNativeSeparators(QDir::cleanPath(path));
    while (p.size() > 3 && p.endsWith(u'\\'))
        p.chop(1);
    return p;
}

// A folder given by the environment, as given, without trailing separators.
QString GivenFolder(QString path) {
    while (path.size() > 3 && (path.endsWith(u'\\') || path.endsWith(u'/')))
        path.chop(1);
    return path;
}

QString ProgramName() {
    QString path;
    if (QCoreApplication::instance())
        path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        path = Windows::ProgramFilePath();
    const QString base = QFileInfo(path).completeBaseName();
    return base.isEmpty() ? QStringLiteral("krna5rwsync") : base;
}

QString MachineId() {
    const QString id = QString::fromLatin1(QSysInfo::machineUniqueId()).trimmed();
    if (!id.isEmpty())
        return id;
    return Windows::ComputerName();
}

}  // namespace

ComputerPaths Computer::FromEnvironment() {
    ComputerPaths p;
    p.settingsFile = EnvText("KRNA_SETTINGS_FILE");

    const QString common = EnvText("KRNA_COMMON_APPDATA");
    p.commonAppData = common.isEmpty() ? NativeFolder(Windows::ProgramDataFolder()) : GivenFolder(common);
    // ProgramData is a system folder that always exists; a folder given by the
    // environment may not exist yet.
    p.createCommonAppData = !common.isEmpty();
    const QString root = EnvText("KRNA_ROOT_FOLDER");
    p.rootFolder = root.isEmpty() ? p.commonAppData + QStringLiteral("\\Vellacor\\Drapewise") : GivenFolder(root);
    // TMPDIR as on Linux (the test harness and demo scripts set it), else the system's.
    const QString temp = EnvText("TMPDIR");
    p.tempFolder = temp.isEmpty() ? NativeFolder(Windows::TemporaryFolder()) : GivenFolder(temp);
    if (p.tempFolder.isEmpty())
        p.tempFolder = NativeFolder(QDir::tempPath());

    const QString name = EnvText("KRNA_COMPUTER_NAME");
    p.computerName = name.isEmpty() ? Windows::ComputerName() : name;
    if (p.computerName.isEmpty())
        p.computerName = QSysInfo::machineHostName();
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
