#include "platform/SyncSenders.h"

#include "platform/Database.h"
#include "shared/XmlFields.h"

namespace krna {

std::vector<SyncSenderState> ReadSyncSenderStates(Database& db, QString* error)
{
    std::vector<SyncSenderState> states;
    const XmlDocument doc = db.ExecuteRead(QStringLiteral("SELECT * FROM SyncSenders ORDER BY SenderName, Sender"));
    if (!doc) {
        if (error)
            *error = db.LastSQLErrorDescription();
        return states;
    }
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

QString SyncSenderStateLine(const SyncSenderState& state)
{
    const QString who = state.Sender.isEmpty() ? QStringLiteral("unknown senders")
                                               : QStringLiteral("'%1' (%2)").arg(state.SenderName, state.Sender);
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
