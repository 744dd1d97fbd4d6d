#pragma once
// Where the settings store (SettingsStore.h) keeps its values: SettingsStore.cpp (Linux:
// the computer's settings file) or SettingsStoreWin.cpp (Windows: the current user's
// registry, or the settings file where the computer names one). Value names are never
// empty here. Internal to the settings store.
#include "shared/SettingsStore.h"

#include <QString>

#include <optional>

namespace krna::settings_platform {

std::optional<QString> ReadStored(SettingsRoot root, const QString& keyPath, const QString& valueName);
// Numbers are stored as numbers where the store has them (REG_DWORD), else as text.
// True once the value is stored.
bool WriteStoredText(SettingsRoot root, const QString& keyPath, const QString& valueName, const QString& text);
bool WriteStoredNumber(SettingsRoot root, const QString& keyPath, const QString& valueName, qint32 number);

}  // namespace krna::settings_platform
