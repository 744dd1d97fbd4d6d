// The settings file reader: the input is the per-user settings file. Reading any value
// never fails the process, and a value written is read back as written, whatever else
// the file holds.
#include "FuzzSupport.h"
#include "shared/SettingsFile.h"

using namespace krna;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString file = fuzz::FuzzComputer::Get().Scratch() + QStringLiteral("/Registry.conf");
    if (!fuzz::WriteFile(file, data, size))
        return 0;
    const QString agentKey = QStringLiteral("Software\\Vellacor\\Drapewise\\5.0");
    for (const QString& name :
         {QStringLiteral("StopSync"), QStringLiteral("NextSync"), QStringLiteral("UFL:Companies")})
        SettingsFile::Read(file, agentKey, name);
    SettingsFile::Read(file, agentKey + QStringLiteral("\\Settings (Default)"), QStringLiteral("UFL:Companies"));
    const QString value = QStringLiteral(" a=b [c] %d;\\e ");
    if (SettingsFile::Write(file, agentKey, QStringLiteral("FuzzValue"), value)) {
        const std::optional<QString> back = SettingsFile::Read(file, agentKey, QStringLiteral("FuzzValue"));
        FuzzCheck(back && *back == value, "a value written is read back as written");
    }
    return 0;
}
