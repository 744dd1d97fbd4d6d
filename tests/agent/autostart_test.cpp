// The start-at-logon entry made by --install-autostart and removed by
// --remove-autostart: the user's Run value on Windows, the XDG autostart entry elsewhere.
#include "agent/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace krna;

namespace {

// Keeps the user's own entry: what was there before a test is put back after it.
class AutostartTest : public ::testing::Test {
protected:
    // Off Windows the configuration folder is moved to m_config before AutostartCommand() is
    // asked, so the tests write their entry there. On Windows nothing is moved, and m_before holds
    // the user's real command.
    void SetUp() override
    {
#ifndef Q_OS_WIN
        ASSERT_TRUE(m_config.isValid());
        // Gives a null array when the variable is not set and an empty one when it is set to
        // nothing; TearDown tells the two apart with isNull().
        m_previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
#endif
        m_before = AutostartCommand();
    }
    void TearDown() override
    {
        // Must run while XDG_CONFIG_HOME still points at m_config. With the variable put back
        // first, it would remove the user's own entry.
        RemoveAutostart(nullptr);
#ifdef Q_OS_WIN
        // An empty m_before means there was no entry, and the removal above has already brought
        // that state back.
        if (!m_before.isEmpty()) {
            // Put the user's own command back as it was (program and switches as stored).
            RestoreRaw(m_before);
        }
#else
        if (m_previousConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_previousConfig);
#endif
    }
#ifdef Q_OS_WIN
    static void RestoreRaw(const QString& command);
#endif

    QTemporaryDir m_config;
    QByteArray m_previousConfig;
    QString m_before;
};

#ifdef Q_OS_WIN
// Writes the stored command as one value through reg. InstallAutostart() takes a program and its
// switches and quotes them, so a command that is already quoted cannot go through it. The /f keeps
// reg from asking before it overwrites.
void AutostartTest::RestoreRaw(const QString& command)
{
    QProcess reg;
    reg.start(QStringLiteral("reg"),
              {QStringLiteral("add"), QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
               QStringLiteral("/v"), QStringLiteral("krna5rwsync"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
               QStringLiteral("/d"), command, QStringLiteral("/f")});
    reg.waitForFinished();
}
#endif

#ifdef Q_OS_WIN
// The blank in the path makes the quotes in kExpectedProgram necessary.
const QString kProgram = QStringLiteral("C:\\Program Files\\Vellacor\\krna5rwsync.exe");
const QString kExpectedProgram = QStringLiteral("\"C:\\Program Files\\Vellacor\\krna5rwsync.exe\"");
#else
const QString kProgram = QStringLiteral("/opt/vellacor sync/krna5rwsync");
const QString kExpectedProgram = QStringLiteral("\"/opt/vellacor sync/krna5rwsync\"");
#endif

TEST_F(AutostartTest, InstallWritesTheQuotedProgramAndItsSwitches)
{
    QString where;
    ASSERT_TRUE(InstallAutostart(
        kProgram, {QStringLiteral("/Profile"), QStringLiteral("Field Office"), QStringLiteral("/AllowMany")}, &where));
    EXPECT_FALSE(where.isEmpty());
    // Tokens are quoted one by one: "Field Office" has a blank and gets quotes, while /Profile and
    // /AllowMany stay bare.
    EXPECT_EQ(AutostartCommand(), kExpectedProgram + QStringLiteral(" /Profile \"Field Office\" /AllowMany"));
#ifndef Q_OS_WIN
    EXPECT_EQ(where, m_config.path() + QStringLiteral("/autostart/krna5rwsync.desktop"));
    QFile entry(where);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    // The line breaks on both sides make this match a whole line, not the tail of another key.
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n"))) << text.toStdString();
#else
    EXPECT_EQ(where,
              QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\krna5rwsync"));
#endif
}

TEST_F(AutostartTest, InstallAgainReplacesTheEntry)
{
    ASSERT_TRUE(InstallAutostart(kProgram, {QStringLiteral("/Profile"), QStringLiteral("A")}, nullptr));
    ASSERT_TRUE(InstallAutostart(kProgram, {}, nullptr));
    // The first install had /Profile A, so equality with the bare program shows that the old
    // switches were neither kept nor added to.
    EXPECT_EQ(AutostartCommand(), kExpectedProgram);
}

TEST_F(AutostartTest, RemoveLeavesNoEntryAndMayBeRepeated)
{
    ASSERT_TRUE(InstallAutostart(kProgram, {}, nullptr));
    // Makes sure there is an entry to remove; otherwise the checks below would hold without any
    // removal.
    ASSERT_FALSE(AutostartCommand().isEmpty());
    EXPECT_TRUE(RemoveAutostart(nullptr));
    EXPECT_EQ(AutostartCommand(), QString());
    // Removing an entry that is not there counts as success.
    EXPECT_TRUE(RemoveAutostart(nullptr));
}

struct QuoteRow {
    const char* name;
    QString argument;
    QString quoted;
};
// Lets a failing row show its name instead of the raw bytes of the struct.
void PrintTo(const QuoteRow& row, std::ostream* os)
{
    *os << row.name;
}

class AutostartQuoting : public ::testing::TestWithParam<QuoteRow> {};

TEST_P(AutostartQuoting, ArgumentIsQuotedForTheEntry)
{
    // On Windows a backslash before the closing quote is doubled, or it would escape that quote.
    // In the desktop entry a$b first becomes a\$b and then a\\$b, and a single backslash ends as
    // four. A percent sign is doubled without needing quotes, because a single one starts a field
    // code.
    EXPECT_EQ(QuoteAutostartArgument(GetParam().argument), GetParam().quoted);
}

#ifdef Q_OS_WIN
// As CommandLineToArgvW reads them back.
INSTANTIATE_TEST_SUITE_P(
    Windows, AutostartQuoting,
    ::testing::Values(
        QuoteRow{"Plain", QStringLiteral("/AllowMany"), QStringLiteral("/AllowMany")},
        QuoteRow{"Empty", QStringLiteral(""), QStringLiteral("\"\"")},
        QuoteRow{"Blank", QStringLiteral("C:\\Sync Companies"), QStringLiteral("\"C:\\Sync Companies\"")},
        QuoteRow{"TrailingBackslash", QStringLiteral("C:\\My Files\\"), QStringLiteral("\"C:\\My Files\\\\\"")},
        QuoteRow{"Quote", QStringLiteral("a\"b"), QStringLiteral("\"a\\\"b\"")},
        QuoteRow{"UncWithoutBlanks", QStringLiteral("\\\\server\\share"), QStringLiteral("\\\\server\\share")}),
    [](const auto& row) { return std::string(row.param.name); });
#else
// The desktop entry's Exec rules: reserved characters need quotes; inside them ", `, $
// and \ are escaped, and the string rule doubles each backslash again.
INSTANTIATE_TEST_SUITE_P(
    Xdg, AutostartQuoting,
    ::testing::Values(QuoteRow{"Plain", QStringLiteral("/AllowMany"), QStringLiteral("/AllowMany")},
                      QuoteRow{"Empty", QStringLiteral(""), QStringLiteral("\"\"")},
                      QuoteRow{"Blank", QStringLiteral("/srv/sync companies"),
                               QStringLiteral("\"/srv/sync companies\"")},
                      QuoteRow{"Dollar", QStringLiteral("a$b"), QStringLiteral("\"a\\\\$b\"")},
                      QuoteRow{"Backslash", QStringLiteral("a\\b"), QStringLiteral("\"a\\\\\\\\b\"")},
                      QuoteRow{"Percent", QStringLiteral("100%"), QStringLiteral("100%%")}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

}  // namespace
