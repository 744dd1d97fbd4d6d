#include "platform/JournalSamples.h"

#include <QStringList>
#include <algorithm>
#include <vector>

#include "platform/Database.h"
#include "shared/XmlFields.h"

namespace krna {

namespace {

struct Sample {
    qint64 takenMs = 0;  // the server's clock
    qint64 value = 0;    // the sequence's last value then
};

const QString kSection = QStringLiteral("Sync Journal");
const QString kSamples = QStringLiteral("Samples");
const QString kSafe = QStringLiteral("Safe");

std::optional<qint64> Number(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Read from the database every time, never kept in memory: a database put back to an
// older copy brings its own.
QString Option(Database& store, const QString& name)
{
    return store.ExecuteScaler(
        QStringLiteral("SELECT Value FROM CompanyOptions WHERE Section = '{0}' AND Name = '{1}'"), {kSection, name});
}

void SetOption(Database& store, const QString& name, const QString& value)
{
    if (store.ExecuteNonQuery(QStringLiteral("DELETE FROM CompanyOptions WHERE Section = '{0}' AND Name = '{1}'"),
                              {kSection, name}) >= 0)
        store.ExecuteNonQuery(
            QStringLiteral("INSERT INTO CompanyOptions (Section, Name, Value) VALUES ('{0}', '{1}', '{2}')"),
            {kSection, name, value});
}

// "ms:value;..." in the order taken.
std::vector<Sample> Samples(Database& store)
{
    std::vector<Sample> samples;
    for (const QString& item : Option(store, kSamples).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char(':'));
        const std::optional<qint64> taken = parts.size() == 2 ? Number(parts[0]) : std::nullopt;
        const std::optional<qint64> value = parts.size() == 2 ? Number(parts[1]) : std::nullopt;
        if (taken && value)
            samples.push_back({*taken, *value});
    }
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.takenMs < b.takenMs; });
    return samples;
}

QString Duration(qint64 seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

void SampleJournal(Database& db, Database& store)
{
    if (db.Engine() != SqlEngine::PostgreSQL || !store.IsOpen())
        return;
    const XmlDocument rows = db.ExecuteRead(QStringLiteral(
        "SELECT floor(extract(epoch from clock_timestamp()) * 1000)::bigint AS TakenMs, "
        "pg_sequence_last_value(pg_get_serial_sequence('auditlog', 'id')::regclass) AS LastValue, "
        "(SELECT s.cache_size FROM pg_sequences s WHERE format('%I.%I', s.schemaname, s.sequencename)::regclass = "
        "pg_get_serial_sequence('auditlog', 'id')::regclass) AS CacheSize"));
    for (const pugi::xml_node& row : RecordNodes(rows)) {
        const std::optional<qint64> taken = Number(GetXMLField(QStringLiteral("TakenMs"), row));
        const std::optional<qint64> value = Number(GetXMLField(QStringLiteral("LastValue"), row));
        // Nothing handed out yet; or a sequence that hands IDs out to sessions in batches,
        // whose last value says nothing of the IDs in use.
        if (!taken || !value || GetXMLField(QStringLiteral("CacheSize"), row).trimmed() != u"1")
            return;
        std::vector<Sample> samples = Samples(store);
        samples.push_back({*taken, *value});
        if (samples.size() > size_t(kJournalSamplesKept))
            samples.erase(samples.begin(), samples.end() - kJournalSamplesKept);
        QStringList items;
        for (const Sample& s : samples)
            items << QString::number(s.takenMs) + QLatin1Char(':') + QString::number(s.value);
        SetOption(store, kSamples, items.join(QLatin1Char(';')));
    }
}

void KeepSafeJournalMark(Database& store, qint64 mark)
{
    if (store.IsOpen() && store.Engine() == SqlEngine::PostgreSQL && mark > Number(Option(store, kSafe)).value_or(-1))
        SetOption(store, kSafe, QString::number(mark));
}

OpenJournalWriters FindOpenJournalWriters(Database& db, Database& store)
{
    OpenJournalWriters writers;
    if (db.Engine() != SqlEngine::PostgreSQL)
        return writers;
    // A writer whose start cannot be seen (a prepared transaction, another user's
    // session) sorts first with no start: no sample is known to be older than it.
    const XmlDocument rows = db.ExecuteRead(QStringLiteral(
        "SELECT l.pid AS WriterPid, floor(extract(epoch from a.xact_start) * 1000)::bigint AS StartedMs, "
        "(extract(epoch from clock_timestamp() - a.xact_start))::bigint AS OpenSeconds "
        "FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'relation' AND l.relation = to_regclass('auditlog') AND l.mode = 'RowExclusiveLock' "
        "AND l.pid IS DISTINCT FROM pg_backend_pid() "
        "ORDER BY StartedMs NULLS FIRST LIMIT 1"));
    if (!rows)
        return writers;
    const std::vector<Sample> samples = Samples(store);
    std::optional<qint64> started;
    for (const pugi::xml_node& row : RecordNodes(rows)) {
        writers.any = true;
        const QString pid = GetXMLField(QStringLiteral("WriterPid"), row);
        started = Number(GetXMLField(QStringLiteral("StartedMs"), row));
        const std::optional<qint64> open = Number(GetXMLField(QStringLiteral("OpenSeconds"), row));
        writers.blocker =
            (pid.isEmpty() ? QStringLiteral("a prepared transaction") : QStringLiteral("session ") + pid) +
            (open ? QStringLiteral(", open for ") + Duration(*open) : QString());
    }
    // The last mark known to be final, raised by the newest sample older than the oldest
    // writer (with none open: the newest sample).
    writers.mark = Number(Option(store, kSafe));
    for (const Sample& s : samples)
        if ((!writers.any || (started && s.takenMs < *started)) && s.value > writers.mark.value_or(-1))
            writers.mark = s.value;
    return writers;
}

std::optional<qint64> CommittedRunEnd(Database& db, qint64 from)
{
    // ID - ROW_NUMBER() stays at from along the run from+1, from+2, ... and changes at the
    // first ID missing from what this statement (or snapshot) sees.
    const QString text = db.ExecuteScaler(
        QStringLiteral("SELECT COALESCE(MAX(ID), {0}) FROM (SELECT ID, ID - ROW_NUMBER() OVER (ORDER BY ID) AS Step "
                       "FROM AuditLog WHERE ID > {0}) AS Run WHERE Step = {0}"),
        {from}, QString());
    return Number(text);
}

}  // namespace krna
