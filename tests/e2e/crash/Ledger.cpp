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
std::optional<qint64> FirstCleanPassEnd(const std::vector<PassRecord>& passes, const QString& computer, qint64 afterMs)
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
        while (from < trail->size() && (*trail)[from].token != e.token) ++from;
        if (from == trail->size()) {
            *why = QStringLiteral("not in the trail of its own computer");
            return false;
        }
        ++from;
    } else {
        while (from < trail->size() && (*trail)[from].atMs < e.atMs - kCommitSlackMs) ++from;
    }
    for (size_t i = from; i < trail->size(); ++i) {
        const TrailEvent& ev = (*trail)[i];
        const bool replaces =
            e.op == QLatin1Char('D') ? ev.op != QLatin1Char('D') : (ev.op == QLatin1Char('D') || ev.token != e.token);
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
    // again, a stale file applied after a reset, an echo over a newer edit). A value
    // that comes back is stale when the edit that made it is older than the edit that
    // had replaced it (or deleted the row), older meaning: it reached the main system
    // first (edits that never reached it count by when they were made). A copy that
    // replays the main system's history (a delete, then an edit that reached the main
    // system after it and brought the row back) takes back nothing older.
    QHash<QString, qint64> madeAt;                  // token -> when its edit was made
    QHash<QString, std::vector<qint64>> deletedAt;  // uid -> when its deletes were made
    for (const Edit& e : in.edits) {
        if (e.op == QLatin1Char('D'))
            deletedAt[e.uid].push_back(e.atMs);
        else
            madeAt.insert(e.token, e.atMs);
    }
    QHash<QString, qint64> reachedMainAt;  // token -> its first entry in the main system's trail
    for (const auto& rows : mainTrail)
        for (const TrailEvent& ev : rows)
            if (!ev.token.isEmpty() && !reachedMainAt.contains(ev.token))
                reachedMainAt.insert(ev.token, ev.atMs);
    auto orderOf = [&](const QString& token) { return reachedMainAt.value(token, madeAt.value(token, 0)); };
    auto deleteOrder = [&](const TrailEvent& ev) {
        // The latest delete of the row made before this trail entry (a delete is made
        // before any copy records it); without one, the entry's own time. Then when that
        // delete reached the main system: its first delete of the row from then on.
        qint64 best = -1;
        for (qint64 t : deletedAt.value(ev.uid))
            if (t - kCommitSlackMs <= ev.atMs && t > best)
                best = t;
        const qint64 made = best >= 0 ? best : ev.atMs;
        for (const TrailEvent& m : mainTrail.value(ev.uid))
            if (m.op == QLatin1Char('D') && m.atMs >= made - kCommitSlackMs)
                return m.atMs;
        return made;
    };
    for (const auto& [computer, trail] : in.trails) {
        for (auto row = trail.constBegin(); row != trail.constEnd(); ++row) {
            QHash<QString, qint64> retiredBy;  // token -> when the edit that replaced it was made
            QString current;
            for (const TrailEvent& ev : row.value()) {
                qint64 by = 0;
                if (ev.op == QLatin1Char('D')) {
                    by = deleteOrder(ev);
                } else if (ev.token == current) {
                    continue;
                } else {
                    by = orderOf(ev.token);
                    const auto retired = retiredBy.constFind(ev.token);
                    if (retired != retiredBy.constEnd() && orderOf(ev.token) < retired.value()) {
                        ++v.stale;
                        v.findings.push_back(
                            {QStringLiteral("stale"),
                             QStringLiteral("%1: %2 %3 took back token '%4' (trail entry %5 at %6) over a newer "
                                            "value or delete that reached the main system at %7")
                                 .arg(computer, ev.table, ev.uid, ev.token)
                                 .arg(ev.seq)
                                 .arg(ev.atMs)
                                 .arg(retired.value())});
                    }
                }
                if (!current.isEmpty())
                    retiredBy[current] = std::max(retiredBy.value(current, 0), by);
                current = ev.op == QLatin1Char('D') ? QString() : ev.token;
            }
        }
    }

    // 3. The final state of every row the campaign touched is the main system's on every copy.
    QHash<QString, QString> tableOf;
    for (const Edit& e : in.edits) tableOf.insert(e.uid, e.table);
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
            v.findings.push_back(
                {QStringLiteral("diverged"),
                 QStringLiteral("%1 %2: main has %3, %4 has %5")
                     .arg(row.value(), row.key(),
                          m.present ? QStringLiteral("'") + m.token + QLatin1Char('\'') : QStringLiteral("no row"),
                          computer,
                          c.present ? QStringLiteral("'") + c.token + QLatin1Char('\'') : QStringLiteral("no row"))});
        }
    }
    return v;
}

}  // namespace krna::e2e::crash
