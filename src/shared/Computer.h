#pragma once
// Where "this computer" keeps its things, and what it is called.
//
// Every per-computer location of the agent is resolved here, once per call, so that
// tests can act as several computers in one process (Computer::Use) and the
// end-to-end harness can run several computers on one host through the environment:
//
//   HOME / XDG_CONFIG_HOME   per-user settings store file   (settingsFile)
//   KRNA_SETTINGS_FILE       overrides the settings store file outright
//   KRNA_COMMON_APPDATA      the shared program-data folder (logs live below it);
//                            default: the per-user data home (~/.local/share)
//   KRNA_ROOT_FOLDER         the product's local data folder (Sync Local ...);
//                            default: <data home>/Vellacor/Drapewise
//   TMPDIR                   the system's temporary folder
//   KRNA_COMPUTER_NAME       replaces the computer's network name
//   KRNA_COMPUTER_ID         replaces the computer's identifier
//   KRNA_PROGRAM_NAME        the program file name used for the log file name
#include <QString>

namespace krna {

struct ComputerPaths {
    QString settingsFile;   // file backing the per-user settings store
    QString commonAppData;  // shared program-data folder, no trailing separator
    QString rootFolder;     // product's local data folder, no trailing separator
    QString tempFolder;     // system temporary folder, no trailing separator
    QString computerName;   // network name as the system reports it
    QString computerId;     // identifier of this computer (machine id)
    QString programName;    // program file name without extension, e.g. krna5rwsync
    // True when commonAppData is the per-user data home standing in for the shared
    // program-data folder: that one always exists where it is a system folder, but on a
    // fresh account the data home may not exist yet, so it is created when a log path is built.
    bool createCommonAppData = false;
};

class Computer {
public:
    // The paths in force: those given to Use(), else FromEnvironment().
    static ComputerPaths Current();
    // Resolves every field from the environment as described above.
    static ComputerPaths FromEnvironment();
    // Makes the process act as another computer until Reset().
    static void Use(const ComputerPaths& paths);
    static void Reset();
};

}  // namespace krna
