/*
 * Gathers the state of a main company's roaming workstations and presents it as a text table, as
 * JSON or as metrics in the Prometheus text format. ReadFleet joins the database, the files in the
 * SYNC folder and the heartbeat times in the settings store into a FleetReport. The three output
 * functions work from such reports alone, so they agree with each other and need no database.
 * NoteHeartbeatSeen stores the times that ReadFleet later gets through LastHeartbeatSeen.
 */
#include "platform/FleetStatus.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTextStream>
#include <functional>

#include "platform/Database.h"
#include "platform/SyncSenders.h"
#include "platform/SyncStates.h"
#include "shared/SettingsStore.h"
#include "shared/XmlFields.h"

namespace krna {

namespace {

// A UTC date as the database gives it back ("2026-12-17 14:30:05", ISO 8601 too).
QDateTime StoredUtc(const QString& text)
{
    // The text is cut to the 19 characters of the format, so fractions and a zone mark at the end
    // do no harm: 2026-12-17T14:30:05.123Z is read as 14:30:05. Text that fits neither form, an
    // empty one included, gives an invalid time.
    const QString trimmed = text.trimmed();
    for (const QString& format : {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-ddTHH:mm:ss")}) {
        QDateTime dt = QDateTime::fromString(trimmed.left(format.size()), format);
        if (dt.isValid()) {
            // The parsed value counts as local time. Setting the spec only relabels it as UTC;
            // toUTC() would shift it by this computer's offset.
            dt.setTimeSpec(Qt::UTC);
            return dt;
        }
    }
    return {};
}

// Makes {ab12} and AB12 the same key. Sender states and heartbeats are stored and looked up under
// this form, so a new lookup has to use it too.
QString Bare(QString id)
{
    return id.remove(u'{').remove(u'}').toUpper();
}

QString Age(const QDateTime& t, const QDateTime& now)
{
    if (!t.isValid())
        return QStringLiteral("-");
    // A time slightly ahead of now, as with clocks that differ, counts as zero. The two largest
    // units are shown and the rest is cut off: 93784 seconds give 1d2h, 3700 give 1h1m and 59 give
    // 0m.
    const qint64 s = qMax<qint64>(0, t.secsTo(now));
    if (s >= 86400)
        return QString::number(s / 86400) + u'd' + QString::number(s % 86400 / 3600) + u'h';
    if (s >= 3600)
        return QString::number(s / 3600) + u'h' + QString::number(s % 3600 / 60) + u'm';
    return QString::number(s / 60) + u'm';
}

QString Escape(QString label)
{
    // The backslash has to be replaced first. Done later, it would double the backslashes that the
    // other two replacements add.
    return label.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'\n', QStringLiteral("\\n"));
}

}  // namespace

namespace {
// Holds one value per workstation, named by its bare ID.
const QString kHeartbeatsKey = kAgentKey + QStringLiteral("\\Heard\\Heartbeats");
}

void NoteHeartbeatSeen(const QString& uniqueId, const QDateTime& nowUtc)
{
    // An empty ID would give a value without a name, so it is ignored; LastHeartbeatSeen has the
    // matching test.
    if (!Bare(uniqueId).isEmpty())
        SettingsStore::WriteText(SettingsRoot::CurrentUser, kHeartbeatsKey, Bare(uniqueId), UtcText(nowUtc));
}

QDateTime LastHeartbeatSeen(const QString& uniqueId)
{
    if (Bare(uniqueId).isEmpty())
        return {};
    // Reads the form UtcText writes, whose final Z marks it as UTC. Text that is not a date gives
    // an invalid time, which ReadFleet takes as no heartbeat.
    return QDateTime::fromString(SettingsStore::ReadText(SettingsRoot::CurrentUser, kHeartbeatsKey, Bare(uniqueId)),
                                 Qt::ISODate)
        .toUTC();
}

// Times in any zone are converted first, so the Z is true. An invalid time gives an empty text,
// which callers can test for.
QString UtcText(const QDateTime& t)
{
    return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z' : QString();
}

// Worked out from the rows at each call, so it cannot disagree with them. A fleet without
// workstations needs no attention.
bool FleetReport::NeedsAttention() const
{
    for (const FleetRow& row : rows)
        if (!row.attention.isEmpty())
            return true;
    return false;
}

bool ReadFleet(Database& db, const QString& syncFolder, const QDateTime& nowUtc, qint64 silenceSeconds,
               FleetReport* report, QString* error)
{
    const XmlDocument company = db.ExecuteRead(QStringLiteral("SELECT Name, CompanyType FROM Company"));
    const std::vector<pugi::xml_node> companyRows = RecordNodes(company);
    // No row can mean a failed read or an empty table, so the database's own error text is added.
    // Up to the end of the next check the report is left untouched.
    if (companyRows.empty()) {
        if (error)
            *error = QStringLiteral("The Company row cannot be read: ") + db.LastSQLErrorDescription();
        return false;
    }
    // Only type 1 is a main company. A missing or unreadable type converts to 0 and is refused as
    // well.
    if (GetXMLFieldText(QStringLiteral("CompanyType"), companyRows.front()).toInt() != 1) {
        if (error)
            *error =
                QStringLiteral("This is not a main company: the fleet is read on the main company's pointer file.");
        return false;
    }
    report->company = GetXMLFieldText(QStringLiteral("Name"), companyRows.front());
    report->syncFolder = syncFolder;
    report->generatedAt = nowUtc.toUTC();
    report->silenceSeconds = silenceSeconds;
    // Clearing the rows lets a caller pass the same report again without doubling the
    // workstations.
    report->rows.clear();

    // The files that wait in the SYNC folder, by recipient (the first part of the name).
    struct Waiting {
        int count = 0;
        QDateTime oldest;
    };
    QMap<QString, Waiting> waitingFor;
    const QDir folder(syncFolder);
    // QDir takes an empty path as the current directory, so without the first test the zip files
    // lying there would be counted.
    const bool folderThere = !syncFolder.isEmpty() && folder.exists();
    if (folderThere) {
        for (const QFileInfo& info : folder.entryInfoList({QStringLiteral("*.zip")}, QDir::Files)) {
            // AB12~7.zip counts for AB12. The part is upper-cased but keeps any braces, so the ID
            // has to stand in the name without them. A name without ~ is taken whole and matches
            // no workstation.
            const QString recipient = info.fileName().section(u'~', 0, 0).toUpper();
            Waiting& w = waitingFor[recipient];
            ++w.count;
            const QDateTime t = info.lastModified().toUTC();
            // Keeps the earliest modification time; the first file sets it because oldest starts
            // out invalid.
            if (!w.oldest.isValid() || t < w.oldest)
                w.oldest = t;
        }
    }
    std::map<QString, SyncSenderState> senders;
    // Keyed by the bare ID so that each workstation below finds its sender however the braces and
    // case were written.
    for (const SyncSenderState& s : ReadSyncSenderStates(db)) senders[Bare(s.Sender)] = s;

    const XmlDocument rows =
        db.ExecuteRead(QStringLiteral("SELECT * FROM RoamingWorkstations ORDER BY ReferenceCode, ID"));
    for (const pugi::xml_node& ws : RecordNodes(rows)) {
        auto field = [&](const char* name) { return GetXMLFieldText(QString::fromLatin1(name), ws); };
        FleetRow row;
        row.name = field("Name");
        row.uniqueId = field("UniqueID");
        row.syncState = field("SyncState").toInt();
        row.syncStateName = WorkstationSyncStateName(row.syncState);
        row.lastSeen = StoredUtc(field("LastReceivedFrom"));
        // A heartbeat can only move the last contact forward. With a file received at 10:00 and a
        // heartbeat at 10:05 the row shows 10:05; with the heartbeat at 09:50 it stays at 10:00.
        if (const QDateTime beat = LastHeartbeatSeen(row.uniqueId);
            beat.isValid() && (!row.lastSeen.isValid() || beat > row.lastSeen))
            row.lastSeen = beat;
        row.lastSentTo = StoredUtc(field("LastSentTo"));
        row.agentVersion = field("LastKnownAppVersion");
        // A workstation without files gets a default entry: a count of 0 and an invalid time,
        // which the outputs show as nothing waiting.
        const Waiting w = waitingFor.value(Bare(row.uniqueId));
        row.waitingFor = w.count;
        row.oldestFor = w.oldest;
        if (const auto it = senders.find(Bare(row.uniqueId)); it != senders.end()) {
            row.waitingFrom = it->second.Waiting;
            row.oldestFrom = StoredUtc(it->second.FirstWaiting);
            row.stalled = it->second.Stalled;
            // The missing number is set only for a stalled sender, so readers of the row have to
            // check stalled before they use it.
            if (row.stalled)
                row.missingSequence = it->second.WaitingFor;
        }
        // Bound, never spliced: a workstation's name is text from outside.
        const XmlDocument events = db.ExecuteRead(
            QStringLiteral("SELECT AddedOn, Message FROM Events WHERE Message LIKE {0} ORDER BY ID DESC"),
            {QStringLiteral("%'") + row.name + QStringLiteral("'%")});
        // The highest ID comes first, so the front row is the latest event. The quotes inside the
        // pattern keep PC1 from matching an event about 'PC10'.
        const std::vector<pugi::xml_node> eventRows = RecordNodes(events);
        if (!eventRows.empty())
            row.lastEvent = UtcText(StoredUtc(GetXMLFieldText(QStringLiteral("AddedOn"), eventRows.front()))) + u' ' +
                            GetXMLFieldText(QStringLiteral("Message"), eventRows.front());

        // The three checks are independent, so a row can carry several reasons. An empty list is
        // what "ok" means in the outputs.
        if (row.stalled)
            row.attention << QStringLiteral("stalled: Sequence ") + QString::number(row.missingSequence) +
                                 QStringLiteral(
                                     " has not arrived; ask for a sync reset on the workstation "
                                     "(krna5admin reset --psd ITS-PSD) or put the file back");
        // A limit of 0 or less turns off both time checks. The limit itself is still accepted:
        // with 3600, a silence of 3600 seconds passes and 3601 is reported. A workstation that was
        // never seen is not called silent.
        if (silenceSeconds > 0 && row.lastSeen.isValid() && row.lastSeen.secsTo(nowUtc) > silenceSeconds)
            row.attention << QStringLiteral("silent since ") + UtcText(row.lastSeen) +
                                 QStringLiteral(": check that its agent runs and that its SYNC folder is '") +
                                 syncFolder + u'\'';
        // Measures from the oldest file's modification time, so one old file is enough even when
        // newer ones have come in since.
        if (silenceSeconds > 0 && row.oldestFor.isValid() && row.oldestFor.secsTo(nowUtc) > silenceSeconds)
            row.attention << QString::number(row.waitingFor) + QStringLiteral(" file(s) wait for it since ") +
                                 UtcText(row.oldestFor) + QStringLiteral(": it has not taken them");
        report->rows.push_back(row);
    }
    return true;
}

QString FleetTable(const FleetReport& report)
{
    QString text;
    QTextStream out(&text);
    out << "Fleet of '" << report.company << "' (SYNC folder " << report.syncFolder << "), "
        << UtcText(report.generatedAt) << '\n';
    const QStringList header{QStringLiteral("WORKSTATION"), QStringLiteral("STATE"),   QStringLiteral("LAST SEEN"),
                             QStringLiteral("FOR IT"),      QStringLiteral("FROM IT"), QStringLiteral("VERSION"),
                             QStringLiteral("STATUS")};
    // The header is the first line of the table, so its titles count for the column widths as
    // well.
    std::vector<QStringList> lines{header};
    for (const FleetRow& row : report.rows) {
        // Ages are measured against the time of the report, not the clock, so the same report
        // gives the same table whenever it is printed.
        const QString lastSeen = row.lastSeen.isValid() ? Age(row.lastSeen, report.generatedAt) + QStringLiteral(" ago")
                                                        : QStringLiteral("never");
        // Gives "0" or, for example, "3 (oldest 1d2h)".
        auto files = [&](int count, const QDateTime& oldest) {
            return count == 0
                       ? QStringLiteral("0")
                       : QString::number(count) + QStringLiteral(" (oldest ") + Age(oldest, report.generatedAt) + u')';
        };
        QString status = row.attention.isEmpty() ? QStringLiteral("ok") : QStringLiteral("NEEDS ATTENTION");
        lines.push_back({row.name, row.syncStateName, lastSeen, files(row.waitingFor, row.oldestFor),
                         files(row.waitingFrom, row.oldestFrom),
                         row.agentVersion.isEmpty() ? QStringLiteral("-") : row.agentVersion, status});
    }
    // There is one width per header cell, so a new column needs a title in the header and a cell
    // in each row; a row with more cells would write past the end.
    std::vector<qsizetype> widths(header.size(), 0);
    for (const QStringList& line : lines)
        for (qsizetype i = 0; i < line.size(); ++i) widths[size_t(i)] = qMax(widths[size_t(i)], line[i].size());
    for (const QStringList& line : lines) {
        QString l;
        // Cells are padded to the widest one plus two spaces. The last cell is not padded, so
        // lines do not end in blanks.
        for (qsizetype i = 0; i < line.size(); ++i)
            l += i + 1 < line.size() ? line[i].leftJustified(widths[size_t(i)] + 2) : line[i];
        out << l << '\n';
    }
    // Reasons and events are too long for the columns, so they follow below the table, each with
    // the workstation's name.
    for (const FleetRow& row : report.rows) {
        for (const QString& why : row.attention) out << "  '" << row.name << "': " << why << '\n';
        if (!row.lastEvent.isEmpty())
            out << "  '" << row.name << "' last event: " << row.lastEvent << '\n';
    }
    if (report.rows.empty())
        out << "(no roaming workstation is registered)\n";
    // Flushed before the text is returned, so that nothing is still held in the stream.
    out.flush();
    return text;
}

QJsonObject FleetJson(const FleetReport& report)
{
    // An unknown time becomes null, not an empty text, so a reader can tell it from a real one.
    auto timeOrNull = [](const QDateTime& t) { return t.isValid() ? QJsonValue(UtcText(t)) : QJsonValue(); };
    QJsonObject doc;
    doc.insert(QStringLiteral("version"), 1);
    doc.insert(QStringLiteral("company"), report.company);
    doc.insert(QStringLiteral("syncFolder"), report.syncFolder);
    doc.insert(QStringLiteral("generatedAt"), UtcText(report.generatedAt));
    doc.insert(QStringLiteral("silenceSeconds"), report.silenceSeconds);
    doc.insert(QStringLiteral("needsAttention"), report.NeedsAttention());
    QJsonArray list;
    for (const FleetRow& row : report.rows) {
        QJsonObject w;
        w.insert(QStringLiteral("name"), row.name);
        w.insert(QStringLiteral("uniqueId"), row.uniqueId);
        w.insert(QStringLiteral("syncState"), row.syncState);
        w.insert(QStringLiteral("syncStateName"), row.syncStateName);
        w.insert(QStringLiteral("lastSeen"), timeOrNull(row.lastSeen));
        w.insert(QStringLiteral("lastSentTo"), timeOrNull(row.lastSentTo));
        w.insert(QStringLiteral("filesForIt"), QJsonObject{{QStringLiteral("count"), row.waitingFor},
                                                           {QStringLiteral("oldest"), timeOrNull(row.oldestFor)}});
        w.insert(QStringLiteral("filesFromIt"), QJsonObject{{QStringLiteral("count"), row.waitingFrom},
                                                            {QStringLiteral("oldest"), timeOrNull(row.oldestFrom)}});
        w.insert(QStringLiteral("stalled"), row.stalled);
        // A number makes sense only during a stall; otherwise null keeps a leftover or initial
        // value from looking like a real sequence.
        w.insert(QStringLiteral("missingSequence"), row.stalled ? QJsonValue(row.missingSequence) : QJsonValue());
        w.insert(QStringLiteral("lastEvent"), row.lastEvent.isEmpty() ? QJsonValue() : QJsonValue(row.lastEvent));
        w.insert(QStringLiteral("agentVersion"),
                 row.agentVersion.isEmpty() ? QJsonValue() : QJsonValue(row.agentVersion));
        w.insert(QStringLiteral("attention"), QJsonArray::fromStringList(row.attention));
        list.append(w);
    }
    doc.insert(QStringLiteral("workstations"), list);
    return doc;
}

// Takes several reports because one text covers all companies; the company label keeps their
// samples apart. With no reports, just the HELP and TYPE lines come out.
QString FleetMetrics(const std::vector<FleetReport>& reports)
{
    QString text;
    QTextStream out(&text);
    out << "# HELP krna_fleet_generated_timestamp_seconds When the main system's agent last read the fleet.\n"
           "# TYPE krna_fleet_generated_timestamp_seconds gauge\n";
    for (const FleetReport& report : reports)
        out << "krna_fleet_generated_timestamp_seconds{company=\"" << Escape(report.company) << "\"} "
            << report.generatedAt.toSecsSinceEpoch() << '\n';
    // One entry describes one metric: its name, its help text and how its value is taken from a
    // row. A new metric needs only another entry in the table below.
    struct Metric {
        const char* name;
        const char* help;
        std::function<qint64(const FleetRow&)> value;
    };
    // A sample has to be a number, so a missing time is written as 0; the help texts say what 0
    // means. The lambdas below hold epoch by reference, so the table must not outlive this
    // function.
    auto epoch = [](const QDateTime& t) { return t.isValid() ? t.toSecsSinceEpoch() : qint64(0); };
    const Metric metrics[] = {
        {"krna_workstation_last_seen_timestamp_seconds", "The last file applied from the workstation (0: never).",
         [&](const FleetRow& r) { return epoch(r.lastSeen); }},
        {"krna_workstation_files_for_it", "Sync files for the workstation in the SYNC folder, not yet taken.",
         [](const FleetRow& r) { return qint64(r.waitingFor); }},
        {"krna_workstation_files_for_it_oldest_timestamp_seconds", "The oldest of them (0: none).",
         [&](const FleetRow& r) { return epoch(r.oldestFor); }},
        {"krna_workstation_files_from_it_waiting", "Files of the workstation waiting behind a missing one.",
         [](const FleetRow& r) { return qint64(r.waitingFrom); }},
        {"krna_workstation_files_from_it_oldest_timestamp_seconds", "Since when they wait (0: none).",
         [&](const FleetRow& r) { return epoch(r.oldestFrom); }},
        {"krna_workstation_stalled", "1 when a stall is recorded for the workstation.",
         [](const FleetRow& r) { return qint64(r.stalled ? 1 : 0); }},
        {"krna_workstation_sync_state", "RoamingWorkstations.SyncState of the workstation.",
         [](const FleetRow& r) { return qint64(r.syncState); }},
        {"krna_workstation_needs_attention", "1 when the workstation's row needs a person.",
         [](const FleetRow& r) { return qint64(r.attention.isEmpty() ? 0 : 1); }},
    };
    // The metric is the outer loop because the format wants the samples of one metric together
    // under a single HELP and TYPE. A sample looks like
    // krna_workstation_stalled{company="North",workstation="PC1",version="5"} 1. The version is a
    // label, so a workstation that changes its version starts a new series.
    for (const Metric& m : metrics) {
        out << "# HELP " << m.name << ' ' << m.help << "\n# TYPE " << m.name << " gauge\n";
        for (const FleetReport& report : reports)
            for (const FleetRow& row : report.rows)
                out << m.name << "{company=\"" << Escape(report.company) << "\",workstation=\"" << Escape(row.name)
                    << "\",version=\"" << Escape(row.agentVersion) << "\"} " << m.value(row) << '\n';
    }
    out.flush();
    return text;
}

}  // namespace krna
