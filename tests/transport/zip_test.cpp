// The zip component and the packer, on real archives in real folders, including
// archives made to attack the reader.
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TransportTestSupport.h"
#include "platform/Components.h"
#include "shared/Computer.h"
#include "transport/Packing.h"
#include "transport/ZipComponent.h"

namespace krna::test {
namespace {

class ZipTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        work = computer->Dir() + QStringLiteral("/work");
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
    const Case cases[] = {
        {"HeaderOnly", {QStringLiteral("id.dat")}, true, {QStringLiteral("id.dat")}},
        {"DataFile",
         {QStringLiteral("id.dat"), QStringLiteral("sequence.dat"), QStringLiteral("data.xml")},
         false,
         {QStringLiteral("data.xml"), QStringLiteral("id.dat"), QStringLiteral("sequence.dat")}},
        {"Subfolder", {QStringLiteral("id.dat"), QStringLiteral("sub/x.txt")}, false,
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
        const QString target = out + QLatin1Char('/') + QString::fromLatin1(c.name);
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_EQ(zip.ExtractEntry(*id, target), 1) << zip.LastErrorText().toStdString();
        EXPECT_EQ(ReadBytes(target + QStringLiteral("/id.dat")), QByteArray("id.dat content"));
        zip.CloseArchive();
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
    Components::SetMissingForTesting({});

    // No temporary file: the computer's temporary folder does not exist.
    ComputerPaths paths = computer->Paths();
    paths.tempFolder = computer->Dir() + QStringLiteral("/no-such-temp");
    Computer::Use(paths);
    EXPECT_EQ(PackSyncFile(work), QString());
    EXPECT_EQ(LogMessages().last(),
              QStringLiteral("Error: Unable to create a sync file because a temporary file could not be created."));
    computer->Activate();

    // A working folder that does not exist: the error line, then the component's text.
    const QString missing = work + QStringLiteral("/missing");
    EXPECT_EQ(PackSyncFile(missing), QString());
    const QStringList log = LogMessages();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("Error: Unable to create a sync file because the files from the folder '") +
                                       missing + QStringLiteral("' could not be added. More information to follow."));
    EXPECT_TRUE(log.last().contains(missing)) << log.last().toStdString();
    // The failed archive's temporary file is gone.
    EXPECT_EQ(Entries(TempFolder()), QStringList());
}

TEST_F(ZipTest, AnEmptyFolderMakesAnEmptyStandardArchive)
{
    const QString packed = PackSyncFile(work);
    ASSERT_FALSE(packed.isEmpty());
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(packed).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << error;
    EXPECT_EQ(zip_get_num_entries(archive, 0), 0);
    zip_discard(archive);
}

TEST_F(ZipTest, FindsEntriesByExactNameOnly)
{
    const QString path = work + QStringLiteral("/names.zip");
    ASSERT_TRUE(MakeZip(path, {{QStringLiteral("ID.DAT"), "a"}, {QStringLiteral("x/id.dat"), "b"},
                               {QStringLiteral("data.xml"), "c"}}));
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
    for (int i = 0; i < 16; ++i)
        flipped[30 + nameLength + i] = char(~flipped[30 + nameLength + i]);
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
            EXPECT_FALSE(zip.FindEntry(QStringLiteral("id.dat")));
            EXPECT_EQ(zip.ExtractEntry(0, out), 0);
            continue;
        }
        const auto entry = zip.FindEntry(QStringLiteral("data.xml"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(zip.ExtractEntry(*entry, out), 0);
        EXPECT_TRUE(zip.LastErrorText().contains(QStringLiteral("data.xml"))) << zip.LastErrorText().toStdString();
        EXPECT_EQ(Entries(out), QStringList());
    }
}

TEST_F(ZipTest, AZipBombIsRefusedAndLeavesNothing)
{
    // 50 MB of zeros packs into about 50 KB.
    const QByteArray zeros(50 * 1024 * 1024, '\0');
    const QString path = work + QStringLiteral("/bomb.zip");
    ASSERT_TRUE(MakeZip(path, {{QStringLiteral("data.xml"), zeros}}));
    ASSERT_LT(QFileInfo(path).size(), 1024 * 1024);

    ZipComponent zip;
    ASSERT_EQ(zip.OpenArchive(path), 1);
    const auto entry = zip.FindEntry(QStringLiteral("data.xml"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(zip.ExtractEntry(*entry, out), 0);
    EXPECT_TRUE(zip.LastErrorText().contains(QStringLiteral("zip bomb"))) << zip.LastErrorText().toStdString();
    EXPECT_EQ(Entries(out), QStringList());
}

TEST_F(ZipTest, DeclaredSizesAreNotTrusted)
{
    // The same bomb with sizes that claim 1000 bytes in both headers.
    const QByteArray zeros(20 * 1024 * 1024, '\0');
    const QString path = work + QStringLiteral("/liar.zip");
    ASSERT_TRUE(MakeZip(path, {{QStringLiteral("data.xml"), zeros}}));
    QByteArray bytes = ReadBytes(path);
    auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    auto get32 = [&](qsizetype at) {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v |= quint32(quint8(bytes[at + i])) << (8 * i);
        return v;
    };
    ASSERT_EQ(get32(0), 0x04034b50u);
    put32(22, 1000);  // local header: uncompressed size
    const qsizetype eocd = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    ASSERT_GT(eocd, 0);
    const qsizetype central = get32(eocd + 16);
    ASSERT_EQ(get32(central), 0x02014b50u);
    put32(central + 24, 1000);  // central directory: uncompressed size
    ASSERT_TRUE(WriteBytes(path, bytes));

    ZipComponent zip;
    if (zip.OpenArchive(path) == 1) {
        const auto entry = zip.FindEntry(QStringLiteral("data.xml"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(zip.ExtractEntry(*entry, out), 0);
    }
    EXPECT_FALSE(zip.LastErrorText().isEmpty());
    EXPECT_EQ(Entries(out), QStringList());
}

TEST_F(ZipTest, EntryNamesNeverLeaveTheFolder)
{
    const QString path = work + QStringLiteral("/evil.zip");
    const QStringList evil{QStringLiteral("../evil"), QStringLiteral("sub/evil"), QStringLiteral("/abs/evil"),
                           QStringLiteral("a\\..\\evil"), QStringLiteral("..")};
    QList<QPair<QString, QByteArray>> entries;
    for (const QString& name : evil)
        entries.append({name, "owned"});
    entries.append({QStringLiteral("id.dat"), "fine"});
    ASSERT_TRUE(MakeZip(path, entries));

    const QString target = out + QStringLiteral("/inner");
    ASSERT_TRUE(QDir().mkpath(target));
    ZipComponent zip;
    ASSERT_EQ(zip.OpenArchive(path), 1);
    for (const QString& name : evil) {
        SCOPED_TRACE(name.toStdString());
        const auto entry = zip.FindEntry(name);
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
    EXPECT_EQ(zip.ExtractEntry(0, out), 0);
    EXPECT_FALSE(zip.LastErrorText().isEmpty());
    EXPECT_EQ(zip.OpenArchive(work + QStringLiteral("/missing.zip")), 0);
    EXPECT_TRUE(zip.LastErrorText().contains(QStringLiteral("missing.zip")));
    zip.CloseArchive();  // closing what is not open is harmless
}

}  // namespace
}  // namespace krna::test
