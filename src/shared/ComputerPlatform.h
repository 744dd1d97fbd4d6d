#pragma once
// What Computer (Computer.h) asks of the platform: the system's own places and names,
// used where the environment gives none. ComputerCommon.cpp holds the overrides and the
// computer in force, which every build shares; Computer.cpp (Linux: XDG folders, the
// machine id file) and ComputerWin.cpp (known folders, the registry) give these.
// Internal to Computer.
#include <QString>

namespace krna::computer_platform {

// A folder given by the environment in the platform's form, less any trailing separator.
QString GivenFolder(const QString& path);
// The settings store file when KRNA_SETTINGS_FILE names none; empty text where the
// settings live in the system's own store (the registry).
QString DefaultSettingsFile();
// The shared program-data folder when KRNA_COMMON_APPDATA names none.
QString DefaultCommonAppData();
// Whether commonAppData must be created when a log path is built; given says whether
// the environment named it.
bool CreateCommonAppData(bool given);
// The product's local data folder when KRNA_ROOT_FOLDER names none.
QString DefaultRootFolder(const QString& commonAppData);
// The system temporary folder when TMPDIR names none.
QString SystemTemporaryFolder();
// The computer's network name.
QString SystemComputerName();
// The computer's identifier where Qt reports no machine id.
QString MachineIdFallback();
// The running program's file (empty when unknown).
QString ProgramFilePath();

}  // namespace krna::computer_platform
