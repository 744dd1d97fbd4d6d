#include "Ledger.h"

#include <QSet>
#include <algorithm>
#include <optional>

namespace krna::e2e::crash {

namespace {

// A delete reached the main system when the main system's trail shows the row deleted
// after the edit was committed. The edit's time is taken just after its commit returned,
// so the delete itself committed a little earlier: allow for that.
constexpr qint64 kCommitSlackMs = 50;

// The end of the first pass of `computer` that started after `afterMs`, ran to its end
// and left the company Ready: by then a sound agent has taken the edit into a file on
// its way to the main system. Empty when there is none.
std::optional<qint64> FirstCleanPassEnd(const std::vector<PassRecord>& passes, const QString& computer,
                                        qint64 afterMs)
{
    std::optional<qint64> best;
    for (const PassRecord& p : passes) {
        if (p.computer != computer || p.killed || p.stateAfter != 4 || p.startMs <= afterMs)
            continue;
        if (!best || p.endMs < *best)
            best = p.endMs;
    }
    return best;
}

const std::vector<TrailEvent>* RowTrail(const std::map<QString, Trail>& trails, const QString& computer,
                                        const QString& uid)
{
    const auto t = trails.find(computer);
    if (t == trails.end())
        return nullptr;
    const auto r = t->second.constFind(uid);
    return r == t->second.constEnd() ? nullptr : &r.value();
}

QString Describe(const Edit& e)
{
    return QStringLiteral("edit %1 on %2: %3 %4 %5 token '%6' at %7")
        .arg(e.id)
        .arg(e.computer, QString(e.op), e.table, e.uid, e.token)
        .arg(e.atMs);
}

// Was the edit's value replaced on its own computer (by a later edit there, or by a
// change it received) before it could have left for the main system?
bool OverwrittenAtHome(const LedgerInput& in, const Edit& e, QString* why)
{
    const std::vector<TrailEvent>* trail = RowTrail(in.trails, e.computer, e.uid);
    if (!trail) {
        *why = QStringLiteral("not in the trail of its own computer");
        return false;
    }
    const std::optional<qint64> deadline = FirstCleanPassEnd(in.passes, e.computer, e.atMs);
    size_t from = 0;
    if (e.op != QLatin1Char('D')) {
        while (from < trail->size() && (*trail)[from].token != e.token)
            ++from;
        if (from == trail->size()) {
            *why = QStringLiteral("not in the trail of its own computer");
            return false;
        }
        ++from;
    } else {
        while (from < trail->size() && (*trail)[from].atMs < e.atMs - kCommitSlackMs)
            ++from;
    }
    for (size_t i = from; i < trail->size(); ++i) {
        const TrailEvent& ev = (*trail)[i];
        const bool replaces = e.op == QLatin1Char('D') ? ev.op != QLatin1Char('D')
                                                       : (ev.op == QLatin1Char('D') || ev.token != e.token);
        if (!replaces)
            continue;
        if (!deadline || ev.atMs <= *deadline)
            return true;
        *why = QStringLiteral("replaced on its computer only at %1, after the clean pass that ended at %2")
                   .arg(ev.atMs)
                   .arg(*deadline);
        return false;
    }
    *why = QStringLiteral("never reached the main system and still stood on its computer after a clean pass");
    return false;
}

}  // namespace

Verdict Judge(const LedgerInput& in)
{
    Verdict v;
    const auto mainTrailIt = in.trails.find(in.mainComputer);
    const Trail emptyTrail;
    const Trail& mainTrail = mainTrailIt == in.trails.end() ? emptyTrail : mainTrailIt->second;
    QSet<QString> onMain;
    for (const auto& rows : mainTrail)
        for (const TrailEvent& ev : rows)
            if (!ev.token.isEmpty())
                onMain.insert(ev.token);

    // 1. Every edit reached the main system, or was overwritten at home before it could.
    for (const Edit& e : in.edits) {
        QString why;
        if (e.op != QLatin1Char('D')) {
            if (onMain.contains(e.token))
                continue;
            if (e.computer == in.mainComputer) {
                why = QStringLiteral("made on the main system but not in its trail");
            } else if (OverwrittenAtHome(in, e, &why)) {
                continue;
            }
        } else {
            if (e.computer == in.mainComputer)
                continue;
            const auto rows = mainTrail.constFind(e.uid);
            bool reached = false;
            bool nothingToDelete = true;
            if (rows != mainTrail.constEnd()) {
                for (const TrailEvent& ev : rows.value()) {
                    if (ev.atMs <= e.atMs - kCommitSlackMs)
                        nothingToDelete = ev.op == QLatin1Char('D');
                    else if (ev.op == QLatin1Char('D'))
                        reached = true;
                }
            }
            if (reached || nothingToDelete)
                continue;
            if (OverwrittenAtHome(in, e, &why))
                continue;
        }
        ++v.lost;
        v.findings.push_back({QStringLiteral("lost"), Describe(e) + QStringLiteral(": ") + why});
    }

    // 2. No copy ever took back an older value over a newer one (an old file applied
    // again, a stale file applied after a reset, an echo over a newer edit). A value that
    // comes back is stale when whatever had replaced it is the later of the two: "later"
    // as everywhere here, in the main system's order of arrival (its trail). A value that
    // reached the main system after a delete brought the row back there: a copy that
    // took the delete and then that value again replays the main system's history. Only
    // where one of the two never reached the main system are the times the edits were
    // made compared instead.
    QHash<QString, qint64> madeAt;                  // token -> when its edit was made
    QHash<QString, std::vector<qint64>> deletedAt;  // uid -> when its deletes were made
    for (const Edit& e : in.edits) {
        if (e.op == QLatin1Char('D'))
            deletedAt[e.uid].push_back(e.atMs);
        else
            madeAt.insert(e.token, e.atMs);
    }
    auto deleteMadeAt = [&](const TrailEvent& ev) {
        // The latest delete of the row made before this trail entry (a delete is made
        // before any copy records it); without one, the entry's own time.
        qint64 best = -1;
        for (qint64 t : deletedAt.value(ev.uid))
            if (t - kCommitSlackMs <= ev.atMs && t > best)
                best = t;
        return best >= 0 ? best : ev.atMs;
    };
    // The main system's order of one row: where each token first appears in its trail.
    QHash<QString, QHash<QString, size_t>> firstOnMain;
    for (auto row = mainTrail.constBegin(); row != mainTrail.constEnd(); ++row) {
        QHash<QString, size_t>& firstAt = firstOnMain[row.key()];
        for (size_t i = 0; i < row.value().size(); ++i) {
            const TrailEvent& ev = row.value()[i];
            if (ev.op != QLatin1Char('D') && !firstAt.contains(ev.token))
                firstAt.insert(ev.token, i);
        }
    }
    // Where the main system's trail shows the delete that a copy's trail entry recorded:
    // its first delete of the row after that delete was made. Empty when it never
    // reached the main system.
    auto deleteOnMain = [&](const TrailEvent& ev) -> std::optional<size_t> {
        const auto rows = mainTrail.constFind(ev.uid);
        if (rows == mainTrail.constEnd())
            return std::nullopt;
        const qint64 made = deleteMadeAt(ev);
        for (size_t i = 0; i < rows.value().size(); ++i) {
            const TrailEvent& m = rows.value()[i];
            if (m.op == QLatin1Char('D') && m.atMs >= made - kCommitSlackMs)
                return i;
        }
        return std::nullopt;
    };
    // Is `by` (a value, or a delete) later than `token`?
    auto later = [&](const QString& uid, const QString& token, const TrailEvent& by) {
        const QHash<QString, size_t> firstAt = firstOnMain.value(uid);
        const auto tokenAt = firstAt.constFind(token);
        if (tokenAt != firstAt.constEnd()) {
            std::optional<size_t> byAt;
            if (by.op == QLatin1Char('D')) {
                byAt = deleteOnMain(by);
            } else {
                const auto found = firstAt.constFind(by.token);
                if (found != firstAt.constEnd())
                    byAt = found.value();
            }
            if (byAt)
                return *byAt > tokenAt.value();
        }
        const qint64 byMade = by.op == QLatin1Char('D') ? deleteMadeAt(by) : madeAt.value(by.token, 0);
        return madeAt.value(token, 0) < byMade;
    };
    for (const auto& [computer, trail] : in.trails) {
        for (auto row = trail.constBegin(); row != trail.constEnd(); ++row) {
            QHash<QString, qint64> retiredBy;  // token -> when the later value or delete that replaced it was recorded
            QString current;
            for (const TrailEvent& ev : row.value()) {
                if (ev.op != QLatin1Char('D')) {
                    if (ev.token == current)
                        continue;
                    const auto retired = retiredBy.constFind(ev.token);
                    if (retired != retiredBy.constEnd()) {
                        ++v.stale;
                        v.findings.push_back(
                            {QStringLiteral("stale"),
                             QStringLiteral("%1: %2 %3 took back token '%4' (trail entry %5 at %6) over a value or "
                                            "delete that reached the main system later (recorded here at %7)")
                                 .arg(computer, ev.table, ev.uid, ev.token)
                                 .arg(ev.seq)
                                 .arg(ev.atMs)
                                 .arg(retired.value())});
                    }
                }
                if (!current.isEmpty() && later(row.key(), current, ev) && !retiredBy.contains(current))
                    retiredBy.insert(current, ev.atMs);
                current = ev.op == QLatin1Char('D') ? QString() : ev.token;
            }
        }
    }

    // 3. The final state of every row the campaign touched is the main system's on every copy.
    QHash<QString, QString> tableOf;
    for (const Edit& e : in.edits)
        tableOf.insert(e.uid, e.table);
    const auto mainFinal = in.finals.find(in.mainComputer);
    if (mainFinal == in.finals.end())
        return v;
    for (auto row = tableOf.constBegin(); row != tableOf.constEnd(); ++row) {
        const RowState m = mainFinal->second.value(row.key());
        for (const auto& [computer, copy] : in.finals) {
            if (computer == in.mainComputer)
                continue;
            const RowState c = copy.value(row.key());
            if (c.present == m.present && (!c.present || c.token == m.token))
                continue;
            if (in.changeOnlyTables.contains(row.value()) && m.present && !c.present) {
                // Missing by design when the main system last wrote the row before this
                // copy's last full copy (full copies leave these tables out).
                qint64 lastOnMain = 0;
                const auto rows = mainTrail.constFind(row.key());
                if (rows != mainTrail.constEnd() && !rows.value().empty())
                    lastOnMain = rows.value().back().atMs;
                const auto full = in.lastFullCopyMs.find(computer);
                if (full != in.lastFullCopyMs.end() && lastOnMain < full->second)
                    continue;
            }
            ++v.diverged;
            v.findings.push_back({QStringLiteral("diverged"),
                                  QStringLiteral("%1 %2: main has %3, %4 has %5")
                                      .arg(row.value(), row.key(),
                                           m.present ? QStringLiteral("'") + m.token + QLatin1Char('\'')
                                                     : QStringLiteral("no row"),
                                           computer,
                                           c.present ? QStringLiteral("'") + c.token + QLatin1Char('\'')
                                                     : QStringLiteral("no row"))});
        }
    }
    return v;
}

}  // namespace krna::e2e::crash
