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
using namespace Qt::StringLiterals;

namespace {

// Keeps the user's own entry: what was there before a test is put back after it.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef Q_OS_WIN
        ASSERT_TRUE(m_config.isValid());
        m_previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
#endif
        m_before = AutostartCommand();
    }
    void TearDown() override
    {
        RemoveAutostart(nullptr);
#ifdef Q_OS_WIN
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
void AutostartTest::RestoreRaw(const QString& command)
{
    QProcess reg;
    reg.start(u"reg"_s, {u"add"_s, u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s, u"/v"_s,
                         u"krna5rwsync"_s, u"/t"_s, u"REG_SZ"_s, u"/d"_s, command, u"/f"_s});
    reg.waitForFinished();
}
#endif

#ifdef Q_OS_WIN
const QString kProgram = u"C:\\Program Files\\Vellacor\\krna5rwsync.exe"_s;
const QString kExpectedProgram = u"\"C:\\Program Files\\Vellacor\\krna5rwsync.exe\""_s;
#else
const QString kProgram = u"/opt/vellacor sync/krna5rwsync"_s;
const QString kExpectedProgram = u"\"/opt/vellacor sync/krna5rwsync\""_s;
#endif

TEST_F(AutostartTest, InstallWritesTheQuotedProgramAndItsSwitches)
{
    QString where;
    ASSERT_TRUE(InstallAutostart(kProgram, {u"/Profile"_s, u"Field Office"_s, u"/AllowMany"_s}, &where));
    EXPECT_FALSE(where.isEmpty());
    EXPECT_EQ(AutostartCommand(), kExpectedProgram + u" /Profile \"Field Office\" /AllowMany"_s);
#ifndef Q_OS_WIN
    EXPECT_EQ(where, m_config.path() + u"/autostart/krna5rwsync.desktop"_s);
    QFile entry(where);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.startsWith(u"[Desktop Entry]\n"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\nType=Application\n"_s)) << text.toStdString();
#else
    EXPECT_EQ(where, u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\krna5rwsync"_s);
#endif
}

TEST_F(AutostartTest, InstallAgainReplacesTheEntry)
{
    ASSERT_TRUE(InstallAutostart(kProgram, {u"/Profile"_s, u"A"_s}, nullptr));
    ASSERT_TRUE(InstallAutostart(kProgram, {}, nullptr));
    EXPECT_EQ(AutostartCommand(), kExpectedProgram);
}

TEST_F(AutostartTest, RemoveLeavesNoEntryAndMayBeRepeated)
{
    ASSERT_TRUE(InstallAutostart(kProgram, {}, nullptr));
    ASSERT_FALSE(AutostartCommand().isEmpty());
    EXPECT_TRUE(RemoveAutostart(nullptr));
    EXPECT_EQ(AutostartCommand(), QString());
    EXPECT_TRUE(RemoveAutostart(nullptr));
}

struct QuoteRow {
    const char* name;
    QString argument;
    QString quoted;
};
void PrintTo(const QuoteRow& row, std::ostream* os) { *os << row.name; }

class AutostartQuoting : public ::testing::TestWithParam<QuoteRow> {};

TEST_P(AutostartQuoting, ArgumentIsQuotedForTheEntry)
{
    EXPECT_EQ(QuoteAutostartArgument(GetParam().argument), GetParam().quoted);
}

#ifdef Q_OS_WIN
// As CommandLineToArgvW reads them back.
INSTANTIATE_TEST_SUITE_P(
    Windows, AutostartQuoting,
    ::testing::Values(QuoteRow{"Plain", u"/AllowMany"_s, u"/AllowMany"_s},
                      QuoteRow{"Empty", u""_s, u"\"\""_s},
                      QuoteRow{"Blank", u"C:\\Sync Companies"_s, u"\"C:\\Sync Companies\""_s},
                      QuoteRow{"TrailingBackslash", u"C:\\My Files\\"_s, u"\"C:\\My Files\\\\\""_s},
                      QuoteRow{"Quote", u"a\"b"_s, u"\"a\\\"b\""_s},
                      QuoteRow{"UncWithoutBlanks", u"\\\\server\\share"_s, u"\\\\server\\share"_s}),
    [](const auto& row) { return std::string(row.param.name); });
#else
// The desktop entry's Exec rules: reserved characters need quotes; inside them ", `, $
// and \ are escaped, and the string rule doubles each backslash again.
INSTANTIATE_TEST_SUITE_P(
    Xdg, AutostartQuoting,
    ::testing::Values(QuoteRow{"Plain", u"/AllowMany"_s, u"/AllowMany"_s},
                      QuoteRow{"Empty", u""_s, u"\"\""_s},
                      QuoteRow{"Blank", u"/srv/sync companies"_s, u"\"/srv/sync companies\""_s},
                      QuoteRow{"Dollar", u"a$b"_s, u"\"a\\\\$b\""_s},
                      QuoteRow{"Backslash", u"a\\b"_s, u"\"a\\\\\\\\b\""_s},
                      QuoteRow{"Percent", u"100%"_s, u"100%%"_s}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

}  // namespace
