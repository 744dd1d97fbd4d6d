#pragma once
// Progress of the long work of a pass (exports, imports, packing), for the window's
// Status tab and the tray tooltip. The work reports; whoever shows it sets a sink.
// Reports are cheap when no sink is set; a sink is called at most a few times a second.
#include <QString>
#include <functional>

namespace krna {

struct Progress {
    QString what;        // "Exporting", "Importing", "Packing"
    qint64 done = 0;
    qint64 total = -1;   // -1 when not known
    QString unit;        // "rows" or "bytes"
};

// Called on the thread that does the work.
void SetProgressSink(std::function<void(const Progress&)> sink);
// Reports; throttled to one call of the sink per 250 ms per kind of work, except the
// first and the last (done == total).
void ReportProgress(const QString& what, qint64 done, qint64 total, const QString& unit);
// The work is over: the sink gets an empty report.
void EndProgress();

// "Exporting: 120,000 rows", "Packing: 45 % (12.3 of 27.0 MB)".
QString ProgressText(const Progress& progress);

}  // namespace krna
