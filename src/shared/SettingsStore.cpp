#include "shared/SettingsStore.h"

#include "shared/Computer.h"

#include <optional>

#include "shared/SettingsFile.h"

// Backing store: the settings file of the current computer (Computer::Current().settingsFile, format in
// SettingsFile.h). Every call goes to the backing store; nothing is kept between
// calls, so a value another process wrote a moment before is seen by the next read.
namespace krna {
namespace {


std::optional<QString> ReadStored(SettingsRoot /*root*/, const QString& keyPath, const QString& valueName) {
    if (valueName.isEmpty())
        return std::nullopt;
    return SettingsFile::Read(Computer::Current().settingsFile, keyPath, valueName);
}

void WriteStored(SettingsRoot /*root*/, const QString& keyPath, const QString& valueName, const QString& text) {
    if (valueName.isEmpty())
        return;
    // A failed write is skipped; the caller is not told.
    SettingsFile::Write(Computer::Current().settingsFile, keyPath, valueName, text);
}

}  // namespace

namespace SettingsStore {

QString ReadText(SettingsRoot root, const QString& keyPath, const QString& valueName, const QString& defaultText) {
    return ReadStored(root, keyPath, valueName).value_or(defaultText);
}

qint32 ReadNumber(SettingsRoot root, const QString& keyPath, const QString& valueName, qint32 defaultNumber) {
    const auto text = ReadStored(root, keyPath, valueName);
    if (!text)
        return defaultNumber;
    bool ok = false;
    const qint32 number = text->trimmed().toInt(&ok, 10);
    return ok ? number : defaultNumber;
}

void WriteText(SettingsRoot root, const QString& keyPath, const QString& valueName, const QString& text) {
    WriteStored(root, keyPath, valueName, text);
}

void WriteNumber(SettingsRoot root, const QString& keyPath, const QString& valueName, qint32 number) {
    WriteStored(root, keyPath, valueName, QString::number(number));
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
