// Computer as every build has it: the environment's overrides, the computer in force
// (Use/Reset) and the defaults the platform gives (ComputerPlatform.h).
#include "shared/Computer.h"
#include "shared/ComputerPlatform.h"

#include <QFileInfo>
#include <QSysInfo>

#include <mutex>
#include <optional>

namespace krna {
namespace {

std::mutex g_mutex;
std::optional<ComputerPaths> g_override;

QString EnvText(const char* name)
{
    return qEnvironmentVariable(name).trimmed();
}

QString MachineId()
{
    const QString id = QString::fromLatin1(QSysInfo::machineUniqueId()).trimmed();
    return id.isEmpty() ? computer_platform::MachineIdFallback() : id;
}

QString ProgramName()
{
    const QString base = QFileInfo(computer_platform::ProgramFilePath()).completeBaseName();
    return base.isEmpty() ? QStringLiteral("krna5rwsync") : base;
}

}  // namespace

ComputerPaths Computer::FromEnvironment()
{
    using namespace computer_platform;
    ComputerPaths p;
    const QString settings = EnvText("KRNA_SETTINGS_FILE");
    p.settingsFile = settings.isEmpty() ? DefaultSettingsFile() : settings;

    const QString common = EnvText("KRNA_COMMON_APPDATA");
    p.commonAppData = common.isEmpty() ? DefaultCommonAppData() : GivenFolder(common);
    p.createCommonAppData = CreateCommonAppData(!common.isEmpty());
    const QString root = EnvText("KRNA_ROOT_FOLDER");
    p.rootFolder = root.isEmpty() ? DefaultRootFolder(p.commonAppData) : GivenFolder(root);
    // TMPDIR as given (the test harness and demo scripts set it; Qt's own temporary
    // path drops one that does not exist yet).
    const QString temp = EnvText("TMPDIR");
    p.tempFolder = temp.isEmpty() ? SystemTemporaryFolder() : GivenFolder(temp);

    const QString name = EnvText("KRNA_COMPUTER_NAME");
    p.computerName = name.isEmpty() ? SystemComputerName() : name;
    const QString id = EnvText("KRNA_COMPUTER_ID");
    p.computerId = id.isEmpty() ? MachineId() : id;
    const QString program = EnvText("KRNA_PROGRAM_NAME");
    p.programName = program.isEmpty() ? ProgramName() : program;
    return p;
}

ComputerPaths Computer::Current()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_override)
            return *g_override;
    }
    return FromEnvironment();
}

void Computer::Use(const ComputerPaths& paths)
{
    std::lock_guard lock(g_mutex);
    g_override = paths;
}

void Computer::Reset()
{
    std::lock_guard lock(g_mutex);
    g_override.reset();
}

}  // namespace krna
