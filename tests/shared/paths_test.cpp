/*
 * Covers path helpers in four groups: pure text work on paths, folder tests and listings, creating
 * and deleting folders, and turning drive paths into network paths. The text cases mostly run as
 * tables and need no folders on disk. The disk cases use a fixture that builds small trees below
 * its own root, which is made before a test starts. Expected listings are compared in exact order,
 * so they fix the order of the walk as well as its content. The drive lookup is passed in as a
 * function, which lets the tests play through its results without a network.
 */
#include "TestFiles.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "support/TestComputer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace krna;

namespace {

class PathsTest : public ::testing::Test {
protected:
    // Lies one level below pc.Dir(), so whatever else is kept there stays out of listings and
    // counts.
    QString Root() const { return pc.Dir() + QStringLiteral("/t"); }
    // Takes a path relative to Root, creates missing parents too and returns the full path for use
    // in expectations.
    QString Make(const QString& relative) const
    {
        const QString path = Root() + u'/' + relative;
        QDir().mkpath(path);
        return path;
    }
    // Makes the folders above the file first, so one call can build a nested tree. The default
    // content is a single byte.
    QString Touch(const QString& relative, const QByteArray& bytes = "x") const
    {
        const QString path = Root() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::WriteAll(path, bytes);
        return path;
    }
    // Some tests use Root directly without calling Make, and CreateFolder does not make parents,
    // so the root has to exist beforehand.
    void SetUp() override { QDir().mkpath(Root()); }

    test::TestComputer pc;
    // Paths() hands out the same object on each call, which a test below confirms, so keeping a
    // reference is enough.
    const Paths2& p = Paths();
};

// --- Pure text operations

struct FixPathRow {
    const char* name;
    QString in;
    // True asks for a trailing separator, false for the removal of one.
    bool add;
    QString out;
};
// Gives GoogleTest a readable row name for its failure messages; the other row types here have the
// same kind of function.
void PrintTo(const FixPathRow& r, std::ostream* os)
{
    *os << r.name;
}
class FixPathCases : public ::testing::TestWithParam<FixPathRow> {};
TEST_P(FixPathCases, Normalises)
{
    EXPECT_EQ(Paths().FixPath(GetParam().in, GetParam().add), GetParam().out);
}
// An empty path stays empty even when a separator is asked for, since adding one would turn "no
// path" into the root. Removal takes a single separator: "/data//" keeps one, and the root "/"
// becomes empty.
INSTANTIATE_TEST_SUITE_P(
    Paths, FixPathCases,
    ::testing::Values(FixPathRow{"AddTrims", QStringLiteral(" /data/x "), true, QStringLiteral("/data/x/")},
                      FixPathRow{"RemoveOne", QStringLiteral("/data/x/"), false, QStringLiteral("/data/x")},
                      FixPathRow{"EmptyAdd", QString(), true, QString()},
                      FixPathRow{"EmptyRemove", QString(), false, QString()},
                      FixPathRow{"AlreadyQualified", QStringLiteral("/data/"), true, QStringLiteral("/data/")},
                      FixPathRow{"RootUnqualified", QStringLiteral("/"), false, QString()},
                      FixPathRow{"OnlyOneRemoved", QStringLiteral("/data//"), false, QStringLiteral("/data/")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Paths2Text, QualifyAndUnqualify)
{
    EXPECT_EQ(Paths().QualifyPath(QStringLiteral("/data/")), QStringLiteral("/data/"));
    EXPECT_EQ(Paths().QualifyPath(QStringLiteral("/data")), QStringLiteral("/data/"));
    EXPECT_EQ(Paths().QualifyPath(QString()), QString());
    // Blanks around the path are trimmed before the separator is looked for; otherwise the final
    // blank would hide it.
    EXPECT_EQ(Paths().UnQualifyPath(QStringLiteral(" /data/ ")), QStringLiteral("/data"));
    // A drive root loses its separator like other paths. On Windows "C:" no longer means the root
    // of the drive, so the result should not be used as if it did.
    EXPECT_EQ(Paths().UnQualifyPath(QStringLiteral("C:/")), QStringLiteral("C:"));
}

struct SplitRow {
    const char* name;
    // The path keeps its trailing separator and the extension its dot, so in each row path, file
    // and extension joined together give the source again.
    QString source, path, file, extension;
};
void PrintTo(const SplitRow& r, std::ostream* os)
{
    *os << r.name;
}
class SplitPathCases : public ::testing::TestWithParam<SplitRow> {};
TEST_P(SplitPathCases, Splits)
{
    const SplitRow& row = GetParam();
    // The outputs start with old text to show that they are overwritten even where the result is
    // empty.
    QString path = QStringLiteral("old"), file = QStringLiteral("old"), extension = QStringLiteral("old");
    EXPECT_TRUE(Paths().SplitPath(row.source, path, file, extension));
    EXPECT_EQ(path, row.path);
    EXPECT_EQ(file, row.file);
    EXPECT_EQ(extension, row.extension);
    QString path2, fileName;
    EXPECT_TRUE(Paths().SplitPath2(row.source, path2, fileName));
    EXPECT_EQ(path2, row.path);
    // The two-part form leaves name and extension together, so it must equal the joined parts of
    // the three-part form.
    EXPECT_EQ(fileName, row.file + row.extension);
}
// A dot decides how the last part is read. "/data/Folder" has none and counts as a folder as a
// whole, without a separator at its end. "/da.ta/file" has one, if just in the folder name, so its
// last part counts as a file without extension. A name with no separator at all is taken as a
// file.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitPathCases,
    ::testing::Values(SplitRow{"LastDotOnly", QStringLiteral("/data/file.tar.gz"), QStringLiteral("/data/"),
                               QStringLiteral("file.tar"), QStringLiteral(".gz")},
                      SplitRow{"BareName", QStringLiteral("name"), QString(), QStringLiteral("name"), QString()},
                      SplitRow{"FolderWithoutDot", QStringLiteral("/data/Folder"), QStringLiteral("/data/Folder"),
                               QString(), QString()},
                      SplitRow{"DotInFolderOnly", QStringLiteral("/da.ta/file"), QStringLiteral("/da.ta/"),
                               QStringLiteral("file"), QString()},
                      SplitRow{"BareNameWithExtension", QStringLiteral("a.txt"), QString(), QStringLiteral("a"),
                               QStringLiteral(".txt")},
                      SplitRow{"TrailingSeparator", QStringLiteral("/da.ta/"), QStringLiteral("/da.ta/"), QString(),
                               QString()},
                      SplitRow{"LogFile", QStringLiteral("/l/krna5rwsync 1226.log"), QStringLiteral("/l/"),
                               QStringLiteral("krna5rwsync 1226"), QStringLiteral(".log")},
                      SplitRow{"Empty", QString(), QString(), QString(), QString()}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Paths2Text, FixForFileNameAndAllowedCharacters)
{
    EXPECT_EQ(Paths().FixForFileName(QStringLiteral("a:b*c d")), QStringLiteral("a-b-c d"));
    // The last argument says whether blanks may stay; with false the blank in "c d" is replaced
    // like a forbidden character.
    EXPECT_EQ(Paths().FixForFileName(QStringLiteral("a:b*c d"), QStringLiteral("-"), false), QStringLiteral("a-b-c-d"));
    // Nine forbidden characters in a row give nine replacements; a run is not folded into one.
    EXPECT_EQ(Paths().FixForFileName(QStringLiteral("\\/:*?\"><|ok"), QStringLiteral("_")),
              QStringLiteral("_________ok"));
    // An empty replacement drops the character, so the two names on either side close up.
    EXPECT_EQ(Paths().FixForFileName(QStringLiteral("a/b"), QString()), QStringLiteral("ab"));
    for (const QChar c : QStringLiteral("\\/:*?\"><|"))
        EXPECT_FALSE(Paths().CharacterIsAllowedForFileName(QString(c))) << QString(c).toStdString();
    // The test is meant for one character at a time: ":" is refused, but the two-character "::"
    // passes, and so does an empty string.
    for (const QString& ok :
         {QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("~"), QStringLiteral("::"), QString()})
        EXPECT_TRUE(Paths().CharacterIsAllowedForFileName(ok)) << ok.toStdString();
}

TEST(Paths2Text, TrimNullCutsAtFirstNulAndChangesTheArgument)
{
    QString data = QStringLiteral("abc");
    // A QString can hold a NUL in the middle, so the text has 7 characters here and is not cut
    // until TrimNull runs.
    data += QChar(u'\0');
    data += QStringLiteral("def");
    EXPECT_EQ(Paths().TrimNull(data), QStringLiteral("abc"));
    // The argument is changed in place as well as returned, so a caller that still needs the full
    // text must copy it first.
    EXPECT_EQ(data, QStringLiteral("abc"));
    QString plain = QStringLiteral("xyz");
    EXPECT_EQ(Paths().TrimNull(plain), QStringLiteral("xyz"));
}

TEST(Paths2Text, CompactPathForDisplay)
{
    const QString path = QStringLiteral("/home/user/Vellacor/Drapewise/Sync Local/Company/file.zip");
    // A width of 0 means no limit, and a path that already fits comes back unchanged.
    EXPECT_EQ(Paths2::CompactPathForDisplay(path, 0), path);
    EXPECT_EQ(Paths2::CompactPathForDisplay(path, 200), path);
    // The 57 characters are brought down to exactly 30. Three go to the dots and nine to
    // "/file.zip", which leaves 18 for the rest of the path.
    const QString c = Paths2::CompactPathForDisplay(path, 30);
    EXPECT_EQ(c.size(), 30);
    EXPECT_TRUE(c.contains(QStringLiteral("...")));
    EXPECT_TRUE(c.endsWith(QStringLiteral("/file.zip")));
    EXPECT_TRUE(c.startsWith(QStringLiteral("/home/")));
    // At 8 characters not even "/file.zip" fits, so the file name has to give way while the dots
    // stay.
    const QString shortWidth = Paths2::CompactPathForDisplay(path, 8);
    EXPECT_EQ(shortWidth.size(), 8);
    EXPECT_TRUE(shortWidth.contains(QStringLiteral("...")));
    // Below three characters the dots themselves are cut to the width.
    EXPECT_EQ(Paths2::CompactPathForDisplay(path, 2), QStringLiteral(".."));
}

TEST(Paths2Text, ResolveMappedDriveLeavesPathsAlone)
{
    EXPECT_EQ(Paths2::ResolveMappedDrive(QStringLiteral("Z:/Data/Sync")), QStringLiteral("Z:/Data/Sync"));
    EXPECT_EQ(&Paths(), &Paths());
}

// --- Folder tests and listings

TEST_F(PathsTest, FolderExists)
{
    EXPECT_TRUE(p.FolderExists(Root()));
    EXPECT_TRUE(p.FolderExists(Root() + u'/'));
    EXPECT_TRUE(p.FolderExists(QStringLiteral(" ") + Root() + QStringLiteral(" ")));
    // The root needs its own check: taking the separator off "/" leaves an empty path, and an
    // empty path is no folder.
    EXPECT_TRUE(p.FolderExists(QStringLiteral("/")));
    EXPECT_FALSE(p.FolderExists(Root() + QStringLiteral("/missing")));
    // Something exists under this name, but it is a file, so the answer is still no.
    EXPECT_FALSE(p.FolderExists(Touch(QStringLiteral("file.txt"))));
    EXPECT_FALSE(p.FolderExists(QString()));
}

TEST_F(PathsTest, EmptyFilesAndFoldersTests)
{
    const QString a = Make(QStringLiteral("a"));
    EXPECT_TRUE(p.IsFolderEmpty(a));
    Touch(QStringLiteral("a/.hidden"));
    Make(QStringLiteral("a/.git"));
    EXPECT_TRUE(p.IsFolderEmpty(a)) << "dot names are ignored by the tests";
    EXPECT_FALSE(p.FolderContainsFiles(a));
    EXPECT_FALSE(p.FolderContainsFolders(a));
    // Adds folders without files: the folder is no longer empty, yet even a recursive search for
    // files finds nothing.
    Make(QStringLiteral("a/sub/deeper"));
    EXPECT_FALSE(p.IsFolderEmpty(a));
    EXPECT_TRUE(p.FolderContainsFolders(a));
    EXPECT_FALSE(p.FolderContainsFiles(a, true));
    // Two levels down, this file tells the recursive answer from the flat one.
    Touch(QStringLiteral("a/sub/deeper/x.dat"));
    EXPECT_FALSE(p.FolderContainsFiles(a, false));
    EXPECT_TRUE(p.FolderContainsFiles(a, true));
    // File names are compared without case, both here in the recursive search and for "top.ZIP"
    // below.
    EXPECT_TRUE(p.FolderContainsFile(a, QStringLiteral("X.DAT"), true));
    EXPECT_FALSE(p.FolderContainsFile(a, QStringLiteral("x.dat"), false));
    Touch(QStringLiteral("a/Top.zip"));
    EXPECT_TRUE(p.FolderContainsFile(a, QStringLiteral("top.ZIP")));
    EXPECT_TRUE(p.FolderContainsFiles(a));
}

TEST_F(PathsTest, IsFolderWriteableLeavesNoFileBehind)
{
    const QString a = Make(QStringLiteral("w"));
    EXPECT_TRUE(p.IsFolderWriteable(a));
    // Whatever the check does to find out, the folder must look empty again afterwards.
    EXPECT_TRUE(p.IsFolderEmpty(a));
    EXPECT_FALSE(p.IsFolderWriteable(Root() + QStringLiteral("/missing")));
#ifndef Q_OS_WIN
    // (A read-only folder of Windows still takes new files: the attribute guards deletion.)
    if (::geteuid() != 0) {
        // Root is not held back by permission bits, so the refusal can be seen just as an ordinary
        // user.
        QFile::setPermissions(a, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_FALSE(p.IsFolderWriteable(a));
        // EXPECT lets the test go on after a failure, so write permission comes back in either
        // case.
        QFile::setPermissions(a, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
#endif
}

TEST_F(PathsTest, FindFilesOfEmptyFolderIsOneEmptyEntry)
{
    const QString a = Make(QStringLiteral("empty"));
    // "Nothing found" is a list with one empty string, not an empty list, and a missing folder
    // looks the same. Code that counts entries or calls isEmpty would take it for a hit, so the
    // first entry has to be checked.
    EXPECT_EQ(p.FindFiles(a), QStringList{QString()});
    EXPECT_EQ(p.FindFiles(Root() + QStringLiteral("/missing")), QStringList{QString()});
    EXPECT_EQ(p.FindFolders(a), QStringList{QString()});
}

TEST_F(PathsTest, FindFilesMatchesPatternWithoutCase)
{
    const QString a = Make(QStringLiteral("f"));
    Touch(QStringLiteral("f/a.zip"));
    Touch(QStringLiteral("f/b.txt"));
    EXPECT_EQ(p.FindFiles(a, QStringLiteral("*.ZIP")), QStringList{a + QStringLiteral("/a.zip")});
    // A trailing separator on the folder must not be doubled in the paths returned.
    EXPECT_EQ(p.FindFiles(a + u'/', QStringLiteral("*.zip")), QStringList{a + QStringLiteral("/a.zip")});
}

struct MatchRow {
    const char* name;
    QString pattern;
    QStringList expected;  // names, in order
};
void PrintTo(const MatchRow& r, std::ostream* os)
{
    *os << r.name;
}
class FindFilesPatterns : public PathsTest, public ::testing::WithParamInterface<MatchRow> {};
TEST_P(FindFilesPatterns, Matches)
{
    const QString a = Make(QStringLiteral("m"));
    for (const char* name : {"A1~x~20261217T143005.zip", "README", ".hidden", "b.tar.gz", "c.Txt", "ab.txt"})
        Touch(QStringLiteral("m/") + QString::fromLatin1(name));
    // The name of this folder fits a file pattern, but a folder must not appear in a list of
    // files.
    Make(QStringLiteral("m/sub.zip"));
    QStringList expected;
    for (const QString& n : GetParam().expected) expected << a + u'/' + n;
    // The table leaves the list empty for "no match"; FindFiles reports that as one empty entry,
    // so the expectation is brought to the same form.
    if (expected.isEmpty())
        expected << QString();
    EXPECT_EQ(p.FindFiles(a, GetParam().pattern), expected);
}
// Names are ordered by character code, not alphabetically: ".hidden" comes before "A1", and
// "README" before "ab.txt", because capitals sort below small letters. With several patterns the
// result is still one list in name order, so "ab.txt" precedes "b.tar.gz" although "*.gz" is given
// first. The pattern "*.*" also takes names without a dot, such as README.
INSTANTIATE_TEST_SUITE_P(
    Paths, FindFilesPatterns,
    ::testing::Values(MatchRow{"StarDotStarTakesAllIncludingDotNames",
                               QStringLiteral("*.*"),
                               {QStringLiteral(".hidden"), QStringLiteral("A1~x~20261217T143005.zip"),
                                QStringLiteral("README"), QStringLiteral("ab.txt"), QStringLiteral("b.tar.gz"),
                                QStringLiteral("c.Txt")}},
                      MatchRow{"Question", QStringLiteral("?.txt"), {QStringLiteral("c.Txt")}},
                      MatchRow{"Infix", QStringLiteral("A1~*~*.zip"), {QStringLiteral("A1~x~20261217T143005.zip")}},
                      MatchRow{"NoDotName", QStringLiteral("readme"), {QStringLiteral("README")}},
                      MatchRow{"SeveralSpecs",
                               QStringLiteral("*.gz;*.TXT"),
                               {QStringLiteral("ab.txt"), QStringLiteral("b.tar.gz"), QStringLiteral("c.Txt")}},
                      MatchRow{"NothingMatches", QStringLiteral("*.psd"), {}},
                      MatchRow{"FoldersAreNotFiles", QStringLiteral("sub.zip"), {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PathsTest, FindFilesRecursiveWalksDepthFirstInNameOrder)
{
    const QString a = Make(QStringLiteral("r"));
    Touch(QStringLiteral("r/b/2.txt"));
    Touch(QStringLiteral("r/a.txt"));
    Touch(QStringLiteral("r/c.txt"));
    Touch(QStringLiteral("r/b/1.txt"));
    // The file name fits the pattern, but folders that start with a dot are not entered, so it
    // must not turn up below.
    Touch(QStringLiteral("r/.git/skip.txt"));
    EXPECT_EQ(p.FindFiles(a, QStringLiteral("*.txt"), false),
              (QStringList{a + QStringLiteral("/a.txt"), a + QStringLiteral("/c.txt")}));
    // A subfolder is walked at its own place among the files: "b" comes after "a.txt" and before
    // "c.txt", and so do the two files in it.
    EXPECT_EQ(p.FindFiles(a, QStringLiteral("*.txt"), true),
              (QStringList{a + QStringLiteral("/a.txt"), a + QStringLiteral("/b/1.txt"), a + QStringLiteral("/b/2.txt"),
                           a + QStringLiteral("/c.txt")}));
}

TEST_F(PathsTest, FindFilesWithProgressReportsEverySubfolder)
{
    const QString a = Make(QStringLiteral("prog"));
    Make(QStringLiteral("prog/one"));
    Touch(QStringLiteral("prog/two/x.txt"));
    Make(QStringLiteral("prog/.dot"));
    QStringList seen;
    const auto progress = [&](const QString& text) { seen << text; };
    // Subfolders are reported even when they are not searched, which is why the result is empty
    // here while two reports arrive. The dot folder is left out, and 0 puts no limit on the length
    // of the reported text.
    EXPECT_EQ(p.FindFilesWithProgress(a, QStringLiteral("*.*"), false, progress, 0), QStringList{QString()});
    EXPECT_EQ(seen, (QStringList{a + QStringLiteral("/one"), a + QStringLiteral("/two")}));
    // The callback appends, so the first run's reports must be cleared before the second run is
    // counted.
    seen.clear();
    // The limit of 12 shortens the reported text alone; the path in the result stays complete.
    EXPECT_EQ(p.FindFilesWithProgress(a, QStringLiteral("*.*"), true, progress, 12),
              QStringList{a + QStringLiteral("/two/x.txt")});
    ASSERT_EQ(seen.size(), 2);
    for (const QString& s : seen) EXPECT_LE(s.size(), 12);
}

TEST_F(PathsTest, FindFoldersListsEachFolderBeforeItsContents)
{
    const QString a = Make(QStringLiteral("years"));
    Make(QStringLiteral("years/2026/12"));
    Make(QStringLiteral("years/2025/11"));
    Make(QStringLiteral("years/.cache/x"));
    Touch(QStringLiteral("years/2025/file.txt"));
    // A parent stands before its subfolders, so the list can be used as it is to create the same
    // tree, and read backwards it gives children before parents. The dot folder and what lies in
    // it are missing, and so is the file.
    EXPECT_EQ(p.FindFolders(a), (QStringList{a + QStringLiteral("/2025"), a + QStringLiteral("/2025/11"),
                                             a + QStringLiteral("/2026"), a + QStringLiteral("/2026/12")}));
}

TEST_F(PathsTest, SymbolicLinksToFoldersAreNotWalked)
{
    const QString outside = Make(QStringLiteral("outside"));
    // Lies beside the walked folder and can be reached from there through the link alone.
    Touch(QStringLiteral("outside/precious.txt"));
    const QString a = Make(QStringLiteral("walk"));
#ifdef Q_OS_WIN
    GTEST_SKIP() << "QFile::link makes a shell shortcut (a plain file) on Windows, not a folder link";
#endif
    ASSERT_TRUE(QFile::link(outside, a + QStringLiteral("/link")));
    EXPECT_EQ(p.FindFiles(a, QStringLiteral("*.*"), true), QStringList{QString()});
    EXPECT_EQ(p.FindFolders(a), QStringList{QString()});
    // Deleting has to remove the link itself. Following it would empty the folder outside, which
    // the next line rules out.
    EXPECT_TRUE(p.DeleteFolder(a, true));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious.txt")));
}

TEST_F(PathsTest, CountsAndSizes)
{
    const QString a = Make(QStringLiteral("c"));
    Touch(QStringLiteral("c/a.zip"), QByteArray(100, 'a'));
    Touch(QStringLiteral("c/b.txt"), QByteArray(10, 'b'));
    Touch(QStringLiteral("c/.hidden"), QByteArray(1000, 'h'));
    Touch(QStringLiteral("c/s1/c.zip"), QByteArray(5, 'c'));
    Touch(QStringLiteral("c/s1/s2/d.zip"), QByteArray(7, 'd'));
    // The folder's own name fits "*.zip", so the count with that pattern enters it and finds
    // "e.zip"; with "a.zip" that makes 2. The folder "s1" does not fit, so "c.zip" and "d.zip"
    // stay uncounted although they match.
    Touch(QStringLiteral("c/x.zip/e.zip"), QByteArray(3, 'e'));
    Make(QStringLiteral("c/.git"));
    // 100 + 10 = 110: the 1000 bytes of ".hidden" are left out. The recursive sum below adds 5, 7
    // and 3 and gives 125.
    EXPECT_EQ(p.GetFolderSize(a, false), 110);
    EXPECT_EQ(p.GetFolderSize(a, true), 125);
    // The direct subfolders are "s1" and "x.zip", without ".git"; the recursive count adds "s2".
    EXPECT_EQ(p.GetFolderFolderCount(a, false), 2);
    EXPECT_EQ(p.GetFolderFolderCount(a, true), 3);
    EXPECT_EQ(p.GetFolderFileCount(a, false), 2);
    EXPECT_EQ(p.GetFolderFileCount(a, true), 5);
    // With a pattern, only subfolders whose names match are searched.
    EXPECT_EQ(p.GetFolderFileCount(a, true, QStringLiteral("*.zip")), 2);
    EXPECT_EQ(p.GetFolderFileCountEx(a, true, QStringLiteral("*.*"), 128), 5);
    // The last argument filters by the attribute numbers also used with Files::HasAttribute. A
    // plain file has 128 and not the 16 of a folder, so nothing is left to count.
    EXPECT_EQ(p.GetFolderFileCountEx(a, true, QStringLiteral("*.*"), 16), 0);
    EXPECT_EQ(p.GetFolderFileCount(Root() + QStringLiteral("/missing")), 0);
}

// --- Creating and deleting folders

TEST_F(PathsTest, CreateFolderDoesNotMakeParents)
{
    EXPECT_TRUE(p.CreateFolder(Root() + QStringLiteral("/one")));
    // A folder that is already there counts as success, so a caller cannot tell from the result
    // who made it.
    EXPECT_TRUE(p.CreateFolder(Root() + QStringLiteral("/one")));
    EXPECT_FALSE(p.CreateFolder(Root() + QStringLiteral("/two/three")));
    EXPECT_FALSE(p.CreateFolder(QString()));
    EXPECT_FALSE(p.CreateFolder(Root() + u'/' + QString(261, u'x')));
}

TEST_F(PathsTest, CreateNestedFolderMakesMissingParents)
{
    const QString a = Make(QStringLiteral("A"));
    EXPECT_TRUE(p.CreateNestedFolder(a + QStringLiteral("/B/C")));
    EXPECT_TRUE(p.FolderExists(a + QStringLiteral("/B")));
    EXPECT_TRUE(p.FolderExists(a + QStringLiteral("/B/C")));
    // Repeating the call on an existing folder succeeds, and the trailing separator does not
    // matter.
    EXPECT_TRUE(p.CreateNestedFolder(a + QStringLiteral("/B/C/")));
    EXPECT_FALSE(p.CreateNestedFolder(QString()));
    // Makes the whole path 261 characters long: with 100 for the base, one separator and 160
    // letters follow. The last part alone is short enough for common file systems, so the refusal
    // comes from a limit on the full path.
    const QString tooLong = a + u'/' + QString(260 - a.size(), u'y');
    EXPECT_EQ(tooLong.size(), 261);
    EXPECT_FALSE(p.CreateNestedFolder(tooLong));
    EXPECT_FALSE(p.FolderExists(tooLong));
    // A file stands where a parent folder would be needed, so the folder below it cannot be made.
    Touch(QStringLiteral("A/file"));
    EXPECT_FALSE(p.CreateNestedFolder(a + QStringLiteral("/file/sub")));
}

TEST_F(PathsTest, DeleteFolder)
{
    // A folder that does not exist counts as deleted, while an empty path is an error.
    EXPECT_TRUE(p.DeleteFolder(Root() + QStringLiteral("/missing")));
    EXPECT_FALSE(p.DeleteFolder(QString()));

    const QString full = Make(QStringLiteral("full"));
    Touch(QStringLiteral("full/a.txt"));
    // Without leave to delete the content, a folder that is not empty is refused and its files
    // stay.
    EXPECT_FALSE(p.DeleteFolder(full, false));
    EXPECT_TRUE(QFile::exists(full + QStringLiteral("/a.txt")));

    // Dot files go with the rest of the content, unlike the dot folders of the next test.
    Touch(QStringLiteral("full/.dotfile"));
    Touch(QStringLiteral("full/sub/deep/b.txt"));
    EXPECT_TRUE(p.DeleteFolder(full, true));
    EXPECT_FALSE(p.FolderExists(full));

    const QString emptyOne = Make(QStringLiteral("emptyOne"));
    EXPECT_TRUE(p.DeleteFolder(emptyOne + u'/', false));
    EXPECT_FALSE(p.FolderExists(emptyOne));
}

TEST_F(PathsTest, DeleteFolderLeavesDotFoldersAndFails)
{
    const QString a = Make(QStringLiteral("withdot"));
    Touch(QStringLiteral("withdot/.svn/entries"));
    Touch(QStringLiteral("withdot/file.txt"));
    // The call fails but has done part of its work: "file.txt" is gone while the dot folder keeps
    // its content. A false result therefore does not mean that the folder is untouched.
    EXPECT_FALSE(p.DeleteFolder(a, true));
    EXPECT_TRUE(QFile::exists(a + QStringLiteral("/.svn/entries")));
    EXPECT_FALSE(QFile::exists(a + QStringLiteral("/file.txt")));
}

TEST_F(PathsTest, TemporaryFolderComesFromTheComputer)
{
    // The configured folder has no separator at its end; the result has one.
    EXPECT_EQ(p.GetTemporaryFolder(), pc.Paths().tempFolder + u'/');
}

TEST_F(PathsTest, CreateTemporaryFolderNumbersWhenTaken)
{
    const QString temp = pc.Paths().tempFolder;
    EXPECT_EQ(p.CreateTemporaryFolder(), temp + QStringLiteral("/~suz"));
    // The plain name is tried first and then numbered from 1 until one is free, so existing
    // folders are not shared.
    EXPECT_EQ(p.CreateTemporaryFolder(), temp + QStringLiteral("/~suz1"));
    EXPECT_EQ(p.CreateTemporaryFolder(QString(), QStringLiteral("~suz")), temp + QStringLiteral("/~suz2"));
    // With false as the last argument the plain name is returned although it exists, so the caller
    // may get a folder with content in it.
    EXPECT_EQ(p.CreateTemporaryFolder(QString(), QStringLiteral("~suz"), false), temp + QStringLiteral("/~suz"));
    EXPECT_TRUE(p.FolderExists(temp + QStringLiteral("/~suz2")));
    // A file holding a candidate's name is skipped too.
    test::WriteAll(temp + QStringLiteral("/~suz3"), "x");
    EXPECT_EQ(p.CreateTemporaryFolder(), temp + QStringLiteral("/~suz4"));
    // A missing base folder falls back to the temporary folder.
    EXPECT_EQ(p.CreateTemporaryFolder(Root() + QStringLiteral("/missing"), QStringLiteral("w")),
              temp + QStringLiteral("/w"));
    // Numbering looks at the base folder in use: "w" is already taken in the temporary folder but
    // free here, so no number is added.
    const QString base = Make(QStringLiteral("base"));
    EXPECT_EQ(p.CreateTemporaryFolder(base + u'/', QStringLiteral("w")), base + QStringLiteral("/w"));
}

// A drive path becomes the network path of its mapped drive, whatever the lookup says
// (on Windows the lookup is WNetGetConnectionW; its result codes are the rows' statuses).
struct MappedRow {
    const char* name;
    QString path;
    // The status and the remote name are what the lookup hands back for the row; resolved is the
    // path expected from them.
    unsigned long status;
    QString remote;
    QString resolved;
};
void PrintTo(const MappedRow& r, std::ostream* os)
{
    *os << r.name;
}
class MappedDriveLookup : public ::testing::TestWithParam<MappedRow> {};
TEST_P(MappedDriveLookup, GivesTheNetworkForm)
{
    const MappedRow& row = GetParam();
    // Stays empty unless the lookup is called, which is how the test sees whether a path was
    // looked up at all.
    QString asked;
    const auto lookup = [&](const QString& drive, unsigned long* status) {
        asked = drive;
        *status = row.status;
        return row.remote;
    };
    EXPECT_EQ(ResolveMappedDriveWith(row.path, lookup), row.resolved);
    // A drive path is a letter followed by a colon. The lookup gets these two characters as
    // written, so "s:" is not turned into a capital.
    if (row.path.size() >= 2 && row.path[1] == u':' && row.path[0].isLetter())
        EXPECT_EQ(asked, row.path.left(2));
    else
        EXPECT_EQ(asked, QString()) << "only drive paths are looked up";
}
// The NUL is added as a character of its own, so the text after it is part of the string. Blanks
// and everything from the NUL on must be gone before the rest of the path is attached.
const QString kRemoteWithNul = QStringLiteral("  \\\\srv\\s  ") + QChar(0) + QStringLiteral("junk");
// The remote name is used for the statuses 0, 1201 and 2250, while 1200 leaves the path as it is.
// An empty remote name changes nothing even with an accepted status, as "LocalDrive" shows.
// Otherwise the remote name replaces the two characters of the drive, so "S:" alone becomes just
// the share. The last three rows are not drive paths and must come back unchanged although the
// lookup would have had an answer.
INSTANTIATE_TEST_SUITE_P(
    Drives, MappedDriveLookup,
    ::testing::Values(
        MappedRow{"Connected", QStringLiteral("S:\\Data\\Sync"), 0, QStringLiteral("\\\\server\\share"),
                  QStringLiteral("\\\\server\\share\\Data\\Sync")},
        MappedRow{"Remembered", QStringLiteral("S:\\Sync"), 1201, QStringLiteral("\\\\server\\share"),
                  QStringLiteral("\\\\server\\share\\Sync")},
        MappedRow{"NotConnected", QStringLiteral("s:\\Sync"), 2250, QStringLiteral("\\\\server\\share"),
                  QStringLiteral("\\\\server\\share\\Sync")},
        MappedRow{"BlanksAndNul", QStringLiteral("S:\\x"), 0, kRemoteWithNul, QStringLiteral("\\\\srv\\s\\x")},
        MappedRow{"LocalDrive", QStringLiteral("C:\\Data"), 2250, QStringLiteral(""), QStringLiteral("C:\\Data")},
        MappedRow{"OtherFailure", QStringLiteral("S:\\Data"), 1200, QStringLiteral("\\\\server\\share"),
                  QStringLiteral("S:\\Data")},
        MappedRow{"DriveOnly", QStringLiteral("S:"), 0, QStringLiteral("\\\\server\\share"),
                  QStringLiteral("\\\\server\\share")},
        MappedRow{"Unc", QStringLiteral("\\\\server\\share\\Sync"), 0, QStringLiteral("\\\\other\\x"),
                  QStringLiteral("\\\\server\\share\\Sync")},
        MappedRow{"Relative", QStringLiteral("Sync Local\\History"), 0, QStringLiteral("\\\\other\\x"),
                  QStringLiteral("Sync Local\\History")},
        MappedRow{"DigitIsNoDrive", QStringLiteral("1:\\x"), 0, QStringLiteral("\\\\other\\x"),
                  QStringLiteral("1:\\x")}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
