// A stop (SIGTERM) sent at random moments of a long main pass, while it backs up hundreds
// of orders before the change file that carries them: the agent ends promptly, leaves no
// half of a backup or a sync file behind, and the passes after it bring every copy level.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <iostream>
#include <random>

#include "ProcessFleet.h"

namespace krna::e2e {
namespace {

// Files under folder whose name ends as a partial file's does (a backup being packed, a
// sync file being delivered).
QStringList PartialFiles(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral(".partial")))
            found << path;
    }
    return found;
}

TEST(StopDuringOrderBackups, EndsPromptlyWithNothingHalfDoneAndTheCopiesLevel)
{
    ProcessFleet fleet(1);
    QString why;
    // 400 orders, none of them on the laptop yet (orders travel in change files only).
    ASSERT_TRUE(fleet.Create(400, &why)) << why.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why)) << why.toStdString();
    SimComputer& main = fleet.Main();
    SimComputer& laptop = fleet.Laptop(1);

    const unsigned seed = std::random_device{}();
    std::cout << "  seed " << seed << "\n";
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(50, 1500);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(fleet.Sql(main, QStringLiteral("UPDATE Orders SET Notes = 'round %1 ' || ID").arg(round), &why))
            << why.toStdString();
        std::unique_ptr<QProcess> pass =
            main.Start({QStringLiteral("--once"), QStringLiteral("/Companies"), main.CompaniesDir()});
        ASSERT_EQ(pass->state(), QProcess::Running);
        const int after = moment(random);
        QThread::msleep(static_cast<unsigned long>(after));
        QElapsedTimer stopping;
        stopping.start();
        pass->terminate();  // SIGTERM
        // The stop is looked at for every order and file; the bound here leaves room for a
        // machine under load (bench/passes.sh orders measures the time on a quiet one).
        ASSERT_TRUE(pass->waitForFinished(5000)) << "round " << round << ": the pass did not end 5 s after SIGTERM";
        std::cout << "  round " << round << ": SIGTERM after " << after << " ms, ended " << stopping.elapsed()
                  << " ms later\n";
        EXPECT_TRUE(PartialFiles(main.Home()).isEmpty()) << PartialFiles(main.Home()).join(u',').toStdString();
        EXPECT_TRUE(PartialFiles(main.DataDir()).isEmpty());
    }

    // The passes after the stops: everything the stopped passes left is sent and taken.
    for (int settle = 0; settle < 3; ++settle) {
        ASSERT_TRUE(fleet.Pass(main, &why)) << why.toStdString();
        ASSERT_TRUE(fleet.Pass(laptop, &why)) << why.toStdString();
    }
    EXPECT_TRUE(fleet.AllEqual(&why)) << why.toStdString();
    EXPECT_EQ(fleet.Value(laptop, QStringLiteral("SELECT COUNT(*) FROM Orders WHERE Notes LIKE 'round 3 %'")),
              QStringLiteral("400"));
    EXPECT_TRUE(PartialFiles(main.SyncFolder()).isEmpty());
}

}  // namespace
}  // namespace krna::e2e
