// Benchmark of the import/export engine: a full company export followed by the import
// into an empty roaming copy, against "sqlite3 main.db .dump | sqlite3 copy.db" of the
// same database. Each side runs as a process of its own, so that the peak memory
// reported is that side's alone.
//
//   krna_engine_bench [--rows N] [--repeat N] [--dir FOLDER]   seeds, runs both sides, reports
//   krna_engine_bench --side ours|baseline --dir FOLDER   (one side; used by the above)
//
// The company is seeded with krna::Admin::Seed (N rows in each large table). Nothing
// here belongs to the test suite: it is run by bench/engine.sh (and bench/run.sh).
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
#include <QTextStream>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "admin/AdminTool.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "platform/ImportExportEngine.h"
#include "platform/Schema.h"
#include "transport/ZipComponent.h"

#include <zip.h>

namespace {

// The full company export: element and query, in the order they are added.
const char* const kFullExport[][2] = {
    {"ProductTypes", "SELECT * FROM vwExporting_ProductTypes"},
    {"Manufacturers", "SELECT * FROM vwExporting_Manufacturers"},
    {"PhoneLabels", "SELECT * FROM vwExporting_PhoneLabels"},
    {"EmailLabels", "SELECT * FROM vwExporting_EmailLabels"},
    {"SecurityRoles", "SELECT * FROM vwExporting_SecurityRoles"},
    {"SecurityRoleAccess", "SELECT * FROM vwExporting_SecurityRoleAccess"},
    {"DeliveryRanges", "SELECT * FROM vwExporting_DeliveryRanges"},
    {"DiscountGroups", "SELECT * FROM vwExporting_DiscountGroups"},
    {"EmailTemplates", "SELECT * FROM vwExporting_EmailTemplates"},
    {"AdditionalCharges", "SELECT * FROM vwExporting_AdditionalCharges"},
    {"Groups", "SELECT * FROM vwExporting_Groups"},
    {"OrderStatusCodes", "SELECT * FROM vwExporting_OrderStatusCodes"},
    {"CustomerTypes", "SELECT * FROM vwExporting_CustomerTypes"},
    {"OrderTypes", "SELECT * FROM vwExporting_OrderTypes"},
    {"PaymentMethods", "SELECT * FROM vwExporting_PaymentMethods"},
    {"Terms", "SELECT * FROM vwExporting_Terms"},
    {"ShippingMethods", "SELECT * FROM vwExporting_ShippingMethods"},
    {"SetupOptions", "SELECT * FROM vwExporting_SetupOptions"},
    {"SalesTaxCodes", "SELECT * FROM vwExporting_SalesTaxCodes"},
    {"SalesTaxGroups", "SELECT * FROM vwExporting_SalesTaxGroups"},
    {"SalesTaxGroupCodes", "SELECT * FROM vwExporting_SalesTaxGroupCodes"},
    {"ReferralMethods", "SELECT * FROM vwExporting_ReferralMethods"},
    {"Reports", "SELECT * FROM vwExporting_Reports"},
    {"JobTypes", "SELECT * FROM vwExporting_JobTypes"},
    {"Locations", "SELECT * FROM vwExporting_Locations"},
    {"MeasurementRooms", "SELECT * FROM vwExporting_MeasurementRooms"},
    {"MeasurementItems", "SELECT * FROM vwExporting_MeasurementItems"},
    {"MeasurementMounts", "SELECT * FROM vwExporting_MeasurementMounts"},
    {"PurchaseOrderStatusCodes", "SELECT * FROM vwExporting_PurchaseOrderStatusCodes"},
    {"PurchaseOrderItemStatusCodes", "SELECT * FROM vwExporting_PurchaseOrderItemStatusCodes"},
    {"Employees", "SELECT * FROM vwExporting_Employees"},
    {"EmployeeAddresses", "SELECT * FROM vwExporting_EmployeeAddresses"},
    {"EmployeeActivity",
     "SELECT * FROM vwExporting_EmployeeActivity WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {"EmployeeSecurityRoles", "SELECT * FROM vwExporting_EmployeeSecurityRoles"},
    {"Customers", "SELECT * FROM vwExporting_Customers"},
    {"GroupedCustomers", "SELECT * FROM vwExporting_GroupedCustomers"},
    {"CustomerActivity",
     "SELECT * FROM vwExporting_CustomerActivity WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {"CustomerAddresses", "SELECT * FROM vwExporting_CustomerAddresses"},
    {"Vendors", "SELECT * FROM vwExporting_Vendors"},
    {"VendorActivity", "SELECT * FROM vwExporting_VendorActivity WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {"Products", "SELECT * FROM vwExporting_Products"},
    {"ProductVendors", "SELECT * FROM vwExporting_ProductVendors"},
    {"ProductActivity", "SELECT * FROM vwExporting_ProductActivity WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {"ProductTags", "SELECT * FROM vwExporting_ProductTags"},
    {"Discounts", "SELECT * FROM vwExporting_Discounts"},
    {"OptionCallouts", "SELECT * FROM vwExporting_OptionCallouts"},
    {"OptionDefaults", "SELECT * FROM vwExporting_OptionDefaults"},
    {"OptionDetailSettings", "SELECT * FROM vwExporting_OptionDetailSettings"},
    {"Attachments", "SELECT * FROM vwExporting_Attachments WHERE AttachmentType <> 2 AND AttachmentType <> 3"},
    {"CompanyFeatures", "SELECT * FROM vwExporting_CompanyFeatures"},
    {"CompanySetup", "SELECT * FROM vwExporting_CompanySetup"},
    {"RequireDepositCriteria", "SELECT * FROM vwExporting_RequireDepositCriteria"},
    {"FieldMeasureCriteria", "SELECT * FROM vwExporting_FieldMeasureCriteria"},
};

// Our median time over the baseline's median time may be at most this, so 1.0 means no slower than
// the sqlite3 pipeline; an exact tie still passes.
constexpr double kTargetRatio = 1.0;
// In kilobytes, the unit of ru_maxrss: 100 * 1024 = 102400. The peak has to stay strictly below
// it.
constexpr long kTargetPeakKb = 100 * 1024;

// Writes one line and flushes at once. Run by hand, this shows progress between long steps; in a
// child process the same lines go down the pipe to RunSide, which takes the last one as the
// result. The text is in the local 8-bit encoding, which RunSide decodes with fromLocal8Bit.
void Out(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// User plus system time of this process (RUSAGE_SELF) or of its finished children
// (RUSAGE_CHILDREN), in milliseconds. Seconds and microseconds are summed apart: 1.7 s user and
// 0.6 s system give 1 * 1000 + 1300000 / 1000 = 2300. The cast to qint64 comes before the
// multiplication, so the product is 64 bits wide.
qint64 CpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// The high-water mark of resident memory, which never falls during a process's life. With
// RUSAGE_CHILDREN it is the mark of the largest single child waited for, not the sum over
// children.
long PeakKb(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;  // kilobytes on Linux
}

// Packs folder/data.xml into archive with deflate at the given level (libzip directly:
// the reference level 9 is libzip's own default). Milliseconds, or -1.
qint64 PackAtLevel(const QString& folder, const QString& archive, zip_uint32_t level)
{
    // An archive left by an earlier run goes first, so that the size read afterwards can only come
    // from this call.
    QFile::remove(archive);
    QElapsedTimer timer;
    timer.start();
    int code = 0;
    zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z)
        return -1;
    // Start 0 and length -1 mean the whole file. Nothing is compressed yet: libzip reads the
    // source when the archive is closed.
    zip_source_t* source =
        zip_source_file(z, QFile::encodeName(folder + QStringLiteral("/data.xml")).constData(), 0, -1);
    // Once the add succeeds, the archive owns the source and it must not be freed here.
    const zip_int64_t index = source ? zip_file_add(z, "data.xml", source, ZIP_FL_ENC_UTF_8) : -1;
    // The three steps short-circuit in this order. zip_close does the reading, deflating and
    // writing, so it belongs inside the timed stretch.
    if (index < 0 || zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, level) != 0 ||
        zip_close(z) != 0) {
        // A failed zip_close leaves the handle allocated, so discarding is right for all three
        // failures; after a successful close the handle is already gone.
        zip_discard(z);
        return -1;
    }
    // Read only after zip_close, otherwise the time would leave out the compression itself.
    return timer.elapsed();
}

// Our side: the engine exports the main company and imports the file into a new,
// empty roaming copy (created before the clock starts, as the initial sync finds it).
int RunOurs(const QString& dir)
{
    // Used twice below: first to create the schema, then to open the same file through a company
    // library.
    const QString copyConnection = QStringLiteral("sqlite:") + dir + QStringLiteral("/copy.db");
    // Each repeat starts this side again in the same folder, so the copy filled by the run before
    // has to go.
    QFile::remove(dir + QStringLiteral("/copy.db"));
    {
        // The block ends this connection before the library opens the file, so schema creation and
        // import do not share a handle.
        krna::Database copy(copyConnection);
        QString error;
        if (!copy.IsOpen() || !krna::CreateCompanySchema(copy, &error)) {
            Out(QStringLiteral("error: the roaming copy could not be created: ") + error);
            return 1;
        }
        // The copy needs its own Company row before it is opened as a company. {0} is filled from
        // the list with a new upper-case UUID without braces, so every run makes a copy with
        // another identity.
        copy.ExecuteNonQuery(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType, SyncState, LastAuditID, "
                                            "NextSequenceToMain, NextSequenceFromMain, ReferenceCode) VALUES "
                                            "('{0}', 'Bench copy', 2, 2, 0, 0, 0, 1)"),
                             {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()});
    }
    // Builds a library for one company; the caller holds the returned pointer and so decides how
    // long the company stays open.
    auto open = [&](const QString& connection, const QString& psd) {
        auto lib = krna::CreateCompanyLibrary();
        lib->SetConnectionString(connection);
        lib->SetPSDFile(psd);
        return lib;
    };
    // main.db and main.psd must already be in the folder: RunSeed writes them under these names,
    // and this side only reads what that step left.
    auto mainLib =
        open(QStringLiteral("sqlite:") + dir + QStringLiteral("/main.db"), dir + QStringLiteral("/main.psd"));
    auto copyLib = open(copyConnection, dir + QStringLiteral("/copy.psd"));
    // Both databases are asked for here, ahead of the timer, so that a company that does not open
    // ends the run before anything is measured.
    if (!mainLib->Database() || !copyLib->Database()) {
        Out(QStringLiteral("error: a company did not open"));
        return 1;
    }
    // Declared after the libraries they are initialised with, so that on an early return the
    // engines are destroyed first.
    krna::ImportExportEngine mainEngine;
    krna::ImportExportEngine copyEngine;
    mainEngine.Initialize(*mainLib);
    copyEngine.Initialize(*copyLib);
    copyEngine.SetIgnoreUnknownTables(true);

    // The payload gets a folder of its own because packing below takes a wildcard; in dir itself
    // the pattern would also match the databases.
    const QString packFolder = dir + QStringLiteral("/pack");
    QDir().mkpath(packFolder);
    const QString payload = packFolder + QStringLiteral("/data.xml");
    QElapsedTimer timer;
    timer.start();
    // pair[0] is the element name and pair[1] its query. Registering them is inside the clock, so
    // it counts as export time.
    for (const auto& pair : kFullExport)
        mainEngine.AddToExport(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
    if (!mainEngine.DoExport(payload)) {
        Out(QStringLiteral("error: export failed: ") + mainEngine.LastError());
        return 1;
    }
    // Both readings are taken before packing and import begin. The peak can only rise from here
    // on, so the export's own figure could not be recovered later.
    const qint64 exportMs = timer.elapsed();
    const long exportPeakKb = PeakKb(RUSAGE_SELF);

    // Packing as the agent packs (the zip component), outside the export/import time,
    // and at libzip's default level 9 for reference.
    QElapsedTimer packTimer;
    packTimer.start();
    const QString packed = dir + QStringLiteral("/data.zip");
    QFile::remove(packed);
    std::unique_ptr<krna::ZipComponent> zipper = krna::CreateZipComponent();
    // Each step runs only if the one before succeeded, and the archive is complete only after
    // WriteAndClose.
    if (!zipper || !zipper->NewArchive(packed) || !zipper->AddFiles(packFolder + QStringLiteral("/*.*"), 0) ||
        !zipper->WriteAndClose()) {
        Out(QStringLiteral("error: packing failed"));
        return 1;
    }
    const qint64 packMs = packTimer.elapsed();
    const qint64 packBytes = QFileInfo(packed).size();
    const QString reference = dir + QStringLiteral("/data9.zip");
    // The reference pack may fail without ending the run: it then yields -1, and RunAll prints a
    // time ratio of 0 instead of dividing by it.
    const qint64 pack9Ms = PackAtLevel(packFolder, reference, 9);
    const qint64 pack9Bytes = QFileInfo(reference).size();
    // The sizes have been read by now; the archives are of no further use and would take up room
    // in the folder.
    QFile::remove(packed);
    QFile::remove(reference);
    // Restarting drops the packing time. With an export of 4000 ms, packing of 900 ms and an
    // import of 6000 ms, the total below is 4000 + 6000 = 10000, and import_ms is printed as 10000
    // - 4000 = 6000.
    timer.restart();
    if (!copyEngine.ImportFile(payload)) {
        Out(QStringLiteral("error: import failed: ") + copyEngine.LastError());
        return 1;
    }
    const qint64 totalMs = exportMs + timer.elapsed();
    // Counted after the total is taken, so the query is not timed. The figure lets a reader see
    // that rows really arrived in the copy.
    const qint64 customers =
        copyLib->Database()->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM Customers")).toLongLong();
    // One line of key=value parts separated by single spaces, the form ParseLine takes apart, so
    // no value may contain a space. peak_kb and cpu_ms cover the whole process, with setup and
    // packing, while ms covers export and import only; cpu_ms can therefore be the larger.
    Out(QStringLiteral(
            "ms=%1 export_ms=%2 import_ms=%3 peak_kb=%4 file_bytes=%5 customers=%6 cpu_ms=%7 export_peak_kb=%8 "
            "pack_ms=%9 pack_bytes=%10 pack9_ms=%11 pack9_bytes=%12")
            .arg(totalMs)
            .arg(exportMs)
            .arg(totalMs - exportMs)
            .arg(PeakKb(RUSAGE_SELF))
            .arg(QFileInfo(payload).size())
            .arg(customers)
            .arg(CpuMs(RUSAGE_SELF))
            .arg(exportPeakKb)
            .arg(packMs)
            .arg(packBytes)
            .arg(pack9Ms)
            .arg(pack9Bytes));
    // The engines are shut down before the libraries they were initialised with.
    mainEngine.PreTerminate();
    copyEngine.PreTerminate();
    mainLib->PreTerminate();
    copyLib->PreTerminate();
    return 0;
}

// The baseline: the sqlite3 shell dumps the database as SQL text into a new one.
int RunBaseline(const QString& dir)
{
    // The dump contains CREATE TABLE statements, which would fail against the tables of an earlier
    // run.
    QFile::remove(dir + QStringLiteral("/baseline.db"));
    QElapsedTimer timer;
    timer.start();
    // The folder is handed to the shell as its positional parameter, never as script text.
    const int code = QProcess::execute(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("sqlite3 \"$1/main.db\" .dump | sqlite3 \"$1/baseline.db\""),
         QStringLiteral("sh"), dir});
    // Covers the start of the shell and both sqlite3 processes, up to the end of the pipeline.
    const qint64 ms = timer.elapsed();
    // QProcess::execute returns a negative code when the shell cannot be started or crashes, so
    // this test covers those cases too.
    if (code != 0) {
        Out(QStringLiteral("error: the sqlite3 pipeline failed (%1)").arg(code));
        return 1;
    }
    // The work was done in child processes, hence RUSAGE_CHILDREN. CPU time is the sum over them,
    // but the peak is that of the largest one, so the two sqlite3 processes are not added
    // together.
    Out(QStringLiteral("ms=%1 peak_kb=%2 cpu_ms=%3").arg(ms).arg(PeakKb(RUSAGE_CHILDREN)).arg(CpuMs(RUSAGE_CHILDREN)));
    return 0;
}

// Creates the main company in dir and fills it (rows in each large table).
int RunSeed(const QString& dir, int rows)
{
    QString error;
    // Seeding starts from a new database even when --dir names a folder used before.
    QFile::remove(dir + QStringLiteral("/main.db"));
    krna::Admin::CreateMainOptions options;
    options.psd = dir + QStringLiteral("/main.psd");
    options.database = QStringLiteral("sqlite:") + dir + QStringLiteral("/main.db");
    options.name = QStringLiteral("Bench Company");
    options.syncFolder = dir + QStringLiteral("/SYNC");
    if (!krna::Admin::CreateMain(options, &error)) {
        Out(QStringLiteral("error: the main company could not be created: ") + error);
        return 1;
    }
    krna::Admin::SeedOptions seed;
    seed.rows = rows;
    seed.journal = false;
    // The report tests false on failure, and error then holds the reason; it must not be
    // dereferenced before this check.
    const auto report = krna::Admin::Seed(options.psd, seed, &error);
    if (!report) {
        Out(QStringLiteral("error: seeding failed: ") + error);
        return 1;
    }
    // The rows printed here are the total the seeding reports, not the number asked for per large
    // table; RunAll shows both side by side.
    Out(QStringLiteral("ms=%1 rows=%2 mb=%3")
            .arg(report->milliseconds)
            .arg(report->rows)
            .arg(static_cast<double>(QFileInfo(dir + QStringLiteral("/main.db")).size()) / (1024.0 * 1024.0), 0, 'f',
                 1));
    return 0;
}

// Turns a result line into a lookup table: "ms=812 peak_kb=20480" gives ms -> 812 and peak_kb ->
// 20480, both still text. A part without "=" or with nothing before it is skipped, only the first
// "=" divides, and a repeated key keeps its last value.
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

// Starts this same program again with --side and reads the figures it prints. The child's stderr
// goes straight through while its stdout is captured. Returns true only if the child ended with
// code 0 and its last line carries "ms"; callers stop the whole benchmark on false.
bool RunSide(const QString& side, const QString& dir, QHash<QString, QString>* result, const QStringList& extra = {})
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  QStringList{QStringLiteral("--side"), side, QStringLiteral("--dir"), dir} + extra);
    // -1 waits without a time limit, as a large seed or import may take long. The wait also fails
    // when the process could not be started.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        Out(QStringLiteral("error: the %1 side failed: %2")
                .arg(side, QString::fromLocal8Bit(process.readAllStandardOutput())));
        return false;
    }
    // Only the last line counts, so a side may print other lines before it. Empty output still
    // splits into one empty string, so last() is valid and the missing "ms" makes the call fail.
    const QString line = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().split(u'\n').last();
    *result = ParseLine(line);
    return result->contains(QStringLiteral("ms"));
}

// Seeds once, lets both sides run in turn on that one database, then reports medians and ratios.
// The steps exchange data only through files in dir and the result lines, so all of them must be
// given the same folder.
int RunAll(int rows, int repeats, QString dir)
{
    // Deletes its folder when it goes out of scope, so it is declared at function level and
    // outlives every child process that works in there.
    QTemporaryDir temporary;
    if (dir.isEmpty()) {
        if (!temporary.isValid()) {
            Out(QStringLiteral("error: no temporary folder"));
            return 1;
        }
        dir = temporary.path();
    }
    QDir().mkpath(dir);
    // Children run with dir as their working directory, so a relative path would be resolved a
    // second time: "out" would become "out/out".
    dir = QDir(dir).absolutePath();

    // Every step runs as a process of its own: a process started from a large one
    // would report the larger peak (Linux keeps the high-water mark across exec).
    QHash<QString, QString> seeded;
    // A child parses --rows again in main; the value passed on has already been checked there.
    if (!RunSide(QStringLiteral("seed"), dir, &seeded, {QStringLiteral("--rows"), QString::number(rows)}))
        return 1;
    Out(QStringLiteral("seeded %1 rows (%2 per large table) in %3 ms; main.db %4 MB")
            .arg(seeded.value(QStringLiteral("rows")), QString::number(rows), seeded.value(QStringLiteral("ms")),
                 seeded.value(QStringLiteral("mb"))));

    // The sides take turns, repeats times each; the median run of each side counts, so
    // that a moment of load on the machine does not decide the ratio.
    std::vector<QHash<QString, QString>> ourRuns;
    std::vector<QHash<QString, QString>> baselineRuns;
    // run is reused for both sides; RunSide replaces the whole table, so no key of one side is
    // left over in the other.
    for (int i = 0; i < repeats; ++i) {
        QHash<QString, QString> run;
        if (!RunSide(QStringLiteral("ours"), dir, &run))
            return 1;
        ourRuns.push_back(run);
        Out(QStringLiteral("  ours     run %1: %2 ms").arg(i + 1).arg(run.value(QStringLiteral("ms"))));
        if (!RunSide(QStringLiteral("baseline"), dir, &run))
            return 1;
        baselineRuns.push_back(run);
        Out(QStringLiteral("  baseline run %1: %2 ms").arg(i + 1).arg(run.value(QStringLiteral("ms"))));
    }
    // Takes its list by value, so sorting leaves the caller's order alone. Times are compared as
    // numbers because as text "1000" would sort before "999". The list must not be empty, which
    // main ensures by refusing --repeat below 1.
    auto median = [](std::vector<QHash<QString, QString>> runs) {
        std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
            return a.value(QStringLiteral("ms")).toDouble() < b.value(QStringLiteral("ms")).toDouble();
        });
        // With 3 runs this is index 1, the middle one; with 4 it is index 2, the slower of the two
        // middle runs. A whole run is returned, so its peak and CPU figures belong to the same run
        // as its time.
        return runs[runs.size() / 2];
    };
    const QHash<QString, QString> ours = median(ourRuns);
    const QHash<QString, QString> baseline = median(baselineRuns);
    const double ourMs = ours.value(QStringLiteral("ms")).toDouble();
    const double baseMs = baseline.value(QStringLiteral("ms")).toDouble();
    const long ourPeak = ours.value(QStringLiteral("peak_kb")).toLong();
    const long basePeak = baseline.value(QStringLiteral("peak_kb")).toLong();
    // Wall-clock time of export plus import over that of the pipeline; packing is in neither
    // number.
    const double ratio = baseMs > 0 ? ourMs / baseMs : 0;
    Out(QStringLiteral("median of %1 run(s) each:").arg(repeats));
    // Each arg call fills the lowest marker still open, not the next one in the text: %7 stands in
    // the middle but is filled last, by cpu_ms. Keep the calls in marker order when changing the
    // text.
    Out(QStringLiteral(
            "ours:     %1 ms (export %2 ms, import %3 ms; cpu %7 ms), peak %4 MB, data.xml %5 MB, %6 customers")
            .arg(ourMs)
            .arg(ours.value(QStringLiteral("export_ms")), ours.value(QStringLiteral("import_ms")))
            .arg(static_cast<double>(ourPeak) / 1024.0, 0, 'f', 1)
            .arg(ours.value(QStringLiteral("file_bytes")).toDouble() / (1024.0 * 1024.0), 0, 'f', 1)
            .arg(ours.value(QStringLiteral("customers")), ours.value(QStringLiteral("cpu_ms"))));
    // Reads a byte count from our median run and formats it as megabytes with one decimal.
    auto mb = [&](const char* key) {
        return QString::number(ours.value(QString::fromLatin1(key)).toDouble() / (1024.0 * 1024.0), 'f', 1);
    };
    const double pack9 = ours.value(QStringLiteral("pack9_ms")).toDouble();
    // Both ratios are ours over the level 9 reference: a time ratio below 1 means our packing was
    // quicker, a size ratio above 1 that its archive came out larger. A reference figure that is
    // not positive prints as 0.
    Out(QStringLiteral("packing data.xml: ours (deflate 6) %1 ms, %2 MB; libzip default (deflate 9) %3 ms, %4 MB; "
                       "time ratio %5, size ratio %6")
            .arg(ours.value(QStringLiteral("pack_ms")), mb("pack_bytes"), ours.value(QStringLiteral("pack9_ms")),
                 mb("pack9_bytes"))
            .arg(pack9 > 0 ? ours.value(QStringLiteral("pack_ms")).toDouble() / pack9 : 0, 0, 'f', 2)
            .arg(ours.value(QStringLiteral("pack9_bytes")).toDouble() > 0
                     ? ours.value(QStringLiteral("pack_bytes")).toDouble() /
                           ours.value(QStringLiteral("pack9_bytes")).toDouble()
                     : 0,
                 0, 'f', 3));
    Out(QStringLiteral("baseline: %1 ms (cpu %3 ms), peak %2 MB")
            .arg(baseMs)
            .arg(static_cast<double>(basePeak) / 1024.0, 0, 'f', 1)
            .arg(baseline.value(QStringLiteral("cpu_ms"))));
    Out(QStringLiteral("ratio ours/baseline: %1 (target <= %2); our peak %3 MB (target < %4 MB)")
            .arg(ratio, 0, 'f', 2)
            .arg(kTargetRatio, 0, 'f', 1)
            .arg(static_cast<double>(ourPeak) / 1024.0, 0, 'f', 1)
            .arg(kTargetPeakKb / 1024));
    // Both conditions have to hold. A ratio of 0.80 with a peak of 102400 KB misses, as the peak
    // must be under the limit.
    const bool met = ratio <= kTargetRatio && ourPeak < kTargetPeakKb;
    Out(met ? QStringLiteral("targets met") : QStringLiteral("targets NOT met"));
    // A missed target does not change the exit code; it tells only that the benchmark ran, and the
    // line above carries the verdict.
    return 0;
}

}  // namespace

// Parses the options, then either does the one step named by --side, as a child of RunAll, or runs
// the whole benchmark. Exit code 2 marks bad arguments, 1 a step that failed.
int main(int argc, char** argv)
{
    // Has to exist before RunSide asks for applicationFilePath, which it uses to start this
    // program again.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int rows = 100000;
    int repeats = 3;
    QString dir;
    QString side;
    // An option that takes a value matches only if another argument follows. A trailing "--rows"
    // therefore drops to the last branch and prints the usage, as an unknown option does.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
            repeats = args[++i].toInt();
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--side") && i + 1 < args.size())
            side = args[++i];
        else {
            Out(QStringLiteral("usage: krna_engine_bench [--rows N] [--repeat N] [--dir FOLDER]"));
            return 2;
        }
    }
    // The single steps are dispatched before the range checks below, which guard the full run;
    // ours and baseline use neither number.
    if (side == QLatin1String("ours"))
        return RunOurs(dir);
    if (side == QLatin1String("baseline"))
        return RunBaseline(dir);
    if (side == QLatin1String("seed"))
        return RunSeed(dir, rows);
    // Also catches text that is no number, since toInt gives 0 for it.
    if (rows < 1) {
        Out(QStringLiteral("error: --rows must be at least 1"));
        return 2;
    }
    // With no runs there would be no median to pick in RunAll.
    if (repeats < 1) {
        Out(QStringLiteral("error: --repeat must be at least 1"));
        return 2;
    }
    return RunAll(rows, repeats, dir);
}
