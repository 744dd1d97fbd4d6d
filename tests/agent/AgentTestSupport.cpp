/*
 * Helpers for tests that stage a sync folder, read a computer's log and start child processes. One
 * part changes a company's database and puts two aged archives into its sync folder, one readable
 * and one broken. Another turns the log into bare messages, which the order check then searches
 * from front to back. The last builds an environment that points a child process at the test
 * computer's own paths.
 */
#include "AgentTestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "shared/Clock.h"
#include "transport/SyncFolderCache.h"
#include "transport/ZipComponent.h"

namespace krna::test {

// Dates the file the given number of hours back, so 2 sets it 7200 seconds before Clock::Now().
// ReadWrite creates a missing file instead of failing. The result is false when opening or dating
// fails, yet the cache is cleared either way.
bool SetFileAge(const QString& path, int hours)
{
    QFile file(path);
    const bool done = file.open(QIODevice::ReadWrite) &&
                      file.setFileTime(Clock::Now().addSecs(-qint64(hours) * 3600), QFileDevice::FileModificationTime);
    // The folder's listing is remembered for a moment with the files' dates.
    SyncFolderCache::Clear();
    return done;
}

AttentionFiles PlaceStallAndDamagedFile(const TestCompany& main, const TestCompany& from, int hoursOld)
{
    AttentionFiles files;
    RunSql(main.psd, QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 4, NextSequenceFromRoaming = 0 WHERE "
                                    "UniqueID = '%1'")
                         .arg(from.uniqueId));
    // The database is queried with the id as it stands, while the archive names carry it without
    // braces.
    QString recipient = main.uniqueId;
    recipient.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    files.waiting = main.syncFolder + QLatin1Char('/') + recipient + QStringLiteral("~LAPTOPTOKEN~20261201T100000.zip");
    {
        // The folder and its id.dat vanish at the end of this block; the archive stays because it
        // is written to the sync folder.
        QTemporaryDir work;
        QFile header(work.filePath(QStringLiteral("id.dat")));
        const QByteArray text = "[GENERAL]\r\nSequence=1\r\nFrom=" + from.uniqueId.toUtf8() +
                                "\r\nFromType=2\r\nFromCompanyVersion=5.0.0\r\nFromAppVersion=\r\n";
        ZipComponent zip;
        if (!header.open(QIODevice::WriteOnly) || header.write(text) != text.size())
            ADD_FAILURE() << "id.dat";
        // Closing flushes the buffered text to disk, where AddFiles picks it up by path.
        header.close();
        if (zip.NewArchive(files.waiting) != 1 || zip.AddFiles(work.path() + QStringLiteral("/*.*"), 0) != 1 ||
            zip.WriteAndClose() != 1)
            ADD_FAILURE() << "cannot pack " << files.waiting.toStdString() << ": " << zip.LastErrorText().toStdString();
    }
    files.damaged = main.syncFolder + QLatin1Char('/') + recipient + QStringLiteral("~LAPTOPTOKEN~20261201T090000.zip");
    QFile damaged(files.damaged);
    // The bytes open like a zip entry, but no directory of entries follows.
    if (!damaged.open(QIODevice::WriteOnly) || damaged.write("PK\x03\x04 this archive was cut short") <= 0)
        ADD_FAILURE() << "cannot write " << files.damaged.toStdString();
    // Close before the ages are set, since a later flush would renew the modification time.
    damaged.close();
    if (!SetFileAge(files.waiting, hoursOld) || !SetFileAge(files.damaged, hoursOld))
        ADD_FAILURE() << "file ages";
    return files;
}

QStringList LogMessages(const TestComputer& computer)
{
    // A line is the time stamp padded to 25 characters, then the message, then CR LF.
    constexpr int kStampWidth = 25;
    QStringList messages;
    const QStringList lines = computer.LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& line : lines) messages << line.mid(kStampWidth);
    return messages;
}

qsizetype IndexOf(const QStringList& messages, const QString& text, qsizetype from)
{
    for (qsizetype i = from; i < messages.size(); ++i)
        if (messages[i] == text)
            return i;
    return -1;
}

// Other messages may lie between the texts. With messages A, B, A, the texts A, A match at 0 and
// 2, but B, B fails. An empty list of texts gives true.
bool InOrder(const QStringList& messages, const QStringList& texts)
{
    qsizetype at = 0;
    for (const QString& text : texts) {
        const qsizetype found = IndexOf(messages, text, at);
        if (found < 0)
            return false;
        // Stepping past the match keeps one message from serving two equal texts.
        at = found + 1;
    }
    return true;
}

QProcessEnvironment ChildEnvironment(const TestComputer& computer)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a separate list, so removing entries does not disturb the loop.
    for (const QString& key : env.keys())
        if (key.startsWith(QStringLiteral("XDG_")) || key.startsWith(QStringLiteral("KRNA_")))
            env.remove(key);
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
