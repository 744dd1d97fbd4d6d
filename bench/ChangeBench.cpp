// Benchmark of the change export against the side that applies its file: peak memory
// and time of ExportChanges (the agent's step code on a main company, in one journal
// snapshot) and of importing the file it wrote into a roaming copy, for a number of
// journal entries. Each side runs as a process of its own, so that the peak memory
// reported is that side's alone.
//
//   krna_change_bench [--changes N,N,...] [--runs L] [--dir FOLDER] [--pg URL]
//   krna_change_bench --side seed|export|apply --dir FOLDER [--changes N] [--runs L] [--without-fields]
//
// Each count runs twice: the journal as the release before field names made it (its
// change file carries whole rows), then with every update naming one field; a line of
// ratios compares the two.
//
// The journal: N entries over Customers, Products, Orders and OrderItems (updates of
// existing rows, one in 20 a deletion record), in runs of L consecutive entries of one
// table (L = 1: every entry names another table than the one before, the costliest
// journal for the export; L = 0: one run, a bulk change). The entries are written
// straight into AuditLog, so that a million of them take seconds to make. With --pg the
// main company is a new database on that PostgreSQL server (the copy stays SQLite). Nothing here
// belongs to the test suite: bench/changes.sh runs it.
#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

#include "admin/AdminTool.h"
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "platform/ImportExportEngine.h"
#include "platform/Schema.h"
#include "shared/SettingsStore.h"
#include "sync/ChangeExport.h"
#include "transport/SyncFileHeader.h"

namespace {

constexpr long kTargetPeakKb = 100 * 1024;

// The main company's database: a SQLite file in the folder, or (--pg URL) a new
// database on that PostgreSQL server.
QString g_mainConnection;
// Rows of each large table: every journal entry names one of them.
constexpr int kRowsPerTable = 20000;

void Out(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // kilobytes on Linux
}

std::unique_ptr<krna::CompanyLibrary> Open(const QString& dir, const QString& name)
{
    auto lib = krna::CreateCompanyLibrary();
    lib->SetConnectionString(name == QLatin1String("main") && !g_mainConnection.isEmpty()
                                 ? g_mainConnection
                                 : QStringLiteral("sqlite:") + dir + QLatin1Char('/') + name + QStringLiteral(".db"));
    lib->SetPSDFile(dir + QLatin1Char('/') + name + QStringLiteral(".psd"));
    return lib;
}

// The main company with kRowsPerTable rows per large table and a journal of `changes`
// entries in runs of `runs`; an empty roaming copy beside it. fields: every update names
// one changed field (a one-field edit, so that the file carries field names and the
// copy writes one column); otherwise the journal is the release's before field names
// (no ChangedFields column, no triggers filling it), so that its file is that format.
int RunSeed(const QString& dir, qint64 changes, int runs, bool fields)
{
    QString error;
    for (const char* name : {"main.db", "copy.db", "main.psd", "main.db-wal", "main.db-shm"})
        QFile::remove(dir + QLatin1Char('/') + QLatin1String(name));
    if (!g_mainConnection.isEmpty()) {
        // The run's own database: emptied for each count.
        krna::Database server(g_mainConnection);
        if (server.ExecuteNonQuery(QStringLiteral("DROP SCHEMA public CASCADE")) < 0 ||
            server.ExecuteNonQuery(QStringLiteral("CREATE SCHEMA public")) < 0) {
            Out(QStringLiteral("error: the main database could not be emptied: ") + server.LastSQLErrorDescription());
            return 1;
        }
    }
    krna::Admin::CreateMainOptions options;
    options.psd = dir + QStringLiteral("/main.psd");
    options.database =
        g_mainConnection.isEmpty() ? QStringLiteral("sqlite:") + dir + QStringLiteral("/main.db") : g_mainConnection;
    options.name = QStringLiteral("Bench Company");
    options.syncFolder = dir + QStringLiteral("/SYNC");
    if (!krna::Admin::CreateMain(options, &error)) {
        Out(QStringLiteral("error: the main company could not be created: ") + error);
        return 1;
    }
    krna::Admin::SeedOptions seed;
    seed.rows = kRowsPerTable;
    seed.journal = false;
    if (!krna::Admin::Seed(options.psd, seed, &error)) {
        Out(QStringLiteral("error: seeding failed: ") + error);
        return 1;
    }
    krna::Database db(options.database);
    // Entry i names table (i / runs) % 4 (all one table when runs is 0); the row is
    // picked by a multiplicative step so that consecutive entries name other rows.
    const QString tableOf = runs > 0 ? QStringLiteral("((x / %1) % 4)").arg(runs) : QStringLiteral("0");
    const QString sql = QStringLiteral(
                            "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x + 1 < %1) "
                            "INSERT INTO AuditLog (AddedOn, AuditUniqueID, TableName, RecordID, AuditType%5) "
                            "SELECT CAST('2026-12-18 12:00:00' AS %4), 'BENCH-' || x, "
                            "CASE %2 WHEN 0 THEN 'Customers' WHEN 1 THEN 'Products' WHEN 2 THEN 'Orders' "
                            "ELSE 'OrderItems' END, "
                            "1 + ((CAST(x AS BIGINT) * 7919) % %3), CASE WHEN x % 20 = 19 THEN 3 ELSE 2 END%6 FROM n")
                            .arg(changes)
                            .arg(tableOf)
                            .arg(kRowsPerTable)
                            .arg(g_mainConnection.isEmpty() ? QStringLiteral("TEXT") : QStringLiteral("timestamp"))
                            .arg(fields ? QStringLiteral(", ChangedFields") : QString())
                            .arg(fields ? QStringLiteral(", CASE WHEN x % 20 = 19 THEN NULL ELSE CASE %1 WHEN 0 THEN "
                                                         "'Notes' WHEN 1 THEN 'Description' WHEN 2 THEN 'Notes' ELSE "
                                                         "'Description' END END")
                                              .arg(tableOf)
                                        : QString());
    if (!fields) {
        // SQLite drops no column that a trigger names.
        if (g_mainConnection.isEmpty()) {
            QSqlQuery triggers(db.Connection());
            QStringList names;
            if (triggers.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger'")))
                while (triggers.next()) names.append(triggers.value(0).toString());
            for (const QString& name : names) db.ExecuteNonQuery(QStringLiteral("DROP TRIGGER ") + name);
        }
        if (db.ExecuteNonQuery(QStringLiteral("ALTER TABLE AuditLog DROP COLUMN ChangedFields")) < 0) {
            Out(QStringLiteral("error: the journal could not be made as before: ") + db.LastSQLErrorDescription());
            return 1;
        }
    }
    QElapsedTimer timer;
    timer.start();
    if (db.ExecuteNonQuery(sql) < 0) {
        Out(QStringLiteral("error: the journal could not be written: ") + db.LastSQLErrorDescription());
        return 1;
    }
    krna::Database copy(QStringLiteral("sqlite:") + dir + QStringLiteral("/copy.db"));
    if (!krna::CreateCompanySchema(copy, &error) ||
        copy.ExecuteNonQuery(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType, SyncState, LastAuditID, "
                                            "NextSequenceToMain, NextSequenceFromMain, ReferenceCode) VALUES "
                                            "('BENCH-COPY', 'Bench copy', 2, 4, 0, 0, 0, 1)")) != 1) {
        Out(QStringLiteral("error: the roaming copy could not be created: ") + error + copy.LastSQLErrorDescription());
        return 1;
    }
    Out(QStringLiteral("ms=%1 entries=%2")
            .arg(timer.elapsed())
            .arg(db.ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM AuditLog"))));
    return 0;
}

// The agent's change export of the whole journal, as SendChangesToRoamingWorkstation
// runs it: one snapshot, the count, the export.
int RunExport(const QString& dir)
{
    krna::WriteAgentNumber(QStringLiteral("BackupOrderData"), 0);
    auto lib = Open(dir, QStringLiteral("main"));
    krna::ImportExportEngine engine;
    if (!lib->Database() || !engine.Initialize(*lib)) {
        Out(QStringLiteral("error: the main company did not open"));
        return 1;
    }
    krna::Agent().CompanyLibrary = lib.get();
    krna::Agent().ImportExportEngine = &engine;
    const QString folder = dir + QStringLiteral("/export");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    krna::SyncFileHeader header;
    krna::InitSyncFileHeader(header);

    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    {
        krna::JournalReadSnapshot snapshot(*lib->Database());
        ok =
            snapshot.IsOpen() &&
            krna::CountChangesFor(*lib->Database(), 0, snapshot.Mark(), QStringLiteral("BENCH-COPY")).value_or(0) > 0 &&
            krna::ExportChangesFor(folder, header, 0, snapshot.Mark(), QStringLiteral("BENCH-COPY"));
    }
    const qint64 ms = timer.elapsed();
    krna::Agent().CompanyLibrary = nullptr;
    krna::Agent().ImportExportEngine = nullptr;
    if (!ok) {
        Out(QStringLiteral("error: the export failed: ") + engine.LastError());
        return 1;
    }
    Out(QStringLiteral("ms=%1 peak_kb=%2 file_bytes=%3")
            .arg(ms)
            .arg(PeakKb())
            .arg(QFileInfo(folder + QStringLiteral("/data.xml")).size()));
    engine.PreTerminate();
    lib->PreTerminate();
    return 0;
}

// The roaming copy applies the file (the import of ApplyChangesFromMain).
int RunApply(const QString& dir)
{
    auto lib = Open(dir, QStringLiteral("copy"));
    krna::ImportExportEngine engine;
    if (!lib->Database() || !engine.Initialize(*lib)) {
        Out(QStringLiteral("error: the roaming copy did not open"));
        return 1;
    }
    engine.SetIgnoreUnknownTables(true);
    QElapsedTimer timer;
    timer.start();
    if (!engine.ImportFile(dir + QStringLiteral("/export/data.xml"))) {
        Out(QStringLiteral("error: the import failed: ") + engine.LastError());
        return 1;
    }
    Out(QStringLiteral("ms=%1 peak_kb=%2").arg(timer.elapsed()).arg(PeakKb()));
    engine.PreTerminate();
    lib->PreTerminate();
    return 0;
}

QHash<QString, QString> ParseLine(const QString& line)
{
    QHash<QString, QString> values;
    for (const QString& part : line.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq > 0)
            values.insert(part.left(eq), part.mid(eq + 1));
    }
    return values;
}

bool RunSide(const QString& side, const QString& dir, QHash<QString, QString>* result, const QStringList& extra = {})
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(
        QCoreApplication::applicationFilePath(),
        QStringList{QStringLiteral("--side"), side, QStringLiteral("--dir"), dir} + extra +
            (g_mainConnection.isEmpty() ? QStringList{} : QStringList{QStringLiteral("--main"), g_mainConnection}));
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        Out(QStringLiteral("error: the %1 side failed: %2")
                .arg(side, QString::fromLocal8Bit(process.readAllStandardOutput())));
        return false;
    }
    const QString line = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().split(u'\n').last();
    *result = ParseLine(line);
    return result->contains(QStringLiteral("ms"));
}

int RunAll(const QList<qint64>& counts, int runs, QString dir)
{
    QTemporaryDir temporary;
    if (dir.isEmpty()) {
        if (!temporary.isValid()) {
            Out(QStringLiteral("error: no temporary folder"));
            return 1;
        }
        dir = temporary.path();
    }
    QDir().mkpath(dir);
    dir = QDir(dir).absolutePath();
    Out(QStringLiteral("change export against applying its file; journal in runs of %1 entr%2 of one table")
            .arg(runs > 0 ? QString::number(runs) : QStringLiteral("all"),
                 runs == 1 ? QStringLiteral("y") : QStringLiteral("ies")));
    bool met = true;
    for (const qint64 changes : counts) {
        // The same journal in the format before field names, then with them: the cost of
        // naming fields is the ratio of the two, measured in this run.
        QHash<QString, QString> seeded, exported, applied, before, beforeApplied;
        const QStringList extra{QStringLiteral("--changes"), QString::number(changes), QStringLiteral("--runs"),
                                QString::number(runs)};
        if (!RunSide(QStringLiteral("seed"), dir, &seeded, extra + QStringList{QStringLiteral("--without-fields")}) ||
            !RunSide(QStringLiteral("export"), dir, &before) || !RunSide(QStringLiteral("apply"), dir, &beforeApplied))
            return 1;
        if (!RunSide(QStringLiteral("seed"), dir, &seeded, extra) ||
            !RunSide(QStringLiteral("export"), dir, &exported) || !RunSide(QStringLiteral("apply"), dir, &applied))
            return 1;
        auto ratio = [](const QHash<QString, QString>& now, const QHash<QString, QString>& then, const char* key) {
            const double base = then.value(QLatin1String(key)).toDouble();
            return base > 0 ? now.value(QLatin1String(key)).toDouble() / base : 0.0;
        };
        Out(QStringLiteral("%1 changes, fields named against before: export time %2, data.xml %3, export peak %4; "
                           "apply time %5, apply peak %6")
                .arg(changes)
                .arg(ratio(exported, before, "ms"), 0, 'f', 2)
                .arg(ratio(exported, before, "file_bytes"), 0, 'f', 3)
                .arg(ratio(exported, before, "peak_kb"), 0, 'f', 2)
                .arg(ratio(applied, beforeApplied, "ms"), 0, 'f', 2)
                .arg(ratio(applied, beforeApplied, "peak_kb"), 0, 'f', 2));
        const double exportMb = exported.value(QStringLiteral("peak_kb")).toDouble() / 1024.0;
        const double applyMb = applied.value(QStringLiteral("peak_kb")).toDouble() / 1024.0;
        Out(QStringLiteral("%1 changes: export %2 ms, peak %3 MB, data.xml %4 MB; apply %5 ms, peak %6 MB; "
                           "peak ratio export/apply %7, time ratio %8")
                .arg(changes)
                .arg(exported.value(QStringLiteral("ms")))
                .arg(exportMb, 0, 'f', 1)
                .arg(exported.value(QStringLiteral("file_bytes")).toDouble() / (1024.0 * 1024.0), 0, 'f', 1)
                .arg(applied.value(QStringLiteral("ms")))
                .arg(applyMb, 0, 'f', 1)
                .arg(applyMb > 0 ? exportMb / applyMb : 0, 0, 'f', 2)
                .arg(applied.value(QStringLiteral("ms")).toDouble() > 0
                         ? exported.value(QStringLiteral("ms")).toDouble() /
                               applied.value(QStringLiteral("ms")).toDouble()
                         : 0,
                     0, 'f', 2));
        met = met && exportMb * 1024 < kTargetPeakKb && applyMb * 1024 < kTargetPeakKb;
    }
    Out(met ? QStringLiteral("targets met (every peak under 100 MB)") : QStringLiteral("targets NOT met"));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QList<qint64> counts{10000, 100000, 1000000};
    int runs = 1;
    QString dir;
    QString side;
    bool withoutFields = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--changes") && i + 1 < args.size()) {
            counts.clear();
            for (const QString& part : args[++i].split(u',', Qt::SkipEmptyParts)) counts.append(part.toLongLong());
        } else if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = args[++i].toInt();
        } else if (args[i] == QLatin1String("--dir") && i + 1 < args.size()) {
            dir = args[++i];
        } else if (args[i] == QLatin1String("--main") && i + 1 < args.size()) {
            g_mainConnection = args[++i];
        } else if (args[i] == QLatin1String("--pg") && i + 1 < args.size()) {
            // A database of its own on that server for this run.
            const QString server = args[++i];
            krna::Database admin(server);
            const QString name = QStringLiteral("krna_changebench_%1").arg(QCoreApplication::applicationPid());
            if (!admin.IsOpen() || admin.ExecuteNonQuery(QStringLiteral("CREATE DATABASE ") + name) < 0) {
                Out(QStringLiteral("error: no database on the server: ") + admin.LastSQLErrorDescription());
                return 1;
            }
            QString url = server;
            url.truncate(url.lastIndexOf(u'/') + 1);
            g_mainConnection = url + name;
        } else if (args[i] == QLatin1String("--side") && i + 1 < args.size()) {
            side = args[++i];
        } else if (args[i] == QLatin1String("--without-fields")) {
            withoutFields = true;
        } else {
            Out(QStringLiteral("usage: krna_change_bench [--changes N,N,...] [--runs L] [--dir FOLDER]"));
            return 2;
        }
    }
    if (side == QLatin1String("seed"))
        return counts.size() == 1 && counts[0] > 0 ? RunSeed(dir, counts[0], runs, !withoutFields) : 2;
    if (side == QLatin1String("export"))
        return RunExport(dir);
    if (side == QLatin1String("apply"))
        return RunApply(dir);
    for (const qint64 n : counts) {
        if (n < 1) {
            Out(QStringLiteral("error: --changes must be whole numbers of at least 1"));
            return 2;
        }
    }
    return RunAll(counts, runs, dir);
}
