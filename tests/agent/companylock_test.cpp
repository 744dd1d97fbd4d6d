// The company lock between agents of two real OS users: the lock file one user made is
// locked by the other through a read-only descriptor, on the very same file, so that
// neither falls back to a lock of its own. Runs as root (it adds a test user); skipped
// with the reason otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "agent/CompanyLock.h"
#include "support/TestComputer.h"

namespace krna {
namespace {

const QString kUser = QStringLiteral("krna-locktest");
const char* const kHelperPath = "KRNA_LOCK_HELPER_DATABASE";

const char* ResultName(CompanyLock::Result result)
{
    switch (result) {
        case CompanyLock::Result::Locked:
            return "Locked";
        case CompanyLock::Result::Busy:
            return "Busy";
        case CompanyLock::Result::Fallback:
            return "Fallback";
        case CompanyLock::Result::Unlocked:
            return "Unlocked";
    }
    return "?";
}

// The other user's side: run by the test below as that user, it takes the lock of the
// database named in the environment and prints what it got.
TEST(CompanyLockHelper, TakeTheLockOfTheNamedDatabase)
{
    const QString database = qEnvironmentVariable(kHelperPath);
    if (database.isEmpty())
        GTEST_SKIP() << "run by CompanyLockAcrossUsers as the other OS user";
    test::TestComputer computer;
    CompanyLock lock;
    std::printf("lock-result=%s\n", ResultName(lock.TryLock(QStringLiteral("sqlite:") + database, {})));
    std::fflush(stdout);
}

QString RunAsOtherUser(const QString& database)
{
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kHelperPath), database);
    environment.insert(QStringLiteral("TMPDIR"), QFileInfo(database).absolutePath());
    helper.setProcessEnvironment(environment);
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    helper.start(QStringLiteral("runuser"), {QStringLiteral("-u"), kUser, QStringLiteral("--"), self,
                                             QStringLiteral("--gtest_filter=CompanyLockHelper.*")});
    if (!helper.waitForFinished(60000))
        return QStringLiteral("helper did not end");
    const QString output = QString::fromLocal8Bit(helper.readAllStandardOutput());
    const qsizetype at = output.indexOf(QStringLiteral("lock-result="));
    return at < 0 ? QStringLiteral("no result: ") + output + QString::fromLocal8Bit(helper.readAllStandardError())
                  : output.mid(at + 12).section(u'\n', 0, 0);
}

TEST(CompanyLockAcrossUsers, AnotherUsersAgentIsKeptOutOnTheSameFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to add a second OS user and run a process as it";
    if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("-u"), kUser}) != 0 &&
        QProcess::execute(QStringLiteral("useradd"),
                          {QStringLiteral("--system"), QStringLiteral("--no-create-home"), kUser}) != 0)
        GTEST_SKIP() << "the test user could not be added (useradd failed)";

    // A company folder every user of the company may write, as a shared database's is.
    QTemporaryDir dir(QStringLiteral("/tmp/krna-lock-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString database = dir.path() + QStringLiteral("/acme.db");
    test::TestComputer computer;

    {
        CompanyLock mine;
        ASSERT_EQ(mine.TryLock(QStringLiteral("sqlite:") + database, {}), CompanyLock::Result::Locked);
        struct stat info {};
        ASSERT_EQ(
            ::stat(QFile::encodeName(SqliteCompanyLockPath(QStringLiteral("sqlite:") + database)).constData(), &info),
            0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(RunAsOtherUser(database), QStringLiteral("Busy")) << "the other user's agent stays off";
    }
    EXPECT_EQ(RunAsOtherUser(database), QStringLiteral("Locked")) << "and takes the same lock once it is free";
}

}  // namespace
}  // namespace krna
