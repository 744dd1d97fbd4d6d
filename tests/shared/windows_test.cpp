// The Windows platform layer as Windows (or Wine) gives it: the registry behind the
// settings store, the system folders, drive-letter and backslash paths, mapped drives,
// the process list, version resources and the waiting helper.
#include "support/TestComputer.h"
#include "TestFiles.h"
#include "shared/Computer.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/SettingsStore.h"
#include "shared/Wait.h"
#include "shared/WindowsApi.h"
#include "housekeeping/Cleanup.h"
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
#undef CopyFile
#undef MoveFile
#undef DeleteFile

#include <gtest/gtest.h>

using namespace krna;
using namespace Qt::StringLiterals;

namespace {

QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

// --- Settings store: the registry below HKEY_CURRENT_USER

// A computer whose settings store is the registry (no settings file named), with a
// key of its own below the agent's key so that nothing of the user's is touched.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ComputerPaths paths = pc.Paths();
        paths.settingsFile.clear();
        Computer::Use(paths);
        key = kAgentKey + u"\\Test "_s + QString::number(QRandomGenerator::global()->generate(), 16);
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, key.toStdWString().c_str());
        pc.Activate();
    }
    // The value as the registry holds it: its type and its data.
    DWORD RawType(const QString& name) const
    {
        DWORD type = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, key.toStdWString().c_str(), name.toStdWString().c_str(), RRF_RT_ANY,
                         &type, nullptr, nullptr) != ERROR_SUCCESS)
            return REG_NONE;
        return type;
    }

    test::TestComputer pc;
    QString key;
};

TEST_F(RegistryTest, NumbersAreDwordsAndTextsAreStrings)
{
    SettingsStore::WriteNumber(SettingsRoot::CurrentUser, key, u"SyncFrequency"_s, 15);
    SettingsStore::WriteText(SettingsRoot::CurrentUser, key, u"NextSync"_s, u"18/12/2026 14:35:00"_s);
    EXPECT_EQ(RawType(u"SyncFrequency"_s), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(RawType(u"NextSync"_s), static_cast<DWORD>(REG_SZ));
    DWORD number = 0;
    DWORD size = sizeof number;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.toStdWString().c_str(), L"SyncFrequency", RRF_RT_REG_DWORD,
                           nullptr, &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 15u);
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key, u"SyncFrequency"_s, 5), 15);
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, u"NextSync"_s), u"18/12/2026 14:35:00"_s);
}

TEST_F(RegistryTest, ValuesWrittenByTheProductAreRead)
{
    const std::wstring k = key.toStdWString();
    const DWORD negative = static_cast<DWORD>(-3);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, k.c_str(), L"StopSync", REG_DWORD, &negative, sizeof negative),
              ERROR_SUCCESS);
    const wchar_t text[] = L"7";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, k.c_str(), L"KeepSyncFiles", REG_SZ, text, sizeof text),
              ERROR_SUCCESS);
    const wchar_t folder[] = L"C:\\Companies";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, k.c_str(), L"UFL:Companies", REG_SZ, folder, sizeof folder),
              ERROR_SUCCESS);
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key, u"StopSync"_s, 0), -3);
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, u"StopSync"_s), u"-3"_s);
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key, u"KeepSyncFiles"_s, 0), 7);
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, u"UFL:Companies"_s), u"C:\\Companies"_s);
}

TEST_F(RegistryTest, MissingValuesGiveDefaultsAndKeysAreCaseBlind)
{
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key, u"SyncFrequency"_s, 5), 5);
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, u"LastSync"_s, u"none"_s), u"none"_s);
    SettingsStore::WriteNumber(SettingsRoot::CurrentUser, key, u"EnableHeartbeat"_s, 0);
    EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key.toUpper(), u"ENABLEHEARTBEAT"_s, 1), 0);
}

TEST_F(RegistryTest, NamesWithSlashesAndBackslashesAreOneValue)
{
    SettingsStore::WriteText(SettingsRoot::CurrentUser, key, u"a/b"_s, u"slash"_s);
    SettingsStore::WriteText(SettingsRoot::CurrentUser, key, u"a\\b"_s, u"backslash"_s);
    EXPECT_EQ(RawType(u"a/b"_s), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(RawType(u"a\\b"_s), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, u"a/b"_s), u"slash"_s);
    EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, u"a\\b"_s), u"backslash"_s);
}

TEST_F(RegistryTest, TheAgentKeyIsBelowTheCurrentUser)
{
    const QString name = u"Test "_s + QString::number(QRandomGenerator::global()->generate(), 16);
    WriteAgentNumber(name, 1);
    DWORD number = 0;
    DWORD size = sizeof number;
    const LONG found = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Vellacor\\Drapewise\\5.0",
                                    name.toStdWString().c_str(), RRF_RT_REG_DWORD, nullptr, &number, &size);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Vellacor\\Drapewise\\5.0", name.toStdWString().c_str());
    EXPECT_EQ(found, ERROR_SUCCESS);
    EXPECT_EQ(number, 1u);
}

// --- The system's folders and names

TEST(WindowsComputer, SystemFoldersAndNames)
{
    qunsetenv("KRNA_COMMON_APPDATA");
    qunsetenv("KRNA_ROOT_FOLDER");
    qunsetenv("KRNA_SETTINGS_FILE");
    qunsetenv("KRNA_COMPUTER_NAME");
    const ComputerPaths p = Computer::FromEnvironment();
    // FOLDERID_ProgramData is the folder of the ProgramData environment value.
    EXPECT_EQ(p.commonAppData.toLower(), Native(qEnvironmentVariable("ProgramData")).toLower());
    EXPECT_TRUE(QFileInfo(p.commonAppData).isDir());
    EXPECT_FALSE(p.createCommonAppData);
    EXPECT_EQ(p.rootFolder, p.commonAppData + u"\\Vellacor\\Drapewise"_s);
    EXPECT_TRUE(p.settingsFile.isEmpty()) << "the registry is the settings store";
    EXPECT_EQ(p.computerName.toUpper(), qEnvironmentVariable("COMPUTERNAME").toUpper());
    EXPECT_FALSE(p.computerId.isEmpty());
    EXPECT_TRUE(QFileInfo(p.tempFolder).isDir());
    EXPECT_FALSE(p.tempFolder.contains(u'/'));
    EXPECT_EQ(Paths().GetTemporaryFolder(), p.tempFolder + u'\\');
}

// --- Paths with drive letters and backslashes

struct TextRow {
    const char* name;
    QString (*op)(const QString&);
    QString in;
    QString out;
};
void PrintTo(const TextRow& r, std::ostream* os) { *os << r.name; }
class WindowsPathText : public ::testing::TestWithParam<TextRow> {};
TEST_P(WindowsPathText, GivesTheShellForm) { EXPECT_EQ(GetParam().op(GetParam().in), GetParam().out); }

QString FixAdd(const QString& s) { return Paths().FixPath(s, true); }
QString FixRemove(const QString& s) { return Paths().FixPath(s, false); }
QString Qualify(const QString& s) { return Paths().QualifyPath(s); }
QString UnQualify(const QString& s) { return Paths().UnQualifyPath(s); }
QString NamePart(const QString& s) { return Files::FileNamePart(s); }
QString Base(const QString& s) { return Files::BaseName(s); }
QString SplitFolder(const QString& s)
{
    QString path, file, extension;
    Paths().SplitPath(s, path, file, extension);
    return path + u'|' + file + u'|' + extension;
}
QString Split2(const QString& s)
{
    QString path, name;
    Paths().SplitPath2(s, path, name);
    return path + u'|' + name;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowsPathText,
    ::testing::Values(TextRow{"FixPathAddTrims", FixAdd, u" C:\\Data "_s, u"C:\\Data\\"_s},
                      TextRow{"FixPathRemove", FixRemove, u"C:\\Data\\"_s, u"C:\\Data"_s},
                      TextRow{"FixPathEmpty", FixAdd, u""_s, u""_s},
                      TextRow{"QualifyKeeps", Qualify, u"C:\\Data\\"_s, u"C:\\Data\\"_s},
                      TextRow{"QualifyAddsBackslash", Qualify, u"\\\\server\\share"_s, u"\\\\server\\share\\"_s},
                      TextRow{"UnQualifyDrive", UnQualify, u"C:\\"_s, u"C:"_s},
                      TextRow{"SplitTarGz", SplitFolder, u"C:\\Data\\file.tar.gz"_s, u"C:\\Data\\|file.tar|.gz"_s},
                      TextRow{"SplitFolderWithoutDot", SplitFolder, u"C:\\Data\\Folder"_s, u"C:\\Data\\Folder||"_s},
                      TextRow{"SplitBareName", SplitFolder, u"name"_s, u"|name|"_s},
                      TextRow{"Split2", Split2, u"C:\\Data\\file.txt"_s, u"C:\\Data\\|file.txt"_s},
                      TextRow{"SplitUnc", Split2, u"\\\\srv\\share\\SYNC\\a~b~c.zip"_s, u"\\\\srv\\share\\SYNC\\|a~b~c.zip"_s},
                      TextRow{"FileNamePart", NamePart, u"C:\\Data\\Sync\\x.zip"_s, u"x.zip"_s},
                      TextRow{"FileNamePartOfDrive", NamePart, u"S:x.zip"_s, u"x.zip"_s},
                      TextRow{"BaseName", Base, u"\\\\srv\\share\\id.dat"_s, u"id"_s}),
    [](const auto& row) { return std::string(row.param.name); });

class WindowsFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = Native(dir.path());
    }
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
    const Paths2& p = Paths();
};

TEST_F(WindowsFolders, DrivesExist)
{
    const QString system = qEnvironmentVariable("SystemDrive");  // C:
    ASSERT_EQ(system.size(), 2);
    EXPECT_TRUE(p.FolderExists(system));
    EXPECT_TRUE(p.FolderExists(system + u'\\'));
    EXPECT_FALSE(p.FolderExists(root + u"\\missing"_s));
}

TEST_F(WindowsFolders, NestedFoldersAreMadeAndWalkedInTheBackslashForm)
{
    ASSERT_TRUE(p.CreateNestedFolder(root + u"\\Sync Local\\History\\2026\\12"_s));
    ASSERT_TRUE(p.CreateNestedFolder(root + u"\\Sync Local\\History\\2025\\11\\"_s));
    EXPECT_TRUE(QFileInfo(root + u"\\Sync Local\\History\\2026\\12"_s).isDir());
    const QStringList folders = p.FindFolders(root + u"\\Sync Local\\History"_s);
    const QString h = root + u"\\Sync Local\\History\\"_s;
    EXPECT_EQ(folders, (QStringList{h + u"2025"_s, h + u"2025\\11"_s, h + u"2026"_s, h + u"2026\\12"_s}));
}

TEST_F(WindowsFolders, NamesThatDifferOnlyInCaseAreOneName)
{
    ASSERT_TRUE(p.CreateFolder(root + u"\\Sync"_s));
    EXPECT_TRUE(p.FolderExists(root + u"\\SYNC"_s));
    EXPECT_TRUE(p.CreateFolder(root + u"\\sync"_s)) << "an existing folder counts as made";
    Touch(u"Sync\\Main~PC1~20261218T143500.ZIP"_s);
    EXPECT_TRUE(Files::FileExists(root + u"\\sync\\main~pc1~20261218t143500.zip"_s));
    EXPECT_TRUE(p.FolderContainsFile(root + u"\\SYNC"_s, u"MAIN~PC1~20261218T143500.zip"_s));
    const QStringList found = p.FindFiles(root + u"\\Sync"_s, u"*.zip"_s);
    EXPECT_EQ(found, QStringList{root + u"\\Sync\\Main~PC1~20261218T143500.ZIP"_s});
    EXPECT_EQ(p.FindFolders(root), QStringList{root + u"\\Sync"_s});
}

TEST_F(WindowsFolders, PathsLongerThan260CharactersAreRefused)
{
    QString path = root + u'\\';
    while (path.size() < 261)
        path += u'a';
    ASSERT_EQ(path.size(), 261);
    EXPECT_FALSE(p.CreateFolder(path));
    EXPECT_FALSE(p.CreateNestedFolder(path));
    EXPECT_FALSE(p.DeleteFolder(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(p.CreateNestedFolder(u"\\\\server\\share"_s)) << "a UNC path needs a folder below its share";
}

TEST_F(WindowsFolders, TemporaryFoldersAndFilesTakeTheirNamesExclusively)
{
    const QString first = p.CreateTemporaryFolder(root, u"~suz"_s, true);
    const QString second = p.CreateTemporaryFolder(root, u"~suz"_s, true);
    EXPECT_EQ(first, root + u"\\~suz"_s);
    EXPECT_EQ(second, root + u"\\~suz1"_s);
    const QString file = Files::NewTemporaryFileName(root, u"suz"_s, u".tmp"_s);
    EXPECT_TRUE(file.startsWith(root + u"\\suz"_s)) << file.toStdString();
    EXPECT_TRUE(Files::FileExists(file));
    EXPECT_TRUE(p.DeleteFolder(first));
    EXPECT_TRUE(p.DeleteFolder(root, true));
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(WindowsFolders, MovesReplaceOnlyWhenAsked)
{
    const QString a = Touch(u"a.zip"_s);
    const QString b = Touch(u"b.zip"_s);
    ASSERT_TRUE(test::WriteAll(a, "new"));
    EXPECT_FALSE(Files::MoveFile(a, b, false));
    EXPECT_EQ(test::ReadAll(b), QByteArray("x"));
    EXPECT_TRUE(Files::MoveFile(a, b, true));
    EXPECT_EQ(test::ReadAll(b), QByteArray("new"));
    EXPECT_FALSE(Files::FileExists(a));
    EXPECT_FALSE(Files::CopyFile(b, root + u"\\B.ZIP"_s, true)) << "the same file in another case";
    EXPECT_TRUE(Files::CopyFile(b, root + u"\\c.zip"_s, true));
    EXPECT_FALSE(Files::CopyFile(b, root + u"\\c.zip"_s, true));
    EXPECT_EQ(p.FindFiles(root, u"*.part"_s), QStringList{QString()}) << "no partial copy is left";
}

TEST_F(WindowsFolders, HiddenAndSystemAttributesAreTheSystemsOwn)
{
    const QString plain = Touch(u"plain.txt"_s);
    const QString hidden = Touch(u"hidden.txt"_s);
    ASSERT_TRUE(SetFileAttributesW(hidden.toStdWString().c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(Files::HasAttribute(plain, 128));
    EXPECT_FALSE(Files::HasAttribute(plain, 2));
    EXPECT_TRUE(Files::HasAttribute(hidden, 2));
    EXPECT_FALSE(Files::HasAttribute(hidden, 128));
    EXPECT_TRUE(Files::HasAttribute(root, 16));
}

// --- Mapped drives

struct MappedRow {
    const char* name;
    QString path;
    unsigned long status;
    QString remote;
    QString resolved;
};
void PrintTo(const MappedRow& r, std::ostream* os) { *os << r.name; }
class MappedDriveLookup : public ::testing::TestWithParam<MappedRow> {};
TEST_P(MappedDriveLookup, GivesTheNetworkForm)
{
    const MappedRow& row = GetParam();
    QString asked;
    const auto lookup = [&](const QString& drive, unsigned long* status) {
        asked = drive;
        *status = row.status;
        return row.remote;
    };
    EXPECT_EQ(ResolveMappedDriveWith(row.path, lookup), row.resolved);
    if (row.path.size() >= 2 && row.path[1] == u':' && row.path[0].isLetter())
        EXPECT_EQ(asked, row.path.left(2));
    else
        EXPECT_EQ(asked, QString()) << "only drive paths are looked up";
}
const QString kRemoteWithNul = u"  \\\\srv\\s  "_s + QChar(0) + u"junk"_s;
INSTANTIATE_TEST_SUITE_P(
    Windows, MappedDriveLookup,
    ::testing::Values(
        MappedRow{"Connected", u"S:\\Data\\Sync"_s, 0, u"\\\\server\\share"_s, u"\\\\server\\share\\Data\\Sync"_s},
        MappedRow{"Remembered", u"S:\\Sync"_s, 1201, u"\\\\server\\share"_s, u"\\\\server\\share\\Sync"_s},
        MappedRow{"NotConnected", u"s:\\Sync"_s, 2250, u"\\\\server\\share"_s, u"\\\\server\\share\\Sync"_s},
        MappedRow{"BlanksAndNul", u"S:\\x"_s, 0, kRemoteWithNul, u"\\\\srv\\s\\x"_s},
        MappedRow{"LocalDrive", u"C:\\Data"_s, 2250, u""_s, u"C:\\Data"_s},
        MappedRow{"OtherFailure", u"S:\\Data"_s, 1200, u"\\\\server\\share"_s, u"S:\\Data"_s},
        MappedRow{"DriveOnly", u"S:"_s, 0, u"\\\\server\\share"_s, u"\\\\server\\share"_s},
        MappedRow{"Unc", u"\\\\server\\share\\Sync"_s, 0, u"\\\\other\\x"_s, u"\\\\server\\share\\Sync"_s},
        MappedRow{"Relative", u"Sync Local\\History"_s, 0, u"\\\\other\\x"_s, u"Sync Local\\History"_s},
        MappedRow{"DigitIsNoDrive", u"1:\\x"_s, 0, u"\\\\other\\x"_s, u"1:\\x"_s}),
    [](const auto& row) { return std::string(row.param.name); });

// The platform's own lookup: the system drive is local and stays as it is; a drive that
// test.sh made a network drive is looked up, and its remote name, when Wine or Windows
// gives one, is what the folder operations use.
TEST(WindowsMappedDrive, ThePlatformLookupIsUsed)
{
    const QString system = qEnvironmentVariable("SystemDrive");
    ASSERT_EQ(system.size(), 2);
    unsigned long status = 0;
    EXPECT_EQ(Windows::MappedDriveRemoteName(system, &status), QString());
    EXPECT_NE(status, 0u) << "a local drive has no connection";
    EXPECT_EQ(Paths2::ResolveMappedDrive(system + u"\\Data"_s), system + u"\\Data"_s);

    const QString drive = qEnvironmentVariable("KRNA_TEST_MAPPED_DRIVE");
    const QString folder = qEnvironmentVariable("KRNA_TEST_MAPPED_FOLDER");
    if (drive.isEmpty() || folder.isEmpty())
        return;
    QDir().mkpath(folder + u"/SYNC"_s);
    ASSERT_TRUE(test::WriteAll(folder + u"/SYNC/main~pc1~20261218T143500.zip"_s, "zip"));
    const QString remote = Windows::MappedDriveRemoteName(drive, &status);
    const QString base = remote.isEmpty() ? drive : remote;
    EXPECT_EQ(Paths2::ResolveMappedDrive(drive + u"\\SYNC"_s), base + u"\\SYNC"_s);
    EXPECT_TRUE(Paths().FolderExists(drive + u"\\SYNC"_s));
    EXPECT_EQ(Paths().FindFiles(drive + u"\\SYNC"_s, u"*.zip"_s),
              QStringList{base + u"\\SYNC\\main~pc1~20261218T143500.zip"_s});
}

// --- Sync file names on Windows file systems

TEST(WindowsSyncFileNames, EveryNameCanBeCreatedAndFoundAsWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = Native(dir.path()) + u'\\';
    // Device names, a colon, characters Windows refuses and a stamp: each part is safe.
    const QStringList names{
        SyncFileName(u"CON"_s, u"NUL"_s, u"20261218T143500"_s, u".zip"_s),
        SyncFileName(u"{AB12-CD34}"_s, u"aux:com1"_s, u"20261218T143501"_s, u".zip"_s),
        SyncFileName(u"MAIN"_s, u"a*b?c<d>e|f\\"_s, u"20261218T143502"_s, u".rhb"_s),
        SyncFileName(u"LPT1"_s, GetComputerToken(), u"20261218T143503"_s, u".zip"_s),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.contains(u':'));
        EXPECT_EQ(name.count(u'~'), 2);
        EXPECT_TRUE(test::WriteAll(folder + name, "x"));
        EXPECT_EQ(QDir(dir.path()).entryList({name}, QDir::Files), QStringList{name});
    }
}

// --- The process list

TEST(WindowsProcessList, FindsRunningProgramsByTheirFileName)
{
    const QString self = QFileInfo(Windows::ProgramFilePath()).fileName();
    ASSERT_TRUE(self.endsWith(u".exe"_s, Qt::CaseInsensitive)) << self.toStdString();
    const QString stem = self.chopped(4);
    EXPECT_TRUE(IsProcessRunning(self));
    EXPECT_TRUE(IsProcessRunning(self.toUpper()));
    EXPECT_TRUE(IsProcessRunning(stem)) << "a name without .exe finds the program";
    EXPECT_FALSE(IsProcessRunning(stem + u"-not-running.exe"_s));
    EXPECT_FALSE(IsProcessRunning(QString()));
}

// --- Version resources

TEST(WindowsVersionResource, TheProgramsCarryTheProjectVersion)
{
    EXPECT_EQ(GetFileVersion(QStringLiteral(KRNA_ADMIN_EXE)), QStringLiteral(KRNA_VERSION_TEXT ".0"));
    EXPECT_EQ(GetFileVersion(QStringLiteral(KRNA_AGENT_EXE)), QStringLiteral(KRNA_VERSION_TEXT ".0"));
    QTemporaryDir dir;
    const QString plain = dir.path() + u"/krna5.exe"_s;
    ASSERT_TRUE(test::WriteAll(plain, "MZ not a program"));
    EXPECT_EQ(GetFileVersion(plain), QString());
    EXPECT_EQ(GetFileVersion(dir.path() + u"/missing.exe"_s), QString());
}

// --- The waiting helper

TEST(WindowsWait, MessagesAreHandledAndDoNotEndTheWait)
{
    int argc = 1;
    char name[] = "windows_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    qunsetenv("KRNA_WAIT_SCALE");
    QElapsedTimer clock;
    clock.start();
    WaitSeconds(1);
    const qint64 waited = clock.elapsed();
    EXPECT_GE(waited, 950);
    EXPECT_GE(ticks, 3) << "timer ticks run inside the wait";
}

}  // namespace
