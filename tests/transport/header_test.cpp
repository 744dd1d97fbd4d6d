// id.dat and sequence.dat as the sending steps write them, and read back by the
// receiving side's header reader from a real packed sync file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "TransportTestSupport.h"
#include "platform/Components.h"
#include "platform/Schema.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/Files.h"
#include "shared/IniText.h"
#include "transport/Discovery.h"
#include "transport/Packing.h"
#include "transport/SyncFileHeader.h"

namespace krna::test {
namespace {

// Writes sync file headers, packs them and reads them back, so that the writing and the reading
// side are held to the same keys, order and defaults. A test starts from InitSyncFileHeader,
// changes some fields and calls WriteHeaderFile; PackSyncFile then makes the archive whose path
// goes into a SyncFileEntry for ReadSyncFileHeader to fill. HeaderTest gives the tests a fixed
// clock and a work folder, and HeaderReadTest bypasses the header writer to try values it would
// not produce. The remaining tests cover the INI functions below the header and the lookup of
// program versions.
const QString kCompanyId = QStringLiteral("{C0FFEE00-0000-0000-0000-000000000001}");

// The key = value lines of an id.dat, in file order, after checking its layout.
QList<QPair<QString, QString>> HeaderLines(const QByteArray& bytes)
{
    // The checks in here are EXPECT ones because an ASSERT returns without a value and cannot be
    // used in a function that returns a list.
    QList<QPair<QString, QString>> result;
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    EXPECT_GE(lines.size(), 2);
    EXPECT_EQ(lines.value(0), QStringLiteral("[GENERAL]"));
    // The closing line break leaves an empty last piece after the split, and the loop stops before
    // it. "[GENERAL]\r\nSequence=7\r\n" gives three pieces, of which the one at index 1 is taken.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        // The first "=" ends the key, so a value may contain more of them. Position 0 would be an
        // empty key and -1 a line without "="; both fail the check below.
        const qsizetype eq = lines[i].indexOf(QLatin1Char('='));
        EXPECT_GT(eq, 0) << lines[i].toStdString();
        result.append({lines[i].left(eq), lines[i].mid(eq + 1)});
    }
    return result;
}

class HeaderTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        // SentOn is taken from the clock. With the time held still, a test can work out the
        // expected text once and compare whole files.
        Clock::SetFixedForTesting(QDateTime(QDate(2026, 12, 17), QTime(14, 30, 5)));
        work = computer->Dir() + QStringLiteral("/work");
        QDir().mkpath(work);
    }
    QString work;
};

// One row of the header round trip. The fill function runs after InitSyncFileHeader, so it sets
// just what differs from a new header; stateKeys is what must then stand at the top of id.dat, and
// checkRead looks at the entry read from the packed file.
struct HeaderCase {
    const char* name;
    std::function<void(SyncFileHeader&)> fill;
    QList<QPair<QString, QString>> stateKeys;  // the keys before "From", in order
    std::function<void(const SyncFileEntry&)> checkRead;
};

// 4 March would also be a valid date with day and month exchanged, so a writer and a reader that
// disagree on their order fail the comparison instead of passing by luck.
const QDateTime kResetDate(QDate(2026, 3, 4), QTime(5, 6, 7));

// Together the rows fix which fields reach the file. A message code displaces SyncState, Sequence
// and ResetDate; without one, a SyncState other than 0 displaces Sequence; otherwise Sequence is
// written, even when it is 0. IsSyncReset and ReferenceCode follow in either kind of file when
// they are set.
std::vector<HeaderCase> HeaderCases()
{
    return {
        {"InitialSyncRequest",
         [](SyncFileHeader& h) { h.SyncState = -2; },
         {{QStringLiteral("SyncState"), QStringLiteral("-2")}},
         [](const SyncFileEntry& e) {
             EXPECT_EQ(e.SyncState, -2);
             // Sequence was not written because SyncState is not 0, so this is the reader's
             // default and not a value from the file.
             EXPECT_EQ(e.Sequence, 0);
             EXPECT_FALSE(e.IsMessage);
         }},
        {"Sequence7",
         [](SyncFileHeader& h) { h.Sequence = 7; },
         {{QStringLiteral("Sequence"), QStringLiteral("7")}},
         [](const SyncFileEntry& e) {
             EXPECT_EQ(e.SyncState, 0);
             EXPECT_EQ(e.Sequence, 7);
         }},
        {"ResetRequest",
         [](SyncFileHeader& h) {
             // A Sequence of -1 is what brings ResetDate into the file. The row with Sequence 7
             // writes no such key.
             h.Sequence = -1;
             h.ResetDate = kResetDate;
         },
         {{QStringLiteral("Sequence"), QStringLiteral("-1")},
          {QStringLiteral("ResetDate"), GeneralDateText(kResetDate)}},
         [](const SyncFileEntry& e) {
             EXPECT_EQ(e.Sequence, -1);
             EXPECT_EQ(e.ResetDate, kResetDate);
         }},
        {"StateWithResetSequence",
         [](SyncFileHeader& h) {
             h.SyncState = 1;
             // The -1 still causes ResetDate to be written, although the Sequence key itself gives
             // way to SyncState.
             h.Sequence = -1;
             h.ResetDate = kResetDate;
         },
         {{QStringLiteral("SyncState"), QStringLiteral("1")},
          {QStringLiteral("ResetDate"), GeneralDateText(kResetDate)}},
         [](const SyncFileEntry& e) {
             EXPECT_EQ(e.SyncState, 1);
             EXPECT_EQ(e.Sequence, 0);  // not written, so the reader's default
             EXPECT_EQ(e.ResetDate, kResetDate);
         }},
        {"MessageFile",
         [](SyncFileHeader& h) {
             h.IsMessage = true;
             h.MessageCode = 12;
             // State, sequence and reset date are filled on purpose: none of them may appear in a
             // message file, and the reader must end up with its defaults for them.
             h.SyncState = 3;
             h.Sequence = -1;
             h.ResetDate = kResetDate;
             h.IsSyncReset = true;
             h.ReferenceCode = 255;
         },
         {{QStringLiteral("MessageCode"), QStringLiteral("12")},
          {QStringLiteral("IsSyncReset"), QStringLiteral("1")},
          {QStringLiteral("ReferenceCode"), QStringLiteral("255")}},
         [](const SyncFileEntry& e) {
             EXPECT_TRUE(e.IsMessage);
             EXPECT_EQ(e.MessageCode, 12);
             EXPECT_EQ(e.SyncState, 0);
             EXPECT_EQ(e.Sequence, 0);
             EXPECT_FALSE(e.ResetDate.isValid());
             EXPECT_TRUE(e.IsSyncReset);
             EXPECT_EQ(e.ReferenceCode, 255);
         }},
        {"ResetDataForReferenceCode255",
         [](SyncFileHeader& h) {
             h.Sequence = 4;
             h.IsSyncReset = true;
             h.ReferenceCode = 255;
         },
         {{QStringLiteral("Sequence"), QStringLiteral("4")},
          {QStringLiteral("IsSyncReset"), QStringLiteral("1")},
          {QStringLiteral("ReferenceCode"), QStringLiteral("255")}},
         [](const SyncFileEntry& e) {
             EXPECT_TRUE(e.IsSyncReset);
             EXPECT_EQ(e.ReferenceCode, 255);
             EXPECT_EQ(e.Sequence, 4);
         }},
        {"ReferenceCodeZeroWritesNoKey",
         [](SyncFileHeader& h) { h.ReferenceCode = 0; },
         {{QStringLiteral("Sequence"), QStringLiteral("0")}},
         [](const SyncFileEntry& e) {
             // Zero stands for no reference code. The key is left out, and the reader arrives at
             // the same 0 without it.
             EXPECT_EQ(e.ReferenceCode, 0);
             EXPECT_FALSE(e.IsSyncReset);
         }},
    };
}

TEST_F(HeaderTest, KeysAreWrittenInOrderAndReadBack)
{
    OpenDefaultCompany();
    // SentOn is written in UTC, while the fixed clock gives local time, so the expected text needs
    // the conversion too.
    const QString expectedSentOn = GeneralDateText(LocalToUTC(Clock::Now()));
    for (const HeaderCase& c : HeaderCases()) {
        SCOPED_TRACE(c.name);
        // A folder for each row keeps an id.dat from being mixed with the keys of the row before,
        // and makes the log text searched for below unique to the row.
        const QString folder = work + QLatin1Char('/') + QString::fromLatin1(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        SyncFileHeader header;
        InitSyncFileHeader(header);
        c.fill(header);
        ASSERT_TRUE(WriteHeaderFile(folder, header));

        QList<QPair<QString, QString>> expected = c.stateKeys;
        // These six keys follow the state keys in this order whatever the row sets. The lists are
        // compared as a whole, so an extra, missing or moved key fails just as a wrong value does.
        expected.append({QStringLiteral("From"), kCompanyId});
        expected.append({QStringLiteral("FromType"), QStringLiteral("1")});
        expected.append({QStringLiteral("FromCompanyVersion"), SchemaVersion()});
        expected.append({QStringLiteral("FromAppVersion"), QString()});  // no krna5 beside the tests
        expected.append({QStringLiteral("SentOn"), expectedSentOn});
        expected.append({QStringLiteral("Generation"), QStringLiteral("0")});
        EXPECT_EQ(HeaderLines(ReadBytes(folder + QStringLiteral("/id.dat"))), expected);

        // The log shows the three values whichever keys were written.
        const QStringList log = LogMessages();
        const qsizetype at = log.lastIndexOf(QStringLiteral("The id file was added to '") + folder +
                                             QStringLiteral("'. Details to follow:"));
        ASSERT_GE(at, 0);
        // The log shows the fields of the header, not the keys in the file. For MessageFile it
        // says SyncState = 3 and Sequence = -1, though neither was written.
        EXPECT_EQ(log.value(at + 1), QStringLiteral("SyncState = %1, Sequence = %2, ReferenceCode = %3")
                                         .arg(header.SyncState)
                                         .arg(header.Sequence)
                                         .arg(header.ReferenceCode));

        // Read back through a real archive.
        const QString packed = PackSyncFile(folder);
        // An empty path is how PackSyncFile reports failure. Stopping here keeps the reader from
        // being tried on no file.
        ASSERT_FALSE(packed.isEmpty());
        SyncFileEntry entry;
        entry.Path = packed;
        ReadSyncFileHeader(entry);
        EXPECT_EQ(entry.From, kCompanyId);
        EXPECT_EQ(entry.FromCompanyVersion, SchemaVersion());
        EXPECT_EQ(entry.FromAppVersion, QString());
        EXPECT_TRUE(entry.HeaderRead);
        // Generation 0 is a real value here. HasGeneration tells it apart from a file without the
        // key, which also reads as 0.
        EXPECT_TRUE(entry.HasGeneration);
        EXPECT_EQ(entry.Generation, 0);
        c.checkRead(entry);
    }
}

TEST_F(HeaderTest, IdentityIsReadWhenWrittenNotWhenCreated)
{
    OpenCompany(QStringLiteral("{AAAA}"), 2, QStringLiteral("{MAIN}"), SyncFolder());
    SyncFileHeader header;
    InitSyncFileHeader(header);
    header.Sequence = 3;
    // The id changes after InitSyncFileHeader and before WriteHeaderFile. If the header kept the
    // identity it was created under, the file would still say {AAAA}.
    ASSERT_TRUE(library->Database()->ExecuteNonQuery(QStringLiteral("UPDATE Company SET UniqueID = '{0}'"),
                                                     {QStringLiteral("{BBBB}")}) == 1);
    ASSERT_TRUE(WriteHeaderFile(work, header));
    const auto lines = HeaderLines(ReadBytes(work + QStringLiteral("/id.dat")));
    // One state key, Sequence, plus the six that follow it make seven. The journal positions were
    // not set and add nothing. Stopping on another count also protects the indexes used below.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[1], (QPair<QString, QString>{QStringLiteral("From"), QStringLiteral("{BBBB}")}));
    EXPECT_EQ(lines[2], (QPair<QString, QString>{QStringLiteral("FromType"), QStringLiteral("2")}));
}

TEST_F(HeaderTest, MissingUpgraderAndCompanyStillWriteEveryKey)
{
    // No company open and no upgrader: From and FromType are empty, the version unknown.
    Components::SetMissingForTesting({Components::kUpgrader});
    EXPECT_EQ(GetCompanyVersion(), QStringLiteral("(Unknown)"));
    SyncFileHeader header;
    InitSyncFileHeader(header);
    header.SyncState = -2;
    // The folder is given with a closing slash here and without one in the other tests; id.dat
    // must land in the same place.
    ASSERT_TRUE(WriteHeaderFile(work + QLatin1Char('/'), header));
    const auto lines = HeaderLines(ReadBytes(work + QStringLiteral("/id.dat")));
    QStringList keys;
    for (const auto& [key, value] : lines) keys << key;
    EXPECT_EQ(keys, (QStringList{QStringLiteral("SyncState"), QStringLiteral("From"), QStringLiteral("FromType"),
                                 QStringLiteral("FromCompanyVersion"), QStringLiteral("FromAppVersion"),
                                 QStringLiteral("SentOn"), QStringLiteral("Generation")}));
    // By the key order just checked, 1 is From, 2 is FromType and 3 is FromCompanyVersion. An
    // unknown identity gives an empty value and not a missing key.
    EXPECT_EQ(lines.value(1).second, QString());
    EXPECT_EQ(lines.value(2).second, QString());
    EXPECT_EQ(lines.value(3).second, QStringLiteral("(Unknown)"));
}

TEST_F(HeaderTest, GenerationIsTheRoamingCopysOwnOrTheOneTheMainSystemSets)
{
    // A roaming copy stamps the generation it took last, whatever the step put in.
    OpenCompany(QStringLiteral("{AAAA}"), 2, QStringLiteral("{MAIN}"), SyncFolder());
    ASSERT_EQ(library->Database()->ExecuteNonQuery(QStringLiteral("UPDATE Company SET SyncGeneration = 7")), 1);
    SyncFileHeader header;
    InitSyncFileHeader(header);
    header.Sequence = 3;
    // The 2 differs from the 7 in the database, so the value read back shows which of them was
    // stamped.
    header.Generation = 2;
    const QString roamingFolder = work + QStringLiteral("/roaming");
    ASSERT_TRUE(QDir().mkpath(roamingFolder));
    ASSERT_TRUE(WriteHeaderFile(roamingFolder, header));
    SyncFileEntry entry;
    entry.Path = PackSyncFile(roamingFolder);
    ReadSyncFileHeader(entry);
    EXPECT_TRUE(entry.HeaderRead);
    EXPECT_TRUE(entry.HasGeneration);
    EXPECT_EQ(entry.Generation, 7);

    // Unreadable, the roaming copy's generation fails the header: stamped 0, the file
    // would be retired as stale by the main system.
    ASSERT_GE(library->Database()->ExecuteNonQuery(QStringLiteral("ALTER TABLE Company DROP COLUMN SyncGeneration")),
              0);
    const QString failedFolder = work + QStringLiteral("/failed");
    ASSERT_TRUE(QDir().mkpath(failedFolder));
    // The same header was written without trouble a moment ago, so the dropped column is what
    // makes this call fail. No id.dat may be left behind that a later step could pack.
    EXPECT_FALSE(WriteHeaderFile(failedFolder, header));
    EXPECT_FALSE(QFileInfo::exists(failedFolder + QStringLiteral("/id.dat")));
}

// The journal positions travel after Generation, each only when set; a reader takes a
// whole number >= 0 and reads anything else (or nothing) as "none".
TEST_F(HeaderTest, JournalPositionsAreWrittenWhenSetAndReadBackStrictly)
{
    OpenCompany(QStringLiteral("{AAAA}"), 1, QString(), SyncFolder());
    SyncFileHeader header;
    InitSyncFileHeader(header);
    header.Sequence = 3;
    header.AuditTo = 41;
    // Position 0 counts as set and must be written. The mark for "none" is -1 on the reading side,
    // so testing a position for being non-zero would lose this one.
    header.AppliedAuditTo = 0;
    ASSERT_TRUE(WriteHeaderFile(work, header));
    const auto lines = HeaderLines(ReadBytes(work + QStringLiteral("/id.dat")));
    // The three indexes below count from the end of the list, and a shorter list would put them
    // before its start.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[lines.size() - 3].first, QStringLiteral("Generation"));
    EXPECT_EQ(lines[lines.size() - 2], (QPair<QString, QString>{QStringLiteral("AuditTo"), QStringLiteral("41")}));
    EXPECT_EQ(lines[lines.size() - 1],
              (QPair<QString, QString>{QStringLiteral("AppliedAuditTo"), QStringLiteral("0")}));

    struct Case {
        const char* name;
        QByteArray keys;
        qint64 auditTo;
        qint64 appliedAuditTo;
    };
    // The two positions are judged separately: in the last row one is read while the other is
    // absent and gives -1. "7x" is refused as a whole and not read as 7, and 9000000000 does not
    // fit into 32 bits, so the value has to stay 64-bit on its way.
    const Case cases[] = {
        {"both", "AuditTo=41\r\nAppliedAuditTo=0\r\n", 41, 0},
        {"none (an older agent)", "", -1, -1},
        {"negative", "AuditTo=-5\r\nAppliedAuditTo=-1\r\n", -1, -1},
        {"not a number", "AuditTo=forty\r\nAppliedAuditTo=7x\r\n", -1, -1},
        {"large", "AuditTo=9000000000\r\n", 9000000000LL, -1},
    };
    for (const Case& c : cases) {
        const QString path = work + QStringLiteral("/case.zip");
        // The rows share one path, so the archive of the row before is removed first. In the first
        // row there is nothing to remove, which is why the result is not checked.
        QFile::remove(path);
        ASSERT_TRUE(MakeZip(
            path, {{QStringLiteral("id.dat"), QByteArray("[GENERAL]\r\nSequence=4\r\nFrom={M}\r\n") + c.keys}}));
        SyncFileEntry entry;
        entry.Path = path;
        ReadSyncFileHeader(entry);
        // A position that cannot be used is no reason to refuse the file; the rest of the header
        // still counts as read.
        EXPECT_TRUE(entry.HeaderRead) << c.name;
        EXPECT_EQ(entry.AuditTo, c.auditTo) << c.name;
        EXPECT_EQ(entry.AppliedAuditTo, c.appliedAuditTo) << c.name;
    }
}

TEST_F(HeaderTest, AFileWithoutGenerationOrWithoutHeaderSaysSo)
{
    // An older agent's file: no Generation key.
    const QString old = work + QStringLiteral("/old.zip");
    ASSERT_TRUE(MakeZip(old, {{QStringLiteral("id.dat"), QByteArray("[GENERAL]\r\nSequence=4\r\nFrom={M}\r\n")}}));
    SyncFileEntry entry;
    entry.Path = old;
    ReadSyncFileHeader(entry);
    EXPECT_TRUE(entry.HeaderRead);
    EXPECT_FALSE(entry.HasGeneration);
    EXPECT_EQ(entry.Generation, 0);
    EXPECT_EQ(entry.Sequence, 4);

    // No id.dat at all, and no archive at all: the header was not read.
    const QString bare = work + QStringLiteral("/bare.zip");
    ASSERT_TRUE(MakeZip(bare, {{QStringLiteral("data.xml"), QByteArray("<x/>")}}));
    const QString text = work + QStringLiteral("/text.zip");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an archive");
    // Closing writes out what QFile still holds in its buffer, so the reader meets the full text.
    file.close();
    // One file is a valid archive without id.dat, the other is no archive at all. Both must leave
    // HeaderRead false and the fields at their starting values, so a caller has to look at
    // HeaderRead before it trusts a Sequence of 0.
    for (const QString& path : {bare, text}) {
        SyncFileEntry unread;
        unread.Path = path;
        ReadSyncFileHeader(unread);
        EXPECT_FALSE(unread.HeaderRead) << path.toStdString();
        EXPECT_EQ(unread.Sequence, 0);
        EXPECT_TRUE(unread.From.isEmpty());
    }
}

TEST_F(HeaderTest, PayloadListGrowsOnlyPastFilledEntries)
{
    SyncFileHeader header;
    InitSyncFileHeader(header);
    // A new header already holds one blank entry, so the size of the list does not tell whether
    // there is a payload. QString treats null and empty as equal, so either kind of blank passes.
    EXPECT_EQ(header.PayloadFiles, QStringList{QString()});
    EXPECT_EQ(header.ResetDate, NoDate());
    AddPayloadFile(QString(), header);
    EXPECT_EQ(header.PayloadFiles, QStringList{QString()});
    // The first real path takes the place of the blank entry, and the second is appended: the list
    // goes from one blank to one path to two paths.
    AddPayloadFile(QStringLiteral("/w/data.xml"), header);
    EXPECT_EQ(header.PayloadFiles, QStringList{QStringLiteral("/w/data.xml")});
    AddPayloadFile(QStringLiteral("/w/more.xml"), header);
    EXPECT_EQ(header.PayloadFiles, (QStringList{QStringLiteral("/w/data.xml"), QStringLiteral("/w/more.xml")}));
}

TEST_F(HeaderTest, SequenceFileNamesThePayloadFiles)
{
    struct Case {
        const char* name;
        QStringList payload;
        QByteArray content;  // empty: no file
    };
    // The folder of a path is dropped, even when it is not the folder being packed. Names are
    // separated by CRLF with none after the last, unlike id.dat, which ends with one.
    const Case cases[] = {
        {"NoPayload", {}, {}},
        {"OneFile", {work + QStringLiteral("/data.xml")}, "data.xml"},
        {"TwoFiles",
         {work + QStringLiteral("/data.xml"), QStringLiteral("/else/where/other.xml")},
         "data.xml\r\nother.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = work + QLatin1Char('/') + QString::fromLatin1(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        SyncFileHeader header;
        InitSyncFileHeader(header);
        for (const QString& path : c.payload) AddPayloadFile(path, header);
        // Having no payload is a success too: the call returns true, but creates no file and logs
        // nothing.
        EXPECT_TRUE(WriteSequenceFile(folder, header));
        const QString file = folder + QStringLiteral("/sequence.dat");
        if (c.content.isEmpty()) {
            EXPECT_FALSE(QFile::exists(file));
            EXPECT_EQ(
                IndexOfMessage(QStringLiteral("The sequence file was added to '") + folder + QStringLiteral("'.")), -1);
        } else {
            EXPECT_EQ(ReadBytes(file), c.content);
            EXPECT_GE(
                IndexOfMessage(QStringLiteral("The sequence file was added to '") + folder + QStringLiteral("'.")), 0);
        }
    }
}

TEST_F(HeaderTest, UnwritableSequenceFileIsReported)
{
    SyncFileHeader header;
    InitSyncFileHeader(header);
    // The payload entry is needed: without one there is nothing to write, and the call would
    // return true before it ever met the missing folder.
    AddPayloadFile(QStringLiteral("/w/data.xml"), header);
    const QString folder = work + QStringLiteral("/missing");
    EXPECT_FALSE(WriteSequenceFile(folder, header));
    EXPECT_GE(IndexOfMessage(QStringLiteral("A sequence file '") + folder +
                             QStringLiteral("/sequence.dat' could not be written to.")),
              0);
}

// A header written by hand, packed, and read: what the reader makes of odd values.
class HeaderReadTest : public HeaderTest {
protected:
    // Writes the keys one by one with the INI functions, packs the folder and reads the archive
    // into a copy of start. Values preset in start show whether the reader overwrote a field or
    // left it as it was.
    SyncFileEntry ReadKeys(const QList<QPair<QString, QString>>& keys, const SyncFileEntry& start = {})
    {
        // The counter gives a test that calls this twice two folders, so the second id.dat does
        // not inherit keys from the first.
        const QString folder = work + QStringLiteral("/case") + QString::number(++m_count);
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const auto& [key, value] : keys)
            EXPECT_TRUE(Ini::WriteValue(QStringLiteral("GENERAL"), key, value, folder + QStringLiteral("/id.dat")));
        SyncFileEntry entry = start;
        entry.Path = PackSyncFile(folder);
        EXPECT_FALSE(entry.Path.isEmpty());
        ReadSyncFileHeader(entry);
        return entry;
    }
    int m_count = 0;
};

TEST_F(HeaderReadTest, OnlyOneIsASyncReset)
{
    // The text must be exactly "1". Other common spellings of true, such as "-1", "yes" and
    // "True", do not request a reset.
    const std::pair<const char*, bool> cases[] = {{"1", true},     {"-1", false}, {"yes", false},
                                                  {"True", false}, {"0", false},  {"2", false}};
    for (const auto& [text, reset] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadKeys({{QStringLiteral("IsSyncReset"), QString::fromLatin1(text)}}).IsSyncReset, reset);
    }
}

TEST_F(HeaderReadTest, ValuesThatDoNotFitLeaveTheirFields)
{
    SyncFileEntry start;
    start.SyncState = 5;
    start.Sequence = 9;
    start.ReferenceCode = 7;
    start.ResetDate = kResetDate;
    // 40000 is above 32767, the top of a signed 16-bit number, and 256 is one more than the 255
    // that other rows accept. From comes after the bad values and must still be read, so one bad
    // key does not end the reading.
    const SyncFileEntry entry = ReadKeys({{QStringLiteral("SyncState"), QStringLiteral("40000")},
                                          {QStringLiteral("Sequence"), QStringLiteral("abc")},
                                          {QStringLiteral("ReferenceCode"), QStringLiteral("256")},
                                          {QStringLiteral("ResetDate"), QStringLiteral("not a date")},
                                          {QStringLiteral("From"), QStringLiteral("{F}")}},
                                         start);
    EXPECT_EQ(entry.SyncState, 5);
    EXPECT_EQ(entry.Sequence, 9);
    EXPECT_EQ(entry.ReferenceCode, 7);
    EXPECT_EQ(entry.ResetDate, kResetDate);
    EXPECT_EQ(entry.From, QStringLiteral("{F}"));

    // Absent keys: the numbers fall back to the text "0", ResetDate stays.
    const SyncFileEntry bare = ReadKeys({{QStringLiteral("From"), QStringLiteral("{F}")}}, start);
    // A bad value and an absent key differ: SyncState stays 5 when the file says 40000, but
    // becomes 0 when the key is not there.
    EXPECT_EQ(bare.SyncState, 0);
    EXPECT_EQ(bare.Sequence, 0);
    EXPECT_EQ(bare.ResetDate, kResetDate);
    EXPECT_FALSE(bare.IsMessage);
}

TEST_F(HeaderReadTest, MessageCodeMakesAMessageFile)
{
    // A negative code makes a message file as well; just 0 means that there is no message.
    const SyncFileEntry message = ReadKeys({{QStringLiteral("MessageCode"), QStringLiteral("-3")}});
    EXPECT_TRUE(message.IsMessage);
    EXPECT_EQ(message.MessageCode, -3);
    const SyncFileEntry zero = ReadKeys({{QStringLiteral("MessageCode"), QStringLiteral("0")}});
    EXPECT_FALSE(zero.IsMessage);
}

// The INI component.
TEST_F(HeaderTest, IniValuesCannotInjectKeysAndKeepTheirPlace)
{
    const QString file = work + QStringLiteral("/x.ini");
    const QString section = QStringLiteral("GENERAL");
    // Line breaks are taken out of a value, which leaves "xSequence=5[OTHER]" on a single line.
    // Kept, they would start a new key and a new section.
    EXPECT_TRUE(Ini::WriteValue(section, QStringLiteral("From"), QStringLiteral("x\r\nSequence=5\n[OTHER]"), file));
    EXPECT_TRUE(Ini::WriteValue(section, QStringLiteral("Name"), QStringLiteral("Zürich"), file));
    // Keys match without regard to case, so this replaces the From line where it stands, ahead of
    // Name, and takes over the new spelling.
    EXPECT_TRUE(Ini::WriteValue(section, QStringLiteral("from"), QStringLiteral("again"), file));
    EXPECT_EQ(ReadBytes(file), QStringLiteral("[GENERAL]\r\nfrom=again\r\nName=Zürich\r\n").toUtf8());

    EXPECT_TRUE(Ini::WriteValue(section, QStringLiteral("From"), QStringLiteral("x\r\nSequence=5"), file));
    EXPECT_EQ(Ini::ReadValue(section, QStringLiteral("Sequence"), QStringLiteral("none"), file),
              QStringLiteral("none"));
    EXPECT_EQ(Ini::ReadValue(section, QStringLiteral("FROM"), {}, file), QStringLiteral("xSequence=5"));
    EXPECT_EQ(Ini::ReadValue(section, QStringLiteral("Name"), {}, file), QStringLiteral("Zürich"));
    EXPECT_EQ(Ini::ReadValue(QStringLiteral("OTHER"), QStringLiteral("Name"), QStringLiteral("d"), file),
              QStringLiteral("d"));
    EXPECT_EQ(Ini::ReadValue(section, QStringLiteral("Name"), QStringLiteral("d"), work + QStringLiteral("/none.ini")),
              QStringLiteral("d"));
    // A bad key is refused, whereas a value is cleaned. "a=b" written as a key would be read back
    // as key "a", since the first "=" ends the key.
    EXPECT_FALSE(Ini::WriteValue(section, QStringLiteral("Bad\nKey"), QStringLiteral("v"), file));
    EXPECT_FALSE(Ini::WriteValue(section, QStringLiteral("a=b"), QStringLiteral("v"), file));
}

TEST_F(HeaderTest, IniReadsFilesOfOtherWriters)
{
    const QString file = work + QStringLiteral("/y.ini");
    // The text has a UTF-8 byte order mark before a comment, bare LF line ends, a lower-case
    // section name and spaces around key and value. Sequence=1 stands in another section ahead of
    // the right one, so a reader that ignores sections would return 1.
    ASSERT_TRUE(WriteBytes(file, "\xEF\xBB\xBF; comment\n[other]\nSequence=1\n[general]\n  Sequence = 42  \nEmpty=\n"));
    EXPECT_EQ(Ini::ReadValue(QStringLiteral("GENERAL"), QStringLiteral("Sequence"), {}, file), QStringLiteral("42"));
    // A key with nothing after "=" is present, so the result is empty text and not the default.
    EXPECT_EQ(Ini::ReadValue(QStringLiteral("GENERAL"), QStringLiteral("Empty"), QStringLiteral("d"), file), QString());
}

// Committed id.dat files in both directions: one as the platform's INI writer writes it
// (its code page, CRLF) is read value by value and, once this program writes a key into
// it, becomes UTF-8 throughout; one as this program writes it gives the platform's
// reader (its code page) every value a reader uses.
TEST_F(HeaderTest, IniFilesOfThePlatformsWriterInBothDirections)
{
    const QString data = QStringLiteral(KRNA_TEST_DATA_DIR);
    const QString section = QStringLiteral("GENERAL");
    const QString sentOn = QStringLiteral("17/12/2026 2:30:05 après-midi");
    const QString platform = data + QStringLiteral("/id-platform-windows1252.dat");
    EXPECT_EQ(Ini::ReadValue(section, QStringLiteral("SentOn"), {}, platform), sentOn);
    EXPECT_EQ(Ini::ReadValue(section, QStringLiteral("Sequence"), {}, platform), QStringLiteral("7"));

    const QString copy = work + QStringLiteral("/theirs.dat");
    ASSERT_TRUE(WriteBytes(copy, ReadBytes(platform)));
    // Changing one key converts the whole file. Were the old bytes kept beside new UTF-8 text, the
    // "è" in SentOn would no longer be read correctly.
    ASSERT_TRUE(Ini::WriteValue(section, QStringLiteral("Sequence"), QStringLiteral("8"), copy));
    EXPECT_EQ(ReadBytes(copy), ReadBytes(data + QStringLiteral("/id-platform-windows1252-rewritten.dat")));
    EXPECT_EQ(Ini::ReadValue(section, QStringLiteral("SentOn"), {}, copy), sentOn);

    // A file cut inside a UTF-8 sequence at its end reads as the same bytes do mid-file.
    const QString cut = data + QStringLiteral("/id-ends-inside-utf8.dat");
    const QString middle = work + QStringLiteral("/middle.dat");
    // "è" is the two bytes C3 A8 in UTF-8, and the file ends after the C3. That makes it invalid
    // as UTF-8, so it is read in the code page, where C3 is "Ã". The line break appended here
    // leaves the sequence just as incomplete.
    ASSERT_TRUE(WriteBytes(middle, ReadBytes(cut) + "\r\nGeneration=0\r\n"));
    const Ini::ReadResult atEnd = Ini::ReadValueChecked(section, QStringLiteral("SentOn"), cut);
    EXPECT_EQ(atEnd.state, Ini::ValueState::Valid);
    EXPECT_EQ(atEnd.text, QStringLiteral("17/12/2026 2:30:05 aprÃ"));
    EXPECT_EQ(Ini::ReadValue(section, QStringLiteral("SentOn"), {}, middle), atEnd.text);

    const QString ours = work + QStringLiteral("/ours.dat");
    ASSERT_TRUE(Ini::WriteValues(section,
                                 {{QStringLiteral("Sequence"), QStringLiteral("7")},
                                  {QStringLiteral("From"), QStringLiteral("{C0FFEE00-0000-0000-0000-000000000001}")},
                                  {QStringLiteral("FromType"), QStringLiteral("2")},
                                  {QStringLiteral("SentOn"), sentOn},
                                  {QStringLiteral("Generation"), QStringLiteral("3")}},
                                 ours));
    const QByteArray written = ReadBytes(ours);
    EXPECT_EQ(written, ReadBytes(data + QStringLiteral("/id-agent-utf8.dat")));
    // The platform's reader takes the file in its code page: every value a reader uses
    // is the same text there.
    const QStringList asThePlatformReadsIt = FromWindows1252(written).split(QStringLiteral("\r\n"));
    // SentOn is not in this list because its "è" takes two bytes in UTF-8 and shows as two
    // characters in the code page. The listed lines are plain ASCII, which is the same in both.
    for (const char* line : {"Sequence=7", "From={C0FFEE00-0000-0000-0000-000000000001}", "FromType=2", "Generation=3"})
        EXPECT_TRUE(asThePlatformReadsIt.contains(QLatin1String(line))) << line;
}

// Version resources.
class FileVersionTest : public HeaderTest {
protected:
    // Builds the start of a Windows fixed file information block: signature, structure version,
    // file version and product version. Both versions get the same numbers, so these tests do not
    // tell which of them is read.
    static QByteArray Block(quint32 ms, quint32 ls)
    {
        QByteArray block;
        for (quint32 v : {0xFEEF04BDu, 0x00010000u, ms, ls, ms, ls}) {
            // The low byte goes first, so the signature 0xFEEF04BD is stored as BD 04 EF FE. Six
            // values of four bytes make 24 bytes.
            for (int shift = 0; shift < 32; shift += 8) block.append(char((v >> shift) & 0xFF));
        }
        return block;
    }
};

TEST_F(FileVersionTest, ReadsTheFixedFileInformation)
{
    struct Case {
        const char* name;
        qint64 offset;  // where the block starts
        quint32 ms, ls;
        QString expected;
    };
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows reads version resources of real programs only (shared_windows_tests)";
#endif
    // Each number holds two parts, the upper 16 bits first: (1234 << 16) | 0 reads as "1234.0".
    // 0x8000000A must give 32768.10, which a signed shift would turn negative. In the last row 6
    // of the 24 bytes lie before the 1 MiB mark and 18 after it.
    const Case cases[] = {
        {"Plain", 100, (5u << 16) | 0u, (1234u << 16) | 0u, QStringLiteral("5.0.1234.0")},
        {"HighBitsArePositive", 7, 0xFFFF0001u, 0x8000000Au, QStringLiteral("65535.1.32768.10")},
        {"AcrossReadChunks", 1024 * 1024 - 6, (1u << 16) | 2u, (3u << 16) | 4u, QStringLiteral("1.2.3.4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes(c.offset, 'x');
        bytes += Block(c.ms, c.ls);
        // Filler on both sides means the block has to be found by its signature, not by its
        // distance from the start or the end of the file.
        bytes += QByteArray(300, 'y');
        const QString path = work + QLatin1Char('/') + QString::fromLatin1(c.name) + QStringLiteral(".exe");
        ASSERT_TRUE(WriteBytes(path, bytes));
        EXPECT_EQ(GetFileVersion(path), c.expected);
    }
}

TEST_F(FileVersionTest, NoVersionGivesEmptyText)
{
    const QString plain = work + QStringLiteral("/plain.exe");
    ASSERT_TRUE(WriteBytes(plain, QByteArray(5000, 'z')));
    EXPECT_EQ(GetFileVersion(plain), QString());
    // A signature whose block is cut off by the end of the file.
    const QString cut = work + QStringLiteral("/cut.exe");
    // The length is passed because the text contains zero bytes. It counts the literal's own
    // closing zero: three letters, four signature bytes and three zeros make 10, so 7 of the 24
    // block bytes are there.
    ASSERT_TRUE(WriteBytes(cut, QByteArray("abc\xBD\x04\xEF\xFE\x00\x00", 10)));
    EXPECT_EQ(GetFileVersion(cut), QString());
    // A missing file gives the same empty text as a file without a version, so a caller cannot
    // tell the two apart by the result.
    EXPECT_EQ(GetFileVersion(work + QStringLiteral("/missing.exe")), QString());
    // Nothing named krna5 lies beside the test program.
    EXPECT_EQ(GetAppVersion(), QString());
}

}  // namespace
}  // namespace krna::test
