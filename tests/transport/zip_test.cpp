// The zip component and the packer, on real archives in real folders, including
// archives made to attack the reader.
#include <zip.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TransportTestSupport.h"
#include "platform/Components.h"
#include "shared/Computer.h"
#include "shared/FileSystem.h"
#include "transport/Packing.h"
#include "transport/ZipComponent.h"

namespace krna::test {
namespace {

// These tests pack folders into archives with PackSyncFile and read them back through
// ZipComponent, using real files. The reading side follows one path: open the archive, find an
// entry by name, extract it by its index into a folder, and on failure ask for the error text and
// the kind of fault. Archives that no ordinary packer would write are built byte by byte or
// patched after packing. After a refused extraction the tests also check that the output folder is
// still empty. The real file system here is the base for one that reports little free space.
RealFileSystem& RealFs()
{
    static RealFileSystem real;
    return real;
}

// A raw deflate stream of `total` zero bytes, made without compressing them all: one
// block for 64 MiB of zeros, ended on a byte boundary, repeated (every copy refers back
// only to zeros), then an empty final block.
QByteArray DeflatedZeros(qint64 total)
{
    // The total is rounded up to whole chunks. 10 GiB takes 160 copies of the one compressed
    // block.
    constexpr qint64 kChunk = 64LL * 1024 * 1024;
    const QByteArray zeros(qsizetype(kChunk), '\0');
    z_stream z{};
    // The negative window size asks for raw deflate data without the zlib header and trailer,
    // which is the form a zip entry holds.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // A single deflate call has to take all the input and finish the flush, so the buffer must
    // hold the whole block. At about 1000 to 1 the block needs some 65 KB, and the buffer has
    // about 134 KB.
    QByteArray block(qsizetype(kChunk / 500), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    z.avail_in = uInt(kChunk);
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = uInt(block.size());
    // A full flush also makes the compressor forget what came before, so the data after it can be
    // decoded without looking back. That is what allows the block to be repeated and the tail to
    // follow any number of copies.
    deflate(&z, Z_FULL_FLUSH);
    block.resize(block.size() - qsizetype(z.avail_out));
    QByteArray tail(64, '\0');
    // With no input left, finishing writes only the closing block. Without it a reader would never
    // see the end of the stream.
    z.next_in = nullptr;
    z.avail_in = 0;
    z.next_out = reinterpret_cast<Bytef*>(tail.data());
    z.avail_out = uInt(tail.size());
    deflate(&z, Z_FINISH);
    tail.resize(tail.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    QByteArray stream;
    for (qint64 done = 0; done < total; done += kChunk) stream += block;
    return stream + tail;
}

// A one-entry zip archive around a raw deflate stream, with the uncompressed size the
// headers declare (zip64 fields when it passes 4 GiB) and the checksum of `actual` zeros.
QByteArray StoredDeflateZip(const QByteArray& name, const QByteArray& stream, qint64 declared, qint64 actual)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const QByteArray mib(1024 * 1024, '\0');
    // One MiB of zeros is summed once and the result is combined for each further MiB, so 10 GiB
    // takes 10240 cheap steps instead of a pass over all the bytes. `actual` must therefore be a
    // whole number of MiB.
    const uLong crcMib = crc32(crc, reinterpret_cast<const Bytef*>(mib.constData()), uInt(mib.size()));
    for (qint64 done = 0; done < actual; done += mib.size())
        crc = crc32_combine(crc, crcMib, static_cast<z_off_t>(mib.size()));
    // 0xFFFFFFFF in a 32-bit size field means "look in the zip64 field", so a size of exactly that
    // value already needs zip64. A declared 3 GiB still fits the plain field, while 10 GiB does
    // not.
    const bool zip64 = declared >= 0xFFFFFFFFLL;
    QByteArray out;
    // Zip numbers are stored with the lowest byte first. The signature 0x04034b50 comes out as the
    // bytes 50 4B 03 04, which begin with "PK".
    auto u16 = [&](quint32 v) { out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](quint32 v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto u64 = [&](quint64 v) {
        u32(quint32(v));
        u32(quint32(v >> 32));
    };
    const quint32 size32 = zip64 ? 0xFFFFFFFFu : quint32(declared);
    const quint32 comp32 = zip64 ? 0xFFFFFFFFu : quint32(stream.size());
    // The local header, in the fixed field order of the zip format: signature, version, flags,
    // method 8 for deflate, time and date, checksum, compressed size, uncompressed size, and the
    // lengths of the name and the extra field. The date 0x21 is 1 January 1980, the earliest a zip
    // can hold.
    u32(0x04034b50);
    u16(45);
    u16(0);
    u16(8);
    u16(0);
    u16(0x21);
    u32(quint32(crc));
    u32(comp32);
    u32(size32);
    u16(quint32(name.size()));
    // The 20 bytes are the tag and length of the zip64 field, 2 each, and two sizes of 8 bytes.
    u16(zip64 ? 20 : 0);
    out += name;
    if (zip64) {
        u16(1);
        u16(16);
        // The zip64 field has the uncompressed size first, the other way round from the header
        // above it.
        u64(quint64(declared));
        u64(quint64(stream.size()));
    }
    out += stream;
    // Taken before the directory is written, because the end records must give its offset and its
    // size.
    const qint64 central = out.size();
    u32(0x02014b50);
    u16(45);
    u16(45);
    u16(0);
    u16(8);
    u16(0);
    u16(0x21);
    u32(quint32(crc));
    u32(comp32);
    u32(size32);
    u16(quint32(name.size()));
    // Here the extra field has three 8-byte values, the last being the offset of the local header,
    // so its length is 4 + 24 = 28.
    u16(zip64 ? 28 : 0);
    u16(0);
    u16(0);
    u16(0);
    u32(0);
    u32(0);
    out += name;
    if (zip64) {
        u16(1);
        u16(24);
        u64(quint64(declared));
        u64(quint64(stream.size()));
        u64(0);
    }
    const qint64 centralSize = out.size() - central;
    if (zip64) {
        const qint64 record = out.size();
        u32(0x06064b50);
        // The record's size leaves out its own signature and this size field: 2 + 2 + 4 + 4 and
        // four values of 8 bytes make 44.
        u64(44);
        u16(45);
        u16(45);
        u32(0);
        u32(0);
        u64(1);
        u64(1);
        u64(quint64(centralSize));
        u64(quint64(central));
        // The locator tells a reader where the zip64 end record starts. It has to stand directly
        // before the ordinary end record, since readers search from the end of the file.
        u32(0x07064b50);
        u32(0);
        u64(quint64(record));
        u32(1);
    }
    u32(0x06054b50);
    u16(0);
    u16(0);
    u16(1);
    u16(1);
    u32(quint32(centralSize));
    // The marker value sends the reader to the zip64 record for the directory's offset. The entry
    // count and the directory size are small enough to be given directly.
    u32(zip64 ? 0xFFFFFFFFu : quint32(central));
    u16(0);
    return out;
}

class ZipTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        work = computer->Dir() + QStringLiteral("/work");
        // The output folder lies beside the working folder and not inside it, so anything found
        // there came from an extraction.
        out = computer->Dir() + QStringLiteral("/out");
        QDir().mkpath(work);
        QDir().mkpath(out);
    }
    QString work, out;
};

TEST_F(ZipTest, PacksTheWorkingFolderUnderPlainNames)
{
    struct Case {
        const char* name;
        QStringList files;
        bool trailingSeparator;
        QStringList entries;
    };
    // The expected entries are in sorted order because the names are sorted before they are
    // compared; the order within the archive is not tested here. Names are relative to the packed
    // folder, with "/" between the parts, whether or not the folder was given with a trailing
    // separator.
    const Case cases[] = {
        {"HeaderOnly", {QStringLiteral("id.dat")}, true, {QStringLiteral("id.dat")}},
        {"DataFile",
         {QStringLiteral("id.dat"), QStringLiteral("sequence.dat"), QStringLiteral("data.xml")},
         false,
         {QStringLiteral("data.xml"), QStringLiteral("id.dat"), QStringLiteral("sequence.dat")}},
        {"Subfolder",
         {QStringLiteral("id.dat"), QStringLiteral("sub/x.txt")},
         false,
         {QStringLiteral("id.dat"), QStringLiteral("sub/x.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = work + QLatin1Char('/') + QString::fromLatin1(c.name);
        for (const QString& file : c.files) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + file).path()));
            ASSERT_TRUE(WriteBytes(folder + QLatin1Char('/') + file, file.toUtf8() + " content"));
        }
        const QString packed = PackSyncFile(c.trailingSeparator ? folder + QLatin1Char('/') : folder);
        ASSERT_FALSE(packed.isEmpty());
        EXPECT_EQ(QFileInfo(packed).path(), TempFolder());
        EXPECT_TRUE(QFileInfo(packed).fileName().startsWith(QStringLiteral("suz")));
        EXPECT_TRUE(packed.endsWith(QStringLiteral(".zip")));
        QStringList names = ZipEntryNames(packed);
        names.sort();
        EXPECT_EQ(names, c.entries);
        EXPECT_EQ(LogMessages().last(), QStringLiteral("The sync file '") + packed + QStringLiteral("' was created."));
        // The working folder is left as it was.
        EXPECT_EQ(Entries(folder).size(), c.name == std::string("Subfolder") ? 2 : c.files.size());

        // What was packed comes out again.
        ZipComponent zip;
        ASSERT_EQ(zip.OpenArchive(packed), 1);
        const auto id = zip.FindEntry(QStringLiteral("id.dat"));
        ASSERT_TRUE(id);
        // Each case extracts into its own folder, so the id.dat of an earlier case cannot be
        // mistaken for this one.
        const QString target = out + QLatin1Char('/') + QString::fromLatin1(c.name);
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_EQ(zip.ExtractEntry(*id, target), 1) << zip.LastErrorText().toStdString();
        EXPECT_EQ(ReadBytes(target + QStringLiteral("/id.dat")), QByteArray("id.dat content"));
        zip.CloseArchive();
    }
}

// Everyday user names in the temporary folder and the working folder: Latin letters the
// ANSI code page holds, and CJK ones it does not. The archive is made, packed and read
// back under every one (on Windows libzip opens the files by their UTF-8 names).
TEST_F(ZipTest, PacksAndReadsBackUnderNonAsciiFolders)
{
    const QString names[] = {QStringLiteral("J\u00fcrgen"), QStringLiteral("Jos\u00e9 Zo\u00eb"),
                             QStringLiteral("\u5c71\u7530\u592a\u90ce")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ComputerPaths paths = computer->Paths();
        paths.tempFolder = computer->Dir() + QStringLiteral("/temp ") + name;
        ASSERT_TRUE(QDir().mkpath(paths.tempFolder));
        Computer::Use(paths);
        const QString folder = work + QLatin1Char('/') + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        // The content holds the folder's name, so reading back the file of another round would
        // show.
        ASSERT_TRUE(WriteBytes(folder + QStringLiteral("/id.dat"), "id of " + name.toUtf8()));
        const QString packed = PackSyncFile(folder);
        ASSERT_FALSE(packed.isEmpty()) << LogMessages().join(u'\n').toStdString();
        EXPECT_EQ(QFileInfo(packed).path(), paths.tempFolder);
        EXPECT_EQ(ZipEntryNames(packed), QStringList{QStringLiteral("id.dat")});

        ZipComponent zip;
        ASSERT_EQ(zip.OpenArchive(packed), 1) << zip.LastErrorText().toStdString();
        const auto id = zip.FindEntry(QStringLiteral("id.dat"));
        ASSERT_TRUE(id);
        const QString target = out + QLatin1Char('/') + name;
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_EQ(zip.ExtractEntry(*id, target), 1) << zip.LastErrorText().toStdString();
        EXPECT_EQ(ReadBytes(target + QStringLiteral("/id.dat")), "id of " + name.toUtf8());
        zip.CloseArchive();
        computer->Activate();
    }
}

TEST_F(ZipTest, PackingFailuresAreLoggedWithTheComponentText)
{
    // No zip component.
    Components::SetMissingForTesting({Components::kZip});
    EXPECT_EQ(CreateZipComponent(), nullptr);
    EXPECT_EQ(PackSyncFile(work), QString());
    EXPECT_EQ(LogMessages().last(),
              QStringLiteral("Error: Unable to create a sync file because the Zip library could not be accessed. (1)"));
    // The component must be available again, or the next two parts would stop at the same error
    // and never reach their own.
    Components::SetMissingForTesting({});

    // No temporary file: the computer's temporary folder does not exist.
    ComputerPaths paths = computer->Paths();
    paths.tempFolder = computer->Dir() + QStringLiteral("/no-such-temp");
    Computer::Use(paths);
    EXPECT_EQ(PackSyncFile(work), QString());
    EXPECT_EQ(LogMessages().last(),
              QStringLiteral("Error: Unable to create a sync file because a temporary file could not be created."));
    // The last part needs a temporary folder that exists, because the temporary file is made
    // before the working folder's files are added.
    computer->Activate();

    // A working folder that does not exist: the error line, then the component's text.
    const QString missing = work + QStringLiteral("/missing");
    EXPECT_EQ(PackSyncFile(missing), QString());
    const QStringList log = LogMessages();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2],
              QStringLiteral("Error: Unable to create a sync file because the files from the folder '") + missing +
                  QStringLiteral("' could not be added. More information to follow."));
    EXPECT_TRUE(log.last().contains(missing)) << log.last().toStdString();
    // The failed archive's temporary file is gone.
    EXPECT_EQ(Entries(TempFolder()), QStringList());
}

TEST_F(ZipTest, AnEmptyFolderMakesAnEmptyStandardArchive)
{
    const QString packed = PackSyncFile(work);
    ASSERT_FALSE(packed.isEmpty());
    int error = 0;
    // Opened with libzip itself, so the result does not depend on ZipComponent. ZIP_CHECKCONS adds
    // stricter checks of the archive's structure.
    zip_t* archive = zip_open(LibzipPath(packed).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << error;
    EXPECT_EQ(zip_get_num_entries(archive, 0), 0);
    // Discarding closes the archive without writing anything back to the file.
    zip_discard(archive);
}

TEST_F(ZipTest, FindsEntriesByExactNameOnly)
{
    const QString path = work + QStringLiteral("/names.zip");
    // One name differs from id.dat only in case and another has it behind a folder; neither may
    // match. Indexes start at 0, so data.xml, the third entry, is 2.
    ASSERT_TRUE(MakeZip(
        path, {{QStringLiteral("ID.DAT"), "a"}, {QStringLiteral("x/id.dat"), "b"}, {QStringLiteral("data.xml"), "c"}}));
    ZipComponent zip;
    ASSERT_EQ(zip.OpenArchive(path), 1);
    EXPECT_FALSE(zip.FindEntry(QStringLiteral("id.dat")));
    EXPECT_EQ(zip.FindEntry(QStringLiteral("data.xml")), std::optional<qint64>(2));
}

TEST_F(ZipTest, DamagedArchivesGiveAnErrorText)
{
    ASSERT_TRUE(WriteBytes(work + QStringLiteral("/data.xml"), QByteArray(20000, 'd')));
    ASSERT_TRUE(WriteBytes(work + QStringLiteral("/id.dat"), "[GENERAL]\r\nSequence=1\r\n"));
    const QString good = PackSyncFile(work);
    ASSERT_FALSE(good.isEmpty());
    const QByteArray bytes = ReadBytes(good);

    struct Case {
        const char* name;
        QByteArray content;
        bool opens;  // damage found only while reading
    };
    QByteArray flipped = bytes;
    // The compressed data of the first entry starts after its 30-byte local header and name.
    const int nameLength = quint8(bytes[26]) | (quint8(bytes[27]) << 8);
    // The test relies on data.xml being packed first, since that is the entry it later expects to
    // fail. Its name has 8 characters, so bytes 38 to 53 are inverted. The directory at the end
    // stays intact, which is why this archive still opens.
    for (int i = 0; i < 16; ++i) flipped[30 + nameLength + i] = char(~flipped[30 + nameLength + i]);
    const Case cases[] = {
        {"NotAZip", "this is not a zip archive at all", false},
        {"Empty", QByteArray(), false},
        {"Truncated", bytes.left(bytes.size() - 30), false},
        {"CorruptData", flipped, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = work + QLatin1Char('/') + QString::fromLatin1(c.name) + QStringLiteral(".zip");
        ASSERT_TRUE(WriteBytes(path, c.content));
        ZipComponent zip;
        const int opened = zip.OpenArchive(path);
        EXPECT_EQ(opened, c.opens ? 1 : 0);
        if (!opened) {
            EXPECT_TRUE(zip.LastErrorText().contains(path)) << zip.LastErrorText().toStdString();
            // After a failed open the component can still be called: it finds no entry and
            // extracts nothing.
            EXPECT_FALSE(zip.FindEntry(QStringLiteral("id.dat")));
            EXPECT_EQ(zip.ExtractEntry(0, out), 0);
            continue;
        }
        const auto entry = zip.FindEntry(QStringLiteral("data.xml"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(zip.ExtractEntry(*entry, out), 0);
        EXPECT_TRUE(zip.LastErrorText().contains(QStringLiteral("data.xml"))) << zip.LastErrorText().toStdString();
        // The damage shows only while data is being unpacked, so whatever was already written must
        // have been removed again.
        EXPECT_EQ(Entries(out), QStringList());
    }
}

// A zero-filled attachment compresses about 1000 to 1, as a bomb does: only the size
// of the output tells them apart, and 50 MB is an ordinary file.
TEST_F(ZipTest, AZeroFilledEntryOf50MBIsExtracted)
{
    const QByteArray zeros(50 * 1000 * 1000, '\0');
    const QString path = work + QStringLiteral("/zeros.zip");
    ASSERT_TRUE(MakeZip(path, {{QStringLiteral("data.xml"), zeros}}));
    ASSERT_LT(QFileInfo(path).size(), 100 * 1024);  // more than 500 to 1

    ZipComponent zip;
    ASSERT_EQ(zip.OpenArchive(path), 1);
    const auto entry = zip.FindEntry(QStringLiteral("data.xml"));
    ASSERT_TRUE(entry);
    ASSERT_EQ(zip.ExtractEntry(*entry, out), 1) << zip.LastErrorText().toStdString();
    EXPECT_EQ(ReadBytes(out + QStringLiteral("/data.xml")), zeros);
    EXPECT_EQ(zip.LastFault(), ZipFault::None);
}

// A crafted archive of 10 GiB of zeros in about 10 MB: every way the sizes can be
// declared, on a disk with 300 MB free. The output is counted as it is produced, so the
// disk never fills and nothing is left behind.
TEST_F(ZipTest, ATenGigabyteBombIsRefusedWithoutFillingTheDisk)
{
    constexpr qint64 kTen = 10LL * 1024 * 1024 * 1024;
    const QByteArray stream = DeflatedZeros(kTen);
    // 160 blocks of about 65 KB come to roughly 10 MB. A much larger stream would mean that the
    // zeros were not compressed as intended.
    ASSERT_LT(stream.size(), 12 * 1024 * 1024);
    FailingFileSystem files(RealFs());
    // Files still go to the real disk underneath; the free space is what this layer makes up.
    // `use` is declared after `files`, so it is destroyed first and never outlives the object it
    // refers to.
    files.ReportFreeSpace(300LL * 1000 * 1000);
    ScopedFileSystem use(files);

    struct Case {
        const char* name;
        qint64 declared;  // the size the headers claim
        ZipFault fault;
        const char* says;
    };
    // The honest 10 GiB is refused as a bomb, which is a fault of the archive. The other two are
    // stopped by the room on the disk, which may change, so their fault is transient. A claim of
    // 1000 bytes easily fits into 300 MB, so only counting the real output can stop that one.
    const Case cases[] = {
        {"HonestSize", kTen, ZipFault::Damaged, "zip bomb"},
        {"SmallSizeClaimed", 1000, ZipFault::Transient, "has room for"},
        {"SizeUnderTheCeilingClaimed", 3LL * 1024 * 1024 * 1024, ZipFault::Transient, "has room for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = work + QStringLiteral("/") + QString::fromLatin1(c.name) + QStringLiteral(".zip");
        // The checksum is made for the real 10 GiB in every case, so a refusal cannot be put down
        // to a wrong checksum.
        ASSERT_TRUE(WriteBytes(path, StoredDeflateZip(QByteArrayLiteral("data.xml"), stream, c.declared, kTen)));
        ZipComponent zip;
        ASSERT_EQ(zip.OpenArchive(path), 1) << zip.LastErrorText().toStdString();
        const auto entry = zip.FindEntry(QStringLiteral("data.xml"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(zip.ExtractEntry(*entry, out), 0);
        EXPECT_EQ(zip.LastFault(), c.fault) << zip.LastErrorText().toStdString();
        EXPECT_TRUE(zip.LastErrorText().contains(QString::fromLatin1(c.says))) << zip.LastErrorText().toStdString();
        EXPECT_EQ(Entries(out), QStringList());
    }
}

// A limit for the kind of file counts real output too: a header entry that claims 1000
// bytes but expands to 20 MB is refused at the header's limit.
TEST_F(ZipTest, DeclaredSizesAreNotTrusted)
{
    // 20 MB of zeros with sizes that claim 1000 bytes in both headers.
    const QByteArray zeros(20 * 1024 * 1024, '\0');
    const QString path = work + QStringLiteral("/liar.zip");
    ASSERT_TRUE(MakeZip(path, {{QStringLiteral("data.xml"), zeros}}));
    QByteArray bytes = ReadBytes(path);
    // Both helpers work on 4 bytes with the lowest first: 1000 is 0x3E8 and is stored as E8 03 00
    // 00.
    auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    auto get32 = [&](qsizetype at) {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i) v |= quint32(quint8(bytes[at + i])) << (8 * i);
        return v;
    };
    // The signatures are checked before each size is patched, so a wrong offset stops the test
    // instead of damaging some other field.
    ASSERT_EQ(get32(0), 0x04034b50u);
    put32(22, 1000);  // local header: uncompressed size
    // The end record is searched from the back, and the 4 bytes at its offset 16 say where the
    // central directory begins. With one entry, the first directory header is the one to patch.
    const qsizetype eocd = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    ASSERT_GT(eocd, 0);
    const qsizetype central = get32(eocd + 16);
    ASSERT_EQ(get32(central), 0x02014b50u);
    put32(central + 24, 1000);  // central directory: uncompressed size
    ASSERT_TRUE(WriteBytes(path, bytes));

    ZipComponent zip;
    ASSERT_EQ(zip.OpenArchive(path), 1);
    const auto entry = zip.FindEntry(QStringLiteral("data.xml"));
    ASSERT_TRUE(entry);
    // The limit of 1 MiB lies between the claimed 1000 bytes and the real 20 MiB, so a check of
    // the declared size alone would let the entry through.
    EXPECT_EQ(zip.ExtractEntry(*entry, out, 1024 * 1024), 0);
    EXPECT_TRUE(zip.LastErrorText().contains(QStringLiteral("zip bomb"))) << zip.LastErrorText().toStdString();
    EXPECT_EQ(zip.LastFault(), ZipFault::Damaged);
    EXPECT_EQ(Entries(out), QStringList());
}

TEST_F(ZipTest, EntryNamesNeverLeaveTheFolder)
{
    const QString path = work + QStringLiteral("/evil.zip");
    // The names climb to the parent, go into a subfolder, start at the root, use backslashes,
    // which separate folders on Windows, or are just the parent itself.
    const QStringList evil{QStringLiteral("../evil"), QStringLiteral("sub/evil"), QStringLiteral("/abs/evil"),
                           QStringLiteral("a\\..\\evil"), QStringLiteral("..")};
    QList<QPair<QString, QByteArray>> entries;
    for (const QString& name : evil) entries.append({name, "owned"});
    entries.append({QStringLiteral("id.dat"), "fine"});
    ASSERT_TRUE(MakeZip(path, entries));

    // The target lies one level below `out`, so a file that escaped through "../evil" would land
    // in `out` and be seen by the check after the loop.
    const QString target = out + QStringLiteral("/inner");
    ASSERT_TRUE(QDir().mkpath(target));
    ZipComponent zip;
    ASSERT_EQ(zip.OpenArchive(path), 1);
    for (const QString& name : evil) {
        SCOPED_TRACE(name.toStdString());
        const auto entry = zip.FindEntry(name);
        // Such entries can be found like any other; it is the extraction that refuses them.
        ASSERT_TRUE(entry);
        EXPECT_EQ(zip.ExtractEntry(*entry, target), 0);
        EXPECT_TRUE(zip.LastErrorText().contains(QStringLiteral("not a plain file name")));
    }
    EXPECT_EQ(Entries(target), QStringList());
    EXPECT_EQ(Entries(out), QStringList{QStringLiteral("inner")});
    EXPECT_FALSE(QFile::exists(computer->Dir() + QStringLiteral("/evil")));
    // A plain entry of the same archive still comes out.
    EXPECT_EQ(zip.ExtractEntry(*zip.FindEntry(QStringLiteral("id.dat")), target), 1);
    EXPECT_EQ(Entries(target), QStringList{QStringLiteral("id.dat")});
}

TEST_F(ZipTest, ReadingNeedsAnOpenArchive)
{
    ZipComponent zip;
    EXPECT_FALSE(zip.FindEntry(QStringLiteral("id.dat")));
    // Index 0 would be valid in an archive with entries. With nothing open the call must fail and
    // still leave an error text.
    EXPECT_EQ(zip.ExtractEntry(0, out), 0);
    EXPECT_FALSE(zip.LastErrorText().isEmpty());
    EXPECT_EQ(zip.OpenArchive(work + QStringLiteral("/missing.zip")), 0);
    EXPECT_TRUE(zip.LastErrorText().contains(QStringLiteral("missing.zip")));
    zip.CloseArchive();  // closing what is not open is harmless
}

}  // namespace
}  // namespace krna::test
