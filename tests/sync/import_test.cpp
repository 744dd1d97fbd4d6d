// ImportSyncData: each outcome with its result, its log lines, the quarantine copy of
// the files it consumes without importing them, and no temporary folder left behind.
#include <gtest/gtest.h>
#include <tuple>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Components.h"
#include "shared/Computer.h"
#include "support/SyncFleet.h"
#include "sync/Steps.h"
#include "sync/SyncQuarantine.h"
#include "transport/Discovery.h"

namespace krna::test {
namespace {

// Runs ImportSyncData against a table of bad and good sync files and broken surroundings, and
// checks all that an outcome leaves behind. Each row of kCases picks a payload for MakePayload to
// write and a fault to set up around the call. The test calls the import once, or, for refused
// content, as many times as it takes to reach the pass that decides. It then compares the result,
// the log, the quarantine copy, the event, the imported row and the working folders. A separate
// test takes one bad file through the whole count twice.
enum class Setup {
    None,
    NoZipComponent,      // the zip component cannot be created
    NoTemporaryFolder,   // the system's temporary folder cannot hold a new folder
    NoQuarantineFolder,  // the product's root folder cannot hold a new folder
};

enum class Payload {
    Missing,        // no file at the path
    NotAnArchive,   // text in a .zip file
    HeaderOnly,     // id.dat without data.xml
    DamagedData,    // data.xml whose checksum does not match: the zip component cannot extract it
    NotImportable,  // data.xml the engine refuses
    Good,           // data.xml exported by the main system
};

struct ImportCase {
    const char* name;
    Payload payload;
    Setup setup;
    // True means the pass is done with the file, either imported or set aside in quarantine. False
    // means neither happened, as when the zip component, the temporary folder or the quarantine
    // folder is unavailable.
    bool result;  // of the pass that decides (the last one)
    bool quarantined;
    // Fragments, each searched for on its own, so their order is not checked. A message with a
    // varying path in the middle is given as the piece before the path and the piece after it.
    QStringList logLines;  // %1 = file name, %2 = full path
    // The content is refused: the file stays, counted, on the passes before the last of
    // kRefusedPassesBeforeQuarantine.
    bool counted = false;
};

// Faults of the surroundings (no file, no zip component, no temporary folder) give false on the
// first pass and are not counted. Refused content is counted, and ends in true only if the
// quarantine copy succeeds: the two WithoutQuarantine rows use the same payloads as DamagedArchive
// and ImportRefused, yet end in false.
const ImportCase kCases[] = {
    {"MissingFile",
     Payload::Missing,
     Setup::None,
     false,
     false,
     {QStringLiteral("The sync file '%1' will not be processed becuase it does not exist.")}},
    {"NoZipComponent",
     Payload::Good,
     Setup::NoZipComponent,
     false,
     false,
     {QStringLiteral(
         "Error: Unable to process the sync file '%1' because the Zip library could not be accessed. (1)")}},
    {"DamagedArchive",
     Payload::NotAnArchive,
     Setup::None,
     true,
     true,
     {QStringLiteral("Error: Unable to process the sync file '%1' because it could not be opened. More information to "
                     "follow."),
      QStringLiteral("The sync file '%1' could not be imported and was copied to '")},
     true},
    {"NoDataXml",
     Payload::HeaderOnly,
     Setup::None,
     true,
     true,
     {QStringLiteral("Error: Unable to process the sync file '%1' because its data.xml file could not be found."),
      QStringLiteral("The sync file '%1' could not be imported and was copied to '")},
     true},
    {"NoTemporaryFolder",
     Payload::Good,
     Setup::NoTemporaryFolder,
     false,
     false,
     {QStringLiteral("Error: Unable to process the sync file '%1' because a temporary folder could not be created.")}},
    // A complete archive whose data.xml is damaged never extracts: counted like refused
    // content and set aside, so that it blocks no later file of its sender for ever.
    {"ExtractionFails",
     Payload::DamagedData,
     Setup::None,
     true,
     true,
     {QStringLiteral("Error: Unable to process the sync file '%1' because its data.xml file could not be extracted to "
                     "'"),
      QStringLiteral("'. More informtion to follow."),
      QStringLiteral("was refused (its data.xml could not be extracted: "),
      QStringLiteral("The sync file '%1' could not be imported and was copied to '")},
     true},
    {"ImportRefused",
     Payload::NotImportable,
     Setup::None,
     true,
     true,
     {QStringLiteral("Warning: Unable to process the sync file '%2' because its extracted data.xml file, '"),
      QStringLiteral("' could not be imported. This will not prevent future imports."),
      QStringLiteral("The sync file '%1' could not be imported and was copied to '")},
     true},
    {"DamagedArchiveWithoutQuarantine",
     Payload::NotAnArchive,
     Setup::NoQuarantineFolder,
     false,
     false,
     {QStringLiteral("Error: Unable to process the sync file '%1' because it could not be opened. More information to "
                     "follow."),
      QStringLiteral("Error: The sync file '%1' could not be copied to the quarantine folder '")},
     true},
    {"ImportRefusedWithoutQuarantine",
     Payload::NotImportable,
     Setup::NoQuarantineFolder,
     false,
     false,
     {QStringLiteral("' could not be imported. This will not prevent future imports."),
      QStringLiteral("Error: The sync file '%1' could not be copied to the quarantine folder '")},
     true},
    {"Imported", Payload::Good, Setup::None, true, false, {QStringLiteral("The sync file '%1' was processed.")}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ImportCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ImportCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImportSyncDataCase : public ::testing::TestWithParam<ImportCase> {
protected:
    // The label is inserted in the main system's database after the fleet is created, so the
    // roaming copy can only get it through the import. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override
    {
        ASSERT_TRUE(fleet.Create(0));
        label = NewID();
        ASSERT_EQ(fleet.MainExec(QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES ('{0}', "
                                                "'Imported', 1)"),
                                 {label}),
                  1);
    }

    QString MakePayload(Payload payload)
    {
        const QString path =
            fleet.m_sync + QStringLiteral("/") + fleet.m_a.uniqueId + QStringLiteral("~MAINPC~20260101T000001.zip");
        const QByteArray header = "[GENERAL]\r\nSequence=0\r\nFrom=" + fleet.m_main.uniqueId.toUtf8() + "\r\n";
        switch (payload) {
            case Payload::Missing:
                break;
            case Payload::NotAnArchive: {
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("this is not a zip archive");
                break;
            }
            case Payload::HeaderOnly:
                EXPECT_TRUE(MakeZip(path, {{QStringLiteral("id.dat"), header}}));
                break;
            case Payload::DamagedData: {
                EXPECT_TRUE(MakeZip(path, {{QStringLiteral("id.dat"), header},
                                           {QStringLiteral("data.xml"), QByteArray(8 * 1024 * 1024, ' ')}}));
                // The stored checksum of data.xml, in its local header and in the central
                // directory, no longer matches its data.
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::ReadWrite));
                QByteArray bytes = file.readAll();
                // In the zip format a local header has its file name at offset 30 and its checksum
                // at 14; a central directory entry has them at 46 and 16. For a local header found
                // at 100, the name is compared at 130 and the byte at 114 is changed. The entry of
                // id.dat fails the name test and stays intact. XOR with a value other than zero
                // always alters the byte, and the length stays the same, so the offsets in the
                // archive still hold.
                for (const auto& [signature, nameAt, crcAt] : {std::tuple{QByteArray("PK\x03\x04", 4), 30, 14},
                                                               std::tuple{QByteArray("PK\x01\x02", 4), 46, 16}}) {
                    for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 1))
                        if (bytes.mid(at + nameAt, 8) == "data.xml")
                            bytes[at + crcAt] = char(bytes[at + crcAt] ^ 0x5A);
                }
                // readAll left the position at the end; without the seek the changed bytes would
                // be appended after the intact archive.
                file.seek(0);
                file.write(bytes);
                break;
            }
            case Payload::NotImportable:
                // The archive itself is sound, so the file gets past opening and extraction and is
                // refused only when the unclosed XML is imported.
                EXPECT_TRUE(MakeZip(path, {{QStringLiteral("id.dat"), header},
                                           {QStringLiteral("data.xml"), QByteArray("<Records><broken")}}));
                break;
            case Payload::Good:
                fleet.AsMain([&](OpenedCompany& company) {
                    // The export must land exactly at the path the test goes on to import, so the
                    // path MakeSyncFile returns is compared with it. The query selects the one
                    // label from SetUp.
                    EXPECT_EQ(MakeSyncFile(
                                  company, fleet.m_sync,
                                  {QFileInfo(path).fileName(),
                                   {QStringLiteral("Sequence=0"), QStringLiteral("From=") + fleet.m_main.uniqueId},
                                   {{QStringLiteral("PhoneLabels"),
                                     QStringLiteral("SELECT * FROM vwExporting_PhoneLabels WHERE UniqueID = '{0}'")}},
                                   {label}}),
                              path);
                });
                break;
        }
        return path;
    }

    SyncFleet fleet;
    QString label;
};

TEST_P(ImportSyncDataCase, ResultLogAndQuarantine)
{
    const ImportCase& c = GetParam();
    const QString path = MakePayload(c.payload);
    const QString name = QFileInfo(path).fileName();
    // Read before the import, to compare the quarantine copy byte for byte. It stays empty for a
    // missing file, which has no copy to compare.
    QByteArray original;
    if (QFile file(path); file.open(QIODevice::ReadOnly))
        original = file.readAll();

    SyncFileEntry entry;
    entry.Path = path;
    entry.From = fleet.m_main.uniqueId;
    // Only log text written after this point is searched.
    const qsizetype log = fleet.m_aPc.LogText().size();
    // The quoted parts of the date format are literal text: in March 2026 the folder is /Sync
    // Local/Quarantine/2026/03/. The month is that of the run, not the one in the file's name.
    const QString quarantine = fleet.m_aPc.Paths().rootFolder +
                               QDate::currentDate().toString(QStringLiteral("'/Sync Local/Quarantine/'yyyy'/'MM'/'")) +
                               name;
    // Starts as the wrong answer, so the test fails if the lambda never reaches the deciding call.
    bool result = !c.result;
    fleet.AsRoaming([&](OpenedCompany&) {
        ComputerPaths paths = fleet.m_aPc.Paths();
        const QString blocker = fleet.m_dir.filePath(QStringLiteral("a-file-not-a-folder"));
        // Opening for writing creates an empty file, closed again at the end of the statement. No
        // folder can be created beneath a plain file, whatever rights the user running the test
        // has.
        QFile(blocker).open(QIODevice::WriteOnly);
        if (c.setup == Setup::NoTemporaryFolder)
            paths.tempFolder = blocker;
        // The root folder's parent is the plain file, so neither it nor the quarantine folders
        // below it can be created.
        if (c.setup == Setup::NoQuarantineFolder)
            paths.rootFolder = blocker + QStringLiteral("/root");
        Computer::Use(paths);
        if (c.setup == Setup::NoZipComponent)
            Components::SetMissingForTesting({Components::kZip});
        // If the limit were 3, passes 1 and 2 would return false, leave no copy and raise the
        // count to 1 and 2; the call after the loop would be the third and decide. Uncounted cases
        // make that call alone.
        if (c.counted) {
            for (int pass = 1; pass < kRefusedPassesBeforeQuarantine; ++pass) {
                EXPECT_FALSE(ImportSyncData(entry)) << "pass " << pass;
                EXPECT_FALSE(QFileInfo::exists(quarantine)) << "pass " << pass;
                EXPECT_EQ(RefusedPasses(name), pass);
            }
        }
        result = ImportSyncData(entry);
        // The missing component is cleared and the workstation activated again before any of the
        // checks below run.
        Components::SetMissingForTesting({});
        fleet.m_aPc.Activate();
    });

    EXPECT_EQ(result, c.result);
    const QString text = fleet.RoamingLogSince(log);
    for (int pass = 1; c.counted && pass < kRefusedPassesBeforeQuarantine; ++pass) {
        EXPECT_TRUE(text.contains(QStringLiteral(" on %1 of %2 passes. It stays in the sync folder and will be tried "
                                                 "again.")
                                      .arg(pass)
                                      .arg(kRefusedPassesBeforeQuarantine)))
            << text.toStdString();
    }
    // Taken by value because the table is const. Fragments without a marker pass through replace
    // unchanged.
    for (QString line : c.logLines) {
        line.replace(QStringLiteral("%1"), name).replace(QStringLiteral("%2"), path);
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n--- log:\n" << text.toStdString();
    }
    // Holds for quarantined files too: quarantine takes a copy, and the original stays in the sync
    // folder.
    EXPECT_EQ(QFileInfo::exists(path), c.payload != Payload::Missing) << "the sync file itself is never removed here";

    EXPECT_EQ(QFileInfo::exists(quarantine), c.quarantined) << quarantine.toStdString();
    // One event must hold all three texts: the file's name, the sender's id and the warning about
    // the sync reset. Exactly one is expected although a counted file went through several passes,
    // so the earlier refusals must not add their own.
    const qint64 events = fleet.RoamingNumber(
        QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message LIKE '{0}' AND Message LIKE '{1}' AND "
                       "Message LIKE '{2}'"),
        {QStringLiteral("%") + name + QStringLiteral("%"),
         QStringLiteral("%") + fleet.m_main.uniqueId + QStringLiteral("%"),
         QStringLiteral("%sync reset does not bring these changes back%")});
    EXPECT_EQ(events, c.quarantined ? 1 : 0);
    if (c.quarantined) {
        QFile copy(quarantine);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), original);
#ifndef Q_OS_WIN
        // Company data are readable by this user alone. (Windows: by the access lists of
        // the folders they are in; no modes to look at.)
        EXPECT_EQ(QFileInfo(quarantine).permissions() & 0x0077, 0) << "the copy is the owner's only";
        // The folder of the month, which holds the copy.
        EXPECT_EQ(QFileInfo(QFileInfo(quarantine).absolutePath()).permissions() & 0x0077, 0);
        EXPECT_EQ(
            QFileInfo(fleet.m_aPc.Paths().rootFolder + QStringLiteral("/Sync Local/Quarantine")).permissions() & 0x0077,
            0);
#endif
    }
    // A good payload alone is not enough: with the zip component or the temporary folder missing,
    // the result is false and the label must not have arrived.
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {label}),
              c.payload == Payload::Good && c.result ? 1 : 0);
    EXPECT_TRUE(SyncFleet::WorkingFolders(fleet.m_aPc).isEmpty())
        << SyncFleet::WorkingFolders(fleet.m_aPc).join(QLatin1Char(' ')).toStdString();
}

// The row's name becomes the last part of the test's name, so it must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Outcomes, ImportSyncDataCase, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ImportSyncDataQuarantine, ASecondAttemptAtTheSameFileKeepsTheOneCopy)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    const QString path =
        fleet.m_sync + QStringLiteral("/") + fleet.m_a.uniqueId + QStringLiteral("~MAINPC~20260101T000009.zip");
    ASSERT_TRUE(MakeZip(path, {{QStringLiteral("id.dat"), QByteArray("[GENERAL]\r\nSequence=0\r\n")}}));
    SyncFileEntry entry;
    // From is left unset and the header has no From line either, which is why the event is
    // expected to speak of an unknown sender.
    entry.Path = path;
    fleet.AsRoaming([&](OpenedCompany&) {
        // Once a file has been set aside its count starts afresh: the second round again needs the
        // full number of passes, and its last one succeeds although the copy is already there.
        for (int round = 0; round < 2; ++round) {
            for (int pass = 1; pass < kRefusedPassesBeforeQuarantine; ++pass) EXPECT_FALSE(ImportSyncData(entry));
            EXPECT_TRUE(ImportSyncData(entry)) << (round ? "an identical copy already in quarantine counts" : "");
        }
    });
    const qint64 events = fleet.RoamingNumber(
        QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message LIKE '{0}' AND Message LIKE '{1}' AND Message LIKE "
                       "'{2}'"),
        {QStringLiteral("%") + QFileInfo(path).fileName() + QStringLiteral("%"), QStringLiteral("%unknown sender%"),
         QStringLiteral("%A copy was kept as%")});
    // One event per round: setting the file aside again is reported even when an identical copy
    // exists.
    EXPECT_EQ(events, 2);
}

}  // namespace
}  // namespace krna::test
