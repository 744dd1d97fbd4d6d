#pragma once
// Progress of the long work of a pass (exports, imports, packing), for the window's
// Status tab and the tray tooltip. The work reports; whoever shows it sets a sink.
// Reports are cheap when no sink is set; a sink is called at most a few times a second.
#include <QString>
#include <functional>

namespace krna {

struct Progress {
    QString what;  // "Exporting", "Importing", "Packing"
    qint64 done = 0;
    qint64 total = -1;  // -1 when not known
    QString unit;       // "rows" or "bytes"
    // Where rows cannot be counted ahead (an import), how far the file has been read.
    qint64 fileDone = -1;
    qint64 fileTotal = -1;
};

// Called on the thread that does the work.
void SetProgressSink(std::function<void(const Progress&)> sink);
// Reports; throttled to one call of the sink per 250 ms per kind of work, except the
// first and the last (done == total).
void ReportProgress(const QString& what, qint64 done, qint64 total, const QString& unit);
// The same with the file's part (fileDone of fileTotal bytes).
void ReportProgress(const Progress& progress);
// The work is over: the sink gets an empty report.
void EndProgress();

// "Exporting Customers: 120,000 of 1,000,000 rows", "Delivering: 45 % (12.3 of 27.0 MB)",
// "Importing Customers: 120,000 rows (45 % of 210.0 MB read)".
QString ProgressText(const Progress& progress);

}  // namespace krna
