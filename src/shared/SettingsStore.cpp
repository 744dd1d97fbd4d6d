// The settings store's backing on Linux: the settings file of the current computer
// (Computer::Current().settingsFile, format in SettingsFile.h). Every call goes to the
// file; nothing is kept between calls, so a value another process wrote a moment before
// is seen by the next read. The store's functions are in SettingsStoreCommon.cpp.
#include "shared/SettingsStore.h"
#include "shared/SettingsStorePlatform.h"

#include "shared/Computer.h"
#include "shared/SettingsFile.h"

namespace krna {

std::optional<QString> settings_platform::ReadStored(SettingsRoot, const QString& keyPath, const QString& valueName)
{
    return SettingsFile::Read(Computer::Current().settingsFile, keyPath, valueName);
}

bool settings_platform::WriteStoredText(SettingsRoot, const QString& keyPath, const QString& valueName,
                                        const QString& text)
{
    return SettingsFile::Write(Computer::Current().settingsFile, keyPath, valueName, text);
}

bool settings_platform::WriteStoredNumber(SettingsRoot, const QString& keyPath, const QString& valueName, qint32 number)
{
    return SettingsFile::Write(Computer::Current().settingsFile, keyPath, valueName, QString::number(number));
}

}  // namespace krna
