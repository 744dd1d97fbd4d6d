#pragma once
// A computer of its own for a test: every per-computer location (settings store file,
// common program data, the product's root folder, the temporary folder) lives in one
// temporary folder that is removed with the object. Name and identifier are set, so
// several computers can act in one process.
//
// The computer is put in force (Computer::Use) when it is made and by Activate(); the
// one in force when it is destroyed is reset to the environment's.
#include <QString>
#include <QTemporaryDir>

#include "shared/Computer.h"

namespace krna::test {

class TestComputer {
public:
    explicit TestComputer(const QString& name = QStringLiteral("PC1"));
    ~TestComputer();
    TestComputer(const TestComputer&) = delete;
    TestComputer& operator=(const TestComputer&) = delete;

    const ComputerPaths& Paths() const;
    // Makes the process act as this computer (Computer::Use).
    void Activate();
    QString Dir() const;
    // Switches the debug log on for this computer: "DebugSyncAgent" = 1 and a fresh
    // "DebugSyncAgentStartDate" (Clock::Now()) under the agent key of its settings store.
    void EnableDebugLog();
    // The contents of this computer's current debug log file; empty when there is none.
    QString LogText() const;

private:
    QTemporaryDir m_dir;
    ComputerPaths m_paths;
};

}  // namespace krna::test
