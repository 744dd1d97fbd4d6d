// Delivery into a real SYNC folder and discovery of what lies there.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <pugixml.hpp>

#include <ctime>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "TransportTestSupport.h"
#include "platform/AgentState.h"
#include "platform/Components.h"
#include "shared/Clock.h"
#include "shared/Computer.h"
#include "shared/DateTime.h"
#include "shared/Files.h"
#include "shared/SettingsStore.h"
#include "shared/Umask.h"
#include "transport/Delivery.h"
#include "transport/Discovery.h"
#include "transport/Packing.h"
#include "transport/SyncFileHeader.h"

namespace krna::test {
namespace {

// A local time, as no zone is given. Stamp() converts it to UTC just as the delivered names are
// expected to be, so the tests that use it do not depend on the zone of the computer they run on.
const QDateTime kNow(QDate(2026, 12, 17), QTime(14, 30, 5));

// With the clock standing still, the name of a delivered file is known beforehand, and a test can
// put together the whole expected path from the recipient, Token() and Stamp(). The fixture opens
// no company: a test that delivers first opens the one it needs, because the sync folder and the
// main system's ID come from there.
class DeliveryTest : public TransportTest {
protected:
    void SetUp() override
    {
        // The base comes first because it makes the computer in whose folder the source file is
        // written. Its TearDown also releases the clock fixed here.
        TransportTest::SetUp();
        Clock::SetFixedForTesting(kNow);
        source = computer->Dir() + QStringLiteral("/suzA1B2.zip");
        ASSERT_TRUE(WriteBytes(source, "sync file content"));
    }
    // The argument gives the later names used when a stamp is already taken: where local time is
    // UTC, Stamp() is 20261217T143005 and Stamp(1) is 20261217T143006.
    QString Stamp(int plusSeconds = 0) const { return FormatSyncStamp(LocalToUTC(kNow).addSecs(plusSeconds)); }
    QString Token() const { return GetComputerToken(); }

    // A RoamingWorkstations row as the company library returns it.
    pugi::xml_node Row(const QString& uniqueId)
    {
        // The ID goes into the XML unescaped, so it must hold no markup characters such as & or <.
        const QByteArray xml =
            "<Records><Record><ID>4</ID><UniqueID>" + uniqueId.toUtf8() + "</UniqueID></Record></Records>";
        // The returned node points into m_doc, which is why the document is a member. Another call
        // loads the document anew and makes the earlier node invalid, so a row is used before the
        // next one is made.
        EXPECT_TRUE(m_doc.load_buffer(xml.constData(), size_t(xml.size())));
        return m_doc.select_node("//Records/Record").node();
    }
    QString source;
    pugi::xml_document m_doc;
};

TEST_F(DeliveryTest, ComputerTokenKeepsOnlyFileNameCharacters)
{
    ComputerPaths paths = computer->Paths();
    // The seventeen letters a to q with separators and special characters between them: only the
    // letters may remain. The ~ matters most, since it divides the parts of a sync file name and
    // one inside the token would add a part. The hyphen goes as well, although it is allowed in
    // file names.
    paths.computerId = QStringLiteral("ab-cd:ef/gh~ij*k\\l?m\"n<o>p|q");
    Computer::Use(paths);
    EXPECT_EQ(GetComputerToken(), QStringLiteral("abcdefghijklmnopq"));
    // Puts the test computer's own paths back. The second token differs from the first, so the
    // token must follow the paths in use at the time of the call and not be remembered from an
    // earlier one.
    computer->Activate();
    EXPECT_EQ(GetComputerToken(), QStringLiteral("PC1ID"));
}

TEST_F(DeliveryTest, SyncFileNamesFollowTheGrammar)
{
    struct Case {
        const char* name;
        QString recipient, token, stamp, extension, expected;
    };
    // A name has three parts joined by ~, then the extension. Braces in the recipient stay, while
    // slashes and a ~ inside a part are dropped: "../../x~y" becomes "....xy" and "a/b" becomes
    // "ab", so the result is still one file name with exactly two separators.
    const Case cases[] = {
        {"Main", QStringLiteral("MAIN"), QStringLiteral("PC1ID"), QStringLiteral("20261217T143005"),
         QStringLiteral(".zip"), QStringLiteral("MAIN~PC1ID~20261217T143005.zip")},
        {"BracesKept", QStringLiteral("{ab12}"), QStringLiteral("T"), QStringLiteral("20261217T143005"),
         QStringLiteral(".rhb"), QStringLiteral("{ab12}~T~20261217T143005.rhb")},
        {"PathCharactersDropped", QStringLiteral("../../x~y"), QStringLiteral("a/b"), QStringLiteral("20261217T143005"),
         QStringLiteral(".zip"), QStringLiteral("....xy~ab~20261217T143005.zip")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncFileName(c.recipient, c.token, c.stamp, c.extension), c.expected);
    }
}

TEST_F(DeliveryTest, ToMainWithoutMainUniqueIdGoesToMain)
{
    // The null ID is stored as NULL in the Company row. A roaming workstation that does not know
    // its main system's ID addresses the file to the fixed name MAIN instead.
    OpenCompany(QStringLiteral("{R1}"), 2, QVariant(), SyncFolder());
    ASSERT_TRUE(DeliverToMain(source));
    const QString expected =
        SyncFolder() + QStringLiteral("/MAIN~") + Token() + QLatin1Char('~') + Stamp() + QStringLiteral(".zip");
    EXPECT_EQ(ReadBytes(expected), QByteArray("sync file content"));
    EXPECT_EQ(ReadBytes(source), QByteArray("sync file content"));  // the source stays
    // The whole folder is compared, hidden names included, so this also shows that no staged file
    // stays behind beside the delivered one.
    EXPECT_EQ(Entries(SyncFolder()), QStringList{QFileInfo(expected).fileName()});
    EXPECT_EQ(LogMessages().last(), QStringLiteral("The sync file '") + source +
                                        QStringLiteral("' was copied for the main system as '") + expected +
                                        QStringLiteral("'."));
}

// Sets a file's modification time.
bool Touch(const QString& path, const QDateTime& when)
{
    // ReadWrite keeps the content, whereas WriteOnly alone would empty the file. The time can only
    // be set while the file is open, and a failure of either step gives false.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

TEST_F(DeliveryTest, ALeftOverPartialFileOlderThanADayByTheSharesClockIsRemoved)
{
    // What deliveries of older agents that died half-way left behind: one two days old,
    // one of today (perhaps still being written by another computer). Their age is that
    // of the share's clock, the time the share gives the file delivery writes.
    OpenCompany(QStringLiteral("{R1}"), 2, QVariant(), SyncFolder());
    // The real time and not the fixed Clock, because the file system stamps the file that delivery
    // writes with real time, and ages are measured against that. The stale file is then 48 hours
    // old and over the limit of a day, the recent one an hour old and under it.
    const QDateTime shareNow = QDateTime::currentDateTime();
    const QString stale = SyncFolder() + QStringLiteral("/.~partial-0badc0de.tmp");
    const QString recent = SyncFolder() + QStringLiteral("/.~partial-0000feed.tmp");
    ASSERT_TRUE(WriteBytes(stale, "half"));
    ASSERT_TRUE(WriteBytes(recent, "half"));
    ASSERT_TRUE(Touch(stale, shareNow.addDays(-2)));
    ASSERT_TRUE(Touch(recent, shareNow.addSecs(-3600)));

    ASSERT_TRUE(DeliverToMain(source));
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(recent));
}

TEST_F(DeliveryTest, AComputerWhoseClockRunsAheadRemovesNoOtherComputersPartialFile)
{
    // This computer's clock runs three days ahead of the share's. Another computer is
    // delivering at this moment (an older agent's name, and a staged file of a current
    // one); a day-old staged file of another computer waits for its sender's next pass.
    Clock::SetFixedForTesting(QDateTime::currentDateTime().addDays(3));
    // Measured by this computer's Clock, even a file written just now would be three days old and
    // past the limit of a day. The files below therefore only stay if delivery goes by the time of
    // the share.
    OpenCompany(QStringLiteral("{R1}"), 2, QVariant(), SyncFolder());
    const QStringList others{
        SyncFolder() + QStringLiteral("/.~partial-00c0ffee.tmp"),
        SyncFolder() + QStringLiteral("/.~OTHERPC~R2~m0_4~MAIN~OTHERPC~20261201T000000.zip.partial"),
        SyncFolder() + QStringLiteral("/.~OTHERPC~R2~m0_3~MAIN~OTHERPC~20261130T000000.zip.partial"),
    };
    for (const QString& path : others) ASSERT_TRUE(WriteBytes(path, "in progress"));
    // This one is two days old by the share's clock too. It shows that age alone is not enough to
    // remove a staged file that carries another computer's token.
    ASSERT_TRUE(Touch(others[2], QDateTime::currentDateTime().addDays(-2)));

    ASSERT_TRUE(DeliverToMain(source));
    for (const QString& path : others) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

TEST_F(DeliveryTest, AKilledHeartbeatDeliveryLeavesNothingOnceTheNextOneIsMade)
{
    // A heartbeat delivery of this computer was killed while it copied; so was another
    // computer's, and one of this computer's to another recipient a minute ago.
    OpenCompany(QStringLiteral("{R1}"), 2, QStringLiteral("{M1}"), SyncFolder());
    // A heartbeat is named after its sender, so the coming delivery has {R1} in the recipient part
    // and not the main system's {M1}. That makes the first staged name below an earlier attempt at
    // the same delivery.
    Agent().LocalUniqueID = QStringLiteral("{R1}");
    const QString mine = SyncFolder() + QStringLiteral("/.~") + Token() + QStringLiteral("~0~x~{R1}~") + Token() +
                         QStringLiteral("~20261217T142000.rhb.partial");
    const QString otherRecipient = SyncFolder() + QStringLiteral("/.~") + Token() + QStringLiteral("~0~x~{R9}~") +
                                   Token() + QStringLiteral("~20261217T142900.rhb.partial");
    const QString otherComputer =
        SyncFolder() + QStringLiteral("/.~OTHERPC~0~x~{R1}~OTHERPC~20261217T142000.rhb.partial");
    // The names differ in what decides their fate: the first has this computer's token and the
    // recipient {R1}, the second has the recipient {R9}, and the third has another computer's
    // token. Only the first is replaced by the new delivery, though its stamp is ten minutes older
    // than the new one.
    for (const QString& path : {mine, otherRecipient, otherComputer}) ASSERT_TRUE(WriteBytes(path, "half"));
    ASSERT_TRUE(Touch(otherRecipient, QDateTime::currentDateTime().addSecs(-60)));

    QString destination;
    ASSERT_TRUE(DeliverHeartbeat(source, destination));
    EXPECT_FALSE(QFile::exists(mine));
    EXPECT_TRUE(QFile::exists(otherRecipient));
    EXPECT_TRUE(QFile::exists(otherComputer));
    EXPECT_TRUE(QFile::exists(destination));
}

#ifdef Q_OS_UNIX
TEST_F(DeliveryTest, ADeliveredFileHasTheModeOfTheUsersOwnMask)
{
    // The agent makes its own files private (mask 0077); a sync file and a heartbeat file
    // are read by other computers' agents and get what the user's mask (0022) gives.
    const mode_t before = ::umask(0022);
    // Called after the mask 0022 is set, because the delivered files are expected to follow the
    // mask that was in force before this call, not the private one it brings in.
    RestrictUmask();
    OpenCompany(QStringLiteral("{R1}"), 2, QStringLiteral("{M1}"), SyncFolder());
    Agent().LocalUniqueID = QStringLiteral("{R1}");
    QString delivered;
    // The results are kept and checked only after the old mask is back. The mask belongs to the
    // whole process, and an ASSERT that failed before then would leave the test with the mask
    // still changed for later ones.
    const bool sent = DeliverToMain(source, &delivered);
    QString heartbeat;
    const bool beat = DeliverHeartbeat(source, heartbeat);
    ::umask(before);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(beat);
    for (const QString& path : {delivered, heartbeat}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        // A new file asks for 0666, and the mask 0022 takes the write bits of group and others
        // away, which gives 0644. Under the agent's own mask 0077 it would be 0600, unreadable for
        // other users. The & 0777 cuts off the bits for the file type.
        EXPECT_EQ(info.st_mode & 0777, mode_t(0644)) << path.toStdString();
    }
}
#endif

TEST_F(DeliveryTest, ToMainUsesTheMainUniqueId)
{
    // The stored ID takes the place of MAIN. Its braces and its hyphen stay in the name, unlike a
    // hyphen in the computer token.
    OpenCompany(QStringLiteral("{R1}"), 2, QStringLiteral("{M-1}"), SyncFolder());
    ASSERT_TRUE(DeliverToMain(source));
    EXPECT_TRUE(QFile::exists(SyncFolder() + QStringLiteral("/{M-1}~") + Token() + QLatin1Char('~') + Stamp() +
                              QStringLiteral(".zip")));
}

TEST_F(DeliveryTest, StampIsUtc)
{
    // Five hours behind UTC, no daylight time: 14:30 local is 19:30 UTC.
    const QByteArray oldTz = qgetenv("TZ");
    // In this notation the number is the hours to add to local time to get UTC, and with no second
    // zone name there is no daylight time. tzset makes the C library take the new value over.
    qputenv("TZ", "EST5");
    tzset();
    OpenDefaultCompany();
    // The outcome and the folder's names are gathered first and checked after the zone is
    // restored, since a failing ASSERT returns at once and would leave the changed zone to the
    // tests that follow.
    const bool delivered = DeliverToMain(source);
    const QStringList names = Entries(SyncFolder());
    if (oldTz.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
    ASSERT_TRUE(delivered);
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names.first().endsWith(QStringLiteral("~20261217T193005.zip"))) << names.first().toStdString();
}

TEST_F(DeliveryTest, ToRoamingWorkstationKeepsTheRowsUniqueId)
{
    OpenDefaultCompany();
    // The file name carries the ID exactly as the row has it, in lower case and with braces. Upper
    // case and the removal of the braces come only when discovery reads the name, as the end of
    // this test shows.
    ASSERT_TRUE(DeliverToRoamingWorkstation(source, Row(QStringLiteral("{ab12}"))));
    const QString expected =
        SyncFolder() + QStringLiteral("/{ab12}~") + Token() + QLatin1Char('~') + Stamp() + QStringLiteral(".zip");
    EXPECT_EQ(ReadBytes(expected), QByteArray("sync file content"));
    EXPECT_EQ(LogMessages().last(), QStringLiteral("The sync file '") + source +
                                        QStringLiteral("' for the Roaming Workstation '{ab12}' was copied to '") +
                                        expected + QStringLiteral("'."));

    // The receiver finds it under its normalised ID.
    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].Recipient, QStringLiteral("AB12"));
    EXPECT_EQ(list[0].Path, expected);
}

TEST_F(DeliveryTest, AHostileUniqueIdStaysInTheSyncFolder)
{
    OpenDefaultCompany();
    // With the slashes dropped, "../../escaped" becomes "....escaped", which is a plain name and
    // no longer a path that leads upwards. The file therefore lands in the sync folder like any
    // other.
    ASSERT_TRUE(DeliverToRoamingWorkstation(source, Row(QStringLiteral("../../escaped"))));
    const QStringList names = Entries(SyncFolder());
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names.first().startsWith(QStringLiteral("....escaped~")));
    EXPECT_FALSE(QFile::exists(computer->Dir() + QStringLiteral("/escaped~") + Token() + QLatin1Char('~') + Stamp() +
                               QStringLiteral(".zip")));
}

TEST_F(DeliveryTest, NoSyncFolderIsAnError)
{
    // The empty folder name leaves both the pointer file and the agent state without a sync
    // folder. The source file exists, so the missing folder is the only reason for the three
    // deliveries to fail.
    OpenCompany(QStringLiteral("{R1}"), 2, QVariant(), QString());
    EXPECT_FALSE(DeliverToMain(source));
    EXPECT_EQ(LogMessages().last(),
              QStringLiteral("Error: Unable to copy a sync file '") + source +
                  QStringLiteral("' for the main system because the 'SYNC' folder could not be identified."));
    EXPECT_FALSE(DeliverToRoamingWorkstation(source, Row(QStringLiteral("{W1}"))));
    EXPECT_EQ(
        LogMessages().last(),
        QStringLiteral("Error: Unable to copy a sync file '") + source +
            QStringLiteral("' for the Roaming Workstation '{W1}' because the 'SYNC' folder could not be identified."));
    // A value that no delivery would produce, so that a change to the output argument on failure
    // is noticed.
    QString destination = QStringLiteral("unchanged");
    EXPECT_FALSE(DeliverHeartbeat(source, destination));
    EXPECT_EQ(destination, QStringLiteral("unchanged"));
    EXPECT_EQ(LogMessages().last(),
              QStringLiteral("Error: Unable to copy a roaming workstation heartbeat file '") + source +
                  QStringLiteral("' for the main system because the 'SYNC' folder could not be identified."));
}

TEST_F(DeliveryTest, AFailedCopyIsReportedAndLeavesNoPartialFile)
{
    OpenDefaultCompany();
    const QString missing = computer->Dir() + QStringLiteral("/gone.zip");
    // The source is missing but the sync folder is there, so the failure comes at the copy itself.
    // By then the destination name has been chosen, which is why the error can state it in full.
    EXPECT_FALSE(DeliverToMain(missing));
    const QString expected =
        SyncFolder() + QStringLiteral("/MAIN~") + Token() + QLatin1Char('~') + Stamp() + QStringLiteral(".zip");
    // The error, then the operating system's reason on a line of its own.
    const QStringList log = LogMessages();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("Error: Unable to copy a sync file '") + missing +
                                       QStringLiteral("' for the main system as '") + expected + QStringLiteral("'."));
#ifdef Q_OS_WIN
    // Windows words it its own way ("The system cannot find the file specified.").
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("The reason given by the operating system: ")));
    EXPECT_GT(log.last().size(), QStringLiteral("The reason given by the operating system: ").size());
#else
    EXPECT_EQ(log.last(), QStringLiteral("The reason given by the operating system: No such file or directory"));
#endif
    // An empty listing covers the hidden staged name as well as the final one.
    EXPECT_EQ(Entries(SyncFolder()), QStringList());
}

TEST_F(DeliveryTest, TwoDeliveriesInOneSecondGetAscendingNames)
{
    // The clock stands still and waits take no time: the names must still differ,
    // and discovery must list them in delivery order.
    OpenDefaultCompany();
    ASSERT_TRUE(WriteBytes(source, "first"));
    ASSERT_TRUE(DeliverToMain(source));
    ASSERT_TRUE(WriteBytes(source, "second"));
    // The name with Stamp() is taken by the first file, so this delivery moves on to the next
    // second by itself, without the clock having moved. Stamps have a fixed width, so sorting by
    // name is sorting by time and discovery returns "first" before "second".
    ASSERT_TRUE(DeliverToMain(source));
    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(QFileInfo(list[0].Path).fileName(),
              QStringLiteral("MAIN~") + Token() + QLatin1Char('~') + Stamp() + QStringLiteral(".zip"));
    EXPECT_EQ(QFileInfo(list[1].Path).fileName(),
              QStringLiteral("MAIN~") + Token() + QLatin1Char('~') + Stamp(1) + QStringLiteral(".zip"));
    EXPECT_EQ(ReadBytes(list[0].Path), QByteArray("first"));
    EXPECT_EQ(ReadBytes(list[1].Path), QByteArray("second"));
}

TEST_F(DeliveryTest, AnExistingFileIsNeverReplaced)
{
    OpenDefaultCompany();
    QStringList taken;
    // Occupies the current second and the four after it, seconds 05 to 09. Delivery finds each of
    // these names taken and gives up, and its error states the last one it tried, the one with
    // Stamp(4).
    for (int i = 0; i < 5; ++i) {
        taken << SyncFolder() + QStringLiteral("/MAIN~") + Token() + QLatin1Char('~') + Stamp(i) +
                     QStringLiteral(".zip");
        ASSERT_TRUE(WriteBytes(taken.last(), "older"));
    }
    EXPECT_FALSE(DeliverToMain(source));
    for (const QString& path : taken) EXPECT_EQ(ReadBytes(path), QByteArray("older"));
    // Still five entries: neither a sixth name nor a staged file was added.
    EXPECT_EQ(Entries(SyncFolder()).size(), 5);
    const QStringList log = LogMessages();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("Error: Unable to copy a sync file '") + source +
                                       QStringLiteral("' for the main system as '") + taken.last() +
                                       QStringLiteral("'."));
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("The reason given by the operating system: ")))
        << log.last().toStdString();
}

TEST_F(DeliveryTest, HeartbeatIsNamedAfterTheSender)
{
    OpenCompany(QStringLiteral("{R1}"), 2, QStringLiteral("{M1}"), SyncFolder());
    Agent().LocalUniqueID = QStringLiteral("{R1}");
    // Keeping copies is switched on so that the missing "Sync Local" folder further down means
    // something. With the setting off, the folder would be missing for sync files too.
    WriteAgentNumber(QStringLiteral("KeepSyncFiles"), 1);
    QString destination;
    ASSERT_TRUE(DeliverHeartbeat(source, destination));
    EXPECT_EQ(destination,
              SyncFolder() + QStringLiteral("/{R1}~") + Token() + QLatin1Char('~') + Stamp() + QStringLiteral(".rhb"));
    EXPECT_EQ(ReadBytes(destination), QByteArray("sync file content"));
    EXPECT_EQ(LogMessages().last(), QStringLiteral("The roaming workstation heartbeat file '") + source +
                                        QStringLiteral("' was copied for the main system as '") + destination +
                                        QStringLiteral("'."));
    // No history copy for heartbeats.
    EXPECT_FALSE(QFileInfo::exists(computer->Paths().rootFolder + QStringLiteral("/Sync Local")));
    // Heartbeat files are not sync files.
    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    // A new list starts with one empty entry, so a size of 1 does not mean a file was found. The
    // empty path is what tells that there was none.
    EXPECT_EQ(list.size(), 1);
    EXPECT_TRUE(list[0].Path.isEmpty());
}

TEST_F(DeliveryTest, TheDeliveredPathIsHandedBackOnlyOnSuccess)
{
    OpenCompany(QStringLiteral("{R1}"), 2, QStringLiteral("{M-1}"), SyncFolder());
    QString toMain = QStringLiteral("unchanged");
    ASSERT_TRUE(DeliverToMain(source, &toMain));
    EXPECT_EQ(toMain,
              SyncFolder() + QStringLiteral("/{M-1}~") + Token() + QLatin1Char('~') + Stamp() + QStringLiteral(".zip"));
    EXPECT_EQ(ReadBytes(toMain), QByteArray("sync file content"));

    QString toRoaming = QStringLiteral("unchanged");
    ASSERT_TRUE(DeliverToRoamingWorkstation(source, Row(QStringLiteral("{ab12}")), &toRoaming));
    EXPECT_EQ(toRoaming, SyncFolder() + QStringLiteral("/{ab12}~") + Token() + QLatin1Char('~') + Stamp() +
                             QStringLiteral(".zip"));
    EXPECT_EQ(ReadBytes(toRoaming), QByteArray("sync file content"));

    const QString missing = computer->Dir() + QStringLiteral("/gone.zip");
    // One variable serves both failing calls. It must still hold its first value after each, so a
    // caller can rely on the argument naming a file that was really delivered.
    QString failed = QStringLiteral("unchanged");
    EXPECT_FALSE(DeliverToMain(missing, &failed));
    EXPECT_EQ(failed, QStringLiteral("unchanged"));
    EXPECT_FALSE(DeliverToRoamingWorkstation(missing, Row(QStringLiteral("{ab12}")), &failed));
    EXPECT_EQ(failed, QStringLiteral("unchanged"));
}

TEST_F(DeliveryTest, ADeliveredFileIsTakenBackOrTheFailureIsReported)
{
    enum class Before { Nothing, ReceiverTookIt, FolderInItsPlace };
    struct Case {
        const char* name;
        Before before;
        bool removed;
        bool stillThere;
        QString message;  // with %1 for the path
    };
    // The removed and stillThere columns are separate because a false result has two meanings: the
    // file has already gone, or something is still under its name. The log message tells the two
    // apart.
    const Case cases[] = {
        {"TakenBack", Before::Nothing, true, false,
         QStringLiteral("The sync file '%1' was taken back from the sync folder so that it is sent again with the next "
                        "changes.")},
        {"ReceiverTookItFirst", Before::ReceiverTookIt, false, false,
         QStringLiteral("Error: The sync file '%1' could not be taken back because it is no longer in the sync folder; "
                        "the receiver has probably taken it already. The roaming workstation may need a sync reset.")},
        {"CannotBeRemoved", Before::FolderInItsPlace, false, true,
         QStringLiteral("Error: The sync file '%1' could not be taken back from the sync folder. The roaming "
                        "workstation may need a sync reset.")},
    };
    OpenDefaultCompany();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString delivered;
        // Each round delivers under the same name, because the clock stands still and the round
        // before left the folder empty.
        ASSERT_TRUE(DeliverToMain(source, &delivered));
        ASSERT_TRUE(QFileInfo::exists(delivered));
        if (c.before != Before::Nothing) {
            ASSERT_TRUE(QFile::remove(delivered));
        }
        // Something the agent may not delete stands under the name (a folder, which
        // the file component never removes).
        if (c.before == Before::FolderInItsPlace) {
            // The inner folder makes sure that the one under the file's name is not empty, so a
            // plain removal of an empty folder would not succeed either.
            ASSERT_TRUE(QDir().mkpath(delivered + QStringLiteral("/inside")));
        }

        EXPECT_EQ(TakeBackSyncFile(delivered), c.removed);
        EXPECT_EQ(LogMessages().last(), c.message.arg(delivered));
        EXPECT_EQ(QFileInfo::exists(delivered), c.stillThere);
        EXPECT_EQ(ReadBytes(source), QByteArray("sync file content"));  // the source is not touched
        // Cleared here because the agent leaves it standing. Otherwise the check for an empty sync
        // folder would fail, and the next delivery would find its name taken.
        if (c.stillThere) {
            ASSERT_TRUE(QDir(delivered).removeRecursively());
        }
        EXPECT_EQ(Entries(SyncFolder()), QStringList());
    }
}

// Discovery.
class DiscoveryTest : public DeliveryTest {};

TEST_F(DiscoveryTest, AnEmptySyncFolderHasNothingToProcess)
{
    OpenDefaultCompany();
    ASSERT_TRUE(WriteBytes(SyncFolder() + QStringLiteral("/notes.txt"), "x"));
    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    // The single entry is the empty one that the list was made with. Code that walks the list has
    // to look at the path and not only at the size.
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(list[0].Path.isEmpty());
    EXPECT_EQ(LogMessages().last(), QStringLiteral("No sync files were found for processing."));
}

TEST_F(DiscoveryTest, NoSyncFolderLeavesTheListAlone)
{
    OpenCompany(QStringLiteral("{R1}"), 2, QVariant(), QString());
    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(LogMessages().last(),
              QStringLiteral("Error: No sync files could be found because no sync folder has been identified."));
}

TEST_F(DiscoveryTest, NamesAreParsedAndRejected)
{
    OpenDefaultCompany();
    const QString sync = SyncFolder();
    const QStringList names{
        QStringLiteral("{ab12}~token~20261217T143005.zip"),  // accepted, recipient normalised
        QStringLiteral("noparts.zip"),                       // rejected
        QStringLiteral("a~b.zip"),                           // two parts: rejected
        QStringLiteral("a~b~c~d.zip"),                       // four parts: rejected
        QStringLiteral("MAIN~token~notastamp.zip"),          // accepted, NameDate = no date
        QStringLiteral("~token~20261217T143006.zip"),        // accepted, empty recipient
        QStringLiteral("w1~token~20261217T143007.zip"),      // accepted
        QStringLiteral(".~partial-1234abcd.tmp"),            // a delivery in progress: never listed
        QStringLiteral("MAIN~token~20261217T143008.rhb"),    // a heartbeat: never listed
    };
    for (const QString& name : names) ASSERT_TRUE(WriteBytes(sync + QLatin1Char('/') + name, "x"));
    // Far from the stamp in the file's name, so that a mix-up of the name's date with the file
    // system's date would show.
    const QDateTime fileDate(QDate(2026, 1, 2), QTime(3, 4, 5));
    {
        QFile file(sync + QStringLiteral("/{ab12}~token~20261217T143005.zip"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(fileDate, QFileDevice::FileModificationTime));
    }

    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    const QStringList log = LogMessages();
    // The count is taken before the names are checked. Of the nine files the .tmp and the .rhb do
    // not count, which leaves seven; three of these are then rejected for not having three parts,
    // so four entries remain.
    EXPECT_GE(log.indexOf(QStringLiteral("7 sync files were found for processing.")), 0);
    for (const char* rejected : {"noparts.zip", "a~b.zip", "a~b~c~d.zip"}) {
        EXPECT_GE(log.indexOf(QStringLiteral("The file '") + sync + QLatin1Char('/') + QString::fromLatin1(rejected) +
                              QStringLiteral(
                                  "' is in the sync folder however it is not a valid sync file and will be ignored.")),
                  0)
            << rejected;
    }

    // Ascending name order: "MAIN~..." < "w1~..." < "{ab12}~..." < "~token~...".
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].Recipient, QStringLiteral("MAIN"));
    EXPECT_EQ(list[0].NameDate, NoDate());
    EXPECT_EQ(list[1].Recipient, QStringLiteral("W1"));
    EXPECT_EQ(list[1].Path, sync + QStringLiteral("/w1~token~20261217T143007.zip"));
    // The digits of the stamp are taken over as they stand: 143007 gives 14:30:07, with no shift
    // from UTC to local time.
    EXPECT_EQ(list[1].NameDate, QDateTime(QDate(2026, 12, 17), QTime(14, 30, 7)));
    EXPECT_EQ(list[2].Recipient, QStringLiteral("AB12"));
    EXPECT_EQ(list[2].NameDate, QDateTime(QDate(2026, 12, 17), QTime(14, 30, 5)));
    EXPECT_EQ(list[2].FileDate, fileDate);
    // An entry without a recipient survives only because it comes last: the next file added would
    // take its place in the list. The ~ sorts after the letters and the opening brace, so nothing
    // follows it here.
    EXPECT_EQ(list[3].Recipient, QString());
    EXPECT_EQ(list[3].Path, sync + QStringLiteral("/~token~20261217T143006.zip"));
    // Discovery works from names and file dates alone. The sequence and the sender keep their
    // starting values until ReadSyncFileHeader opens the archive.
    for (const SyncFileEntry& entry : list) {
        EXPECT_FALSE(entry.Visited);
        EXPECT_FALSE(entry.Delete);
        EXPECT_EQ(entry.Sequence, 0);
        EXPECT_TRUE(entry.From.isEmpty());
    }
}

TEST_F(DiscoveryTest, AnEntryWithoutRecipientIsTakenByTheNext)
{
    SyncFileList list = NewSyncFileList();
    // The recipient is normalised when it is added: blanks and braces are cut off and the letters
    // raised, so " {x1} " is stored as X1. The paths are made up, as adding an entry does not need
    // the files.
    AddSyncFileEntry(QStringLiteral("/s/a.zip"), QStringLiteral(" {x1} "), NoDate(), kNow, list);
    ASSERT_EQ(list.size(), 1);  // the list's first, empty entry is filled
    EXPECT_EQ(list[0].Recipient, QStringLiteral("X1"));
    AddSyncFileEntry(QStringLiteral("/s/b.zip"), QString(), NoDate(), kNow, list);
    // The entry for b.zip has no recipient and so counts as free. This call fills it instead of
    // adding a third, and b.zip is gone from the list.
    AddSyncFileEntry(QStringLiteral("/s/c.zip"), QStringLiteral("main"), kNow, kNow, list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].Path, QStringLiteral("/s/c.zip"));
    EXPECT_EQ(list[1].Recipient, QStringLiteral("MAIN"));
    EXPECT_EQ(list[1].NameDate, kNow);
}

TEST_F(DiscoveryTest, AHalfDeliveredFileIsInvisible)
{
    OpenDefaultCompany();
    // What a delivery leaves while it copies: only the temporary name exists.
    ASSERT_TRUE(WriteBytes(SyncFolder() + QStringLiteral("/.~partial-0123456789abcdef.tmp"), "half"));
    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    EXPECT_EQ(list.size(), 1);
    EXPECT_TRUE(list[0].Path.isEmpty());

    // A finished delivery leaves its final name only.
    ASSERT_TRUE(DeliverToMain(source));
    QStringList names = Entries(SyncFolder());
    // The partial file was written a moment ago, far less than a day, so the delivery leaves it
    // alone. It is taken out here to compare only what the delivery itself left.
    names.removeAll(QStringLiteral(".~partial-0123456789abcdef.tmp"));
    EXPECT_EQ(names,
              QStringList{QStringLiteral("MAIN~") + Token() + QLatin1Char('~') + Stamp() + QStringLiteral(".zip")});
}

TEST_F(DiscoveryTest, HeaderReadFailuresAreLogged)
{
    OpenDefaultCompany();
    const QString sync = SyncFolder();
    const QString notZip = sync + QStringLiteral("/MAIN~t~20261217T143005.zip");
    // The two files fail at different steps: this one cannot be opened as an archive, while the
    // next is a sound archive without an id.dat. The stamps 143005 and 143006 fix their order, so
    // they are list[0] and list[1].
    ASSERT_TRUE(WriteBytes(notZip, "garbage, not an archive"));
    const QString noId = sync + QStringLiteral("/MAIN~t~20261217T143006.zip");
    ASSERT_TRUE(MakeZip(noId, {{QStringLiteral("data.xml"), "<Records/>"}}));

    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    ASSERT_EQ(list.size(), 2);

    ReadSyncFileHeader(list[0]);
    QStringList log = LogMessages();
    const qsizetype at =
        log.indexOf(QStringLiteral("Error: Unable to read the sync file 'MAIN~t~20261217T143005.zip' "
                                   "becuase it could not be opened. More information to follow."));
    ASSERT_GE(at, 0);
    // Exactly one line may follow the error, the component's own text. The sender and the sequence
    // stay at their starting values after the failure.
    ASSERT_EQ(log.size(), at + 2);
    EXPECT_FALSE(log[at + 1].isEmpty());  // the component's error text
    EXPECT_TRUE(list[0].From.isEmpty());
    EXPECT_EQ(list[0].Sequence, 0);

    ReadSyncFileHeader(list[1]);
    EXPECT_EQ(LogMessages().last(), QStringLiteral("Error: Unable to read the sync file 'MAIN~t~20261217T143006.zip' "
                                                   "becuase its id.dat file could not be found."));
    EXPECT_EQ(Entries(TempFolder()), QStringList());  // no temporary folder was made

    // Built by hand, because discovery lists only files that are there. It stands for a file that
    // was taken away between the listing and the reading.
    SyncFileEntry gone;
    gone.Path = sync + QStringLiteral("/gone~t~20261217T143007.zip");
    ReadSyncFileHeader(gone);
    EXPECT_EQ(LogMessages().last(), QStringLiteral("Error: The sync file 'gone~t~20261217T143007.zip' will not be "
                                                   "read because it does not exist."));

    // From here on the zip component counts as missing, so the reader stops before it looks into
    // the archive. TearDown makes it available again for the next test.
    Components::SetMissingForTesting({Components::kZip});
    ReadSyncFileHeader(list[1]);
    EXPECT_EQ(LogMessages().last(),
              QStringLiteral("Error: Unable to create a sync file because the Zip library could not be accessed. (5)"));
}

TEST_F(DiscoveryTest, ABombInPlaceOfTheHeaderIsRefused)
{
    OpenDefaultCompany();
    const QString bomb = SyncFolder() + QStringLiteral("/MAIN~t~20261217T143005.zip");
    // Thirty megabytes of blanks pack into a very small archive, so the size of the file on disk
    // gives no warning. Only the unpacked size of id.dat does.
    ASSERT_TRUE(MakeZip(bomb, {{QStringLiteral("id.dat"), QByteArray(30 * 1024 * 1024, ' ')}}));
    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    ASSERT_EQ(list.size(), 1);
    ReadSyncFileHeader(list[0]);
    const QStringList log = LogMessages();
    const qsizetype at =
        log.indexOf(QStringLiteral("Error: Unable to read the sync file 'MAIN~t~20261217T143005.zip' "
                                   "becuase its id.dat file could not read. More information to follow."));
    ASSERT_GE(at, 0);
    // value() gives an empty string when the index is past the end, so a missing second line fails
    // this check instead of stopping the test program.
    EXPECT_TRUE(log.value(at + 1).contains(QStringLiteral("zip bomb"))) << log.value(at + 1).toStdString();
    EXPECT_EQ(Entries(TempFolder()), QStringList());  // the temporary folder went with what was in it
}

TEST_F(DiscoveryTest, ASuccessfulReadLeavesNoTemporaryFolder)
{
    OpenDefaultCompany();
    const QString work = computer->Dir() + QStringLiteral("/work");
    ASSERT_TRUE(QDir().mkpath(work));
    SyncFileHeader header;
    // Fills in the sender from the open company, which is why the default company's ID comes back
    // as From at the end. Only the sequence is set by hand.
    InitSyncFileHeader(header);
    header.Sequence = 12;
    ASSERT_TRUE(WriteHeaderFile(work, header));
    const QString packed = PackSyncFile(work);
    ASSERT_FALSE(packed.isEmpty());
    ASSERT_TRUE(DeliverToMain(packed));
    // Delivery copies and leaves its source in place, so the test removes the packed file itself.
    // What might then still lie in the temporary folder at the end would come from packing or from
    // reading the header.
    ASSERT_TRUE(QFile::remove(packed));

    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    ASSERT_EQ(list.size(), 1);
    ReadSyncFileHeader(list[0]);
    EXPECT_EQ(list[0].Sequence, 12);
    EXPECT_EQ(list[0].From, QStringLiteral("{C0FFEE00-0000-0000-0000-000000000001}"));
    EXPECT_EQ(Entries(TempFolder()), QStringList());
}

}  // namespace
}  // namespace krna::test
