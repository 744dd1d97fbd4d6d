#include "shared/SettingsStore.h"

#include "shared/Computer.h"

#include <optional>

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include "shared/SettingsFile.h"
#endif

// Backing store: on Windows the current user's registry, on Linux the settings file
// of the current computer (Computer::Current().settingsFile, format in
// SettingsFile.h). Every call goes to the backing store; nothing is kept between
// calls, so a value another process wrote a moment before is seen by the next read.
namespace krna {
namespace {

#ifdef Q_OS_WIN
// A value name is one name, not a path: the characters QSettings reads as group
// separators (and the escape character itself) are replaced by a reversible escape.
QString EscapeValueName(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else if (c == u'\\')
            out += QStringLiteral("%5C");
        else
            out += c;
    }
    return out;
}

QString RegistryKey(const QString& keyPath, const QString& valueName) {
    QStringList parts = keyPath.split(u'\\', Qt::SkipEmptyParts);
    parts << EscapeValueName(valueName);
    return parts.join(u'/');
}
#endif

std::optional<QString> ReadStored(SettingsRoot /*root*/, const QString& keyPath, const QString& valueName) {
    if (valueName.isEmpty())
        return std::nullopt;
#ifdef Q_OS_WIN
    QSettings store(QStringLiteral("HKEY_CURRENT_USER"), QSettings::NativeFormat);
    const QVariant value = store.value(RegistryKey(keyPath, valueName));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
#else
    return SettingsFile::Read(Computer::Current().settingsFile, keyPath, valueName);
#endif
}

void WriteStored(SettingsRoot /*root*/, const QString& keyPath, const QString& valueName, const QString& text) {
    if (valueName.isEmpty())
        return;
#ifdef Q_OS_WIN
    QSettings store(QStringLiteral("HKEY_CURRENT_USER"), QSettings::NativeFormat);
    store.setValue(RegistryKey(keyPath, valueName), text);
    store.sync();
#else
    // A failed write is skipped; the caller is not told.
    SettingsFile::Write(Computer::Current().settingsFile, keyPath, valueName, text);
#endif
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
