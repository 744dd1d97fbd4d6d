// Fault sweep over the file operations of the change exchange. For each exchange
// cycle the file operations of a clean run are counted (every open, read, write,
// sync, rename, delete, listing, folder creation and free-space query goes through the
// agent's file system, shared/FileSystem.h); then, from the same starting state every
// time, the i-th of them fails as a disk or share fails (no space, I/O error,
// permission denied, not found, in turn), the cycle runs twice more on a healthy disk,
// and the fleet must be back in step: every copy compares equal, every edit has
// arrived everywhere, and no sync file is left in the SYNC folder that a receiver
// should have taken.
#include <QFile>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "shared/FileSystem.h"
#include "shared/Paths2.h"
#include "support/SyncFleet.h"

namespace krna::test {
namespace {

enum class CycleKind {
    ToMain,     // SendChangesToMain on A, then ApplyChangesFromRoamingWorkstations on main
    ToRoaming,  // SendChangesToRoamingWorkstations on main, then ApplyChangesFromMain on A
};

// The errors a failed operation gives, taken in turn.
constexpr int kErrors[] = {ENOSPC, EIO, EACCES, ENOENT};

// Every operation up to kEveryUpTo, then evenly spaced up to kMaxSamples in all.
constexpr int kEveryUpTo = 30;
constexpr int kMaxSamples = 50;

std::vector<qint64> Samples(qint64 n)
{
    std::vector<qint64> samples;
    for (qint64 i = 1; i <= std::min<qint64>(n, kEveryUpTo); ++i) samples.push_back(i);
    if (n > kEveryUpTo) {
        const qint64 rest = kMaxSamples - kEveryUpTo;
        const qint64 step = std::max<qint64>(1, (n - kEveryUpTo + rest - 1) / rest);
        for (qint64 i = kEveryUpTo + step; i <= n; i += step) samples.push_back(i);
        if (samples.back() != n)
            samples.push_back(n);
    }
    return samples;
}

RealFileSystem& RealFs()
{
    static RealFileSystem real;
    return real;
}

class FileFaultSweep : public FleetTest {
protected:
    void SetUp() override
    {
        FleetTest::SetUp();
        if (HasFatalFailure())
            return;
        Edit();
        ASSERT_TRUE(TakeSnapshot());
    }

    // The edits every run starts from: inserts, updates and deletes on each copy, and
    // an order on A (number sync and order backup).
    void Edit()
    {
        NewCustomer(m_a.psd, QStringLiteral("FS-A1"), QStringLiteral("Ada"));
        m_product = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Products ORDER BY ID"));
        Exec(m_a.psd, QStringLiteral("UPDATE Products SET Price = {0} WHERE UniqueID = '{1}'"), {77.25, m_product});
        m_phoneLabel = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM PhoneLabels ORDER BY ID"));
        Exec(m_a.psd, QStringLiteral("DELETE FROM PhoneLabels WHERE UniqueID = '{0}'"), {m_phoneLabel});
        Exec(m_a.psd,
             QStringLiteral(
                 "INSERT INTO Orders (OrderNumber, ReferenceNumber, State, Total) VALUES ({0}, {1}, {2}, {3})"),
             {8101, 11, 1, 99.0});

        NewCustomer(m_main.psd, QStringLiteral("FS-M1"), QStringLiteral("Max"));
        m_mainCustomer = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Customers ORDER BY ID"));
        Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = '{0}' WHERE UniqueID = '{1}'"),
             {QStringLiteral("swept on main"), m_mainCustomer});
        m_terms = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Terms ORDER BY ID"));
        Exec(m_main.psd, QStringLiteral("DELETE FROM Terms WHERE UniqueID = '{0}'"), {m_terms});

        NewCustomer(m_b.psd, QStringLiteral("FS-B1"), QStringLiteral("Bea"));
        ASSERT_FALSE(m_product.isEmpty() || m_phoneLabel.isEmpty() || m_mainCustomer.isEmpty() || m_terms.isEmpty());
    }

    // The edits missing from a copy ("" when it has them all). Equal copies could still
    // have lost an edit everywhere.
    QString MissingEdits(const TestCompany& copy)
    {
        std::unique_ptr<Database> db = OpenDb(copy.psd);
        if (!db)
            return QStringLiteral("cannot open");
        const auto count = [&](const QString& sql, const QVariantList& values) {
            return db->ExecuteScaler(sql, values).toLongLong();
        };
        QStringList missing;
        for (const char* number : {"FS-A1", "FS-M1", "FS-B1"}) {
            if (count(QStringLiteral("SELECT COUNT(*) FROM Customers WHERE CustomerNumber = '{0}'"),
                      {QString::fromLatin1(number)}) != 1)
                missing << QString::fromLatin1(number);
        }
        if (db->ExecuteScaler(QStringLiteral("SELECT Price FROM Products WHERE UniqueID = '{0}'"), {m_product}) !=
            u"77.25")
            missing << QStringLiteral("price");
        if (count(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {m_phoneLabel}) != 0)
            missing << QStringLiteral("phone label deletion");
        if (db->ExecuteScaler(QStringLiteral("SELECT Notes FROM Customers WHERE UniqueID = '{0}'"), {m_mainCustomer}) !=
            u"swept on main")
            missing << QStringLiteral("notes");
        if (count(QStringLiteral("SELECT COUNT(*) FROM Terms WHERE UniqueID = '{0}'"), {m_terms}) != 0)
            missing << QStringLiteral("terms deletion");
        return missing.join(u", ");
    }

    // Runs work with the company opened on its computer; the steps' file operations go
    // through the failing file system (opening the company is not counted).
    void Steps(TestComputer& pc, const TestCompany& company, const std::function<void()>& work)
    {
        AsCompany(pc, company, [&] {
            ScopedFileSystem use(*m_files);
            work();
        });
    }

    // One cycle; its file operation failAt fails with error (0: none). The operations
    // counted are left in m_counted.
    void RunCycle(CycleKind kind, qint64 failAt, int error = 0)
    {
        FailingFileSystem files(RealFs());
        files.FailNth(failAt, error);
        m_files = &files;
        switch (kind) {
            case CycleKind::ToMain:
                Steps(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
                Steps(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });
                break;
            case CycleKind::ToRoaming:
                Steps(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });
                Steps(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
                break;
        }
        m_counted = files.Operations();
        m_refused = files.LastRefused();
        m_files = nullptr;
    }

    void Settle()
    {
        RunRoaming(m_aPc, m_a);
        RunRoaming(m_bPc, m_b);
        RunMain();
        RunRoaming(m_aPc, m_a);
        RunRoaming(m_bPc, m_b);
    }

    // The sync files in the SYNC folder as "recipient<-sender #sequence".
    std::multiset<std::string> Waiting()
    {
        std::multiset<std::string> result;
        const std::map<QString, QString> names{{NormalizeUniqueID(m_main.uniqueId), QStringLiteral("main")},
                                               {NormalizeUniqueID(m_a.uniqueId), QStringLiteral("A")},
                                               {NormalizeUniqueID(m_b.uniqueId), QStringLiteral("B")}};
        const auto nameOf = [&](const QString& id) {
            const auto found = names.find(NormalizeUniqueID(id));
            return found == names.end() ? QStringLiteral("'") + id + QStringLiteral("'") : found->second;
        };
        AsCompany(m_mainPc, m_main, [&] {
            SyncFileList all = NewSyncFileList();
            FindSyncFiles(all);
            for (SyncFileEntry& entry : all) {
                if (entry.Path.isEmpty())
                    continue;
                ReadSyncFileHeader(entry);
                result.insert((nameOf(entry.Recipient) + QStringLiteral("<-") + nameOf(entry.From) +
                               QStringLiteral(" #") + QString::number(entry.Sequence))
                                  .toStdString());
            }
        });
        return result;
    }

    static std::string Joined(const std::multiset<std::string>& files)
    {
        std::string text;
        for (const std::string& file : files) text += (text.empty() ? "" : ", ") + file;
        return text.empty() ? "(none)" : text;
    }

    // The error, warning, injection and take-back lines the computers logged.
    std::string ErrorLines()
    {
        std::string text;
        for (const TestComputer* pc : {&m_mainPc, &m_aPc, &m_bPc}) {
            for (const QString& line : pc->LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
                if (line.contains(QStringLiteral("Error")) || line.contains(QStringLiteral("Warning")) ||
                    line.contains(QStringLiteral("Injected")) || line.contains(QStringLiteral("taken back")) ||
                    line.contains(QStringLiteral("tried once more")))
                    text += "    " + pc->Paths().computerName.toStdString() + ": " + line.toStdString() + "\n";
            }
        }
        return text;
    }

    // "" when every copy compares equal with the main system and has every edit.
    QString Differences()
    {
        QString report;
        for (const TestCompany* copy : {&m_main, &m_a, &m_b}) {
            if (copy != &m_main) {
                QString one;
                if (!CompaniesEqual(m_main.psd, copy->psd, &one))
                    report += copy->name + QStringLiteral(" differs from the main system: ") + one + u'\n';
            }
            const QString missing = MissingEdits(*copy);
            if (!missing.isEmpty())
                report += copy->name + QStringLiteral(" lacks: ") + missing + u'\n';
        }
        return report;
    }

    void SweepAll(CycleKind kind)
    {
        ASSERT_TRUE(RestoreSnapshot());
        RunCycle(kind, 0);
        const qint64 clean = m_counted;
        RunCycle(kind, 0);
        RunCycle(kind, 0);
        const std::multiset<std::string> cleanWaiting = Waiting();
        Settle();
        ASSERT_TRUE(Waiting().empty()) << Joined(Waiting());
        ASSERT_TRUE(Differences().isEmpty()) << Differences().toStdString();
        ASSERT_TRUE(RestoreSnapshot());
        RunCycle(kind, 0);
        ASSERT_EQ(m_counted, clean) << "the file operations of a clean run are not repeatable";
        ASSERT_GT(clean, 0);

        const std::vector<qint64> samples = Samples(clean);
        std::cout << "  " << clean << " file operations in a clean run; " << samples.size()
                  << " of them failed in turn\n";
        std::size_t n = 0;
        for (const qint64 failAt : samples) {
            const int error = kErrors[n++ % std::size(kErrors)];
            ASSERT_TRUE(RestoreSnapshot());
            RunCycle(kind, failAt, error);
            const QString refused = m_refused;
            RunCycle(kind, 0);
            RunCycle(kind, 0);
            const std::multiset<std::string> waiting = Waiting();
            Settle();
            const std::multiset<std::string> settled = Waiting();
            const QString differences = Differences();
            if (differences.isEmpty() && settled.empty())
                continue;
            ADD_FAILURE() << "file operation " << failAt << " of " << clean << " failed (" << std::strerror(error)
                          << "): " << refused.toStdString()
                          << "\n  waiting after the two clean cycles: " << Joined(waiting) << " (a clean run leaves "
                          << Joined(cleanWaiting) << ")\n  waiting after the fleet settled: " << Joined(settled)
                          << "\n  compare: " << (differences.isEmpty() ? "equal" : differences.toStdString())
                          << "\n  log:\n"
                          << ErrorLines();
        }
    }

    FailingFileSystem* m_files = nullptr;
    qint64 m_counted = 0;
    QString m_refused;
    QString m_product, m_phoneLabel, m_mainCustomer, m_terms;
};

TEST_F(FileFaultSweep, ChangesToMain)
{
    SweepAll(CycleKind::ToMain);
}

TEST_F(FileFaultSweep, ChangesToRoaming)
{
    SweepAll(CycleKind::ToRoaming);
}

}  // namespace
}  // namespace krna::test
