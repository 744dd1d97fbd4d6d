/*
 * Checks the file helpers on real files in the test computer's folder, comparing the bytes left on
 * disk as well as the returned values. Content is mostly prepared and read back with the test
 * helpers instead of the functions under test, so that one mistake does not hide another. One test
 * sends a stream through a wrapping file system that counts operations and can refuse chosen ones.
 * Refusals get as much room as successes: missing sources, taken targets and absent folders must
 * be reported and must leave existing content alone.
 */
#include "shared/Files.h"
#include "TestFiles.h"
#include "shared/FileSystem.h"
#include "support/TestComputer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>
#include <set>

using namespace krna;

namespace {

class FilesTest : public ::testing::Test {
protected:
    // Builds the text of a path and creates nothing, so it also serves for names that are meant to
    // be missing.
    QString At(const QString& name) const { return pc.Dir() + u'/' + name; }
    test::TestComputer pc;
};

TEST_F(FilesTest, ExistsNamePartsDateAndSize)
{
    const QString file = At(QStringLiteral("Name.tar.gz"));
    EXPECT_FALSE(Files::FileExists(file));
    // A missing file gives -1, which keeps it apart from an empty file of size 0.
    EXPECT_EQ(Files::FileSize(file), -1);
    EXPECT_FALSE(Files::FileDate(file).isValid());
    ASSERT_TRUE(test::WriteAll(file, "12345"));
    EXPECT_TRUE(Files::FileExists(file));
    EXPECT_FALSE(Files::FileExists(pc.Dir())) << "a folder is not a file";
    EXPECT_EQ(Files::FileSize(file), 5);
    EXPECT_EQ(Files::FileNamePart(file), QStringLiteral("Name.tar.gz"));
    // Just the last extension is dropped, so one of the two in "Name.tar.gz" remains.
    EXPECT_EQ(Files::BaseName(file), QStringLiteral("Name.tar"));
    EXPECT_EQ(Files::BaseName(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(Files::FileNamePart(QStringLiteral("plain")), QStringLiteral("plain"));

    // The 890 milliseconds are there to be lost: FileDate is expected to give whole seconds,
    // 5:06:07.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 890));
    QFile f(file);
    // Qt sets file times on an open file, hence the open before setFileTime.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();
    EXPECT_EQ(Files::FileDate(file), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    // Comparing two QDateTime values compares moments, so a UTC result would pass the line above;
    // the local form needs its own check.
    EXPECT_EQ(Files::FileDate(file).timeSpec(), Qt::LocalTime);
}

// The streaming file of the data path: written and read whole through the file system in
// use, refusing to replace a file when asked not to, and reporting a refused write.
TEST_F(FilesTest, FsFileGoesThroughTheFileSystemInUse)
{
    const QString file = At(QStringLiteral("data.xml"));
    RealFileSystem real;
    // Without a failure rule this wrapper passes calls on to the real file system and counts them.
    FailingFileSystem counting(real);
    {
        ScopedFileSystem use(counting);
        FsFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << out.errorString().toStdString();
        EXPECT_EQ(out.write("<Data>", 6), 6);
        EXPECT_EQ(out.write("</Data>", 7), 7);
        // The position is the sum of both writes, 6 + 7 = 13, which is also the size read back
        // below.
        EXPECT_EQ(out.pos(), 13);
        EXPECT_TRUE(out.SyncToDisk());
        EXPECT_TRUE(out.CloseChecked());

        FsFile again(file);
        EXPECT_FALSE(again.open(QIODevice::WriteOnly | QIODevice::NewOnly)) << "an existing file is never replaced";
        EXPECT_FALSE(again.errorString().isEmpty());

        FsFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.size(), 13);
        EXPECT_EQ(in.readAll(), QByteArray("<Data></Data>"));
        EXPECT_EQ(in.pos(), 13);
        EXPECT_TRUE(in.atEnd());
    }
    // Open, two writes, sync, close; the refused open; open, stat, the reads, close.
    EXPECT_GE(counting.Operations(), 9);
    // The NewOnly open failed because the file exists, not through a rule of the wrapper, so it
    // does not count as refused.
    EXPECT_EQ(counting.Refused(), 0);

    FailingFileSystem full(real);
    // The rule covers writes below the folder and nothing else, so the open succeeds and the full
    // disk first shows at the write.
    full.FailPath(pc.Dir(), ENOSPC, FileOp::Write);
    ScopedFileSystem use(full);
    FsFile out(At(QStringLiteral("other.xml")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The error has to come back from write itself, not from a later sync or close, and its text
    // must be that of ENOSPC.
    EXPECT_EQ(out.write("<Data>", 6), -1);
    EXPECT_EQ(out.errorString(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_EQ(full.Refused(), 1);
}

TEST_F(FilesTest, NewTemporaryFileNameCreatesUniqueEmptyFiles)
{
    std::set<QString> names;
    // The helper creates the file along with the name, so a name handed out is already taken when
    // the next one is chosen.
    for (int i = 0; i < 50; ++i) {
        const QString name = Files::NewTemporaryFileName(pc.Dir(), QStringLiteral("suz"), QStringLiteral(".tmp"));
        ASSERT_FALSE(name.isEmpty());
        EXPECT_TRUE(name.startsWith(pc.Dir() + QStringLiteral("/suz")));
        EXPECT_TRUE(name.endsWith(QStringLiteral(".tmp")));
        EXPECT_EQ(Files::FileSize(name), 0);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 50u);
    // An empty folder argument stands for the temporary folder, while a named folder that is
    // missing gives an empty name and no fallback.
    const QString inTemp = Files::NewTemporaryFileName(QString(), QStringLiteral("x"), QStringLiteral(".zip"));
    EXPECT_TRUE(inTemp.startsWith(pc.Paths().tempFolder + QStringLiteral("/x"))) << inTemp.toStdString();
    EXPECT_TRUE(Files::NewTemporaryFileName(At(QStringLiteral("missing")), QStringLiteral("x"), QString()).isEmpty());
}

TEST_F(FilesTest, DeleteFile)
{
    const QString file = At(QStringLiteral("d.txt"));
    test::WriteAll(file, "x");
    EXPECT_TRUE(Files::DeleteFile(file));
    EXPECT_FALSE(Files::FileExists(file));
    // Deleting a file that is already gone reports failure, and a folder is refused and left in
    // place.
    EXPECT_FALSE(Files::DeleteFile(file));
    EXPECT_FALSE(Files::DeleteFile(pc.Dir()));
    EXPECT_TRUE(QFileInfo(pc.Dir()).isDir());
}

TEST_F(FilesTest, CopyFileHonoursFailIfExists)
{
    const QString src = At(QStringLiteral("src.txt")), dst = At(QStringLiteral("dst.txt"));
    test::WriteAll(src, "new");
    EXPECT_TRUE(Files::CopyFile(src, dst, true));
    EXPECT_EQ(test::ReadAll(dst), QByteArray("new"));
    // Different content in the target shows whether a refused copy touched it.
    test::WriteAll(dst, "old");
    EXPECT_FALSE(Files::CopyFile(src, dst, true));
    EXPECT_EQ(test::ReadAll(dst), QByteArray("old"));
    EXPECT_TRUE(Files::CopyFile(src, dst, false));
    EXPECT_EQ(test::ReadAll(dst), QByteArray("new"));
    EXPECT_EQ(test::ReadAll(src), QByteArray("new"));
    EXPECT_FALSE(Files::CopyFile(At(QStringLiteral("missing")), dst, false));
    // Copying a file onto itself must be refused before the target is emptied, or the source would
    // be lost with it.
    EXPECT_FALSE(Files::CopyFile(src, src, false));
    EXPECT_EQ(test::ReadAll(src), QByteArray("new"));
    EXPECT_FALSE(Files::CopyFile(src, At(QStringLiteral("no/such/folder.txt")), false));
    // No partial copies are left behind.
    EXPECT_EQ(QDir(pc.Dir()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(FilesTest, MoveFileHonoursReplaceExisting)
{
    const QString src = At(QStringLiteral("m.txt")), dst = At(QStringLiteral("moved.txt"));
    test::WriteAll(src, "one");
    test::WriteAll(dst, "two");
    // A refused move has to leave both files as they were: the target keeps "two" and the source
    // still exists.
    EXPECT_FALSE(Files::MoveFile(src, dst, false));
    EXPECT_EQ(test::ReadAll(dst), QByteArray("two"));
    EXPECT_TRUE(Files::FileExists(src));
    EXPECT_TRUE(Files::MoveFile(src, dst, true));
    EXPECT_EQ(test::ReadAll(dst), QByteArray("one"));
    EXPECT_FALSE(Files::FileExists(src));
    // The earlier move freed the source name, so the way back works without permission to replace.
    EXPECT_TRUE(Files::MoveFile(dst, src, false));
    EXPECT_EQ(test::ReadAll(src), QByteArray("one"));
    EXPECT_FALSE(Files::MoveFile(At(QStringLiteral("missing")), dst, true));
}

TEST_F(FilesTest, AttributesAsTheAgentTestsThem)
{
    // The leading dot alone makes the second file count as hidden in the rows below.
    const QString normal = At(QStringLiteral("n.txt")), hidden = At(QStringLiteral(".h"));
    test::WriteAll(normal, "x");
    test::WriteAll(hidden, "x");
    const QString folder = At(QStringLiteral("sub"));
    QDir().mkpath(folder);
#ifndef Q_OS_WIN
    // (A link made by QFile::link is a shell shortcut, a plain file, on Windows; the
    // system attributes of Windows are tested in shared_windows_tests.)
    const QString link = At(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(normal, link));
#endif

    struct Row {
        QString path;
        int attribute;
        bool expected;
    };
    // The second number is a set of bits, and one matching bit is enough: the folder passes for 16
    // | 128 although it fails for 128. The value 128 holds for the plain file but not for the
    // hidden one, the folder or the missing path.
    std::vector<Row> rows = {
        {normal, 128, true},      {normal, 2, false},
        {normal, 16, false},      {normal, 4, false},
        {hidden, 2, true},        {hidden, 128, false},
        {folder, 16, true},       {folder, 128, false},
        {folder, 16 | 128, true}, {At(QStringLiteral("missing")), 128, false},
    };
#ifndef Q_OS_WIN
    // The link itself is judged, not its target: it points to the plain file, yet 128 does not
    // hold for it.
    rows.push_back({link, 4, true});
    rows.push_back({link, 128, false});
#endif
    for (const Row& row : rows)
        EXPECT_EQ(Files::HasAttribute(row.path, row.attribute), row.expected)
            << row.path.toStdString() << " " << row.attribute;
#ifndef Q_OS_WIN
    // For root the file would not belong to another user, and some systems lack it, so both
    // conditions are checked first.
    if (::geteuid() != 0 && QFileInfo::exists(QStringLiteral("/etc/hostname"))) {
        EXPECT_TRUE(Files::HasAttribute(QStringLiteral("/etc/hostname"), 4)) << "owned by another user";
    }
#endif
}

TEST_F(FilesTest, WriteTextFileWritesUtf8WithoutBom)
{
    const QString file = At(QStringLiteral("w.txt"));
    // Longer old content would leave a tail behind if the file were not cut before writing.
    test::WriteAll(file, "previous longer content");
    // Success is 1 and failure 0. The text becomes 7 bytes: two for either accented letter, one
    // for the t, and CR LF unchanged, with no byte order mark in front.
    EXPECT_EQ(Files::WriteTextFile(file, QStringLiteral("\u00e9t\u00e9\r\n")), 1);
    EXPECT_EQ(test::ReadAll(file), QByteArray("\xc3\xa9t\xc3\xa9\r\n"));
    EXPECT_EQ(Files::WriteTextFile(At(QStringLiteral("no/such/x.txt")), QStringLiteral("x")), 0);
}

}  // namespace
