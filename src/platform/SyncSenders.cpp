/*
 * Keeps one row per sender in the table SyncSenders and turns rows into SyncSenderState values and
 * back. The functions agree on one key: SenderKey makes the value to look for, and the statements
 * wrap the column in coalesce, so that a null sender, an empty one and an old NULL row all meet.
 * Reads go through StatesOf; a write replaces the sender's rows instead of updating them.
 */
#include "platform/SyncSenders.h"

#include "platform/Database.h"
#include "shared/XmlFields.h"

namespace krna {

namespace {

// The key of a sender's row as a bound text that is never NULL: a null QString would be
// bound as NULL, which no '=' finds again.
QVariant SenderKey(const QString& sender)
{
    return sender.isEmpty() ? QVariant(QStringLiteral("")) : QVariant(sender);
}

// Turns each record of a query result into a state, in the order of the result. A number that is
// missing from the record becomes 0.
std::vector<SyncSenderState> StatesOf(const XmlDocument& doc)
{
    std::vector<SyncSenderState> states;
    for (const pugi::xml_node& row : RecordNodes(doc)) {
        SyncSenderState state;
        state.Sender = GetXMLField(QStringLiteral("Sender"), row);
        state.SenderName = GetXMLField(QStringLiteral("SenderName"), row);
        state.WaitingFor = GetXMLFieldLong(QStringLiteral("WaitingFor"), row, 0);
        state.Waiting = GetXMLFieldLong(QStringLiteral("Waiting"), row, 0);
        state.Stale = GetXMLFieldLong(QStringLiteral("Stale"), row, 0);
        state.Unreadable = GetXMLFieldLong(QStringLiteral("Unreadable"), row, 0);
        state.WaitingFiles = GetXMLField(QStringLiteral("WaitingFiles"), row);
        state.FirstWaiting = GetXMLField(QStringLiteral("FirstWaiting"), row);
        state.Stalled = GetXMLFieldLong(QStringLiteral("StallRecorded"), row, 0) != 0;
        state.CheckedOn = GetXMLField(QStringLiteral("CheckedOn"), row);
        states.push_back(state);
    }
    return states;
}

}  // namespace

// No rows and a failed read both give an empty vector; only the failure sets error. It is not
// cleared on success, so a caller who wants to tell the two apart must pass an empty string.
std::vector<SyncSenderState> ReadSyncSenderStates(Database& db, QString* error)
{
    const XmlDocument doc = db.ExecuteRead(QStringLiteral("SELECT * FROM SyncSenders ORDER BY SenderName, Sender"));
    if (!doc) {
        if (error)
            *error = db.LastSQLErrorDescription();
        return {};
    }
    return StatesOf(doc);
}

std::optional<SyncSenderState> ReadSyncSenderState(Database& db, const QString& sender)
{
    // An old database may hold several rows for one sender; the highest ID comes first, and
    // states.front() below takes that one.
    const XmlDocument doc =
        db.ExecuteRead(QStringLiteral("SELECT * FROM SyncSenders WHERE coalesce(Sender, '') = '{0}' ORDER BY ID DESC"),
                       {SenderKey(sender)});
    if (!doc)
        return std::nullopt;
    std::vector<SyncSenderState> states = StatesOf(doc);
    if (states.empty())
        return std::nullopt;
    return states.front();
}

bool WriteSyncSenderState(Database& db, const SyncSenderState& state)
{
    // Deleting 0 rows is no failure, it is a sender's first state; only a negative result is. The
    // delete also clears away duplicates, which an UPDATE would have kept.
    if (db.ExecuteNonQuery(QStringLiteral("DELETE FROM SyncSenders WHERE coalesce(Sender, '') = '{0}'"),
                           {SenderKey(state.Sender)}) < 0)
        return false;
    // The values follow the column list, with Sender last as {9}. Every text goes through
    // SenderKey, not just the key, so that none is stored as NULL. Exactly one inserted row counts
    // as success.
    return db.ExecuteNonQuery(
               QStringLiteral("INSERT INTO SyncSenders (SenderName, WaitingFor, Waiting, Stale, Unreadable, "
                              "WaitingFiles, FirstWaiting, StallRecorded, CheckedOn, Sender) VALUES ('{0}', "
                              "{1}, {2}, {3}, {4}, '{5}', '{6}', {7}, '{8}', '{9}')"),
               {SenderKey(state.SenderName), state.WaitingFor, state.Waiting, state.Stale, state.Unreadable,
                SenderKey(state.WaitingFiles), SenderKey(state.FirstWaiting), state.Stalled ? 1 : 0,
                SenderKey(state.CheckedOn), SenderKey(state.Sender)}) == 1;
}

bool ClearSyncSenderState(Database& db, const QString& sender)
{
    const QVariantList key{SenderKey(sender)};
    // Counting first keeps the usual case, nothing to remove, free of a write. The fallback "-1"
    // differs from "0", so a count without an answer goes on to the DELETE, whose own result then
    // decides.
    const QString count =
        db.ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM SyncSenders WHERE coalesce(Sender, '') = '{0}'"), key,
                         QStringLiteral("-1"));
    if (count == QLatin1String("0"))
        return true;
    return db.ExecuteNonQuery(QStringLiteral("DELETE FROM SyncSenders WHERE coalesce(Sender, '') = '{0}'"), key) >= 0;
}

QString SyncSenderStateLine(const SyncSenderState& state)
{
    const QString who = state.Sender.isEmpty() ? QStringLiteral("unknown senders")
                                               : QStringLiteral("'%1' (%2)").arg(state.SenderName, state.Sender);
    // Waiting comes before WaitingFor here: with Waiting 2 and WaitingFor 15 the line reads "2
    // waiting for Sequence 15".
    QString line = QStringLiteral("Sync files from %1: %2 waiting for Sequence %3, %4 stale, %5 unreadable")
                       .arg(who)
                       .arg(state.Waiting)
                       .arg(state.WaitingFor)
                       .arg(state.Stale)
                       .arg(state.Unreadable);
    if (state.Stalled)
        line += QStringLiteral(
                    "; STALLED since %1: the file with Sequence %2 has not arrived, a sync reset brings "
                    "the copies back in step")
                    .arg(state.FirstWaiting)
                    .arg(state.WaitingFor);
    if (!state.CheckedOn.isEmpty())
        line += QStringLiteral(" (as of %1 UTC)").arg(state.CheckedOn);
    return line;
}

}  // namespace krna
