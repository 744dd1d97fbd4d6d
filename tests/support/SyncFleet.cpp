/*
 * Builds a main company and its roaming copies in one temporary folder and runs sync passes on
 * them inside the test process. The simulated computers share process-wide state (the active
 * computer, the agent's unique IDs, the clock), so each pass activates its computer and clears the
 * IDs before it opens the company. Create comes first, then Handshake; after that passes, direct
 * SQL and comparisons can be mixed. A workstation B that was not made is known by its empty psd,
 * which the loops over copies test.
 */
#include "SyncFleet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "agent/SyncRun.h"
#include "platform/AgentState.h"
#include "platform/Database.h"
#include "shared/Clock.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"

namespace krna::test {

namespace {

QString ValueOf(const QString& connection, const QString& sql, const QVariantList& values)
{
    Database db(connection);
    EXPECT_TRUE(db.IsOpen()) << connection.toStdString();
    // The fallback text tells a statement without a result from one that found an empty string.
    // The failure does not stop the test, and the fallback is returned, which MainNumber and
    // RoamingNumber turn into 0.
    const QString value = db.ExecuteScaler(sql, values, QStringLiteral("<none>"));
    EXPECT_NE(value, QStringLiteral("<none>"))
        << Database::DisplayText(sql, values).toStdString() << ": " << db.LastSQLErrorDescription().toStdString();
    return value;
}

qint64 ExecOn(const QString& connection, const QString& sql, const QVariantList& values)
{
    Database db(connection);
    const qint64 rows = db.ExecuteNonQuery(sql, values);
    // A negative count is a failed statement; 0 rows is accepted, so a test that needs a row
    // changed must check the result.
    EXPECT_GE(rows, 0) << Database::DisplayText(sql, values).toStdString() << ": "
                       << db.LastSQLErrorDescription().toStdString();
    return rows;
}

const QString kRowState = QStringLiteral("SELECT SyncState FROM RoamingWorkstations WHERE UniqueID = '{0}'");

bool CopyTree(const QString& from, const QString& to)
{
    // The folder is made before its entries are copied, so an empty folder is kept in the copy as
    // well.
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo& info :
         QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString target = to + QLatin1Char('/') + info.fileName();
        // QFile::copy does not overwrite, so the target must not hold a file of the same name.
        // This is why TakeSnapshot removes the old snapshot and RestoreSnapshot clears each folder
        // before copying.
        if (info.isDir() ? !CopyTree(info.filePath(), target) : !QFile::copy(info.filePath(), target))
            return false;
    }
    return true;
}

// Empties folder; the folder itself stays (the computers' paths point into it).
bool ClearFolder(const QString& folder)
{
    for (const QFileInfo& info :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (!(info.isDir() ? QDir(info.filePath()).removeRecursively() : QFile::remove(info.filePath())))
            return false;
    }
    return true;
}

}  // namespace

SyncFleet::SyncFleet(SqlEngine mainEngine) : m_mainEngine(mainEngine)
{
    // Set for the whole process, and still set after the fleet is gone.
    qputenv("KRNA_WAIT_SCALE", "0");
    m_sync = m_dir.path() + QStringLiteral("/SYNC");
    m_mainPc.EnableDebugLog();
    m_aPc.EnableDebugLog();
    m_bPc.EnableDebugLog();
}

// The clock and the agent state belong to the process and not to the fleet, so they are reset here
// lest the next test start with them.
SyncFleet::~SyncFleet()
{
    Clock::ClearForTesting();
    ResetAgentStateForTesting();
}

// The order matters: the roaming companies are made from the main company's psd, and each company
// is made with its own computer active. Seeding comes before the copies are made. An empty psd is
// how a failed creation shows.
bool SyncFleet::Create(int seedRows, int workstations, const QString& roamingConnection)
{
    if (!m_dir.isValid()) {
        ADD_FAILURE() << "no temporary folder for the fleet";
        return false;
    }
    QString mainConnection;
    if (m_mainEngine == SqlEngine::PostgreSQL) {
        mainConnection = NewDatabase(m_mainEngine, {}, QStringLiteral("fleet_main"));
        if (mainConnection.isEmpty())
            return false;
    }
    m_mainPc.Activate();
    m_main = CreateMainCompany(m_dir.path() + QStringLiteral("/main"), m_sync, mainConnection);
    if (m_main.psd.isEmpty())
        return false;
    if (seedRows > 0 && !SeedCompany(m_main.psd, seedRows))
        return false;
    m_aPc.Activate();
    m_a = CreateRoamingCompany(m_main.psd, m_dir.path() + QStringLiteral("/a"), m_sync, roamingConnection,
                               QStringLiteral("LaptopA"), QStringLiteral("roaming"));
    if (m_a.psd.isEmpty())
        return false;
    // m_b stays empty from here on, and the rest of the fleet takes that as no workstation B.
    if (workstations < 2)
        return true;
    m_bPc.Activate();
    m_b = CreateRoamingCompany(m_main.psd, m_dir.path() + QStringLiteral("/b"), m_sync, {}, QStringLiteral("LaptopB"),
                               QStringLiteral("roaming"));
    return !m_b.psd.isEmpty();
}

bool SyncFleet::Handshake()
{
    // Request; receive and send; take and acknowledge; receive the acknowledge.
    for (int round = 0; round < 2; ++round) {
        RunRoaming(m_aPc, m_a);
        if (!m_b.psd.isEmpty())
            RunRoaming(m_bPc, m_b);
        RunMain();
    }
    bool ready = true;
    for (const TestCompany* copy : {&m_a, &m_b}) {
        if (copy->psd.isEmpty())
            continue;
        // The copy's own state is read through its psd, the main system's row on the main
        // database's connection; the two must agree.
        const qint64 state = CompanyNumber(*copy, QStringLiteral("SyncState"));
        const qint64 row = MainNumber(kRowState, {copy->uniqueId});
        EXPECT_EQ(state, 4) << copy->name.toStdString() << ": the copy's state after the initial sync";
        EXPECT_EQ(row, 4) << copy->name.toStdString() << ": its row's state on the main system";
        // Collected rather than returned at once, so that a failure of A does not hide the state
        // of B.
        ready = ready && state == 4 && row == 4;
    }
    return ready;
}

// A failed ASSERT leaves this function alone: work is not run, the test is marked failed and the
// caller goes on. Work runs before the return, so lambdas may capture locals by reference. The
// company stays open until work is done.
void SyncFleet::AsCompany(TestComputer& pc, const TestCompany& company, const std::function<void()>& work)
{
    pc.Activate();
    // Each computer is an agent process of its own: nothing read for another one stays.
    Agent().MainUniqueID.clear();
    Agent().LocalUniqueID.clear();
    OpenedCompany opened(company.psd);
    ASSERT_TRUE(opened.IsOpen()) << company.psd.toStdString();
    work();
}

// Like AsCompany, but hands the opened company to work, for steps such as MakeSyncFile that need
// its engine.
void SyncFleet::AsMain(const std::function<void(OpenedCompany&)>& work)
{
    m_mainPc.Activate();
    Agent().MainUniqueID.clear();
    Agent().LocalUniqueID.clear();
    OpenedCompany company(m_main.psd);
    ASSERT_TRUE(company.IsOpen()) << "main company " << m_main.psd.toStdString();
    work(company);
}

void SyncFleet::AsRoaming(const std::function<void(OpenedCompany&)>& work)
{
    m_aPc.Activate();
    Agent().MainUniqueID.clear();
    Agent().LocalUniqueID.clear();
    OpenedCompany company(m_a.psd);
    ASSERT_TRUE(company.IsOpen()) << "roaming company " << m_a.psd.toStdString();
    work(company);
}

namespace {

// The report the sync run makes of the company it has open, after its sequence.
CompanyReport JudgedReport(const TestCompany& company, const SequenceOutcome& sequence, const QString& role)
{
    CompanyReport report;
    report.psd = company.psd;
    report.name = company.name;
    report.role = role;
    JudgeSequence(report, sequence);
    return report;
}

}  // namespace

// If the company cannot be opened, the report comes back as constructed, next to the recorded
// failure.
CompanyReport SyncFleet::RunRoaming(TestComputer& pc, const TestCompany& company)
{
    CompanyReport report;
    // The sequence runs as an argument of JudgedReport, so it has ended before it is judged, and
    // the company is still open while that happens.
    AsCompany(pc, company,
              [&] { report = JudgedReport(company, SyncAsRoaming(&m_status), QStringLiteral("roaming")); });
    return report;
}

CompanyReport SyncFleet::RunMain()
{
    CompanyReport report;
    AsCompany(m_mainPc, m_main, [&] { report = JudgedReport(m_main, SyncAsMain(&m_status), QStringLiteral("main")); });
    return report;
}

// With rounds = 2 and two workstations the passes are A, B, main, A, B, main, A, B. With rounds =
// 0 just the closing workstation passes run.
void SyncFleet::Cycle(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        RunRoaming(m_aPc, m_a);
        if (!m_b.psd.isEmpty())
            RunRoaming(m_bPc, m_b);
        RunMain();
    }
    RunRoaming(m_aPc, m_a);
    if (!m_b.psd.isEmpty())
        RunRoaming(m_bPc, m_b);
}

QString SyncFleet::MainValue(const QString& sql, const QVariantList& values)
{
    return ValueOf(m_main.database, sql, values);
}

QString SyncFleet::RoamingValue(const QString& sql, const QVariantList& values)
{
    return ValueOf(m_a.database, sql, values);
}

qint64 SyncFleet::MainNumber(const QString& sql, const QVariantList& values)
{
    return MainValue(sql, values).toLongLong();
}

qint64 SyncFleet::RoamingNumber(const QString& sql, const QVariantList& values)
{
    return RoamingValue(sql, values).toLongLong();
}

qint64 SyncFleet::MainExec(const QString& sql, const QVariantList& values)
{
    return ExecOn(m_main.database, sql, values);
}

qint64 SyncFleet::RoamingExec(const QString& sql, const QVariantList& values)
{
    return ExecOn(m_a.database, sql, values);
}

// The column name is joined into the statement as text and not bound, so it must be a plain column
// name or expression.
qint64 SyncFleet::CompanyNumber(const TestCompany& copy, const QString& column)
{
    return Number(copy.psd, QStringLiteral("SELECT ") + column + QStringLiteral(" FROM Company"));
}

qint64 SyncFleet::RowNumber(const TestCompany& workstation, const QString& column)
{
    return Number(
        m_main.psd,
        QStringLiteral("SELECT ") + column + QStringLiteral(" FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
        {workstation.uniqueId});
}

QString SyncFleet::RowId(const TestCompany& workstation)
{
    return Scalar(m_main.psd, QStringLiteral("SELECT ID FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                  {workstation.uniqueId});
}

// Asks for exactly one row, so a customer that a sync inserted twice gives false as well.
bool SyncFleet::HasCustomer(const TestCompany& copy, const QString& number)
{
    return Number(copy.psd, QStringLiteral("SELECT COUNT(*) FROM Customers WHERE CustomerNumber = '{0}'"), {number}) ==
           1;
}

QStringList SyncFleet::SyncFilePaths() const
{
    QStringList paths;
    const QDir folder(m_sync);
    for (const QString& name : folder.entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name))
        paths << folder.filePath(name);
    return paths;
}

QStringList SyncFleet::SyncFilePathsFor(const QString& uniqueId) const
{
    QStringList paths;
    for (const QString& path : SyncFilePaths()) {
        // The recipient is the part before the first tilde: "X~Y~1.zip" gives "X". A name without
        // a tilde gives the whole name, "X.zip", which matches no plain ID.
        const QString recipient = QFileInfo(path).fileName().section(QLatin1Char('~'), 0, 0);
        if (NormalizeUniqueID(recipient) == NormalizeUniqueID(uniqueId))
            paths << path;
    }
    return paths;
}

SyncFileList SyncFleet::FilesFromTo(const TestCompany& from, const TestCompany& to)
{
    SyncFileList result;
    // SyncFilesFor is given no folder, so the main computer is put in force and its company opened
    // for the search.
    AsCompany(m_mainPc, m_main, [&] {
        for (const SyncFileEntry& entry : SyncFilesFor(to.uniqueId)) {
            // The sender is compared without case but not normalised, unlike the recipient, so
            // braces count here.
            if (entry.From.compare(from.uniqueId, Qt::CaseInsensitive) == 0)
                result.append(entry);
        }
    });
    return result;
}

// A length at or past the end of the log gives an empty text.
QString SyncFleet::MainLogSince(qsizetype from) const
{
    return m_mainPc.LogText().mid(from);
}

QString SyncFleet::RoamingLogSince(qsizetype from) const
{
    return m_aPc.LogText().mid(from);
}

QStringList SyncFleet::WorkingFolders(const TestComputer& computer)
{
    return QDir(computer.Paths().tempFolder).entryList({QStringLiteral("~suz*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

void SyncFleet::ExpectCopiesEqual()
{
    for (const TestCompany* copy : {&m_a, &m_b}) {
        if (copy->psd.isEmpty())
            continue;
        QString report;
        EXPECT_TRUE(CompaniesEqual(m_main.psd, copy->psd, &report))
            << copy->name.toStdString() << ": " << report.toStdString();
    }
}

std::map<QString, QString> SyncFleet::SnapshotFolders() const
{
    // TakeSnapshot and RestoreSnapshot both walk this map, so a folder added here is saved and put
    // back under the same name.
    std::map<QString, QString> folders{{QStringLiteral("main"), QFileInfo(m_main.psd).absolutePath()},
                                       {QStringLiteral("a"), QFileInfo(m_a.psd).absolutePath()},
                                       {QStringLiteral("sync"), m_sync},
                                       {QStringLiteral("mainpc"), m_mainPc.Dir()},
                                       {QStringLiteral("apc"), m_aPc.Dir()}};
    // Without B the empty psd names no folder of the fleet, and RestoreSnapshot empties each
    // folder it is given.
    if (!m_b.psd.isEmpty()) {
        folders[QStringLiteral("b")] = QFileInfo(m_b.psd).absolutePath();
        folders[QStringLiteral("bpc")] = m_bPc.Dir();
    }
    return folders;
}

bool SyncFleet::TakeSnapshot()
{
    const QString snapshot = m_dir.path() + QStringLiteral("/snapshot");
    // Removing a folder that does not exist succeeds, so the first snapshot passes here too.
    if (!QDir(snapshot).removeRecursively()) {
        ADD_FAILURE() << "cannot remove the old snapshot " << snapshot.toStdString();
        return false;
    }
    for (const auto& [name, folder] : SnapshotFolders()) {
        if (!CopyTree(folder, snapshot + QLatin1Char('/') + name)) {
            ADD_FAILURE() << "cannot copy " << folder.toStdString() << " into the snapshot";
            return false;
        }
    }
    return true;
}

// TakeSnapshot has to come first, since each folder is emptied before its copy is put back. After
// a false result some folders may be restored and others not, so no further run should start from
// them.
bool SyncFleet::RestoreSnapshot()
{
    const QString snapshot = m_dir.path() + QStringLiteral("/snapshot");
    for (const auto& [name, folder] : SnapshotFolders()) {
        if (!ClearFolder(folder) || !CopyTree(snapshot + QLatin1Char('/') + name, folder)) {
            ADD_FAILURE() << "cannot put " << folder.toStdString() << " back from the snapshot";
            return false;
        }
    }
    return true;
}

void FleetTest::SetUp()
{
    // Checked before Create, which needs the engine's server to make the main database.
    KRNA_SKIP_UNLESS_ENGINE(m_mainEngine);
    ASSERT_TRUE(Create(4, 2));
    ASSERT_TRUE(Handshake());
}

// GoogleTest calls this after a failed SetUp too, so a fleet that was half made is also cleaned up
// after.
void FleetTest::TearDown()
{
    Clock::ClearForTesting();
    ResetAgentStateForTesting();
}

}  // namespace krna::test
