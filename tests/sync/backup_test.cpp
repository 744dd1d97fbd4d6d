// The change export and the order backups it makes, on a real company database: which
// entries become pairs, how backups are named and filed, and hostile journal values.
#include <zip.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include "platform/Components.h"
#include "platform/ImportExportEngine.h"
#include "shared/DateTime.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/SettingsStore.h"
#include "support/SyncFleet.h"
#include "sync/StepSupport.h"
#include "transport/Delivery.h"
#include "transport/SyncFileHeader.h"

namespace krna::test {
namespace {

// The clock is fixed to this local time, and both the month folder and the stamp in the backup
// names follow from it. A day in the middle of the month cannot slip into another month through a
// time zone offset.
const QDateTime kBackupTime(QDate(2026, 12, 17), QTime(14, 30, 5));

// The entry names of a zip archive.
QStringList ZipEntries(const QString& path)
{
    // A file that cannot be opened as an archive gives a readable text in place of names. The
    // caller's check for a name like suz*.xml then fails and prints that text.
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {QStringLiteral("(not a zip archive)")};
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        names.append(QString::fromUtf8(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0)));
    // Closes the archive without writing anything back, which is enough for one that was only
    // read.
    zip_discard(archive);
    return names;
}

// The bytes of an archive's only entry; empty when it has another number of entries.
QByteArray OnlyEntryBytes(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    QByteArray bytes;
    zip_stat_t st;
    // The count is checked first, so an archive with two entries gives empty bytes and not the
    // content of the first one.
    if (zip_get_num_entries(archive, 0) == 1 && zip_stat_index(archive, 0, 0, &st) == 0) {
        if (zip_file_t* file = zip_fopen_index(archive, 0, 0)) {
            bytes.resize(qsizetype(st.size));
            // A short read or an error clears the buffer, so half an entry is never compared as if
            // it were the whole.
            if (zip_fread(file, bytes.data(), st.size) != zip_int64_t(st.size))
                bytes.clear();
            zip_fclose(file);
        }
    }
    zip_discard(archive);
    return bytes;
}

// Gives each test a seeded main company, opened under a frozen clock, and a working folder for the
// payload. A test takes a mark of the journal, changes rows, and exports the range from that mark
// to the new end. It then looks at data.xml in the working folder and at the order backups below
// the computer's own root folder.
class ChangeExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("KRNA_WAIT_SCALE", "0");
        ASSERT_TRUE(m_dir.isValid());
        m_pc.Activate();
        m_pc.EnableDebugLog();
        m_company = CreateMainCompany(m_dir.path() + QStringLiteral("/main"), m_dir.path() + QStringLiteral("/SYNC"));
        ASSERT_FALSE(m_company.psd.isEmpty());
        ASSERT_TRUE(SeedCompany(m_company.psd, 8));
        // Frozen before the company is opened and the working folder is made, and after the
        // seeding, which still runs on the real clock.
        Clock::SetFixedForTesting(kBackupTime);
        m_opened = std::make_unique<OpenedCompany>(m_company.psd);
        ASSERT_TRUE(m_opened->IsOpen());
        InitSyncFileHeader(m_header);
        m_folder = Paths().CreateTemporaryFolder(QString(), QStringLiteral("~suz"), true);
        ASSERT_FALSE(m_folder.isEmpty());
    }

    // Runs even when a test stops at a failed ASSERT, so a component marked as missing or a fixed
    // clock does not reach the next test. The company is closed before the clock and the agent
    // state are reset.
    void TearDown() override
    {
        Components::SetMissingForTesting({});
        // The name is empty when SetUp stopped early or when a test has already deleted the folder
        // itself.
        if (!m_folder.isEmpty())
            Paths().DeleteFolder(m_folder, true);
        m_opened.reset();
        Clock::ClearForTesting();
        ResetAgentStateForTesting();
    }

    // Year and month are written out and must be changed together with kBackupTime.
    QString MonthFolder() const { return m_pc.Paths().rootFolder + QStringLiteral("/Sync Local/Orders/2026/12"); }

    // Backup names carry the time in UTC, so the fixed local time is converted before it is
    // formatted.
    QString Stamp() const { return FormatSyncStamp(LocalToUTC(kBackupTime)); }

    // The current end of the journal. Taken before a change it is the start of a range, taken
    // after it the end; the entry at the starting mark is not part of the range, so two equal
    // marks give an empty one.
    qint64 Mark() const { return HighWaterMark(m_company.psd); }

    // Marks are 64-bit but the export takes 32-bit numbers, so the casts hold for journal IDs
    // within the 32-bit range.
    bool Export(qint64 from, qint64 to)
    {
        return ExportChanges(m_folder, m_header, static_cast<qint32>(from), static_cast<qint32>(to));
    }

    // A payload that is missing or cannot be read gives an empty text, so the tests check that the
    // text is not empty, or that it contains an ID.
    QString DataXml() const
    {
        QFile file(m_folder + QStringLiteral("/data.xml"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Declared first and therefore destroyed last, so the folder outlives the other members that
    // work inside it.
    QTemporaryDir m_dir;
    TestComputer m_pc{QStringLiteral("BACKUPPC")};
    TestCompany m_company;
    std::unique_ptr<OpenedCompany> m_opened;
    SyncFileHeader m_header;
    QString m_folder;
};

TEST_F(ChangeExportTest, OrdersAreBackedUpOncePerOrderNamedAndFiledByMonth)
{
    const qint64 from = Mark();
    // The lambda closes its database before the updates begin. Order by ID makes orders[0] and
    // orders[1] the same two orders in each later step.
    const QStringList orders = [this] {
        QStringList list;
        std::unique_ptr<Database> db = OpenDb(m_company.psd);
        const XmlDocument doc = db->ExecuteRead(QStringLiteral("SELECT UniqueID FROM Orders ORDER BY ID"));
        for (const pugi::xml_node& node : RecordNodes(doc))
            list.append(QString::fromUtf8(node.child("UniqueID").text().get()));
        return list;
    }();
    ASSERT_GE(orders.size(), 2);
    // The first order changes three times in the range, the second once.
    for (const double total : {10.0, 20.0, 30.0})
        Exec(m_company.psd, QStringLiteral("UPDATE Orders SET Total = {0} WHERE UniqueID = '{1}'"), {total, orders[0]});
    Exec(m_company.psd, QStringLiteral("UPDATE Orders SET Total = {0} WHERE UniqueID = '{1}'"), {5.0, orders[1]});
    // A change to another table in the same range, which must not lead to a backup.
    NewCustomer(m_company.psd, QStringLiteral("C-1"));

    ASSERT_TRUE(Export(from, Mark()));

    const QString token = GetComputerToken();
    QStringList expected;
    for (int i = 0; i < 2; ++i)
        expected.append(
            QStringLiteral("ODR%1~%2~%3.zip")
                .arg(Scalar(m_company.psd, QStringLiteral("SELECT OrderNumber FROM Orders WHERE UniqueID = '{0}'"),
                            {orders[i]}),
                     token, Stamp()));
    // The names were built in ID order but are compared in name order, and these can differ: as
    // text, ODR10 comes before ODR9.
    expected.sort();
    // The whole list is compared: four order entries in the range give two files, since the three
    // changes of the first order share one backup.
    EXPECT_EQ(FileNames(MonthFolder()), expected);
    for (const QString& name : FileNames(MonthFolder())) {
        const QStringList entries = ZipEntries(MonthFolder() + u'/' + name);
        ASSERT_EQ(entries.size(), 1) << name.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^suz[^/]*\\.xml$")).match(entries[0]).hasMatch())
            << entries[0].toStdString();
    }
    // Each backup holds its order as the engine exports it: the bytes of an export made now.
    for (int i = 0; i < 2; ++i) {
        const QString number =
            Scalar(m_company.psd, QStringLiteral("SELECT OrderNumber FROM Orders WHERE UniqueID = '{0}'"), {orders[i]});
        // The engine exports by the numeric ID, while the journal and the messages use the unique
        // ID.
        const QString id =
            Scalar(m_company.psd, QStringLiteral("SELECT ID FROM Orders WHERE UniqueID = '{0}'"), {orders[i]});
        const QString now = m_dir.path() + QStringLiteral("/order-now.xml");
        ASSERT_NE(CurrentEngine(), nullptr);
        ASSERT_TRUE(CurrentEngine()->ExportOrder(id.toInt(), now));
        QFile exported(now);
        ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
        const QByteArray backup =
            OnlyEntryBytes(MonthFolder() + QStringLiteral("/ODR%1~%2~%3.zip").arg(number, token, Stamp()));
        // Needed because OnlyEntryBytes returns empty bytes for an archive it cannot read, and
        // these would equal an export that came out empty.
        EXPECT_FALSE(backup.isEmpty());
        EXPECT_EQ(backup, exported.readAll()) << "order " << orders[i].toStdString();
    }
    // No partial file is left beside the backups.
    EXPECT_EQ(QDir(MonthFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    const QString log = m_pc.LogText();
    const QString firstId = orders[0];
    EXPECT_TRUE(log.contains(QStringLiteral("Order %1 was backed up to '").arg(firstId)));
    EXPECT_TRUE(log.contains(QStringLiteral("' was copied to '%1/").arg(MonthFolder())));
    // Counted and not just searched for, so a second backup that overwrote the first under the
    // same name would be noticed.
    EXPECT_EQ(log.count(QStringLiteral("Order %1 was backed up").arg(firstId)), 1);

    // The payload holds every entry and is registered for the sequence file.
    EXPECT_EQ(m_header.PayloadFiles, QStringList{Paths().FixPath(m_folder, true) + QStringLiteral("data.xml")});
    EXPECT_TRUE(DataXml().contains(orders[1]));
    // Only the working folder is left in the temporary folder.
    EXPECT_EQ(TempLeftovers(m_pc), QStringList{QFileInfo(m_folder).fileName()});
}

// Switching the backups off must not touch the export itself: the month folder stays empty while
// data.xml is still written.
TEST_F(ChangeExportTest, NoBackupsWhenTheyAreSwitchedOff)
{
    WriteAgentNumber(QStringLiteral("BackupOrderData"), 0);
    const qint64 from = Mark();
    Exec(m_company.psd, QStringLiteral("UPDATE Orders SET Total = 1 WHERE ID = (SELECT MIN(ID) FROM Orders)"));
    ASSERT_TRUE(Export(from, Mark()));
    EXPECT_TRUE(FileNames(MonthFolder()).isEmpty());
    EXPECT_FALSE(DataXml().isEmpty());
}

TEST_F(ChangeExportTest, HostileAuditDataStaysInsideTheBackupFolder)
{
    struct Row {
        const char* name;
        QString auditData;
        QString namePart;  // what the file name carries
    };
    // In the expected names each pair of dots, each slash or backslash, each tilde and the line
    // break becomes one dash. So ../../x turns into four dashes and an x: pair, slash, pair,
    // slash.
    const Row rows[] = {
        {"parent folders", QStringLiteral("../../x"), QStringLiteral("----x")},
        {"a separator", QStringLiteral("a/b"), QStringLiteral("a-b")},
        {"platform separators", QStringLiteral("..\\..\\y"), QStringLiteral("----y")},
        {"the name part separator", QStringLiteral("a~b"), QStringLiteral("a-b2")},
        {"a line break", QStringLiteral("c\nd"), QStringLiteral("c-d")},
        {"plain", QStringLiteral("512"), QStringLiteral("512")},
    };
    const qint64 from = Mark();
    QStringList expected;
    std::unique_ptr<Database> db = OpenDb(m_company.psd);
    const XmlDocument orderRows = db->ExecuteRead(QStringLiteral("SELECT UniqueID FROM Orders ORDER BY ID"));
    const std::vector<pugi::xml_node> orders = RecordNodes(orderRows);
    // Each row uses up an order of its own, so there must be at least as many orders as rows.
    ASSERT_GE(orders.size(), std::size(rows));
    std::size_t i = 0;
    for (const Row& row : rows) {
        const QString order = QString::fromUtf8(orders[i++].child("UniqueID").text().get());
        Exec(m_company.psd, QStringLiteral("UPDATE Orders SET Total = 3 WHERE UniqueID = '{0}'"), {order});
        // "a~b" and "a/b" would both become a-b: the second keeps apart by a suffix here.
        QString data = row.auditData;
        if (row.auditData == QStringLiteral("a~b"))
            data = QStringLiteral("a~b2");
        // Changes the newest journal entry, which is the one the update just made. The two
        // statements must stay next to each other, or another entry would get the value.
        Exec(m_company.psd, QStringLiteral("UPDATE AuditLog SET AuditData = '{0}' WHERE ID = {1}"),
             {data, HighWaterMark(m_company.psd)});
        expected.append(QStringLiteral("ODR%1~%2~%3.zip").arg(row.namePart, GetComputerToken(), Stamp()));
    }
    expected.sort();

    ASSERT_TRUE(Export(from, Mark()));

    EXPECT_EQ(FileNames(MonthFolder()), expected);
    // No backup anywhere else below the computer's folders or the test folder.
    for (const QString& top : {m_pc.Dir(), m_dir.path()}) {
        // Walks all subfolders and includes hidden files, so a backup that left the month folder
        // by way of its name is found wherever it landed below these two folders.
        QDirIterator it(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            // The computer token narrows the search to zip files named by this computer.
            if (file.fileName().endsWith(QStringLiteral(".zip")) && file.fileName().contains(GetComputerToken())) {
                EXPECT_EQ(file.absolutePath(), MonthFolder()) << file.absoluteFilePath().toStdString();
            }
        }
    }
}

// Calls BackupOrder directly with one journal entry and lets it fail at three points: no zip
// component, an order that cannot be exported, and a backup folder that cannot be made. Each time
// the log must name the order and the temporary folder must be empty.
TEST_F(ChangeExportTest, FailedBackupsAreLoggedAndLeaveNothingBehind)
{
    const QString order = Scalar(m_company.psd, QStringLiteral("SELECT UniqueID FROM Orders ORDER BY ID"));
    // Returns the whole document, because a node is valid only as long as its document lives. The
    // callers therefore keep it in a variable while BackupOrder uses the node.
    auto entryOf = [this](qint64 id) {
        std::unique_ptr<Database> db = OpenDb(m_company.psd);
        XmlDocument doc = db->ExecuteRead(QStringLiteral("SELECT * FROM AuditLog WHERE ID = {0}"), {id});
        return doc;
    };
    Exec(m_company.psd, QStringLiteral("UPDATE Orders SET Total = 4 WHERE UniqueID = '{0}'"), {order});
    const qint64 id = Mark();
    const QString auditId =
        Scalar(m_company.psd, QStringLiteral("SELECT AuditUniqueID FROM AuditLog WHERE ID = {0}"), {id});
    // The fixture's own working folder is removed first, so that anything found in the temporary
    // folder comes from a failed backup. Clearing the name tells TearDown that there is nothing
    // left to delete.
    Paths().DeleteFolder(m_folder, true);
    m_folder.clear();

    // No zip component.
    Components::SetMissingForTesting({Components::kZip});
    XmlDocument entry = entryOf(id);
    BackupOrder(RecordNodes(entry).front());
    // Put back before the checks, so the next attempt fails because of its order and not for want
    // of the zip component.
    Components::SetMissingForTesting({});
    QString log = m_pc.LogText();
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Error: Unable to create a order backup file because the Zip library could not be accessed. (1)")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Unable to backup order %1.").arg(auditId)));
    EXPECT_TRUE(TempLeftovers(m_pc).isEmpty()) << TempLeftovers(m_pc).join(u',').toStdString();

    // An order the engine cannot export.
    Exec(m_company.psd, QStringLiteral("UPDATE AuditLog SET RecordID = 987654 WHERE ID = {0}"), {id});
    // Read again, since the document fetched earlier still holds the old RecordID.
    entry = entryOf(id);
    BackupOrder(RecordNodes(entry).front());
    EXPECT_TRUE(
        m_pc.LogText().contains(QStringLiteral("Error: Unable to export order %1 while backing it up.").arg(auditId)));
    EXPECT_TRUE(TempLeftovers(m_pc).isEmpty());

    // A backup folder that cannot be made: no working folder is made either.
    const QString local = m_pc.Paths().rootFolder + QStringLiteral("/Sync Local");
    // The folder is replaced by a plain file of the same name, so no subfolder can be created
    // below it.
    QDir(local).removeRecursively();
    QFile blocker(local);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    BackupOrder(RecordNodes(entry).front());
    EXPECT_TRUE(m_pc.LogText().contains(
        QStringLiteral("Error: Unable to backup order %1' because the backup folder '").arg(auditId)));
    EXPECT_TRUE(TempLeftovers(m_pc).isEmpty());
    EXPECT_TRUE(FileNames(MonthFolder()).isEmpty());
}

TEST_F(ChangeExportTest, WhichEntriesBecomePairs)
{
    // A deletion travels as a deletion record of the journal entry itself.
    const QString customer = NewCustomer(m_company.psd, QStringLiteral("D-1"));
    // Taken after the customer was created, so the range holds the deletion but not the insertion.
    const qint64 beforeDelete = Mark();
    Exec(m_company.psd, QStringLiteral("DELETE FROM Customers WHERE UniqueID = '{0}'"), {customer});
    ASSERT_TRUE(Export(beforeDelete, Mark()));
    EXPECT_TRUE(DataXml().contains(customer));

    // An empty range, and a range of workstation bookkeeping only: no payload.
    EXPECT_FALSE(Export(Mark(), Mark()));
    const qint64 beforeRow = Mark();
    Exec(m_company.psd, QStringLiteral("INSERT INTO RoamingWorkstations (Name, SyncState) VALUES ('Spare', 0)"));
    // The name is written in capitals, unlike the table's own, so the entry must be recognised as
    // bookkeeping whatever its case.
    Exec(m_company.psd, QStringLiteral("UPDATE AuditLog SET TableName = 'ROAMINGWORKSTATIONS' WHERE ID = {0}"),
         {Mark()});
    EXPECT_FALSE(Export(beforeRow, Mark()));

    // An entry of an unknown kind counts: the payload is written.
    const qint64 beforeOdd = Mark();
    NewCustomer(m_company.psd, QStringLiteral("D-2"));
    // The kind is changed on the newest entry, the one from the customer just created. The export
    // must still report a payload.
    Exec(m_company.psd, QStringLiteral("UPDATE AuditLog SET AuditType = 4 WHERE ID = {0}"), {Mark()});
    EXPECT_TRUE(Export(beforeOdd, Mark()));

    // A table name that is no identifier never reaches a statement; the entry counts, so
    // the journal moves on past it.
    const qint64 beforeBad = Mark();
    NewCustomer(m_company.psd, QStringLiteral("D-3"));
    // Placed into a statement as it stands, this name would end the query early and start a second
    // one that drops Orders.
    const QString hostile = QStringLiteral("Customers WHERE 1=1; DROP TABLE Orders; --");
    Exec(m_company.psd, QStringLiteral("UPDATE AuditLog SET TableName = '{0}' WHERE ID = {1}"), {hostile, Mark()});
    EXPECT_TRUE(Export(beforeBad, Mark()));
    EXPECT_TRUE(
        m_pc.LogText().contains(QStringLiteral("Error: The AuditLog entry %1 names the table '%2', which is not a "
                                               "valid table name. The entry will not be exported.")
                                    .arg(Mark())
                                    .arg(hostile)));
    // Orders must still exist and hold rows, which shows that the second part of the name was not
    // run.
    EXPECT_GT(Number(m_company.psd, QStringLiteral("SELECT COUNT(*) FROM Orders")), 0);
}

}  // namespace
}  // namespace krna::test
