// Windows backing of the settings store: the current user's registry (HKEY_CURRENT_USER),
// key paths as registry key paths, texts as REG_SZ and numbers as REG_DWORD, so the
// product and the agent read each other's values. Every call opens the key afresh.
//
// When the computer in force names a settings file (KRNA_SETTINGS_FILE, or a test's
// own computer), that file is the store instead, in the format of SettingsFile.h: that
// is how several "computers" share one Windows account in tests. The store's functions
// themselves are in SettingsStoreCommon.cpp.
#include "shared/SettingsStore.h"
#include "shared/SettingsStorePlatform.h"

#include "shared/Computer.h"
#include "shared/SettingsFile.h"

#include <QStringList>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace krna {
namespace {

// "Software\\Vellacor\\\\Drapewise\\" -> "Software\Vellacor\Drapewise": empty parts dropped.
std::wstring RegistryPath(const QString& keyPath)
{
    return keyPath.split(u'\\', Qt::SkipEmptyParts).join(u'\\').toStdWString();
}

std::optional<QString> ReadRegistry(const QString& keyPath, const QString& valueName)
{
    const std::wstring key = RegistryPath(keyPath);
    const std::wstring name = valueName.toStdWString();
    DWORD type = 0;
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, nullptr,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type == REG_DWORD) {
        DWORD number = 0;
        DWORD numberSize = sizeof number;
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &number,
                         &numberSize) != ERROR_SUCCESS)
            return std::nullopt;
        return QString::number(static_cast<qint32>(number));
    }
    // The value may grow between the two calls; ask again with the size then reported.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LONG result =
            RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
        if (result == ERROR_MORE_DATA) {
            size = bytes;
            continue;
        }
        if (result != ERROR_SUCCESS)
            return std::nullopt;
        QString text = QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(bytes / sizeof(wchar_t)));
        const qsizetype nul = text.indexOf(QChar(0));
        if (nul >= 0)
            text.truncate(nul);
        return text;
    }
    return std::nullopt;
}

bool WriteRegistryText(const QString& keyPath, const QString& valueName, const QString& text)
{
    const std::wstring key = RegistryPath(keyPath);
    const std::wstring name = valueName.toStdWString();
    const std::wstring data = text.toStdWString();
    return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, data.c_str(),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool WriteRegistryNumber(const QString& keyPath, const QString& valueName, qint32 number)
{
    const std::wstring key = RegistryPath(keyPath);
    const std::wstring name = valueName.toStdWString();
    const DWORD data = static_cast<DWORD>(number);
    return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_DWORD, &data, sizeof data) ==
           ERROR_SUCCESS;
}

}  // namespace

std::optional<QString> settings_platform::ReadStored(SettingsRoot, const QString& keyPath, const QString& valueName)
{
    const QString file = Computer::Current().settingsFile;
    if (!file.isEmpty())
        return SettingsFile::Read(file, keyPath, valueName);
    return ReadRegistry(keyPath, valueName);
}

bool settings_platform::WriteStoredText(SettingsRoot, const QString& keyPath, const QString& valueName,
                                        const QString& text)
{
    const QString file = Computer::Current().settingsFile;
    if (!file.isEmpty())
        return SettingsFile::Write(file, keyPath, valueName, text);
    return WriteRegistryText(keyPath, valueName, text);
}

bool settings_platform::WriteStoredNumber(SettingsRoot, const QString& keyPath, const QString& valueName, qint32 number)
{
    const QString file = Computer::Current().settingsFile;
    if (!file.isEmpty())
        return SettingsFile::Write(file, keyPath, valueName, QString::number(number));
    return WriteRegistryNumber(keyPath, valueName, number);
}

}  // namespace krna
