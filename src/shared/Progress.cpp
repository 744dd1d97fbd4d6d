/*
 * Passes progress reports to one process-wide sink, dropping those that come too soon, and turns a
 * report into display text. g_mutex guards the sink and the throttle's state. The sink is copied
 * under the lock but called after its release, so it may call back into these functions; a sink
 * just replaced can still get a late call.
 */
#include "shared/Progress.h"

#include <QElapsedTimer>
#include <QLocale>
#include <algorithm>
#include <mutex>

namespace krna {

namespace {
std::mutex g_mutex;
std::function<void(const Progress&)> g_sink;
QString g_lastWhat;
QElapsedTimer g_sinceLast;
}  // namespace

void SetProgressSink(std::function<void(const Progress&)> sink)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_sink = std::move(sink);
    // The next named report then counts as fresh, so a new sink hears of running work at once.
    g_lastWhat.clear();
}

void ReportProgress(const Progress& progress)
{
    std::function<void(const Progress&)> sink;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (!g_sink)
            return;
        const bool fresh = progress.what != g_lastWhat || !g_sinceLast.isValid();
        // An unknown total (-1) never counts as last.
        const bool last = progress.total >= 0 && progress.done >= progress.total;
        if (!fresh && !last && g_sinceLast.elapsed() < 250)
            return;
        g_lastWhat = progress.what;
        // Only delivered reports restart the clock: of reports at 0, 100 and 260 ms, the one at
        // 100 is dropped.
        g_sinceLast.restart();
        sink = g_sink;
    }
    sink(progress);
}

void ReportProgress(const QString& what, qint64 done, qint64 total, const QString& unit)
{
    ReportProgress(Progress{what, done, total, unit});
}

void EndProgress()
{
    std::function<void(const Progress&)> sink;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (!g_sink)
            return;
        g_lastWhat.clear();
        sink = g_sink;
    }
    // Never throttled; ProgressText gives an empty text for it.
    sink(Progress{});
}

QString ProgressText(const Progress& p)
{
    if (p.what.isEmpty())
        return {};
    const QLocale locale;
    if (p.unit == QLatin1String("%"))
        return QStringLiteral("%1: %2 %").arg(p.what).arg(p.done);
    if (p.unit == QLatin1String("bytes")) {
        const double mb = 1024.0 * 1024.0;
        if (p.total > 0)
            return QStringLiteral("%1: %2 % (%3 of %4 MB)")
                .arg(p.what)
                .arg(int(100.0 * double(p.done) / double(p.total)))
                .arg(double(p.done) / mb, 0, 'f', 1)
                .arg(double(p.total) / mb, 0, 'f', 1);
        return QStringLiteral("%1: %2 MB").arg(p.what).arg(double(p.done) / mb, 0, 'f', 1);
    }
    if (p.total > 0)
        return QStringLiteral("%1: %2 of %3 %4").arg(p.what, locale.toString(p.done), locale.toString(p.total), p.unit);
    QString text = QStringLiteral("%1: %2 %3").arg(p.what, locale.toString(p.done), p.unit);
    // The cap below holds the share at 100 % when fileDone passes fileTotal.
    if (p.fileTotal > 0 && p.fileDone >= 0)
        text += QStringLiteral(" (%1 % of %2 MB read)")
                    .arg(int(100.0 * double(std::min(p.fileDone, p.fileTotal)) / double(p.fileTotal)))
                    .arg(double(p.fileTotal) / (1024.0 * 1024.0), 0, 'f', 1);
    return text;
}

}  // namespace krna
