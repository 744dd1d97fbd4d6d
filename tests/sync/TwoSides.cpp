/*
 * Runs a main and a roaming company, each on its own test computer, against one shared sync
 * folder. Create must succeed before the other company methods are used, because it fills in main
 * and roaming. AsMain and AsRoaming run sync steps with the right computer active and the company
 * open, while the value and exec methods go straight to a copy's database. The free functions at
 * the end pack hand-made sync files for feeding to either side.
 */
#include "TwoSides.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Database.h"
#include "platform/ImportExportEngine.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"
#include "sync/Steps.h"
#include "transport/ZipComponent.h"

namespace krna::test {

TwoSides::TwoSides()
{
    qputenv("KRNA_WAIT_SCALE", "0");
    syncFolder = dir.path() + QStringLiteral("/SYNC");
    mainPc.EnableDebugLog();
    roamingPc.EnableDebugLog();
}

bool TwoSides::Create(int seedRows, const QString& mainConnection, const QString& roamingConnection)
{
    mainPc.Activate();
    main = CreateMainCompany(dir.path() + QStringLiteral("/main"), syncFolder, mainConnection);
    if (main.psd.isEmpty())
        return false;
    // Seeding comes before the roaming copy is made from main.psd, so that the copy starts out
    // with the seeded rows. With seedRows at 0 the company is left as created.
    if (seedRows > 0 && !SeedCompany(main.psd, seedRows))
        return false;
    roamingPc.Activate();
    roaming = CreateRoamingCompany(main.psd, dir.path() + QStringLiteral("/roaming"), syncFolder,
                                   roamingConnection);
    return !roaming.psd.isEmpty();
}

void TwoSides::AsMain(const std::function<void(OpenedCompany&)>& work)
{
    // The computer is activated before the company is opened, so that opening it already works
    // with this computer's settings and folders. It stays active after the call.
    mainPc.Activate();
    OpenedCompany company(main.psd);
    // The assertion leaves only this function: the failure is recorded and the work is skipped,
    // but the caller carries on.
    ASSERT_TRUE(company.IsOpen()) << "main company " << main.psd.toStdString();
    work(company);
}

void TwoSides::AsRoaming(const std::function<void(OpenedCompany&)>& work)
{
    roamingPc.Activate();
    OpenedCompany company(roaming.psd);
    ASSERT_TRUE(company.IsOpen()) << "roaming company " << roaming.psd.toStdString();
    work(company);
}

bool TwoSides::Handshake()
{
    // Each step needs what the one before left behind: the request, the main system's initial
    // sync, and the acknowledge that ReceiveInitialSync sends back. Changing the order leaves a
    // step with nothing to receive.
    AsRoaming([&](OpenedCompany&) { SendInitialSyncRequest(&status); });
    AsMain([&](OpenedCompany&) {
        ReceiveInitialSyncRequests(&status);
        SendInitialSyncs(&status);
    });
    AsRoaming([&](OpenedCompany&) { ReceiveInitialSync(&status); });
    AsMain([&](OpenedCompany&) { ReceiveInitialSyncAcknowledges(&status); });
    // State 4 has to be recorded twice, in the roaming copy's own Company row and in the main
    // system's row for that workstation. One side alone does not count as success.
    return RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")) == 4 &&
           MainNumber(QStringLiteral("SELECT SyncState FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                      {roaming.uniqueId}) == 4;
}

namespace {

QString ValueOf(const QString& connection, const QString& sql, const QVariantList& values)
{
    // Each call opens a connection of its own, so no company has to be open and the active
    // computer does not change.
    Database db(connection);
    EXPECT_TRUE(db.IsOpen()) << connection.toStdString();
    // The marker tells a missing value from an empty one, which is accepted. It is still returned
    // after the failure, and the number methods then turn it into 0.
    const QString value = db.ExecuteScaler(sql, values, QStringLiteral("<none>"));
    EXPECT_NE(value, QStringLiteral("<none>")) << Database::DisplayText(sql, values).toStdString() << ": "
                                               << db.LastSQLErrorDescription().toStdString();
    return value;
}

qint64 Exec(const QString& connection, const QString& sql, const QVariantList& values)
{
    Database db(connection);
    const qint64 rows = db.ExecuteNonQuery(sql, values);
    // Zero affected rows pass; only a negative count is a failure. A test that relies on a row
    // being changed has to check the returned count.
    EXPECT_GE(rows, 0) << Database::DisplayText(sql, values).toStdString() << ": "
                       << db.LastSQLErrorDescription().toStdString();
    return rows;
}

}  // namespace

QString TwoSides::MainValue(const QString& sql, const QVariantList& values)
{
    return ValueOf(main.database, sql, values);
}

QString TwoSides::RoamingValue(const QString& sql, const QVariantList& values)
{
    return ValueOf(roaming.database, sql, values);
}

qint64 TwoSides::MainNumber(const QString& sql, const QVariantList& values)
{
    // Text that is not a whole number, "12.5" for instance, becomes 0 here.
    return MainValue(sql, values).toLongLong();
}

qint64 TwoSides::RoamingNumber(const QString& sql, const QVariantList& values)
{
    return RoamingValue(sql, values).toLongLong();
}

qint64 TwoSides::MainExec(const QString& sql, const QVariantList& values)
{
    return Exec(main.database, sql, values);
}

qint64 TwoSides::RoamingExec(const QString& sql, const QVariantList& values)
{
    return Exec(roaming.database, sql, values);
}

QStringList TwoSides::SyncFiles() const
{
    QStringList paths;
    const QDir folder(syncFolder);
    // Sorting by name gives the tests the same order on each call.
    for (const QString& name : folder.entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name))
        paths << folder.filePath(name);
    return paths;
}

QStringList TwoSides::SyncFilesFor(const QString& uniqueId) const
{
    QStringList paths;
    for (const QString& path : SyncFiles()) {
        // The recipient is the part of the file name before the first "~": "ABC~7.zip" belongs to
        // "ABC". A name without "~" is taken whole, extension included.
        const QString recipient = QFileInfo(path).fileName().section(QLatin1Char('~'), 0, 0);
        if (NormalizeUniqueID(recipient) == NormalizeUniqueID(uniqueId))
            paths << path;
    }
    return paths;
}

QString TwoSides::MainLogSince(qsizetype from) const
{
    // The whole log is read again and cut at a character offset, normally the length of the text
    // at an earlier moment. An offset past the end gives empty text.
    return mainPc.LogText().mid(from);
}

QString TwoSides::RoamingLogSince(qsizetype from) const
{
    return roamingPc.LogText().mid(from);
}

QStringList TwoSides::WorkingFolders(const TestComputer& computer)
{
    return QDir(computer.Paths().tempFolder).entryList({QStringLiteral("~suz*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

bool MakeZip(const QString& path, const QList<std::pair<QString, QByteArray>>& entries)
{
    QTemporaryDir work;
    // The component packs files from disk, so each entry is first written into a temporary folder,
    // which is removed on return. Names must be plain file names, since no subfolders are made.
    for (const auto& [name, content] : entries) {
        QFile file(work.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    ZipComponent zip;
    // The calls depend on each other in this order, and the first that does not return 1 stops the
    // rest.
    return zip.NewArchive(path) == 1 && zip.AddFiles(work.path() + QStringLiteral("/*.*"), 1) == 1 &&
           zip.WriteAndClose() == 1;
}

QString MakeSyncFile(OpenedCompany& company, const QString& folder, const HandMadeFile& file)
{
    QList<std::pair<QString, QByteArray>> entries;
    QByteArray header("[GENERAL]\r\n");
    for (const QString& line : file.headerLines)
        header += line.toUtf8() + "\r\n";
    entries.append({QStringLiteral("id.dat"), header});
    // Without pairs the archive holds id.dat alone.
    if (!file.pairs.isEmpty()) {
        QTemporaryDir work;
        const QString dataPath = work.filePath(QStringLiteral("data.xml"));
        // The engine belongs to the open company and may still hold pairs from an earlier export,
        // which would otherwise end up in this file.
        company.engine->ClearExports();
        for (const auto& [element, query] : file.pairs)
            company.engine->AddToExport(element, query, false, file.values);
        if (!company.engine->DoExport(dataPath)) {
            ADD_FAILURE() << "export failed: " << company.engine->LastError().toStdString();
            return {};
        }
        QFile data(dataPath);
        if (!data.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "no data.xml";
            return {};
        }
        // The content is taken into memory because the temporary folder with data.xml is gone at
        // the end of this block, before the archive is packed.
        entries.append({QStringLiteral("data.xml"), data.readAll()});
    }
    const QString path = QDir(folder).filePath(file.name);
    if (!MakeZip(path, entries)) {
        ADD_FAILURE() << "cannot pack " << path.toStdString();
        return {};
    }
    return path;
}

}  // namespace krna::test
