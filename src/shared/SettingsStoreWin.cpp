// Windows backing of the settings store: the current user's registry (HKEY_CURRENT_USER),
// key paths as registry key paths, texts as REG_SZ and numbers as REG_DWORD, so the
// product and the agent read each other's values. Every call opens the key afresh.
//
// When the computer in force names a settings file (KRNA_SETTINGS_FILE, or a test's
// own computer), that file is the store instead, in the format of SettingsFile.h: that
// is how several "computers" share one Windows account in tests.
#include "shared/SettingsStore.h"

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
std::wstring RegistryPath(const QString& keyPath) {
    return keyPath.split(u'\\', Qt::SkipEmptyParts).join(u'\\').toStdWString();
}

std::optional<QString> ReadRegistry(const QString& keyPath, const QString& valueName) {
    const std::wstring key = RegistryPath(keyPath);
    const std::wstring name = valueName.toStdWString();
    DWORD type = 0;
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                     nullptr, &size) != ERROR_SUCCESS)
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

void WriteRegistryText(const QString& keyPath, const QString& valueName, const QString& text) {
    const std::wstring key = RegistryPath(keyPath);
    const std::wstring name = valueName.toStdWString();
    const std::wstring data = text.toStdWString();
    // A failed write is skipped; the caller is not told.
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, data.c_str(),
                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

void WriteRegistryNumber(const QString& keyPath, const QString& valueName, qint32 number) {
    const std::wstring key = RegistryPath(keyPath);
    const std::wstring name = valueName.toStdWString();
    const DWORD data = static_cast<DWORD>(number);
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_DWORD, &data, sizeof data);
}

std::optional<QString> ReadStored(const QString& keyPath, const QString& valueName) {
    if (valueName.isEmpty())
        return std::nullopt;
    const QString file = Computer::Current().settingsFile;
    if (!file.isEmpty())
        return SettingsFile::Read(file, keyPath, valueName);
    return ReadRegistry(keyPath, valueName);
}

}  // namespace

namespace SettingsStore {

QString ReadText(SettingsRoot, const QString& keyPath, const QString& valueName, const QString& defaultText) {
    return ReadStored(keyPath, valueName).value_or(defaultText);
}

qint32 ReadNumber(SettingsRoot, const QString& keyPath, const QString& valueName, qint32 defaultNumber) {
    const auto text = ReadStored(keyPath, valueName);
    if (!text)
        return defaultNumber;
    bool ok = false;
    const qint32 number = text->trimmed().toInt(&ok, 10);
    return ok ? number : defaultNumber;
}

void WriteText(SettingsRoot, const QString& keyPath, const QString& valueName, const QString& text) {
    if (valueName.isEmpty())
        return;
    const QString file = Computer::Current().settingsFile;
    if (!file.isEmpty())
        SettingsFile::Write(file, keyPath, valueName, text);
    else
        WriteRegistryText(keyPath, valueName, text);
}

void WriteNumber(SettingsRoot, const QString& keyPath, const QString& valueName, qint32 number) {
    if (valueName.isEmpty())
        return;
    const QString file = Computer::Current().settingsFile;
    if (!file.isEmpty())
        SettingsFile::Write(file, keyPath, valueName, QString::number(number));
    else
        WriteRegistryNumber(keyPath, valueName, number);
}

}  // namespace SettingsStore

QString ReadAgentText(const QString& valueName, const QString& defaultText) {
    return SettingsStore::ReadText(SettingsRoot::CurrentUser, kAgentKey, valueName, defaultText);
}

qint32 ReadAgentNumber(const QString& valueName, qint32 defaultNumber) {
    return SettingsStore::ReadNumber(SettingsRoot::CurrentUser, kAgentKey, valueName, defaultNumber);
}

void WriteAgentText(const QString& valueName, const QString& text) {
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kAgentKey, valueName, text);
}

void WriteAgentNumber(const QString& valueName, qint32 number) {
    SettingsStore::WriteNumber(SettingsRoot::CurrentUser, kAgentKey, valueName, number);
}

}  // namespace krna
