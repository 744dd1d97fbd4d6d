// The settings store's functions as every build has them; where the values live is the
// platform's (SettingsStorePlatform.h).
#include "shared/SettingsStore.h"
#include "shared/SettingsStorePlatform.h"

namespace krna {

namespace SettingsStore {

namespace {

// Keeps the platform functions' rule that a value name is never empty: an empty name reads as a
// missing value, so both readers below give their default without asking the store.
std::optional<QString> ReadStored(SettingsRoot root, const QString& keyPath, const QString& valueName)
{
    if (valueName.isEmpty())
        return std::nullopt;
    return settings_platform::ReadStored(root, keyPath, valueName);
}

}  // namespace

// The default stands in only for a missing or unreadable value; a stored empty text comes back
// empty.
QString ReadText(SettingsRoot root, const QString& keyPath, const QString& valueName, const QString& defaultText)
{
    return ReadStored(root, keyPath, valueName).value_or(defaultText);
}

// Parses the stored text, since the platform read returns numbers as text too. " 42 " gives 42,
// while "", "0x10" and "2147483648" (one above the qint32 maximum) fail toInt and give the
// default.
qint32 ReadNumber(SettingsRoot root, const QString& keyPath, const QString& valueName, qint32 defaultNumber)
{
    const auto text = ReadStored(root, keyPath, valueName);
    if (!text)
        return defaultNumber;
    bool ok = false;
    const qint32 number = text->trimmed().toInt(&ok, 10);
    return ok ? number : defaultNumber;
}

// The name is checked first, so an empty one returns false before the platform write is reached.
bool WriteText(SettingsRoot root, const QString& keyPath, const QString& valueName, const QString& text)
{
    return !valueName.isEmpty() && settings_platform::WriteStoredText(root, keyPath, valueName, text);
}

bool WriteNumber(SettingsRoot root, const QString& keyPath, const QString& valueName, qint32 number)
{
    return !valueName.isEmpty() && settings_platform::WriteStoredNumber(root, keyPath, valueName, number);
}

}  // namespace SettingsStore

// This and the three functions below fix only root and key; defaults, parsing and the empty-name
// rule come from SettingsStore.
QString ReadAgentText(const QString& valueName, const QString& defaultText)
{
    return SettingsStore::ReadText(SettingsRoot::CurrentUser, kAgentKey, valueName, defaultText);
}

qint32 ReadAgentNumber(const QString& valueName, qint32 defaultNumber)
{
    return SettingsStore::ReadNumber(SettingsRoot::CurrentUser, kAgentKey, valueName, defaultNumber);
}

bool WriteAgentText(const QString& valueName, const QString& text)
{
    return SettingsStore::WriteText(SettingsRoot::CurrentUser, kAgentKey, valueName, text);
}

bool WriteAgentNumber(const QString& valueName, qint32 number)
{
    return SettingsStore::WriteNumber(SettingsRoot::CurrentUser, kAgentKey, valueName, number);
}

}  // namespace krna
