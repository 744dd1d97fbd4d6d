#include "AgentTestSupport.h"

#include <QDir>

namespace krna::test {

QStringList LogMessages(const TestComputer& computer) {
    // A line is the time stamp padded to 25 characters, then the message, then CR LF.
    constexpr int kStampWidth = 25;
    QStringList messages;
    const QStringList lines = computer.LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& line : lines) messages << line.mid(kStampWidth);
    return messages;
}

qsizetype IndexOf(const QStringList& messages, const QString& text, qsizetype from) {
    for (qsizetype i = from; i < messages.size(); ++i)
        if (messages[i] == text) return i;
    return -1;
}

bool InOrder(const QStringList& messages, const QStringList& texts) {
    qsizetype at = 0;
    for (const QString& text : texts) {
        const qsizetype found = IndexOf(messages, text, at);
        if (found < 0) return false;
        at = found + 1;
    }
    return true;
}

QProcessEnvironment ChildEnvironment(const TestComputer& computer) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        if (key.startsWith(QStringLiteral("XDG_")) || key.startsWith(QStringLiteral("KRNA_"))) env.remove(key);
    const ComputerPaths& paths = computer.Paths();
    const QString home = computer.Dir() + QStringLiteral("/home");
    QDir().mkpath(home);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), paths.tempFolder);
    env.insert(QStringLiteral("KRNA_SETTINGS_FILE"), paths.settingsFile);
    env.insert(QStringLiteral("KRNA_COMMON_APPDATA"), paths.commonAppData);
    env.insert(QStringLiteral("KRNA_ROOT_FOLDER"), paths.rootFolder);
    env.insert(QStringLiteral("KRNA_COMPUTER_NAME"), paths.computerName);
    env.insert(QStringLiteral("KRNA_COMPUTER_ID"), paths.computerId);
    env.insert(QStringLiteral("KRNA_PROGRAM_NAME"), paths.programName);
    env.insert(QStringLiteral("KRNA_WAIT_SCALE"), QStringLiteral("0"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

}  // namespace krna::test
