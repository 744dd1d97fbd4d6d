// What the agent makes on the local disk is for its own user: working folders 0700,
// files 0600, in a shared temporary folder a folder of the user's own that another
// user cannot take first, and a clear error when the temporary folder is not safe.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <functional>

#include "TestComputer.h"
#include "shared/Computer.h"
#include "shared/Files.h"
#include "shared/Paths2.h"

namespace krna::test {
namespace {

unsigned ModeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFF;
    return unsigned(st.st_mode) & 07777u;
}

class PermissionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        computer = std::make_unique<TestComputer>();
        computer->EnableDebugLog();
        shared = computer->Dir() + QStringLiteral("/tmp");
        ASSERT_TRUE(QDir().mkpath(shared));
        paths = computer->Paths();
        paths.tempFolder = shared;
        Computer::Use(paths);
        own = shared + QStringLiteral("/krna5rwsync-") + QString::number(::geteuid());
    }
    void TearDown() override { computer.reset(); }
    // Makes the temporary folder shared like /tmp (sticky, writable by everyone) or not.
    void SetMode(unsigned mode) { ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), mode_t(mode)), 0); }

    std::unique_ptr<TestComputer> computer;
    ComputerPaths paths;
    QString shared, own;
};

TEST_F(PermissionsTest, APrivateTemporaryFolderIsUsedAsItIs)
{
    SetMode(0755);
    EXPECT_EQ(Paths().GetTemporaryFolder(), shared + QLatin1Char('/'));
    const QString work = Paths().CreateTemporaryFolder();
    EXPECT_EQ(work, shared + QStringLiteral("/~suz"));
    EXPECT_EQ(ModeOf(work), 0700u);
}

TEST_F(PermissionsTest, ASharedTemporaryFolderGetsAFolderOfTheUsersOwn)
{
    SetMode(01777);
    EXPECT_EQ(Paths().GetTemporaryFolder(), own + QLatin1Char('/'));
    EXPECT_EQ(ModeOf(own), 0700u);
    const QString work = Paths().CreateTemporaryFolder();
    EXPECT_EQ(work, own + QStringLiteral("/~suz"));
    EXPECT_EQ(ModeOf(work), 0700u);
    // The fixed names another user could create in the shared folder are not used.
    ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/~suz1")));
    EXPECT_EQ(Paths().CreateTemporaryFolder(), own + QStringLiteral("/~suz1"));

    const QString file = Files::NewTemporaryFileName({}, QStringLiteral("suz"), QStringLiteral(".zip"));
    EXPECT_TRUE(file.startsWith(own + QLatin1Char('/')));
    EXPECT_EQ(ModeOf(file), 0600u);
    const QString text = work + QStringLiteral("/sequence.dat");
    ASSERT_EQ(Files::WriteTextFile(text, QStringLiteral("data.xml")), 1);
    EXPECT_EQ(ModeOf(text), 0600u);
    // Loose permissions on the user's own folder are tightened.
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    EXPECT_EQ(Paths().GetTemporaryFolder(), own + QLatin1Char('/'));
    EXPECT_EQ(ModeOf(own), 0700u);
}

TEST_F(PermissionsTest, FoldersTheAgentMakesAreItsOwn)
{
    SetMode(0755);
    const QString nested = computer->Dir() + QStringLiteral("/root/Sync Local/Quarantine/2026/12");
    ASSERT_TRUE(Paths().CreateNestedFolder(nested));
    EXPECT_EQ(ModeOf(nested), 0700u);
    EXPECT_EQ(ModeOf(computer->Dir() + QStringLiteral("/root/Sync Local")), 0700u);
}

// A copy for a shared folder keeps the creator's default permissions (another user's
// agent reads the SYNC folder), also from a private source.
TEST_F(PermissionsTest, CopiesAreForWhoeverReadsTheDestination)
{
    SetMode(0755);
    const QString source = Files::NewTemporaryFileName({}, QStringLiteral("suz"), QStringLiteral(".zip"));
    ASSERT_EQ(ModeOf(source), 0600u);
    const mode_t mask = ::umask(022);
    const QString copy = computer->Dir() + QStringLiteral("/copy.zip");
    EXPECT_TRUE(Files::CopyFile(source, copy, true));
    ::umask(mask);
    EXPECT_EQ(ModeOf(copy), 0644u);
}

TEST_F(PermissionsTest, AnUnsafeTemporaryFolderIsAClearError)
{
    struct Case {
        const char* name;
        unsigned sharedMode;
        bool needsRoot;  // making a folder of another user
        std::function<void(const QString& own)> prepare;
        const char* says;
    };
    const Case cases[] = {
        {"WritableByOthersWithoutStickyBit", 0777, false, [](const QString&) {},
         "other users may write to it and remove or replace what this user puts there"},
        {"OwnNameTakenByAnotherUser", 01777, true,
         [](const QString& path) {
             ASSERT_TRUE(QDir().mkpath(path));
             ASSERT_EQ(::chown(QFile::encodeName(path).constData(), ::geteuid() + 4321, gid_t(-1)), 0);
         },
         "it belongs to another user"},
        {"OwnNameIsALink", 01777, false,
         [this](const QString& path) {
             const QString elsewhere = computer->Dir() + QStringLiteral("/elsewhere");
             ASSERT_TRUE(QDir().mkpath(elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, path));
         },
         "it is not a folder"},
        {"OwnNameIsAFile", 01777, false, [](const QString& path) { QFile(path).open(QIODevice::WriteOnly); },
         "it is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        QDir(own).removeRecursively();
        QFile::remove(own);
        SetMode(c.sharedMode);
        c.prepare(own);
        Computer::Use(paths);
        EXPECT_EQ(Paths().GetTemporaryFolder(), QString());
        EXPECT_EQ(Paths().CreateTemporaryFolder(), QString());
        EXPECT_EQ(Files::NewTemporaryFileName({}, QStringLiteral("suz"), QStringLiteral(".zip")), QString());
        const QString log = computer->LogText();
        EXPECT_TRUE(log.contains(QStringLiteral("is not safe to use: ") + QString::fromLatin1(c.says)))
            << log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(shared + QStringLiteral("/~suz")));
    }
}

}  // namespace
}  // namespace krna::test
