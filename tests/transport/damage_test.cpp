// What a received sync file's damage leads to: the header reader and the zip component
// say whether a failure lies with the file (damaged for good) or with this computer
// and the moment (it may pass later), decided by the kind of failure, never by chance.
// Real archives in real folders; the failing file system stands in for a full or
// broken disk.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <tuple>

#include "TransportTestSupport.h"
#include "platform/CompanyManager.h"
#include "shared/Computer.h"
#include "shared/FileSystem.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "transport/Discovery.h"
#include "transport/SyncFileHeader.h"
#include "transport/SyncFolderCache.h"
#include "transport/ZipComponent.h"

namespace krna::test {
namespace {

RealFileSystem& RealFs()
{
    static RealFileSystem real;
    return real;
}

const QByteArray kGoodHeader = "[GENERAL]\r\nSequence=7\r\nFrom={C0FFEE00-0000-0000-0000-000000000001}\r\n";
const QByteArray kData = "<?xml version=\"1.0\"?><KrnaData formatVersion=\"1\"></KrnaData>\n";

// Runs work once on a healthy disk to count its file operations, then once for every
// one of them failing in turn with "not found" and with an I/O error; check looks at
// the outcome of each failing run (the operation refused is in the trace).
void SweepFileOperations(const std::function<void()>& prepare, const std::function<bool()>& work,
                         const std::function<void(bool ok)>& check)
{
    qint64 operations = 0;
    {
        prepare();
        FailingFileSystem counting(RealFs());
        ScopedFileSystem use(counting);
        ASSERT_TRUE(work());
        operations = counting.Operations();
    }
    ASSERT_GT(operations, 2);
    for (qint64 n = 1; n <= operations; ++n) {
        for (const int error : {ENOENT, EIO}) {
            prepare();
            bool ok = false;
            QString refused;
            {
                FailingFileSystem files(RealFs());
                files.FailNth(n, error);
                ScopedFileSystem use(files);
                ok = work();
                refused = files.LastRefused();
            }
            SCOPED_TRACE(QStringLiteral("operation %1 of %2 fails (%3): %4")
                             .arg(n)
                             .arg(operations)
                             .arg(QString::fromLocal8Bit(std::strerror(error)), refused)
                             .toStdString());
            check(ok);
        }
    }
}

class DamageTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        OpenDefaultCompany();
    }
    QString Archive(const QString& name, const QByteArray& bytes)
    {
        const QString path = SyncFolder() + QLatin1Char('/') + name;
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }
    QByteArray Zip(const QList<QPair<QString, QByteArray>>& entries)
    {
        const QString path = computer->Dir() + QStringLiteral("/made.zip");
        QFile::remove(path);
        EXPECT_TRUE(MakeZip(path, entries));
        return ReadBytes(path);
    }
    // Reads the header of the file at path into an entry that starts with Sequence 99.
    std::pair<ZipFault, SyncFileEntry> Read(const QString& path)
    {
        SyncFileEntry entry;
        entry.Path = path;
        entry.Sequence = 99;
        const ZipFault fault = ReadSyncFileHeader(entry);
        return {fault, entry};
    }
};

// Flips the stored checksum of one entry, in its local header and the central directory.
QByteArray WithBadChecksum(QByteArray bytes, const QByteArray& name)
{
    for (const auto& [signature, nameAt, crcAt] :
         {std::tuple{QByteArray("PK\x03\x04", 4), 30, 14}, std::tuple{QByteArray("PK\x01\x02", 4), 46, 16}}) {
        for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 1))
            if (bytes.mid(at + nameAt, name.size()) == name)
                bytes[at + crcAt] = char(bytes[at + crcAt] ^ 0x5A);
    }
    return bytes;
}

QByteArray Fixture(const char* name)
{
    QFile file(QStringLiteral(KRNA_TEST_DATA_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing fixture");
}

// The header values the strict reading takes and refuses: a line ends at CR LF or LF
// and is UTF-8 or else the platform's code page; a NUL or a lone CR in a value that is
// read makes the header damaged.
TEST_F(DamageTest, HeaderValuesAreReadStrictly)
{
    struct Case {
        const char* name;
        QByteArray header;
        ZipFault fault;
        qint32 sequence;  // 99: left as it was
        QString from;
    };
    const QString main = QStringLiteral("{C0FFEE00-0000-0000-0000-000000000001}");
    const Case cases[] = {
        {"CrLfLines", kGoodHeader, ZipFault::None, 7, main},
        {"LfLines", "[GENERAL]\nSequence=7\nFrom=" + main.toUtf8() + "\n", ZipFault::None, 7, main},
        {"NoLineEndAtTheEnd", "[GENERAL]\r\nFrom=" + main.toUtf8() + "\r\nSequence=7", ZipFault::None, 7, main},
        // The number is followed by a CR and NULs: the line was cut where the file was.
        {"NulAfterTheNumber",
         QByteArray("[GENERAL]\r\nFrom=") + main.toUtf8() + QByteArrayLiteral("\r\nSequence=0\r\0\0\0\0"),
         ZipFault::Damaged, 99, main},
        {"NulInsideTheNumber",
         QByteArrayLiteral("[GENERAL]\r\nSequence=1\0"
                           "2\r\nFrom=") +
             main.toUtf8() + "\r\n",
         ZipFault::Damaged, 99, main},
        {"LoneCrJoinsTwoLines", "[GENERAL]\r\nSequence=8\rFrom=X\r\nFrom=" + main.toUtf8() + "\r\n", ZipFault::Damaged,
         99, main},
        {"LoneCrInTheSender", "[GENERAL]\r\nSequence=7\r\nFrom={C0FFEE00\r-0000}\r\n", ZipFault::Damaged, 7, QString()},
        // A line that is not UTF-8 is the platform's code page, as its INI writer writes it.
        {"NotUtf8", "[GENERAL]\r\nSequence=7\r\nFrom=\xff\xfe\r\n", ZipFault::None, 7, QStringLiteral("ÿþ")},
        {"PlatformsCodePage", Fixture("id-platform-windows1252.dat"), ZipFault::None, 7, main},
        // Cut inside a UTF-8 sequence at the very end: read as the same bytes mid-file.
        {"EndsInsideUtf8", Fixture("id-ends-inside-utf8.dat"), ZipFault::None, 7, main},
        // Only a value a reader uses can fail the header.
        {"NulInAnUnusedValue",
         QByteArrayLiteral("[GENERAL]\r\nSequence=7\r\nSentOn=1\0"
                           "2\r\nFrom=") +
             main.toUtf8() + "\r\n",
         ZipFault::None, 7, main},
        {"Oversized", "[GENERAL]\r\nSequence=7\r\n" + QByteArray(70 * 1024, ';') + "\r\n", ZipFault::Damaged, 99,
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Archive(QStringLiteral("MAIN~t~20261217T143005.zip"),
                                     Zip({{QStringLiteral("id.dat"), c.header}, {QStringLiteral("data.xml"), kData}}));
        const auto [fault, entry] = Read(path);
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(entry.Sequence, c.sequence);
        EXPECT_EQ(entry.From, c.from);
        // The same file gives the same outcome every time.
        EXPECT_EQ(Read(path).first, c.fault);
    }
}

// Every kind of damage to the archive itself is Damaged; what lies with this
// computer or the moment is Transient. The header fields stay as they were.
TEST_F(DamageTest, TheKindOfFailureDecidesTheOutcome)
{
    const QByteArray good = Zip({{QStringLiteral("id.dat"), kGoodHeader}, {QStringLiteral("data.xml"), kData}});
    struct Case {
        const char* name;
        std::function<QString()> make;  // the path to read
        ZipFault fault;
    };
    const Case cases[] = {
        {"Sound", [&] { return Archive(QStringLiteral("A~t~1.zip"), good); }, ZipFault::None},
        {"NotAnArchive", [&] { return Archive(QStringLiteral("A~t~1.zip"), "this is not a zip archive"); },
         ZipFault::Damaged},
        {"Empty", [&] { return Archive(QStringLiteral("A~t~1.zip"), QByteArray()); }, ZipFault::Damaged},
        {"TruncatedToHalf", [&] { return Archive(QStringLiteral("A~t~1.zip"), good.left(good.size() / 2)); },
         ZipFault::Damaged},
        {"TruncatedByOneByte", [&] { return Archive(QStringLiteral("A~t~1.zip"), good.chopped(1)); },
         ZipFault::Damaged},
        {"HeaderChecksumWrong", [&] { return Archive(QStringLiteral("A~t~1.zip"), WithBadChecksum(good, "id.dat")); },
         ZipFault::Damaged},
        {"NoHeader",
         [&] {
             return Archive(QStringLiteral("A~t~1.zip"), Zip({{QStringLiteral("data.xml"), kData}}));
         },
         ZipFault::Damaged},
        {"HeaderBomb",
         [&] {
             return Archive(QStringLiteral("A~t~1.zip"),
                            Zip({{QStringLiteral("id.dat"), QByteArray(30 * 1024 * 1024, ' ')}}));
         },
         ZipFault::Damaged},
        {"FileGone", [&] { return SyncFolder() + QStringLiteral("/gone~t~1.zip"); }, ZipFault::Transient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [fault, entry] = Read(c.make());
        EXPECT_EQ(fault, c.fault);
        if (fault != ZipFault::None) {
            EXPECT_EQ(entry.Sequence, 99);
        }
        EXPECT_EQ(Entries(TempFolder()), QStringList()) << "no working folder is left behind";
    }
}

// A disk that refuses to write (full, read-only, failing) never makes a sound file
// look damaged.
TEST_F(DamageTest, ADiskThatRefusesWritesIsTransient)
{
    const QString path = Archive(QStringLiteral("A~t~1.zip"),
                                 Zip({{QStringLiteral("id.dat"), kGoodHeader}, {QStringLiteral("data.xml"), kData}}));
    for (const int error : {ENOSPC, EIO, EACCES, EROFS}) {
        SCOPED_TRACE(std::strerror(error));
        FailingFileSystem files(RealFs());
        files.FailPath(TempFolder(), error, FileOp::Write);
        ScopedFileSystem use(files);
        EXPECT_EQ(Read(path).first, ZipFault::Transient);
        EXPECT_GT(files.Refused(), 0);
    }
    FailingFileSystem unreadable(RealFs());
    unreadable.FailPath(path, EIO, FileOp::Open);
    ScopedFileSystem use(unreadable);
    EXPECT_EQ(Read(path).first, ZipFault::Transient);
}

// A disk that fails any one operation while the header is read (the extracted id.dat
// gone, an I/O error) gives a transient failure or the true header, never a header
// with values missing; and the next reading, on a healthy disk, gives the true header
// (nothing wrong is remembered for the file).
TEST_F(DamageTest, AHeaderReadThatFailsPartWayIsTransient)
{
    const QString path = Archive(QStringLiteral("A~t~1.zip"),
                                 Zip({{QStringLiteral("id.dat"), kGoodHeader}, {QStringLiteral("data.xml"), kData}}));
    std::pair<ZipFault, SyncFileEntry> read;
    SweepFileOperations([] { SyncFolderCache::Clear(); },
                        [&] {
                            read = Read(path);
                            return read.first == ZipFault::None;
                        },
                        [&](bool) {
                            const auto& [fault, entry] = read;
                            EXPECT_NE(fault, ZipFault::Damaged);
                            if (fault == ZipFault::None) {
                                EXPECT_EQ(entry.Sequence, 7);
                                EXPECT_EQ(entry.From, QStringLiteral("{C0FFEE00-0000-0000-0000-000000000001}"));
                            }
                            const auto [again, healthy] = Read(path);
                            EXPECT_EQ(again, ZipFault::None);
                            EXPECT_EQ(healthy.Sequence, 7);
                        });
}

// A key written to a file that is there but fails to be read (any one operation of
// the write fails, "not found" included) either is refused or is added to the keys
// already there: the file is never made again from nothing, without them.
TEST_F(DamageTest, AKeyIsNeverWrittenOverAFileThatCouldNotBeRead)
{
    const QString file = computer->Dir() + QStringLiteral("/keys.dat");
    const auto value = [&](const char* key) {
        return Ini::ReadValue(QStringLiteral("GENERAL"), QString::fromLatin1(key), QStringLiteral("?"), file);
    };
    SweepFileOperations([&] { ASSERT_TRUE(WriteBytes(file, "[GENERAL]\r\nFrom=W1\r\nSequence=7\r\n")); },
                        [&] {
                            return Ini::WriteValue(QStringLiteral("GENERAL"), QStringLiteral("SentOn"),
                                                   QStringLiteral("now"), file);
                        },
                        [&](bool written) {
                            EXPECT_EQ(value("From"), QStringLiteral("W1"));
                            EXPECT_EQ(value("Sequence"), QStringLiteral("7"));
                            EXPECT_EQ(value("SentOn"), written ? QStringLiteral("now") : QStringLiteral("?"));
                        });
}

// The data.xml of a file with a checksum error is damaged for good; on a disk with no
// room it may pass later.
TEST_F(DamageTest, DataExtractionFailuresHaveAKind)
{
    const QByteArray big(2 * 1024 * 1024, 'x');
    const QByteArray good = Zip({{QStringLiteral("id.dat"), kGoodHeader}, {QStringLiteral("data.xml"), big}});
    const QString out = computer->Dir() + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    auto extract = [&](const QByteArray& bytes) {
        const QString path = Archive(QStringLiteral("A~t~1.zip"), bytes);
        ZipComponent zip;
        if (zip.OpenArchive(path) != 1)
            return zip.LastFault();
        const auto entry = zip.FindEntry(QStringLiteral("data.xml"));
        if (!entry)
            return ZipFault::Damaged;
        return zip.ExtractEntry(*entry, out) == 1 ? ZipFault::None : zip.LastFault();
    };
    EXPECT_EQ(extract(good), ZipFault::None);
    EXPECT_EQ(extract(WithBadChecksum(good, "data.xml")), ZipFault::Damaged);
    QByteArray flipped = good;
    const qsizetype dataAt = flipped.indexOf("data.xml") + 8 + 40;  // inside the compressed data
    flipped[dataAt] = char(flipped[dataAt] ^ 0xFF);
    EXPECT_EQ(extract(flipped), ZipFault::Damaged);

    FailingFileSystem full(RealFs());
    full.ReportFreeSpace(1024 * 1024);
    ScopedFileSystem use(full);
    EXPECT_EQ(extract(good), ZipFault::Transient);
    EXPECT_EQ(Entries(out), QStringList{QStringLiteral("data.xml")}) << "only the earlier, whole extraction";
}

// Mutated copies of a real sync file (bit flips and truncation at random places, a
// fixed seed): every one gives Damaged or a sound read, never Transient, and the same
// outcome on a second reading.
TEST_F(DamageTest, MutatedFilesEndInOneOfTwoOutcomes)
{
    const QString work = computer->Dir() + QStringLiteral("/work");
    ASSERT_TRUE(QDir().mkpath(work));
    SyncFileHeader header;
    InitSyncFileHeader(header);
    header.Sequence = 3;
    ASSERT_TRUE(WriteHeaderFile(work, header));
    ASSERT_TRUE(WriteBytes(work + QStringLiteral("/data.xml"), kData.repeated(50)));
    const QByteArray good = Zip({{QStringLiteral("id.dat"), ReadBytes(work + QStringLiteral("/id.dat"))},
                                 {QStringLiteral("data.xml"), kData.repeated(50)}});
    QRandomGenerator random(17);
    int damaged = 0;
    for (int i = 0; i < 120; ++i) {
        QByteArray bytes = good;
        if (i % 3 == 2) {
            bytes.truncate(qsizetype(random.bounded(quint32(bytes.size()))));
        } else {
            const int flips = 1 + int(random.bounded(64u));
            for (int f = 0; f < flips; ++f) {
                const qsizetype at = qsizetype(random.bounded(quint32(bytes.size())));
                bytes[at] = char(bytes[at] ^ (1 << random.bounded(8u)));
            }
        }
        const QString path = Archive(QStringLiteral("A~t~1.zip"), bytes);
        const ZipFault first = Read(path).first;
        EXPECT_NE(first, ZipFault::Transient) << "mutation " << i;
        EXPECT_EQ(Read(path).first, first) << "mutation " << i;
        damaged += first == ZipFault::Damaged ? 1 : 0;
    }
    EXPECT_GT(damaged, 60);
}

// A FIFO named like a sync file is never listed, opened or read: a pass that met one
// would wait for a writer for ever.
TEST_F(DamageTest, SpecialFilesAreLeftAlone)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows has no named pipes or devices in a folder";
#endif
    const QString fifo = SyncFolder() + QStringLiteral("/MAIN~t~20261217T143005.zip");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString good =
        Archive(QStringLiteral("MAIN~t~20261217T143006.zip"), Zip({{QStringLiteral("id.dat"), kGoodHeader}}));
    SyncFileList list = NewSyncFileList();
    FindSyncFiles(list);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].Path, good);
    EXPECT_EQ(Read(fifo).first, ZipFault::Transient);  // "does not exist" as a file
    ZipComponent zip;
    EXPECT_EQ(zip.OpenArchive(fifo), 0);
    EXPECT_FALSE(Files::CopyFile(fifo, computer->Dir() + QStringLiteral("/copy.zip"), true));
    EXPECT_FALSE(Files::DeleteFile(fifo));
    EXPECT_FALSE(Files::ReadWholeFile(fifo, 1024));
    EXPECT_TRUE(QFileInfo(fifo).exists()) << "left where it is";
    FindSyncFiles(list);
    const QStringList log = LogMessages();
    EXPECT_EQ(log.filter(QStringLiteral("is not a regular file or folder")).size(), 1) << "logged once";
    // The pointer-file reader does not open one either.
    const QString psd = computer->Dir() + QStringLiteral("/fifo.psd");
    ASSERT_EQ(::mkfifo(QFile::encodeName(psd).constData(), 0600), 0);
    PsdFile pointer;
    EXPECT_FALSE(pointer.Load(psd));
}

// The company pointer file is read as strictly as a header: a lone CR or a NUL in a
// line means the file does not load.
TEST_F(DamageTest, PointerFileLinesAreReadStrictly)
{
    struct Case {
        const char* name;
        QByteArray text;
        bool loads;
        QString companyName;
    };
    const Case cases[] = {
        {"CrLf", "[Company]\r\nName=Acme\r\nDatabase=sqlite:a.db\r\n", true, QStringLiteral("Acme")},
        {"Lf", "[Company]\nName=Acme\nDatabase=sqlite:a.db\n", true, QStringLiteral("Acme")},
        {"LoneCrInAValue", "[Company]\r\nName=Acme\rDatabase=sqlite:b.db\r\nDatabase=sqlite:a.db\r\n", false, {}},
        {"NulInAValue", QByteArrayLiteral("[Company]\nName=Ac\0me\nDatabase=sqlite:a.db\n"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = computer->Dir() + QStringLiteral("/c.psd");
        ASSERT_TRUE(WriteBytes(path, c.text));
        PsdFile pointer;
        EXPECT_EQ(pointer.Load(path), c.loads);
        EXPECT_EQ(pointer.CompanyName(), c.companyName);
    }
}

}  // namespace
}  // namespace krna::test
