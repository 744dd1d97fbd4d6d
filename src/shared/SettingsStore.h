#pragma once
// Per-user settings store: typed values (text or 32-bit number) named by a
// backslash key path and a value name. Nothing is cached: every read goes to the
// backing store, so a value written a moment before by another process is seen.
// Two processes writing different values at the same time both keep their writes.
// A failing read yields the default; a failing write changes nothing and returns false
// (callers that cannot do anything about it may ignore that).
// Backing: the current user's registry on Windows; on Linux the settings file of
// Computer::Current() (format in SettingsFile.h). Key paths and value names compare
// without regard to case, as in the registry. A number read of a value that is not
// a decimal 32-bit number gives the default; a text read of a number gives its digits.
#include <QString>

namespace krna {

inline const QString kAgentKey = QStringLiteral("Software\\Vellacor\\Drapewise\\5.0");
inline const QString kDefaultProfileKey = QStringLiteral("Software\\Vellacor\\Drapewise\\5.0\\Settings (Default)");

enum class SettingsRoot { CurrentUser };

namespace SettingsStore {
QString ReadText(SettingsRoot root, const QString& keyPath, const QString& valueName, const QString& defaultText = {});
qint32 ReadNumber(SettingsRoot root, const QString& keyPath, const QString& valueName, qint32 defaultNumber);
bool WriteText(SettingsRoot root, const QString& keyPath, const QString& valueName, const QString& text);
bool WriteNumber(SettingsRoot root, const QString& keyPath, const QString& valueName, qint32 number);
}  // namespace SettingsStore

// The agent's own values, under kAgentKey of the current user.
QString ReadAgentText(const QString& valueName, const QString& defaultText = {});
qint32 ReadAgentNumber(const QString& valueName, qint32 defaultNumber);
bool WriteAgentText(const QString& valueName, const QString& text);
bool WriteAgentNumber(const QString& valueName, qint32 number);

}  // namespace krna
