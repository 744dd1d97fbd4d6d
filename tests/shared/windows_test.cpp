// The Windows platform layer as Windows (or Wine) gives it: the registry behind the
// settings store, the system folders, drive-letter and backslash paths, mapped drives,
// the process list, version resources and the waiting helper.
#include "TestFiles.h"
#include "housekeeping/Cleanup.h"
#include "shared/Computer.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/SettingsStore.h"
#include "shared/Wait.h"
#include "shared/WindowsApi.h"
#include "support/TestComputer.h"
#include "transport/Delivery.h"
#include "transport/SyncFileHeader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <windows.h>

#include <thread>
#undef CopyFile
#undef MoveFile
#undef DeleteFile

#include <gtest/gtest.h>

using namespace krna;

namespace {

// Qt hands out paths with forward slashes, QTemporaryDir among them, while the tests below compare
// whole strings in the backslash form. On Windows, C:/Temp/x becomes C:\Temp\x.
QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// --- Settings store: the registry below HKEY_CURRENT_USER

// A computer whose settings store is the registry (no settings file named), with a
// key of its own below the agent's key so that nothing of the user's is touched.
class RegistryTest : public ::testing::Test {
protected:
    // Clearing settingsFile in a copy of the paths is what selects the registry, so Computer::Use
    // has to come before the first store call of a test.
    void SetUp() override
    {
        ComputerPaths paths = pc.Paths();
        paths.settingsFile.clear();
        Computer::Use(paths);
        // The random hexadecimal suffix keeps two runs at the same time, or the remains of an
        // aborted run, from sharing values.
        key = kAgentKey + QStringLiteral("\\Test ") + QString::number(QRandomGenerator::global()->generate(), 16);
    }
    void TearDown() override
    {
        // Removes the key with its values and subkeys. The result is ignored, since a test that
        // wrote nothing has no key to delete.
        RegDeleteTreeW(HKEY_CURRENT_USER, key.toStdWString().c_str());
        pc.Activate();
    }
    // The value as the registry holds it: its type and its data.
    DWORD RawType(const QString& name) const
    {
        DWORD type = 0;
        // With null data and size pointers the call reports just the type. A missing key or value
        // ends in REG_NONE, which differs from both types the tests expect, so a value stored
        // elsewhere shows up as a failure.
        if (RegGetValueW(HKEY_CURRENT_USER, key.toStdWString().c_str(), name.toStdWString().c_str(), RRF_RT_ANY, &type,
                         nullptr, nullptr) != ERROR_SUCCESS)
            return REG_NONE;
        return type;
    }

    test::TestComputer pc;
    QString key;
};

TEST_F(RegistryTest, NumbersAreDwordsAndTextsAreStrings)
{
    SettingsStore::WriteNumber(SettingsRoot::CurrentUser, key, QStringLiteral("SyncFrequency"), 15);
    SettingsStore::WriteText(SettingsRoot::CurrentUser, key, QStringLiteral("NextSync"),
                             QStringLiteral("18/12/2026 14:35:00"));
    EXPECT_EQ(RawType(QStringLiteral("SyncFrequency")), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(RawType(QStringLiteral("NextSync")), static_cast<DWORD>(REG_SZ));
    // The number is read once more past the store, straight from the registry. RRF_RT_REG_DWORD
    // makes the call fail for another type, and size must hold the buffer's length on entry.
    DWORD number = 0;
    DWORD size = sizeof number;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.toStdWString().c_str(), L"SyncFrequency", RRF_RT_REG_DWORD, nullptr,
                           &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 15u);
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key, QStringLiteral("SyncFrequency"), 5), 15);
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, QStringLiteral("NextSync")),
              QStringLiteral("18/12/2026 14:35:00"));
}

TEST_F(RegistryTest, ValuesWrittenByTheProductAreRead)
{
    // The values are written with the Windows call instead of SettingsStore, so the reading side
    // is checked without help from the store's own writing side.
    const std::wstring k = key.toStdWString();
    // A DWORD is unsigned: -3 is stored as 4294967293 (0xFFFFFFFD). ReadNumber has to give it back
    // as a signed number, and ReadText as "-3".
    const DWORD negative = static_cast<DWORD>(-3);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, k.c_str(), L"StopSync", REG_DWORD, &negative, sizeof negative),
              ERROR_SUCCESS);
    // An array, not a pointer, so that sizeof gives the length in bytes with the closing null, as
    // REG_SZ data needs: two wide characters, 4 bytes for "7".
    const wchar_t text[] = L"7";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, k.c_str(), L"KeepSyncFiles", REG_SZ, text, sizeof text),
              ERROR_SUCCESS);
    const wchar_t folder[] = L"C:\\Companies";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, k.c_str(), L"UFL:Companies", REG_SZ, folder, sizeof folder),
              ERROR_SUCCESS);
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key, QStringLiteral("StopSync"), 0), -3);
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, QStringLiteral("StopSync")),
              QStringLiteral("-3"));
    // Types convert in both directions: here the text "7" is read as a number, and above the
    // number -3 is read as a text.
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key, QStringLiteral("KeepSyncFiles"), 0), 7);
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, QStringLiteral("UFL:Companies")),
              QStringLiteral("C:\\Companies"));
}

TEST_F(RegistryTest, MissingValuesGiveDefaultsAndKeysAreCaseBlind)
{
    // Nothing has been written yet, so the key itself is missing too. That must give the caller's
    // default just as a missing value does.
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key, QStringLiteral("SyncFrequency"), 5), 5);
    EXPECT_EQ(
        SettingsStore::ReadText(SettingsRoot::CurrentUser, key, QStringLiteral("LastSync"), QStringLiteral("none")),
        QStringLiteral("none"));
    // The stored 0 differs from the default 1 passed below. If the upper-case key or name were not
    // matched, the read would give 1 and the test would fail.
    SettingsStore::WriteNumber(SettingsRoot::CurrentUser, key, QStringLiteral("EnableHeartbeat"), 0);
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key.toUpper(), QStringLiteral("ENABLEHEARTBEAT"), 1),
              0);
}

TEST_F(RegistryTest, NamesWithSlashesAndBackslashesAreOneValue)
{
    // Two names that differ just in the kind of slash get different texts, so a store that turned
    // one slash into the other would overwrite the first value and fail below.
    SettingsStore::WriteText(SettingsRoot::CurrentUser, key, QStringLiteral("a/b"), QStringLiteral("slash"));
    SettingsStore::WriteText(SettingsRoot::CurrentUser, key, QStringLiteral("a\\b"), QStringLiteral("backslash"));
    // RawType asks for the name exactly as given. It finds the value only when the slash is part
    // of the value's name, not when it was taken as a step into a subkey.
    EXPECT_EQ(RawType(QStringLiteral("a/b")), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(RawType(QStringLiteral("a\\b")), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, QStringLiteral("a/b")), QStringLiteral("slash"));
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, QStringLiteral("a\\b")),
              QStringLiteral("backslash"));
}

TEST_F(RegistryTest, TheAgentKeyIsBelowTheCurrentUser)
{
    // WriteAgentNumber takes no key and writes to the agent's real one, so the fixture's private
    // key does not help here. A random name avoids touching a value that is in use.
    const QString name = QStringLiteral("Test ") + QString::number(QRandomGenerator::global()->generate(), 16);
    WriteAgentNumber(name, 1);
    DWORD number = 0;
    DWORD size = sizeof number;
    const LONG found = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Vellacor\\Drapewise\\5.0",
                                    name.toStdWString().c_str(), RRF_RT_REG_DWORD, nullptr, &number, &size);
    // Deleted before the expectations, and found is kept in a variable for that reason: the real
    // key is tidied whatever the outcome.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Vellacor\\Drapewise\\5.0", name.toStdWString().c_str());
    EXPECT_EQ(found, ERROR_SUCCESS);
    EXPECT_EQ(number, 1u);
}

// --- The system's folders and names

TEST(WindowsComputer, SystemFoldersAndNames)
{
    // The overrides are cleared before FromEnvironment so that the system's own answers are
    // compared. This changes the whole process and is not undone at the end of the test.
    qunsetenv("KRNA_COMMON_APPDATA");
    qunsetenv("KRNA_ROOT_FOLDER");
    qunsetenv("KRNA_SETTINGS_FILE");
    qunsetenv("KRNA_COMPUTER_NAME");
    const ComputerPaths p = Computer::FromEnvironment();
    // FOLDERID_ProgramData is the folder of the ProgramData environment value.
    EXPECT_EQ(p.commonAppData.toLower(), Native(qEnvironmentVariable("ProgramData")).toLower());
    EXPECT_TRUE(QFileInfo(p.commonAppData).isDir());
    EXPECT_FALSE(p.createCommonAppData);
    EXPECT_EQ(p.rootFolder, p.commonAppData + QStringLiteral("\\Vellacor\\Drapewise"));
    EXPECT_TRUE(p.settingsFile.isEmpty()) << "the registry is the settings store";
    EXPECT_EQ(p.computerName.toUpper(), qEnvironmentVariable("COMPUTERNAME").toUpper());
    EXPECT_FALSE(p.computerId.isEmpty());
    EXPECT_TRUE(QFileInfo(p.tempFolder).isDir());
    EXPECT_FALSE(p.tempFolder.contains(u'/'));
    // ComputerPaths holds the folder without a closing backslash, while GetTemporaryFolder gives
    // it with one, ready for a file name to be appended.
    EXPECT_EQ(Paths().GetTemporaryFolder(), p.tempFolder + u'\\');
}

// --- Paths with drive letters and backslashes

struct TextRow {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters, digits and underscores.
    const char* name;
    // A plain function pointer from text to text. The small wrappers below bring operations with
    // flags or several results into this one shape.
    QString (*op)(const QString&);
    QString in;
    QString out;
};
// GoogleTest finds this function through the type of its argument and prints the row's name in
// messages instead of the bytes of the struct.
void PrintTo(const TextRow& r, std::ostream* os)
{
    *os << r.name;
}
class WindowsPathText : public ::testing::TestWithParam<TextRow> {};
TEST_P(WindowsPathText, GivesTheShellForm)
{
    EXPECT_EQ(GetParam().op(GetParam().in), GetParam().out);
}

QString FixAdd(const QString& s)
{
    return Paths().FixPath(s, true);
}
QString FixRemove(const QString& s)
{
    return Paths().FixPath(s, false);
}
QString Qualify(const QString& s)
{
    return Paths().QualifyPath(s);
}
QString UnQualify(const QString& s)
{
    return Paths().UnQualifyPath(s);
}
QString NamePart(const QString& s)
{
    return Files::FileNamePart(s);
}
QString Base(const QString& s)
{
    return Files::BaseName(s);
}
QString SplitFolder(const QString& s)
{
    QString path, file, extension;
    Paths().SplitPath(s, path, file, extension);
    // The parts are joined with a bar, which a Windows file name cannot contain, so one comparison
    // checks them all and empty parts stay visible: C:\Data\Folder gives "C:\Data\Folder||".
    return path + u'|' + file + u'|' + extension;
}
QString Split2(const QString& s)
{
    QString path, name;
    Paths().SplitPath2(s, path, name);
    return path + u'|' + name;
}

// The rows fix the edge cases. An empty path stays empty instead of becoming a lone backslash.
// SplitPath cuts at the last dot, so file.tar.gz gives "file.tar" and ".gz". A last part without a
// dot counts as a folder when a path stands before it (C:\Data\Folder), but as a file when it
// stands alone (name).
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowsPathText,
    ::testing::Values(
        TextRow{"FixPathAddTrims", FixAdd, QStringLiteral(" C:\\Data "), QStringLiteral("C:\\Data\\")},
        TextRow{"FixPathRemove", FixRemove, QStringLiteral("C:\\Data\\"), QStringLiteral("C:\\Data")},
        TextRow{"FixPathEmpty", FixAdd, QStringLiteral(""), QStringLiteral("")},
        TextRow{"QualifyKeeps", Qualify, QStringLiteral("C:\\Data\\"), QStringLiteral("C:\\Data\\")},
        TextRow{"QualifyAddsBackslash", Qualify, QStringLiteral("\\\\server\\share"),
                QStringLiteral("\\\\server\\share\\")},
        TextRow{"UnQualifyDrive", UnQualify, QStringLiteral("C:\\"), QStringLiteral("C:")},
        TextRow{"SplitTarGz", SplitFolder, QStringLiteral("C:\\Data\\file.tar.gz"),
                QStringLiteral("C:\\Data\\|file.tar|.gz")},
        TextRow{"SplitFolderWithoutDot", SplitFolder, QStringLiteral("C:\\Data\\Folder"),
                QStringLiteral("C:\\Data\\Folder||")},
        TextRow{"SplitBareName", SplitFolder, QStringLiteral("name"), QStringLiteral("|name|")},
        TextRow{"Split2", Split2, QStringLiteral("C:\\Data\\file.txt"), QStringLiteral("C:\\Data\\|file.txt")},
        TextRow{"SplitUnc", Split2, QStringLiteral("\\\\srv\\share\\SYNC\\a~b~c.zip"),
                QStringLiteral("\\\\srv\\share\\SYNC\\|a~b~c.zip")},
        TextRow{"FileNamePart", NamePart, QStringLiteral("C:\\Data\\Sync\\x.zip"), QStringLiteral("x.zip")},
        TextRow{"FileNamePartOfDrive", NamePart, QStringLiteral("S:x.zip"), QStringLiteral("x.zip")},
        TextRow{"BaseName", Base, QStringLiteral("\\\\srv\\share\\id.dat"), QStringLiteral("id")}),
    [](const auto& row) { return std::string(row.param.name); });

class WindowsFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty root.
        ASSERT_TRUE(dir.isValid());
        root = Native(dir.path());
    }
    // Makes the missing parent folders first, then a file holding the single character "x", which
    // later tests use to tell an untouched file from a replaced one. Returns the full backslash
    // path.
    QString Touch(const QString& relative) const
    {
        const QString path = root + u'\\' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(test::WriteAll(path, "x")) << path.toStdString();
        return path;
    }
    test::TestComputer pc;
    QTemporaryDir dir;
    QString root;
    // Members are initialised in the order of declaration, so the test computer is in place before
    // Paths() is called.
    const Paths2& p = Paths();
};

TEST_F(WindowsFolders, DrivesExist)
{
    const QString system = qEnvironmentVariable("SystemDrive");  // C:
    ASSERT_EQ(system.size(), 2);
    EXPECT_TRUE(p.FolderExists(system));
    // The bare drive and its root with the backslash must both count as a folder.
    EXPECT_TRUE(p.FolderExists(system + u'\\'));
    EXPECT_FALSE(p.FolderExists(root + QStringLiteral("\\missing")));
}

TEST_F(WindowsFolders, NestedFoldersAreMadeAndWalkedInTheBackslashForm)
{
    ASSERT_TRUE(p.CreateNestedFolder(root + QStringLiteral("\\Sync Local\\History\\2026\\12")));
    // Made after 2026 and with a closing backslash, to show that neither the order of creation nor
    // the ending changes the result of the walk.
    ASSERT_TRUE(p.CreateNestedFolder(root + QStringLiteral("\\Sync Local\\History\\2025\\11\\")));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("\\Sync Local\\History\\2026\\12")).isDir());
    const QStringList folders = p.FindFolders(root + QStringLiteral("\\Sync Local\\History"));
    const QString h = root + QStringLiteral("\\Sync Local\\History\\");
    // The walk goes through the subfolders, lists a parent before its children and sorts by name.
    // The entries are full paths without a closing backslash.
    EXPECT_EQ(folders, (QStringList{h + QStringLiteral("2025"), h + QStringLiteral("2025\\11"),
                                    h + QStringLiteral("2026"), h + QStringLiteral("2026\\12")}));
}

TEST_F(WindowsFolders, NamesThatDifferOnlyInCaseAreOneName)
{
    ASSERT_TRUE(p.CreateFolder(root + QStringLiteral("\\Sync")));
    EXPECT_TRUE(p.FolderExists(root + QStringLiteral("\\SYNC")));
    EXPECT_TRUE(p.CreateFolder(root + QStringLiteral("\\sync"))) << "an existing folder counts as made";
    Touch(QStringLiteral("Sync\\Main~PC1~20261218T143500.ZIP"));
    EXPECT_TRUE(Files::FileExists(root + QStringLiteral("\\sync\\main~pc1~20261218t143500.zip")));
    EXPECT_TRUE(p.FolderContainsFile(root + QStringLiteral("\\SYNC"), QStringLiteral("MAIN~PC1~20261218T143500.zip")));
    const QStringList found = p.FindFiles(root + QStringLiteral("\\Sync"), QStringLiteral("*.zip"));
    // The pattern *.zip finds the .ZIP file, and the result keeps the name as the disk has it, not
    // as the caller wrote it.
    EXPECT_EQ(found, QStringList{root + QStringLiteral("\\Sync\\Main~PC1~20261218T143500.ZIP")});
    // One entry, spelled as it was first made: the CreateFolder call with the lower-case name
    // added no second folder.
    EXPECT_EQ(p.FindFolders(root), QStringList{root + QStringLiteral("\\Sync")});
}

TEST_F(WindowsFolders, PathsLongerThan260CharactersAreRefused)
{
    // Fills up to 261 characters, one more than the limit, whatever the length of the temporary
    // folder's own path.
    QString path = root + u'\\';
    while (path.size() < 261) path += u'a';
    ASSERT_EQ(path.size(), 261);
    EXPECT_FALSE(p.CreateFolder(path));
    EXPECT_FALSE(p.CreateNestedFolder(path));
    EXPECT_FALSE(p.DeleteFolder(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    // A different rule from the length above: a server and share alone name nothing that could be
    // created.
    EXPECT_FALSE(p.CreateNestedFolder(QStringLiteral("\\\\server\\share")))
        << "a UNC path needs a folder below its share";
}

TEST_F(WindowsFolders, TemporaryFoldersAndFilesTakeTheirNamesExclusively)
{
    // The same name is asked for twice. The first call takes ~suz, and the second finds it in use
    // and adds a number.
    const QString first = p.CreateTemporaryFolder(root, QStringLiteral("~suz"), true);
    const QString second = p.CreateTemporaryFolder(root, QStringLiteral("~suz"), true);
    EXPECT_EQ(first, root + QStringLiteral("\\~suz"));
    EXPECT_EQ(second, root + QStringLiteral("\\~suz1"));
    const QString file = Files::NewTemporaryFileName(root, QStringLiteral("suz"), QStringLiteral(".tmp"));
    EXPECT_TRUE(file.startsWith(root + QStringLiteral("\\suz"))) << file.toStdString();
    // The file already exists when its name is returned. Its creation is what reserves the name
    // against another caller.
    EXPECT_TRUE(Files::FileExists(file));
    EXPECT_TRUE(p.DeleteFolder(first));
    // The root still holds the second folder and the temporary file, so this call has to remove a
    // folder with contents, unlike the call above for the empty first folder.
    EXPECT_TRUE(p.DeleteFolder(root, true));
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(WindowsFolders, MovesReplaceOnlyWhenAsked)
{
    const QString a = Touch(QStringLiteral("a.zip"));
    const QString b = Touch(QStringLiteral("b.zip"));
    ASSERT_TRUE(test::WriteAll(a, "new"));
    // The #undef lines after windows.h matter here: its macros would otherwise turn MoveFile and
    // CopyFile into other names. The refused move must leave b with its old "x".
    EXPECT_FALSE(Files::MoveFile(a, b, false));
    EXPECT_EQ(test::ReadAll(b), QByteArray("x"));
    EXPECT_TRUE(Files::MoveFile(a, b, true));
    EXPECT_EQ(test::ReadAll(b), QByteArray("new"));
    EXPECT_FALSE(Files::FileExists(a));
    EXPECT_FALSE(Files::CopyFile(b, root + QStringLiteral("\\B.ZIP"), true)) << "the same file in another case";
    EXPECT_TRUE(Files::CopyFile(b, root + QStringLiteral("\\c.zip"), true));
    // The same call as the one before. It succeeded while c.zip was missing and is refused now
    // that the file exists.
    EXPECT_FALSE(Files::CopyFile(b, root + QStringLiteral("\\c.zip"), true));
    // FindFiles reports no match as a list with one empty string, not as an empty list, so callers
    // cannot rely on isEmpty().
    EXPECT_EQ(p.FindFiles(root, QStringLiteral("*.part")), QStringList{QString()}) << "no partial copy is left";
}

TEST_F(WindowsFolders, HiddenAndSystemAttributesAreTheSystemsOwn)
{
    const QString plain = Touch(QStringLiteral("plain.txt"));
    const QString hidden = Touch(QStringLiteral("hidden.txt"));
    ASSERT_TRUE(SetFileAttributesW(hidden.toStdWString().c_str(), FILE_ATTRIBUTE_HIDDEN));
    // The numbers are the Windows attribute values: 128 is normal, 2 is hidden and 16 is
    // directory. A hidden file must no longer count as normal.
    EXPECT_TRUE(Files::HasAttribute(plain, 128));
    EXPECT_FALSE(Files::HasAttribute(plain, 2));
    EXPECT_TRUE(Files::HasAttribute(hidden, 2));
    EXPECT_FALSE(Files::HasAttribute(hidden, 128));
    EXPECT_TRUE(Files::HasAttribute(root, 16));
}

// A file that a reader holds open for a moment (another agent reading the settings
// file) is still replaced: the replace waits for the reader to close it.
TEST_F(WindowsFolders, AReplaceWaitsForAReaderToCloseTheFile)
{
    const QString target = Touch(QStringLiteral("target.txt"));
    const QString source = Touch(QStringLiteral("source.txt"));
    ASSERT_TRUE(test::WriteAll(source, "new"));
    // Without FILE_SHARE_DELETE in the share mode, Windows refuses to replace the file while this
    // handle is open.
    HANDLE reader = CreateFileW(target.toStdWString().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Closes the handle after 300 ms while MoveFile runs on the test's own thread, so a single
    // attempt made at once would fail. No ASSERT may stand between here and the join: returning
    // with the thread unjoined would end the whole program.
    std::thread closer([reader] {
        Sleep(300);
        CloseHandle(reader);
    });
    const bool moved = Files::MoveFile(source, target, true);
    closer.join();
    EXPECT_TRUE(moved);
    EXPECT_EQ(test::ReadAll(target), QByteArray("new"));
}

// --- Mapped drives

// The platform's own lookup: the system drive is local and stays as it is; a drive that
// test.sh made a network drive is looked up, and its remote name, when Wine or Windows
// gives one, is what the folder operations use.
TEST(WindowsMappedDrive, ThePlatformLookupIsUsed)
{
    const QString system = qEnvironmentVariable("SystemDrive");
    ASSERT_EQ(system.size(), 2);
    unsigned long status = 0;
    EXPECT_EQ(Windows::MappedDriveRemoteName(system, &status), QString());
    // An empty remote name alone does not tell why there is none; the status carries the reason.
    EXPECT_NE(status, 0u) << "a local drive has no connection";
    EXPECT_EQ(Paths2::ResolveMappedDrive(system + QStringLiteral("\\Data")), system + QStringLiteral("\\Data"));

    const QString drive = qEnvironmentVariable("KRNA_TEST_MAPPED_DRIVE");
    const QString folder = qEnvironmentVariable("KRNA_TEST_MAPPED_FOLDER");
    // Without both variables the test ends here and counts as passed, with just the local drive
    // checked.
    if (drive.isEmpty() || folder.isEmpty())
        return;
    // The file is made through the folder and looked up through the drive letter below, which
    // works only if both lead to the same place.
    QDir().mkpath(folder + QStringLiteral("/SYNC"));
    ASSERT_TRUE(test::WriteAll(folder + QStringLiteral("/SYNC/main~pc1~20261218T143500.zip"), "zip"));
    const QString remote = Windows::MappedDriveRemoteName(drive, &status);
    // Example: for drive S: with the remote name \\srv\share, the results start with
    // \\srv\share\SYNC; without a remote name they keep S:\SYNC.
    const QString base = remote.isEmpty() ? drive : remote;
    EXPECT_EQ(Paths2::ResolveMappedDrive(drive + QStringLiteral("\\SYNC")), base + QStringLiteral("\\SYNC"));
    EXPECT_TRUE(Paths().FolderExists(drive + QStringLiteral("\\SYNC")));
    EXPECT_EQ(Paths().FindFiles(drive + QStringLiteral("\\SYNC"), QStringLiteral("*.zip")),
              QStringList{base + QStringLiteral("\\SYNC\\main~pc1~20261218T143500.zip")});
}

// --- Sync file names on Windows file systems

TEST(WindowsSyncFileNames, EveryNameCanBeCreatedAndFoundAsWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = Native(dir.path()) + u'\\';
    // Device names, a colon, characters Windows refuses and a stamp: each part is safe.
    const QStringList names{
        SyncFileName(QStringLiteral("CON"), QStringLiteral("NUL"), QStringLiteral("20261218T143500"),
                     QStringLiteral(".zip")),
        SyncFileName(QStringLiteral("{AB12-CD34}"), QStringLiteral("aux:com1"), QStringLiteral("20261218T143501"),
                     QStringLiteral(".zip")),
        SyncFileName(QStringLiteral("MAIN"), QStringLiteral("a*b?c<d>e|f\\"), QStringLiteral("20261218T143502"),
                     QStringLiteral(".rhb")),
        SyncFileName(QStringLiteral("LPT1"), GetComputerToken(), QStringLiteral("20261218T143503"),
                     QStringLiteral(".zip")),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // On NTFS a colon separates a file from a named stream, so a name containing one would
        // create a file listed under a shorter name.
        EXPECT_FALSE(name.contains(u':'));
        // Two separators for three parts, as in main~pc1~20261218T143500.zip. More or fewer would
        // make the parts ambiguous.
        EXPECT_EQ(name.count(u'~'), 2);
        EXPECT_TRUE(test::WriteAll(folder + name, "x"));
        // Reads the name back from the folder. Creating the file is not enough, since the name on
        // disk must match the one written, character for character.
        EXPECT_EQ(QDir(dir.path()).entryList({name}, QDir::Files), QStringList{name});
    }
}

// --- The process list

TEST(WindowsProcessList, FindsRunningProgramsByTheirFileName)
{
    // The test program itself is the one process sure to be running, whatever its file is called.
    const QString self = QFileInfo(Windows::ProgramFilePath()).fileName();
    ASSERT_TRUE(self.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) << self.toStdString();
    // Drops the four characters of ".exe", which the assertion above has made sure are there.
    const QString stem = self.chopped(4);
    EXPECT_TRUE(IsProcessRunning(self));
    EXPECT_TRUE(IsProcessRunning(self.toUpper()));
    EXPECT_TRUE(IsProcessRunning(stem)) << "a name without .exe finds the program";
    EXPECT_FALSE(IsProcessRunning(stem + QStringLiteral("-not-running.exe")));
    EXPECT_FALSE(IsProcessRunning(QString()));
}

// --- Version resources

TEST(WindowsVersionResource, TheProgramsCarryTheProjectVersion)
{
    EXPECT_EQ(GetFileVersion(QStringLiteral(KRNA_ADMIN_EXE)), QStringLiteral(KRNA_VERSION_TEXT ".0"));
    EXPECT_EQ(GetFileVersion(QStringLiteral(KRNA_AGENT_EXE)), QStringLiteral(KRNA_VERSION_TEXT ".0"));
    QTemporaryDir dir;
    const QString plain = dir.path() + QStringLiteral("/krna5.exe");
    // Starts like a program but has no version resource. It gives an empty text, the same as a
    // missing file, and no error.
    ASSERT_TRUE(test::WriteAll(plain, "MZ not a program"));
    EXPECT_EQ(GetFileVersion(plain), QString());
    EXPECT_EQ(GetFileVersion(dir.path() + QStringLiteral("/missing.exe")), QString());
}

// --- The waiting helper

TEST(WindowsWait, MessagesAreHandledAndDoNotEndTheWait)
{
    // QCoreApplication keeps references to argc and argv, so both must outlive it. The application
    // comes before the timer, which needs its event dispatcher to fire.
    int argc = 1;
    char name[] = "windows_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    // Cleared so that the one second asked for below is waited in full.
    qunsetenv("KRNA_WAIT_SCALE");
    QElapsedTimer clock;
    clock.start();
    WaitSeconds(1);
    const qint64 waited = clock.elapsed();
    // The 50 ms of leeway allows for coarse system timers. The lower limit also shows that
    // handling a tick does not end the wait early.
    EXPECT_GE(waited, 950);
    // A 50 ms timer could fire about 20 times in a second. Asking for just 3 keeps the test steady
    // on a busy machine, and a wait that blocked the event loop would give 0.
    EXPECT_GE(ticks, 3) << "timer ticks run inside the wait";
}

}  // namespace
